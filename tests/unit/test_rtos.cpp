// The RTOS layer: synchronisation objects with their time-outs, timers, the
// flash chip and map, identity, random numbers and error numbers.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "rtos/host.h"

namespace {

// Exercises the RTOS services directly from host threads. A std::thread holding an rtos_isr_scope
// plays an interrupt that ends a wait in the test's own thread. Short time-outs are checked to
// last at least their length, while 30 s time-outs only bound waits that another thread should
// end. Timer callbacks report through shared atomic counters, which each test using them resets
// before starting a timer. Flash tests each get a chip backed by a fresh temporary file, opened
// before the test and closed and deleted after it.
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- message queues ----

TEST(RtosMsgq, OneByteQueueOrderFullEmptyAndTimeouts) {
    // The ring storage belongs to the caller and must live as long as the queue; here it holds
    // four one-byte messages.
    char buf[4];
    k_msgq q;
    k_msgq_init(&q, buf, 1, 4);
    uint8_t b = 0;
    // The two failures differ: an empty queue gives ENOMSG when the caller will not wait, but
    // EAGAIN once a wait has run out.
    EXPECT_EQ(k_msgq_get(&q, &b, K_NO_WAIT), -ZEPHYR_ENOMSG);
    int64_t start = k_uptime_ticks();
    EXPECT_EQ(k_msgq_get(&q, &b, K_MSEC(30)), -ZEPHYR_EAGAIN);
    // 30 ms are 300 kernel ticks of 1/10000 s.
    EXPECT_GE(k_uptime_ticks() - start, 300) << "time-out ended early";
    // Wrap around the ring twice, checking order and the full condition.
    uint8_t next_in = 0, next_out = 0;
    // Round 0 puts 0 to 3 and takes 0 to 2; round 1 puts 4 to 6 behind the 3 and takes 3 to 5;
    // round 2 puts 7 to 9 and takes 6 to 8. Ten messages thus pass through four slots.
    for (int round = 0; round < 3; ++round) {
        while (k_msgq_num_free_get(&q) > 0) {
            ASSERT_EQ(k_msgq_put(&q, &next_in, K_NO_WAIT), 0);
            ++next_in;
        }
        // Refused puts leave next_in as it is, so the same value is the first one accepted in the
        // next round.
        EXPECT_EQ(k_msgq_put(&q, &next_in, K_NO_WAIT), -ZEPHYR_ENOMSG);
        EXPECT_EQ(k_msgq_put(&q, &next_in, K_MSEC(10)), -ZEPHYR_EAGAIN);
        // Peek must leave the message in place, since the first get below expects the same value.
        EXPECT_EQ(k_msgq_peek(&q, &b), 0);
        EXPECT_EQ(b, next_out);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(k_msgq_get(&q, &b, K_NO_WAIT), 0);
            EXPECT_EQ(b, next_out++);
        }
    }
    // One message, the 9, is still queued here, so the purge has something to remove.
    k_msgq_purge(&q);
    EXPECT_EQ(k_msgq_num_used_get(&q), 0u);
    EXPECT_EQ(k_msgq_get(&q, &b, K_NO_WAIT), -ZEPHYR_ENOMSG);
}

TEST(RtosMsgq, WaitingGetReturnsWhenAnInterruptPuts) {
    char buf[8];
    k_msgq q;
    k_msgq_init(&q, buf, 1, 8);
    std::thread irq([&] {
        sleep_ms(20);
        rtos_isr_scope isr;
        uint8_t v = 0x42;
        EXPECT_EQ(k_msgq_put(&q, &v, K_NO_WAIT), 0);
    });
    uint8_t got = 0;
    EXPECT_EQ(k_msgq_get(&q, &got, K_SECONDS(30)), 0);
    EXPECT_EQ(got, 0x42);
    irq.join();
    // Wider messages keep their bytes together.
    char wide[3 * 4];
    // The queue can be set up again with another buffer and message size because the thread that
    // used it has been joined.
    k_msgq_init(&q, wide, 4, 3);
    uint32_t in = 0xA1B2C3D4, out = 0;
    ASSERT_EQ(k_msgq_put(&q, &in, K_NO_WAIT), 0);
    ASSERT_EQ(k_msgq_get(&q, &out, K_FOREVER), 0);
    EXPECT_EQ(out, in);
}

