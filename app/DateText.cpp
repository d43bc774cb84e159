/*
 * Converts between date and time texts and a count of seconds. Both directions count years from
 * March, which puts the leap day at the end of the year and lets plain integer formulas give month
 * lengths. DateTextToSeconds scans the text, checks ranges, completes short years and then counts
 * days; SecondsToDateText undoes the day count with the matching divisions. The order argument
 * selects how the date fields are arranged and must agree between the two calls.
 */
#include "DateText.h"

#include "platform/NumberText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// A decimal field of at most maxDigits digits (blanks skipped before it).
bool ReadNarrowField(const std::string& s, size_t& pos, int maxDigits, long& value)
{
    // Works on a copy of the position, so a failed read leaves pos and value untouched.
    size_t i = pos;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool neg = false;
    int width = maxDigits;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i++] == '-';
        // The sign uses up one place of the width: with two places, "-5" is read whole.
        --width;
    }
    long n = 0;
    int digits = 0;
    while (digits < width && i < s.size() && s[i] >= '0' && s[i] <= '9') {
        n = n * 10 + (s[i++] - '0');
        ++digits;
    }
    if (digits == 0)
        return false;
    value = neg ? -n : n;
    pos = i;
    return true;
}

bool ScanDate(const std::string& date, int order, long& month, long& day, long& year)
{
    if (order == 1) {
        CTextScanner sc(date);
        long long m = 0, d = 0, y = 0;
        if (!sc.Long(m) || !sc.Literal('/') || !sc.Long(d) || !sc.Literal('/') || !sc.Long(y))
            return false;
        month = static_cast<long>(m), day = static_cast<long>(d), year = static_cast<long>(y);
        return true;
    }
    size_t pos = 0;
    // The slash is consumed by the same test that checks it, so a third digit in the day or month
    // makes the scan fail.
    if (!ReadNarrowField(date, pos, 2, day) || pos >= date.size() || date[pos++] != '/')
        return false;
    if (!ReadNarrowField(date, pos, 2, month) || pos >= date.size() || date[pos++] != '/')
        return false;
    return ReadNarrowField(date, pos, 2, year);
}

} // namespace

double DateTextToSeconds(const std::string& date, const std::string& time, int order)
{
    long month = 0, day = 0, year = 0;
    if (!ScanDate(date, order, month, day, year))
        return 0;
    CTextScanner ts(time);
    long long hours = 0, minutes = 0;
    double seconds = 0;
    if (!ts.Long(hours) || !ts.Literal(':') || !ts.Long(minutes) || !ts.Literal(':') || !ts.Real(seconds))
        return 0;
    // a year beyond four digits would overflow the day count: no date
    if (month < 1 || month > 12 || day < 1 || day > 31 || hours < 0 || hours > 24 || minutes < 0 || minutes > 59
        || !(seconds >= 0 && seconds < 60) || year < 0 || year > 9999)
        return 0;
    // 5 becomes 2005, 80 becomes 2080 and 81 becomes 1981; years from 1000 on are taken as
    // written.
    if (year >= 0 && year <= 80)
        year += 2000;
    else if (year > 80 && year < 1000)
        year += 1900;
    long y = year - 1980;
    long m = month - 3;
    // January and February belong to the March-based year before: January 2001 gives m = 10 and y
    // = 20.
    if (m < 0) {
        m += 12;
        y -= 1;
    }
    // The first term is the days before the month, the second the days before the year with a leap
    // day every fourth year. For 15 January 2001 that is 306 + 7305 + 15 = 7626.
    long long days = (m * 306 + 4) / 10 + static_cast<long long>(std::floor(y * 1461.0 / 4.0)) + day;
    const double whole = std::trunc(seconds);
    // kept to the 32-bit unsigned range of the stored values
    const std::uint32_t total = static_cast<std::uint32_t>(((days * 24 + hours) * 60 + minutes) * 60
                                                           + static_cast<long long>(whole));
    return static_cast<double>(total) + (seconds - whole);
}

void SecondsToDateText(double seconds, std::string* date, std::string* time, int order)
{
    if (order == 0 || !(seconds > 0)) {
        if (date)
            date->clear();
        if (time)
            time->clear();
        return;
    }
    const double whole = std::floor(seconds);
    long long s = static_cast<long long>(whole);
    long ms = std::lround((seconds - whole) * 1000.0);
    // The carry must come before the split below, so that 59.9996 seconds moves on the minute and,
    // at midnight, the date.
    if (ms >= 1000) { // a fraction that rounds up to the next whole second
        ms -= 1000;
        ++s;
    }
    const long sec = static_cast<long>(s % 60);
    const long min = static_cast<long>((s / 60) % 60);
    const long hour = static_cast<long>((s / 3600) % 24);
    // Inverse of the day count. Day 7626 gives g = 30503, so the year is 1980 + 20 and h = 320
    // days into it; then m = 10 and day = 72 / 5 + 1 = 15. As m is at least 10, the month is 1 and
    // the year goes up to 2001.
    const long long g = 4 * (s / 86400) - 1;
    const long long h = (g % 1461) / 4;
    long long year = g / 1461 + 1980;
    const long long m = (5 * h + 2) / 153;
    const long long day = ((5 * h + 2) % 153) / 5 + 1;
    long long month;
    if (m < 10)
        month = m + 3;
    else {
        month = m - 9;
        year += 1;
    }
    year -= year >= 2000 ? 2000 : 1900;
    char buf[96];
    if (date) {
        if (order == 1)
            std::snprintf(buf, sizeof buf, "%2.2lld/%2.2lld/%2.2lld", month, day, year);
        else
            std::snprintf(buf, sizeof buf, "%2.2lld/%2.2lld/%2.2lld", day, month, year);
        *date = buf;
    }
    if (time) {
        std::snprintf(buf, sizeof buf, "%2.2ld:%2.2ld:%2.2ld.%3.3ld", hour, min, sec, ms);
        *time = buf;
    }
}
