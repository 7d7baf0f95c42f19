// The wall clock, local and UTC.
#include "kernel.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "internal/out_of_memory.h"

namespace {

void Fill(LPSYSTEMTIME out, const std::tm &t, long milliseconds) {
    out->wYear = static_cast<WORD>(t.tm_year + 1900);
    out->wMonth = static_cast<WORD>(t.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(t.tm_wday); // 0 = Sunday
    out->wDay = static_cast<WORD>(t.tm_mday);
    out->wHour = static_cast<WORD>(t.tm_hour);
    out->wMinute = static_cast<WORD>(t.tm_min);
    // A leap second shows as :59, which SYSTEMTIME can hold.
    out->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
    out->wMilliseconds = static_cast<WORD>(milliseconds);
}

// Reads `count` decimal digits at `s`; -1 if any is not a digit.
int Digits(const char *s, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

timespec Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// A fixed local time for reproducible screenshots: VELDRUN_CLOCK set to
// "YYYY-MM-DD HH:MM" (or "HH:MM" for that time today) stops the local clock
// at that minute, seconds and milliseconds 0. Any other value is ignored.
std::optional<std::tm> FixedClock() {
    const char *value = std::getenv("VELDRUN_CLOCK");
    if (!value)
        return std::nullopt;
    std::tm t{};
    const char *clock = nullptr;
    if (std::strlen(value) == 16 && value[4] == '-' && value[7] == '-' &&
        value[10] == ' ') {
        const int year = Digits(value, 4);
        const int month = Digits(value + 5, 2);
        const int day = Digits(value + 8, 2);
        if (year < 1601 || month < 1 || day < 1)
            return std::nullopt;
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        clock = value + 11;
    } else if (std::strlen(value) == 5) {
        const time_t now = Now().tv_sec;
        localtime_r(&now, &t);
        clock = value;
    } else {
        return std::nullopt;
    }
    if (clock[2] != ':')
        return std::nullopt;
    const int hour = Digits(clock, 2);
    const int minute = Digits(clock + 3, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = 0;
    // Calendar arithmetic without time zones: rejects 31 April and the like
    // and finds the day of the week.
    std::tm check = t;
    const time_t serial = timegm(&check);
    std::tm normal{};
    if (serial == static_cast<time_t>(-1) || !gmtime_r(&serial, &normal) ||
        normal.tm_mday != t.tm_mday || normal.tm_mon != t.tm_mon ||
        normal.tm_year != t.tm_year)
        return std::nullopt;
    t.tm_wday = normal.tm_wday;
    t.tm_yday = normal.tm_yday;
    t.tm_isdst = -1;
    return t;
}

} // namespace

void GetLocalTime(LPSYSTEMTIME time) try {
    if (!time)
        return;
    if (const auto fixed = FixedClock()) {
        Fill(time, *fixed, 0);
        return;
    }
    const timespec now = Now();
    std::tm t{};
    localtime_r(&now.tv_sec, &t);
    Fill(time, t, now.tv_nsec / 1000000);
} catch (...) {
    vd::OutOfMemory();
}

void GetSystemTime(LPSYSTEMTIME time) try {
    if (!time)
        return;
    timespec now = Now();
    // A fixed local clock fixes UTC too (the same instant, in UTC), so that
    // times the program derives from either agree.
    if (auto fixed = FixedClock()) {
        now.tv_sec = mktime(&*fixed);
        now.tv_nsec = 0;
    }
    std::tm t{};
    gmtime_r(&now.tv_sec, &t);
    Fill(time, t, now.tv_nsec / 1000000);
} catch (...) {
    vd::OutOfMemory();
}
