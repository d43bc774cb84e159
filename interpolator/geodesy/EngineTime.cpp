#include "interpolator/geodesy/EngineTime.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace {
// Written by the engine thread, read by query threads.
std::atomic<double> g_timeBase{0.0};
std::atomic<long> g_timeBaseBias{0};

int g_triggerArmed = 0;
float g_triggerReference = 0.0f;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// UTC minus local time in seconds at the instant s, as the C library reads the
// zone now.
long ReadZoneBias(std::int64_t s)
{
    const std::time_t tt = static_cast<std::time_t>(s);
    std::tm local{};
    if (!localtime_r(&tt, &local))
        return 0;
    return -local.tm_gmtoff;
}

// A zone moves its clock at most once in any hour: the offsets at a window's
// ends and at an instant tell the span around that instant with one offset.
constexpr std::int64_t kZoneWindowS = 3600;
// The system's zone (TZ unset) is read again this often while offsets are asked
// for: its file may be replaced while the program runs.
constexpr std::chrono::seconds kSystemZoneReadEvery{1};

// The first instant of (lo, hi] whose offset is not biasLo, hi's being another.
std::int64_t FirstChange(std::int64_t lo, std::int64_t hi, long biasLo)
{
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (ReadZoneBias(mid) == biasLo)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

struct ZoneSpan
{
    std::int64_t from = 0, until = 0;   // seconds since 1970, until excluded
    long bias = 0;
};

// The offsets kept, for a few spans at once: the engine asks for its rows' time
// and for the newest sample fed, which may lie an hour apart.
struct ZoneOffsets
{
    std::mutex lock;
    static constexpr int kSpans = 4;
    ZoneSpan spans[kSpans];
    int count = 0;      // spans kept; none once the zone may have changed
    int replace = 0;    // the span a new one takes the place of
    bool tzSet = false; // TZ as the zone was last read
    std::string tz;
    std::chrono::steady_clock::time_point readAt{};
};

ZoneOffsets& Offsets()
{
    static ZoneOffsets offsets;
    return offsets;
}

ZoneSpan SpanAround(std::int64_t s)
{
    const long bias = ReadZoneBias(s);
    const std::int64_t start = FloorDiv(s, kZoneWindowS) * kZoneWindowS;
    const std::int64_t last = start + kZoneWindowS - 1;
    ZoneSpan span{start, last + 1, bias};
    const long startBias = ReadZoneBias(start);
    if (startBias != bias)
        span.from = FirstChange(start, s, startBias);
    if (ReadZoneBias(last) != bias)
        span.until = FirstChange(s, last, bias);
    return span;
}
}

void CheckZone()
{
    // Offsets kept under another TZ, or the system's zone read too long ago, go.
    ZoneOffsets& z = Offsets();
    std::lock_guard g(z.lock);
    const char* tz = std::getenv("TZ");
    const bool changed = (tz != nullptr) != z.tzSet || (tz && z.tz != tz);
    const bool systemZoneDue = !tz && std::chrono::steady_clock::now() - z.readAt >= kSystemZoneReadEvery;
    if (changed || systemZoneDue)
        z.count = 0;
}

long SetTimeBase(double t)
{
    const std::int64_t s = static_cast<std::int64_t>(t / 1000.0);
    // A new base starts a run: the zone it is set in is the one in force now.
    CheckZone();
    const long z = ZoneBiasSeconds(static_cast<double>(s) * 1000.0);
    const std::int64_t days = FloorDiv(s - z, 86400);
    g_timeBaseBias.store(z);
    g_timeBase.store(static_cast<double>(days) * 86400000.0 + static_cast<double>(z) * 1000.0);
    return static_cast<long>(days) + JulianDay(1, 1, 1970);
}

double GetTimeBase()
{
    return g_timeBase.load();
}

long GetTimeBaseZoneBias()
{
    return g_timeBaseBias.load();
}

long ZoneBiasSeconds(double t)
{
    const std::int64_t s = static_cast<std::int64_t>(std::floor(t / 1000.0));
    ZoneOffsets& z = Offsets();
    std::lock_guard g(z.lock);
    for (int i = 0; i < z.count; ++i)
        if (z.spans[i].from <= s && s < z.spans[i].until)
            return z.spans[i].bias;
    if (z.count == 0) {
        // The zone is read afresh (with TZ unset, its file's status is looked at).
        tzset();
        const char* tz = std::getenv("TZ");
        z.tzSet = tz != nullptr;
        z.tz = tz ? tz : "";
        z.readAt = std::chrono::steady_clock::now();
        z.replace = 0;
    }
    const ZoneSpan span = SpanAround(s);
    z.spans[z.replace] = span;
    z.replace = (z.replace + 1) % ZoneOffsets::kSpans;
    if (z.count < ZoneOffsets::kSpans)
        ++z.count;
    return span.bias;
}

long long RelativeMs(double t)
{
    // Beyond 2^31 ms (24.8 days) an int would collapse every later time into one.
    const double d = t - g_timeBase.load();
    if (!(d > -9.0e18 && d < 9.0e18))
        return 0;
    return static_cast<long long>(d);
}

double AbsoluteMs(int ms)
{
    return g_timeBase.load() + ms;
}

