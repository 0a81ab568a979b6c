/*
 * Converts between calendar fields and unsigned 32-bit seconds since 1970 by arithmetic alone,
 * keeping no state between calls. Towards seconds, out-of-range fields are first carried upwards
 * with floor_div, and the normalised date is then turned into a day count. The way back counts
 * days from a March, so that the leap day comes last in its cycle. Both directions share the
 * year-day helper and the four-year leap rule.
 */
#include "shared-bindings/time/timeutils.h"

static const uint16_t days_before_month[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// As 2000 was a leap year, this plain test matches the calendar from 1901 to 2099.
bool timeutils_is_leap_year(uint32_t year) { return year % 4 == 0; }

uint32_t timeutils_days_in_month(uint32_t year, uint32_t month) {
    static const uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t d = days[(month - 1) % 12];
    return month == 2 && timeutils_is_leap_year(year) ? d + 1 : d;
}

uint32_t timeutils_year_day(uint32_t year, uint32_t month, uint32_t date) {
    // The modulo keeps the index inside the table. For 2020-03-01 this gives 1 + 59, and the leap
    // day below makes it 61.
    uint32_t yday = date + days_before_month[(month - 1) % 12];
    if (month > 2 && timeutils_is_leap_year(year)) {
        yday += 1;
    }
    return yday;
}

uint32_t timeutils_seconds_since_1970(uint32_t year, uint32_t month, uint32_t date, uint32_t hour, uint32_t minute,
    uint32_t second) {
    // The division counts the leap days of earlier years; this year's own is in the year day. For
    // 1970-01-01 the days are 719050 + 0 + 1 - 719051 = 0.
    return (year * 365 + (year - 1969) / 4 + timeutils_year_day(year, month, date) - 719051) * 86400 + hour * 3600 +
           minute * 60 + second;
}

void timeutils_seconds_since_1970_to_struct_time(uint32_t t, timeutils_struct_time_t *tm) {
    uint32_t days = t / 86400;
    uint32_t sod = t % 86400;
    tm->tm_hour = (uint8_t)(sod / 3600);
    tm->tm_min = (uint8_t)(sod / 60 % 60);
    tm->tm_sec = (uint8_t)(sod % 60);
    // Day 0 was a Thursday, hence the 3.
    tm->tm_wday = (uint8_t)((days + 3) % 7);
    // From 1968-03-01, so that each 4-year cycle ends with its leap day.
    uint32_t d = days + 671;
    uint32_t cycles = d / 1461;
    d %= 1461;
    uint32_t years = d / 365;
    // On a cycle's last day 1460 / 365 is 4; the cap keeps that day, 29 February, in the fourth
    // year.
    if (years > 3) {
        years = 3;
    }
    d -= years * 365;
    static const uint8_t month_len[] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};
    uint32_t m = 0;
    while (d >= month_len[m]) {
        d -= month_len[m];
        ++m;
    }
    uint32_t year = 1968 + cycles * 4 + years;
    uint32_t month = m + 3;  // March is 3
    // January and February close a March-based year, so they belong to the next calendar year.
    if (month > 12) {
        month -= 12;
        year += 1;
    }
    tm->tm_year = (uint16_t)year;
    tm->tm_mon = (uint8_t)month;
    tm->tm_mday = (uint8_t)(d + 1);
    tm->tm_yday = (uint16_t)timeutils_year_day(year, month, d + 1);
}

// Division in C++ truncates towards zero, so this adjusts it: -1 by 60 gives -1 with remainder 59.
// The divisor must be positive.
static int32_t floor_div(int32_t a, int32_t b, int32_t *rem) {
    int32_t q = a / b;
    int32_t r = a % b;
    if (r < 0) {
        r += b;
        q -= 1;
    }
    *rem = r;
    return q;
}

uint32_t timeutils_mktime_1970(uint32_t year, int32_t month, int32_t mday, int32_t hours, int32_t minutes,
    int32_t seconds) {
    int32_t r;
    minutes += floor_div(seconds, 60, &r);
    seconds = r;
    hours += floor_div(minutes, 60, &r);
    minutes = r;
    mday += floor_div(hours, 24, &r);
    hours = r;
    // Month and year are settled before the days, whose limit depends on both.
    int32_t y = (int32_t)year + floor_div(month - 1, 12, &r);
    month = r + 1;
    while (mday < 1) {
        if (--month == 0) {
            month = 12;
            y -= 1;
        }
        mday += (int32_t)timeutils_days_in_month((uint32_t)y, (uint32_t)month);
    }
    while (mday > (int32_t)timeutils_days_in_month((uint32_t)y, (uint32_t)month)) {
        mday -= (int32_t)timeutils_days_in_month((uint32_t)y, (uint32_t)month);
        if (++month == 13) {
            month = 1;
            y += 1;
        }
    }
    return timeutils_seconds_since_1970((uint32_t)y, (uint32_t)month, (uint32_t)mday, (uint32_t)hours,
        (uint32_t)minutes, (uint32_t)seconds);
}
