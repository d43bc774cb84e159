// The raw data-file writer: record bytes, event marks, logging off, creation
// modes, trigger synchronisation, incremental rotation with the line file, a
// full disk and a recording killed mid-way.
#include "ManualClock.h"
#include "RecordingSupport.h"

#include "devices/recording/DataFileWriter.h"
#include "devices/recording/Line.h"
#include "instruments/timing/EventMarks.h"
#include "output/ChartRecorder.h"
#include "platform/DataFileIndex.h"
#include "platform/Process.h"
#include "platform/RawFile.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <thread>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A survey in a private folder with one record device E1.
struct WriterScope
{
    TempDir dir;
    OpenSurveyScope open;
    CRecordDevice* dev = new CRecordDevice;
    std::string base = dir.File("north.Survey");

    WriterScope()
    {
        open.survey->AddDevice(dev);
        dev->SetAlias("E1");
    }
    std::string DataFile() const { return base + ".Tester.E1"; }
    // A second device of the survey, "M1".
    CRecordDevice* AddSecondDevice()
    {
        auto* d = new CRecordDevice;
        open.survey->AddDevice(d);
        d->SetAlias("M1");
        return d;
    }
    // Hourly files and logging started on line number line; true when every
    // device of the survey opened its file and logs.
    bool StartHourlyLogging(int line)
    {
        open.survey->m_incrementalLogging = 1;
        open.survey->m_incrementalPeriod = 0;
        open.survey->m_currentLine.SetLineNumber(line);
        const int devices = open.survey->GetDeviceCount();
        return open.survey->LoadSurveyLogs(base, CREATE_ALWAYS, 0) == devices && open.survey->StartLogging() == devices;
    }
    CDataFileWriter* Writer() const { return dev->GetDataFileWriter(); }
    bool Open(int mode = CREATE_ALWAYS) { return dev->CreateDataFile(base, mode) == 1; }
    // Feeds the records and waits until the writer forwarded them all and
    // the file has reached size bytes.
    bool FeedAndWait(const std::vector<std::string>& records, std::uint64_t size, std::size_t forwarded)
    {
        for (const auto& r : records)
            dev->client->Feed(r);
        return WaitUntil([&] { return dev->ForwardedCount() == forwarded && Writer()->GetSize() == size; });
    }
};

// Both devices' current files hold what was fed since their period closed,
// and every period they closed has its name.
bool BothFilesHold(WriterScope& s, CRecordDevice* mag, const std::string& gps, const std::string& magText)
{
    const bool held =
        WaitUntil([&] { return ReadAll(s.DataFile()) == gps && ReadAll(mag->GetDataFileName()) == magText; });
    s.Writer()->WaitForRenames();
    mag->GetDataFileWriter()->WaitForRenames();
    return held;
}

const std::string kDate = "05/12/21";

// Feeds d one record stamped with the local time of ms, as its device would
// have read it then; returns the record.
std::string FeedStamped(CRecordDevice* d, double ms)
{
    std::string date, time;
    LocalTexts(ms, date, time);
    const std::string r = StampedRecord("R", date, time);
    d->client->Feed(r, ms);
    return r;
}

struct ClockScope
{
    ManualClock clock;
    ClockScope() { SetPcClock(&clock); }
    ~ClockScope() { SetPcClock(nullptr); }
};

} // namespace

