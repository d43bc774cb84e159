// The T76/T64 magnetometer: its commands, the typing of a sequence against
// the instrument's echo, the channels learnt from its listing, the depth
// coefficients, its lines and its record; and the QRDM system.
#include "MagTestSupport.h"

#include "devices/links/Connection.h"
#include "magnetometers/QrdmMag.h"
#include "magnetometers/T76Mag.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Checks the T76 and QRDM devices in memory, with hand-written lines in place of an instrument.
// For typing, a fake instrument feeds data lines to the device, collects the characters it types
// in answer and puts them at the head of the next line, so each step depends on the one before.
// Listing text is turned into a layout, and that layout must be applied before lines are parsed,
// because it fixes the channel count and which columns are field or depth. Records are written and
// read back through an archive, and random lines finally go through both parsers and their quality
// checks.
constexpr double kFeet = 3.280839895013123;

// A T76 whose typed characters are recorded, on a link that is never opened.
struct TypedT76 : CT76Mag
{
    std::string typed;
    CConnection link;
    TypedT76() { m_link = &link; }
    // The link is a member of this class and is gone before the base destructor runs, so the base
    // pointer is cleared first and cannot dangle.
    ~TypedT76() override { m_link = nullptr; }
    void TypeChar(char c) override { typed += c; }
};

// Stands in for the message window: it keeps each text and counts closings. Setting cancelled
// makes both AddText and IsCancelled report a cancel from then on.
struct FakeWindow : IT76MessageWindow
{
    int cancelled = 0;
    int closed = 0;
    std::vector<std::string> lines;
    int AddText(const std::string& text, int) override
    {
        lines.push_back(text);
        return cancelled;
    }
    int IsCancelled() override { return cancelled; }
    void Close() override { ++closed; }
};

// The instrument's side of a sequence: each data line starts with what it
// was typed since its last CR.
struct Instrument
{
    TypedT76& mag;
    explicit Instrument(TypedT76& m) : mag(m) {}
    // Length of the typed text already taken into account; what lies beyond it is what the latest
    // line brought out.
    std::size_t seen = 0;
    std::string echo;
    // Characters typed per line number (1-based).
    std::vector<std::pair<int, std::string>> log;
    int line = 0;
    void Feed(const std::string& head = "")
    {
        ++line;
        mag.TypeStep((head.empty() ? echo : head) + " 50000.1 520");
        const std::string now = mag.typed.substr(seen);
        seen = mag.typed.size();
        if (!now.empty())
            log.emplace_back(line, now);
        // A CR empties the echo, as the command is then complete; any other character is appended
        // to it.
        for (char c : now)
            echo = c == '\r' ? std::string() : echo + c;
    }
};

} // namespace

TEST(T76Commands, CycleRateAndTuning)
{
    // The rate is sent in tenths of a second: 2.26 rounds to 23, while 0.3 is raised to 5 instead
    // of giving 3. The tuning is cut to whole hundreds, so 49876 gives 498 and not 499. Source 1
    // sends TA whatever the tuning value is.
    struct Case
    {
        double cycle;
        int source;
        double tuning;
        const char* command;
        const char* tuningCommand;
    } cases[] = {
        {0.3, 0, 49876, "C5\r", "T498\r"},
        {1.0, 1, 50000, "C10\r", "TA\r"},
        {2.26, 2, 60000, "C23\r", "T600\r"},
    };
    for (const Case& c : cases) {
        CT76Mag mag;
        mag.m_cycleTime = c.cycle;
        mag.m_tuningSource = c.source;
        mag.m_tuning = c.tuning;
        EXPECT_EQ(mag.SendCycleRate(), 1);
        EXPECT_EQ(mag.GetCommand(), c.command) << c.cycle;
        EXPECT_EQ(mag.GetTuningCommand(), c.tuningCommand) << c.cycle;
    }
    // A device reading a data file types nothing.
    CT76Mag file;
    file.m_replayFromFile = 1;
    file.SendCycleRate();
    EXPECT_EQ(file.GetCommand(), "");
    EXPECT_EQ(file.GetSequenceOk(), 1);
}

