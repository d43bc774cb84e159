#pragma once
// The time record of the program and the PC clock behind a seam tests can replace.
#include <cstdint>

struct TimeStamp
{
    std::int64_t time = 0;       // seconds since 1970-01-01 00:00 UTC
    std::uint16_t millitm = 0;   // milliseconds
    std::int16_t timezone = 0;   // minutes west of UTC
    std::int16_t dstflag = 0;    // daylight saving in force
};

// Milliseconds since 1970 as samples, rings and clients carry times.
inline double TimeStampToMs(const TimeStamp& t)
{
    return static_cast<double>(t.time) * 1000.0 + t.millitm;
}

class IClock
{
public:
    virtual ~IClock() = default;
    virtual void Now(TimeStamp& out) = 0;
};

// The system clock (CLOCK_REALTIME with the local zone's offset and daylight flag).
void GetPcTime(TimeStamp& out);
// Reads the PC clock through the installed clock (the system clock unless a test
// installed its own). Thread-safe and cheap.
void GetPcClockTime(TimeStamp& out);
// nullptr restores the system clock. The clock must outlive its use.
void SetPcClock(IClock* clock);

// Monotonic milliseconds (CLOCK_MONOTONIC_RAW), for intervals and time-outs.
std::uint64_t GetTickCountMs();
// Monotonic counter in nanoseconds, the performance counter's stand-in.
std::int64_t GetMonotonicNs();