TEST(IncrementalLogging, ClosingHours)
{
    const int hours[] = {1, 2, 3, 4, 8, 12, 24};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(GetIncrementalLogHours(i), hours[i]);
    EXPECT_EQ(GetIncrementalLogHours(-1), -1);
    EXPECT_EQ(GetIncrementalLogHours(7), -1);

    const struct
    {
        int hours, last, hour;
        bool closes;
    } cases[] = {
        {1, 5, 6, true},    {2, 5, 6, true},    {2, 6, 7, false},  {3, 2, 3, true},   {4, 23, 0, true},
        {8, 7, 8, true},    {8, 7, 9, false},   {8, 9, 16, true},  {8, 23, 0, true},  {8, 8, 9, false},
        {12, 11, 12, false}, {12, 12, 13, true}, {12, 11, 13, false}, {12, 23, 0, true}, {12, 0, 1, false},
        {24, 23, 0, true},  {24, 22, 0, false}, {24, 12, 13, false}, {-1, 23, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsIncrementalClosingHour(c.hours, c.last, c.hour), c.closes) << c.hours << ": " << c.last << "->"
                                                                                << c.hour;

    const std::pair<int, const char*> texts[] = {
        {0, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23"},
        {4, "0,8,16"},
        {5, "Closed at midnight and noon"},
        {6, "Closed at midnight"},
        {9, "Invalid log interval"},
    };
    for (const auto& [index, text] : texts)
        EXPECT_EQ(IncrementalClosingTimesText(1, index), text);
    EXPECT_EQ(IncrementalClosingTimesText(0, 4), "");
}

TEST(IncrementalLogging, PeriodNamesSizesAndMarks)
{
    std::string name, date, time;
    EXPECT_EQ(MakeIncrementalFileName(StampedRecord("ABC", kDate, "13:00:00.120"), name, 0, nullptr, nullptr), 1);
    EXPECT_EQ(name, "05_12_21__13");
    name.clear();
    EXPECT_EQ(MakeIncrementalFileName(StampedRecord("X", kDate, "23:59:59.870"), name, 1, &date, &time), 1);
    EXPECT_EQ(name, "05_12_21__24");
    EXPECT_EQ(date, kDate);
    EXPECT_EQ(time, "23:59:59.870");
    name = "keep";
    EXPECT_EQ(MakeIncrementalFileName("no_blanks_at_all\r\n", name, 0, nullptr, nullptr), -1);
    EXPECT_EQ(MakeIncrementalFileName("one blank", name, 0, nullptr, nullptr), -1);
    EXPECT_EQ(name, "keep");

    EXPECT_EQ(InsertPeriodText("/d/north.Survey.Echo.E1", "05_12_21__13__14."),
              "/d/north.Survey.05_12_21__13__14.Echo.E1");
    EXPECT_EQ(InsertPeriodText("/d/north.Survey.LineNumber", "05_12_21__23__24."),
              "/d/north.Survey.05_12_21__23__24.LineNumber");
    EXPECT_EQ(InsertPeriodText("/d/x.Survey.old/north.dat.E1", "05_12_21__13__14."),
              "/d/x.Survey.old/north.dat.E1.05_12_21__13__14");

    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0.00 Kb"},          {1048575, "1024.00 Kb"}, {1048576, "1.00 Mb"},
        {1073741823, "1024.00 Mb"}, {1073741824, "1.00 GB"}, {5ull << 32, "20.00 GB"},
    };
    for (const auto& [size, text] : sizes)
        EXPECT_EQ(FormatDataFileSize(size), text) << size;

    const std::string record = StampedRecord("ABC", kDate, "13:45:12.123");
    EXPECT_EQ(InsertEventMarks(record, "17 4 "), "ABC 17 4  05/12/21 13:45:12.123\r\n");
    EXPECT_EQ(InsertEventMarks(record, ""), record);
    // A binary record carries its stamp after one blank and no line end; the
    // marks still stand apart from its bytes.
    const std::string binary = std::string("\x01\x02", 2) + " 05/12/21 13:45:12.123";
    EXPECT_EQ(InsertEventMarks(binary, "17 "), std::string("\x01\x02", 2) + " 17  05/12/21 13:45:12.123");
}

TEST(IncrementalLogging, RecordParsersSurviveGarbage)
{
    std::mt19937 rng(13);
    const std::string alphabet = " /:.0123456789\r\nAZ\xb0";
    for (int i = 0; i < 3000; ++i) {
        std::string s(rng() % 60, ' ');
        for (char& c : s)
            c = alphabet[rng() % alphabet.size()];
        std::string name, date, time;
        MakeIncrementalFileName(s, name, 1, &date, &time);
        double ms = 0;
        RecordTimeToMs(date, time, ms);
        InsertEventMarks(s, "1 ");
        EXPECT_LT(name.size(), 300u);
    }
}

TEST(DataFileWriter, RecordsCarryTheirStampAndActiveMarksAndBlankLinesAreSkipped)
{
    MessageRecorder boxes;
    WriterScope s;
    ASSERT_TRUE(s.Open());
    s.dev->StartLogging();
    const std::string a = StampedRecord("ABC", kDate, "13:45:12.123");
    const std::string blank = StampedRecord("   ", kDate, "13:45:12.200");
    const std::string b = StampedRecord("$GPGGA,1", kDate, "13:45:12.300");
    ASSERT_TRUE(s.FeedAndWait({a, blank}, a.size(), 1));

    SetTtlEventMark(0, 3, 17);
    SetTtlEventMark(1, -1, 99); // inactive
    const std::string marked = "$GPGGA,1 17  05/12/21 13:45:12.300\r\n";
    ASSERT_TRUE(s.FeedAndWait({b}, a.size() + marked.size(), 2));
    ResetEventMarks();

    EXPECT_EQ(ReadAll(s.DataFile()), a + marked);
    EXPECT_EQ(s.dev->Forwarded(), (std::vector<std::string>{a, marked}));
    EXPECT_EQ(s.Writer()->GetRecordCount(), 2);
    EXPECT_TRUE(boxes.texts.empty());
}

namespace {

// Channels kept alive by the test: a call that reaches a released channel, or a
// release during a call, is counted instead of touching freed memory.
struct WatchedChannel : IRecorderChannel
{
    std::atomic<int> inCall{0};
    std::atomic<bool> released{false};
    std::atomic<int>* misuse;
    explicit WatchedChannel(std::atomic<int>* m) : misuse(m) {}
    void Release() override
    {
        if (inCall)
            ++*misuse;
        released = true;
    }
    void SetState(int) override {}
    int GetStatus(IRecorderStatus** status) override
    {
        struct Status : IRecorderStatus
        {
            void SetText(const std::string&) override {}
            void Update() override {}
            void Release() override { delete this; }
        };
        ++inCall;
        if (released)
            ++*misuse;
        // Long enough for a release on the other thread to land inside the call.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
        *status = new Status;
        --inCall;
        return 0;
    }
};

struct WatchedRecorder : IChartRecorder
{
    std::atomic<int> misuse{0};
    std::deque<WatchedChannel> channels;
    int CreateChannel(const std::string&, int, int, int, double, int, IRecorderChannel** channel) override
    {
        *channel = &channels.emplace_back(&misuse);
        return 0;
    }
};

} // namespace

TEST(DataFileWriter, TheSizeShowsSafelyWhileTheRecorderChannelComesAndGoes)
{
    WriterScope s;
    WatchedRecorder recorder;
    s.open.survey->m_recorderObject = &recorder;
    ASSERT_TRUE(s.Open());
    std::atomic<bool> stop{false};
    // The writer thread's own size display, the UI's re-open of a survey's
    // files and a status read, all while the UI thread swaps the channel.
    std::thread writerSide([&] {
        while (!stop) {
            s.Writer()->ShowFileSize();
            s.dev->CreateDataFile(s.base, OPEN_ALWAYS);
            (void)s.Writer()->GetSizeText();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        s.dev->CreateRecorderChannel();
        s.dev->ReleaseRecorderChannel();
    }
    stop = true;
    writerSide.join();
    EXPECT_EQ(recorder.misuse.load(), 0);
    s.dev->CloseDataFile();
    s.open.survey->m_recorderObject = nullptr;
}

TEST(DataFileWriter, LoggingOffForwardsAndCountsButWritesNothing)
{
    WriterScope s;
    ASSERT_TRUE(s.Open());
    const std::string a = StampedRecord("ABC", kDate, "13:45:12.123");
    ASSERT_TRUE(s.FeedAndWait({a, a, a}, 0, 3));
    EXPECT_EQ(s.Writer()->GetRecordCount(), 3);
    EXPECT_EQ(ReadAll(s.DataFile()), "");

    s.dev->StartLogging();
    ASSERT_TRUE(s.FeedAndWait({a}, a.size(), 4));
    s.dev->StopLogging();
    ASSERT_TRUE(s.FeedAndWait({a}, a.size(), 5));
    EXPECT_EQ(ReadAll(s.DataFile()), a);
}

TEST(DataFileWriter, OpenAlwaysAppendsCreateAlwaysEmpties)
{
    const std::string a = StampedRecord("NEW", kDate, "13:45:12.123");
    for (int mode : {OPEN_ALWAYS, CREATE_ALWAYS}) {
        WriterScope s;
        WriteFile(s.DataFile(), "OLD\r\n");
        ASSERT_TRUE(s.Open(mode));
        s.dev->StartLogging();
        const std::uint64_t start = mode == OPEN_ALWAYS ? 5 : 0;
        ASSERT_TRUE(s.FeedAndWait({a}, start + a.size(), 1)) << mode;
        EXPECT_EQ(ReadAll(s.DataFile()), (mode == OPEN_ALWAYS ? "OLD\r\n" : "") + a);
    }
}

namespace {

class CTriggerRecordDevice : public CRecordDevice, public ITriggerSyncDevice
{
public:
    int IsLoggingSynchronizedWithTrigger() const override { return 1; }
};

// A magnetometer of the triggered family, known to the writer by its class name.
class CT27XRecordDevice : public CRecordDevice
{
public:
    static const CRuntimeClass classT27X;
    const CRuntimeClass* GetRuntimeClass() const override { return &classT27X; }
};
const CRuntimeClass CT27XRecordDevice::classT27X = {"CT27XMag", sizeof(CT27XRecordDevice), 1, nullptr,
                                                   RUNTIME_CLASS(CTestDevice), &typeid(CT27XRecordDevice)};

std::string Numbered(int i)
{
    return StampedRecord("R" + std::to_string(i), kDate, "13:45:12.123");
}

} // namespace

TEST(DataFileWriter, TriggerSynchronisationHoldsBackTheFirstRecordsAfterTheStart)
{
    ResetStartupSkipCount();
    WriterScope s;
    auto* trigger = new CTriggerRecordDevice;
    trigger->SetAlias("TRG");
    s.open.survey->AddDevice(trigger);
    auto* mag = new CT27XRecordDevice;
    mag->SetAlias("MAG");
    s.open.survey->AddDevice(mag);
    ASSERT_EQ(trigger->CreateDataFile(s.base, CREATE_ALWAYS), 1);
    ASSERT_EQ(mag->CreateDataFile(s.base, CREATE_ALWAYS), 1);

    for (int i = 1; i <= 100; ++i)
        trigger->client->Feed(Numbered(i));
    ASSERT_TRUE(WaitUntil([&] { return trigger->ForwardedCount() == 100; }));
    EXPECT_EQ(GetStartupSkipCount(), 120);

    trigger->StartLogging();
    mag->StartLogging();
    std::string expected;
    for (int i = 101; i <= 130; ++i) {
        trigger->client->Feed(Numbered(i));
        if (i >= 121)
            expected += Numbered(i);
    }
    ASSERT_TRUE(WaitUntil([&] { return trigger->GetDataFileWriter()->GetSize() == expected.size(); }));
    EXPECT_EQ(ReadAll(s.base + ".Tester.TRG"), expected);

    // The magnetometer compares its own count with the same number.
    std::string magExpected;
    for (int i = 1; i <= 125; ++i) {
        mag->client->Feed(Numbered(i));
        if (i > 120)
            magExpected += Numbered(i);
    }
    ASSERT_TRUE(WaitUntil([&] { return mag->GetDataFileWriter()->GetSize() == magExpected.size(); }));
    EXPECT_EQ(ReadAll(s.base + ".Tester.MAG"), magExpected);
    ResetStartupSkipCount();
}

TEST(DataFileWriter, HourlyRotationNamesThePeriodAndClosesTheLine)
{
    MessageRecorder boxes;
    ClockScope pc;
    pc.clock.ms = static_cast<long long>(LocalMs(2021, 5, 12, 12, 59, 0, 0));
    WriterScope s;
    ASSERT_TRUE(s.StartHourlyLogging(12));
    const std::string lineStart = ReadAll(s.base + ".LineNumber");
    ASSERT_EQ(lineStart, "START LINE 12 0.00  05/12/21 12:59:00.000\r\n");

    const std::string r1 = StampedRecord("A", kDate, "13:00:00.120"); // the first record only sets the hour
    const std::string r2 = StampedRecord("B", kDate, "13:59:59.870");
    const std::string r3 = StampedRecord("C", kDate, "14:00:00.010");
    ASSERT_TRUE(s.FeedAndWait({r1, r2, r3}, r3.size(), 3));
    s.Writer()->WaitForRenames();

    const std::string period = s.dir.File("north.Survey.05_12_21__13__14.");
    EXPECT_EQ(ReadAll(period + "Tester.E1"), r1 + r2);
    EXPECT_EQ(ReadAll(s.DataFile()), r3);
    EXPECT_EQ(ReadAll(period + "LineNumber"), lineStart + "STOP  LINE 12 0.00 05/12/21 13:59:59.999\r\n");
    EXPECT_EQ(ReadAll(s.base + ".LineNumber"), "START LINE 13 0.00 05/12/21 14:00:00.000\r\n");
    EXPECT_EQ(s.open.survey->GetLineNumber(), 13);
    EXPECT_EQ(s.open.survey->m_currentLine.IsStarted(), 1);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(FilesIn(s.dir.path).size(), 4u); // no temporary left
}

// A spectrometer's binary record holds any byte, line feeds and blanks among
// them, before its stamp: the closed period is still named by its records' own
// stamps and kept whole.
TEST(DataFileWriter, AClosedPeriodOfBinaryRecordsIsNamedByItsRecordsStampsAndKept)
{
    // The sync pair, a header counting up through LF (10) and CR (13), sums.
    std::string spectrum = "UU";
    for (int i = 2; i < 64; ++i)
        spectrum += static_cast<char>(i < 30 ? i : i * 7);
    const std::string blanksFirst = std::string("UU\x01 \x02 07", 9) + "\n" + spectrum.substr(10);
    for (const std::string& bytes : {spectrum, blanksFirst}) {
        WriterScope s;
        s.open.survey->m_incrementalLogging = 1;
        s.open.survey->m_incrementalPeriod = 0;
        ASSERT_EQ(s.open.survey->LoadSurveyLogs(s.base, CREATE_ALWAYS, 0), 1);
        ASSERT_EQ(s.open.survey->StartLogging(), 1);
        const std::string r1 = bytes + " " + kDate + " 13:10:00.000\r\n";
        const std::string r2 = bytes + " " + kDate + " 13:59:59.500\r\n";
        const std::string r3 = bytes + " " + kDate + " 14:00:00.100\r\n";
        ASSERT_TRUE(s.FeedAndWait({r1, r2, r3}, r3.size(), 3));
        s.Writer()->WaitForRenames();

        EXPECT_EQ(ReadAll(s.dir.File("north.Survey.05_12_21__13__14.Tester.E1")), r1 + r2);
        EXPECT_EQ(ReadAll(s.DataFile()), r3);
        EXPECT_EQ(FilesIn(s.dir.path),
                  (std::vector<std::string>{"north.Survey.05_12_21__13__14.LineNumber",
                                            "north.Survey.05_12_21__13__14.Tester.E1", "north.Survey.LineNumber",
                                            "north.Survey.Tester.E1"}));
    }
}

namespace {

// Hourly files, with a period of the 13 to 14 hours already on disk: that
// period's name, without the device's ending.
std::string HourlyWithAnEarlierPeriod(WriterScope& s)
{
    s.open.survey->m_incrementalLogging = 1;
    s.open.survey->m_incrementalPeriod = 0;
    const std::string hours13 = s.dir.File("north.Survey.05_12_21__13__14");
    WriteFile(hours13 + ".Tester.E1", "EARLIER\r\n");
    return hours13;
}

} // namespace

// The clock set back closes the same hours again: the later records keep the
// period's name with the next free number beside the earlier file, the line
// file of the period goes with them, nothing stays under a temporary name and
// the operator is told once.
TEST(DataFileWriter, RotationNeverOverwritesAnEarlierPeriodOfTheSameHours)
{
    MessageRecorder boxes(IDCANCEL);
    WriterScope s;
    const std::string hours13 = HourlyWithAnEarlierPeriod(s);
    WriteFile(hours13 + ".LineNumber", "EARLIER LINES\r\n");
    ASSERT_EQ(s.open.survey->LoadSurveyLogs(s.base, CREATE_ALWAYS, 0), 1);
    ASSERT_EQ(s.open.survey->StartLogging(), 1);
    const std::string r1 = StampedRecord("A", kDate, "13:10:00.000");
    const std::string r2 = StampedRecord("B", kDate, "13:59:00.000");
    const std::string r3 = StampedRecord("C", kDate, "14:00:00.010");
    // Set back: 14 to 13 closes the hour of C, then the 13 to 14 hours close again.
    const std::string r4 = StampedRecord("D", kDate, "13:20:00.000");
    const std::string r5 = StampedRecord("E", kDate, "13:59:30.000");
    const std::string r6 = StampedRecord("F", kDate, "14:00:00.500");
    ASSERT_TRUE(s.FeedAndWait({r1, r2, r3, r4, r5, r6}, r6.size(), 6));
    s.Writer()->WaitForRenames();
    QCoreApplication::processEvents();

    EXPECT_EQ(ReadAll(hours13 + ".Tester.E1"), "EARLIER\r\n");
    EXPECT_EQ(ReadAll(hours13 + ".LineNumber"), "EARLIER LINES\r\n");
    EXPECT_EQ(ReadAll(s.dir.File("north.Survey.05_12_21__13__14-2.Tester.E1")), r1 + r2);
    EXPECT_EQ(ReadAll(s.dir.File("north.Survey.05_12_21__14__15.Tester.E1")), r3);
    EXPECT_EQ(ReadAll(s.dir.File("north.Survey.05_12_21__13__14-3.Tester.E1")), r4 + r5);
    EXPECT_EQ(ReadAll(s.DataFile()), r6);
    // Nothing under a temporary name.
    EXPECT_EQ(FilesIn(s.dir.path), (std::vector<std::string>{
                         "north.Survey.05_12_21__13__14-2.LineNumber", "north.Survey.05_12_21__13__14-2.Tester.E1",
                         "north.Survey.05_12_21__13__14-3.LineNumber", "north.Survey.05_12_21__13__14-3.Tester.E1",
                         "north.Survey.05_12_21__13__14.LineNumber", "north.Survey.05_12_21__13__14.Tester.E1",
                         "north.Survey.05_12_21__14__15.LineNumber", "north.Survey.05_12_21__14__15.Tester.E1",
                         "north.Survey.LineNumber", "north.Survey.Tester.E1"}));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "The data file " + hours13 + ".Tester.E1 already exists. The records of its hours were "
                              "saved as " + hours13 + "-2.Tester.E1, and those of any later period that meets an "
                              "existing file likewise.");
}

TEST(DataFileWriter, APeriodThatCannotBeNamedStaysBesideTheFileAndABoxNamesIt)
{
    MessageRecorder boxes(IDCANCEL);
    WriterScope s;
    const std::string hours13 = HourlyWithAnEarlierPeriod(s);
    for (int copy = 2; copy <= PERIOD_COPY_LIMIT; ++copy)
        WriteFile(hours13 + "-" + std::to_string(copy) + ".Tester.E1", "EARLIER\r\n");
    ASSERT_EQ(s.open.survey->LoadSurveyLogs(s.base, CREATE_ALWAYS, 0), 1);
    ASSERT_EQ(s.open.survey->StartLogging(), 1);
    const std::string r1 = StampedRecord("A", kDate, "13:10:00.000");
    const std::string r2 = StampedRecord("BB", kDate, "14:00:00.010");
    ASSERT_TRUE(s.FeedAndWait({r1, r2}, r2.size(), 2));
    s.Writer()->WaitForRenames();
    QCoreApplication::processEvents();

    std::string temp;
    for (const auto& name : FilesIn(s.dir.path))
        if (name.rfind("varnok_tmp", 0) == 0)
            temp = s.dir.File(name);
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(ReadAll(temp), r1);
    // The period's lines keep its own name.
    EXPECT_TRUE(std::filesystem::exists(hours13 + ".LineNumber"));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "The data file could not be named " + hours13 + ".Tester.E1. It was kept as " + temp + ".");
}

namespace {
// Told as a line starts, after its START record.
class CFeedingLightBar : public ILightBar
{
public:
    std::function<void()> onLogging;
    int Refresh() override { return 0; }
    void SetLogging(int on) override
    {
        if (on && onLogging)
            onLogging();
    }
};
} // namespace

// The writer takes a device's records on its own thread, some time after they
// were stamped: whenever it takes them, the records stamped from the line's
// START to its STOP are those in the file.
TEST(DataFileWriter, EveryRecordStampedFromTheLinesStartToItsStopIsInTheFile)
{
    ClockScope pc;
    ManualClock& clock = pc.clock;
    const double t0 = LocalMs(2021, 5, 12, 13, 45, 12, 123);
    clock.ms = static_cast<long long>(t0);
    CFeedingLightBar bar;
    WriterScope s;
    ASSERT_EQ(s.open.survey->LoadSurveyLogs(s.base, CREATE_ALWAYS, 0), 1);
    s.open.survey->m_lightBarInterface = &bar;
    // Stamped just after START, and taken by the writer before the survey
    // has told the light bar.
    const std::string first = StampedRecord("FIRST", kDate, "13:45:12.124");
    bar.onLogging = [&] {
        s.dev->client->Feed(first, t0 + 1);
        WaitUntil([&] { return s.dev->ForwardedCount() == 1; });
    };
    ASSERT_EQ(s.open.survey->StartLogging(), 1);
    EXPECT_EQ(s.dev->ForwardedCount(), 1u);
    ASSERT_EQ(ReadAll(s.base + ".LineNumber").rfind("START LINE 0 0.00  05/12/21 13:45:12.123\r\n", 0), 0u);

    clock.ms = static_cast<long long>(t0 + 1000);
    ASSERT_EQ(s.open.survey->StopLogging(), 1);
    // Stamped before STOP, taken only after it; then the first after it, and
    // nothing after that is the line's.
    const std::string last = StampedRecord("LAST", kDate, "13:45:13.000");
    const std::string after = StampedRecord("AFTER", kDate, "13:45:13.124");
    const std::string late = StampedRecord("LATE", kDate, "13:45:13.100");
    s.dev->client->Feed(last, t0 + 877);
    s.dev->client->Feed(after, t0 + 1001);
    s.dev->client->Feed(late, t0 + 977);
    EXPECT_TRUE(WaitUntil([&] { return s.dev->ForwardedCount() == 4; }));
    EXPECT_EQ(ReadAll(s.DataFile()), first + last);
    s.open.survey->m_lightBarInterface = nullptr;
}

namespace {
// A device whose writer takes a record as its logging is about to start.
class CStartingDevice : public CRecordDevice
{
public:
    std::function<void()> beforeStart;
    int StartLogging() override
    {
        if (beforeStart)
            beforeStart();
        return CRecordDevice::StartLogging();
    }
};
} // namespace

// A record the writer takes just before its device logs is not the line's only
// as long as the line's START comes after it: every record stamped from START
// on is in the file, also one the writer takes before the device has started.
TEST(DataFileWriter, ARecordTakenBeforeItsDeviceLogsIsOneStampedBeforeTheLinesStart)
{
    ClockScope pc;
    ManualClock& clock = pc.clock;
    clock.ms = static_cast<long long>(LocalMs(2021, 5, 12, 13, 45, 12, 123));
    TempDir dir;
    OpenSurveyScope open;
    auto* dev = new CStartingDevice;
    open.survey->AddDevice(dev);
    dev->SetAlias("E1");
    const std::string base = dir.File("north.Survey");
    ASSERT_EQ(open.survey->LoadSurveyLogs(base, CREATE_ALWAYS, 0), 1);
    auto stamped = [&](const std::string& raw) {
        const double ms = static_cast<double>(clock.ms.load());
        std::string date, time;
        LocalTexts(ms, date, time);
        const std::string record = StampedRecord(raw, date, time);
        dev->client->Feed(record, ms);
        return std::make_pair(record, ms);
    };
    std::pair<std::string, double> edge;
    dev->beforeStart = [&] {
        edge = stamped("EDGE");
        WaitUntil([&] { return dev->ForwardedCount() == 1; });
        clock.ms += 1; // the device takes its time to start
    };
    ASSERT_EQ(open.survey->StartLogging(), 1);
    ASSERT_EQ(dev->ForwardedCount(), 1u);
    const auto after = stamped("AFTER");
    ASSERT_TRUE(WaitUntil([&] { return dev->ForwardedCount() == 2; }));

    const std::vector<std::string> lines = ReadTextLines(base + ".LineNumber");
    ASSERT_EQ(lines.size(), 1u);
    double start = 0, edgeAt = 0;
    ASSERT_EQ(ParseTimeDate(lines[0].c_str(), &start), 1);
    ASSERT_EQ(ParseTimeDate(edge.first.c_str(), &edgeAt), 1);
    EXPECT_EQ(ReadAll(dev->GetDataFileName()), (edgeAt >= start ? edge.first : "") + after.first) << lines[0];
}

// In the hour a zone repeats as daylight saving ends, the texts of a period's
// records name two instants: the period ends where its last hour ends, after
// the repeated hour, and every row of the repeated hour keeps its line.
TEST(DataFileWriter, AHourlyPeriodEndsWhereItsLastHourEndsAlsoAfterTheHourTheZoneRepeats)
{
    ZoneScope zone("America/New_York");
    ClockScope pc;
    ManualClock& clock = pc.clock;
    // 1 November 2026: 01:59:59 EDT (05:59:59 UTC) is followed by 01:00:00 EST.
    const double edt0130 = 1793511000000.0; // 05:30 UTC
    const double est0100 = edt0130 + 1800000.0;
    WriterScope s;
    s.open.survey->m_incrementalLogging = 1;
    s.open.survey->m_incrementalPeriod = 0;
    s.open.survey->m_currentLine.SetLineNumber(20);
    ASSERT_EQ(s.open.survey->LoadSurveyLogs(s.base, CREATE_ALWAYS, 0), 1);
    clock.ms = static_cast<long long>(edt0130 - 1000);
    ASSERT_EQ(s.open.survey->StartLogging(), 1);

    std::string expected, closing;
    const double stamps[] = {edt0130, est0100 - 100, est0100, est0100 + 3599900, est0100 + 3600000};
    for (double ms : stamps) {
        std::string date, time;
        LocalTexts(ms, date, time);
        const std::string r = StampedRecord("M", date, time);
        (ms < est0100 + 3600000 ? expected : closing) += r;
        s.dev->client->Feed(r, ms);
    }
    ASSERT_EQ(expected.substr(0, 22), "M  11/01/26 01:30:00.0");
    clock.ms = static_cast<long long>(est0100 + 3600100);
    ASSERT_TRUE(WaitUntil([&] { return s.dev->ForwardedCount() == 5 && s.Writer()->GetSize() == closing.size(); }));
    s.Writer()->WaitForRenames();

    EXPECT_EQ(ReadAll(s.dir.File("north.Survey.11_01_26__01__02.Tester.E1")), expected);
    EXPECT_EQ(s.open.survey->GetLineNumber(), 21);
    struct Case { double t; int line; };
    for (const Case& c : {Case{edt0130, 20}, Case{est0100 - 100, 20}, Case{est0100 + 1800000, 20},
                          Case{est0100 + 3599999, 20}, Case{est0100 + 3600000, 21}}) {
        int number = -1;
        EXPECT_EQ(s.open.survey->m_currentLine.GetLineAt(c.t, number), 1) << c.t - edt0130;
        EXPECT_EQ(number, c.line) << c.t - edt0130;
    }
}

// Each device closes its period at its own first record of the new hour: the
// first device's last record may come well before another device's, and its
// first of the new hour well after. The period's line takes every record of
// every device's closed file, and the next line every record after them from
// the moment the first device has closed, whichever device that is.
TEST(DataFileWriter, EveryRecordOfEveryDevicesClosedPeriodIsInThePeriodsLine)
{
    for (const bool firstDeviceFirst : {true, false}) {
        SCOPED_TRACE(firstDeviceFirst ? "the first device closes first" : "another device closes first");
        ClockScope pc;
        pc.clock.ms = static_cast<long long>(LocalMs(2021, 5, 12, 13, 59, 0, 0));
        WriterScope s;
        CRecordDevice* mag = s.AddSecondDevice();
        ASSERT_TRUE(s.StartHourlyLogging(12));

        struct Record
        {
            CRecordDevice* device;
            int second, ms;
        };
        // The first device (a GPS) once a second, the other ten times a second.
        const std::vector<Record> gps = {{s.dev, 59, 200}, {s.dev, 60, 200}};
        const std::vector<Record> other = {{mag, 59, 300}, {mag, 59, 600}, {mag, 59, 900}, {mag, 60, 50}};
        std::map<CRecordDevice*, std::string> closed, open;
        auto feed = [&](const std::vector<Record>& records) {
            for (const Record& r : records) {
                const double ms = LocalMs(2021, 5, 12, 13, 59, r.second, r.ms);
                std::string date, time;
                LocalTexts(ms, date, time);
                const std::string text = StampedRecord("R", date, time);
                (r.second < 60 ? closed : open)[r.device] += text;
                r.device->client->Feed(text, ms);
            }
            // Closed: its new file holds its record of the new hour alone.
            const CRecordDevice* d = records.front().device;
            return WaitUntil([&] { return ReadAll(d->GetDataFileName()) == open[records.front().device]; });
        };
        int number = -1;
        auto lineAt = [&](const Record& r) {
            number = -1;
            s.open.survey->m_currentLine.GetLineAt(LocalMs(2021, 5, 12, 13, 59, r.second, r.ms), number);
            return number;
        };
        const Record& firstNew = firstDeviceFirst ? gps.back() : other.back();
        ASSERT_TRUE(feed(firstDeviceFirst ? gps : other));
        // Rows of the new hour go to the next line from the first closing on.
        EXPECT_TRUE(WaitUntil([&] { return lineAt(firstNew) == 13; })) << number;
        ASSERT_TRUE(feed(firstDeviceFirst ? other : gps));
        s.Writer()->WaitForRenames();
        mag->GetDataFileWriter()->WaitForRenames();

        const std::string period = s.dir.File("north.Survey.05_12_21__13__14.");
        EXPECT_EQ(ReadAll(period + "Tester.E1"), closed[s.dev]);
        EXPECT_EQ(ReadAll(period + "Tester.M1"), closed[mag]);
        const std::string lines = ReadAll(period + "LineNumber");
        EXPECT_NE(lines.find("STOP  LINE 12 0.00 05/12/21 13:59:59.999\r\n"), std::string::npos) << lines;
        EXPECT_EQ(ReadAll(s.base + ".LineNumber"), "START LINE 13 0.00 05/12/21 14:00:00.000\r\n");
        EXPECT_EQ(s.open.survey->GetLineNumber(), 13);
        for (const std::vector<Record>* records : {&gps, &other})
            for (const Record& r : *records)
                EXPECT_EQ(lineAt(r), r.second < 60 ? 12 : 13) << r.device->GetAlias() << " " << r.second << "." << r.ms;
    }
}

// As daylight saving ends the zone's hour 01 lasts two hours: a device that
// meets it only in its second reading, after a gap, closes the same period as
// the devices that met it at its start, and the line moves on once.
TEST(DataFileWriter, AnHourTheZoneRepeatsEndsOnePeriodHoweverLateADeviceMeetsIt)
{
    ZoneScope zone("America/New_York");
    ClockScope pc;
    const double edt0100 = 1793509200000.0; // 1 November 2026, 05:00 UTC
    pc.clock.ms = static_cast<long long>(edt0100 - 600000);
    WriterScope s;
    CRecordDevice* mag = s.AddSecondDevice();
    ASSERT_TRUE(s.StartHourlyLogging(20));
    // The other device goes on through 01:00 EDT; the first is silent from
    // 00:50 EDT to 01:10 EST.
    FeedStamped(s.dev, edt0100 - 600000);
    FeedStamped(mag, edt0100 - 100);
    const std::string magNew = FeedStamped(mag, edt0100 + 100);
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(mag->GetDataFileName()) == magNew; }));
    const std::string gpsNew = FeedStamped(s.dev, edt0100 + 3600000 + 600000);
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(s.DataFile()) == gpsNew; }));
    s.Writer()->WaitForRenames();
    mag->GetDataFileWriter()->WaitForRenames();

    EXPECT_EQ(s.open.survey->GetLineNumber(), 21);
    EXPECT_EQ(ReadAll(s.base + ".LineNumber"), "START LINE 21 0.00 11/01/26 01:00:00.000\r\n");
    int number = -1;
    EXPECT_EQ(s.open.survey->m_currentLine.GetLineAt(edt0100 + 3600000 + 600000, number), 1);
    EXPECT_EQ(number, 21);
}

