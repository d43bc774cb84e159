/*
 * Checks how CAnalog turns the driver's buffer notifications into timed scans in volts, and how
 * CAnalogClient readers take those scans, each at its own pace. The fixture writes the simulator's
 * settings; a test then starts a CAnalog, attaches a reader and posts notifications through the
 * window handle. A reader must be attached before the buffer it is to see. Records can appear
 * after the post has returned, so tests wait with ReadNext or WaitFor before they compare. Except
 * in the free-running test, time comes from a manual clock, which makes scan times exact.
 */
#include "ManualClock.h"
#include "drivers/drvlnx32/DrvLnx32Api.h"
#include "instruments/analog/Analog.h"
#include "instruments/analog/AnalogDriverName.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Polls once a millisecond until done is true or the time is up. The condition is tested before
// the clock, so one that already holds succeeds without a wait.
bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A read can come back empty when the wake-up it took was for a record
// already read; a reader simply reads again.
int ReadNext(CAnalogClient& reader, AnalogRecord& r)
{
    // One read may wait a full second, so the call can last a little longer than these five
    // seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end)
        if (reader.Read(r, 1000))
            return 1;
    return 0;
}

class AnalogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "varnok-drivers";
        std::filesystem::create_directories(folder);
        SetSim("Manual=1\nWave=0\nSignal0=1.5\nSignal1=-2.25\nSignal15=7\n");
        SetDriverLinxDllName("KMB1700.DLL");
        SetPcClock(&clock);
        // Messages are recorded and answered at once, so no box can hold up a test. The lambda
        // keeps a pointer to the fixture, which is why TearDown must remove it.
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            messages.push_back(text);
            return IDCANCEL;
        });
    }
    void TearDown() override
    {
        SetMessageBoxResponder(nullptr);
        SetPcClock(nullptr);
        std::filesystem::remove(folder / "drvlnx32.sim");
    }
    void SetSim(const std::string& body) { std::ofstream(folder / "drvlnx32.sim") << body; }

    // Posts a notification as the driver would, through the window handle.
    static void Notify(CAnalog& a, std::uint32_t code, std::uint32_t lParam = 0)
    {
        // The window handle carries the address of the notification target, so the CAnalog must
        // have been started and still be alive.
        auto* target = reinterpret_cast<DrvLnxNotifyTarget*>(static_cast<std::uintptr_t>(a.WindowHandle()));
        target->post(target->context, kDrvLnxMessage, code, lParam);
    }
    static void BufferFull(CAnalog& a, int index) { Notify(a, kDrvLnxBufferFilled, static_cast<std::uint32_t>(index) << 16); }

    std::filesystem::path folder;
    ManualClock clock;
    std::vector<std::string> messages;
};

TEST(AnalogBuffers, SamplesPerBufferFollowThePeriod)
{
    struct Case { int channels; double period; int samples; };
    // The counts fit a quarter second of scans, at least 1 and at most 100, times the channels. At
    // 0.01 s that is 25 scans of 16 channels, or 400 samples; at 0.1 s the 2.5 scans are cut to 2,
    // or 32 samples. At 0.001 s the limit of 100 scans applies.
    const Case cases[] = {
        {16, 0.1, 32}, {16, 0.01, 25 * 16}, {16, 0.001, 1600}, {8, 0.001, 800},
        {16, 0.25, 16}, {16, 0.5, 16}, {16, 2.0, 16}, {8, 1000.0, 8}, {16, 1e-300, 1600},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnalogSamplesPerBuffer(c.channels, c.period), c.samples) << c.channels << " " << c.period;
}

TEST(AnalogBuffers, GainTable)
{
    // Indexes 0 to 3 select the negative gains and 4 to 7 the positive ones. An index outside the
    // table falls back to the gain of index 0.
    const float gains[] = {-1, -2, -4, -8, 1, 2, 4, 8};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(AnalogGainForIndex(i), gains[i]);
    EXPECT_EQ(AnalogGainForIndex(8), -1.0f);
    EXPECT_EQ(AnalogGainForIndex(-1), -1.0f);
}