TEST(T76Typing, EveryThirdLineThenFourLinesPause)
{
    FakeWindow window;
    std::vector<bool> onTop; // of each window the sequence made
    // The factory must be in place before lines are fed. It notes the flag of each window made, so
    // the test can tell that one window serves both commands.
    SetT76MessageWindowFactory([&](bool stayOnTop) {
        onTop.push_back(stayOnTop);
        return &window;
    });
    TypedT76 mag;
    mag.m_tuningSource = 0;
    mag.m_tuning = 49876;
    mag.SendCycleRate();
    Instrument box(mag);
    for (int i = 0; i < 27; ++i)
        box.Feed();
    SetT76MessageWindowFactory(nullptr);
    const std::vector<std::pair<int, std::string>> expected = {
        {3, "C"},  {6, "1"},  {9, "0"},  {12, "\r"}, // four lines (13..16) pass
        {19, "T"}, {22, "4"}, {25, "9"},
    };
    EXPECT_EQ(box.log, expected);
    box.Feed(), box.Feed(), box.Feed(); // 28
    box.Feed(), box.Feed(), box.Feed(); // 31: CR
    EXPECT_EQ(mag.typed, "C10\rT498\r");
    EXPECT_EQ(mag.GetCommand(), "");
    EXPECT_EQ(mag.GetSequenceOk(), 1);
    EXPECT_EQ(window.closed, 1);
    EXPECT_EQ(window.lines.size(), 31u);
    EXPECT_EQ(onTop, std::vector<bool>{true});
}

TEST(T76Typing, EchoMismatches)
{
    // The two settings part only at the fifth mismatch, so the same lines are fed to both.
    for (int echo : {0, 1}) {
        TypedT76 mag;
        mag.m_echo = echo;
        mag.m_tuningSource = 1;
        mag.SendCycleRate();
        Instrument box(mag);
        for (int i = 0; i < 3; ++i)
            box.Feed(); // 'C' typed
        // Four mismatches only log.
        for (int i = 0; i < 12; ++i)
            box.Feed("X");
        EXPECT_EQ(mag.typed, "C");
        EXPECT_EQ(mag.GetSequenceOk(), 1);
        for (int i = 0; i < 3; ++i)
            box.Feed("X");
        // On the fifth mismatch a device with m_echo set types the C again and keeps its command.
        // Without it, the C is followed by a CR, the command is dropped and the sequence is marked
        // as failed.
        if (echo) {
            EXPECT_EQ(mag.typed, "CC");
            EXPECT_EQ(mag.GetCommand(), "C10\r");
        } else {
            EXPECT_EQ(mag.typed, "CC\r");
            EXPECT_EQ(mag.GetCommand(), "");
            EXPECT_EQ(mag.GetSequenceOk(), 0);
        }
    }
}

TEST(T76Typing, CancelSeenWhenNoDataCame)
{
    FakeWindow window;
    SetT76MessageWindowFactory([&](bool) { return &window; });
    TypedT76 mag;
    mag.SendCycleRate();
    Instrument box(mag);
    box.Feed();
    // Without a cancel this call changes nothing: the sequence stays good.
    EXPECT_EQ(mag.OnNoData(), 0);
    EXPECT_EQ(mag.GetSequenceOk(), 1);
    // No further line is fed, so the cancel can be noticed only through OnNoData, which must drop
    // the command, mark the failure and close the window.
    window.cancelled = 1;
    mag.OnNoData();
    SetT76MessageWindowFactory(nullptr);
    EXPECT_EQ(mag.GetCommand(), "");
    EXPECT_EQ(mag.GetSequenceOk(), 0);
    EXPECT_EQ(window.closed, 1);
}