// Stamped records with their instants, as a link gives them: a clock set back
// an hour just after the hour closes the new hour's period at once, and that
// period's line stops at its last record, not before it began. A period that
// holds no stamped record closes no line and holds up none after it.
TEST(DataFileWriter, AClockSetBackEndsThePeriodsLineAtItsLastRecord)
{
    MessageRecorder boxes(IDCANCEL);
    ClockScope pc;
    pc.clock.ms = static_cast<long long>(LocalMs(2021, 5, 12, 13, 59, 0, 0));
    WriterScope s;
    ASSERT_TRUE(s.StartHourlyLogging(0));
    const std::string started = ReadAll(s.base + ".LineNumber");
    auto feed = [&](const std::string& raw, double ms) {
        std::string date, time;
        LocalTexts(ms, date, time);
        const std::string r = StampedRecord(raw, date, time);
        s.dev->client->Feed(r, ms);
        return r;
    };
    const std::string r1 = feed("A", LocalMs(2021, 5, 12, 13, 59, 58, 0));
    const std::string r2 = feed("B", LocalMs(2021, 5, 12, 14, 0, 0, 100));
    const std::string r3 = feed("C", LocalMs(2021, 5, 12, 13, 0, 0, 200));
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(s.DataFile()) == r3; }));
    s.Writer()->WaitForRenames();

    const std::string hours13 = s.dir.File("north.Survey.05_12_21__13__14.");
    const std::string hours14 = s.dir.File("north.Survey.05_12_21__14__15.");
    EXPECT_EQ(ReadAll(hours13 + "Tester.E1"), r1);
    EXPECT_EQ(ReadAll(hours14 + "Tester.E1"), r2);
    EXPECT_EQ(ReadAll(hours13 + "LineNumber"), started + "STOP  LINE 0 0.00 05/12/21 13:59:59.999\r\n");
    EXPECT_EQ(ReadAll(hours14 + "LineNumber"),
              "START LINE 1 0.00 05/12/21 14:00:00.000\r\nSTOP  LINE 1 0.00 05/12/21 14:00:00.100\r\n");
    EXPECT_EQ(ReadAll(s.base + ".LineNumber"), "START LINE 2 0.00 05/12/21 14:00:00.101\r\n");

    // A record without a stamp alone in its period: the next period's line closes all the same.
    const std::string junk = "JUNK 12\r\n";
    s.dev->client->Feed(junk, 0);
    feed("D", LocalMs(2021, 5, 12, 13, 10, 0, 0));
    const std::string r5 = feed("E", LocalMs(2021, 5, 12, 14, 0, 0, 300));
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(s.DataFile()) == r5; }));
    s.Writer()->WaitForRenames();
    QCoreApplication::processEvents(); // the box for the hours 13 closed again
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(ReadAll(s.base + ".LineNumber"), "START LINE 4 0.00 05/12/21 14:00:00.000\r\n");
}

