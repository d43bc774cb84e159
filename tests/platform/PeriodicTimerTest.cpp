/*
 * Tests CPeriodicTimer for drift, missed ticks, one-shot runs and stopping. Three tests drive it
 * from a manual clock, so tick times are exact numbers; the other two run in real time, where tick
 * times only have lower bounds. On the manual clock a step waits until the timer thread sleeps,
 * advances the clock, then waits for the tick that is due. Advancing before the thread has settled
 * could let a tick read a later time than the test expects.
 */
#include "platform/PeriodicTimer.h"
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Bounded wait for a condition another thread makes true.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit = 5000ms)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the limit, so it gets at least one try. The limit runs on the
    // real clock, even when the timer under test uses a manual one.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The ticks of a timer on a manual clock, in ms after its start; the first
// tick can move the clock on, as a slow callback does.
struct TickLog
{
    TickLog(CManualTimerClock& c, std::chrono::milliseconds first) : clock(c), firstTickTakes(first) {}

    CManualTimerClock& clock;
    std::chrono::milliseconds firstTickTakes;
    // Reads clock, which is already bound because members are initialised in the order they are
    // declared.
    CManualTimerClock::time_point t0 = clock.Now();
    std::mutex m;
    std::vector<long> ticks;

    void Tick()
    {
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - t0).count();
        std::lock_guard lock(m);
        ticks.push_back(at);
        // Advances with m still held, so SoFar cannot show the first tick until the clock has
        // moved: in the drift test, whoever sees one tick finds the clock at 17, not 10.
        if (ticks.size() == 1)
            clock.Advance(firstTickTakes);
    }
    std::vector<long> SoFar()
    {
        std::lock_guard lock(m);
        return ticks;
    }
};

} // namespace

TEST(PeriodicTimer, DeadlinesDoNotDriftAndMissedTicksAreDropped)
{
    CManualTimerClock clock;
    TickLog log{clock, 7ms}; // a slow first callback
    CPeriodicTimer timer(&clock);
    ASSERT_TRUE(timer.Start(10, [&] { log.Tick(); }));
    auto ticksSoFar = [&] { return log.SoFar(); };

    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(9ms);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_TRUE(ticksSoFar().empty());
    clock.Advance(1ms); // 10: first tick, which runs until 17
    ASSERT_TRUE(WaitFor([&] { return ticksSoFar().size() == 1; }));
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(3ms); // 20: the second tick keeps the grid despite the slow first one
    ASSERT_TRUE(WaitFor([&] { return ticksSoFar().size() == 2; }));
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(35ms); // 55: the ticks of 30 and 50 run late, 40 is dropped
    ASSERT_TRUE(WaitFor([&] { return ticksSoFar().size() == 4; }));
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(5ms); // 60: back on the grid
    ASSERT_TRUE(WaitFor([&] { return ticksSoFar().size() == 5; }));
    ASSERT_TRUE(clock.WaitForSleepers(1));
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(ticksSoFar(), (std::vector<long>{10, 20, 55, 55, 60}));
}

TEST(PeriodicTimer, ACallbackOverrunningByExactlyOnePeriodGetsOneLateTick)
{
    CManualTimerClock clock;
    TickLog log{clock, 20ms}; // runs from 10 to 30: the tick of 20 is missed
    CPeriodicTimer timer(&clock);
    ASSERT_TRUE(timer.Start(10, [&] { log.Tick(); }));
    auto count = [&] { return log.SoFar().size(); };
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(10ms);
    ASSERT_TRUE(WaitFor([&] { return count() == 2; }));
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(10ms);
    ASSERT_TRUE(WaitFor([&] { return count() >= 3; }));
    ASSERT_TRUE(clock.WaitForSleepers(1));
    timer.Stop();
    // At 30 the ticks of 20 and 30 are both due, but only one entry is made; the next falls on 40,
    // back on the grid.
    EXPECT_EQ(log.SoFar(), (std::vector<long>{10, 30, 40}));
}

TEST(PeriodicTimer, OneShotRunsOnce)
{
    CManualTimerClock clock;
    std::atomic<int> calls{0};
    CPeriodicTimer timer(&clock);
    ASSERT_TRUE(timer.StartOneShot(50, [&] { ++calls; }));
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(49ms);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_EQ(calls, 0);
    clock.Advance(1ms);
    // A one-shot timer stops running by itself, and calling Stop on it afterwards is allowed.
    ASSERT_TRUE(WaitFor([&] { return !timer.IsRunning(); }));
    EXPECT_EQ(calls, 1);
    timer.Stop();
}

TEST(PeriodicTimer, RealClockNeverEarlyAndCallbackMayStopItsOwnTimer)
{
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> at;
    CPeriodicTimer timer;
    CPeriodicTimer* self = &timer;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(timer.Start(5, [&] {
        std::lock_guard lock(m);
        at.push_back(std::chrono::steady_clock::now());
        if (at.size() == 6)
            self->Stop(); // returns at once; no seventh tick follows
    }));
    ASSERT_TRUE(WaitFor([&] { return !timer.IsRunning(); }));
    timer.Stop();
    ASSERT_EQ(at.size(), 6u);
    // The bounds go from 5 to 30 ms, counted from a moment before Start, so a busy machine can
    // delay ticks without failing the check.
    for (std::size_t k = 0; k < at.size(); ++k)
        EXPECT_GE(at[k] - start, std::chrono::milliseconds(5 * (k + 1))) << k;

    // the timer starts again after stopping itself
    std::atomic<int> again{0};
    ASSERT_TRUE(timer.Start(0, 1, [&] { ++again; }));
    ASSERT_TRUE(WaitFor([&] { return again >= 3; }));
    timer.Stop();
    const int after = again;
    // Spans five periods of 1 ms, enough for a timer still running to raise the count.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(again, after);
}

TEST(PeriodicTimer, StopFromOutsideWaitsForARunningCallback)
{
    CEvent entered, release;
    std::atomic<bool> finished{false};
    CPeriodicTimer timer;
    ASSERT_TRUE(timer.Start(0, 1000, [&] {
        entered.Set();
        // The wait is bounded so that the callback ends even if release is not set.
        release.Wait(5000);
        finished = true;
    }));
    ASSERT_EQ(entered.Wait(5000), WAIT_OBJECT_0);
    std::atomic<bool> stopped{false};
    // Needs no atomic, unlike stopped: it is read only after the join, when the thread that wrote
    // it has ended.
    bool finishedWhenStopReturned = false;
    std::thread stopper([&] {
        timer.Stop();
        finishedWhenStopReturned = finished;
        stopped = true;
    });
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(stopped);
    release.Set();
    stopper.join();
    EXPECT_TRUE(finishedWhenStopReturned);
    EXPECT_FALSE(timer.IsRunning());
}
