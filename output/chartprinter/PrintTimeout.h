#pragma once
// The time-outs of the printer handshake, on a tick counter tests can replace.
#include <cstdint>

struct PrintTimeout
{
    std::uint64_t start = 0;  // tick at the start, ms
    std::uint64_t limit = 0;  // requested ms + 1
    std::int64_t elapsed = 0; // at the last test
};

void PrintTimeoutStart(PrintTimeout& t, int milliseconds);
// 1 once more than the requested milliseconds have passed (or the counter went back).
int PrintTimeoutExpired(PrintTimeout& t);

// The tick counter and the sleep of the printer protocol. Install before the
// printer's threads use them; nullptr restores the system's.
class IPrintClock
{
public:
    virtual ~IPrintClock() = default;
    virtual std::uint64_t TickMs() = 0;
    virtual void SleepMs(unsigned ms) = 0;
};
void SetPrintClock(IPrintClock* clock);
std::uint64_t PrintTickMs();
void PrintSleepMs(unsigned ms);