// Stop Logging two milliseconds after the hour: the writer still writes the
// record stamped a millisecond after it, and so closes the period, after the
// line's STOP is in the file. The line keeps that one STOP, and the next line
// is the one after it.
TEST(DataFileWriter, AStopAtTheHourWritesOneStop)
{
    ClockScope pc;
    pc.clock.ms = static_cast<long long>(LocalMs(2021, 5, 12, 13, 59, 0, 0));
    WriterScope s;
    ASSERT_TRUE(s.StartHourlyLogging(12));
    auto feed = [&](double ms) {
        std::string date, time;
        LocalTexts(ms, date, time);
        const std::string r = StampedRecord("R", date, time);
        s.dev->client->Feed(r, ms);
        return r;
    };
    const std::string last = feed(LocalMs(2021, 5, 12, 13, 59, 59, 500));
    ASSERT_TRUE(WaitUntil([&] { return s.Writer()->GetSize() == last.size(); }));
    pc.clock.ms = static_cast<long long>(LocalMs(2021, 5, 12, 14, 0, 0, 2));
    ASSERT_EQ(s.open.survey->StopLogging(), 1);
    const std::string first = feed(LocalMs(2021, 5, 12, 14, 0, 0, 1));
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(s.DataFile()) == first; }));
    s.Writer()->WaitForRenames();

    EXPECT_EQ(ReadAll(s.dir.File("north.Survey.05_12_21__13__14.LineNumber")),
              "START LINE 12 0.00  05/12/21 13:59:00.000\r\nSTOP  LINE 12 0.00  05/12/21 14:00:00.002 \r\n");
    EXPECT_EQ(ReadAll(s.base + ".LineNumber"), "");
    EXPECT_EQ(s.open.survey->GetLineNumber(), 13);
}

