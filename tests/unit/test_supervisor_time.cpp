// Calendar conversion and the safe-mode request word.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shared-bindings/time/timeutils.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/safe_mode.h"

namespace {

struct date_case {
    uint32_t year, month, day, hour, minute, second, wday, yday, seconds;
};

// Expected values from the host's own calendar.
const date_case dates[] = {
    {1970, 1, 1, 0, 0, 0, 3, 1, 0u},
    {2000, 1, 1, 0, 0, 0, 5, 1, 946684800u},
    {2000, 2, 29, 12, 30, 15, 1, 60, 951827415u},
    {2020, 3, 1, 0, 0, 0, 6, 61, 1583020800u},
    {2024, 12, 31, 23, 59, 59, 1, 366, 1735689599u},
    {2099, 12, 31, 23, 59, 59, 3, 365, 4102444799u},
    {2038, 1, 19, 3, 14, 8, 1, 19, 2147483648u},
};

TEST(SupervisorCalendar, BothDirectionsAgreeWithTheTable) {
    for (const date_case &d : dates) {
        SCOPED_TRACE(d.seconds);
        EXPECT_EQ(timeutils_seconds_since_1970(d.year, d.month, d.day, d.hour, d.minute, d.second), d.seconds);
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(d.seconds, &tm);
        EXPECT_EQ(tm.tm_year, d.year);
        EXPECT_EQ(tm.tm_mon, d.month);
        EXPECT_EQ(tm.tm_mday, d.day);
        EXPECT_EQ(tm.tm_hour, d.hour);
        EXPECT_EQ(tm.tm_min, d.minute);
        EXPECT_EQ(tm.tm_sec, d.second);
        EXPECT_EQ(tm.tm_wday, d.wday);
        EXPECT_EQ(tm.tm_yday, d.yday);
    }
}

TEST(SupervisorCalendar, EveryDayOfACycleRoundTrips) {
    // Four years from 2000 cover both kinds of year and every month end.
    for (uint32_t t = 946684800u; t < 946684800u + 1461u * 86400u; t += 86400u) {
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(t, &tm);
        ASSERT_EQ(timeutils_seconds_since_1970(tm.tm_year, tm.tm_mon, tm.tm_mday, 0, 0, 0), t);
        ASSERT_GE(tm.tm_mday, 1);
        ASSERT_LE(tm.tm_mday, timeutils_days_in_month(tm.tm_year, tm.tm_mon));
    }
}

TEST(SupervisorCalendar, MktimeNormalisesOutOfRangeFields) {
    const uint32_t march_first = timeutils_seconds_since_1970(2020, 3, 1, 0, 0, 0);
    EXPECT_EQ(timeutils_mktime_1970(2020, 2, 30, 0, 0, 0), march_first);
    EXPECT_EQ(timeutils_mktime_1970(2020, 3, 0, 24, 0, 0), march_first);
    EXPECT_EQ(timeutils_mktime_1970(2020, 2, 29, 23, 59, 60), march_first);
    EXPECT_EQ(timeutils_mktime_1970(2019, 15, 1, 0, 0, 0), march_first);
    EXPECT_EQ(timeutils_mktime_1970(2020, 3, 1, 0, 0, -1), march_first - 1);
    EXPECT_EQ(timeutils_mktime_1970(2021, 1, -30, 0, 0, 0), timeutils_seconds_since_1970(2020, 12, 1, 0, 0, 0));
}

TEST(SupervisorSafeMode, RequestWord) {
    EXPECT_EQ(safe_mode_request_word(SAFE_MODE_USER), 0xAD0011AFu);
    EXPECT_EQ(safe_mode_from_word(0xAD0011AFu), SAFE_MODE_USER);
    EXPECT_EQ(safe_mode_from_word(safe_mode_request_word(SAFE_MODE_NONE)), SAFE_MODE_NONE);
    // Anything without the magic is no request.
    for (uint32_t w : {0u, 0xFFFFFFFFu, 0xAD0011AEu, 0xAC0011AFu, 0xAD0111AFu}) {
        EXPECT_EQ(safe_mode_from_word(w), SAFE_MODE_NONE) << std::hex << w;
    }
}

}  // namespace

namespace {

background_callback_t slow_callback;
void slow_background_work(void *) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

}  // namespace

TEST(SupervisorDelay, BackgroundWorkPastTheDeadlineEndsTheDelay) {
    // Background work run during a short delay outlasts it: the remaining
    // time must come out as none, not as an unsigned wrap to a wait of days.
    port_init();
    background_callback_add(&slow_callback, slow_background_work, nullptr);
    // The wake-up that comes with queued work would end any wait; take it
    // first, as the board's idle loop has by the time a program sleeps.
    port_interrupt_after_ticks(1);
    port_idle_until_interrupt();
    auto start = std::chrono::steady_clock::now();
    vr_hal_delay_ms(1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_GE(took, std::chrono::milliseconds(1));
}