TEST(T76Listing, ChannelsAndTables)
{
    // The leading number is the sensor, counted from 0, and the position gives the order within
    // that sensor. Position 0 means not displayed, so depth gets no channel, and the time stamp
    // after the first position is ignored.
    const std::vector<std::string> two = {
        "0 field display position : 1 12/14/26 10:00:00.000",
        "0 signal display position : 2",
        "0 depth display position : 0",
        "0 ---------- Next",
        "1 field display position : 1",
        "1 signal display position : 2",
    };
    T76Layout layout = LearnT76Channels(two, 1);
    // Two field channels bring a computed "grad" at the end, and names carry a sensor number
    // counted from 1. The tables hold channel indexes, with -1 for none: field2 is channel 2.
    EXPECT_EQ(layout.names, (std::vector<std::string>{"field1", "signal1", "field2", "signal2", "grad"}));
    EXPECT_EQ(layout.sensors, 2);
    EXPECT_EQ(layout.field[0], 0);
    EXPECT_EQ(layout.field[1], 2);
    EXPECT_EQ(layout.field[2], -1);
    EXPECT_EQ(layout.depth[0], -1);
    BuildT76Tables(layout); // rebuilding from the names adds no second "grad"
    EXPECT_EQ(layout.names.size(), 5u);

    // A gap ends the list; absurd positions and sensor numbers are ignored.
    const std::vector<std::string> one = {
        "0 field display position : 1",   "0 signal display position : 2",
        "0 depth display position : 4",   "0 alt display position : 99999",
        "0 x display position : -3",      "500 y display position : 1",
        "-2 z display position : 1",      "0 noposition",
    };
    layout = LearnT76Channels(one, 0);
    // Position 3 is absent, so depth at 4 is left out. With a single sensor the names carry no
    // number, and the field table stays at -1 although "field" is channel 0.
    EXPECT_EQ(layout.names, (std::vector<std::string>{"field", "signal"}));
    EXPECT_EQ(layout.field[0], -1);

    CT76Mag mag;
    mag.ApplyLayout(LearnT76Channels(two, 1));
    EXPECT_EQ(mag.GetChannelCount(), 5);
    std::string name;
    EXPECT_EQ(mag.GetChannelName(4, name), 1);
    EXPECT_EQ(name, "grad");
    EXPECT_EQ(mag.GetChannelName(5, name), 0);
}

TEST(T76Listing, SensorChannelsAndDepthOffset)
{
    CT76Mag mag;
    mag.m_useDepthForPosition = 1;
    mag.ApplyLayout(LearnT76Channels({"0 field display position : 1", "0 signal display position : 2"}, 0));
    int count = 0, depth = 0;
    EXPECT_EQ(mag.GetSensorChannels(0, count, depth), 1);
    // The count covers the channels that follow the sensor's field, here just the signal.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(depth, -1); // no depth channel
    mag.ApplyLayout(LearnT76Channels({"0 field display position : 1", "0 depth display position : 2",
                                      "0 signal display position : 3", "0 ---------- Next",
                                      "1 field display position : 1", "1 depth display position : 2"},
                                     1));
    EXPECT_EQ(mag.GetSensorChannels(0, count, depth), 1);
    EXPECT_EQ(count, 2);
    // The depth offset is counted from the channel after the field: depth1 comes right behind
    // field1, so it is 0.
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(mag.GetSensorChannels(1, count, depth), 1);
    EXPECT_EQ(count, 2); // depth2, grad
    EXPECT_EQ(mag.GetSensorChannels(2, count, depth), 0);
}

