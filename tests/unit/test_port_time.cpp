// The port's time base, tick, sleeping and waking, critical section, stack
// bounds and saved word. Waits are bounded generously: a test may only fail
// when an event does not happen at all, never because the machine is slow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "board_fixture.h"
#include "rtos/host.h"
#include "supervisor/port.h"

namespace {

// Port ticks (1/1024 s) as kernel ticks (1/10000 s), rounded down as the port does.
int64_t kernel_ticks(uint32_t port_ticks) { return (int64_t)port_ticks * 10000 / 1024; }

// Polls until cond() holds or the wall-clock limit passes.
template <typename F>
bool eventually(F cond, int limit_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct PortTime : ::testing::Test {
    void SetUp() override { port_init(); }
    void TearDown() override {
        port_disable_tick();
        port_tick_callback = nullptr;
        port_safe_mode_hook = nullptr;
    }
};

TEST_F(PortTime, RawTicksFollowTheKernelClock) {
    uint8_t sub = 99;
    uint64_t t0 = port_get_raw_ticks(&sub);
    EXPECT_LT(sub, 32);
    int64_t k = k_uptime_ticks();
    uint64_t t1 = port_get_raw_ticks(nullptr);
    EXPECT_LE(t0, t1);
    // raw = uptime * 32768 / 10000, in units of 32.
    EXPECT_LE(t1, (uint64_t)(k_uptime_ticks() * 32768 / 10000 / 32));
    EXPECT_GE(t1, (uint64_t)(k * 32768 / 10000 / 32));
    for (int i = 0; i < 200; ++i) {
        uint64_t t = port_get_raw_ticks(&sub);
        ASSERT_LT(sub, 32);
        ASSERT_GE(t, t1);
        t1 = t;
    }
}

TEST_F(PortTime, EarliestOfSeveralWakeRequestsWins) {
    // {first request, second request}: the sleep ends after the shorter one,
    // never before it, and long before the longer one.
    const uint32_t cases[][2] = {{100, 10}, {10, 100}, {3072, 10}, {10, 3072}};
    for (const auto &c : cases) {
        uint32_t shorter = c[0] < c[1] ? c[0] : c[1];
        uint32_t longer = c[0] < c[1] ? c[1] : c[0];
        int64_t start = k_uptime_ticks();
        port_interrupt_after_ticks(c[0]);
        port_interrupt_after_ticks(c[1]);
        port_idle_until_interrupt();
        int64_t slept = k_uptime_ticks() - start;
        EXPECT_GE(slept, kernel_ticks(shorter)) << c[0] << "," << c[1];
        if (longer >= 3072) {
            EXPECT_LT(slept, kernel_ticks(longer) / 2) << c[0] << "," << c[1];
        }
    }
}

TEST_F(PortTime, WakeFromAnotherContextEndsTheSleep) {
    int64_t start = k_uptime_ticks();
    port_interrupt_after_ticks(30 * 1024);  // 30 s
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rtos_isr_scope isr;
        port_wake_main_task();
    });
    port_idle_until_interrupt();
    int64_t slept = k_uptime_ticks() - start;
    waker.join();
    EXPECT_LT(slept, 15 * 10000);

    // A wake that comes before the sleep is not lost.
    port_wake_main_task();
    start = k_uptime_ticks();
    port_interrupt_after_ticks(30 * 1024);
    port_idle_until_interrupt();
    EXPECT_LT(k_uptime_ticks() - start, 15 * 10000);
}

TEST_F(PortTime, RequestIsForgottenAfterTheSleep) {
    port_interrupt_after_ticks(1);
    port_idle_until_interrupt();
    // No request now: the sleep lasts until a wake.
    std::atomic<bool> woke{false};
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        woke = true;
        port_wake_main_task();
    });
    port_idle_until_interrupt();
    EXPECT_TRUE(woke.load()) << "the sleep ended on an old time-out";
    waker.join();
}

