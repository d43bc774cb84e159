/*
 * Supplies the printer protocol's time from one replaceable clock, so time-out checks and sleeps
 * follow the same ticks.
 */
#include "PrintTimeout.h"

#include "platform/TimeStamp.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<IPrintClock*> g_clock{nullptr};
}

void SetPrintClock(IPrintClock* clock)
{
    g_clock.store(clock);
}

std::uint64_t PrintTickMs()
{
    IPrintClock* c = g_clock.load();
    return c ? c->TickMs() : GetTickCountMs();
}

void PrintSleepMs(unsigned ms)
{
    if (IPrintClock* c = g_clock.load())
        c->SleepMs(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void PrintTimeoutStart(PrintTimeout& t, int milliseconds)
{
    t.start = PrintTickMs();
    // The extra tick covers a start late within a tick: for 100 ms the limit is 101, so 100
    // elapsed still runs and 101 has expired.
    t.limit = static_cast<std::uint64_t>(milliseconds < 0 ? 0 : milliseconds) + 1;
    t.elapsed = 0;
}

int PrintTimeoutExpired(PrintTimeout& t)
{
    t.elapsed = static_cast<std::int64_t>(PrintTickMs() - t.start);
    return t.elapsed < 0 || static_cast<std::uint64_t>(t.elapsed) >= t.limit ? 1 : 0;
}