// Stop Logging before the hour and Start Logging after it: the period is closed
// only by the first record after the start. Its files hold what was logged in
// it, the line file too; the line started again keeps its number and its START
// in the current line file, with the records it covers.
TEST(DataFileWriter, ALineStartedAgainAfterTheHourStaysInTheCurrentFiles)
{
    ClockScope pc;
    auto at = [](int h, int m, int s, int ms) { return LocalMs(2021, 5, 12, h, m, s, ms); };
    pc.clock.ms = static_cast<long long>(at(13, 40, 0, 0));
    WriterScope s;
    CRecordDevice* mag = s.AddSecondDevice();
    ASSERT_TRUE(s.StartHourlyLogging(12));
    const std::string gps13 = FeedStamped(s.dev, at(13, 45, 0, 0)), mag13 = FeedStamped(mag, at(13, 49, 59, 500));
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(mag->GetDataFileName()) == mag13; }));
    pc.clock.ms = static_cast<long long>(at(13, 50, 0, 0));
    s.open.survey->StopLogging();
    pc.clock.ms = static_cast<long long>(at(14, 10, 0, 0));
    ASSERT_EQ(s.open.survey->StartLogging(), 2);
    const std::string gps14 = FeedStamped(s.dev, at(14, 10, 0, 100)), mag14 = FeedStamped(mag, at(14, 10, 0, 200));
    ASSERT_TRUE(BothFilesHold(s, mag, gps14, mag14));

    const std::string period = s.dir.File("north.Survey.05_12_21__13__14.");
    EXPECT_EQ(ReadAll(period + "Tester.E1"), gps13);
    EXPECT_EQ(ReadAll(period + "Tester.M1"), mag13);
    EXPECT_EQ(ReadAll(period + "LineNumber"),
              "START LINE 12 0.00  05/12/21 13:40:00.000\r\nSTOP  LINE 12 0.00  05/12/21 13:50:00.000 \r\n");
    EXPECT_EQ(ReadAll(s.base + ".LineNumber"), "START LINE 13 0.00  05/12/21 14:10:00.000\r\n");
    EXPECT_EQ(s.open.survey->GetLineNumber(), 13);
    int number = -1;
    EXPECT_EQ(s.open.survey->m_currentLine.GetLineAt(at(14, 10, 0, 100), number), 1);
    EXPECT_EQ(number, 13);

    // The next hour ends the line started again as it ends any.
    const std::string gps15 = FeedStamped(s.dev, at(15, 0, 0, 100));
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(s.DataFile()) == gps15; }));
    s.Writer()->WaitForRenames();
    EXPECT_EQ(ReadAll(s.dir.File("north.Survey.05_12_21__14__15.LineNumber")),
              "START LINE 13 0.00  05/12/21 14:10:00.000\r\nSTOP  LINE 13 0.00 05/12/21 14:59:59.999\r\n");
    EXPECT_EQ(ReadAll(s.base + ".LineNumber"), "START LINE 14 0.00 05/12/21 15:00:00.000\r\n");
}

