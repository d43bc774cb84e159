// Interrupt, counter and speedometer links: the pulse filter, the counter
// arithmetic, and the event paths through the simulated drivers.
#include "devices/links/Interrupt.h"
#include "devices/links/SerialClient.h"
#include "instruments/timing/TimeSource.h"
#include "platform/DriverDevice.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Feeds pulse and counter events into interrupt links and checks the lines that readers get back.
// Events are either handed to the link directly with chosen stamps or come from simulated drivers,
// each described by a .sim file that must exist before the link opens its source. A CSerialClient
// attached to the link then delivers the lines, which the fixture gathers with their times. Trace
// messages go to a list in the fixture, guarded by a mutex, so that a test can poll for a message
// while the link runs.
struct Line
{
    std::string text;
    // Milliseconds since 1970, on the scale of TimeStampToMs. Whole values of this size are exact
    // in a double, so the tests may compare them for equality.
    double ms;
};

class InterruptLinkTest : public ::testing::Test
{
protected:
    // XDG_CONFIG_HOME must be set before the tests run. The folder is emptied first, so a .sim
    // file left by an aborted run cannot make a driver appear in a test that expects none.
    void SetUp() override
    {
        folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "interrupt-sim";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        SetDriverSimulatorFolder(folder.string());
        SetTraceSink([this](const std::string& s) {
            std::lock_guard l(m);
            traces.push_back(s);
        });
    }
    void TearDown() override
    {
        // The sink holds a pointer to this fixture, so it is removed before anything else. The
        // time card is closed while the simulator folder it was opened from is still in place.
        SetTraceSink(nullptr);
        CloseTimeCard();
        SetDriverSimulatorFolder("");
        std::filesystem::remove_all(folder);
    }
    // The name selects the driver: "wdjdrv" stands for the device \\.\wdjdrv. The temporary stream
    // is closed at the end of the statement, so the file is complete when the method returns.
    void WriteSim(const std::string& name, const std::string& body)
    {
        std::ofstream(folder / (name + ".sim")) << "[Simulator]\n" << body;
    }
    // Compares only the start of each trace, so a caller may leave out a changing tail. A trace
    // shorter than the prefix does not match.
    bool Traced(const std::string& prefix)
    {
        std::lock_guard l(m);
        for (const auto& t : traces)
            if (t.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    // Every complete line the reader has, with its stamp.
    static std::vector<Line> Drain(CSerialClient& reader)
    {
        std::vector<Line> lines;
        // ReadLineTimed is not told the size of the buffer. It must exceed the line limit given to
        // AttachToLink, which is 300 in these tests.
        char buffer[400];
        double ms = 0;
        int n;
        // Zero means no complete line yet, but a negative result, such as a closed link or a line
        // that is too long, ends the loop in the same way. An empty result therefore does not tell
        // these cases apart.
        while ((n = reader.ReadLineTimed(buffer, &ms)) > 0)
            lines.push_back({std::string(buffer, static_cast<std::size_t>(n)), ms});
        return lines;
    }
    // May return more lines than asked for, since each pass takes all that is there, or fewer once
    // the time is up. Callers check the size before they index.
    static std::vector<Line> WaitLines(CSerialClient& reader, std::size_t count, int timeoutMs = 5000)
    {
        std::vector<Line> lines;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (lines.size() < count && std::chrono::steady_clock::now() < end) {
            auto more = Drain(reader);
            lines.insert(lines.end(), more.begin(), more.end());
            if (lines.size() < count)
                reader.WaitForData(20);
        }
        return lines;
    }

    std::filesystem::path folder;
    std::mutex m;
    std::vector<std::string> traces;
};

// Splits milliseconds into whole seconds and a rest: 1700000001003 gives time 1700000001 and
// millitm 3. Fractions of a millisecond are cut off, and the input must not be negative.
TimeStamp At(double ms)
{
    TimeStamp s;
    s.time = static_cast<std::int64_t>(ms / 1000);
    s.millitm = static_cast<std::uint16_t>(static_cast<std::int64_t>(ms) % 1000);
    s.timezone = -60;
    return s;
}

// A link opened without any driver: events are fed by hand.
struct FedLink
{
    // The result of the opening is not checked: with no .sim file there is no source, yet the link
    // still takes OnEvent calls. The reader ends its lines at character 10, the line feed.
    FedLink(int mode, double interval, double tolerance)
    {
        link.OpenEventSource(INT_SELECTOR_CARD, -1, 0);
        link.SetCounterScale(mode, interval, tolerance);
        reader.AttachToLink(&link, 1, 300, 10);
    }
    // Runs while both members still exist. The reader is also declared after the link, so it is
    // destroyed before the link it was attached to.
    ~FedLink() { reader.DetachFromLink(); }
    CInterrupt link;
    CSerialClient reader;
};

TEST_F(InterruptLinkTest, PulseFilterTable)
{
    const double T = 1700000000000.0;
    struct Case
    {
        const char* name;
        double interval, tolerance;
        std::vector<double> pulses; // offsets from T
        std::vector<double> lines;  // offsets of the written lines
        char first;                 // first character of the last line
    };
    // A filled line takes the place of the missing pulse and becomes the new reference: with
    // pulses at 0, 1000 and 3000 the line at 2000 is made up, and 3000 is then on time. A pulse
    // within the tolerance keeps its own stamp, so 1003 stays 1003, while 1010 is replaced by the
    // expected 1000.
    const Case cases[] = {
        {"off: every pulse", 1000, 1, {0, 10, 2500}, {0, 10, 2500}, 'P'},
        {"one missing pulse is filled", 1000, 1, {0, 1000, 3000}, {0, 1000, 2000, 3000}, 'P'},
        {"1.5 intervals late: synthetic, real dropped", 1000, 1, {0, 1500}, {0, 1000}, 'P'},
        {"within tolerance", 1000, 5, {0, 1003}, {0, 1003}, 'P'},
        {"just outside tolerance", 1000, 5, {0, 1010}, {0, 1000}, 'P'},
        {"early pulses dropped", 1000, 1, {0, 400, 1000}, {0, 1000}, 'P'},
    };
    for (const Case& c : cases) {
        // The filter mode hangs on the case name: a name that starts with "off" gives mode 0, any
        // other gives mode 1. Renaming a case can change what it tests.
        FedLink f(std::strncmp(c.name, "off", 3) == 0 ? 0 : 1, c.interval, c.tolerance);
        for (double p : c.pulses) {
            TimeStamp s = At(T + p);
            f.link.OnEvent(&s);
        }
        auto lines = Drain(f.reader);
        // Must be fatal, because the loop and lines.back() below rely on the expected number of
        // lines.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].ms, T + c.lines[i]) << c.name << " line " << i;
        EXPECT_EQ(lines.back().text, std::string(1, c.first) + "PS \n") << c.name;
    }
}

// A gap of 60 intervals is more than the filter fills. It writes made-up lines up to T + 51000,
// changes the text to "EPS " and goes to mode 0.
TEST_F(InterruptLinkTest, LongGapGivesFiftyOneMarkedLinesAndSwitchesTheFilterOff)
{
    const double T = 1700000000000.0;
    FedLink f(1, 1000, 1);
    TimeStamp s = At(T);
    f.link.OnEvent(&s);
    s = At(T + 60000);
    f.link.OnEvent(&s);
    s = At(T + 60500); // the filter is off now: written as it comes
    f.link.OnEvent(&s);
    auto lines = Drain(f.reader);
    // The first pulse, 51 made-up lines and the pulse at T + 60500. The pulse at T + 60000, which
    // ended the gap, leaves no line of its own.
    ASSERT_EQ(lines.size(), 1u + 51u + 1u);
    EXPECT_EQ(lines[0].text, "PPS \n");
    EXPECT_EQ(lines[1].ms, T + 1000);
    EXPECT_EQ(lines[51].ms, T + 51000);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].text, "EPS \n") << i;
    EXPECT_EQ(lines.back().ms, T + 60500);
    EXPECT_EQ(f.link.GetFilterMode(), 0);
    // Configuring again restores filtering; the mark stays until the text is set.
    f.link.SetCounterScale(1, 1000, 1);
    EXPECT_EQ(f.link.GetFilterMode(), 1);
    EXPECT_EQ(f.link.GetEventText(), "EPS \n");
    f.link.SetEventText("PPS ");
    EXPECT_EQ(f.link.GetEventText(), "PPS \n");
}

