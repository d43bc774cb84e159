// The status output's records on a pseudo-terminal, its formatter, packer and
// checks, and its stored record.
#include "output/StatusOutput.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "devices/PtyFixture.h"
#include "output/ChartRecorder.h"
#include "output/SerialOutputWatch.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A device with no hardware behind it: it has an alias, a channel count and a latest-values store
// that the test fills by hand through Publish, so each line the output sends can be worked out in
// advance.
class CStatusTestDevice : public CDevice
{
public:
    CStatusTestDevice(const std::string& alias, int channels)
    {
        SetAlias(alias);
        m_channelCount = channels;
        m_latestValues = new CLatestValues;
        m_latestValues->Init(channels);
    }
    void Publish(const std::vector<double>& values, int times = 1)
    {
        // Storing the same row again leaves the values as they are but raises the sample counter:
        // ten stores of the MAG row show up as the 10 after its values in the ASCII line.
        for (int i = 0; i < times; ++i)
            m_latestValues->Store(0.0, values.data(), static_cast<int>(values.size()));
    }
};

// Each byte gives two lowercase digits and a space, so an expected string ends with a space too.
std::string Hex(const std::string& bytes)
{
    std::string out;
    char b[4];
    // The loop variable is unsigned so that a byte such as 0xff prints as "ff"; as a negative char
    // it would widen to eight digits and be cut short by the buffer.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

// Puts a status output on a pseudo-terminal that is registered as a COM port. Tests add devices
// and entries, then start the output and compare what arrives at the other end of the terminal.
struct StatusFixture : ::testing::Test
{
    // Counted from zero, while port names and RegisterComPortPath count from one, hence the + 1
    // wherever the port is registered.
    static constexpr int kPortIndex = 46; // COM47
    CDeviceArray* survey = new CDeviceArray;
    Pty pty;
    CStatusOutput status;

    StatusFixture()
    {
        SetOpenSurvey(survey);
        RegisterComPortPath(kPortIndex + 1, pty.slavePath);
        status.SetOwner(survey);
        status.m_enabled = 1;
        status.m_portIndex = kPortIndex;
        status.m_periodMs = 20;
    }
    ~StatusFixture() override
    {
        // The order matters: Stop ends the ticks that read the survey, and the owner is cleared
        // because the status member is destroyed only after this body, when the survey has already
        // been deleted.
        status.Stop();
        status.SetOwner(nullptr);
        RegisterComPortPath(kPortIndex + 1, "");
        SetOpenSurvey(nullptr);
        delete survey;
    }
    CStatusTestDevice* Add(const std::string& alias, int channels)
    {
        auto* d = new CStatusTestDevice(alias, channels);
        survey->AddDevice(d);
        return d;
    }
    // The entry gets no device, only an alias; the output pairs it with a device of that alias in
    // the survey. An alias that no device has makes an unbound entry.
    void AddEntry(const std::string& alias, const std::string& channels, const std::string& format)
    {
        auto e = std::make_unique<CStatusData>(nullptr, channels, format);
        e->m_alias = alias;
        status.m_entries.push_back(std::move(e));
    }
    // Runs the output for a few ticks and returns what the far end received.
    std::string Run(size_t want, int ms = 1000)
    {
        // Ticks go on every 20 ms while the far end is read, so the result can run past one record
        // and callers compare a prefix. A caller that expects silence asks for one byte and waits
        // 150 ms, about seven ticks.
        EXPECT_EQ(status.Start(), 1);
        std::string got = pty.Read(want, ms);
        EXPECT_EQ(status.Stop(), 1);
        return got;
    }
};

// The survey's chart recorder as the output sees it: one "Status" channel.
struct RecordingChannel : IRecorderChannel
{
    // The counters and the state are atomic because the output changes them from its own thread
    // while the test polls them; the plain released flag is read only after Stop.
    std::atomic<int> reports{0};
    std::atomic<int> badReports{0};
    std::atomic<int> state{0};
    bool released = false;
    void Release() override { released = true; }
    void SetState(int s) override { state = s; }
    void AddSample(double timeMs, int count, const double* values) override
    {
        ++reports;
        // A good report is a single 0.0 with a time in milliseconds. A time in seconds, or one
        // counted from program start, would fall far below 1.0e12 and be counted as bad.
        if (count != 1 || values[0] != 0.0 || timeMs < 1.0e12)
            ++badReports;
    }
};

struct RecordingRecorder : IChartRecorder
{
    RecordingChannel channel;
    std::string name;
    int timeoutMs = 0;
    // Checks the fixed arguments and keeps the alias and timeout for the test. The channel handed
    // out is a member, so the recorder must outlive any run that uses it.
    int CreateChannel(const std::string& alias, int count, int gps, int reserved, double range, int timeout,
                      IRecorderChannel** out) override
    {
        name = alias;
        timeoutMs = timeout;
        EXPECT_EQ(count, 1);
        EXPECT_EQ(gps, 0);
        EXPECT_EQ(reserved, 0);
        EXPECT_EQ(range, 100.0);
        *out = &channel;
        return 0;
    }
};

struct CountingBar : ILightBar
{
    int refreshes = 0;
    int Refresh() override { return ++refreshes, 0; }
};

TEST_F(StatusFixture, EachTickThatWritesReportsOnTheStatusRecorderChannel)
{
    RecordingRecorder recorder;
    CountingBar bar;
    // The survey holds plain pointers to these locals, so they are cleared again at the end: the
    // fixture's destructor runs after both objects are gone.
    survey->m_recorderObject = &recorder;
    survey->m_lightBarInterface = &bar;
    // nothing to write: the channel opens but hears nothing
    ASSERT_EQ(status.Start(), 1);
    // About five periods, enough for a wrong report from an empty output to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.name, "Status");
    // Equals 5000 plus the fixture's period of 20 ms.
    EXPECT_EQ(recorder.timeoutMs, 5020);
    // The light bar is refreshed once by Start and once more by Stop, which gives 1 here and 2
    // below.
    EXPECT_EQ(bar.refreshes, 1);
    EXPECT_EQ(recorder.channel.reports, 0);
    status.Stop();
    EXPECT_TRUE(recorder.channel.released);
    EXPECT_EQ(bar.refreshes, 2);

    Add("MAG", 2)->Publish({1.0, 2.0});
    AddEntry("MAG", "1 2", "%.1lf %.1lf");
    recorder.channel.released = false;
    ASSERT_EQ(status.Start(), 1);
    EXPECT_TRUE(WaitUntil([&] { return recorder.channel.reports >= 3; }));
    status.Stop();
    EXPECT_EQ(recorder.channel.badReports, 0);
    EXPECT_TRUE(recorder.channel.released);
    survey->m_recorderObject = nullptr;
    survey->m_lightBarInterface = nullptr;
}

// The port's adapter unplugged and plugged back at the same path: while it is
// down the "Status" light shows the fault, no tick counts as written, and the
// warning names the output; back, the lines flow again by themselves.
TEST_F(StatusFixture, APortPluggedBackIsOpenedAgainAndTheStatusLightShowsTheOutage)
{
    // Takes over COM47 from the fixture's own terminal, so this test reads from port.pty and not
    // from pty.
    ReplugPty port(kPortIndex + 1);
    ASSERT_FALSE(port.path.empty());
    RecordingRecorder recorder;
    CountingBar bar;
    survey->m_recorderObject = &recorder;
    survey->m_lightBarInterface = &bar;
    // Declared after the port, recorder and bar, so it is destroyed before them: the output stops
    // and the survey lets go of the pointers while those objects still exist.
    struct Detach // also when an assertion ends the test early
    {
        StatusFixture& f;
        ~Detach()
        {
            f.status.Stop();
            f.survey->m_recorderObject = nullptr;
            f.survey->m_lightBarInterface = nullptr;
        }
    } detach{*this};
    Add("MAG", 2)->Publish({1.0, 2.0});
    AddEntry("MAG", "1 2", "%.1lf %.1lf");
    ASSERT_EQ(status.Start(), 1);
    EXPECT_FALSE(port.pty->Read(1, 5000).empty());
    ASSERT_TRUE(WaitUntil([&] { return recorder.channel.reports > 0; }));
    EXPECT_EQ(recorder.channel.state, 0);

    port.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return recorder.channel.state == 1; }));
    // Taken once the fault is showing; after the plug returns, the count has to pass this mark to
    // prove that ticks are written again.
    const int reportsDown = recorder.channel.reports;
    std::string lines[3];
    ASSERT_TRUE(status.GetPortWatch()->GetLines(lines));
    EXPECT_EQ(lines[0], "STATUS OUTPUT COM47 COMMUNICATION ERROR!");
    EXPECT_TRUE(status.IsPortDown());

    port.PlugBack();
    std::string got;
    // Pieces are gathered across calls because a line end may be split between two short reads.
    ASSERT_TRUE(WaitUntil([&] {
        got += port.pty->Read(1, 20);
        return got.find("\r\n") != std::string::npos;
    }));
    // The light and the report count are waited for, since they may change a moment after the
    // bytes arrive.
    ASSERT_TRUE(WaitUntil([&] { return recorder.channel.state == 0; }));
    ASSERT_TRUE(WaitUntil([&] { return recorder.channel.reports > reportsDown; }));
    EXPECT_FALSE(status.GetPortWatch()->GetLines(lines));
}