TEST_F(AnalogTest, BuffersBecomeTimedScansInVolts)
{
    CAnalog a;
    ASSERT_EQ(a.Init(0, 0.1, 16), 1);
    a.SetGain(0);
    ASSERT_EQ(a.Start(0, 0.1, 16), 1);
    EXPECT_EQ(a.GetSamplesPerBuffer(), 32);
    CAnalogClient reader;
    ASSERT_EQ(reader.Attach(&a), 1);
    const double t0 = static_cast<double>(clock.ms.load());
    // A start need not be followed by buffer 0: the time line counts the buffers that arrive, not
    // their indexes.
    BufferFull(a, 3);
    AnalogRecord r{};
    ASSERT_EQ(ReadNext(reader, r), 1);
    EXPECT_NEAR(r.volts[0], 1.5, 0.001);
    EXPECT_NEAR(r.volts[1], -2.25, 0.001);
    // Channel 2 has no line in the settings, so it shows the simulator's own level.
    EXPECT_NEAR(r.volts[2], -3.0, 0.001);
    EXPECT_NEAR(r.volts[15], 7.0, 0.001);
    EXPECT_EQ(r.time, t0);
    ASSERT_EQ(ReadNext(reader, r), 1);
    EXPECT_EQ(r.time, t0 + 100);
    EXPECT_EQ(reader.Read(r, 0), 0);
    // The next buffer continues the time line.
    BufferFull(a, 4);
    ASSERT_EQ(ReadNext(reader, r), 1);
    EXPECT_EQ(r.time, t0 + 200);
    // Four scans at 100 ms run from t0 to t0 + 300, although the last of them has not been read
    // yet.
    EXPECT_EQ(a.GetLastScanTime(), t0 + 300);
    // Indexes past the ten buffers (bits 16..23 can name 255) are ignored.
    BufferFull(a, 10);
    BufferFull(a, 255);
    BufferFull(a, 5);
    // One scan is left from buffer 4 and two come from buffer 5. Buffer 5 is posted after the two
    // bad indexes, so they would have added to the count by now.
    ASSERT_TRUE(WaitFor([&] { return reader.GetPending() == 3; }));
    ASSERT_EQ(reader.Read(r, 0), 1);
    ASSERT_EQ(reader.Read(r, 0), 1);
    EXPECT_EQ(r.time, t0 + 400);
    EXPECT_TRUE(messages.empty());
}

TEST_F(AnalogTest, SlowPeriodsRunFasterAndStoreEveryFourthBufferAtEachStart)
{
    CAnalog a;
    ASSERT_EQ(a.Init(0, 2.0, 16), 1);
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(a.Start(0, 2.0, 16), 1);
        // A period of 2 s is halved until it is no more than 0.5 s, which takes a factor of 4.
        // Only the fourth buffer of each group is stored, and with one scan a buffer those lie at
        // 3 * 500 and 7 * 500 ms.
        EXPECT_EQ(a.GetPeriod(), 0.5);
        EXPECT_EQ(a.GetSkipFactor(), 4);
        CAnalogClient reader;
        ASSERT_EQ(reader.Attach(&a), 1);
        const double t0 = static_cast<double>(clock.ms.load());
        for (int i = 0; i < 8; ++i)
            BufferFull(a, i);
        AnalogRecord r{};
        ASSERT_EQ(ReadNext(reader, r), 1);
        EXPECT_EQ(r.time, t0 + 3 * 500);
        ASSERT_EQ(ReadNext(reader, r), 1);
        EXPECT_EQ(r.time, t0 + 7 * 500);
        // The short wait gives a wrongly stored buffer time to show up.
        EXPECT_EQ(reader.Read(r, 50), 0);
        // Moving the clock a minute on shows that the second start takes a new time base and
        // counts its groups of four afresh.
        clock.ms += 60000;
    }
}

