// The EM31 and EM61 conductivity meters: their lines, the battery alarm, the
// EM61 poll on its timer, and both on a pty into samples and the data file.
#include "instruments/InstrumentSimSupport.h"
#include "instruments/RecordTestSupport.h"
#include "devices/DialogTestSupport.h"

#include "devices/DeviceClient.h"
#include "instruments/em/Em.h"
#include "output/ChartRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

struct StateChannel : IRecorderChannel
{
    // Starts at -1, a value neither alarm state uses, so a parser that never reports the battery
    // fails both the check for 1 and the one for 0.
    int state = -1;
    // Nothing to free: the channel is a member of the device that points to it.
    void Release() override {}
    void SetState(int s) override { state = s; }
};

// An EM61 with a chart-recorder channel to watch.
struct AlarmedEm61 : CEm61
{
    StateChannel channel;
    AlarmedEm61() { m_recorderChannel = &channel; }
    // The member channel is destroyed before the CEm61 base, so the pointer is cleared here;
    // otherwise the base destructor would run with a pointer to a dead object.
    ~AlarmedEm61() override { m_recorderChannel = nullptr; }
};

// "T", the range byte, upper, lower and battery fields, CR.
std::string Em61Line(int range, const char* upper, const char* lower, const char* battery)
{
    // The range goes in as one raw byte, not as digits: 8 becomes byte 0x08 and 32 a blank. With
    // fields of 5, 5 and 3 characters the line has 1 + 1 + 5 + 5 + 3 + 1 = 16 bytes.
    return std::string("T") + static_cast<char>(range) + upper + lower + battery + "\r";
}

} // namespace

TEST(Em31, LinesOfThirteenCharactersBeginningWithTGiveScaledValues)
{
    CEm31 d;
    Ring ring(2);
    struct Case
    {
        std::string line;
        int result;
        double cond;
        double inphase;
    };
    // Conductivity is the first number times -0.0025 at k = 1, and each step of k multiplies by
    // ten: 100 gives -0.25, then -2.5, and -100 at k = 3 gives 25. The in-phase factor starts at
    // -0.000625, so 40 gives -0.025.
    const Case cases[] = {
        {"T200100 0040\n", 1, -0.25, -0.025},   // 0x32: k = 1
        {"T400100 0040\n", 1, -2.5, -0.25},     // 0x34: k = 2
        {"T6-0100 0040\n", 1, 25.0, -2.5},      // 0x36: k = 3
        {"T000100 0040\n", 0, 0, 0},            // k = 0 has no scales
        {"T20100 0040\n", 0, 0, 0},             // 12 characters
        {"T2001000 0040\n", 0, 0, 0},           // 14 characters
        {"X200100 0040\n", 0, 0, 0},            // no "T"
        {"T2abcde 0040\n", 0, 0, 0},            // no number
    };
    for (const Case& c : cases) {
        // Emptied so that Last() can only be this line's sample, not one left by an earlier case.
        ring.ring.Empty();
        ASSERT_EQ(d.ParseString(c.line.data(), 42, &ring.ring, static_cast<int>(c.line.size())), c.result) << c.line;
        if (c.result != 1)
            continue;
        EXPECT_DOUBLE_EQ(ring.Last()->values[0], c.cond) << c.line;
        EXPECT_DOUBLE_EQ(ring.Last()->values[1], c.inphase) << c.line;
        EXPECT_EQ(ring.Last()->time, 42);
    }
    std::string name;
    EXPECT_EQ(d.GetChannelName(1, name), 1);
    EXPECT_EQ(name, "Inphase");
    EXPECT_EQ(d.GetChannelName(2, name), 0);
}

