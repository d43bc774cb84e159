/*
 * Exercises the ring of samples behind the chart printing library: samples go in with millisecond
 * times, come out with times in seconds, and the newest overwrite the oldest once the ring is
 * full. A fetch is a cycle of calls in a fixed order: SetInterval picks the window, AddChannel and
 * GetChannelData name and read a column, and Commit ends it. The single-threaded tests pin down
 * window edges, refusals, fill values, time shifts and channel names. The last one lets a writer
 * thread overlap such cycles.
 */
#include "devices/Sample.h"
#include "output/VarnokPrintInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {
// Zone offset 0, no daylight hour: internal, external and sample seconds agree.
std::unique_ptr<CVarnokPrintInterface> Ring(int n, int channels = 1)
{
    // Both shifts are zero, so a sample stamped 4000 ms reads back as time 4.0 and the tests can
    // write plain seconds.
    auto p = std::make_unique<CVarnokPrintInterface>(0.0, 0.0);
    std::vector<std::string> names;
    for (int i = 0; i < channels; ++i)
        names.push_back("C" + std::to_string(i));
    EXPECT_EQ(p->CreateWithChannels(n, channels, "MAG", names), 1);
    return p;
}
}

TEST(VarnokPrintInterface, WindowsInAWrappedRing)
{
    // Five slots and seven samples: seconds 1 and 2 are overwritten, which leaves 3 to 7.
    auto p = Ring(5);
    for (int s = 1; s <= 7; ++s) {
        const double v = s * 10.0;
        ASSERT_EQ(p->AddSample(&v, 1, s * 1000.0), 1);
    }
    EXPECT_EQ(p->GetFirstTime(), 3.0);
    EXPECT_EQ(p->GetLastTime(), 7.0);

    // Each end of a window moves to the first sample at or after it, held within the ring: 3.5 to
    // 5.5 becomes 4 to 6, three samples, and 6 to 100 stops at 7. A window whose ends meet on one
    // sample is refused with -1, as with 5.2 and 5.8, which both land on 6.
    struct Case
    {
        double t0, t1;
        int count;
        double firstTime, lastTime;
    } cases[] = {
        {3.5, 5.5, 3, 4, 6}, {1, 2, -1, 0, 0},   {2, 4, 2, 3, 4},     {8, 9, -1, 0, 0},
        {5.2, 5.8, -1, 0, 0}, {6, 100, 2, 6, 7}, {3, 7, 5, 3, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.t0 << ", " << c.t1 << "]");
        EXPECT_EQ(p->SetInterval(c.t0, c.t1), c.count);
        // A refused window opens no cycle, so there is nothing to fetch or commit.
        if (c.count < 0)
            continue;
        ASSERT_EQ(p->AddChannel("C0"), 1);
        int n = 0;
        double* times = nullptr;
        void* values = nullptr;
        ASSERT_EQ(p->GetChannelData("C0", &n, &times, &values, nullptr, nullptr), 1);
        ASSERT_EQ(p->Commit(), 1);
        ASSERT_EQ(n, c.count);
        EXPECT_EQ(times[0], c.firstTime);
        EXPECT_EQ(times[n - 1], c.lastTime);
        // Values were stored as ten times the second, so this shows that the value column runs in
        // step with the time column across the wrap.
        EXPECT_EQ(static_cast<double*>(values)[n - 1], c.lastTime * 10.0);
    }
}

TEST(VarnokPrintInterface, EmptyRingAndRefusals)
{
    CVarnokPrintInterface p(-3600.0, 0.0);
    double v = 0, t = 0;
    // Before a ring is created, writing and reading answer -1.
    EXPECT_EQ(p.AddSample(&v, 1, 1000.0), -1);
    EXPECT_EQ(p.GetRecord(&v, &t, 0), -1);
    std::string a, b;
    EXPECT_EQ(p.GetStartTime(a, b), -1);
    ASSERT_EQ(p.CreateWithChannels(4, 2, "GPS", {"LAT", "LON"}), 1);
    EXPECT_EQ(p.SetInterval(1, 2), -1);
    // With no sample the stored time is 0, and taking away the zone offset of -3600 s gives 3600.
    EXPECT_EQ(p.GetFirstTime(), 3600.0);
    EXPECT_EQ(p.GetLastTime(), 3600.0);
    // A second ring is refused: readers may hold pointers into the first.
    EXPECT_EQ(p.CreateWithChannels(8, 2, "GPS", {"LAT", "LON"}), -1);
    EXPECT_EQ(p.GetRingLength(), 4);

    CVarnokPrintInterface bad(0.0, 0.0);
    std::string message;
    // Create takes the channel count as text in the third string; 0 is refused with a message, and
    // callers may show that exact wording.
    const std::string texts[3] = {"X", "A B", "0"};
    EXPECT_EQ(bad.Create(3, texts, message), -1);
    EXPECT_EQ(message, "CVarnokPrintInterface::Create  Sample number <=0");
}

