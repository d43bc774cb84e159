// Pattern devices: records found in the raw byte stream become text lines
// and samples; alarms, the survey record, the trigger.
#include "instruments/gps/GpsTestSupport.h"
#include "RegExpTestSupport.h"
#include "devices/DeviceTestSupport.h"
#include "devices/DialogTestSupport.h"

#include "devices/Alarm.h"
#include "devices/DeviceClient.h"
#include "instruments/configurable/SerialBinaryDevice.h"
#include "platform/Archive.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <tuple>

namespace {

// Two big-endian shorts after an STX: a then b in the record, named b, a.
constexpr const char* kBinaryRule = "\\x02 (?<b>..) (?<a>..)";

// The parameter order is that of the bytes, b before a, high byte first. Record(-4, 300) gives 02
// FF FC 01 2C, five bytes in all, which the channels of MakeBinary turn into a = 300 and b = -4 x
// 0.5 = -2.
std::string Record(int b, int a)
{
    return std::string{'\x02', static_cast<char>(b >> 8), static_cast<char>(b & 255), static_cast<char>(a >> 8),
                       static_cast<char>(a & 255)};
}

// Only fills in the settings; the parser gets ready later, in Start or when the record is loaded.
// Both channels keep offset 0 because the named group, not a position in the record, picks the
// bytes. The factor 0.5 on b makes a mix-up of the two channels visible in the values.
void MakeBinary(CSerialBinaryDevice& d)
{
    d.m_mode = PATTERN_BINARY;
    d.m_regExp = kBinaryRule;
    d.m_binaryParser.AddChannel("a", BIN_INT16, 1, 0, 1, 0, 3, -1);
    d.m_binaryParser.AddChannel("b", BIN_INT16, 1, 0, 0.5, 0, 1, -1);
}

class PatternDeviceTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to compile
    // rules without the library.
    void SetUp() override { ASSERT_TRUE(BindRegExpLibrary()); }
    GpsTestContext context;
};

TEST_F(PatternDeviceTest, RecordsFromTheByteStreamBecomeSamples)
{
    constexpr int kCom = 224;
    ComPty port(kCom);
    OpenSurvey open;
    auto* d = new CSerialBinaryDevice;
    d->SetAlias("P");
    d->m_portIndex = kCom - 1;
    // Five bytes are one whole record, so a single record is enough to wake the parser.
    d->m_dataLength = 5;
    MakeBinary(*d);
    open.survey->AddDevice(d);
    ASSERT_EQ(d->Start(), 1);
    EXPECT_EQ(d->GetChannelCount(), 2);
    std::string name;
    d->GetChannelName(1, name);
    EXPECT_EQ(name, "b");
    std::unique_ptr<CDeviceClient> client(d->CreateDeviceClient(0));
    ASSERT_NE(client, nullptr);
    // Leading garbage, two records in one delivery and half a record.
    const std::string third = Record(-4, 300);
    // The first delivery ends with 02 FF, the start of the third record. The rule needs five
    // bytes, so this rest has to stay in the buffer until the other three bytes come.
    port.pty.Write("\x01\x03junk" + Record(10, 7) + Record(20, -2) + third.substr(0, 2));
    Ring r(2, 16);
    std::vector<std::pair<double, double>> got;
    // The argument is the total wanted, not the number of new samples: got keeps its entries
    // between calls, so collect(3) waits for one more. The 400 tries bound the wait if a sample
    // does not come.
    auto collect = [&](std::size_t want) {
        for (int tries = 0; tries < 400 && got.size() < want; ++tries)
            if (client->ProcessData(&r.ring) == 1)
                got.emplace_back(r.Last()->values[0], r.Last()->values[1]);
    };
    collect(2);
    ASSERT_EQ(got.size(), 2u);
    // Sent only after two samples have been taken, so the third record is sure to be put together
    // from two separate deliveries.
    port.pty.Write(third.substr(2));
    collect(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(7.0, 5.0));
    EXPECT_EQ(got[1], std::make_pair(-2.0, 10.0));
    EXPECT_EQ(got[2], std::make_pair(300.0, -2.0));
    EXPECT_EQ(d->IsOverrun(), 0);
    EXPECT_EQ(d->IsBinaryError(), 0);
    // The ring is declared after the client and would be destroyed before it at the end of the
    // scope; the reset lets the client go while ring, device and port still exist.
    client.reset();
}

