/*
 * Pulls numbers and fields out of text, sorts and rounds values, intersects and clips line
 * segments, and appends fixed-point numbers to a string. The text functions share two character
 * scanners and convert through ConvertNumberText; ParseNumbers is ParseNumbersAdvance with the
 * output cleared first. ClipSegmentToRect finds its border points with SegmentIntersection.
 * Nothing here keeps state between calls, so a caller reading on through a text holds the position
 * itself.
 */
#include "interpolator/geodesy/NumericHelpers.h"

#include "platform/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// strchr also finds the terminating zero, so without the first test SkipAllOf would run past the
// end of the text.
inline bool IsIn(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Gives null when nothing is found, whereas SkipAllOf stops on the terminator and never gives
// null.
const char* FindFirstOf(const char* p, const char* set)
{
    while (*p && !IsIn(*p, set))
        ++p;
    return *p ? p : nullptr;
}
const char* SkipAllOf(const char* p, const char* set)
{
    while (IsIn(*p, set))
        ++p;
    return p;
}
}

double ConvertNumberText(const char* p)
{
    // The caller points at the number itself: no leading white space is skipped.
    if (!p || *p == ' ' || (*p >= '\t' && *p <= '\r'))
        return 0.0;
    return ScanDouble(p, true).value;
}

// Clears all count values first, so those not found in the text read as 0.
int ParseNumbers(const char* text, double* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] = 0.0;
    if (!text)
        return 0;
    const char* p = text;
    return ParseNumbersAdvance(p, values, count);
}

// pos is left just behind the last number read, ready for the next call, or null once the text
// holds no more; a null pos gives 0. Values beyond the returned count are untouched.
int ParseNumbersAdvance(const char*& pos, double* values, int count)
{
    if (!pos)
        return 0;
    int found = 0;
    while (found < count) {
        const char* start = FindFirstOf(pos, NUMBER_START_CHARS);
        if (!start) {
            pos = nullptr;
            break;
        }
        values[found++] = ConvertNumberText(start);
        pos = SkipAllOf(start, NUMBER_CHARS);
    }
    return found;
}

// n counts from 1. A missing number gives 0.0, which the caller cannot tell from a real zero.
double GetNthNumber(const char* text, int n)
{
    if (!text || n < 1)
        return 0.0;
    const char* p = FindFirstOf(text, NUMBER_START_CHARS);
    for (int i = 1; p && i < n; ++i)
        p = FindFirstOf(SkipAllOf(p, NUMBER_START_CHARS), NUMBER_CHARS);
    return p ? ConvertNumberText(p) : 0.0;
}

// The pointers lead into text itself, so a field runs on to the next separator and is valid only
// as long as text is. Empty fields are skipped: "a,,b" gives two fields, a and b. Unused entries
// are null.
int SplitFields(const char* text, const char** starts, int count, char separator)
{
    for (int i = 0; i < count; ++i)
        starts[i] = nullptr;
    if (!text || !*text)
        return 0;
    int found = 0;
    bool mayStart = true;
    for (const char* p = text; *p && found < count; ++p) {
        if (*p == separator) {
            mayStart = true;
        } else if (mayStart) {
            starts[found++] = p;
            mayStart = false;
        }
    }
    return found;
}

// Insertion sort in place; its time grows with the square of count, which suits short arrays.
void SortFloats(float* values, int count)
{
    for (int i = 1; i < count; ++i) {
        const float v = values[i];
        int j = i - 1;
        while (j >= 0 && values[j] > v) {
            values[j + 1] = values[j];
            --j;
        }
        values[j + 1] = v;
    }
}

// Reorders the caller's array. With count below 1 median keeps its value; 4, 1, 3, 2 gives (2 + 3)
// / 2 = 2.5.
void MedianOfFloats(float* values, int count, float& median)
{
    if (count < 1)
        return;
    SortFloats(values, count);
    if (count % 2)
        median = values[count / 2];
    else
        median = (values[count / 2 - 1] + values[count / 2]) / 2.0f;
}

// Ties go to the even neighbour whatever the floating-point rounding mode: 2.5 gives 2, 3.5 gives
// 4, and -2.5 has floor -3, which is odd, so it gives -2. The result must fit an int.
int RoundHalfEven(double value)
{
    const double fl = std::floor(value);
    const double diff = value - fl;
    double r;
    if (diff > 0.5)
        r = fl + 1.0;
    else if (diff < 0.5)
        r = fl;
    else
        r = std::fmod(fl, 2.0) == 0.0 ? fl : fl + 1.0;
    return static_cast<int>(r);
}

int SegmentIntersection(double x1, double y1, double x2, double y2,
                        double x3, double y3, double x4, double y4, double& x, double& y)
{
    const double r = (x2 - x1) * (y4 - y3) - (y2 - y1) * (x4 - x3);
    // Parallel segments count as not meeting, even when they overlap. x and y are then unchanged.
    if (r == 0.0)
        return 0;
    const double ua = ((x4 - x3) * (y1 - y3) - (y4 - y3) * (x1 - x3)) / r;
    const double ub = ((x2 - x1) * (y1 - y3) - (y2 - y1) * (x1 - x3)) / r;
    if (ua < 0.0 || ua > 1.0 || ub < 0.0 || ub > 1.0)
        return 0;
    // The point is computed along the first segment. ClipSegmentToRect passes the rectangle's edge
    // first, so a hit on a vertical edge has exactly that edge's x.
    x = x1 + ua * (x2 - x1);
    y = y1 + ua * (y2 - y1);
    return 1;
}