TEST(T76Depth, Coefficients)
{
    // h is the scale times 100000, and m is the size of bias divided by scale: 0.0254 gives 2540,
    // and 1.27 / 0.0254 gives 50. The sign is 1 when that quotient is negative, so a negative
    // scale with a positive bias also gives 1. A scale that is zero, or far too large or small, is
    // refused.
    struct Case
    {
        double scale, bias;
        bool ok;
        int h, m, sign;
    } cases[] = {
        {0.0254, -1.27, true, 2540, 50, 1},
        {0.0254, 1.27, true, 2540, 50, 0},
        {-0.0254, 1.27, true, 2540, 50, 1},
        {0.7, 0, false, 0, 0, 0}, // h = 70000
        {1e30, 1, false, 0, 0, 0},
        {1e-30, 1, false, 0, 0, 0},
        {0, 1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int h = 0, m = 0, sign = 0;
        ASSERT_EQ(ComputeT76DepthCoefficients(c.scale, c.bias, h, m, sign), c.ok) << c.scale;
        if (c.ok) {
            EXPECT_EQ(h, c.h);
            EXPECT_EQ(m, c.m);
            EXPECT_EQ(sign, c.sign);
        }
    }
}

TEST(T76Lines, StartSkipOneWordFeetAndGradient)
{
    TestSurveyContext context;
    CT76Mag mag;
    mag.ApplyLayout(LearnT76Channels({"0 field display position : 1", "0 depth display position : 2",
                                      "0 ---------- Next", "1 field display position : 1"},
                                     1));
    ASSERT_EQ(mag.GetChannelCount(), 4); // field1 depth1 field2 grad
    // The first three lines after the start are dropped even when well formed, so they must be
    // used up before any values can be checked.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ParseLine(mag, "=A 50010 10 50000", 4).empty()) << i;
    // A line with just its leading word holds no data and is rejected, with or without a trailing
    // blank.
    EXPECT_TRUE(ParseLine(mag, "=A", 4).empty());
    EXPECT_TRUE(ParseLine(mag, "=A ", 4).empty());
    // The line carries three values; the fourth is computed as 50010 - 50000 = 10.
    EXPECT_EQ(ParseLine(mag, "=A 50010 10 50000", 4), (std::vector<double>{50010, 10, 50000, 10}));
    // Survey unit 1 turns depth into feet, so 10 becomes about 32.81, while the fields and their
    // gradient keep their values.
    context.settings.surveyUnits = 1;
    std::vector<double> v = ParseLine(mag, "=A 50010 10 50000", 4);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_DOUBLE_EQ(v[1], 10 * kFeet);
    EXPECT_DOUBLE_EQ(v[3], 10);

    // A rejected line leaves the previous sample as it was.
    Ring r(4);
    const std::string good = "=A 50010 10 50000", bad = "=A";
    mag.ParseString(good.data(), 0, &r.ring, static_cast<int>(good.size()));
    mag.ParseString(bad.data(), 0, &r.ring, static_cast<int>(bad.size()));
    // The depth is still that of the good line, so the rejected one neither added a sample nor
    // overwrote part of it.
    EXPECT_DOUBLE_EQ(r.Last().values[1], 10 * kFeet);
}

TEST(T76Record, VersionsAndNames)
{
    CT76Mag mag;
    mag.ApplyLayout(LearnT76Channels({"0 field display position : 1", "0 signal display position : 2",
                                      "0 ---------- Next", "1 field display position : 1"},
                                     1));
    mag.m_cycleTime = 0.5;
    mag.m_tuning = 51000;
    mag.m_tuningSource = 2;
    mag.m_latitude = 60.5;
    mag.m_useDepthForPosition = 1;
    const auto bytes = Store(mag);
    CT76Mag back;
    Load(back, bytes);
    std::vector<std::string> names;
    back.GetChannelNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"field1", "signal1", "field2", "grad"}));
    EXPECT_EQ(back.GetFieldTable()[1], 2);
    EXPECT_EQ(back.m_cycleTime, 0.5);
    EXPECT_EQ(back.m_tuningSource, 2);
    EXPECT_EQ(back.m_latitude, 60.5);
    EXPECT_EQ(back.m_useDepthForPosition, 1);

    // Older records end earlier; an unknown version is refused.
    for (int version : {1, 2, 3, 5}) {
        // Each record is written by hand in its old layout: version 1 ends after cycle time,
        // tuning and source, version 2 adds latitude and longitude, version 3 the depth flag.
        // Fields that a record lacks must keep their defaults.
        CMemFile f;
        {
            // The inner scope matters: the archive's destructor flushes its buffer into the memory
            // file, which must happen before Detach takes the bytes.
            CArchive ar(&f, CArchive::store);
            ar << version;
            // The qualified call avoids virtual dispatch and writes the base part alone; the
            // device's own Serialize would add its current version and fields.
            static_cast<CMag&>(mag).CMag::Serialize(ar);
            ar << 0.7 << 48000.0 << 1;
            if (version >= 2)
                ar << 1.0 << 2.0;
            if (version >= 3)
                ar << 1;
        }
        CT76Mag old;
        if (version == 5) {
            EXPECT_ANY_THROW(Load(old, f.Detach()));
            continue;
        }
        Load(old, f.Detach());
        EXPECT_EQ(old.m_cycleTime, 0.7);
        EXPECT_EQ(old.m_longitude, version >= 2 ? 2.0 : 0.0);
        EXPECT_EQ(old.m_useDepthForPosition, version >= 3 ? 1 : 0);
    }
}