// The parse pass without a link: nothing is injected, the flags still move.
struct BareDevice : CSerialBinaryDevice
{
    using CSerialBinaryDevice::ParseBuffer;
    using CSerialBinaryDevice::m_dataSignal;
};

// The wake-up depends on the count of unread bytes alone, not on whether a record is complete.
// "123456;" already satisfies the rule, but 7 bytes are below the data length of 10; three more
// bytes reach it.
TEST_F(PatternDeviceTest, ParserWakesOnceTheDataLengthIsUnread)
{
    BareDevice d;
    d.m_mode = PATTERN_ASCII;
    d.m_regExp = "(?<a>\\d+);";
    d.m_dataLength = 10;
    d.PrepareParser();
    CSerialBinaryDevice::OnRawBytes(&d, "123456;", 7);
    EXPECT_FALSE(d.m_dataSignal);
    CSerialBinaryDevice::OnRawBytes(&d, "78;", 3);
    EXPECT_TRUE(d.m_dataSignal);
}

// The rule compiles and matches, yet its group holds three bytes where a 16-bit channel takes two.
// The blank in the rule stands for no byte: the four bytes sent are the STX and the group.
TEST_F(PatternDeviceTest, GroupOfTheWrongLengthRaisesTheMismatchAlarm)
{
    OpenSurvey open;
    BareDevice d;
    d.m_mode = PATTERN_BINARY;
    d.m_regExp = "\\x02 (?<a>...)";
    d.m_binaryParser.AddChannel("a", BIN_INT16, 0, 0, 1, 0, 3, -1);
    d.PrepareParser();
    d.CreateAlarmWindow();
    CSerialBinaryDevice::OnRawBytes(&d, "\x02\x01\x02\x03", 4);
    // Taking the bytes over and parsing them are separate steps: the error flag is still 0 here
    // and moves only in ParseBuffer, which counts all four bytes as used in spite of the mismatch.
    ASSERT_EQ(d.TakeRecords(), 4);
    EXPECT_EQ(d.IsBinaryError(), 0);
    EXPECT_EQ(d.ParseBuffer(4), 4);
    EXPECT_EQ(d.IsBinaryError(), 1);
    // The parse pass sets a flag; it is CheckQuality that turns the flag into the lines of the
    // alarm window, so it has to run before the lines are read.
    d.CheckQuality(0, 0, nullptr);
    std::string lines[3];
    d.GetAlarmWindow()->GetLines(lines);
    EXPECT_EQ(lines[0], "Error parsing binary data: length mismatch");
    EXPECT_EQ(lines[2], "Please check binary parser settings!");
    d.ClearDataError(); // the overrun only
    EXPECT_EQ(d.IsBinaryError(), 1);
}

// At the "a" the rule matches zero characters. A pass that moved on by the length of the match
// would stay at position 0 for good; the result 4 shows that it steps over such places and reaches
// the end.
TEST_F(PatternDeviceTest, EmptyMatchesDoNotStallThePass)
{
    BareDevice d;
    d.m_mode = PATTERN_ASCII;
    d.m_regExp = "(?<a>\\d*)";
    d.PrepareParser();
    CSerialBinaryDevice::OnRawBytes(&d, "ab12", 4);
    ASSERT_EQ(d.TakeRecords(), 4);
    EXPECT_EQ(d.ParseBuffer(4), 4);
}