// ---- mutexes, semaphores, events, poll signals ----

TEST(RtosSync, MutexIsRecursiveForItsOwnerOnly) {
    k_mutex m;
    k_mutex_init(&m);
    // Unlocking a mutex that nobody holds gives EINVAL; unlocking one held by another thread gives
    // EPERM, as checked below.
    EXPECT_EQ(k_mutex_unlock(&m), -ZEPHYR_EINVAL);
    EXPECT_EQ(k_mutex_lock(&m, K_FOREVER), 0);
    // The second lock by the owner succeeds at once and raises the hold count to 2, so two unlocks
    // are needed to free the mutex.
    EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    std::thread other([&] {
        EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), -ZEPHYR_EBUSY);
        EXPECT_EQ(k_mutex_lock(&m, K_MSEC(10)), -ZEPHYR_EAGAIN);
        EXPECT_EQ(k_mutex_unlock(&m), -ZEPHYR_EPERM);
    });
    other.join();
    // The count drops from 2 to 1: the mutex is still held and the waiter has to block.
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        EXPECT_EQ(k_mutex_lock(&m, K_SECONDS(30)), 0);
        got = true;
        EXPECT_EQ(k_mutex_unlock(&m), 0);
    });
    // Gives the waiter time to reach its lock call. On a slow machine it may not get there, which
    // weakens the check but cannot make it fail.
    sleep_ms(20);
    EXPECT_FALSE(got) << "the mutex was free while still held once";
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(RtosSync, SemaphoreCountsUpToItsLimit) {
    k_sem s;
    // An initial count of 2 above a limit of 1 is refused.
    EXPECT_EQ(k_sem_init(&s, 2, 1), -ZEPHYR_EINVAL);
    ASSERT_EQ(k_sem_init(&s, 0, 2), 0);
    EXPECT_EQ(k_sem_take(&s, K_NO_WAIT), -ZEPHYR_EBUSY);
    EXPECT_EQ(k_sem_take(&s, K_MSEC(5)), -ZEPHYR_EAGAIN);
    // Five gives against a limit of 2 leave a count of 2; the surplus is dropped, not saved for
    // later takes.
    for (int i = 0; i < 5; ++i) {
        k_sem_give(&s);
    }
    EXPECT_EQ(k_sem_count_get(&s), 2u);
    EXPECT_EQ(k_sem_take(&s, K_NO_WAIT), 0);
    EXPECT_EQ(k_sem_take(&s, K_NO_WAIT), 0);
    // The two takes above emptied the semaphore, so the take below can only succeed through this
    // give.
    std::thread giver([&] {
        sleep_ms(10);
        rtos_isr_scope isr;
        k_sem_give(&s);
    });
    EXPECT_EQ(k_sem_take(&s, K_SECONDS(30)), 0);
    giver.join();
}

TEST(RtosSync, EventWaitReturnsMatchingBitsAndSafeWaitClearsThem) {
    k_event e;
    k_event_init(&e);
    // A wait that finds no matching bit returns 0, with or without a time-out.
    EXPECT_EQ(k_event_wait(&e, 0x2, false, K_NO_WAIT), 0u);
    EXPECT_EQ(k_event_wait(&e, 0x2, false, K_MSEC(5)), 0u);
    k_event_post(&e, 0x6);
    // Only the bits asked for come back: 0x6 & 0x3 is 0x2.
    EXPECT_EQ(k_event_wait(&e, 0x3, false, K_NO_WAIT), 0x2u);
    EXPECT_EQ(k_event_wait(&e, 0x3, false, K_NO_WAIT), 0x2u) << "plain wait must not clear";
    // The safe wait takes the bits it returns, so 0x6 comes back once and the same call then gives
    // 0.
    EXPECT_EQ(k_event_wait_safe(&e, UINT32_MAX, false, K_NO_WAIT), 0x6u);
    EXPECT_EQ(k_event_wait_safe(&e, UINT32_MAX, false, K_NO_WAIT), 0u);
    k_event_post(&e, 0x1);
    EXPECT_EQ(k_event_wait(&e, 0x1, true, K_NO_WAIT), 0u) << "reset clears before waiting";
    std::thread setter([&] {
        sleep_ms(10);
        rtos_isr_scope isr;
        k_event_set(&e, 0x2);
    });
    EXPECT_EQ(k_event_wait(&e, 0x2, false, K_SECONDS(30)), 0x2u);
    setter.join();
}