TEST_F(PortTime, PassedTimePointDoesNotSleep) {
    port_interrupt_after_ticks(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int64_t start = k_uptime_ticks();
    port_interrupt_after_ticks(30 * 1024);  // later than the passed one: ignored
    port_idle_until_interrupt();
    EXPECT_LT(k_uptime_ticks() - start, 15 * 10000);
}

std::atomic<int> tick_count;
std::atomic<bool> tick_in_isr;
std::atomic<bool> tick_not_in_isr;
void count_tick() {
    ++tick_count;
    (k_is_in_isr() ? tick_in_isr : tick_not_in_isr) = true;
}

TEST_F(PortTime, TickRunsEveryMillisecondInTimerContextUntilDisabled) {
    tick_count = 0;
    tick_in_isr = tick_not_in_isr = false;
    port_tick_callback = count_tick;
    int64_t start = k_uptime_ticks();
    port_enable_tick();
    ASSERT_TRUE(eventually([] { return tick_count >= 50; }));
    int64_t elapsed = k_uptime_ticks() - start;
    int n = tick_count;
    // A period timer never runs early: n ticks take at least n - 1 periods.
    EXPECT_GE(elapsed, (int64_t)(n - 1) * 10);
    EXPECT_TRUE(tick_in_isr);
    EXPECT_FALSE(tick_not_in_isr);
    port_disable_tick();
    int after = tick_count;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(tick_count, after) << "ticks after disable";
    // Enabling again restarts it.
    port_enable_tick();
    ASSERT_TRUE(eventually([&] { return tick_count >= after + 5; }));
}

// ---- critical section ----

// A host thread that plays an interrupt: it sets `ran` from interrupt context.
struct fake_irq {
    std::atomic<bool> ran{false};
    std::thread th;
    void fire() {
        th = std::thread([this] {
            rtos_isr_scope isr;
            ran = true;
        });
    }
    ~fake_irq() {
        if (th.joinable()) {
            th.join();
        }
    }
};

TEST_F(PortTime, CriticalSectionNestsAndHoldsInterruptsOff) {
    board_run([] {
        common_hal_mcu_disable_interrupts();
        common_hal_mcu_disable_interrupts();
        EXPECT_EQ(k_current_get()->sched_locked, 1u);
        fake_irq irq;
        irq.fire();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(irq.ran) << "interrupt ran inside the critical section";
        common_hal_mcu_enable_interrupts();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(irq.ran) << "inner enable ended the section";
        common_hal_mcu_enable_interrupts();
        EXPECT_TRUE(eventually([&] { return irq.ran.load(); }));
        EXPECT_EQ(k_current_get()->sched_locked, 0u);
    });
}

TEST_F(PortTime, CriticalSectionInInterruptContextLeavesTheSchedulerAlone) {
    std::thread([] {
        rtos_isr_scope isr;
        common_hal_mcu_disable_interrupts();
        EXPECT_EQ(k_current_get()->sched_locked, 0u);
        common_hal_mcu_enable_interrupts();
    }).join();
    // And the tick stops cleanly even when disabled inside a section (the
    // supervisor stops the tick that way).
    tick_count = 0;
    port_tick_callback = count_tick;
    port_enable_tick();
    ASSERT_TRUE(eventually([] { return tick_count >= 3; }));
    common_hal_mcu_disable_interrupts();
    port_disable_tick();
    common_hal_mcu_enable_interrupts();
}

uint8_t safe_mode_reason;
void record_safe_mode(uint8_t reason) { safe_mode_reason = reason; }

TEST_F(PortTime, UnbalancedEnableEntersSafeMode) {
    safe_mode_reason = 0;
    port_safe_mode_hook = record_safe_mode;
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(safe_mode_reason, PORT_SAFE_MODE_INTERRUPT_ERROR);
    // The section still works afterwards.
    common_hal_mcu_disable_interrupts();
    common_hal_mcu_enable_interrupts();
    port_safe_mode_hook = nullptr;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(common_hal_mcu_enable_interrupts(), "without a matching disable");
}

// ---- stack bounds and the saved word ----

TEST_F(PortTime, StackBoundsDescribeTheMainThreadsLowStack) {
    board_run([] {
        EXPECT_EQ(k_thread_priority_get(k_current_get()), 0);
        port_init();
        EXPECT_EQ(k_thread_priority_get(k_current_get()), 14);
        int local = 0;
        uintptr_t here = (uintptr_t)&local;
        uintptr_t top = (uintptr_t)port_stack_get_top();
        uintptr_t limit = (uintptr_t)port_stack_get_limit();
        EXPECT_LT(limit, here);
        EXPECT_LT(here, top);
        EXPECT_LT(top, (uintptr_t)1 << 30);
        EXPECT_GE(top - limit, 64u * 1024);
    });
}

TEST_F(PortTime, SavedWordSurvivesAndBootButtonIsNeverPressed) {
    for (uint32_t w : {0xAD0005AFu, 0u, 0xFFFFFFFFu}) {
        port_set_saved_word(w);
        EXPECT_EQ(port_get_saved_word(), w);
    }
    EXPECT_FALSE(port_boot_button_pressed());
}

}  // namespace
