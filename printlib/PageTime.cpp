/*
 * Turns month-first date and time texts into one number of seconds and back, so that window
 * arithmetic can run on plain doubles. DateTimeToSeconds splits its texts with ReadFields, checks
 * the fields and counts days in years that begin in March; SecondsToDateTime takes such a count
 * apart again with integer divisions. FormatLocalWindowTexts writes clock time in a text form that
 * DateTimeToSeconds can read. AddInterpolatedSeries stands apart and adds one sampled series to
 * another at the other's times. Nothing is kept between calls.
 */
#include "PageTime.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads up to count numbers separated by sep as "%ld" fields would be; unread
// fields stay 0. The last one may be a decimal number when lastIsDouble.
void ReadFields(const char* text, char sep, long* whole, int count, double* last)
{
    const char* p = text ? text : "";
    for (int i = 0; i < count; ++i) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (last && i == count - 1) {
            const char* start = p;
            if (*p == '+')
                ++p;
            double v = 0;
            auto r = std::from_chars(p, p + std::strlen(p), v);
            // from_chars takes no plus sign, so one is stepped over above; this refuses a minus
            // right after it, as in +-5.
            if (r.ec != std::errc() || (start != p && *p == '-'))
                return;
            *last = v;
            return;
        }
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p)
            return;
        whole[i] = v;
        p = end;
        if (*p != sep)
            return;
        ++p;
    }
}

} // namespace

double DateTimeToSeconds(const char* date, const char* time)
{
    long d[3] = {0, 0, 0};
    long t[3] = {0, 0, 0};
    double seconds = 0;
    ReadFields(date, '/', d, 3, nullptr);
    ReadFields(time, ':', t, 3, &seconds);
    const long month = d[0], day = d[1], hours = t[0], minutes = t[1];
    long year = d[2];
    // Hour 24 passes and runs into the next day. The negated comparison refuses NaN, and the lower
    // bound keeps the later cast of seconds to an integer in range.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hours < 0 || hours > 24 || minutes < 0 || minutes > 59 ||
        !(seconds < 60) || !std::isfinite(seconds) || seconds < -1e15)
        return 0;
    // Years this far out mean nothing in 32-bit seconds and would overflow the day count.
    if (year < -100000 || year > 100000)
        return 0;
    // 81 to 99 give 1981 to 1999, 24 gives 2024, and 100, as FormatLocalWindowTexts writes it,
    // gives 2000.
    year = year > 80 ? 1900 + year : 2000 + year;
    long long y = year - 1980;
    long long m = month - 3;
    if (m < 0) {
        m += 12;
        y -= 1;
    }
    // m counts months from March, so a leap day ends the year and shifts no month. 1 April 1981
    // has m 1 and y 1: 31 + 365 + 1 = 397.
    const long long days = (306 * m + 4) / 10 + static_cast<long long>(std::floor(1461.0 * y / 4)) + day;
    const double wholeSeconds = std::trunc(seconds);
    const auto whole = static_cast<std::uint32_t>(((days * 24 + hours) * 60 + minutes) * 60 +
                                                  static_cast<long long>(wholeSeconds));
    return static_cast<double>(whole) + (seconds - wholeSeconds);
}

void SecondsToDateTime(double value, char* date, char* time)
{
    if (date)
        date[0] = 0;
    if (time)
        time[0] = 0;
    if (!(value > 0) || !std::isfinite(value))
        return;
    // A fraction that rounds up to a whole second carries into it: no ".1000".
    if ((value - std::trunc(value)) * 1000 + 0.5 >= 1000)
        value = std::trunc(value) + 1;
    const double whole = std::trunc(value);
    const auto s = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::fmod(whole, 4294967296.0)));
    const long second = s % 60, minute = s / 60 % 60, hour = s / 3600 % 24;
    const long D = s / 86400;
    // Day 397 gives g 1587: year 1981 with 126 left over, then dd 31, q 1 and day 1, which is 1
    // April.
    const long g = 4 * D - 1;
    long year = 1980 + g / 1461;
    const long dd = (g % 1461) / 4;
    const long q = (5 * dd + 2) / 153;
    const long day = (5 * dd + 2) % 153 / 5 + 1;
    long month = q + 3;
    if (month > 12) {
        month -= 12;
        year += 1;
    }
    const long twoDigit = year < 2000 ? year - 1900 : year - 2000;
    const long ms = static_cast<long>((value - whole) * 1000 + 0.5);
    if (date)
        std::snprintf(date, 40, "%2.2ld/%2.2ld/%2.2ld", month, day, twoDigit);
    if (time)
        std::snprintf(time, 40, "%2.2ld:%2.2ld:%2.2ld.%3.3ld", hour, minute, second, ms);
}

// Walks both series forward together, and i never goes back. A target before the first source time
// would run i to the end and stop the walk, so the first target must not precede the source. With
// samples of 100 at 10 and 200 at 20, a target at 14 gains 140.
void AddInterpolatedSeries(const double* targetTimes, double* targetValues, int targetCount,
                           const double* sourceTimes, const double* sourceValues, int sourceCount)
{
    if (!targetTimes || !targetValues || !sourceTimes || !sourceValues || sourceCount < 2)
        return;
    int i = 0;
    int j = 0;
    while (j < targetCount) {
        const double t = targetTimes[j];
        const double t0 = sourceTimes[i];
        const double t1 = sourceTimes[i + 1];
        if (t0 <= t && t <= t1) {
            const double span = t1 - t0;
            // Two samples of one time: the target sits on them, no slope to follow.
            if (span > 0)
                targetValues[j] += sourceValues[i] + (sourceValues[i + 1] - sourceValues[i]) * (t - t0) / span;
            else
                targetValues[j] += sourceValues[i];
            ++j;
        } else {
            if (i + 2 >= sourceCount)
                break;
            ++i;
        }
    }
}

void FormatLocalWindowTexts(std::time_t seconds, char* time, char* date)
{
    std::tm tm{};
    localtime_r(&seconds, &tm);
    const int year = tm.tm_year > 100 ? tm.tm_year - 100 : tm.tm_year;
    std::snprintf(time, 40, "%2.2d:%2.2d:%2.2d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::snprintf(date, 40, "%2.2d/%2.2d/%2.2d", tm.tm_mon + 1, tm.tm_mday, year);
}