namespace {

// A survey continued with hourly files over the files of an earlier run; the
// clock outlives the survey.
struct ContinuedScope : ClockScope, WriterScope
{
    // The earlier run's records and line records on disk, then the survey
    // opened again and logging started, on line number line, at startMs.
    bool Continue(const std::map<std::string, std::string>& earlier, int line, double startMs, int period = 0)
    {
        for (const auto& [name, bytes] : earlier)
            WriteFile(base + name, bytes);
        open.survey->m_incrementalLogging = 1;
        open.survey->m_incrementalPeriod = period;
        open.survey->m_currentLine.SetLineNumber(line);
        clock.ms = static_cast<long long>(startMs);
        const int devices = open.survey->GetDeviceCount();
        return open.survey->LoadSurveyLogs(base, OPEN_ALWAYS, 0) == devices && open.survey->StartLogging() == devices;
    }
};

double Dec26(int day, int h, int m, int s, int ms) { return LocalMs(2026, 12, day, h, m, s, ms); }

} // namespace

// Logged on 12/10 up to 14:00:43 and continued on 12/11 at 13:59:15: the
// earlier run's records close as their own period, named by what they hold,
// with their line records, before the first record of the continued run; the
// new run's hour then closes at 14:00 with its own line.
TEST(DataFileWriter, AContinuedSurveyClosesTheEarlierRunsRecordsAsAPeriodOfTheirOwn)
{
    ContinuedScope s;
    CRecordDevice* mag = s.AddSecondDevice();
    const std::string gpsEarlier =
        StampedRecord("G", "12/10/26", "14:00:00.100") + StampedRecord("G", "12/10/26", "14:00:43.100");
    const std::string magEarlier =
        StampedRecord("M", "12/10/26", "14:00:00.050") + StampedRecord("M", "12/10/26", "14:00:43.050");
    const std::string linesEarlier =
        "START LINE 1 0.00 12/10/26 14:00:00.000\r\nSTOP  LINE 1 0.00  12/10/26 14:00:43.500 \r\n";
    ASSERT_TRUE(s.Continue({{".Tester.E1", gpsEarlier}, {".Tester.M1", magEarlier}, {".LineNumber", linesEarlier}}, 2,
                           Dec26(11, 13, 59, 15, 0)));

    std::string gps13 = FeedStamped(s.dev, Dec26(11, 13, 59, 15, 200));
    gps13 += FeedStamped(s.dev, Dec26(11, 13, 59, 59, 200));
    std::string mag13 = FeedStamped(mag, Dec26(11, 13, 59, 15, 100));
    mag13 += FeedStamped(mag, Dec26(11, 13, 59, 59, 100));
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(s.DataFile()) == gps13 && ReadAll(mag->GetDataFileName()) == mag13; }));
    const std::string gps14 = FeedStamped(s.dev, Dec26(11, 14, 0, 0, 200));
    const std::string mag14 = FeedStamped(mag, Dec26(11, 14, 0, 0, 100));
    ASSERT_TRUE(BothFilesHold(s, mag, gps14, mag14));

    const std::string earlier = s.dir.File("north.Survey.12_10_26__14__15.");
    EXPECT_EQ(ReadAll(earlier + "Tester.E1"), gpsEarlier);
    EXPECT_EQ(ReadAll(earlier + "Tester.M1"), magEarlier);
    EXPECT_EQ(ReadAll(earlier + "LineNumber"), linesEarlier);
    const std::string hour13 = s.dir.File("north.Survey.12_11_26__13__14.");
    EXPECT_EQ(ReadAll(hour13 + "Tester.E1"), gps13);
    EXPECT_EQ(ReadAll(hour13 + "Tester.M1"), mag13);
    EXPECT_EQ(ReadAll(hour13 + "LineNumber"),
              "START LINE 2 0.00  12/11/26 13:59:15.000\r\nSTOP  LINE 2 0.00 12/11/26 13:59:59.999\r\n");
    EXPECT_EQ(ReadAll(s.base + ".LineNumber"), "START LINE 3 0.00 12/11/26 14:00:00.000\r\n");
    EXPECT_EQ(s.open.survey->GetLineNumber(), 3);
    EXPECT_EQ(FilesIn(s.dir.path).size(), 9u); // nothing under a temporary name
}