TEST_F(InterruptLinkTest, TooManyEarlyPulsesSwitchTheFilterOff)
{
    const double T = 1700000000000.0;
    FedLink f(1, 10, 1); // more than 2 x 10 early pulses in a row fail
    TimeStamp s = At(T);
    f.link.OnEvent(&s);
    // All 21 pulses carry the same stamp, 1 ms after the accepted one. The first 20 are dropped
    // with the filter still on; the 21st exceeds 2 x 10 and turns it off without being written
    // itself.
    for (int i = 0; i < 21; ++i) {
        s = At(T + 1);
        f.link.OnEvent(&s);
        EXPECT_EQ(f.link.GetFilterMode(), i < 20 ? 1 : 0) << i;
    }
    s = At(T + 2);
    f.link.OnEvent(&s);
    auto lines = Drain(f.reader);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "EPS \n");
}

TEST_F(InterruptLinkTest, EventTextLongerThan255IsIgnored)
{
    CInterrupt link;
    // A refused text returns 0 and leaves the default in place. An accepted one returns its length
    // with the added line feed: "TRIG " has 5 characters, so 6.
    EXPECT_EQ(link.SetEventText(std::string(256, 'x')), 0);
    EXPECT_EQ(link.GetEventText(), "PPS \n");
    EXPECT_EQ(link.SetEventText("TRIG "), 6);
    EXPECT_EQ(link.GetEventText(), "TRIG \n");
}

