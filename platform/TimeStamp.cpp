/*
 * Fills time records from the wall clock, or from a clock installed in g_clock, and reads a raw
 * monotonic clock for intervals, which an installed clock does not affect.
 */
#include "TimeStamp.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<IClock*> g_clock{nullptr};
}

void GetPcTime(TimeStamp& out)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    out.time = ts.tv_sec;
    out.millitm = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
    // minutes west are of the zone's standard time; localtime_r has set ::timezone
    out.timezone = static_cast<std::int16_t>(::timezone / 60);
    out.dstflag = static_cast<std::int16_t>(local.tm_isdst > 0 ? 1 : 0);
}

void GetPcClockTime(TimeStamp& out)
{
    // Loaded once, so a SetPcClock(nullptr) between the test and the call cannot leave a null
    // pointer here.
    if (IClock* c = g_clock.load(std::memory_order_acquire))
        c->Now(out);
    else
        GetPcTime(out);
}

void SetPcClock(IClock* clock) { g_clock.store(clock, std::memory_order_release); }

std::uint64_t GetTickCountMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    // 12 s and 345678901 ns give 12345; the part below a millisecond is cut.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
}

std::int64_t GetMonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
