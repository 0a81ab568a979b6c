// Calendar arithmetic from 1970 to 2099 (every fourth year a leap year).
#pragma once

#include <cstdint>

// The year is stored in full, not as an offset from 1900 as in the C library's struct tm, and
// months count from 1 rather than 0.
struct timeutils_struct_time_t {
    uint16_t tm_year;
    uint8_t tm_mon;   // 1-12
    uint8_t tm_mday;  // 1-31
    uint8_t tm_hour;
    uint8_t tm_min;
    uint8_t tm_sec;
    uint8_t tm_wday;  // 0 = Monday
    uint16_t tm_yday; // 1-366
};

bool timeutils_is_leap_year(uint32_t year);
uint32_t timeutils_days_in_month(uint32_t year, uint32_t month);
uint32_t timeutils_year_day(uint32_t year, uint32_t month, uint32_t date);
// Expects a valid month, as it does not carry an excess month into the year; timeutils_mktime_1970
// does that before calling it.
uint32_t timeutils_seconds_since_1970(uint32_t year, uint32_t month, uint32_t date, uint32_t hour, uint32_t minute,
    uint32_t second);
void timeutils_seconds_since_1970_to_struct_time(uint32_t t, timeutils_struct_time_t *tm);
// Out-of-range fields are normalised (2020-02-30 is 2020-03-01).
uint32_t timeutils_mktime_1970(uint32_t year, int32_t month, int32_t mday, int32_t hours, int32_t minutes,
    int32_t seconds);
