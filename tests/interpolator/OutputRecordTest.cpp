// Output rows and files of the engine: header, columns, the value limit, alarm
// lines, hourly files and their names.
#include "CollectTestUtil.h"
#include "WaitUntil.h"

#include "devices/PtyFixture.h"
#include "devices/Sample.h"
#include "output/NetSocket.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace itest;

namespace {
constexpr unsigned int DAY_MS = 86400000u;

// One sensor row with channels coded 1, 4 and 5, optional targets.
struct RecordBuilder
{
    std::vector<unsigned char> bytes;
    template <class T>
    RecordBuilder& Add(T v)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
        return *this;
    }
};

std::vector<unsigned char> Record(double field, unsigned int time, const double pos[4],
                                  const std::vector<double>& targets = {})
{
    RecordBuilder b;
    b.Add(field).Add(1.5f).Add(6.0f).Add(2.25f).Add(time);
    for (int i = 0; i < 4; ++i)
        b.Add(pos[i]);
    for (double t : targets)
        b.Add(t);
    b.Add(4).Add(12.5f);
    return b.bytes;
}

// Message boxes as Cancel answers them, kept for the test to read.
struct BoxRecorder : std::vector<std::string>
{
    BoxRecorder()
    {
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            push_back(text);
            return IDCANCEL;
        });
    }
    ~BoxRecorder() { SetMessageBoxResponder(nullptr); }
};

class OutputRecordTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
    }
    std::unique_ptr<CCollect> Engine(int targets)
    {
        auto e = MakeEngine(targets);
        e->m_device = &dev;
        EXPECT_EQ(e->SetChannelCodes(3, 1, 2), 1);
        e->CommitSensorTable(0);
        e->m_julianDay = JulianDay(12, 31, 2023);
        e->m_cable = 10.0;
        e->m_shift = 2.0;
        return e;
    }
    void Write(CCollect& e, double field, unsigned int time, const double pos[4], const std::vector<double>& t = {})
    {
        const auto r = Record(field, time, pos, t);
        e.WriteOutputRecord(static_cast<int>(r.size()) + 8, r.data(), 0, time);
    }
    // The names in the test's folder, for a failure to show.
    std::string FinishedNames() const
    {
        std::string names;
        for (auto& entry : std::filesystem::directory_iterator(m_dir))
            names += entry.path().filename().string() + " ";
        return names;
    }

    TestDevice dev;
};

const double kPos[4] = {500000.0, 1000.0, 500000.0, 990.0};
}