// ParseString reads a finished output line, not the raw stream: the line has no comma, so the rule
// itself would not match it. Its numbers already stand in name order, hence 12.5 goes to a
// although b comes first in the rule.
TEST_F(PatternDeviceTest, AsciiOutputsInNameOrderAndThePrefixIsSkipped)
{
    CSerialBinaryDevice d;
    d.m_mode = PATTERN_ASCII;
    d.m_regExp = "(?<b>\\d+) , (?<a>\\d+)";
    d.m_outputPrefix = "ABC";
    d.m_separatorKind = 1;
    d.PrepareParser();
    EXPECT_EQ(d.GetOutputNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.GetChannelCount(), 2);
    Ring r(2);
    const std::string line = "ABC 12.5 3";
    EXPECT_EQ(d.ParseString(line.c_str(), 1000, &r.ring, static_cast<int>(line.size())), 1);
    EXPECT_DOUBLE_EQ(r.Last()->values[0], 12.5);
    EXPECT_DOUBLE_EQ(r.Last()->values[1], 3);
    // With nothing after the prefix there is no number to store, and the call reports 0, no
    // sample.
    EXPECT_EQ(d.ParseString("ABC", 1000, &r.ring, 3), 0);
}

TEST_F(PatternDeviceTest, ExpressionThatDoesNotCompileIsReported)
{
    CSerialBinaryDevice d;
    d.m_mode = PATTERN_ASCII;
    d.m_regExp = "(?<a>\\d+";
    // The window is created before PrepareParser because the compile error is written to it during
    // that call; no CheckQuality pass is needed to see it.
    d.CreateAlarmWindow();
    d.PrepareParser();
    EXPECT_EQ(d.GetChannelCount(), 0);
    std::string lines[3];
    d.GetAlarmWindow()->GetLines(lines);
    EXPECT_NE(lines[0].find("Error in parsing rule"), std::string::npos) << lines[0];
}

TEST_F(PatternDeviceTest, SurveyRecordRoundTripAndVersionOne)
{
    CSerialBinaryDevice d;
    MakeBinary(d);
    d.m_triggerInterval = 250;
    d.m_triggerString = "?";
    // Per field: hexadecimal or not, factor, offset and decimals. The two entries differ in all
    // four, so swapped members or swapped entries would show after loading.
    d.m_conversions = {{1, 0.1, 5, 3}, {0, 1, 0, 2}};
    d.m_description = "Probe";
    d.m_outputPrefix = "P";
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        d.Serialize(ar);
    }
    CMemFile in(file.Data());
    CArchive ar(&in, CArchive::load);
    // Nothing but Serialize is called on this object, so the two channels found below come from
    // the loaded record alone.
    CSerialBinaryDevice back;
    back.Serialize(ar);
    EXPECT_EQ(back.m_regExp, kBinaryRule);
    EXPECT_EQ(back.m_triggerString, "?");
    EXPECT_EQ(back.m_triggerInterval, 250);
    ASSERT_EQ(back.m_conversions.size(), 2u);
    EXPECT_EQ(back.m_conversions[0].scale, 0.1);
    EXPECT_EQ(back.m_conversions[0].decimals, 3);
    EXPECT_EQ(back.m_binaryParser.GetChannelCount(), 2);
    EXPECT_EQ(back.GetChannelCount(), 2);
    EXPECT_EQ(back.m_description, "Probe");

    // Version 1: no trigger, no conversions.
    std::vector<std::uint8_t> v1;
    {
        CMemFile out;
        CArchive w(&out, CArchive::store);
        // The order and the types of these items are the version 1 layout, with the binary parser
        // and then the base record behind them. A changed type would shift all that follows, since
        // the reader takes the items by position.
        w << 1 << std::string("(?<a>\\d+)") << 0 << 2048 << 2048 << 10 << std::string("old") << 0 << std::string();
        CBinaryParser empty;
        empty.Store(w);
        CSerialDevice base;
        base.Serialize(w);
        // The archive is still in scope when the bytes are fetched, so it has to be closed by hand
        // to get everything into the memory file.
        w.Close();
        v1 = out.Data();
    }
    CMemFile oldIn(v1);
    CArchive oldAr(&oldIn, CArchive::load);
    // Loaded into the object that still holds the trigger "?" and two conversions from the first
    // part. The checks below therefore show that an old record clears these members and does not
    // just leave them alone.
    back.Serialize(oldAr);
    EXPECT_EQ(back.m_description, "old");
    EXPECT_TRUE(back.m_triggerString.empty());
    EXPECT_TRUE(back.m_conversions.empty());
}