TEST_F(InterruptLinkTest, CounterWrapsAt65535)
{
    CInterrupt owner;
    CEventCounter counter(&owner);
    counter.TakeCount(65530);
    EXPECT_EQ(counter.GetDelta(), 65530);
    // The step from 65530 to 3 is 65535 - 65530 + 3 = 8. A wrap at 65536 would give 9. The
    // extended count goes on from 65530 to 65538.
    counter.TakeCount(3);
    EXPECT_EQ(counter.GetDelta(), 8);
    EXPECT_EQ(counter.GetExtendedCount(), 65538);
    counter.TakeCount(3);
    EXPECT_EQ(counter.GetDelta(), 0);
}

TEST_F(InterruptLinkTest, TimeCardEventsBecomeStampedLinesAndCloseEndsTheReadAtOnce)
{
    WriteSim("wdjdrv", "Kind=timecard\nYear1601=1\nEventPeriodMs=50\n");
    ASSERT_EQ(OpenTimeCard(), 1);
    CInterrupt link;
    CSerialClient reader;
    ASSERT_EQ(link.OpenEventSource(INT_SELECTOR_CARD, -1, 0), 1);
    reader.AttachToLink(&link, 1, 300, 10);
    auto lines = WaitLines(reader, 3);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "PPS \n");
    // The stamps come from the simulated card's event period and not from the moment of reading,
    // so the distance is exactly 50.
    EXPECT_EQ(lines[1].ms - lines[0].ms, 50);
    TimeStamp now;
    GetPcTime(now);
    EXPECT_NEAR(lines.back().ms, TimeStampToMs(now), 2000); // on the PC's time scale
    EXPECT_TRUE(Traced("Connecting to \\\\.\\wdjdrv"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.CloseConnection(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    reader.DetachFromLink();
}

// A card whose events carry a date other than the card's own frame.
class CWrongYearCard : public IDriverDevice
{
public:
    bool IoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override
    {
        if (code == TIMECARD_IOCTL_STOP)
            return true;
        // A zeroed reply has a count of 0, so every reply after the first one reports no event.
        std::memset(out, 0, outSize);
        if (!m_sent) {
            m_sent = true;
            std::int32_t n = 1;
            // The reply is a 32-bit count followed by 16-bit fields. The values from month to
            // milliseconds are all different, so a mixed-up field would show in the traced text.
            std::int16_t rec[8] = {2023, 5, 6, 7, 8, 9, 10, 3};
            std::memcpy(out, &n, 4);
            std::memcpy(static_cast<char*>(out) + 4, rec, sizeof rec);
        } else {
            // Holds back a caller that asks again at once, which would otherwise spin on empty
            // replies.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (returned)
            *returned = outSize;
        return true;
    }
    bool m_sent = false;
};

TEST_F(InterruptLinkTest, EventRecordOutsideTheCardFrameIsSkipped)
{
    RegisterDriverSimulator("wrongyear", [](const CProfileFile&) { return std::make_unique<CWrongYearCard>(); });
    WriteSim("wdjdrv3", "Kind=wrongyear\n");
    CInterrupt link;
    CSerialClient reader;
    ASSERT_EQ(link.OpenEventSource(3, -1, 0), 1);
    reader.AttachToLink(&link, 1, 300, 10);
    // The record is read in the background, so the test polls for the trace, for at least a second
    // before it gives up.
    for (int i = 0; i < 200 && !Traced("Wrong time structure"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(Traced("Wrong time structure Year: 0 2023  Month: 5 Day:6 Hour: 7 Minute: 8 Sec:9  mSec 10 Weekdat 3\n"));
    link.CloseConnection();
    EXPECT_TRUE(Drain(reader).empty());
    reader.DetachFromLink();
}

// A driver whose event replies are random bytes.
class CNoiseCard : public IDriverDevice
{
public:
    bool IoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override
    {
        if (code == TIMECARD_IOCTL_STOP || !out)
            return true;
        auto* bytes = static_cast<unsigned char*>(out);
        for (DWORD i = 0; i < outSize; ++i)
            bytes[i] = static_cast<unsigned char>(m_rng());
        // About one reply in four gets a record in the card's 1601 frame, with a month from 1 to
        // 12. The first four bytes, where the count lies, stay random even then.
        if (m_rng() % 4 == 0) { // now and then a plausible record
            std::int16_t rec[8] = {1601, static_cast<std::int16_t>(1 + m_rng() % 12), 3, 4, 5, 6, 7, 1};
            std::memcpy(bytes + 4, rec, sizeof rec);
        }
        ++reads;
        if (returned)
            *returned = outSize;
        return true;
    }
    // The fixed seed gives the same sequence of bytes in each run, so a failure can be repeated.
    std::mt19937 m_rng{25};
    std::atomic<int> reads{0};
};

TEST_F(InterruptLinkTest, RandomEventRepliesAreReadSafely)
{
    // The factory hands this pointer over as owner, so it may run only once. The test keeps a
    // plain copy and uses it only before the link is closed, after which the card may be gone.
    auto* card = new CNoiseCard;
    RegisterDriverSimulator("noise", [card](const CProfileFile&) { return std::unique_ptr<IDriverDevice>(card); });
    WriteSim("wdjdrv2", "Kind=noise\n");
    CInterrupt link;
    CSerialClient reader;
    ASSERT_EQ(link.OpenEventSource(2, -1, 0), 1);
    reader.AttachToLink(&link, 1, 300, 10);
    for (int i = 0; i < 500 && card->reads.load() < 300; ++i) {
        Drain(reader);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(card->reads.load(), 300);
    link.CloseConnection();
    for (const Line& l : Drain(reader))
        EXPECT_EQ(l.text, "PPS \n");
    reader.DetachFromLink();
}

TEST_F(InterruptLinkTest, ParallelPortInterruptsWhenNoCardIsThere)
{
    WriteSim("parport1", "Kind=interrupt\nPeriodMs=20\n");
    CInterrupt link;
    CSerialClient reader;
    // No time card file was written, so the link falls back to the port at 0x278, which the
    // simulator knows as parport1.
    ASSERT_EQ(link.OpenEventSource(INT_SELECTOR_CARD, 0x278, 5), 1);
    EXPECT_TRUE(Traced("Driver X started\n"));
    reader.AttachToLink(&link, 1, 300, 10);
    EXPECT_GE(WaitLines(reader, 2).size(), 2u);
    link.CloseConnection();
    reader.DetachFromLink();
    // An address that is no parallel port: no source at all.
    CInterrupt none;
    // The parport1 file is still there, so it is the address -1 alone that leaves the link without
    // a source.
    EXPECT_EQ(none.OpenEventSource(INT_SELECTOR_CARD, -1, 0), 0);
}

TEST_F(InterruptLinkTest, SpeedometerWritesSpeedAndCountFromTheSecondReading)
{
    WriteSim("KeithlDrv", "Kind=counter\nPulsesPerSecond=2000\n");
    CSpeedometer link;
    CSerialClient reader;
    link.ConfigureCounter(0, 0.5);
    ASSERT_EQ(link.OpenEventSource(2, 20, 3), 1);
    reader.AttachToLink(&link, 1, 300, 10);
    auto lines = WaitLines(reader, 3);
    link.CloseConnection();
    ASSERT_GE(lines.size(), 3u);
    // 2000 pulses/s x 0.5 = 1000; the counter starts at the opening, so every
    // reading adds counts and the first one writes nothing.
    for (const Line& l : lines) {
        double speed = 0;
        long count = 0;
        ASSERT_EQ(std::sscanf(l.text.c_str(), " %lf %ld ", &speed, &count), 2) << l.text;
        EXPECT_GT(count, 0);
        // The readings follow real time, so the tolerance is wide enough for a loaded machine.
        EXPECT_NEAR(speed, 1000, 300) << l.text;
        EXPECT_EQ(l.text.back(), '\n');
    }
    // The link was opened with 2 as its first argument but reports the counter selector.
    EXPECT_EQ(link.GetSelector(), INT_SELECTOR_COUNTER);
    reader.DetachFromLink();
}

TEST_F(InterruptLinkTest, SpeedometerWithoutTheBoardDoesNotOpen)
{
    CSpeedometer link;
    EXPECT_EQ(link.OpenEventSource(0, 100, 1), 0);
}

TEST_F(InterruptLinkTest, SpeedometerSkipsReadingsWithoutTimeBetweenThem)
{
    CSpeedometer link;
    link.OpenEventSource(0, 100, 1); // no board: readings are fed by hand
    link.ConfigureCounter(0, 1.0);
    // The counter object exists even though the opening failed, so counts can be handed to it
    // directly.
    auto* counter = dynamic_cast<CEventCounter*>(link.GetEventSource());
    ASSERT_NE(counter, nullptr);
    CSerialClient reader;
    reader.AttachToLink(&link, 1, 300, 10);
    TimeStamp s = At(1700000000000.0);
    counter->TakeCount(5);
    link.OnEvent(&s); // the first reading only starts
    counter->TakeCount(10);
    link.OnEvent(&s); // same time: no speed
    counter->TakeCount(30);
    s = At(1700000000500.0);
    link.OnEvent(&s);
    auto lines = Drain(reader);
    ASSERT_EQ(lines.size(), 1u);
    // The last count step is 30 - 10 = 20 within 0.5 s, times the factor 1.0, so 40.00. The
    // reading that was skipped still moved the count: measured from 5 the result would be 50.00.
    EXPECT_EQ(lines[0].text, " 40.00 30 \n");
    reader.DetachFromLink();
}

} // namespace
