#pragma once
// A PC clock the test sets by hand (install with SetPcClock).
#include "platform/TimeStamp.h"

#include <atomic>
#include <cstdint>

class ManualClock : public IClock
{
public:
    void Now(TimeStamp& out) override
    {
        const long long v = ms.load();
        out.time = v / 1000;
        out.millitm = static_cast<std::uint16_t>(v % 1000);
        out.timezone = timezoneMinutes.load();
        out.dstflag = dst.load();
    }
    std::atomic<long long> ms{1700000000000LL};
    std::atomic<std::int16_t> timezoneMinutes{0};
    std::atomic<std::int16_t> dst{0};
};

// The manual clock as the PC clock while the scope lasts.
struct PcClockScope
{
    ManualClock clock;
    PcClockScope() { SetPcClock(&clock); }
    ~PcClockScope() { SetPcClock(nullptr); }
    PcClockScope(const PcClockScope&) = delete;
    PcClockScope& operator=(const PcClockScope&) = delete;
};
