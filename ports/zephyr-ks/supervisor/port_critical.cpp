// The nesting critical section: the scheduler lock keeps other threads off the
// processor and the interrupt mask (BASEPRI raised to 0x10 on the board) keeps
// interrupts of that level and below out.
#include "supervisor/port.h"

#include <cstdlib>

#include "rtos/zephyr_shim.h"

void (*port_safe_mode_hook)(uint8_t reason);

namespace {
uint32_t nesting;
unsigned int saved_key;
}  // namespace

void common_hal_mcu_disable_interrupts(void) {
    // Masking first means the count is only ever touched with interrupts
    // masked, by whichever context holds the mask.
    unsigned int key = irq_lock();
    if (nesting == 0) {
        if (!k_is_in_isr()) {
            k_sched_lock();
        }
        saved_key = key;
    }
    ++nesting;
}

void common_hal_mcu_enable_interrupts(void) {
    unsigned int key = irq_lock();
    if (nesting == 0) {
        irq_unlock(key);
        if (port_safe_mode_hook) {
            port_safe_mode_hook(PORT_SAFE_MODE_INTERRUPT_ERROR);
            return;
        }
        printk("FATAL: interrupts enabled without a matching disable\n");
        std::abort();
    }
    // key is the masked state here (the section holds the mask), so dropping it
    // changes nothing.
    if (--nesting == 0) {
        unsigned int restore = saved_key;
        bool isr = k_is_in_isr();
        irq_unlock(restore);
        if (!isr) {
            k_sched_unlock();
        }
    }
}