TEST_F(AnalogTest, LateReadersSeeOnlyLaterRecordsAndLappedReadersCatchUp)
{
    CAnalog a;
    ASSERT_EQ(a.Init(0, 0.001, 16), 1);
    ASSERT_EQ(a.Start(0, 0.001, 16), 1);
    ASSERT_EQ(a.GetSamplesPerBuffer(), 1600); // 100 scans a buffer
    CAnalogClient early;
    ASSERT_EQ(early.Attach(&a), 1);
    BufferFull(a, 0);
    ASSERT_TRUE(WaitFor([&] { return early.GetPending() == 100; }));
    CAnalogClient late;
    ASSERT_EQ(late.Attach(&a), 1);
    EXPECT_EQ(late.GetPending(), 0);
    BufferFull(a, 1);
    ASSERT_TRUE(WaitFor([&] { return late.GetPending() == 100; }));
    AnalogRecord r{};
    ASSERT_EQ(late.Read(r, 1000), 1);
    // The late reader's first record is scan 101, the first of the second buffer; the later times
    // are reckoned from it.
    const double t0 = r.time;
    ASSERT_EQ(early.Read(r, 1000), 1);
    EXPECT_EQ(r.time, t0 - 100); // one buffer of 100 scans at 1 ms earlier

    // 700 more buffers (70000 scans) lap the early reader.
    for (int i = 0; i < 700; ++i)
        BufferFull(a, i % 10);
    // The second buffer ends at t0 + 99, and 700 buffers of 100 scans add 70000 ms.
    ASSERT_TRUE(WaitFor([&] { return a.GetLastScanTime() == t0 + 99 + 70000; }));
    EXPECT_EQ(early.GetPending(), kAnalogRingSize);
    EXPECT_EQ(early.GetFillPercent(), 100);
    ASSERT_EQ(early.Read(r, 1000), 1);
    // In all 70200 scans were made and the early reader had taken one, which leaves 70199. The
    // ring still holds kAnalogRingSize of them, and the rest count as lost.
    EXPECT_EQ(early.GetLost(), 70199u - kAnalogRingSize);
    // The oldest record kept lies ring size less one steps before the newest, at 1 ms a step.
    EXPECT_EQ(r.time, a.GetLastScanTime() - (kAnalogRingSize - 1));
    // The late reader also resumes at the oldest whole record.
    ASSERT_EQ(late.Read(r, 1000), 1);
    EXPECT_EQ(r.time, a.GetLastScanTime() - (kAnalogRingSize - 1));
    EXPECT_EQ(late.Detach(), 1);
    EXPECT_EQ(late.Detach(), 0);
    // The board has readers until the last one detaches; a second Detach of the same reader gives
    // 0 and changes nothing.
    EXPECT_TRUE(a.HasChannels());
    EXPECT_EQ(early.Detach(), 1);
    EXPECT_FALSE(a.HasChannels());
}

TEST_F(AnalogTest, TaskEndRestartsAndRebasesOnTheClock)
{
    CAnalog a;
    ASSERT_EQ(a.Init(0, 0.1, 16), 1);
    ASSERT_EQ(a.Start(0, 0.1, 16), 1);
    CAnalogClient reader;
    ASSERT_EQ(reader.Attach(&a), 1);
    BufferFull(a, 0);
    AnalogRecord r{};
    // Both scans of the first buffer are read, so the next read can only return one made after the
    // restart.
    ASSERT_EQ(ReadNext(reader, r), 1);
    ASSERT_EQ(ReadNext(reader, r), 1);
    clock.ms += 3600000;
    const double rebased = static_cast<double>(clock.ms.load());
    // The end of the task makes the board start again by itself. Scan times then follow the clock,
    // now an hour on, instead of continuing at 200 ms after the first scan.
    Notify(a, kDrvLnxTaskEnded);
    BufferFull(a, 1);
    ASSERT_EQ(ReadNext(reader, r), 1);
    EXPECT_EQ(r.time, rebased);
    EXPECT_TRUE(a.IsTaskActive());
}

TEST_F(AnalogTest, FailedConversionKeepsThePreviousValues)
{
    CAnalog a;
    ASSERT_EQ(a.Init(0, 0.1, 16), 1);
    ASSERT_EQ(a.Start(0, 0.1, 16), 1);
    CAnalogClient reader;
    ASSERT_EQ(reader.Attach(&a), 1);
    BufferFull(a, 0);
    AnalogRecord r{};
    ASSERT_EQ(ReadNext(reader, r), 1);
    ASSERT_EQ(ReadNext(reader, r), 1);
    // Signal0 changes to 3 along with the failure, so a reading of 1.5 can only be the value kept
    // from before. The scan is still delivered, not dropped.
    SetSim("Manual=1\nWave=0\nSignal0=3\nFailConvert=1\n");
    BufferFull(a, 1);
    ASSERT_EQ(ReadNext(reader, r), 1);
    EXPECT_NEAR(r.volts[0], 1.5, 0.001);
    EXPECT_NEAR(r.volts[1], -2.25, 0.001);
}