TEST(RtosSync, PollSignalRaiseCheckReset) {
    k_poll_signal sig;
    k_poll_signal_init(&sig);
    // The 9 is a value that the check would not store, so reading 0 afterwards proves that it was
    // written.
    unsigned signaled = 9;
    int result = 9;
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
    std::thread([&] {
        rtos_isr_scope isr;
        k_poll_signal_raise(&sig, -5);
    }).join();
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 1u);
    EXPECT_EQ(result, -5);
    // Needed because a check does not consume the signal; it stays raised until it is reset.
    k_poll_signal_reset(&sig);
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
}

TEST(RtosSync, ContextsAndTimeouts) {
    EXPECT_FALSE(k_is_in_isr());
    {
        rtos_isr_scope isr;
        EXPECT_TRUE(k_is_in_isr());
        {
            rtos_isr_scope nested;
            EXPECT_TRUE(k_is_in_isr());
        }
        // Leaving the inner scope must not end interrupt context while the outer one is alive.
        EXPECT_TRUE(k_is_in_isr());
    }
    EXPECT_FALSE(k_is_in_isr());
    // At 10000 ticks per second 1 ms is 10 ticks, while 1 us is a hundredth of a tick and becomes
    // a whole one. Negative times count as no wait.
    EXPECT_EQ(K_MSEC(1).ticks, 10);
    EXPECT_EQ(K_USEC(1).ticks, 1);  // rounds up
    EXPECT_EQ(K_MSEC(-3).ticks, 0);
    k_timepoint_t never = sys_timepoint_calc(K_FOREVER);
    // The largest tick value stands for a time point that is not reached, and it must convert back
    // to K_FOREVER rather than to a long finite wait.
    EXPECT_EQ(never.tick, UINT64_MAX);
    EXPECT_TRUE(K_TIMEOUT_EQ(sys_timepoint_timeout(never), K_FOREVER));
    k_timepoint_t soon = sys_timepoint_calc(K_MSEC(1));
    sleep_ms(3);
    EXPECT_TRUE(sys_timepoint_expired(soon));
    // A passed time point leaves a wait of 0, not a negative one.
    EXPECT_EQ(sys_timepoint_timeout(soon).ticks, 0);
    int64_t t0 = k_uptime_ticks();
    k_msleep(5);
    EXPECT_GE(k_uptime_ticks() - t0, 50);
}

// ---- timers ----

std::atomic<int> fired;
// These are atomic because the timer functions run in timer context while the test polls them from
// its own thread.
std::atomic<int> stopped;
std::atomic<bool> fired_outside_isr;
void on_expiry(k_timer *) {
    ++fired;
    if (!k_is_in_isr()) {
        fired_outside_isr = true;
    }
}
void on_stop(k_timer *) { ++stopped; }
// Stops the timer from inside its own expiry function, which must neither deadlock nor allow
// another expiry.
void stop_self(k_timer *t) {
    ++fired;
    k_timer_stop(t);
}

// Polls up to 10000 times with a pause of 1 ms, so at least 10 s pass before it gives up. The
// condition is evaluated once more at the end, so a late success still counts.
template <typename F>
bool eventually(F cond) {
    for (int i = 0; i < 10000 && !cond(); ++i) {
        sleep_ms(1);
    }
    return cond();
}