TEST(StatusFormat, FormatterTakesOnlyNumericConversions)
{
    const double v[] = {12.3456, -7.0, 3.0};
    std::string out;
    EXPECT_EQ(FormatValues(out, "%.2lf %.2lf", v, 2), 11);
    EXPECT_EQ(out, "12.35 -7.00");
    // The %% prints a percent sign and uses up no value, so the three values go to the other three
    // conversions. The first is padded with zeros to eight characters, sign included.
    FormatValues(out, "x=%+08.1f %% %e|%5.0g", v, 3);
    EXPECT_EQ(out, "x=+00012.3 % -7.000000e+00|    3");
    // Refused: nothing is printed, nothing reaches printf.
    for (const char* bad : {"%s", "%n", "%*f", "%.*f", "%lf %lf %lf %lf", "%d", "%", "%999f", "%.99f"}) {
        // The old text shows that a refusal empties the string instead of leaving the last line in
        // it.
        out = "stale";
        EXPECT_EQ(FormatValues(out, bad, v, 3), 0) << bad;
        EXPECT_EQ(out, "") << bad;
    }
    EXPECT_EQ(FormatValues(out, "%lf", v, 0), 0);
    // The array holds three values, so a count of 101 has to be turned down before any value is
    // read.
    EXPECT_EQ(FormatValues(out, "%lf", v, 101), 0);
}