// Whether the earlier run's records close at the first record of the continued
// run: when a closing time of the interval lies between them, however long
// the break, and only then.
TEST(DataFileWriter, AContinuedSurveyClosesTheEarlierRunsFileWhenItBeginsInAnotherPeriod)
{
    struct Case
    {
        int period; // interval index
        const char* earlierTime;
        double firstMs;
        const char* closed; // the earlier records' period, or none
    };
    const Case cases[] = {
        {0, "14:30:00.000", Dec26(11, 9, 10, 0, 0), "12_10_26__14__15"},  // the next morning
        {0, "14:00:43.000", Dec26(11, 14, 10, 0, 0), "12_10_26__14__15"}, // the next day in the same hour
        {0, "14:00:43.000", Dec26(10, 14, 50, 0, 0), nullptr},
        {1, "14:00:43.000", Dec26(10, 17, 10, 0, 0), "12_10_26__14__15"}, // 16:00 between
        {1, "14:00:43.000", Dec26(10, 15, 10, 0, 0), nullptr},
        {5, "11:00:00.000", Dec26(10, 14, 0, 0, 0), "12_10_26__11__12"},  // 13:00 between
        {5, "13:10:00.000", Dec26(10, 23, 0, 0, 0), nullptr},
        {6, "23:10:00.000", Dec26(11, 0, 10, 0, 0), "12_10_26__23__24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.period) + " " + c.earlierTime + " " + std::to_string(c.firstMs));
        ContinuedScope s;
        const std::string earlier = StampedRecord("E", "12/10/26", c.earlierTime);
        ASSERT_TRUE(s.Continue({{".Tester.E1", earlier}}, 4, c.firstMs - 1000, c.period));
        const std::string first = FeedStamped(s.dev, c.firstMs);
        const std::string now = c.closed ? first : earlier + first;
        ASSERT_TRUE(WaitUntil([&] { return ReadAll(s.DataFile()) == now; }));
        s.Writer()->WaitForRenames();

        // A line file without the earlier run's lines stays the current one.
        std::vector<std::string> files{"north.Survey.LineNumber", "north.Survey.Tester.E1"};
        if (c.closed) {
            files.insert(files.begin(), std::string("north.Survey.") + c.closed + ".Tester.E1");
            EXPECT_EQ(ReadAll(s.dir.File(files.front())), earlier);
        }
        EXPECT_EQ(FilesIn(s.dir.path), files);
        EXPECT_EQ(s.open.survey->GetLineNumber(), 4);
    }
}

// Logging stopped at 14:00 left the GPS's last record at 13:59:59.9 and the
// magnetometer's at 14:00:00.2 (its hour 13 closed already, with the line
// file). Continued in the earlier run's last hour, that hour goes on in the
// current files, its line records with its records; only the GPS's hour 13
// closes, alone. Continued in a later hour every file closes, named by what
// it holds, the line file once, whichever device's first record comes first.
TEST(DataFileWriter, AContinuedSurveysFilesEndingEitherSideOfAnHourCloseTogetherOrNotAtAll)
{
    struct Case
    {
        double startMs;
        bool magFirst; // the magnetometer's first record of this run comes before the GPS's
        bool closes;
    };
    const Case cases[] = {
        {Dec26(10, 14, 30, 0, 0), true, false},
        {Dec26(10, 14, 30, 0, 0), false, false},
        {Dec26(10, 15, 30, 0, 0), true, true},
        {Dec26(10, 15, 30, 0, 0), false, true},
    };
    const std::string gpsEarlier =
        StampedRecord("G", "12/10/26", "13:30:00.000") + StampedRecord("G", "12/10/26", "13:59:59.900");
    const std::string magEarlier = StampedRecord("M", "12/10/26", "14:00:00.200");
    const std::string linesEarlier =
        "START LINE 2 0.00 12/10/26 14:00:00.000\r\nSTOP  LINE 2 0.00  12/10/26 14:00:00.300 \r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.startMs) + (c.magFirst ? " magnetometer first" : " GPS first"));
        ContinuedScope s;
        CRecordDevice* mag = s.AddSecondDevice();
        ASSERT_TRUE(s.Continue({{".Tester.E1", gpsEarlier}, {".Tester.M1", magEarlier}, {".LineNumber", linesEarlier}},
                               3, c.startMs));
        // One device's first record, and every period it closed named, before the other's.
        auto feed = [&](double ms) {
            std::string gps, magText;
            for (bool magTurn : {c.magFirst, !c.magFirst}) {
                CRecordDevice* d = magTurn ? mag : s.dev;
                std::string& text = magTurn ? magText : gps;
                text = FeedStamped(d, ms + (magTurn ? 100 : 200));
                const std::string file = d->GetDataFileName();
                EXPECT_TRUE(WaitUntil([&] {
                    const std::string now = ReadAll(file);
                    return now.size() >= text.size() && now.compare(now.size() - text.size(), text.size(), text) == 0;
                }));
                d->GetDataFileWriter()->WaitForRenames();
            }
            return std::make_pair(gps, magText);
        };
        const auto [gps, magText] = feed(c.startMs);
        const std::string start = "START LINE 3 0.00  " + std::string(c.closes ? "12/10/26 15:30" : "12/10/26 14:30") +
                                  ":00.000\r\n";
        if (c.closes) {
            EXPECT_EQ(ReadAll(s.dir.File("north.Survey.12_10_26__13__14.Tester.E1")), gpsEarlier);
            EXPECT_EQ(ReadAll(s.dir.File("north.Survey.12_10_26__14__15.Tester.M1")), magEarlier);
            EXPECT_EQ(ReadAll(s.dir.File("north.Survey.12_10_26__14__15.LineNumber")), linesEarlier);
            EXPECT_EQ(ReadAll(s.DataFile()), gps);
            EXPECT_EQ(ReadAll(mag->GetDataFileName()), magText);
            EXPECT_EQ(ReadAll(s.base + ".LineNumber"), start);
            EXPECT_EQ(FilesIn(s.dir.path).size(), 6u);
            continue;
        }
        EXPECT_EQ(ReadAll(s.dir.File("north.Survey.12_10_26__13__14.Tester.E1")), gpsEarlier);
        EXPECT_EQ(ReadAll(s.DataFile()), gps);
        EXPECT_EQ(ReadAll(mag->GetDataFileName()), magEarlier + magText);
        EXPECT_EQ(ReadAll(s.base + ".LineNumber"), linesEarlier + start);
        EXPECT_EQ(FilesIn(s.dir.path).size(), 4u);

        // The next hour closes the earlier run's last period with this run's records.
        feed(Dec26(10, 15, 0, 0, 0));
        const std::string hour14 = s.dir.File("north.Survey.12_10_26__14__15.");
        EXPECT_EQ(ReadAll(hour14 + "Tester.E1"), gps);
        EXPECT_EQ(ReadAll(hour14 + "Tester.M1"), magEarlier + magText);
        EXPECT_EQ(ReadAll(hour14 + "LineNumber"), linesEarlier + start + "STOP  LINE 3 0.00 12/10/26 14:59:59.999\r\n");
        EXPECT_EQ(ReadAll(s.base + ".LineNumber"), "START LINE 4 0.00 12/10/26 15:00:00.000\r\n");
    }
}