TEST(RtosTimer, PeriodicOneShotAndStop) {
    k_timer t;
    fired = stopped = 0;
    fired_outside_isr = false;
    k_timer_init(&t, on_expiry, on_stop);
    int64_t start = k_uptime_ticks();
    // The first expiry comes after 10 ticks, 1 ms, and the following ones at the same distance.
    k_timer_start(&t, K_TICKS(10), K_TICKS(10));
    ASSERT_TRUE(eventually([] { return fired >= 20; }));
    // The count is read before the clock: n expiries need at least n * 10 ticks, and ones that
    // arrive after this line only make the elapsed time longer.
    int n = fired;
    EXPECT_GE(k_uptime_ticks() - start, (int64_t)n * 10) << "timer ran faster than its period";
    k_timer_stop(&t);
    EXPECT_EQ(stopped, 1);
    int after = fired;
    sleep_ms(20);
    EXPECT_EQ(fired, after);
    k_timer_stop(&t);
    EXPECT_EQ(stopped, 1) << "stopping a stopped timer must not call the stop function again";
    EXPECT_FALSE(fired_outside_isr);

    // One shot.
    fired = 0;
    // A period of K_NO_WAIT makes the timer fire once.
    k_timer_start(&t, K_MSEC(5), K_NO_WAIT);
    ASSERT_TRUE(eventually([] { return fired == 1; }));
    sleep_ms(20);
    EXPECT_EQ(fired, 1);
    // Reading the status returns the expiries since the last reading and sets it to zero, hence 1
    // and then 0.
    EXPECT_EQ(k_timer_status_get(&t), 1u);
    EXPECT_EQ(k_timer_status_get(&t), 0u);

    // Stopping from its own expiry function.
    fired = 0;
    k_timer_init(&t, stop_self, nullptr);
    k_timer_start(&t, K_TICKS(1), K_TICKS(1));
    ASSERT_TRUE(eventually([] { return fired == 1; }));
    // With a period of one tick, 20 ms would bring about 200 more expiries if the stop had no
    // effect.
    sleep_ms(20);
    EXPECT_EQ(fired, 1);
}

TEST(RtosTimer, ManyTimersRunIndependently) {
    std::atomic<int> counts[3] = {};
    struct rec {
        k_timer t;
        std::atomic<int> *count;
    } r[3];
    for (int i = 0; i < 3; ++i) {
        r[i].count = &counts[i];
        // The timer takes a plain function pointer, so the lambda captures nothing and finds its
        // counter through the user data.
        k_timer_init(&r[i].t, [](k_timer *t) { ++*static_cast<rec *>(k_timer_user_data_get(t))->count; }, nullptr);
        // Must be set before the start, since the expiry function dereferences it.
        k_timer_user_data_set(&r[i].t, &r[i]);
        // The periods are 10, 20 and 30 ticks: 1, 2 and 3 ms.
        k_timer_start(&r[i].t, K_TICKS(10 * (i + 1)), K_TICKS(10 * (i + 1)));
    }
    ASSERT_TRUE(eventually([&] { return counts[2] >= 10; }));
    for (auto &x : r) {
        // The timers live in r on this stack, so they have to be stopped before the function
        // returns.
        k_timer_stop(&x.t);
    }
    // The 1 ms timer fires about three times as often as the 3 ms one.
    EXPECT_GT(counts[0].load(), counts[2].load());
}

// ---- flash ----

struct RtosFlash : ::testing::Test {
    std::string path;
    void SetUp() override {
        // mkstemp replaces the X's in place and creates an empty file, which the flash layer
        // accepts as a new chip.
        char tmpl[] = "/tmp/kestrel-flash-test-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
        char err[256];
        ASSERT_TRUE(rtos_host_flash_open(path.c_str(), err, sizeof(err))) << err;
    }
    void TearDown() override {
        rtos_host_flash_close();
        unlink(path.c_str());
    }
    // Uses EXPECT because ASSERT cannot return from a function with a result; on failure the
    // caller gets the null it was initialised with.
    const flash_area *area(uint8_t id) {
        const flash_area *fa = nullptr;
        EXPECT_EQ(flash_area_open(id, &fa), 0);
        return fa;
    }
};