// A format passes when it has one numeric conversion, or one known letter, for each channel and
// there are at most 99 channels; an empty list with an empty ASCII format passes too.
TEST(StatusFormat, ChecksTable)
{
    std::string words99, words100;
    for (int i = 1; i <= 99; ++i)
        words99 += std::to_string(i) + " ";
    words100 = words99 + "100";
    std::string fmt99, letters99(99, 'S'), letters100(100, 'S');
    for (int i = 0; i < 99; ++i)
        fmt99 += "%.0lf ";
    struct Case
    {
        std::string channels, format;
        int ascii;
    } cases[] = {
        {"1 2", "%lf %lf", 1}, {"1 2", "%lf", 0},     {"1 2", "text only", 0}, {"1 2", "%s %s", 0},
        {"1 2", "%n %lf", 0},  {words99, fmt99, 1},   {words100, fmt99 + "%.0lf", 0},
        {"", "", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckAsciiFormat(c.channels, c.format), c.ascii) << c.format.substr(0, 20);
    EXPECT_EQ(CheckBinaryFormat("1 2 3", "DDS"), 1);
    EXPECT_EQ(CheckBinaryFormat("1 2 3", "DD"), 0);
    EXPECT_EQ(CheckBinaryFormat("1 2", "DX"), 0);
    EXPECT_EQ(CheckBinaryFormat(words99, letters99), 1);
    EXPECT_EQ(CheckBinaryFormat(words100, letters100), 0);
}

TEST(StatusFormat, PackingTable)
{
    unsigned char out[32];
    struct Case
    {
        double value;
        const char* letter;
        std::string bytes;
    } cases[] = {
        {-99999999, "S", "01 1f "},
        {-99999999, "C", "01 "},
        {-99999999, "F", "20 bc be cc "}, // -1.0e8, the nearest single
        {-99999999, "I", "01 1f 0a fa "},
        {1.0, "D", "00 00 00 00 00 00 f0 3f "},
        {258.9, "s", "02 01 "},
        {-1.5, "c", "ff "},
        {1e300, "S", "ff ff "},
    };
    for (const Case& c : cases) {
        const int n = PackBinaryValues(&c.value, 1, c.letter, out, 32);
        EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n))), c.bytes) << c.letter;
    }
    const double two[] = {1, 2};
    EXPECT_EQ(PackBinaryValues(two, 2, "SX", out, 32), 0);
    EXPECT_EQ(PackBinaryValues(two, 2, "S", out, 32), 0);
    EXPECT_EQ(PackBinaryValues(two, 2, "DD", out, 16), 0); // stays one byte below the capacity
    EXPECT_EQ(PackBinaryValues(two, 2, "DD", out, 17), 16);
}