TEST_F(AnalogTest, BoardCapabilityAndDriverName)
{
    EXPECT_EQ(QueryAnalogChannels(0, 0), 16);
    SetSim("Manual=1\nChannels=12\n");
    EXPECT_EQ(QueryAnalogChannels(0, 0), 8);
    {
        CAnalog a;
        ASSERT_EQ(a.Start(0, 0.1, 16), 1);
        // The caller asked for 16 channels, but a 12-channel board is run with 8.
        EXPECT_EQ(a.GetChannels(), 8); // the board decides
    }
    SetSim("Manual=1\nAnalogInput=0\n");
    EXPECT_EQ(QueryAnalogChannels(0, 0), 0);
    {
        CAnalog a;
        EXPECT_EQ(a.Start(0, 0.1, 16), 0);
        EXPECT_FALSE(a.IsOpened());
    }
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "This board does not perform analog input.");
    // The first message comes from the query and the second from the failed start.
    EXPECT_EQ(messages[1], "Error initializing DriverLINX");

    messages.clear();
    SetSim("Manual=1\n");
    SetDriverLinxDllName("OTHER.DLL");
    EXPECT_EQ(QueryAnalogChannels(0, 0), 0);
    CAnalog a;
    EXPECT_EQ(a.Start(0, 0.1, 16), 0);
    // The query and the start each try to open the driver, so the same message is expected twice.
    EXPECT_EQ(messages, (std::vector<std::string>{"Could not open DriverLINX driver.", "Could not open DriverLINX driver."}));
    // No channels (the board could not be asked) never runs an acquisition.
    SetDriverLinxDllName("KMB1700.DLL");
    EXPECT_EQ(a.Start(0, 0.1, 0), 0);
    // Nor does a period no setting can give.
    EXPECT_EQ(a.Start(0, 1e300, 16), 0);
    // The same object starts after three failures. 1000 s halved ten times is still about 0.98 s,
    // so it takes an eleventh: 2048 steps of about 0.488 s.
    EXPECT_EQ(a.Start(0, 1000.0, 16), 1);
    EXPECT_EQ(a.GetSkipFactor(), 2048);
}

TEST_F(AnalogTest, StrayNotificationsDoNoHarm)
{
    CAnalog a;
    ASSERT_EQ(a.Start(0, 0.01, 16), 1);
    CAnalogClient reader;
    ASSERT_EQ(reader.Attach(&a), 1);
    // A fixed first value gives the same sequence of notifications in each run.
    std::uint32_t x = 12345;
    auto next = [&x] { return x = x * 1103515245u + 12345u; };
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t w = next();
        const std::uint32_t code = (w & 3) == 0 ? kDrvLnxBufferFilled : (w & 3) == 1 ? kDrvLnxTaskEnded : w;
        Notify(a, code, next());
    }
    // After the strays a proper buffer must still be converted and reach the reader with the right
    // volts.
    BufferFull(a, 9);
    AnalogRecord r{};
    ASSERT_EQ(ReadNext(reader, r), 1);
    EXPECT_NEAR(r.volts[0], 1.5, 0.001);
    a.Stop();
    EXPECT_FALSE(a.IsTaskActive());
}

TEST_F(AnalogTest, CloseWaitsABoundedTimeForADriverThatNeverConfirms)
{
    SetSim("Manual=1\nNoEndNotify=1\n");
    CAnalog a;
    ASSERT_EQ(a.Start(0, 0.1, 16), 1);
    const auto t0 = std::chrono::steady_clock::now();
    a.Stop();
    const auto waited = std::chrono::steady_clock::now() - t0;
    // Stop gives up after kCloseWaitMs; the extra two seconds allow for a slow machine. The task
    // must then count as ended even though the driver never said so.
    EXPECT_LT(waited, std::chrono::milliseconds(CAnalog::kCloseWaitMs + 2000));
    EXPECT_FALSE(a.IsTaskActive());
}

TEST_F(AnalogTest, FreeRunningBoardFeedsReadersUntilStopped)
{
    // Without the manual setting the simulator fills buffers in real time, so the real clock is
    // put back as well.
    SetSim("Wave=0\nSignal3=2.5\n");
    SetPcClock(nullptr);
    CAnalog a;
    ASSERT_EQ(a.Init(1, 0.01, 8), 1);
    ASSERT_EQ(a.Start(1, 0.01, 8), 1);
    CAnalogClient one, two;
    ASSERT_EQ(one.Attach(&a), 1);
    ASSERT_EQ(two.Attach(&a), 1);
    // A read may come back empty when the record it was woken for is taken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::atomic<int> second{0};
    // Both readers must reach 50 from the same scans, so one reading a record does not take it
    // from the other. The shared deadline ends both loops if the board stops feeding them.
    std::thread other([&] {
        AnalogRecord r{};
        while (second < 50 && std::chrono::steady_clock::now() < deadline)
            second += two.Read(r, 1000);
    });
    AnalogRecord r{};
    int n = 0;
    while (n < 50 && std::chrono::steady_clock::now() < deadline) {
        if (one.Read(r, 1000)) {
            EXPECT_NEAR(r.volts[3], 2.5, 0.001);
            ++n;
        }
    }
    other.join();
    EXPECT_EQ(n, 50);
    EXPECT_EQ(second.load(), 50);
    const auto t0 = std::chrono::steady_clock::now();
    a.Stop();
    // This driver confirms the end of the task, so Stop must return before its full waiting time
    // has passed.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(CAnalog::kCloseWaitMs));
}

} // namespace