TEST_F(OutputRecordTest, HeaderAndRowOfOneSensorWithThreeTargets)
{
    auto e = Engine(3);
    Write(*e, 47000.123456, DAY_MS, kPos, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(dev.headers.size(), 1u);
    EXPECT_EQ(dev.headers[0],
              "MAG1 SIGNAL1 DEPTH1(m) ALTITUDE1(m) DATE TIME GPS_EASTING GPS_NORTHING SHIFT_EASTING SHIFT_NORTHING "
              "ATARGETS EASTING_TAR1 NORTHING_TAR1 EASTING_TAR2 NORTHING_TAR2 EASTING_TAR3 NORTHING_TAR3 NMAGS GPS_QC "
              "GPS_HEIGHT LINE ROUTE GPS-tow(m)  Cable(m) ");
    ASSERT_EQ(dev.rows.size(), 1u);
    // A day after a base on 31 December 2023 is the first of January.
    EXPECT_EQ(dev.rows[0], "47000.123456 1.500 6.000 2.250 01/01/24 00:00:00.000 500000.000 1000.000 500000.000 "
                           "990.000 3 1.000 2.000 3.000 4.000 5.000 6.000 0 4 12.500 1(nolog) NO_PLANNED_ROUTE 2.00 "
                           "10.00 ");
    double last[10];
    std::string when;
    int geographic = -1;
    ASSERT_EQ(e->GetLastOutputPositions(last, when, geographic), 1);
    EXPECT_EQ(when, "01/01/24 00:00:00.000");
    EXPECT_EQ(last[0], 500000.0);
    EXPECT_EQ(last[3], 990.0);
    EXPECT_EQ(last[4], 1.0);
    EXPECT_EQ(last[5], 2.0);
    EXPECT_EQ(last[6], MISSING_VALUE);
}

// An engine made after the zone changed writes its first rows, before any pass,
// in the zone now in force, not in one an earlier engine's rows were read in.
TEST_F(OutputRecordTest, ANewEngineWritesInTheZoneInForceWhenItIsMade)
{
    setenv("TZ", "America/New_York", 1);
    tzset();
    Write(*Engine(0), 1.0, DAY_MS, kPos);
    setenv("TZ", "UTC", 1);
    Write(*Engine(0), 2.0, DAY_MS, kPos);
    ASSERT_EQ(dev.rows.size(), 2u);
    EXPECT_EQ(dev.rows[0].find(" 01/01/24 00:00:00.000 "), std::string::npos) << dev.rows[0];
    EXPECT_NE(dev.rows[1].find(" 01/01/24 00:00:00.000 "), std::string::npos) << dev.rows[1];
}

TEST_F(OutputRecordTest, NamedSensorsEventColumnAndGeographicPairs)
{
    auto e = MakeEngine(1);
    e->m_device = &dev;
    e->SetSensorNames(2, {"Fish"}, {0, 0});
    e->SetChannelCode(1, 0, 1);
    e->SetChannelCode(1, 1, 1);
    e->SetChannelCode(1, 2, 1);
    e->SetChannelCode(1, 3, 1);
    e->CommitSensorTable(0);
    e->m_gridMode = e->m_geographic = 1;
    e->m_falseEasting = 500000.0;
    dev.event = "E12";
    RecordBuilder b;
    b.Add(1.0).Add(2.0).Add(1.f).Add(2.f).Add(3.f).Add(4.f).Add(0u);
    for (double v : {500000.0, 0.0, MISSING_VALUE, MISSING_VALUE, 500000.0, 0.0})
        b.Add(v);
    b.Add(1).Add(0.f);
    for (int i = 0; i < 51; ++i)   // past the first 50 records, which clear the alarm lines
        e->WriteOutputRecord(static_cast<int>(b.bytes.size()) + 8, b.bytes.data(), 0, 0);
    ASSERT_GE(dev.headers.size(), 1u);
    EXPECT_EQ(dev.headers[0], "Fish MAG2 SIGNAL2 DEPTH2(m) ALTITUDE2(m) CH2_4 DATE TIME GPS_LON GPS_LAT SHIFT_LON "
                              "SHIFT_LAT ATARGETS LON_TAR1 LAT_TAR1 NMAGS GPS_QC GPS_HEIGHT LINE ROUTE GPS-tow(m)  "
                              "Cable(m) EVENT ");
    // The antenna on the central meridian at the equator; the missing layback pair
    // is printed missing and marks the row.
    EXPECT_NE(dev.rows[0].find("3.0000000 0.0000000 -99999999.0000000 -99999999.0000000 1 3.0000000 0.0000000 0 "),
              std::string::npos)
        << dev.rows[0];
    EXPECT_EQ(dev.rows[0].substr(dev.rows[0].size() - 4), "E12 ");
    std::string lines[3];
    e->GetAlarmLines(lines);
    EXPECT_EQ(lines[0], "2:INTERPOLATOR: can not interpolate Lat/Lon.");
}

TEST_F(OutputRecordTest, ValueBeyondLimitWritesAndSendsNothing)
{
    auto e = Engine(0);
    std::FILE* f = std::fopen(Path("out.txt").c_str(), "wb+");
    ASSERT_TRUE(f);
    ASSERT_EQ(e->SetOutputFile(f, 0), 1);
    TraceCapture trace;
    Write(*e, 2e20, 1000, kPos);
    EXPECT_NE(trace.text.find("Value out of limits\n"), std::string::npos);
    EXPECT_TRUE(dev.rows.empty());
    Write(*e, -1e20, 1000, kPos);   // the limit itself passes
    EXPECT_EQ(dev.rows.size(), 1u);
}

TEST_F(OutputRecordTest, FileGetsHeaderOnceThenRowsWithLineEnds)
{
    auto e = Engine(0);
    const std::string path = Path("out.txt");
    std::FILE* f = std::fopen(path.c_str(), "wb+");
    ASSERT_EQ(e->SetOutputFile(f, 0), 1);
    Write(*e, 1.0, 1000, kPos);
    Write(*e, 2.0, 2000, kPos);
    const double missing[4] = {MISSING_VALUE, 1, 2, 3};
    Write(*e, 3.0, 3000, missing);   // invalid: sent but not written
    dev.inLine = [](double) { return false; };
    Write(*e, 4.0, 4000, kPos);      // from no logged line: sent, not written
    std::fflush(f);
    const std::string text = ReadFile(path);
    const std::string header = "MAG1 SIGNAL1 DEPTH1(m) ALTITUDE1(m) DATE TIME GPS_EASTING GPS_NORTHING SHIFT_EASTING "
                               "SHIFT_NORTHING ATARGETS NMAGS GPS_QC GPS_HEIGHT LINE ROUTE GPS-tow(m)  Cable(m) \r\n";
    const std::string row1 = "1.000000 1.500 6.000 2.250 12/31/23 00:00:01.000 500000.000 1000.000 500000.000 "
                             "990.000 0 0 4 12.500 1 NO_PLANNED_ROUTE 2.00 10.00 \r\n";
    ASSERT_EQ(text.substr(0, header.size()), header);
    EXPECT_EQ(text.substr(header.size(), row1.size()), row1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(e->GetBytesWritten(), static_cast<long long>(text.size() - header.size()));
    ASSERT_EQ(dev.rows.size(), 4u);
    EXPECT_NE(dev.rows[3].find(" 4 12.500 1(nolog) NO_PLANNED_ROUTE "), std::string::npos) << dev.rows[3];
    EXPECT_EQ(dev.recorderFlags, (std::vector<int>{-1, -1, -1}));
}

TEST_F(OutputRecordTest, AlarmLinesOfMissingPositionsAndTheirClearing)
{
    auto e = Engine(1);
    const double missing[4] = {MISSING_VALUE, MISSING_VALUE, 1, 1};
    std::string lines[3];
    // The first 50 records clear every line.
    for (int i = 0; i < 50; ++i)
        Write(*e, 1.0, 1000, missing, {1, 1});
    e->GetAlarmLines(lines);
    EXPECT_EQ(lines[0], "");
    Write(*e, 1.0, 1000, missing, {1, 1});
    e->GetAlarmLines(lines);
    EXPECT_EQ(lines[0], "1:INTERPOLATOR: can not interpolate UTM.");
    EXPECT_EQ(lines[1], "If in motion, please check \"UTM\" settings!");
    EXPECT_EQ(lines[2], "Check central meridian!");
    Write(*e, 1.0, 1000, kPos, {MISSING_VALUE, 1});
    e->GetAlarmLines(lines);
    EXPECT_EQ(lines[0], "4:INTERPOLATOR: can not interpolate ORE.");
    Write(*e, 1.0, 1000, kPos, {1, 1});
    e->GetAlarmLines(lines);
    EXPECT_EQ(lines[0], "");
}

TEST_F(OutputRecordTest, WriteFailureRaisesAnAlarm)
{
    auto e = Engine(0);
    const std::string path = Path("ro.txt");
    { std::ofstream(path) << ""; }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    ASSERT_EQ(e->SetOutputFile(f, 0), 1);
    for (int i = 0; i < 51; ++i)
        Write(*e, 1.0, 1000, kPos);
    std::string lines[3];
    e->GetAlarmLines(lines);
    EXPECT_EQ(lines[0], "INTERPOLATOR: can not write the output file!");
    EXPECT_EQ(dev.recorderFlags.back(), 1);
}

namespace {
const char* const kNetAlarm[3] = {"OUTPUT TCP/IP OR UDP COMMUNICATION ERROR!",
                                  "Please check if selected port is available!",
                                  "If in surver mode, check if client is connected!"};
} // namespace

// Datagrams are never "connected": rows that went out raise no alarm; a send
// that fails does, and stays raised while the output is silent.
TEST_F(OutputRecordTest, UdpOutputRaisesTheNetworkAlarmOnlyWhenASendFails)
{
    auto rx = UdpOpen(MakeInAddr("127.0.0.1"), 0, false);
    ASSERT_TRUE(rx);
    auto e = Engine(0);
    auto net = std::make_unique<CNetSocket>(rx->LocalPort(), "127.0.0.1", CNetSocket::UDP);
    CNetSocket* udp = net.get();
    e->m_net = std::move(net);
    char buf[2048];
    std::string lines[3];
    unsigned int time = 1000;
    // Past the first 50 records, which clear every line; each row is received
    // before the next is written, so the engine knows how the last one went.
    for (int i = 0; i < 60; ++i, time += 1000) {
        Write(*e, 1.0 + i, time, kPos);
        ASSERT_GT(rx->Read(buf, sizeof buf, 10000), 0) << i;
    }
    Write(*e, 100.0, time += 1000, kPos);
    e->GetAlarmLines(lines);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(std::count(dev.recorderFlags.begin(), dev.recorderFlags.end(), 1), 0);

    udp->GetPassiveSocket()->Close(); // every later send fails
    ASSERT_TRUE(WaitUntil([&] {
        Write(*e, 200.0, time += 1000, kPos);
        e->GetAlarmLines(lines);
        return lines[0] == kNetAlarm[0];
    }));
    EXPECT_EQ(lines[1], kNetAlarm[1]);
    EXPECT_EQ(lines[2], kNetAlarm[2]);
    EXPECT_EQ(dev.recorderFlags.back(), 1);
    // Silent from then on: the alarm stays.
    for (int i = 0; i < 20; ++i)
        Write(*e, 300.0, time += 1000, kPos);
    e->GetAlarmLines(lines);
    EXPECT_EQ(lines[0], kNetAlarm[0]);
    e.reset();
}

// A far end that falls behind: the rows its queue cannot hold are lost, and
// the row that finds the queue full raises the alarm at once.
TEST_F(OutputRecordTest, RowsTheSendQueueDropsRaiseTheNetworkAlarm)
{
    struct StalledOutput : CNetOutput
    {
        CEvent release{true, false};
        std::atomic<int> sends{0};
        int EnsureConnected() override { return 1; }
        int Send(const char*, int length) override
        {
            ++sends;
            release.Wait(20000);
            return length;
        }
        int IsConnected() const override { return 0; }
    };
    auto e = Engine(0);
    auto net = std::make_unique<StalledOutput>();
    StalledOutput* out = net.get();
    e->m_net = std::move(net);
    std::string lines[3];
    unsigned int time = 1000;
    // The first row waits in Send; the queue takes the next ones without alarm
    // (the first 50 records clear every line anyway) until it is full.
    std::string before;
    int written = 0;
    for (; e->GetNetRowsDropped() == 0 && written < 1000; ++written, time += 1000) {
        e->GetAlarmLines(lines);
        before = lines[0];
        Write(*e, 1.0, time, kPos);
    }
    ASSERT_EQ(e->GetNetRowsDropped(), 1);
    EXPECT_EQ(written, static_cast<int>(CCollect::NET_QUEUE_ROWS) + 1);
    EXPECT_TRUE(WaitUntil([&] { return out->sends.load() == 1; }));
    EXPECT_EQ(before, "");
    e->GetAlarmLines(lines);
    EXPECT_EQ(lines[0], kNetAlarm[0]);
    EXPECT_EQ(dev.recorderFlags.back(), 1);
    // Once the far end takes rows again, a delivered row clears the alarm.
    out->release.Set();
    ASSERT_TRUE(WaitUntil([&] {
        Write(*e, 4.0, time += 1000, kPos);
        e->GetAlarmLines(lines);
        return lines[0].empty();
    }));
    e.reset();
}

TEST_F(OutputRecordTest, AFullDiskLeavesTheFileOnItsLastWholeRowAndNothingOfTheTornRowFollowsLater)
{
    auto e = Engine(0);
    const std::string path = Path("out.txt");
    std::FILE* f = std::fopen(path.c_str(), "wb+");
    ASSERT_EQ(e->SetOutputFile(f, 0), 1);
    Write(*e, 1.0, 1000, kPos);
    const std::string whole = ReadFile(path);
    ASSERT_EQ(whole.back(), '\n');

    // The disk fills in the middle of the next row: a file may grow only 40 bytes more.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = old;
    full.rlim_cur = whole.size() + 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    Write(*e, 2.0, 2000, kPos);
    Write(*e, 3.0, 3000, kPos);
    const std::string atFull = ReadFile(path);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(atFull, whole);
    EXPECT_EQ(dev.recorderFlags.back(), 1);

    // Space returns: the next row follows the last whole one directly.
    Write(*e, 4.0, 4000, kPos);
    const std::string text = ReadFile(path);
    ASSERT_EQ(text.substr(0, whole.size()), whole);
    EXPECT_EQ(text.substr(whole.size()).rfind("4.000000 1.500 ", 0), 0u) << text.substr(whole.size());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(text.find("2.000000 "), std::string::npos);
    EXPECT_EQ(dev.recorderFlags.back(), -1);
}

TEST_F(OutputRecordTest, EveryRowOfAFreshEngineCarriesItsGgaSentence)
{
    // The device's own column names and output format, as after OK in its settings.
    struct GgaDevice : CInterpolator
    {
        std::vector<std::string> sent;
        double GetCentralMeridian() const override { return 3.0; }
        int FormatInterpolatorOutput(const std::string& row, std::string& text) override
        {
            const int r = CInterpolator::FormatInterpolatorOutput(row, text);
            sent.push_back(text);
            return r;
        }
    } gga;
    gga.m_bGga = 1;
    gga.m_iGgaLonField = 8;   // SHIFT_LON
    gga.m_iGgaLatField = 9;   // SHIFT_LAT
    gga.m_outFields = {{0, "MAG", 2, 1}};
    auto e = Engine(0);
    e->m_device = &gga;
    e->m_gridMode = e->m_geographic = 1;
    e->m_falseEasting = 500000.0;
    const double pos[4] = {500000.0, 5538000.0, 500000.0, 5537990.0};
    Write(*e, 48000.0, 1000, pos);
    Write(*e, 48001.0, 2000, pos);
    ASSERT_EQ(gga.sent.size(), 2u);
    for (const std::string& text : gga.sent) {
        EXPECT_EQ(text.rfind("$MLGGA,,4", 0), 0u) << text;
        EXPECT_NE(text.find(",N,00300.0000000,E,4,,,12.500,M,,M,,0000*"), std::string::npos) << text;
    }
    EXPECT_EQ(gga.sent[1].substr(gga.sent[1].find("\r\n") + 2), "48001.00\r\n");
}

TEST_F(OutputRecordTest, RotationPeriods)
{
    struct Case { int period, from, to; bool rotates; };
    const Case cases[] = {
        {12, 11, 12, false}, {12, 12, 13, true}, {12, 23, 0, true}, {12, 5, 6, false},
        {24, 23, 0, true},   {24, 12, 13, false}, {1, 7, 8, true},  {4, 3, 4, true}, {4, 4, 5, false},
        {-1, 23, 0, false},
    };
    for (const Case& c : cases) {
        TestDevice d;
        d.hours = c.period;
        d.logName = Path("S1.Survey.Interpolator.int");
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        auto e = MakeEngine(0);
        e->m_device = &d;
        e->SetChannelCodes(3, 1, 2);
        e->CommitSensorTable(0);
        e->m_julianDay = JulianDay(3, 15, 2024);
        std::FILE* f = std::fopen(d.logName.c_str(), "wb+");
        ASSERT_EQ(e->SetOutputFile(f, 0), 1);
        const unsigned int from = static_cast<unsigned int>(c.from) * 3600000u + 1000u;
        const unsigned int to = static_cast<unsigned int>(c.to) * 3600000u + (c.to < c.from ? DAY_MS : 0u);
        auto r = Record(1.0, from, kPos);
        e->WriteOutputRecord(0, r.data(), 0, from);
        r = Record(2.0, to, kPos);
        e->WriteOutputRecord(0, r.data(), 0, to);
        int files = 0;
        for (auto& entry : std::filesystem::directory_iterator(m_dir))
            files += entry.is_regular_file();
        EXPECT_EQ(files, c.rotates ? 2 : 1) << c.period << " " << c.from << "->" << c.to;
        EXPECT_EQ(d.replacedCalls, c.rotates ? 1 : 0);
    }
}

// A re-interpolation meets the hours the live run logged: its rows go beside
// them under the next free number, and the operator hears where, once a run.
TEST_F(OutputRecordTest, AFinishedFileOfTheSameNameIsNeverReplaced)
{
    BoxRecorder boxes;
    dev.hours = 1;
    dev.logName = Path("Bay.Survey.Interpolator.int");
    const std::string finished = Path("Bay.Survey.03_15_24__10__11.Interpolator.int");
    const std::string second = Path("Bay.Survey.03_15_24__10__11-2.Interpolator.int");
    const std::string later = Path("Bay.Survey.03_15_24__11__12-3.Interpolator.int");
    for (const std::string& name : {finished, Path("Bay.Survey.03_15_24__11__12.Interpolator.int"),
                                    Path("Bay.Survey.03_15_24__11__12-2.Interpolator.int")})
        std::ofstream(name, std::ios::binary) << "live run\r\n";
    auto e = Engine(0);
    e->m_julianDay = JulianDay(3, 15, 2024);
    std::FILE* f = std::fopen(dev.logName.c_str(), "wb+");
    ASSERT_EQ(e->SetOutputFile(f, 0), 1);
    const unsigned int h = 3600000u;
    for (unsigned int t : {10 * h + 60000u, 10 * h + 120000u, 11 * h, 12 * h})
        Write(*e, 1.0, t, kPos);
    ASSERT_EQ(dev.replacedCalls, 2);
    EXPECT_EQ(ReadFile(finished), "live run\r\n");
    EXPECT_NE(ReadFile(second).find("03/15/24 10:02:00.000"), std::string::npos);
    EXPECT_NE(ReadFile(later).find("03/15/24 11:00:00.000"), std::string::npos);
    for (auto& entry : std::filesystem::directory_iterator(m_dir))
        EXPECT_NE(entry.path().filename().string().rfind("varnok_tmp", 0), 0u) << entry.path();
    EXPECT_EQ(boxes, std::vector<std::string>{"The interpolator file " + finished +
                                              " already exists. The new rows of its hours were saved as " + second +
                                              ", and those of any later hour that meets an existing file likewise."});
    EXPECT_EQ(CCollect::RotatedFileName("/d/line", "03/15/24 23:00:00.000", "03/15/24 23:00:00.001", 2),
              "/d/line.03_15_24__23__24-2");
}

// Logging started again in a later hour: the file the engine has written no row
// to yet ends with that hour. Rows of an earlier run keep the hours they hold;
// a file without rows leaves nothing behind.
TEST_F(OutputRecordTest, AFinishedFileTheEngineWroteNoRowToIsNamedByItsRowsOrGoes)
{
    BoxRecorder boxes;
    const std::string header = "MAG1 SIGNAL1 DEPTH1(m) ALTITUDE1(m) DATE TIME GPS_EASTING \r\n";
    const std::string earlier = header +
                                "1.000000 1.500 6.000 2.250 03/15/24 09:50:00.000 500000.000 1000.000 1 R:1 \r\n"
                                "1.000000 1.500 6.000 2.250 03/15/24 10:20:00.000 500000.000 1000.000 1 R:1 \r\n";
    struct Case { const char* name; std::string before; const char* finished; };
    for (const Case& c : {Case{"empty", "", nullptr}, Case{"header", header, nullptr},
                          Case{"earlier rows", earlier, "Bay.Survey.03_15_24__09__11.Interpolator.int"},
                          Case{"rows without a time", header + "1.000000 garbled\r\n", "varnok_tmp"}}) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        TestDevice d;
        d.hours = 1;
        d.logName = Path("Bay.Survey.Interpolator.int");
        std::ofstream(d.logName, std::ios::binary) << c.before;
        auto e = MakeEngine(0);
        e->m_device = &d;
        e->SetChannelCodes(3, 1, 2);
        e->CommitSensorTable(0);
        e->m_julianDay = JulianDay(3, 15, 2024);
        ASSERT_EQ(e->SetOutputFile(std::fopen(d.logName.c_str(), "ab+"), 0), 1);
        // The last row before the hour is from before the START.
        const unsigned int start = 11 * 3600000u + 200u;
        d.inLine = [&](double ms) { return ms >= AbsoluteMs(0) + start; };
        for (unsigned int t : {11 * 3600000u - 500u, start + 100u}) {
            auto r = Record(1.0, t, kPos);
            e->WriteOutputRecord(0, r.data(), 0, t);
        }
        ASSERT_EQ(d.replacedCalls, 1);
        std::vector<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // Rows whose times cannot be read keep their file where it is, and the operator hears where.
        const bool unread = c.finished && std::string(c.finished) == "varnok_tmp";
        if (unread && names.size() == 2 && names[1].rfind("varnok_tmp", 0) == 0)
            names[1] = "varnok_tmp";
        std::vector<std::string> expected{"Bay.Survey.Interpolator.int"};
        if (c.finished)
            expected.push_back(c.finished);
        std::sort(expected.begin(), expected.end());
        std::sort(names.begin(), names.end());
        ASSERT_EQ(names, expected);
        ASSERT_EQ(boxes.size(), unread ? 1u : 0u);
        std::string kept = c.finished ? Path(c.finished) : std::string();
        if (unread) {
            const std::string lead = "The interpolator's finished file was kept as ";
            const std::string tail = ": no time of its rows could be read.";
            ASSERT_EQ(boxes[0].rfind(lead + m_dir.string() + "/varnok_tmp", 0), 0u) << boxes[0];
            ASSERT_EQ(boxes[0].substr(boxes[0].size() - tail.size()), tail);
            kept = boxes[0].substr(lead.size(), boxes[0].size() - lead.size() - tail.size());
        }
        if (c.finished) {
            EXPECT_EQ(ReadFile(kept), c.before);
        }
        std::fflush(d.replaced);
        EXPECT_NE(ReadFile(d.logName).find("03/15/24 11:00:00.300"), std::string::npos);
    }
}

// A survey continued the next day appends to the log its earlier run left: the
// earlier rows close as a period of their own, named by what they hold, before
// the first row of this run; this run's hour then closes with its own rows.
TEST_F(OutputRecordTest, AContinuedSurveysEarlierRowsCloseAsAPeriodOfTheirOwn)
{
    // A period closed twice meets its own name and asks: answered, so the case fails instead of waiting.
    BoxRecorder boxes;
    const std::string header = "MAG1 SIGNAL1 DEPTH1(m) ALTITUDE1(m) DATE TIME GPS_EASTING \r\n";
    const std::string yesterday = header +
                                  "1.000000 1.500 6.000 2.250 11/02/26 14:10:00.000 500000.000 1000.000 1 R:1 \r\n"
                                  "1.000000 1.500 6.000 2.250 11/02/26 14:50:00.000 500000.000 1000.000 1 R:1 \r\n";
    dev.hours = 1;
    dev.logName = Path("Bay.Survey.Interpolator.int");
    std::ofstream(dev.logName, std::ios::binary) << yesterday;
    auto e = Engine(0);
    e->m_julianDay = JulianDay(11, 3, 2026);
    ASSERT_EQ(e->SetOutputFile(std::fopen(dev.logName.c_str(), "ab+"), 0), 1);
    const unsigned int h = 3600000u;
    Write(*e, 1.0, 13 * h + 30 * 60000u, kPos);
    ASSERT_EQ(dev.replacedCalls, 1);
    EXPECT_EQ(ReadFile(Path("Bay.Survey.11_02_26__14__15.Interpolator.int")), yesterday) << FinishedNames();

    for (unsigned int t : {14 * h - 500u, 14 * h + 250u})
        Write(*e, 1.0, t, kPos);
    ASSERT_EQ(dev.replacedCalls, 2);
    const std::string hour13 = ReadFile(Path("Bay.Survey.11_03_26__13__14.Interpolator.int"));
    EXPECT_EQ(hour13.rfind("MAG1 ", 0), 0u) << FinishedNames();
    EXPECT_NE(hour13.find("11/03/26 13:30:00.000"), std::string::npos);
    EXPECT_NE(hour13.find("11/03/26 13:59:59.500"), std::string::npos);
    EXPECT_EQ(hour13.find("11/02/26"), std::string::npos);
    EXPECT_EQ(boxes, std::vector<std::string>());
}

// The log an earlier run left closes at this run's first row when a closing
// time lies between their rows, and only then. Within a run the closing hours
// close, as the raw files do, and so does another date. In a survey the
// earlier run's last record, whichever file holds it, decides for the log as
// for every other file: with the clock set back, the log's rows close though
// this row lies in their own hour.
TEST_F(OutputRecordTest, AnEarlierRunsRowsCloseWhenThisRunBeginsInAnotherPeriod)
{
    const std::string header = "MAG1 SIGNAL1 DEPTH1(m) ALTITUDE1(m) DATE TIME GPS_EASTING \r\n";
    const unsigned int h = 3600000u;
    struct Case
    {
        const char* name;
        int hours;
        const char* earlier; // the last row an earlier run left, or none
        std::vector<unsigned int> rows; // on 11/03/26; 0 hands the engine its log again
        const char* finished; // the first finished file, or none
        const char* surveyEnd = nullptr; // the survey's earlier run's last record, or no survey
    };
    const Case cases[] = {
        {"the same hour", 1, "11/03/26 13:10:00.000", {13 * h + 30 * 60000u}, nullptr},
        {"16:00 between", 2, "11/03/26 14:00:43.000", {17 * h + 10 * 60000u}, "11_03_26__14__15"},
        {"the next day in the same hour", 1, "11/02/26 14:50:00.000", {14 * h + 10 * 60000u}, "11_02_26__14__15"},
        {"a break within the run", 2, nullptr, {14 * h + 30 * 60000u, 0, 17 * h + 10 * 60000u}, nullptr},
        {"another date within the run", 1, nullptr, {14 * h + 30 * 60000u, DAY_MS + 14 * h}, "11_03_26__14__15"},
        {"the survey's last record after the hour", 1, "11/03/26 13:59:59.900", {14 * h + 30 * 60000u},
         "11_03_26__13__14", "11/03/26 14:00:00.200"},
        {"the clock set back past the survey's last record", 1, "11/03/26 13:58:30.000",
         {13 * h + 58 * 60000u + 50000u}, "11_03_26__13__14", "11/03/26 14:00:43.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        dev.hours = c.hours;
        dev.replacedCalls = 0;
        dev.logName = Path("Bay.Survey.Interpolator.int");
        CEarlierRun survey;
        dev.earlierRun = c.surveyEnd ? &survey : nullptr;
        if (c.surveyEnd)
            survey.Note(std::string(c.surveyEnd, 8), c.surveyEnd + 9);
        const std::string before =
            c.earlier ? header + "1.000000 1.500 6.000 2.250 " + c.earlier + " 500000.000 1000.000 1 R:1 \r\n" : "";
        std::ofstream(dev.logName, std::ios::binary) << before;
        auto e = Engine(0);
        e->m_julianDay = JulianDay(11, 3, 2026);
        ASSERT_EQ(e->SetOutputFile(std::fopen(dev.logName.c_str(), "ab+"), 0), 1);
        for (unsigned int t : c.rows) {
            if (t == 0)
                ASSERT_EQ(e->SetOutputFile(std::fopen(dev.logName.c_str(), "ab+"), 0), 1);
            else
                Write(*e, 1.0, t, kPos);
        }
        EXPECT_EQ(dev.replacedCalls, c.finished ? 1 : 0) << FinishedNames();
        if (c.finished) {
            EXPECT_EQ(ReadFile(Path(std::string("Bay.Survey.") + c.finished + ".Interpolator.int")).rfind(before, 0),
                      0u)
                << FinishedNames();
        }
    }
}

// A finished file that cannot take its name (here too long for the file system)
// stays beside the log under the name it has, and the operator hears which.
TEST_F(OutputRecordTest, AFinishedFileThatCannotTakeItsNameStaysWhereItIs)
{
    BoxRecorder boxes;
    dev.hours = 1;
    dev.logName = Path("Bay.Survey." + std::string(240, 'x') + ".int");
    auto e = Engine(0);
    e->m_julianDay = JulianDay(3, 15, 2024);
    ASSERT_EQ(e->SetOutputFile(std::fopen(dev.logName.c_str(), "wb+"), 0), 1);
    for (unsigned int t : {10 * 3600000u + 60000u, 11 * 3600000u})
        Write(*e, 1.0, t, kPos);
    ASSERT_EQ(boxes.size(), 1u);
    const std::string finished = Path("Bay.Survey.03_15_24__10__11." + std::string(240, 'x') + ".int");
    const std::string prefix = "The interpolator's finished file could not be named " + finished + ". It was kept as ";
    ASSERT_EQ(boxes[0].rfind(prefix, 0), 0u) << boxes[0];
    const std::string kept = boxes[0].substr(prefix.size(), boxes[0].size() - prefix.size() - 1);
    EXPECT_EQ(kept.rfind(m_dir.string() + "/varnok_tmp", 0), 0u) << kept;
    EXPECT_NE(ReadFile(kept).find("03/15/24 10:01:00.000"), std::string::npos);
}

TEST_F(OutputRecordTest, TwelveHourFileIsNamedAfterItsFirstAndLastRows)
{
    dev.hours = 12;
    dev.logName = Path("Bay.Survey.Interpolator.int");
    auto e = Engine(0);
    e->m_julianDay = JulianDay(3, 15, 2024);
    std::FILE* f = std::fopen(dev.logName.c_str(), "wb+");
    ASSERT_EQ(e->SetOutputFile(f, 0), 1);
    const unsigned int h = 3600000u;
    for (unsigned int t : {10 * h + 12 * 60000u, 11 * h, 12 * h + 59 * 60000u, 13 * h})
        Write(*e, 1.0, t, kPos);
    ASSERT_EQ(dev.replacedCalls, 1);
    std::fflush(dev.replaced);
    const std::string finished = Path("Bay.Survey.03_15_24__10__13.Interpolator.int");
    ASSERT_TRUE(std::filesystem::exists(finished));
    const std::string old = ReadFile(finished);
    EXPECT_EQ(std::count(old.begin(), old.end(), '\n'), 4);   // header and three rows
    EXPECT_NE(old.find("03/15/24 12:59:00.000"), std::string::npos);
    const std::string now = ReadFile(dev.logName);
    EXPECT_EQ(now.rfind("MAG1 ", 0), 0u);
    EXPECT_NE(now.find("03/15/24 13:00:00.000"), std::string::npos);

    // The worked example of a 10:12 .. 11:59 file; any other name keeps its hours too.
    EXPECT_EQ(CCollect::RotatedFileName("/d/L7.Survey.mag.int", "03/15/24 10:12:00.000", "03/15/24 11:59:00.000"),
              "/d/L7.Survey.03_15_24__10__12.mag.int");
    EXPECT_EQ(CCollect::RotatedFileName("/d.x/line.int", "03/15/24 10:00:00.000", "03/15/24 10:00:00.001"),
              "/d.x/line.03_15_24__10__11.int");
    EXPECT_EQ(CCollect::RotatedFileName("/d/line", "03/15/24 23:00:00.000", "03/15/24 23:00:00.001"),
              "/d/line.03_15_24__23__24");
}

// The serial output's adapter unplugged and plugged back at the same path:
// the interpolator's warning names the port while it is down and then the
// rows it dropped, and the rows flow again without reopening the survey.
TEST_F(OutputRecordTest, ASerialOutputPluggedBackIsOpenedAgainAndItsOutageAndDropsAreShown)
{
    constexpr int kCom = 232;
    ResetPortTable();
    ReplugPty port(kCom);
    ASSERT_FALSE(port.path.empty());
    auto e = Engine(0);
    e->m_serialWriter = nullptr;
    e->m_serial = OpenComPort(kCom - 1, 9600, 0, 1, 8, 2048, 10, 1);
    ASSERT_NE(e->m_serial, nullptr);
    unsigned int time = 1000;
    // Past the first 50 records, which clear every line.
    for (int i = 0; i < 60; ++i, time += 1000)
        Write(*e, 1.0 + i, time, kPos);
    EXPECT_FALSE(port.pty->Read(1, 5000).empty());
    std::string lines[3];
    e->GetAlarmLines(lines);
    EXPECT_EQ(lines[0], "");

    port.Unplug();
    ASSERT_TRUE(WaitUntil([&] {
        Write(*e, 2.0, time += 1000, kPos);
        e->GetAlarmLines(lines);
        return lines[0] == "INTERPOLATOR OUTPUT COM232 COMMUNICATION ERROR!";
    }));
    EXPECT_EQ(dev.recorderFlags.back(), 1);

    port.PlugBack();
    std::string got;
    ASSERT_TRUE(WaitUntil([&] {
        Write(*e, 3.0, time += 1000, kPos);
        got += port.pty->Read(1, 20);
        return !got.empty();
    }));
    Write(*e, 4.0, time += 1000, kPos);
    e->GetAlarmLines(lines);
    const long long dropped = e->GetSerialRowsSkipped();
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(lines[0], "INTERPOLATOR OUTPUT COM232: " + std::to_string(dropped) + " records dropped!");
    e.reset();
    ResetPortTable();
}