TEST_F(PatternDeviceTest, HugeBufferSizesNeitherLoadNorEndTheProgram)
{
    // A survey record asking for 2^31 bytes of ring is a damaged record.
    for (const auto& [input, parse, loads] :
         {std::tuple{131072, 131072, true}, {INT_MAX, 2048, false}, {2048, INT_MAX, false}, {-5, 2048, false}}) {
        // The layout is that of a version 1 record, and only the two buffer sizes change from case
        // to case. Either size alone is enough to have the record refused, whether it is far too
        // large or negative.
        CMemFile out;
        {
            CArchive w(&out, CArchive::store);
            w << 1 << std::string("(?<a>\\d+)") << 0 << input << parse << 10 << std::string("d") << 0
              << std::string();
            CBinaryParser empty;
            empty.Store(w);
            CSerialDevice base;
            base.Serialize(w);
        }
        CMemFile in(out.Data());
        CArchive ar(&in, CArchive::load);
        CSerialBinaryDevice back;
        if (loads)
            EXPECT_NO_THROW(back.Serialize(ar)) << input << " " << parse;
        else
            EXPECT_THROW(back.Serialize(ar), CArchiveException) << input << " " << parse;
    }

    // Sizes set some other way: the start fails and says so, nothing throws.
    OpenSurvey open;
    auto* d = new CSerialBinaryDevice;
    d->SetAlias("H");
    d->m_regExp = "(?<a>\\d+)";
    d->m_inputBufferSize = INT_MAX;
    d->m_parseBufferSize = INT_MAX;
    open.survey->AddDevice(d);
    // Takes the message boxes of the failing start, so that their number and text can be checked.
    MessageRecorder boxes;
    // Start answers 0 or 1, so the -1 would remain only if the call had not returned a result.
    int result = -1;
    EXPECT_NO_THROW(result = d->Start());
    EXPECT_EQ(result, 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("Could not start device"), std::string::npos);
}

TEST_F(PatternDeviceTest, TriggerStringIsWrittenAndDestroyStopsTheTimer)
{
    constexpr int kCom = 225;
    ComPty port(kCom);
    OpenSurvey open;
    auto* d = new CSerialBinaryDevice;
    d->SetAlias("T");
    d->m_portIndex = kCom - 1;
    MakeBinary(*d);
    d->m_triggerString = "Q!";
    d->m_triggerInterval = 5;
    open.survey->AddDevice(d);
    ASSERT_EQ(d->Start(), 1);
    // Four bytes are two triggers in a row, which shows that the timer repeats and that nothing is
    // put between the strings.
    EXPECT_EQ(port.pty.Read(4, 3000).substr(0, 4), "Q!Q!");
    EXPECT_TRUE(d->IsParserRunning());
    d->Destroy();
    EXPECT_FALSE(d->IsParserRunning());
    // Destroy has taken the device out of the survey, so the test has to delete it. Without the
    // Destroy before it, the survey would be left with a pointer to a deleted device.
    delete d;
}