// --- QRDM

TEST(Qrdm, LinesOfTwoSensors)
{
    CQRDMMag mag;
    mag.SetChannelCount(7);
    EXPECT_EQ(ParseLine(mag, "QR 1 2 3 50001 50002 501 502", 7),
              (std::vector<double>{1, 2, 3, 50001, 50002, 501, 502}));
    // Six values for seven channels reject the whole line, as does an empty one.
    EXPECT_TRUE(ParseLine(mag, "QR 1 2 3 50001 50002 501", 7).empty());
    EXPECT_TRUE(ParseLine(mag, "", 7).empty());
    // A word that is not a number reads as 0 and keeps its place, and values beyond the channel
    // count are ignored.
    EXPECT_EQ(ParseLine(mag, "QR a 2 3 4 5 6 7 8", 7), (std::vector<double>{0, 2, 3, 4, 5, 6, 7}));
}

TEST(Qrdm, SecondGroupHighValue)
{
    CQRDMMag mag;
    mag.SetChannelCount(7);
    mag.m_highFieldLimit[0] = 70000;
    // Only the last value exceeds the limit of 70000. It is reported as 2c, so the limit at index
    // 0 holds for the second group too.
    const double v[] = {1, 2, 3, 50000, 50000, 500, 80000};
    mag.CheckQuality(0, 7, v);
    EXPECT_EQ(mag.GetQualityConditions()[0].text, "T high: 2c ");
    EXPECT_EQ(mag.GetQualityConditions()[0].state, 1);
}

TEST(Qrdm, Record)
{
    CQRDMMag mag;
    mag.SetChannelCount(9);
    CQRDMMag back;
    Load(back, Store(mag));
    EXPECT_EQ(back.GetChannelCount(), 9);
    // Three of the nine channels are not monitored, which leaves six.
    EXPECT_EQ(back.GetMonitoredSensorCount(), 6);
    // Storing accepts these counts; the refusal comes on loading, as an exception.
    for (int count : {4, 12}) {
        mag.SetChannelCount(count);
        CQRDMMag bad;
        EXPECT_ANY_THROW(Load(bad, Store(mag))) << count;
    }
    auto bytes = Store(mag);
    bytes[0] = 2; // version
    CQRDMMag v2;
    EXPECT_ANY_THROW(Load(v2, bytes));
}

// Random lines: both parsers stay inside the line and the sample.
TEST(T76Lines, SurviveRandomLines)
{
    CT76Mag t76;
    t76.ApplyLayout(LearnT76Channels({"0 field display position : 1", "0 depth display position : 2",
                                      "0 ---------- Next", "1 field display position : 1"},
                                     1));
    CQRDMMag qrdm;
    qrdm.SetChannelCount(11);
    // The fixed seed repeats the same lines on every run, so a failure can be reproduced.
    std::mt19937 rng(64);
    const char alphabet[] = "0123456789 .-+eE=\t";
    for (int round = 0; round < 2000; ++round) {
        std::string line(rng() % 60, ' ');
        // About three characters in four come from number-like text, so that some lines get deep
        // into the parsers; the rest can be any byte, NUL included. The -1 leaves out the
        // alphabet's terminating NUL.
        for (char& c : line)
            c = rng() % 4 ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng());
        for (CDevice* d : std::initializer_list<CDevice*>{&t76, &qrdm}) {
            Ring r(d->GetChannelCount());
            // The quality check runs only on accepted lines, since a refused one leaves no sample
            // in the new ring.
            if (d->ParseString(line.data(), 0, &r.ring, static_cast<int>(line.size())) == 1) {
                const SampleRecord& s = r.Last();
                d->CheckQuality(0, s.count, s.values);
            }
        }
    }
}