TEST(Em61, RangeScalesBatteryAlarmAndRefusedLines)
{
    AlarmedEm61 d;
    Ring ring(3);
    // Code 8 scales the upper field by 15 and the lower by 0.75, so two equal fields of 100 give
    // 1500 and 75; the battery field counts tenths, 110 being 11.0.
    const std::string line = Em61Line(8, "  100", "  100", "110");
    ASSERT_EQ(line.size(), 16u);
    ASSERT_EQ(d.ParseString(line.data(), 7, &ring.ring, 16), 1);
    EXPECT_DOUBLE_EQ(ring.Last()->values[0], 1500);
    EXPECT_DOUBLE_EQ(ring.Last()->values[1], 75);
    EXPECT_DOUBLE_EQ(ring.Last()->values[2], 11.0);
    EXPECT_EQ(d.channel.state, 1); // at the default threshold
    // Code 32 scales both fields by 0.1875: 10 gives 1.875 and -20 gives -3.75. A battery of 12.5
    // must also take the alarm back from 1 to 0.
    const std::string charged = Em61Line(32, "00010", "-0020", "125");
    ASSERT_EQ(d.ParseString(charged.data(), 8, &ring.ring, 16), 1);
    EXPECT_DOUBLE_EQ(ring.Last()->values[0], 1.875);
    EXPECT_DOUBLE_EQ(ring.Last()->values[1], -3.75);
    EXPECT_EQ(d.channel.state, 0);

    const std::string refused[] = {
        Em61Line(9, "  100", "  100", "110"),   // no such range code
        Em61Line(8, "  abc", "  100", "110"),   // unreadable upper
        Em61Line(8, "  100", "  100", "   "),   // unreadable battery
        Em61Line(8, "  100", "  100", "1101"),  // 17 bytes
        "X" + line.substr(1),
    };
    for (const std::string& r : refused)
        EXPECT_EQ(d.ParseString(r.data(), 9, &ring.ring, static_cast<int>(r.size())), 0) << r;
    // A missing ring is told apart from a refused line: -1 here, 0 above.
    EXPECT_EQ(d.ParseString(line.data(), 9, nullptr, 16), -1);

    // Fewer sensors: only the first values.
    d.SetChannelCount(1);
    Ring one(1);
    ASSERT_EQ(d.ParseString(line.data(), 9, &one.ring, 16), 1);
    EXPECT_EQ(one.Last()->count, 1);
}

// Every range code with its own pair of scales: distinct fields tell a
// swapped pair apart.
TEST(Em61, EveryRangeCodeScalesUpperAndLower)
{
    CEm61 d;
    Ring ring(3);
    const struct
    {
        int code;
        double upper, lower;
    } table[] = {{4, 15, 15},       {8, 15, 0.75},       {12, 0.75, 15},      {16, 0.75, 0.75},
                 {20, 3.75, 3.75},  {24, 3.75, 0.1875},  {28, 0.1875, 3.75},  {32, 0.1875, 0.1875}};
    for (const auto& row : table) {
        // Code 12 shows the use of unequal fields: 100 x 0.75 = 75 and 10 x 15 = 150, where
        // swapped scales would give 1500 and 7.5.
        const std::string line = Em61Line(row.code, "  100", "   10", "120");
        ASSERT_EQ(d.ParseString(line.data(), 1, &ring.ring, 16), 1) << row.code;
        EXPECT_DOUBLE_EQ(ring.Last()->values[0], 100 * row.upper) << row.code;
        EXPECT_DOUBLE_EQ(ring.Last()->values[1], 10 * row.lower) << row.code;
    }
    // Every other byte value must be refused, among them 0, which std::string holds as an ordinary
    // character, and the near misses 5 and 36.
    for (int code = 0; code < 256; ++code) {
        if (code >= 4 && code <= 32 && code % 4 == 0)
            continue;
        const std::string line = Em61Line(code, "  100", "   10", "120");
        EXPECT_EQ(d.ParseString(line.data(), 1, &ring.ring, 16), 0) << code;
    }
}

TEST(Em61, SurveyRecordKeepsSamplingTimeAndThreshold)
{
    CEm61 a;
    a.m_samplingTime = 0.25;
    a.m_batteryWarning = 10.5;
    CEm61 b;
    std::vector<std::uint8_t> bytes = Store(a);
    ASSERT_EQ(Load(b, bytes), CArchiveException::none);
    EXPECT_EQ(b.m_samplingTime, 0.25);
    EXPECT_EQ(b.m_batteryWarning, 10.5);
    // The first byte carries the record's version; with 2 there the load must end in badSchema.
    bytes[0] = 2;
    CEm61 c;
    EXPECT_EQ(Load(c, bytes), CArchiveException::badSchema);
}