// Bytes that keep coming without making a record are told as such, before
// the first record and after the last; only bytes that stop are a stopped flow.
TEST_F(PatternDeviceTest, BytesThatMakeNoRecordAreNoStoppedFlow)
{
    CManualTimerClock clock;
    // The clock and the check interval have to be in place before CreatePrinterTraces starts the
    // watchdog. That watchdog keeps the manual clock after the reset to nullptr further down,
    // which only concerns alarms created later.
    SetAlarmTimerClock(&clock);
    context.settings.timerCheckInterval = 5000;
    OpenSurvey open;
    auto* d = new CSerialBinaryDevice;
    d->SetAlias("TRG");
    d->m_mode = PATTERN_ASCII;
    d->m_regExp = "(?<a>\\d+);";
    d->PrepareParser();
    open.survey->AddDevice(d);
    ASSERT_EQ(d->CreatePrinterTraces(), 1);
    SetAlarmTimerClock(nullptr);
    CAlarm* alarm = d->GetAlarmWindow();
    ASSERT_TRUE(alarm && alarm->IsWatchdogRunning());
    // The watchdog must be asleep on the clock before time is moved, or the first advance could
    // pass it by.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    // One tick is one check interval: bytes first, if wanted, then 5000 ms on the clock. Waiting
    // until the watchdog sleeps again makes sure its check is finished before the lines are read.
    // A hidden alarm gives "-". The bytes "xyz" hold no digit, so they can't become a record.
    auto tick = [&](bool bytes) {
        if (bytes)
            CSerialBinaryDevice::OnRawBytes(d, "xyz", 3);
        clock.Advance(std::chrono::milliseconds(5000));
        EXPECT_TRUE(clock.WaitForSleepers(1));
        std::string lines[3];
        return alarm->IsVisible() && alarm->GetLines(lines) ? lines[0] + "|" + lines[2] : std::string("-");
    };
    const std::string noRecord = "Data from TRG arrive but make no record!\n|Please check the device's parsing rule!";
    const std::string stopped = "Stop data flow from TRG!\n|";

    EXPECT_EQ(tick(true), "-"); // one tick of bytes may be a record on its way
    EXPECT_EQ(tick(true), noRecord);
    EXPECT_EQ(tick(false), stopped);
    EXPECT_EQ(tick(true), noRecord);
    // A new last data time stands for a record that arrived. The text of the tick between the two
    // times is not checked; after the second one the alarm is gone for one tick of bytes and back
    // at the next.
    alarm->SetLastDataTime(1000);
    tick(true);
    alarm->SetLastDataTime(2000);
    EXPECT_EQ(tick(true), "-");
    EXPECT_EQ(tick(true), noRecord);
    EXPECT_EQ(tick(false), stopped);
    EXPECT_EQ(tick(true), noRecord);
    d->Destroy(); // stops the watchdog on this test's clock and leaves the survey
    delete d;
}

TEST_F(PatternDeviceTest, FullRingGivesUpItsBytesAndRaisesTheOverrun)
{
    OpenSurvey open;
    CSerialBinaryDevice d;
    d.m_mode = PATTERN_ASCII;
    d.m_regExp = "(?<a>\\d+);";
    d.m_inputBufferSize = 100;
    d.PrepareParser();
    d.CreateAlarmWindow();
    const std::string noise(150, 'x');
    // 150 bytes do not fit into the 100 of the ring. The following TakeRecords gives 0, so the
    // first 100 are not kept either, and the "12;" sent later arrives alone, without old noise in
    // front.
    CSerialBinaryDevice::OnRawBytes(&d, noise.data(), static_cast<int>(noise.size()));
    EXPECT_EQ(d.IsOverrun(), 1);
    EXPECT_EQ(d.TakeRecords(), 0);
    CSerialBinaryDevice::OnRawBytes(&d, "12;", 3);
    EXPECT_EQ(d.TakeRecords(), 3);
    d.CheckQuality(0, 0, nullptr);
    std::string lines[3];
    d.GetAlarmWindow()->GetLines(lines);
    EXPECT_EQ(lines[0], "Dropping serial data. Please increase RX buffer size!");
    d.ClearDataError();
    EXPECT_EQ(d.IsOverrun(), 0);

    // Clean again: every raised condition ends, the others stay quiet.
    QualityCondition* q = d.GetQualityConditions();
    // Set by hand to look like a condition that is already raised. No flag is set any more, so the
    // next pass moves it from 2 to 3, while the condition at 0 stays where it is.
    q[2].state = 2;
    d.CheckQuality(0, 0, nullptr);
    EXPECT_EQ(q[0].state, 0);
    EXPECT_EQ(q[2].state, 3);
}

} // namespace