TEST(StatusFormat, BinaryHeader)
{
    unsigned char b[4] = {1, 2, 3, 4};
    EXPECT_EQ(ParseBinaryHeader(b, "0x80 0x00 0x00 0x00"), 1);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(b), 4)), "80 00 00 00 ");
    // The last word lacks its leading 0, so the whole text is refused and the bytes from the
    // earlier call stay; the three good words are not written either.
    EXPECT_EQ(ParseBinaryHeader(b, "0x01 0x02 0x03 x00"), 0);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(b), 4)), "80 00 00 00 ");
}

TEST_F(StatusFixture, AsciiLinesCarryValuesAndCounters)
{
    Add("MAG", 2)->Publish({12.3456, -7.0}, 10);
    CStatusTestDevice* gps = Add("GPS", 3);
    gps->GetLatestValues()->SetCountTypes(1);
    gps->Publish({12.5, 55.25, 2});
    gps->Publish({12.5, 55.25, 1});
    AddEntry("MAG", "1 2", "%.2lf %.2lf");
    AddEntry("NONE", "1", "%.1lf"); // unbound: skipped
    AddEntry("GPS", "1 2 3", "%.6lf %.6lf %.0lf");
    const std::string got = Run(80);
    // Two values, then 10 samples and a second counter at 0; with the line end that is 18
    // characters.
    EXPECT_EQ(got.substr(0, 18), "12.35 -7.00 10 0\r\n");
    // After the last row's values come 2 samples and a 0, then five counts by the third channel's
    // value, from 0 to 4. The rows carried 2 and 1, so the counts read 0 1 1 0 0.
    EXPECT_EQ(got.substr(18, 37), "12.500000 55.250000 1 2 0 0 1 1 0 0\r\n");
}

TEST_F(StatusFixture, BinaryGpsRecordByteForByte)
{
    CStatusTestDevice* gps = Add("GPS", 3);
    gps->GetLatestValues()->SetCountTypes(1);
    gps->Publish({12.5, 55.25, 2}, 3);
    status.m_recordMode = 1;
    AddEntry("GPS", "1 2 3", "DDS");
    const std::string got = Run(38);
    ASSERT_GE(got.size(), 38u);
    double lon, lat;
    // The doubles sit at offsets 6 and 14, which are not aligned for a double, so they are copied
    // out.
    std::memcpy(&lon, got.data() + 6, 8);
    std::memcpy(&lat, got.data() + 14, 8);
    // Four header bytes, then the length of the whole record, low byte first: 6 bytes so far, 18
    // of values (8 + 8 + 2) and 14 of counters make 38, or 0x26.
    EXPECT_EQ(Hex(got.substr(0, 6)), "00 00 00 08 26 00 ");
    EXPECT_EQ(lon, 12.5);
    EXPECT_EQ(lat, 55.25);
    // The value 2, then 3 samples and a 0, then the five counts: all three rows carried 2, so the
    // third count is 3.
    EXPECT_EQ(Hex(got.substr(22, 16)), "02 00 03 00 00 00 00 00 00 00 03 00 00 00 00 00 ");
}

TEST_F(StatusFixture, ChannelsTheDeviceLacksPackTheMissingValue)
{
    Add("OTHER", 8)->Publish({5, 5, 5, 5, 5, 5, 5, 5});
    Add("MAG", 2)->Publish({1, 2});
    status.m_recordMode = 1;
    AddEntry("OTHER", "1", "S");
    // Channels count from 1, so MAG has only channel 2 of these four; 0, 5 and 101 pack as 01 1f,
    // the low bytes of -99999999. The other device has a channel 5 holding 5, so a value taken
    // from the wrong device would show as 05 00.
    AddEntry("MAG", "0 2 5 101", "SSSS");
    const std::string got = Run(6 + 6 + 12);
    EXPECT_EQ(Hex(got.substr(0, 24)),
              "00 00 00 08 18 00 05 00 01 00 00 00 01 1f 02 00 01 1f 01 1f 01 00 00 00 ");
}