TEST_F(RtosFlash, NewChipIsErasedAndPartitionsAreTheBoards) {
    const device *dev = flash_area_get_device(area(FIXED_PARTITION_ID(kestrel_partition)));
    ASSERT_TRUE(device_is_ready(dev));
    EXPECT_EQ(device_get_binding(dev->name), dev);
    EXPECT_EQ(flash_get_parameters(dev)->erase_value, 0xFF);
    struct {
        uint8_t id;
        off_t off;
        size_t size;
    } const parts[] = {{0, 0x0, 0x180000}, {1, 0x180000, 0x1000}, {2, 0x181000, 0x27F000}};
    for (const auto &p : parts) {
        const flash_area *fa = area(p.id);
        ASSERT_NE(fa, nullptr);
        EXPECT_EQ(fa->fa_off, p.off);
        EXPECT_EQ(fa->fa_size, p.size);
    }
    const flash_area *none = nullptr;
    EXPECT_EQ(flash_area_open(7, &none), -ZEPHYR_ENOENT);
    std::vector<uint8_t> all(RTOS_FLASH_SIZE);
    ASSERT_EQ(flash_read(dev, 0, all.data(), all.size()), 0);
    // A step of 4093 moves three bytes back within each 4096-byte page, so the samples fall at
    // different places in the pages without reading every byte.
    for (size_t i = 0; i < all.size(); i += 4093) {
        ASSERT_EQ(all[i], 0xFF) << i;
    }
    flash_pages_info info;
    // 5000 is 0x1388, so the offset is 0x182388. It lies in the page that starts at 0x182000, and
    // dividing by 0x1000 gives index 0x182.
    ASSERT_EQ(flash_get_page_info_by_offs(dev, 0x181000 + 5000, &info), 0);
    EXPECT_EQ(info.start_offset, 0x182000);
    EXPECT_EQ(info.size, 4096u);
    EXPECT_EQ(info.index, 0x182u);
    // The chip's size is the first offset beyond it and belongs to no page.
    EXPECT_EQ(flash_get_page_info_by_offs(dev, (off_t)RTOS_FLASH_SIZE, &info), -ZEPHYR_EINVAL);
    EXPECT_EQ(flash_get_page_count(dev), 1024u);
}

TEST_F(RtosFlash, WritesOnlyClearBitsAndEraseRestoresPages) {
    const flash_area *fa = area(FIXED_PARTITION_ID(kestrel_partition));
    uint8_t block[512];
    memset(block, 0xF0, sizeof(block));
    ASSERT_EQ(flash_area_write(fa, 4096, block, sizeof(block)), 0);
    // Writes a second pattern without an erase between, so the result shows how the two combine.
    memset(block, 0x3C, sizeof(block));
    ASSERT_EQ(flash_area_write(fa, 4096, block, sizeof(block)), 0);
    uint8_t got[512];
    ASSERT_EQ(flash_area_read(fa, 4096, got, sizeof(got)), 0);
    EXPECT_EQ(got[0], 0x30);  // 0xF0 & 0x3C: bits never come back by writing
    EXPECT_EQ(got[511], 0x30);
    // Offsets are relative to the area.
    const device *dev = flash_area_get_device(fa);
    uint8_t abs_byte = 0;
    // The absolute address is 0x181000 + 0x1000 = 0x182000, the same byte as offset 4096 of the
    // area.
    ASSERT_EQ(flash_read(dev, fa->fa_off + 4096, &abs_byte, 1), 0);
    EXPECT_EQ(abs_byte, 0x30);
    // Erase works on whole pages only.
    EXPECT_EQ(flash_area_erase(fa, 4096 + 512, 4096), -ZEPHYR_EINVAL);
    EXPECT_EQ(flash_area_erase(fa, 4096, 100), -ZEPHYR_EINVAL);
    ASSERT_EQ(flash_area_read(fa, 4096, got, 1), 0);
    EXPECT_EQ(got[0], 0x30) << "a refused erase changed the page";
    ASSERT_EQ(flash_area_erase(fa, 4096, 4096), 0);
    ASSERT_EQ(flash_area_read(fa, 4096, got, sizeof(got)), 0);
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_EQ(got[511], 0xFF);
    EXPECT_EQ(flash_area_erased_val(fa), 0xFF);
}