// Returns 0 when nothing is left to draw, 1 when the segment is wholly inside, 2 when one end was
// moved and 3 when both were. In a 0..10 square, (5,5)-(15,5) becomes (5,5)-(10,5) with 2, and
// (-5,5)-(15,5) becomes (0,5)-(10,5) with 3.
int ClipSegmentToRect(double xmin, double ymin, double xmax, double ymax, double x[2], double y[2])
{
    auto inside = [&](double px, double py) {
        return px >= xmin && px <= xmax && py >= ymin && py <= ymax;
    };
    const bool in0 = inside(x[0], y[0]);
    const bool in1 = inside(x[1], y[1]);
    if (in0 && in1)
        return 1;

    // The first corner is repeated so that edge i always runs from i to i + 1.
    const double ex[5] = {xmin, xmin, xmax, xmax, xmin};
    const double ey[5] = {ymin, ymax, ymax, ymin, ymin};
    double hx[3], hy[3];
    int hits = 0;
    // An end lying on the border meets an edge at itself; that meeting is kept only
    // when no other edge gives the true exit point.
    bool haveFallback = false;
    for (int i = 0; i < 4 && hits < 3; ++i) {
        double ix, iy;
        if (!SegmentIntersection(ex[i], ey[i], ex[i + 1], ey[i + 1], x[0], y[0], x[1], y[1], ix, iy))
            continue;
        if (in0) {
            if (ix == x[0] && iy == y[0]) {
                haveFallback = true;
                continue;
            }
            x[1] = ix;
            y[1] = iy;
            return 2;
        }
        if (in1) {
            if (ix == x[1] && iy == y[1]) {
                haveFallback = true;
                continue;
            }
            x[0] = ix;
            y[0] = iy;
            return 2;
        }
        // A segment through a corner meets two edges there: count the corner once.
        bool seen = false;
        for (int h = 0; h < hits; ++h)
            seen = seen || (hx[h] == ix && hy[h] == iy);
        if (seen)
            continue;
        hx[hits] = ix;
        hy[hits] = iy;
        ++hits;
    }
    if (haveFallback) {
        // The segment only touches the border at its inside end.
        if (in0) {
            x[1] = x[0];
            y[1] = y[0];
        } else {
            x[0] = x[1];
            y[0] = y[1];
        }
        return 2;
    }
    // Both ends lie outside here. A single hit means the segment only touches a corner, which
    // gives 0. The two ends are stored in the order of the edges.
    if (hits == 2) {
        x[0] = hx[0];
        y[0] = hy[0];
        x[1] = hx[1];
        y[1] = hy[1];
        return 3;
    }
    return 0;
}

// Appends v followed by one space. The quick path scales v to an integer and writes its digits
// backwards: -1.26 with precision 1 scales to 12.6, rounds to 13 and gives "-1.3 ". A tie such as
// 1.25 goes on to to_chars.
void AppendFixedNumber(std::string& out, double v, int precision)
{
    static constexpr double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    char buf[400];
    if (precision >= 0 && precision <= 9 && std::isfinite(v)) {
        const double x = std::fabs(v) * kScale[precision];
        // Below 2^53, so the whole part is an exact integer in a double.
        if (x < 9.0e15) {
            const double whole = std::floor(x);
            const double fraction = x - whole;
            // The product lies within half an ulp of the exact one: which way the
            // last digit rounds is certain unless the fraction is that close to a half.
            if (std::fabs(fraction - 0.5) > x * 2.3e-16) {
                unsigned long long n = static_cast<unsigned long long>(whole) + (fraction > 0.5 ? 1u : 0u);
                char* end = buf + sizeof buf;
                char* p = end;
                *--p = ' ';
                for (int i = 0; i < precision; ++i) {
                    *--p = static_cast<char>('0' + n % 10);
                    n /= 10;
                }
                if (precision > 0)
                    *--p = '.';
                // Runs at least once, so 0.05 with precision 3 keeps its leading zero: "0.050 ".
                do {
                    *--p = static_cast<char>('0' + n % 10);
                    n /= 10;
                } while (n);
                // signbit, unlike v < 0, also keeps the sign of a negative zero, as to_chars does.
                if (std::signbit(v))
                    *--p = '-';
                out.append(p, static_cast<size_t>(end - p));
                return;
            }
        }
    }
    // One byte is held back for the space.
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::fixed, precision);
    if (r.ec == std::errc()) {
        *r.ptr = ' ';
        out.append(buf, static_cast<size_t>(r.ptr + 1 - buf));
        return;
    }
    const int n = std::snprintf(buf, sizeof buf, "%.*f ", precision, v);
    // snprintf returns the length the full text would have had, so it is capped at what the buffer
    // holds.
    if (n > 0)
        out.append(buf, static_cast<size_t>(std::min(n, static_cast<int>(sizeof buf) - 1)));
}