TEST_F(StatusFixture, EmptyAndUnboundLists)
{
    // Nothing at all in either mode without entries.
    EXPECT_EQ(Run(1, 150), "");
    status.m_recordMode = 1;
    EXPECT_EQ(Run(1, 150), "");
    // Unbound entries: binary sends the bare 6-byte record, ASCII nothing.
    AddEntry("NONE", "1", "S");
    EXPECT_EQ(Hex(Run(6).substr(0, 6)), "00 00 00 08 06 00 ");
    status.m_recordMode = 0;
    // Drains binary records left over from the run before, which would otherwise be read as ASCII
    // output.
    pty.Read(4096, 50);
    EXPECT_EQ(Run(1, 150), "");
}

TEST_F(StatusFixture, BadEntrySuppressesTheWholeRecord)
{
    Add("MAG", 2)->Publish({1, 2});
    status.m_recordMode = 1;
    // Two channels but one letter: not even the 6-byte header part may go out.
    AddEntry("MAG", "1 2", "S");
    EXPECT_EQ(Run(1, 150), "");
}

TEST_F(StatusFixture, StartRefusesWhileReinterpolatingAndDisablesOnABadPort)
{
    survey->m_reinterpolating = 1;
    EXPECT_EQ(status.Start(), 0);
    EXPECT_EQ(GetPortTableCount(), 0);
    survey->m_reinterpolating = 0;
    EXPECT_EQ(status.Stop(), 0);
    // The path cannot be opened, so Start has to fail at the port; the responder answers the
    // message box and keeps its text.
    RegisterComPortPath(kPortIndex + 1, "/nonexistent/tty");
    std::string shown;
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        shown = text;
        return IDOK;
    });
    EXPECT_EQ(status.Start(), 0);
    SetMessageBoxResponder(nullptr);
    EXPECT_EQ(shown, "Can not open port 47 at baud rate 19200 for status output.\nStatus output is disabled");
    EXPECT_EQ(status.m_enabled, 0);
}

// The entries hold no device, so they are matched by alias. The two MAG entries are not
// neighbours, and those that stay keep their order; a second call finds nothing and returns 0.
TEST_F(StatusFixture, RemoveDeviceDropsEveryEntryOfIt)
{
    CStatusTestDevice* mag = Add("MAG", 2);
    Add("GPS", 3);
    AddEntry("GPS", "1", "%lf");
    AddEntry("MAG", "1", "%lf");
    AddEntry("OTHER", "1", "%lf");
    AddEntry("MAG", "2", "%lf");
    EXPECT_EQ(status.RemoveDevice(mag), 1);
    ASSERT_EQ(status.m_entries.size(), 2u);
    EXPECT_EQ(status.m_entries[0]->m_alias, "GPS");
    EXPECT_EQ(status.m_entries[1]->m_alias, "OTHER");
    EXPECT_EQ(status.RemoveDevice(mag), 0);
}

TEST(StatusRecord, RoundTripAndVersion)
{
    CStatusOutput a;
    a.m_enabled = 1;
    a.m_recordMode = 1;
    a.m_header = "0x80 0x00 0x00 0x00";
    // More channels than the format checks accept, to show that storing does not cut the list.
    std::string many;
    for (int i = 1; i <= 150; ++i)
        many += std::to_string(i) + " ";
    a.m_entries.push_back(std::make_unique<CStatusData>(nullptr, many, "D"));
    a.m_entries.back()->m_alias = "MAG";
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        a.Serialize(ar);
    }
    std::vector<std::uint8_t> bytes = f.Detach();
    CStatusOutput b;
    {
        CMemFile in(bytes);
        CArchive ar(&in, CArchive::load);
        b.Serialize(ar);
    }
    EXPECT_EQ(b.m_enabled, 1);
    EXPECT_EQ(b.m_header, a.m_header);
    // Only the header text was set on the first object, so this byte shows that the text was also
    // turned into bytes along the way.
    EXPECT_EQ(b.m_headerBytes[0], 0x80);
    ASSERT_EQ(b.m_entries.size(), 1u);
    EXPECT_EQ(b.m_entries[0]->m_channels.size(), 150u); // stored whole
    EXPECT_EQ(b.m_entries[0]->m_alias, "MAG");
    // With another number in its first byte the record must be refused by a throw.
    bytes[0] = 2;
    CMemFile in(bytes);
    CArchive ar(&in, CArchive::load);
    EXPECT_ANY_THROW(b.Serialize(ar));
}

} // namespace