double LocalToUtcMs(double localMs)
{
    const std::int64_t s = static_cast<std::int64_t>(std::floor(localMs / 1000.0));
    // The value is a local calendar reading: let the zone rules say which offset was
    // in force at that reading. mktime reads the zone itself (as tzset would).
    const std::time_t tt = static_cast<std::time_t>(s);
    std::tm cal{};
    if (!gmtime_r(&tt, &cal))
        return localMs;
    cal.tm_isdst = -1;
    const std::time_t utc = mktime(&cal);
    if (utc == static_cast<std::time_t>(-1))
        return localMs;
    return localMs + static_cast<double>(static_cast<std::int64_t>(utc) - s) * 1000.0;
}

long JulianDay(int month, int day, int year)
{
    int jy = year;
    if (jy < 0)
        ++jy;
    int jm;
    if (month > 2) {
        jm = month + 1;
    } else {
        jy -= 1;
        jm = month + 13;
    }
    long j = static_cast<long>(std::floor(365.25 * jy)) + static_cast<long>(std::floor(30.6001 * jm)) + day
             + 1720995L;
    if (static_cast<long>(jm - 1) * 100 + static_cast<long>(jy) * 10000 + day >= 15821015L) {
        const long a = jy / 100;
        j += 2 - a + a / 4;
    }
    return j;
}

void JulianDayToDate(long j, int& day, int& month, int& year)
{
    long a = j;
    if (j > 2299160L) {
        const long alpha = static_cast<long>((static_cast<double>(j) - 1867216.25) / 36524.25);
        a = j + 1 + alpha - alpha / 4;
    }
    const long b = a > 1721423L ? a + 1524 : a + 1158;
    const long c = static_cast<long>((static_cast<double>(b) - 122.1) / 365.25);
    const long d = static_cast<long>(365.25 * c);
    const long e = static_cast<long>(static_cast<double>(b - d) / 30.6001);
    day = static_cast<int>(b - d - static_cast<long>(30.6001 * e));
    month = static_cast<int>(e < 13.5 ? e - 1 : e - 13);
    year = static_cast<int>(month > 2.5 ? c - 4716 : c - 4715);
}

void SplitDayMs(long julianDay, unsigned int ms, int& day, int& month, int& year,
                int& hour, int& minute, int& second, int& millisecond)
{
    JulianDayToDate(julianDay + static_cast<long>(ms / 86400000u), day, month, year);
    const unsigned int r = ms % 86400000u;
    hour = static_cast<int>(r / 3600000u);
    minute = static_cast<int>((r % 3600000u) / 60000u);
    second = static_cast<int>((r % 60000u) / 1000u);
    millisecond = static_cast<int>(r % 1000u);
}

long GpsTimeOffsetMs(double pcMs, double gps)
{
    if (!(gps >= 0.0) || gps > 240000.0)
        return 0;
    gps += 0.0; // -0 is midnight too; its text would carry a sign into the digits
    // hhmmss.sss as the receiver's text would read, without the C locale.
    char text[32];
    auto res = std::to_chars(text, text + sizeof(text), gps, std::chars_format::fixed, 3);
    const int len = static_cast<int>(res.ptr - text);
    char padded[16] = "0000000000";
    if (len > 10)
        return 0;
    for (int i = 0; i < len; ++i)
        padded[10 - len + i] = text[i];
    auto two = [&](int at) { return (padded[at] - '0') * 10 + (padded[at + 1] - '0'); };
    const std::int64_t gpsMsOfDay = (two(0) * 3600LL + two(2) * 60LL + two(4)) * 1000LL
                                    + (padded[7] - '0') * 100 + (padded[8] - '0') * 10 + (padded[9] - '0');

    const std::int64_t pc = static_cast<std::int64_t>(std::floor(pcMs));
    const std::int64_t pcMsOfDay = pc - FloorDiv(pc, 86400000LL) * 86400000LL;
    std::int64_t diff = pcMsOfDay - gpsMsOfDay;
    // Around midnight one clock has already begun the next day.
    while (diff <= -43200000LL)
        diff += 86400000LL;
    while (diff > 43200000LL)
        diff -= 86400000LL;
    return static_cast<long>(diff);
}

double UtmZoneCentralMeridian(double lon)
{
    while (lon < -180.0)
        lon += 360.0;
    while (lon >= 180.0)
        lon -= 360.0;
    return std::trunc((lon + 180.0) / 6.0) * 6.0 - 177.0;
}

int HysteresisTrigger(float value, float threshold, int reset)
{
    if (reset) {
        g_triggerArmed = 1;
        g_triggerReference = 0.0f;
        return 0;
    }
    if (g_triggerArmed) {
        if (value - g_triggerReference > threshold) {
            g_triggerReference = value;
            g_triggerArmed = 0;
            return 1;
        }
        return 0;
    }
    if (value - g_triggerReference < -threshold) {
        g_triggerReference = value;
        g_triggerArmed = 1;
    }
    return 0;
}

long ModuloWindow(long a, long b, long low, long high)
{
    if (b == 0)
        return 0;
    const long r = a % b;
    if (r < low)
        return -r;
    if (r > high)
        return b - r;
    return 0;
}