TEST_F(RtosFlash, OutOfBoundsAccessIsRefused) {
    const flash_area *nvm = area(FIXED_PARTITION_ID(nvm_partition));
    uint8_t b[16] = {};
    // {offset, length}: each crosses or lies beyond the 4096-byte area.
    const struct {
        off_t off;
        size_t len;
    } bad[] = {{4096, 1}, {4090, 16}, {-1, 1}, {0, SIZE_MAX}, {1, SIZE_MAX}};
    // 4090 + 16 ends at 4106, ten bytes too far. For {1, SIZE_MAX} the sum wraps to 0, so a bounds
    // check that simply adds offset and length would let it through.
    for (const auto &c : bad) {
        EXPECT_EQ(flash_area_read(nvm, c.off, b, c.len), -ZEPHYR_EINVAL) << c.off;
        EXPECT_EQ(flash_area_write(nvm, c.off, b, c.len), -ZEPHYR_EINVAL) << c.off;
    }
    // 8192 bytes are whole pages, but the second one would be the first page of the next
    // partition.
    EXPECT_EQ(flash_area_erase(nvm, 0, 8192), -ZEPHYR_EINVAL);
    // The neighbouring area is untouched.
    const flash_area *fs = area(FIXED_PARTITION_ID(kestrel_partition));
    ASSERT_EQ(flash_area_read(fs, 0, b, 16), 0);
    EXPECT_EQ(b[0], 0xFF);
    // The limits themselves are valid: the last byte can be read, and so can zero bytes at the
    // very end.
    EXPECT_EQ(flash_area_read(nvm, 4095, b, 1), 0);
    EXPECT_EQ(flash_area_read(nvm, 4096, b, 0), 0);
}