// The clock set back between two runs: the continued run's first record reads
// an hour before the earlier run's last one. The earlier records still close
// on their own, and the line started in this run goes on, under its number, in
// the current line file.
TEST(DataFileWriter, AContinuedSurveysLineStaysItsOwnAfterTheClockWasSetBack)
{
    ContinuedScope s;
    const std::string earlier = StampedRecord("E", "12/11/26", "14:00:43.000");
    const std::string lines = "START LINE 1 0.00  12/11/26 14:00:10.000\r\nSTOP  LINE 1 0.00  12/11/26 14:00:44.000 \r\n";
    ASSERT_TRUE(s.Continue({{".Tester.E1", earlier}, {".LineNumber", lines}}, 2, Dec26(11, 13, 58, 0, 0)));
    const std::string first = FeedStamped(s.dev, Dec26(11, 13, 58, 0, 500));
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(s.DataFile()) == first; }));
    s.Writer()->WaitForRenames();

    EXPECT_EQ(ReadAll(s.dir.File("north.Survey.12_11_26__14__15.Tester.E1")), earlier);
    EXPECT_EQ(ReadAll(s.dir.File("north.Survey.12_11_26__14__15.LineNumber")), lines);
    EXPECT_EQ(ReadAll(s.base + ".LineNumber"), "START LINE 2 0.00  12/11/26 13:58:00.000\r\n");
    EXPECT_EQ(s.open.survey->GetLineNumber(), 2);
    int number = -1;
    EXPECT_EQ(s.open.survey->m_currentLine.GetLineAt(Dec26(11, 13, 58, 0, 500), number), 1);
    EXPECT_EQ(number, 2);
}

// Within a run the closing hours close, as ever; a record of another date
// closes too, whatever its hour: a break in logging of a day or more never
// puts two days in one period.
TEST(DataFileWriter, ARecordOfAnotherDateClosesThePeriod)
{
    struct Case
    {
        int period;
        const char* before[2]; // date, time
        const char* after[2];
        const char* closed;
    };
    const Case cases[] = {
        {0, {"05/12/21", "14:30:00.000"}, {"05/13/21", "14:10:00.000"}, "05_12_21__14__15"},
        {6, {"05/12/21", "22:00:00.000"}, {"05/13/21", "00:10:00.000"}, "05_12_21__22__23"},
        {4, {"05/12/21", "07:59:00.000"}, {"05/12/21", "09:00:00.000"}, nullptr}, // hour 8 had no record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closed ? c.closed : "none");
        WriterScope s;
        s.open.survey->m_incrementalLogging = 1;
        s.open.survey->m_incrementalPeriod = c.period;
        ASSERT_EQ(s.open.survey->LoadSurveyLogs(s.base, CREATE_ALWAYS, 0), 1);
        ASSERT_EQ(s.open.survey->StartLogging(), 1);
        const std::string r1 = StampedRecord("A", c.before[0], c.before[1]);
        const std::string r2 = StampedRecord("B", c.after[0], c.after[1]);
        s.dev->client->Feed(r1);
        s.dev->client->Feed(r2);
        ASSERT_TRUE(WaitUntil([&] { return ReadAll(s.DataFile()) == (c.closed ? r2 : r1 + r2); }));
        s.Writer()->WaitForRenames();
        if (c.closed) {
            EXPECT_EQ(ReadAll(s.dir.File(std::string("north.Survey.") + c.closed + ".Tester.E1")), r1);
        }
        EXPECT_EQ(FilesIn(s.dir.path).size(), c.closed ? 4u : 2u);
    }
}

TEST(DataFileWriter, FullDiskStopsLoggingWithTheMessageAndKeepsWhatWasWritten)
{
    WriterScope s;
    ASSERT_TRUE(s.Open());
    int posted = 0;
    const HWND frame = RegisterMessageTarget([&](UINT msg, WPARAM w, LPARAM l) {
        // for this survey alone: a message for it is dropped once it has closed
        if (msg == WM_USER + 1 && w == 1 && l == s.open.survey->GetSurveyNumber())
            ++posted;
    });
    SetMainWindowHandle(frame);
    s.dev->StartLogging();

    // The file may grow to 100 bytes: the third 37-byte record does not fit.
    const std::string r = StampedRecord("0123456789AB", kDate, "13:45:12.123");
    ASSERT_EQ(r.size(), 37u);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool fed = s.FeedAndWait({r, r, r}, 2 * r.size(), 3);
    const bool stopped = WaitUntil([&] { return s.Writer()->GetLogging() == 0; });
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(fed);
    ASSERT_TRUE(stopped);

    EXPECT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return posted == 1;
    }));
    EXPECT_EQ(ReadAll(s.DataFile()), r + r); // whole records only
    SetMainWindowHandle(NULL_HWND);
    UnregisterMessageTarget(frame);
}

// --- a recording killed with SIGKILL

namespace {
constexpr char kChildDir[] = "VARNOK_RECORDING_CHILD_DIR";
}

// Runs only as the child of the test below: records until it is killed.
TEST(RecordingChild, RecordsUntilKilled)
{
    const char* dir = std::getenv(kChildDir);
    if (!dir)
        GTEST_SKIP() << "runs as the child of KilledRecordingLeavesWholeLinesAndContinues";
    OpenSurveyScope open;
    auto* dev = new CRecordDevice;
    open.survey->AddDevice(dev);
    dev->SetAlias("E1");
    ASSERT_EQ(dev->CreateDataFile(std::string(dir) + "/north.Survey", OPEN_ALWAYS), 1);
    dev->StartLogging();
    for (int i = 0;; ++i) {
        dev->client->Feed(StampedRecord("LINE" + std::to_string(i) + std::string(i % 50, 'x'), kDate, "13:45:12.123"));
        if (i % 64 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(DataFileWriter, KilledRecordingLeavesWholeLinesAndContinues)
{
    TempDir dir;
    setenv(kChildDir, dir.path.c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    pid_t pid = fork();
    if (pid == 0) {
        execl(self.c_str(), self.c_str(), "--gtest_filter=RecordingChild.RecordsUntilKilled", nullptr);
        _exit(127);
    }
    unsetenv(kChildDir);
    ASSERT_GT(pid, 0);
    const std::string file = dir.File("north.Survey.Tester.E1");
    const bool grew =
        WaitUntil([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 200000; }, 20000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(grew);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string bytes = ReadAll(file);
    const std::regex whole("LINE[0-9]+x*  05/12/21 13:45:12\\.123");
    std::size_t start = 0, lines = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2, ++lines)
        ASSERT_TRUE(std::regex_match(bytes.substr(start, end - start), whole)) << "line " << lines;
    EXPECT_GT(lines, 1000u);

    // Continuing the survey appends after what the killed run left.
    WriterScope s;
    std::filesystem::copy_file(file, s.DataFile());
    ASSERT_TRUE(s.Open(OPEN_ALWAYS));
    s.dev->StartLogging();
    const std::string next = StampedRecord("NEXT", kDate, "13:45:13.000");
    ASSERT_TRUE(s.FeedAndWait({next}, bytes.size() + next.size(), 1));
    EXPECT_EQ(ReadAll(s.DataFile()), bytes + next);
}