TEST(VarnokPrintInterface, ValuesStartZeroedAndShortSamplesAreFilledMissing)
{
    auto p = Ring(4, 3);
    const double one[3] = {1, 2, 3};
    ASSERT_EQ(p->AddSample(one, 3, 1000.0), 1);
    const double shortSample[1] = {9};
    ASSERT_EQ(p->AddSample(shortSample, 1, 2000.0), 1);
    // Two samples satisfy the two-slot minimum, and the window begins at the first slot, so the
    // indexes below equal slot numbers.
    ASSERT_EQ(p->GetStartStopSamples(1, 2), 2);
    double v[3], t = 0;
    ASSERT_EQ(p->GetRecord(v, &t, 1), 3);
    EXPECT_EQ(v[0], 9.0);
    EXPECT_EQ(v[1], MISSING_VALUE);
    EXPECT_EQ(v[2], MISSING_VALUE);
    // A slot never written reads zeros; indexes past N wrap.
    ASSERT_EQ(p->GetRecord(v, &t, 3), 3);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(t, 0.0);
    // Index 4 in a ring of four comes back to slot 0, the full sample 1, 2, 3.
    ASSERT_EQ(p->GetRecord(v, &t, 4), 3);
    EXPECT_EQ(v[2], 3.0);
    EXPECT_EQ(p->GetRecord(v, &t, -1), -1);
}

TEST(VarnokPrintInterface, DaylightHourIsFixedAtConstruction)
{
    // The first shift is in seconds and the second in milliseconds. Sample second 1600000000 gains
    // 3600 for the daylight hour and 7200 for the zone.
    CVarnokPrintInterface p(-7200.0, 3600000.0);
    ASSERT_EQ(p.CreateWithChannels(2, 1, "MAG", {"F"}), 1);
    const double v = 1;
    ASSERT_EQ(p.AddSample(&v, 1, 1600000000000.0), 1);
    EXPECT_EQ(p.GetLastTime(), 1600003600.0 + 7200.0);
    // Both ends beyond the one sample would be one slot: the window needs two.
    ASSERT_EQ(p.AddSample(&v, 1, 1600000001000.0), 1);
    EXPECT_EQ(p.GetStartStopSamples(1600003600.0 + 7200.0 - 10, 1600003600.0 + 7200.0 + 0.5), 2);
    double value = 0, t = 0;
    ASSERT_EQ(p.GetRecord(&value, &t, 0), 1);
    EXPECT_EQ(t, 1600003600.0 + 7200.0);
}

TEST(VarnokPrintInterface, NamesAndTheChannelList)
{
    auto p = Ring(50, 3);
    std::string texts[3], message;
    ASSERT_EQ(p->GetNames(3, texts, message), 1);
    EXPECT_EQ(texts[0], "MAG");
    // Every name is followed by a blank, the last one too.
    EXPECT_EQ(texts[1], "C0 C1 C2 ");
    EXPECT_EQ(texts[2], "3");

    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        // Eight characters and the terminator; six digits hold any index below 300.
        char name[9];
        std::snprintf(name, sizeof name, "CH%06d", i);
        names.push_back(name);
    }
    CVarnokPrintInterface many(0.0, 0.0);
    ASSERT_EQ(many.CreateWithChannels(10, 300, "BIG", names), 1);
    // A name and its blank take nine characters: 113 of them make 1017 and one more would make
    // 1026, so the names past the first 113 are dropped while creation still succeeds.
    EXPECT_EQ(many.GetChannelCount(), 113);
    std::string last;
    ASSERT_EQ(many.GetChannelName(112, last), 1);
    EXPECT_EQ(last, "CH000112");
    // A long sample is cut to the channel count.
    std::vector<double> wide(300, 1.0);
    EXPECT_EQ(many.AddSample(wide.data(), 300, 1000.0), 1);

    CVarnokPrintInterface numbered(0.0, 0.0);
    // Without names the channels are numbered from 1.
    ASSERT_EQ(numbered.CreateWithChannels(10, 4, "N", {}), 1);
    ASSERT_EQ(numbered.GetNames(3, texts, message), 1);
    EXPECT_EQ(texts[1], "1 2 3 4 ");
}

TEST(VarnokPrintInterface, WriterAndTwoReadersShareTheRing)
{
    auto p = Ring(64, 2);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 1; i <= 4000; ++i) {
            const double v[2] = {double(i), double(-i)};
            p->AddSample(v, 2, i * 100.0);
        }
        // Set after the last sample, so a reader that sees it finds the ring in its final state.
        stop = true;
    });
    // The printing library runs one fetch cycle at a time (its array lock);
    // only the writer overlaps a cycle.
    std::mutex cycle;
    auto reader = [&](const char* channel) {
        int fetches = 0;
        // The second condition gives each reader at least one pass even when the writer finishes
        // before it starts.
        while (!stop || fetches == 0) {
            {
                std::lock_guard lock(cycle);
                const double last = p->GetLastTime();
                const int n = p->SetInterval(last - 3.0, last);
                // Early on the ring holds fewer than two samples and the window is refused; that
                // pass skips the cycle but still counts. Later, 3 s at 0.1 s a sample is about 31
                // samples.
                if (n > 0) {
                    p->AddChannel(channel);
                    int count = 0;
                    p->GetChannelData(channel, &count, nullptr, nullptr, nullptr, nullptr);
                    EXPECT_LE(count, 64);
                    EXPECT_EQ(p->Commit(), 1);
                }
            }
            // In this order: the last time only grows.
            const double first = p->GetFirstTime();
            const double last = p->GetLastTime();
            EXPECT_LE(first, last);
            ++fetches;
        }
    };
    std::thread r1(reader, "C0"), r2(reader, "C1");
    // The writer goes first, since its end is what releases the readers. All three threads use
    // locals of this test by reference, so they must be joined before it returns.
    writer.join();
    r1.join();
    r2.join();
    EXPECT_EQ(p->GetLastTime(), 400.0);
}