TEST(Em61, PollsOnceAPeriodAfterItsInitialisationAndAnswersBecomeSamples)
{
    constexpr int kCom = 232;
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kCom);
    OpenSurveyScope open;
    auto* d = new CEm61;
    d->SetAlias("E6");
    d->m_portIndex = kCom - 1;
    d->m_samplingTime = 0.5;
    CManualTimerClock clock;
    // The clock and the zero pauses are set before Start, so the poll timer runs on the test's
    // time from its first wait.
    d->SetTimerClock(&clock);
    d->SetStartPauses(0, 0);
    open.survey->AddDevice(d);
    ASSERT_EQ(d->Start(), 1);
    EXPECT_TRUE(d->IsPolling());
    // The two initialisation bytes are read off first, or they would be taken for the poll's "A"
    // below.
    EXPECT_EQ(port.pty.Read(2, 2000), "HX");
    DataFileScope file(d);
    ASSERT_TRUE(file.Open());
    std::unique_ptr<CDeviceClient> client(d->CreateDeviceClient(0));
    ASSERT_NE(client, nullptr);

    Ring ring(3, 16);
    const std::string answers[] = {Em61Line(4, "00010", "00020", "120"), Em61Line(16, "00100", "00200", "118")};
    for (const std::string& answer : answers) {
        // The poll must already be waiting on the clock when time moves; a step made earlier could
        // pass before its wait began.
        ASSERT_TRUE(clock.WaitForSleepers(1));
        clock.Advance(std::chrono::milliseconds(500));
        EXPECT_EQ(port.pty.Read(1, 2000), "A");
        port.pty.Write(answer);
        ASSERT_EQ(CollectSamples(client.get(), &ring.ring, 1), 1);
    }
    // The last answer has code 16, so 100 x 0.75 = 75, and battery 118 reads 11.8.
    EXPECT_DOUBLE_EQ(ring.Last()->values[0], 75);
    EXPECT_DOUBLE_EQ(ring.Last()->values[2], 11.8);
    // No poll goes out before its time.
    EXPECT_EQ(port.pty.Read(1, 50), "");
    // The file keeps the answer without its CR, followed by a blank: 15 + 1 bytes, then 22 for the
    // stamp and 2 for CR LF make the 40 counted below.
    const std::string expected = answers[0].substr(0, 15) + " ";
    ASSERT_TRUE(WaitUntil([&] { return file.Bytes().size() >= 2 * 40; }));
    const std::string bytes = file.Bytes();
    EXPECT_EQ(bytes.substr(0, 16), expected);
    EXPECT_EQ(bytes.substr(38, 2), "\r\n"); // the line, a blank, the 22-character stamp
    client.reset();
    d->CloseDataFile();
    d->Destroy();
    EXPECT_FALSE(d->IsPolling());
    delete d;
    EXPECT_TRUE(boxes.texts.empty());
}

TEST(Em61, DestroyWithoutATimerReturnsAtOnce)
{
    CEm61 d;
    const auto start = std::chrono::steady_clock::now();
    d.Destroy();
    // A device that was never started has no poll to wait for, so the bound is generous and only a
    // blocking wait would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(d.IsPolling());
}

TEST(Em31, LinesFromThePtyBecomeSamples)
{
    constexpr int kCom = 233;
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kCom);
    OpenSurveyScope open;
    auto* d = new CEm31;
    d->SetAlias("E3");
    d->m_portIndex = kCom - 1;
    open.survey->AddDevice(d);
    ASSERT_EQ(d->Start(), 1);
    std::unique_ptr<CDeviceClient> client(d->CreateDeviceClient(0));
    ASSERT_NE(client, nullptr);
    // The middle line is too short and must vanish without a sample. The last has k = 2: 200 x
    // -0.025 = -5 and 4 x -0.00625 = -0.025.
    port.pty.Write("T600010 0020\nT200\nT400200 0004\n");
    Ring ring(2, 16);
    ASSERT_EQ(CollectSamples(client.get(), &ring.ring, 2), 2);
    EXPECT_DOUBLE_EQ(ring.Last()->values[0], -5.0);
    EXPECT_DOUBLE_EQ(ring.Last()->values[1], -0.025);
    client.reset();
    EXPECT_TRUE(boxes.texts.empty());
}
