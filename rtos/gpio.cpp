// The GPIO driver of the simulated board: one port of 30 lines whose levels
// come from the chip's own drivers, the parts' drives and the pull resistors.
#include <atomic>
#include <mutex>
#include <vector>

#include "rtos/host.h"
#include "rtos/hw_host.h"

namespace {

// Computes the level of each line of one GPIO port from its configuration, its output register and
// what an outside part does to it. Every change to a line goes through update(), which edits the
// state under the port lock, recomputes all levels and releases the lock. notify() then passes the
// changed levels to the SPI layer, the observer and, where an interrupt is due, the registered
// callbacks. Reads resolve the level afresh from the same state.
struct line_state {
    gpio_flags_t flags = 0;  // as last configured (0: disconnected)
    bool out = false;        // output register
    // Holds RTOS_GPIO_RELEASED, 0 or 1; rtos_gpio_drive() reduces other values to these.
    int ext = RTOS_GPIO_RELEASED;
    int level = 0;           // resolved level, for change detection
    gpio_flags_t irq = 0;    // interrupt configuration
};

// The lock guards the lines, the invert mask in common and the callback list. The list is linked
// through the callers' own gpio_callback records, so a record must stay alive while it is
// registered.
struct gpio_port {
    gpio_driver_data common;
    std::mutex lock;
    line_state lines[GPIO_PORT0_LINES];
    gpio_callback *callbacks = nullptr;
};

gpio_port port0;
device_state port0_state = {true, 0};
// Atomic because it is set and read without the port lock.
std::atomic<rtos_gpio_observer_t> observer{nullptr};

// Settles who wins on a line: the chip's active output, then a part's drive, then the pull-up. A
// pull-down and a floating line both give 0.
int resolve(const line_state &l) {
    if (l.flags & GPIO_OUTPUT) {
        // Compares against the whole mask, so every bit of GPIO_OPEN_DRAIN must be set, not just
        // one of them.
        bool open_drain = (l.flags & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN;
        // An open-drain output set high lets go of the line, so the part or the pull resistor
        // below decides. A push-pull output overrides a part's drive.
        if (!open_drain || !l.out) {
            return l.out ? 1 : 0;
        }
    }
    if (l.ext != RTOS_GPIO_RELEASED) {
        return l.ext;
    }
    if (l.flags & GPIO_PULL_UP) {
        return 1;
    }
    return 0;
}

// One level change, carried out of the lock; fire tells notify() that an interrupt is due.
struct change {
    unsigned line;
    int level;
    bool fire;
};

// Recomputes every line's level under the lock; the caller then reports the
// changes with notify() after releasing it, so observers and interrupt
// handlers may call back into the driver.
size_t collect_changes(change *out) {
    size_t n = 0;
    for (unsigned i = 0; i < GPIO_PORT0_LINES; ++i) {
        line_state &l = port0.lines[i];
        int lv = resolve(l);
        if (lv != l.level) {
            l.level = lv;
            bool fire = false;
            // Interrupts come only from a change of level, on lines configured as input. A line
            // going from 0 to 1 fires if GPIO_INT_HIGH_1 is set, and one going from 1 to 0 if
            // GPIO_INT_LOW_0 is set.
            if ((l.irq & GPIO_INT_ENABLE) && (l.flags & GPIO_INPUT)) {
                fire = lv ? (l.irq & GPIO_INT_HIGH_1) : (l.irq & GPIO_INT_LOW_0);
            }
            out[n++] = change{i, lv, fire};
        }
    }
    return n;
}

void notify(const change *c, size_t n) {
    rtos_gpio_observer_t obs = observer.load();
    for (size_t i = 0; i < n; ++i) {
        // The SPI layer hears of the change first, so it already knows the new chip-select state
        // if the observer or a handler starts a transfer.
        rtos_spi_line_changed(c[i].line);
        if (obs) {
            obs(c[i].line, c[i].level);
        }
        if (!c[i].fire) {
            continue;
        }
        // An edge interrupt: handlers run as an interrupt on this thread.
        rtos_isr_scope isr;
        // The matching callbacks are copied under the lock and called after it is released, so a
        // handler may add or remove callbacks, itself included, without deadlock or a broken walk
        // of the list.
        std::vector<gpio_callback *> cbs;
        {
            std::lock_guard<std::mutex> lk(port0.lock);
            for (gpio_callback *cb = port0.callbacks; cb; cb = cb->next) {
                if (cb->pin_mask & (1u << c[i].line)) {
                    cbs.push_back(cb);
                }
            }
        }
        for (gpio_callback *cb : cbs) {
            cb->handler(&z_device_gpio0, cb, 1u << c[i].line);
        }
    }
}

// Runs fn under the port lock and reports what changed. A negative result from fn ends the call
// before levels are recomputed. fn must not call back into the driver, because the lock is not
// recursive.
template <typename F>
int update(const device *dev, F &&fn) {
    if (dev != &z_device_gpio0) {
        return -ZEPHYR_ENODEV;
    }
    // One entry per line is enough, since a pass records each line at most once.
    change changes[GPIO_PORT0_LINES];
    size_t n;
    {
        std::lock_guard<std::mutex> lk(port0.lock);
        int r = fn();
        if (r < 0) {
            return r;
        }
        n = collect_changes(changes);
    }
    notify(changes, n);
    return 0;
}

}  // namespace

const device z_device_gpio0 = {GPIO_PORT0_NAME, nullptr, &port0.common, &port0_state};

namespace {
// Its constructor enters the port in the device table during static initialisation.
struct registrar {
    registrar() { rtos_host_register_device(&z_device_gpio0); }
} registered;
}  // namespace

int gpio_pin_configure(const device *dev, gpio_pin_t pin, gpio_flags_t flags) {
    if (pin >= GPIO_PORT0_LINES) {
        return -ZEPHYR_EINVAL;
    }
    if ((flags & GPIO_PULL_UP) && (flags & GPIO_PULL_DOWN)) {
        return -ZEPHYR_ENOTSUP;
    }
    return update(dev, [&] {
        line_state &l = port0.lines[pin];
        // Sets the output register before the new flags take effect, so the line goes straight to
        // its initial level. With neither flag the register keeps its earlier value.
        if (flags & GPIO_OUTPUT_INIT_HIGH) {
            l.out = true;
        } else if (flags & GPIO_OUTPUT_INIT_LOW) {
            l.out = false;
        }
        // The initial-level flags act once and are not stored as configuration.
        l.flags = flags & ~(GPIO_OUTPUT_INIT_HIGH | GPIO_OUTPUT_INIT_LOW);
        // Only records the inversion in the mask; the raw calls in this driver work with physical
        // levels and do not apply it.
        if (flags & GPIO_ACTIVE_LOW) {
            port0.common.invert |= 1u << pin;
        } else {
            port0.common.invert &= ~(1u << pin);
        }
        return 0;
    });
}

int gpio_port_get_raw(const device *dev, gpio_port_value_t *value) {
    if (dev != &z_device_gpio0) {
        return -ZEPHYR_ENODEV;
    }
    std::lock_guard<std::mutex> lk(port0.lock);
    gpio_port_value_t v = 0;
    for (unsigned i = 0; i < GPIO_PORT0_LINES; ++i) {
        if (resolve(port0.lines[i])) {
            v |= 1u << i;
        }
    }
    *value = v;
    return 0;
}

int gpio_pin_get_raw(const device *dev, gpio_pin_t pin) {
    if (pin >= GPIO_PORT0_LINES) {
        return -ZEPHYR_EINVAL;
    }
    gpio_port_value_t v = 0;
    int r = gpio_port_get_raw(dev, &v);
    return r < 0 ? r : (int)((v >> pin) & 1);
}

int gpio_port_set_bits_raw(const device *dev, gpio_port_pins_t pins) {
    return update(dev, [&] {
        // All chosen registers change under one lock, so the lines move together before anyone is
        // told. Mask bits above the last line are ignored.
        for (unsigned i = 0; i < GPIO_PORT0_LINES; ++i) {
            if (pins & (1u << i)) {
                port0.lines[i].out = true;
            }
        }
        return 0;
    });
}

int gpio_port_clear_bits_raw(const device *dev, gpio_port_pins_t pins) {
    return update(dev, [&] {
        for (unsigned i = 0; i < GPIO_PORT0_LINES; ++i) {
            if (pins & (1u << i)) {
                port0.lines[i].out = false;
            }
        }
        return 0;
    });
}

int gpio_pin_set_raw(const device *dev, gpio_pin_t pin, int value) {
    if (pin >= GPIO_PORT0_LINES) {
        return -ZEPHYR_EINVAL;
    }
    return value ? gpio_port_set_bits_raw(dev, 1u << pin) : gpio_port_clear_bits_raw(dev, 1u << pin);
}

int gpio_pin_interrupt_configure(const device *dev, gpio_pin_t pin, gpio_flags_t flags) {
    if (pin >= GPIO_PORT0_LINES) {
        return -ZEPHYR_EINVAL;
    }
    return update(dev, [&] {
        // GPIO_INT_DISABLE wins over other flags given with it. No level moves here, so this call
        // reports nothing by itself.
        port0.lines[pin].irq = (flags & GPIO_INT_DISABLE) ? 0 : flags;
        return 0;
    });
}

int gpio_add_callback(const device *dev, gpio_callback *cb) {
    if (dev != &z_device_gpio0 || !cb) {
        return -ZEPHYR_EINVAL;
    }
    std::lock_guard<std::mutex> lk(port0.lock);
    for (gpio_callback *c = port0.callbacks; c; c = c->next) {
        // Adding a record twice must do nothing: linking it again would point the list back at
        // itself and the walk would never end.
        if (c == cb) {
            return 0;
        }
    }
    // Goes in at the head, so the callback added last runs first.
    cb->next = port0.callbacks;
    port0.callbacks = cb;
    return 0;
}

int gpio_remove_callback(const device *dev, gpio_callback *cb) {
    if (dev != &z_device_gpio0 || !cb) {
        return -ZEPHYR_EINVAL;
    }
    std::lock_guard<std::mutex> lk(port0.lock);
    // Walks the links themselves, so removing the head needs no separate case. A record that is
    // not in the list gives EINVAL.
    for (gpio_callback **p = &port0.callbacks; *p; p = &(*p)->next) {
        if (*p == cb) {
            *p = cb->next;
            return 0;
        }
    }
    return -ZEPHYR_EINVAL;
}

// ---- the simulator's side ----

void rtos_gpio_drive(unsigned line, int level) {
    if (line >= GPIO_PORT0_LINES) {
        return;
    }
    (void)update(&z_device_gpio0, [&] {
        // Any negative level releases the line and any positive one counts as 1.
        port0.lines[line].ext = level < 0 ? RTOS_GPIO_RELEASED : (level ? 1 : 0);
        return 0;
    });
}

int rtos_gpio_level(unsigned line) {
    if (line >= GPIO_PORT0_LINES) {
        return 0;
    }
    std::lock_guard<std::mutex> lk(port0.lock);
    return resolve(port0.lines[line]);
}

bool rtos_gpio_chip_drives(unsigned line) {
    if (line >= GPIO_PORT0_LINES) {
        return false;
    }
    std::lock_guard<std::mutex> lk(port0.lock);
    const line_state &l = port0.lines[line];
    if (!(l.flags & GPIO_OUTPUT)) {
        return false;
    }
    // Must stay in step with the output case in resolve(): an open-drain line set high is not
    // driven by the chip.
    return (l.flags & GPIO_OPEN_DRAIN) != GPIO_OPEN_DRAIN || !l.out;
}

void rtos_gpio_set_observer(rtos_gpio_observer_t fn) { observer.store(fn); }