TEST_F(RtosFlash, ContentsPersistAndBadFilesAreRejected) {
    const flash_area *fa = area(FIXED_PARTITION_ID(nvm_partition));
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(flash_area_write(fa, 10, data, 4), 0);
    uint8_t id1[32], id2[32];
    // The identifier is taken before the chip is closed, to be compared after the reopening and an
    // erase.
    ASSERT_EQ(hwinfo_get_device_id(id1, sizeof(id1)), 32);
    rtos_host_flash_close();
    // The area pointer outlives the close, but its device is no longer ready and reads give
    // ENODEV.
    EXPECT_FALSE(device_is_ready(flash_area_get_device(fa)));
    uint8_t got[4];
    EXPECT_EQ(flash_area_read(fa, 10, got, 4), -ZEPHYR_ENODEV);
    char err[256];
    ASSERT_TRUE(rtos_host_flash_open(path.c_str(), err, sizeof(err))) << err;
    ASSERT_EQ(flash_area_read(fa, 10, got, 4), 0);
    EXPECT_EQ(memcmp(got, data, 4), 0);
    // The identifier belongs to the file, not to its contents.
    ASSERT_EQ(flash_area_erase(fa, 0, 4096), 0);
    ASSERT_EQ(hwinfo_get_device_id(id2, sizeof(id2)), 32);
    EXPECT_EQ(memcmp(id1, id2, 32), 0);
    uint8_t shortid[8];
    EXPECT_EQ(hwinfo_get_device_id(shortid, 8), 8);
    // A shorter buffer receives the leading bytes of the same identifier.
    EXPECT_EQ(memcmp(shortid, id1, 8), 0);

    // A file of the wrong size, a directory and an unreachable path.
    std::string small = path + ".small";
    FILE *f = fopen(small.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("not a flash chip", f);
    fclose(f);
    const char *bad[] = {small.c_str(), "/tmp", "/nonexistent-dir/flash.bin"};
    for (const char *p : bad) {
        EXPECT_FALSE(rtos_host_flash_open(p, err, sizeof(err))) << p;
        EXPECT_NE(strstr(err, p), nullptr) << "the reason should name the file: " << err;
    }
    unlink(small.c_str());
    // Opening the good file again shows that the refused ones did not block later use.
    ASSERT_TRUE(rtos_host_flash_open(path.c_str(), err, sizeof(err))) << err;
}

// ---- identity, random numbers, errors, devices ----

TEST(RtosSystem, RandomBytesErrnoTranslationAndDevices) {
    uint8_t a[64] = {}, b[64] = {};
    EXPECT_EQ(sys_csrand_get(a, sizeof(a)), 0);
    EXPECT_EQ(sys_csrand_get(b, sizeof(b)), 0);
    // Both buffers start as zeros, so a source that wrote nothing would fail here too; two equal
    // results of 64 random bytes are practically impossible.
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    const struct {
        int host, board;
    } errnos[] = {{EIO, 5},          {EINVAL, 22},     {ENOENT, 2},       {ENOTSUP, 134},
                  {ENOTCONN, 128},   {EADDRINUSE, 112}, {ENOSYS, 88},     {EALREADY, 120},
                  {EISCONN, 127},    {EMSGSIZE, 122},  {ETIMEDOUT, 116},  {EADDRNOTAVAIL, 125}};
    // Some numbers are the same on both sides, such as EINVAL with 22, but on Linux ENOTSUP is 95
    // and has to become 134.
    for (const auto &e : errnos) {
        EXPECT_EQ(rtos_errno_from_host(e.host), e.board) << e.host;
    }
    EXPECT_EQ(device_get_binding("no-such-device"), nullptr);
    EXPECT_EQ(device_get_binding(nullptr), nullptr);
    EXPECT_FALSE(device_is_ready(nullptr));
    // Static because the registry hands out the address itself, which must remain valid after this
    // test.
    static device_state st = {true, -ZEPHYR_EIO};
    static const device failed = {"test-failed-device", nullptr, nullptr, &st};
    rtos_host_register_device(&failed);
    EXPECT_EQ(device_get_binding("test-failed-device"), &failed);
    // The lookup by name finds a device whose start failed; only the readiness check tells the two
    // apart.
    EXPECT_FALSE(device_is_ready(&failed));
    const device *rm = device_get_binding(RETAINED_MEM_DEVICE_NAME);
    ASSERT_TRUE(device_is_ready(rm));
    uint8_t w[4] = {1, 2, 3, 4}, r[4] = {};
    EXPECT_EQ(retained_mem_write(rm, 0, w, 4), 0);
    EXPECT_EQ(retained_mem_read(rm, 0, r, 4), 0);
    EXPECT_EQ(memcmp(w, r, 4), 0);
    // Four bytes from offset 14 would run past the end, and the whole read is refused rather than
    // shortened.
    EXPECT_EQ(retained_mem_read(rm, 14, r, 4), -ZEPHYR_EINVAL);
}

TEST(RtosSystem, RtosHeapNeedsTheBoardMemory) {
    // Without the board's SRAM there is no arena; with it, blocks are low.
    uint8_t *saved = rtos_host_sram_base();
    if (!saved) {
        EXPECT_EQ(k_malloc(16), nullptr);
        return;
    }
    void *p = k_malloc(16);
    ASSERT_NE(p, nullptr);
    // Blocks from the board's memory have addresses below 1 GiB.
    EXPECT_LT((uintptr_t)p, (uintptr_t)1 << 30);
    k_free(p);
}

}  // namespace
