// The interpolator device running its engine: start from the settings, the log
// file, the print interfaces, and a survey's outputs end to end on loopback
// and a pseudo-terminal.
#include "CollectTestUtil.h"
#include "ManualClock.h"

#include "devices/Alarm.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/PrintLibrary.h"
#include "devices/SurveyContext.h"
#include "devices/links/ComPort.h"
#include "instruments/gps/Gps.h"
#include "interpolator/AuxPositions.h"
#include "interpolator/InterpolatorPrint.h"
#include "magnetometers/T41Mag.h"
#include "output/NetSocket.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "platform/MailboxTable.h"
#include "platform/Socket.h"
#include "platform/TimeStamp.h"
#include "platform/Words.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace itest;

namespace {

struct Context : CSurveyContext
{
    std::string path;
    SurveySettings settings;
    Context() { SetSurveyContext(this); }
    ~Context() override { SetSurveyContext(nullptr); }
    SurveySettings GetSettings() const override { return settings; }
    std::string GetCurrentSurveyPath() const override { return path; }
};

// A loopback port nothing listens on once this returns; 0 when none was had.
std::uint16_t FreeLoopbackPort()
{
    auto probe = TcpListen(MakeInAddr("127.0.0.1"), 0, 1);
    return probe ? probe->LocalPort() : 0;
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// How often the row of the sample fed at second s stands in a log.
int RowsOf(const std::string& text, int s)
{
    const std::string key = "\n" + std::to_string(48000 + s) + ".000000 ";
    int n = 0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        ++n;
    return n;
}

// The clock of the recording: the instruments' lines arrive, and the line
// record stamps its START and STOP, at the time it shows.
ManualClock g_clock;

// A line that arrives at ms moves the clock on to it.
void Arrive(double ms)
{
    const long long t = static_cast<long long>(ms);
    if (t > g_clock.ms.load())
        g_clock.ms = t;
}

class InterpolatorRunTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        context.path = Path("Survey");
        SetMessageBoxResponder([this](const std::string& t, UINT) {
            boxes.push_back(t);
            return IDCANCEL;
        });
        g_clock.ms = static_cast<long long>(T0);
        SetPcClock(&g_clock);
    }
    void TearDown() override
    {
        SetMessageBoxResponder(nullptr);
        survey.m_interpolator.Remove();
        survey.m_playback = 0;
        SetOpenSurvey(nullptr);
        SetAlarmViewFactory(nullptr);
        SetPcClock(nullptr);
        EngineTest::TearDown();
    }
    // Logging as the program starts and stops it: the survey's line starts before
    // the interpolator's log and stops after it.
    int StartLogging(CInterpolator& ip)
    {
        survey.m_currentLine.StartLine();
        return ip.StartLogging();
    }
    int StopLogging(CInterpolator& ip)
    {
        const int stopped = ip.StopLogging();
        survey.m_currentLine.StopLine();
        return stopped;
    }
    // On, in geographic output about 3 E, with no automatic reset or gradient.
    static void EnableGeographic(CInterpolator& ip)
    {
        ip.m_bEnabled = 1;
        ip.m_iAutoResetSec = 0;
        ip.m_bGradient = 0;
        ip.m_dCentralMeridian = 3.0;
        ip.m_bGeographic = 1;
    }
    // Logging in geographic output.
    void StartGeographicLogging(CInterpolator& ip)
    {
        EnableGeographic(ip);
        ASSERT_EQ(ip.Start(), 1);
        ASSERT_EQ(StartLogging(ip), 1);
    }
    // The same, with the engine fed as the hour ends: sample s is at
    // 22:13:20.5 + s seconds, so the hour ends between 2799 and 2800.
    void StartLoggingBeforeTheHour(CInterpolator& ip) { StartGeographicLogging(ip); }
    std::string LogName() const { return Path("Survey.INTERPOLATOR.INT"); }
    std::string FinishedHourName() const { return Path("Survey.11_14_23__22__23.INTERPOLATOR.INT"); }
    // Rows first to last each once: before the hour in the finished hour's file,
    // from it on in the live log, which starts with its header.
    void ExpectRowsSplitAtTheHour(int first, int last) const
    {
        const std::string old = ReadFile(FinishedHourName());
        const std::string live = ReadFile(LogName());
        ASSERT_GT(RowsOf(old, first), 0) << "no finished hour";
        EXPECT_EQ(live.rfind("MAG1 MAG2 DATE TIME ", 0), 0u);
        for (int s = first; s <= last; ++s) {
            EXPECT_EQ(RowsOf(old, s), s < 2800 ? 1 : 0) << s;
            EXPECT_EQ(RowsOf(live, s), s < 2800 ? 0 : 1) << s;
        }
    }
    Context context;
    CDeviceArray survey;
    std::vector<std::string> boxes;
};

// A GPS and a two-sensor magnetometer feeding an interpolator as the processing
// threads do: a fix each second, a sample half a second after it. A receiver
// paces its samples: each waits for the engine to drain the last, as a burst
// larger than a stream's ring is dropped whole by design.
struct Instruments
{
    static bool Creating(int on)
    {
        g_bCreatingDevice = on;
        return true;
    }
    bool creating = Creating(1);
    CGps gps;
    CT41Mag mag;
    Instruments() { Creating(0); }
    void Feed(CInterpolator& ip, int from, int to)
    {
        for (int s = from; s < to; ++s) {
            WaitDrained(ip, 2000);
            Fix(ip, s);
            Sample(ip, s);
        }
    }
    static bool WaitDrained(CInterpolator& ip, int ms = 10000)
    {
        return WaitFor([&] {
            CCollect* e = ip.GetEngine();
            return e->GetQueuedBytes(CCollect::STREAM_GPS) + e->GetQueuedBytes(CCollect::STREAM_MAGN) == 0;
        }, ms);
    }
    void Fix(CInterpolator& ip, int s)
    {
        const double fix[5] = {3.0, 50.0 + 0.00002 * s, 1, 8, 12.3};
        Arrive(T0 + s * 1000.0);
        std::lock_guard lock(ip.GetLock());
        ip.CollectSample(&gps, nullptr, T0 + s * 1000.0, 5, fix);
    }
    void Sample(CInterpolator& ip, int s)
    {
        const double field[2] = {48000.0 + s, 48000.5 + s};
        Arrive(T0 + s * 1000.0 + 500.0);
        std::lock_guard lock(ip.GetLock());
        ip.CollectSample(&mag, nullptr, T0 + s * 1000.0 + 500.0, 2, field);
    }
};

// An interpolator whose engine pass can be held at a row, as a slow disk or a
// loaded machine holds it, past the engine's query time-out.
struct HeldInterpolator : CInterpolator
{
    std::atomic<int> armed{0}, holding{0}, released{0}, closing{0};
    std::atomic<double> heldAt{0};
    // Set: the next log length the test thread reports waits, as a loaded machine
    // may keep it, until the held pass is let go and the engine has reported one.
    std::atomic<bool> slowTestThreadReport{false};
    std::atomic<int> engineReports{0};
    std::atomic<int> resets{0};
    std::atomic<int> hours{-1};
    const std::thread::id testThread = std::this_thread::get_id();
    int GetIncrementalLogHours() const override { return hours.load(); }
    void ReportToRecorder(double absoluteMs, int flag) override
    {
        if (flag == 2) {
            ++resets;
            return;
        }
        if (!armed.exchange(0))
            return;
        heldAt = absoluteMs;
        holding = 1;
        WaitFor([&] { return released.exchange(0) == 1 || closing.load(); }, 60000);
        holding = 0;
    }
    void OnLogFileClosed(long long length) override
    {
        const bool engine = std::this_thread::get_id() != testThread;
        if (!engine && slowTestThreadReport.exchange(false)) {
            const int before = engineReports.load();
            released = 1;
            WaitFor([&] { return engineReports.load() > before; });
        }
        CInterpolator::OnLogFileClosed(length);
        if (engine)
            ++engineReports;
    }
    // The engine calls back until it is removed: before this object goes.
    ~HeldInterpolator() override
    {
        closing = 1;
        Remove();
    }
};

// Fixes first to last go ahead of their samples, then sample first: its pass is
// held at a row, and the samples fed while it is held are drained in that pass.
bool HoldWithFixesAhead(HeldInterpolator& ip, Instruments& in, int first, int last)
{
    for (int s = first; s <= last; ++s)
        in.Fix(ip, s);
    if (!Instruments::WaitDrained(ip))
        return false;
    ip.armed = 1;
    in.Sample(ip, first);
    return WaitFor([&] { return ip.holding.load() == 1; });
}

// Whether this process has the file open.
bool IsOpen(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec)
        return false;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec))
        if (std::filesystem::read_symlink(fd.path(), ec) == target)
            return true;
    return false;
}

// The instruments go on after a stop, and the stopped line's log is let go of
// once their data has gone past its STOP: whether it has, after another second.
template <class Feed>
bool RunPastTheStop(Feed& feed, const std::string& log)
{
    feed(1);
    return !IsOpen(log);
}

// The LINE column of the row of sample s in a log; empty when the row is not there.
std::string LineOf(const std::string& text, int s)
{
    std::istringstream lines(text);
    std::string row;
    std::getline(lines, row);
    const std::vector<std::string> names = SplitWords(row);
    const size_t column = static_cast<size_t>(std::find(names.begin(), names.end(), "LINE") - names.begin());
    const std::string key = std::to_string(48000 + s) + ".000000 ";
    while (std::getline(lines, row))
        if (row.rfind(key, 0) == 0) {
            const std::vector<std::string> words = SplitWords(row);
            return column < words.size() ? words[column] : std::string();
        }
    return {};
}

} // namespace

TEST_F(InterpolatorRunTest, StartBuildsTheEngineFromTheSettingsAndDisabledRemovesIt)
{
    CInterpolator& ip = survey.m_interpolator;
    ip.m_bEnabled = 1;
    ip.m_bTrkEnabled = 1;
    ip.m_iTrkTargets = 3;
    ip.m_sTrkTargetList = "3 5  7";
    ip.m_posPoints = {{2, 180.005f, 5}, {2, 179.98f, 5}, {0, 90, 1}, {1, 270, 2}};
    ip.m_dCableLayback = 12.0;
    ip.m_dGpsTowDistance = 2.0;
    ip.m_dFalseEasting = 100.0;
    ip.m_bSerialOut = 1;
    ip.m_iSerialPort = 250; // nothing behind COM251
    ASSERT_EQ(ip.Start(), 1);
    CCollect* e = ip.GetEngine();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ip.IsEngineRunning(), 1);
    ASSERT_TRUE(e->m_aux);
    EXPECT_EQ(e->m_aux->GetKind(0), 16);
    EXPECT_EQ(e->m_aux->GetKind(1), 32);
    EXPECT_EQ(e->m_aux->GetKind(2), 2);
    EXPECT_EQ(e->m_aux->GetKind(3), 4);
    EXPECT_EQ(e->GetTargetNumber(0), 3);
    EXPECT_EQ(e->GetTargetNumber(1), 5);
    EXPECT_EQ(e->GetTargetNumber(2), 7);
    EXPECT_EQ(e->m_cable, 10.0);
    EXPECT_EQ(e->m_shift, 2.0);
    EXPECT_EQ(e->m_falseEasting, 500100.0);
    EXPECT_EQ(e->m_serial, nullptr);
    EXPECT_EQ(boxes, std::vector<std::string>{"Interpolator output: Can not open COM251 for writing"});

    ip.m_bEnabled = 0;
    EXPECT_EQ(ip.Start(), 1);
    EXPECT_EQ(ip.GetEngine(), nullptr);
    EXPECT_EQ(ip.IsEngineRunning(), 0);

    CInterpolator orphan;
    EXPECT_EQ(orphan.Start(), 0);
    EXPECT_EQ(orphan.Remove(), 0);
}

TEST_F(InterpolatorRunTest, TheFirstMagnetometerToDeliverDescribesTheSensorTable)
{
    CInterpolator& ip = survey.m_interpolator;
    ip.m_bEnabled = 1;
    g_bCreatingDevice = 1;
    CT41Mag t41;
    CT27XMag t27;
    g_bCreatingDevice = 0;
    const double field[4] = {48000.0, 48001.0, 48002.0, 48003.0};
    // A family that delivers later leaves the table as the first described it.
    struct Case { CDevice* first; CDevice* second; int rows; };
    for (const Case& c : {Case{&t41, &t27, 2}, Case{&t27, &t41, 4}}) {
        ASSERT_EQ(ip.Start(), 1);
        EXPECT_EQ(ip.GetMagnetometerSensorCount(), 0);
        std::lock_guard lock(ip.GetLock());
        ip.CollectSample(c.first, nullptr, T0, 4, field);
        EXPECT_EQ(ip.GetMagnetometerSensorCount(), c.rows);
        ip.CollectSample(c.second, nullptr, T0 + 500.0, 4, field);
        EXPECT_EQ(ip.GetMagnetometerSensorCount(), c.rows);
    }
}

TEST_F(InterpolatorRunTest, LogSizeTextAndLoggingAppends)
{
    EXPECT_EQ(CInterpolator::FormatLogSize(1048575), "1024.00 Kb");
    EXPECT_EQ(CInterpolator::FormatLogSize(1048576), "1.00 Mb");
    EXPECT_EQ(CInterpolator::FormatLogSize(0), "0.00 Kb");

    CInterpolator& ip = survey.m_interpolator;
    EXPECT_EQ(ip.StartLogging(), 0); // no engine
    EXPECT_EQ(ip.StopLogging(), 0);
    ip.m_bEnabled = 1;
    ASSERT_EQ(ip.Start(), 1);
    const std::string log = Path("Survey.INTERPOLATOR.INT");
    { std::ofstream(log, std::ios::binary) << "old row\r\n"; }
    EXPECT_EQ(StartLogging(ip), 1);
    EXPECT_EQ(ip.m_sLogFileName, log);
    EXPECT_EQ(StopLogging(ip), 1);
    // No data comes: the stopped line's rows may yet come, until the engine goes.
    EXPECT_TRUE(IsOpen(log));
    ASSERT_EQ(ip.Start(), 1);
    EXPECT_EQ(ip.m_iLogFileSize.load(), 9);
    EXPECT_EQ(ReadFile(log), "old row\r\n");
    ip.ReportLogFileSize(1024 - 9);
    EXPECT_EQ(ip.m_szSizeText, "1.00 Kb");

    // A restart keeps the size of the file the next logging appends to.
    ASSERT_EQ(ip.Start(), 1);
    EXPECT_EQ(ip.m_iLogFileSize.load(), 9);
    ip.ReportLogFileSize(1024 - 9);
    EXPECT_EQ(ip.m_szSizeText, "1.00 Kb");

    // A changed setting restarts the engine while it logs: the size shown then is
    // that of the log the engine let go of, which the next logging appends to.
    ASSERT_NO_FATAL_FAILURE(StartGeographicLogging(ip));
    Instruments in;
    in.Feed(ip, 0, 20);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).size() > 200; }));
    ASSERT_EQ(ip.Start(), 1);
    const std::string logged = ReadFile(log);
    EXPECT_EQ(ip.m_iLogFileSize.load(), static_cast<int>(logged.size()));
    EXPECT_EQ(ip.m_szSizeText, CInterpolator::FormatLogSize(static_cast<long long>(logged.size())));
}

TEST_F(InterpolatorRunTest, ALogFileChangeThatFindsAPlayedRowBeingStoredIsMadeOnceItIsStored)
{
    SetOpenSurvey(&survey);
    survey.m_playback = 1;
    {
        HeldInterpolator ip;
        ip.SetOwner(&survey);
        EnableGeographic(ip);
        ASSERT_EQ(ip.Start(), 1);
        ASSERT_GT(ip.GetEngineMailbox(), 0);
        ASSERT_EQ(ip.StartLogging(), 1);
        const std::string log = Path("Survey.INTERPOLATOR.INT");
        ASSERT_TRUE(IsOpen(log));
        ip.armed = 1;
        const std::string row =
            "48000.000000 11/14/23 22:13:25.000 3.0000000 50.0100000 3.0000000 49.9990000 0 0 1 10.000 1 R 2.00 10.00 ";
        ASSERT_TRUE(WaitFor([&] { return MailboxSend(ip.GetEngineMailbox(), row.c_str(), static_cast<int>(row.size())) > 0; }));
        ASSERT_TRUE(WaitFor([&] { return ip.holding.load() == 1; }));
        EXPECT_EQ(ip.StopLogging(), 1); // after the engine's query time-out: queued
        EXPECT_TRUE(IsOpen(log));
        ip.released = 1;
        EXPECT_TRUE(WaitFor([&] { return !IsOpen(log); }));
    }
    survey.m_playback = 0;
    SetOpenSurvey(nullptr);
}

TEST_F(InterpolatorRunTest, ALogFileIsClosedOnlyOnceTheEngineHasLetGoOfIt)
{
    HeldInterpolator ip;
    ip.SetOwner(&survey);
    ASSERT_NO_FATAL_FAILURE(StartGeographicLogging(ip));
    const std::string log = LogName();
    Instruments in;
    int next = 0;
    auto feed = [&](int count) {
        in.Feed(ip, next, next + count);
        next += count;
    };
    // Rows wait for a fix or two after their sample: the next row due holds its pass.
    auto holdNextPass = [&] {
        ip.armed = 1;
        feed(2);
        return WaitFor([&] { return ip.holding.load() == 1; });
    };
    auto heldSample = [&] { return static_cast<int>(std::lround((ip.heldAt.load() - T0 - 500.0) / 1000.0)); };
    auto release = [&] {
        ip.released = 1;
        return WaitFor([&] { return ip.holding.load() == 0; });
    };
    feed(20);

    // Stop Logging while a pass holds the engine past its query time-out; then
    // the program opens another file. The held rows still go to the log only.
    ASSERT_TRUE(holdNextPass());
    const int first = heldSample();
    ASSERT_GE(first, next - 4);
    EXPECT_EQ(StopLogging(ip), 1);
    EXPECT_TRUE(IsOpen(log));
    const std::string otherName = Path("other.txt");
    std::FILE* other = std::fopen(otherName.c_str(), "wb+");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(release());
    ASSERT_TRUE(WaitFor([&] { return RunPastTheStop(feed, log); }));
    std::fclose(other);
    EXPECT_EQ(ReadFile(otherName), "");
    const std::string stopped = ReadFile(log);
    EXPECT_EQ(RowsOf(stopped, first), 1);
    EXPECT_TRUE(WaitFor([&] { return ip.m_iLogFileSize.load() == static_cast<int>(stopped.size()); }));
    EXPECT_EQ(ip.GetOutputSize(), 0);

    // Start, Stop and Start Logging while a pass is held: every row once, one header.
    ASSERT_EQ(StartLogging(ip), 1);
    feed(2);
    ASSERT_TRUE(holdNextPass());
    const int held = heldSample();
    EXPECT_EQ(StartLogging(ip), 1);
    EXPECT_EQ(StopLogging(ip), 1);
    EXPECT_EQ(StartLogging(ip), 1);
    ASSERT_TRUE(release());
    feed(4);
    const int last = next - 3;
    ASSERT_TRUE(WaitFor([&] { return RowsOf(ReadFile(log), last) == 1; }));
    EXPECT_EQ(StopLogging(ip), 1);
    ASSERT_TRUE(WaitFor([&] { return RunPastTheStop(feed, log); }));
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.rfind("MAG1 MAG2 DATE TIME ", 0), 0u);
    EXPECT_EQ(text.find("MAG1 ", 1), std::string::npos);
    for (int s = 0; s <= last; ++s) {
        // Rows due while logging was stopped are not there; none is there twice.
        EXPECT_LE(RowsOf(text, s), 1) << s;
        if (s >= held) {
            EXPECT_EQ(RowsOf(text, s), 1) << s;
        }
    }

    // Start Logging overtaken in the queue by Stop Logging while a pass is held: the
    // log's size is the one the engine finds when it lets go of the log, however
    // late the test thread comes to the file it dropped unwritten.
    ASSERT_EQ(StartLogging(ip), 1);
    ASSERT_TRUE(holdNextPass());
    EXPECT_EQ(StartLogging(ip), 1);
    ip.slowTestThreadReport = true;
    EXPECT_EQ(StopLogging(ip), 1);
    ip.slowTestThreadReport = false;
    if (ip.holding.load()) {
        ASSERT_TRUE(release());
    }
    ASSERT_TRUE(WaitFor([&] { return RunPastTheStop(feed, log); }));
    EXPECT_TRUE(WaitFor([&] { return ip.m_iLogFileSize.load() == static_cast<int>(ReadFile(log).size()); }))
        << ip.m_iLogFileSize.load() << " " << ReadFile(log).size();

    // The device removed while a pass is held: the pass ends into the log first.
    // The rows of the last samples before this line, which wait for a fix fed
    // here, come first: the held row is then one of this line's.
    ASSERT_EQ(StartLogging(ip), 1);
    feed(3);
    ASSERT_TRUE(WaitFor([&] { return RowsOf(ReadFile(log), next - 3) == 1; }));
    ASSERT_TRUE(holdNextPass());
    const int removed = heldSample();
    EXPECT_EQ(StartLogging(ip), 1); // queued behind the held pass
    std::thread remover([&] { ip.Remove(); });
    EXPECT_FALSE(WaitFor([&] { return !IsOpen(log); }, 2000));
    ASSERT_TRUE(release());
    remover.join();
    EXPECT_FALSE(IsOpen(log));
    EXPECT_EQ(RowsOf(ReadFile(log), removed), 1);
}

TEST_F(InterpolatorRunTest, AStartLoggingQueuedBehindAPassThatEndsTheHourSendsTheNextHourToTheLiveFile)
{
    HeldInterpolator ip;
    ip.hours = 1;
    ip.SetOwner(&survey);
    ASSERT_NO_FATAL_FAILURE(StartLoggingBeforeTheHour(ip));
    const std::string log = LogName();
    const std::string finished = FinishedHourName();
    Instruments in;
    in.Feed(ip, 2770, 2795);
    // The fixes come ahead of their samples, so that one pass writes the rows
    // on both sides of the hour.
    ASSERT_TRUE(HoldWithFixesAhead(ip, in, 2795, 2812));
    ASSERT_LT(ip.heldAt.load(), T0 + 2800000.0);
    for (int s = 2796; s <= 2810; ++s)
        in.Sample(ip, s);
    // Start Logging opens the log by its name while the held pass still has to
    // move it away as the finished hour.
    EXPECT_EQ(StartLogging(ip), 1);
    ip.released = 1;
    ASSERT_TRUE(WaitFor([&] { return ip.holding.load() == 0; }));
    ASSERT_TRUE(Instruments::WaitDrained(ip, 60000));
    in.Sample(ip, 2811);
    in.Sample(ip, 2812);
    // Each burst waits for the last, however slow the machine: one too many is dropped whole.
    for (int s = 2813; s < 2816; ++s) {
        ASSERT_TRUE(Instruments::WaitDrained(ip, 60000));
        in.Fix(ip, s);
        in.Sample(ip, s);
    }
    ASSERT_TRUE(WaitFor([&] { return RowsOf(ReadFile(log) + ReadFile(finished), 2814) == 1; }, 60000));
    EXPECT_EQ(StopLogging(ip), 1);
    int after = 2816;
    ASSERT_TRUE(WaitFor([&] {
        in.Feed(ip, after, after + 1);
        ++after;
        return !IsOpen(log) && !IsOpen(finished);
    }));
    ExpectRowsSplitAtTheHour(2785, 2814);
}

TEST_F(InterpolatorRunTest, TheLogRotatesWithTheSurveysIncrementalLogging)
{
    CInterpolator& ip = survey.m_interpolator;
    EXPECT_EQ(CInterpolator().GetIncrementalLogHours(), -1); // no survey
    struct Case { int logging, period, hours; };
    for (const Case& c : {Case{0, 0, -1}, Case{0, 6, -1}, Case{1, 0, 1}, Case{1, 5, 12}, Case{1, 6, 24}}) {
        survey.m_incrementalLogging = c.logging;
        survey.m_incrementalPeriod = c.period;
        EXPECT_EQ(ip.GetIncrementalLogHours(), c.hours) << c.logging << " " << c.period;
    }

    survey.m_incrementalLogging = 0;
    survey.m_incrementalPeriod = 0;
    ASSERT_NO_FATAL_FAILURE(StartLoggingBeforeTheHour(ip));
    const std::string log = LogName();
    Instruments in;
    in.Feed(ip, 2770, 2785);
    ASSERT_TRUE(WaitFor([&] { return RowsOf(ReadFile(log), 2782) == 1; }, 60000));
    // The operator turns hourly logging on while the engine runs.
    survey.m_incrementalLogging = 1;
    in.Feed(ip, 2785, 2816);
    ASSERT_TRUE(WaitFor([&] { return RowsOf(ReadFile(log), 2814) == 1; }, 60000));
    EXPECT_EQ(StopLogging(ip), 1);
    int after = 2816;
    ASSERT_TRUE(WaitFor([&] {
        in.Feed(ip, after, after + 1);
        ++after;
        return !IsOpen(log);
    }));
    ExpectRowsSplitAtTheHour(2782, 2814);
}

TEST_F(InterpolatorRunTest, RowsGoOnAcrossAPeriodEndWithItsLineAndEndWithTheRun)
{
    HeldInterpolator ip;
    ip.SetOwner(&survey);
    EnableGeographic(ip);
    ASSERT_EQ(survey.m_currentLine.OpenFile(Path("Survey"), CREATE_ALWAYS, 1), 1);
    survey.m_currentLine.SetLineNumber(4);
    ASSERT_EQ(survey.m_currentLine.StartLine(), 1);
    ASSERT_EQ(ip.Start(), 1);
    ASSERT_EQ(ip.StartLogging(), 1);
    const std::string log = Path("Survey.INTERPOLATOR.INT");
    Instruments in;
    in.Feed(ip, 0, 10);
    ASSERT_TRUE(WaitFor([&] { return RowsOf(ReadFile(log), 7) == 1; }, 60000));

    // The first device's rename thread closes the period while logging goes on.
    std::thread([&] { survey.m_currentLine.NewLinePeriod("11_14_23__22__23.", "11/14/23", "22:13:29.900"); })
        .join();
    ASSERT_EQ(survey.GetLineNumber(), 5);
    in.Feed(ip, 10, 20);
    ASSERT_TRUE(WaitFor([&] { return RowsOf(ReadFile(log), 17) == 1; }, 60000));
    std::string text = ReadFile(log);
    // The first rows wait for the fixes the stores need. The rows of the period's
    // last second come after the period end, and keep its line.
    for (int s = 5; s <= 17; ++s) {
        EXPECT_EQ(RowsOf(text, s), 1) << s;
        EXPECT_EQ(LineOf(text, s), s <= 9 ? "4" : "5") << s;
    }

    // Stop Logging while a pass is held past the engine's query time-out, as the
    // survey stops: the line, the log, the next number. The rows that pass makes
    // for times after the stop are not the stopped line's and reach no log.
    ASSERT_TRUE(HoldWithFixesAhead(ip, in, 20, 30));
    g_clock.ms = static_cast<long long>(T0) + 20700;
    survey.m_currentLine.StopLine();
    EXPECT_EQ(ip.StopLogging(), 1);
    survey.m_currentLine.SetLineNumber(survey.m_currentLine.GetLineNumber() + 1);
    for (int s = 21; s <= 28; ++s)
        in.Sample(ip, s);
    ip.released = 1;
    ASSERT_TRUE(WaitFor([&] { return !IsOpen(log); }));
    ASSERT_TRUE(Instruments::WaitDrained(ip));
    const int held = static_cast<int>(std::lround((ip.heldAt.load() - T0 - 500.0) / 1000.0));
    ASSERT_GE(held, 19);
    text = ReadFile(log);
    for (int s = held; s <= 27; ++s)
        EXPECT_EQ(RowsOf(text, s), s <= 20 ? 1 : 0) << s;
    EXPECT_EQ(LineOf(text, 20), "5");

    // The next run starts on a line a period end has moved on before.
    ASSERT_EQ(survey.m_currentLine.StartLine(), 1);
    ASSERT_EQ(ip.StartLogging(), 1);
    in.Feed(ip, 31, 36);
    ASSERT_TRUE(WaitFor([&] { return RowsOf(ReadFile(log), 34) == 1; }, 60000));
    EXPECT_EQ(LineOf(ReadFile(log), 34), "6");
}

// The engine runs about a second behind the recording: the log takes the rows
// whose own time lies between a line's START and STOP, whenever they come.
TEST_F(InterpolatorRunTest, ALineTakesTheRowsOfItsOwnTimesFromItsStartToItsStop)
{
    CInterpolator& ip = survey.m_interpolator;
    EnableGeographic(ip);
    ASSERT_EQ(survey.m_currentLine.OpenFile(Path("Survey"), CREATE_ALWAYS, 1), 1);
    survey.m_currentLine.SetLineNumber(1);
    ASSERT_EQ(ip.Start(), 1);
    const std::string log = Path("Survey.INTERPOLATOR.INT");
    Instruments in;
    int next = 0;
    auto feedTo = [&](int to) {
        in.Feed(ip, next, to);
        next = to;
    };
    // The operator's commands, in the program's order, 0.2 s after the sample
    // of the last second fed came in: the engine has not made its row yet.
    auto start = [&] {
        g_clock.ms = static_cast<long long>(T0) + (next - 1) * 1000LL + 700;
        ASSERT_EQ(survey.StartLogging(), 0); // no device records
        ASSERT_EQ(ip.StartLogging(), 1);
    };
    auto stop = [&] {
        g_clock.ms = static_cast<long long>(T0) + (next - 1) * 1000LL + 700;
        ASSERT_EQ(ip.StopLogging(), 1);
        survey.StopLogging();
    };
    // The lines run from the second given to the one before the next.
    auto line = [&](int to) {
        const int from = next;
        start();
        feedTo(to);
        EXPECT_TRUE(WaitFor([&] { return RowsOf(ReadFile(log), to - 3) == 1; }, 60000));
        stop();
        // The log waits for the line's last rows; the first row from after it lets go of it.
        EXPECT_TRUE(IsOpen(log));
        EXPECT_TRUE(WaitFor([&] {
            feedTo(next + 1);
            return !IsOpen(log);
        }));
        EXPECT_LE(next, to + 4);
        return std::make_pair(from, to - 1);
    };
    feedTo(10);
    const auto first = line(20);
    feedTo(next + 3);
    const auto second = line(next + 5);
    EXPECT_EQ(survey.GetLineNumber(), 3);

    const std::string text = ReadFile(log);
    EXPECT_EQ(text.rfind("MAG1 MAG2 DATE TIME ", 0), 0u);
    EXPECT_EQ(text.find("MAG1 ", 1), std::string::npos);
    for (int s = 0; s < next; ++s) {
        const bool inFirst = s >= first.first && s <= first.second;
        const bool inSecond = s >= second.first && s <= second.second;
        EXPECT_EQ(RowsOf(text, s), inFirst || inSecond ? 1 : 0) << s;
        if (inFirst || inSecond) {
            EXPECT_EQ(LineOf(text, s), inFirst ? "1" : "2") << s;
        }
    }
}

// The GPS goes quiet at the stop while the samples go on: the stopped line's
// last row waits for the fix, however long it takes; a reset, which takes the
// waiting sample with it, lets go of the log.
TEST_F(InterpolatorRunTest, AStoppedLogWaitsForItsLastRowThroughAGpsGapOrUntilAReset)
{
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "the fix comes");
        CInterpolator& ip = survey.m_interpolator;
        ASSERT_NO_FATAL_FAILURE(StartGeographicLogging(ip));
        const std::string log = LogName();
        Instruments in;
        const int from = reset ? 0 : 100;
        in.Feed(ip, from, from + 20);
        ASSERT_TRUE(WaitFor([&] { return RowsOf(ReadFile(log), from + 18) == 1; }, 60000));
        // The line stops after the last sample fed, before its fix comes.
        StopLogging(ip);
        // Seventy seconds of samples without a fix.
        for (int s = from + 20; s < from + 90; ++s) {
            in.Sample(ip, s);
            ASSERT_TRUE(Instruments::WaitDrained(ip));
        }
        EXPECT_TRUE(IsOpen(log));
        if (reset) {
            ip.ResetEngine();
        } else {
            in.Fix(ip, from + 90);
            in.Sample(ip, from + 90);
        }
        EXPECT_TRUE(WaitFor([&] { return !IsOpen(log); }));
        const std::string text = ReadFile(log);
        EXPECT_EQ(RowsOf(text, from + 19), reset ? 0 : 1);
        EXPECT_EQ(RowsOf(text, from + 20), 0);
    }
}

// A magnetometer and a GPS slower than once a second, and no data for a while
// after the stop: the line's last row comes with the next fix.
TEST_F(InterpolatorRunTest, AStoppedLineOfSlowInstrumentsGetsItsLastRowAfterAGap)
{
    CInterpolator& ip = survey.m_interpolator;
    ASSERT_NO_FATAL_FAILURE(StartGeographicLogging(ip));
    const std::string log = LogName();
    Instruments in;
    // A fix and a sample every 2 s, the sample half a second after its fix.
    for (int s = 0; s <= 30; s += 2) {
        ASSERT_TRUE(Instruments::WaitDrained(ip));
        in.Fix(ip, s);
        in.Sample(ip, s);
    }
    ASSERT_TRUE(WaitFor([&] { return RowsOf(ReadFile(log), 28) == 1; }, 60000));
    // Stop at 31.0 s; the sample of 30.5 s waits for the fix of 32 s.
    g_clock.ms = static_cast<long long>(T0) + 31000;
    StopLogging(ip);
    EXPECT_FALSE(WaitFor([&] { return !IsOpen(log); }, 2500)) << "let go of before the line's last row";
    in.Fix(ip, 32);
    in.Sample(ip, 32);
    EXPECT_TRUE(WaitFor([&] { return !IsOpen(log); }));
    const std::string text = ReadFile(log);
    for (int s = 0; s <= 32; s += 2)
        EXPECT_EQ(RowsOf(text, s), s <= 30 ? 1 : 0) << s;
}

// Stop Logging stops the interpolator's log first, then asks "Do you want
// increment line number?": until the answer the line is still started, and its
// devices go on recording; its rows reach the log however long the question
// is up, across a reset too (the rows whose fix came after it cannot).
TEST_F(InterpolatorRunTest, ALineStillStartedWhileTheStopAsksKeepsItsRows)
{
    CInterpolator& ip = survey.m_interpolator;
    ASSERT_NO_FATAL_FAILURE(StartGeographicLogging(ip));
    const std::string log = LogName();
    Instruments in;
    in.Feed(ip, 0, 10);
    EXPECT_EQ(ip.StopLogging(), 1);
    // The question is up for 80 s; the engine is reset meanwhile.
    in.Feed(ip, 10, 50);
    ASSERT_TRUE(Instruments::WaitDrained(ip));
    ip.ResetEngine();
    in.Feed(ip, 50, 90);
    g_clock.ms = static_cast<long long>(T0) + 89700;
    survey.m_currentLine.StopLine();
    EXPECT_TRUE(IsOpen(log));
    in.Feed(ip, 90, 93);
    EXPECT_TRUE(WaitFor([&] { return !IsOpen(log); }));
    const std::string text = ReadFile(log);
    for (int s = 0; s < 93; ++s)
        EXPECT_EQ(RowsOf(text, s), s < 90 && s != 49 ? 1 : 0) << s;
}

// A period is closed when a device's first line of the new hour comes, which
// may be after the engine could make the rows past the period's end: those
// rows wait for it and take the next number, and the rows before the hour keep
// the period's, however the fixes and samples about the hour come in against
// each other and the engine's passes.
enum class AboutTheHour { inTurn, fixAheadOfTheLastSample, fixFedAsAPassLooks, sampleFedAsAPassLooks };

class PeriodEndTest : public InterpolatorRunTest, public ::testing::WithParamInterface<AboutTheHour>
{
};

TEST_P(PeriodEndTest, RowsPastAPeriodEndTheFirstDeviceClosesLateTakeTheNextLine)
{
    struct LateFirstDevice : CInterpolator
    {
        CLine* line = nullptr;
        mutable std::atomic<int> asked{0};
        // Armed: run on the engine thread as a pass looks for a closing hour
        // once a fix waits in the ring, after the look has seen what was fed.
        std::function<void()> onLook;
        mutable std::atomic<bool> armed{false};
        const std::thread::id testThread = std::this_thread::get_id();
        double GetLinePeriodEndTime() const override
        {
            // A device has just seen 23:00:00.000: the period, and its line,
            // end where the hour began, as the data-file writer closes them.
            if (asked.fetch_add(1) == 0)
                line->NewLinePeriod("11_14_23__22__23.", "11/14/23", "22:59:59.999");
            return CInterpolator::GetLinePeriodEndTime();
        }
        int GetIncrementalLogHours() const override
        {
            if (armed.load() && std::this_thread::get_id() != testThread &&
                GetEngine()->GetQueuedBytes(CCollect::STREAM_GPS) > 0 && armed.exchange(false))
                onLook();
            return CInterpolator::GetIncrementalLogHours();
        }
        ~LateFirstDevice() override { Remove(); }
    } ip;
    ip.line = &survey.m_currentLine;
    ip.SetOwner(&survey);
    survey.m_incrementalLogging = 1;
    survey.m_incrementalPeriod = 0;
    ASSERT_EQ(survey.m_currentLine.OpenFile(Path("Survey"), CREATE_ALWAYS, 1), 1);
    survey.m_currentLine.SetLineNumber(7);
    ASSERT_NO_FATAL_FAILURE(StartLoggingBeforeTheHour(ip));
    Instruments in;
    auto rowIn = [&](int s) { return WaitFor([&] { return RowsOf(ReadFile(LogName()), s) == 1; }, 60000); };
    // Fed straight to the engine, as the engine thread may not take the interpolator's lock.
    auto fix = [&](double ms) {
        const double values[5] = {3.0, 50.0 + 0.00002 * (ms - T0) / 1000.0, 1, 8, 12.3};
        Arrive(ms);
        ip.GetEngine()->AddSample(CCollect::STREAM_GPS, ms, 5, values);
    };
    auto sample = [&](int s) {
        const double field[2] = {48000.0 + s, 48000.5 + s};
        Arrive(T0 + s * 1000.0 + 500.0);
        ip.GetEngine()->AddSample(CCollect::STREAM_MAGN, T0 + s * 1000.0 + 500.0, 2, field);
    };
    switch (GetParam()) {
    case AboutTheHour::inTurn:
        in.Feed(ip, 2770, 2800);
        ASSERT_TRUE(rowIn(2797));
        in.Feed(ip, 2800, 2805);
        break;
    case AboutTheHour::fixAheadOfTheLastSample:
        in.Feed(ip, 2770, 2799);
        ASSERT_TRUE(rowIn(2797));
        in.Fix(ip, 2799);
        in.Fix(ip, 2800);
        ASSERT_TRUE(Instruments::WaitDrained(ip));
        in.Sample(ip, 2799);
        ASSERT_TRUE(rowIn(2799));
        in.Sample(ip, 2800);
        in.Feed(ip, 2801, 2805);
        break;
    case AboutTheHour::fixFedAsAPassLooks:
        in.Feed(ip, 2770, 2799);
        ASSERT_TRUE(rowIn(2797));
        ASSERT_TRUE(Instruments::WaitDrained(ip));
        ip.onLook = [&] {
            fix(T0 + 2800000.0);
            sample(2799);
        };
        ip.armed = true;
        in.Fix(ip, 2799);
        ASSERT_TRUE(rowIn(2798));
        EXPECT_FALSE(ip.armed.load());
        in.Sample(ip, 2800);
        in.Feed(ip, 2801, 2805);
        break;
    case AboutTheHour::sampleFedAsAPassLooks:
        in.Feed(ip, 2770, 2800);
        ASSERT_TRUE(rowIn(2798));
        ASSERT_TRUE(Instruments::WaitDrained(ip));
        ip.onLook = [&] { sample(2800); };
        ip.armed = true;
        // A GPS faster than the samples: a fix after the last sample before the
        // hour, which places that sample's row in the period it ends.
        fix(T0 + 2799800.0);
        ASSERT_TRUE(WaitFor([&] { return !ip.armed.load(); }, 60000));
        in.Fix(ip, 2800);
        in.Feed(ip, 2801, 2805);
        break;
    }
    ASSERT_TRUE(rowIn(2803));
    EXPECT_EQ(ip.asked.load(), 1) << "the engine waited for the period's end once";
    const std::string finished = ReadFile(FinishedHourName()), live = ReadFile(LogName());
    EXPECT_EQ(LineOf(finished, 2798), "7");
    EXPECT_EQ(LineOf(finished, 2799), "7");
    for (int s = 2800; s <= 2803; ++s)
        EXPECT_EQ(LineOf(live, s), "8") << s;
}

INSTANTIATE_TEST_SUITE_P(AboutTheHour, PeriodEndTest,
                         ::testing::Values(AboutTheHour::inTurn, AboutTheHour::fixAheadOfTheLastSample,
                                           AboutTheHour::fixFedAsAPassLooks, AboutTheHour::sampleFedAsAPassLooks));

// The device removed while a pass is held at a row: the pass still hands that
// row's positions to the printing library's interface, which outlives the
// engine, and never reads the engine the removal is taking down.
TEST_F(InterpolatorRunTest, TheRowOfAPassHeldWhileTheDeviceIsRemovedStillReachesThePrintedPositions)
{
    int interfaceArray = 0;
    survey.m_interfaceArray = &interfaceArray;
    SetPrintExportResolver([](const char* name) -> void* {
        if (!std::strcmp(name, "AddInterfaceToArray"))
            return reinterpret_cast<void*>(+[](void*, CDeviceInterfaceBase*) { return 1; });
        return nullptr;
    });
    HeldInterpolator ip;
    ip.SetOwner(&survey);
    ASSERT_NO_FATAL_FAILURE(StartGeographicLogging(ip));
    auto* print = dynamic_cast<CInterpolatorPrintInterface*>(ip.GetPrintInterface());
    ASSERT_NE(print, nullptr);
    Instruments in;
    in.Feed(ip, 0, 10);
    ip.armed = 1;
    in.Feed(ip, 10, 12);
    ASSERT_TRUE(WaitFor([&] { return ip.holding.load() == 1; }));
    const double before = print->GetLastTime();
    std::thread remover([&] { ip.Remove(); });
    // The removal waits for the held pass.
    EXPECT_FALSE(WaitFor([&] { return !IsOpen(LogName()); }, 2000));
    ip.released = 1;
    remover.join();
    EXPECT_GT(print->GetLastTime(), before);
    SetPrintExportResolver(nullptr);
    survey.m_interfaceArray = nullptr;
}

// The interpolator's setup command names the survey as its owner again while
// the engine asks the survey for its line and hourly files with every row
// (a race the thread sanitizer build shows).
TEST_F(InterpolatorRunTest, TheOwnerSetAgainWhileTheEngineWritesRowsIsNoRace)
{
    CInterpolator& ip = survey.m_interpolator;
    ASSERT_NO_FATAL_FAILURE(StartGeographicLogging(ip));
    std::atomic<bool> done{false};
    std::thread setup([&] {
        while (!done.load()) {
            ip.SetOwner(&survey);
            std::this_thread::yield();
        }
    });
    Instruments in;
    in.Feed(ip, 0, 20);
    const bool rows = WaitFor([&] { return RowsOf(ReadFile(Path("Survey.INTERPOLATOR.INT")), 17) == 1; }, 60000);
    done = true;
    setup.join();
    EXPECT_TRUE(rows);
}

TEST_F(InterpolatorRunTest, AResetThatFindsAPassRunningReturnsAtOnceAndIsMadeWhenThePassEnds)
{
    SetOpenSurvey(&survey);
    for (const int playback : {0, 1}) {
        SCOPED_TRACE(playback ? "played rows" : "live");
        survey.m_playback = playback;
        HeldInterpolator ip;
        ip.SetOwner(&survey);
        EnableGeographic(ip);
        ASSERT_EQ(ip.Start(), 1);
        Instruments in;
        if (!playback)
            in.Feed(ip, 0, 20);
        ip.armed = 1;
        if (playback) {
            const std::string row = "48000.000000 11/14/23 22:13:25.000 3.0000000 50.0100000 3.0000000 "
                                    "49.9990000 0 0 1 10.000 1 R 2.00 10.00 ";
            ASSERT_TRUE(WaitFor([&] {
                return MailboxSend(ip.GetEngineMailbox(), row.c_str(), static_cast<int>(row.size())) > 0;
            }));
        } else {
            // Rows wait for the fix after their sample: the next row due holds its pass.
            in.Feed(ip, 20, 22);
        }
        ASSERT_TRUE(WaitFor([&] { return ip.holding.load() == 1; }));
        // The operator's reset (the UI thread) does not wait for the engine.
        const auto start = std::chrono::steady_clock::now();
        ip.ResetEngine();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(ip.resets.load(), 0);
        ip.released = 1;
        EXPECT_TRUE(WaitFor([&] { return ip.resets.load() == 1; }));
    }
}

namespace {
// The alarm window as the program shows it: only whether it is up.
struct AlarmWindowProbe : IAlarmView
{
    std::shared_ptr<std::atomic<bool>> shown;
    void SetVisible(bool visible, bool) override { *shown = visible; }
};
}

TEST_F(InterpolatorRunTest, TheEngineAlarmWindowShowsItsLinesAndHidesWhenTheyClear)
{
    auto shown = std::make_shared<std::atomic<bool>>(false);
    std::atomic<CAlarm*> alarm{nullptr};
    SetAlarmViewFactory([&, shown](CAlarm* a) {
        alarm = a;
        auto* probe = new AlarmWindowProbe;
        probe->shown = shown;
        return probe;
    });
    SetOpenSurvey(&survey);
    const std::uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    // The rows go to a TCP peer that is down.
    CInterpolator& ip = survey.m_interpolator;
    EnableGeographic(ip);
    ip.m_bNetEnabled = 1;
    ip.m_iNetMode = CNetSocket::CLIENT;
    ip.m_sNetHost = "127.0.0.1";
    ip.m_iNetPort = port;
    ip.m_outFields = {{0, "MAG", 2, 1}};
    ASSERT_EQ(ip.Start(), 1);
    ASSERT_NE(alarm.load(), nullptr);
    auto lines = [&] {
        std::string l[3];
        alarm.load()->GetLines(l);
        return std::vector<std::string>(l, l + 3);
    };
    const std::vector<std::string> netError = {"OUTPUT TCP/IP OR UDP COMMUNICATION ERROR!",
                                               "Please check if selected port is available!",
                                               "If in surver mode, check if client is connected!"};
    Instruments in;
    int next = 0;
    // The first 50 rows clear the lines whatever happens.
    EXPECT_TRUE(WaitFor([&] {
        in.Feed(ip, next, next + 1);
        ++next;
        return shown->load() && lines() == netError;
    }, 60000)) << next << " " << lines()[0];
    EXPECT_GT(next, 50);
    // The peer comes up: the rows are delivered and the window goes.
    auto peer = TcpListen(MakeInAddr("127.0.0.1"), port, 1);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(WaitFor([&] {
        in.Feed(ip, next, next + 1);
        ++next;
        return !shown->load();
    }, 60000));
}

// The entries follow the magnetometer ring, which ran before the first came:
// the oldest time is that of the oldest entry written, never one not written
// yet (whose zero sent "All available pages" back to 1980).
TEST(InterpolatorPrint, TheFirstTimeIsTheOldestEntryWritten)
{
    CInterpolatorPrintInterface pi;
    ASSERT_EQ(pi.Setup("INT", 1, 1, 0, 10, 0.9996, 500000.0, 0.0), 1);
    const double fixed[4] = {500010, 5500010, 500000, 5500000};
    std::map<int, double> written; // entry -> its time
    auto add = [&](int index, int second) {
        ASSERT_EQ(pi.AddPositions(index, fixed, {1, 2}, {}, T0 + second * 1000.0), 0);
        written[index] = pi.GetLastTime();
    };
    add(5, 0);
    EXPECT_EQ(pi.GetFirstTime(), written[5]);
    for (int i = 6; i < 10; ++i)
        add(i, i - 5);
    add(0, 5); // wrapped, entries 1 to 4 not written yet
    EXPECT_EQ(pi.GetFirstTime(), written[5]);
    for (int i = 1; i < 5; ++i)
        add(i, i + 5);
    EXPECT_EQ(pi.GetFirstTime(), written[5]);
    add(5, 10); // the oldest overwritten: the next one is the oldest
    EXPECT_EQ(pi.GetFirstTime(), written[6]);
    EXPECT_EQ(pi.GetLastTime() - pi.GetFirstTime(), 9.0);
}

TEST(InterpolatorPrint, LivePositionsServeTheRingAsEightChannelsForTwoPoints)
{
    CInterpolatorPrintInterface pi;
    ASSERT_EQ(pi.Setup("INT", 1, 2, 0, 10, 0.9996, 500000.0, 0.0), 1);
    EXPECT_EQ(pi.GetChannelCount(), 8);
    std::string name, channels;
    pi.GetNameAndChannels(name, channels);
    EXPECT_EQ(channels.rfind("GPS_EASTING GPS_NORTHING SHIFT_EASTING SHIFT_NORTHING EASTING_MAG1 NORTHING_MAG1", 0), 0u);
    const double fixed[4] = {500010, 5500010, 500000, 5500000};
    EXPECT_EQ(pi.AddPositions(5, fixed, {1, 2, 3, 4}, {}, T0), 0);
    EXPECT_EQ(pi.AddPositions(10, fixed, {}, {}, T0), -1);
    EXPECT_EQ(pi.AddPositions(-1, fixed, {}, {}, T0), -1);
    double v[8] = {};
    double t = 0;
    ASSERT_EQ(pi.GetRecord(v, &t, 10 + 5), 8);
    EXPECT_EQ(v[0], 500010.0);
    EXPECT_EQ(v[3], 5500000.0);
    EXPECT_EQ(v[4], 1.0);
    EXPECT_EQ(v[7], 4.0);
    EXPECT_EQ(pi.GetRecord(v, &t, -1), -1);

    // Geographic: each point from the grid back to longitude and latitude.
    SetUtmParameters(3.0, WGS84_A, 298.257223563);
    CInterpolatorPrintInterface geo;
    ASSERT_EQ(geo.Setup("INT", 0, 1, 1, 4, 0.9996, 500000.0, 0.0), 1);
    EXPECT_EQ(geo.GetChannelCount(), 8);
    const double grid[4] = {501000, 5540000, 500000, 5539990};
    ASSERT_EQ(geo.AddPositions(0, grid, {499000, 5541000}, {500500, 5539000}, T0), 0);
    ASSERT_EQ(geo.GetRecord(v, &t, 0), 8);
    const double xs[4] = {501000, 500000, 499000, 500500}, ys[4] = {5540000, 5539990, 5541000, 5539000};
    for (int p = 0; p < 4; ++p) {
        double lat = 0, lon = 0;
        UtmToGeographic(xs[p] - 500000.0, ys[p], 0.9996, lat, lon);
        EXPECT_DOUBLE_EQ(v[2 * p], lon) << p;
        EXPECT_DOUBLE_EQ(v[2 * p + 1], lat) << p;
    }
}

TEST_F(InterpolatorRunTest, TheLogFileServesPlaybackPrintingWhenItsHeaderHasDateThenTime)
{
    const std::string good = Path("good.INT"), bad = Path("bad.INT"), swapped = Path("swapped.INT");
    const std::string rows = "48000.5 11/14/23 22:13:25.000 3.000001 50.000002\r\n"
                             "48001.5 11/14/23 22:13:26.000 3.000003 50.000004\r\n";
    { std::ofstream(good, std::ios::binary) << "MAG1 DATE TIME GPS_LON GPS_LAT\r\n" << rows; }
    { std::ofstream(bad, std::ios::binary) << "MAG1 GPS_LON GPS_LAT\r\n" << rows; }
    { std::ofstream(swapped, std::ios::binary) << "MAG1 TIME DATE GPS_LON GPS_LAT\r\n" << rows; }
    CInterpolatorFileInterface fi;
    EXPECT_EQ(fi.FindDateTimeColumns("INT", bad), -1);
    EXPECT_EQ(fi.FindDateTimeColumns("INT", swapped), -1);
    EXPECT_EQ(fi.FindDateTimeColumns("INT", Path("none")), -1);
    ASSERT_EQ(fi.FindDateTimeColumns("INT", good), 1);
    EXPECT_EQ(fi.GetChannelCount(), 3);
    ASSERT_GT(fi.GetStartStopSamples(1, 1e12), 0);
    double v[3] = {};
    double t = 0;
    ASSERT_EQ(fi.GetRecord(v, &t, 1), 3);
    EXPECT_EQ(v[0], 48001.5);
    EXPECT_EQ(v[1], 3.000003);
    EXPECT_EQ(v[2], 50.000004);
    EXPECT_EQ(fi.GetRecord(v, &t, 2), -1);
    EXPECT_EQ(fi.GetRecord(v, &t, -1), -1);
}

// A survey with the interpolator on: replayed GPS and magnetometer samples
// through the processing threads' feed give GGA and the chosen columns to a
// TCP client and to a serial port, and logging appends to the survey's file.
TEST_F(InterpolatorRunTest, AFishFlagInPlaybackTakesItsPositionFromThePlayedRowsAtTheFlagTime)
{
    struct FixedClock : IClock
    {
        std::atomic<std::int64_t> seconds{1000};
        void Now(TimeStamp& out) override
        {
            out = {};
            out.time = seconds.load();
        }
    } clock;
    SetPcClock(&clock);
    SetOpenSurvey(&survey);
    survey.m_playback = 1;
    CInterpolator& ip = survey.m_interpolator;
    EnableGeographic(ip);
    ASSERT_EQ(ip.Start(), 1);
    ASSERT_GT(ip.GetEngineMailbox(), 0);
    // The towed point's latitude moves from 49.999 to 50.001 between rows played 2 s apart.
    const std::pair<std::int64_t, std::string> rows[2] = {
        {1000, "48000.000000 11/14/23 22:13:25.000 3.0000000 50.0100000 3.0000000 49.9990000 0 0 1 10.000 1 R 2.00 10.00 "},
        {1002, "48001.000000 11/14/23 22:13:27.000 3.0000000 50.0120000 3.0000000 50.0010000 0 0 1 10.000 1 R 2.00 10.00 "},
    };
    for (const auto& played : rows) {
        const std::string& row = played.second;
        clock.seconds = played.first;
        // A send finds the mailbox busy while the engine copies the last row out: again then.
        ASSERT_TRUE(WaitFor([&] { return MailboxSend(ip.GetEngineMailbox(), row.c_str(), static_cast<int>(row.size())) > 0; }));
        ASSERT_TRUE(WaitFor([&] {
            double last[10];
            std::string when;
            int geographic = 0;
            return ip.GetLastOutputPositions(last, when, geographic) && when == row.substr(13, 21);
        }));
    }
    double lon = 0, lat = 0;
    // A query gives up at once while the engine holds its streams: ask until it answers.
    ASSERT_TRUE(WaitFor([&] { return GetInterpolatedFishPosition(1000500.0, &lon, &lat) == 1; }));
    EXPECT_DOUBLE_EQ(lon, 3.0);
    EXPECT_NEAR(lat, 49.9995, 1e-9);
    // Outside the rows played there is none, and the flag is not set.
    EXPECT_EQ(GetInterpolatedFishPosition(1003000.0, &lon, &lat), 0);
    ip.Remove();
    survey.m_playback = 0;
    SetOpenSurvey(nullptr);
    SetPcClock(nullptr);
}

TEST_F(InterpolatorRunTest, SurveyOutputsEndToEnd)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    RegisterComPortPath(7, ptsname(master));
    const std::uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);

    CInterpolator& ip = survey.m_interpolator;
    EnableGeographic(ip);
    ip.m_dCableLayback = 12.0;
    ip.m_dGpsTowDistance = 2.0;
    ip.m_bNetEnabled = 1;
    ip.m_iNetMode = CNetSocket::SERVER;
    ip.m_iNetPort = port;
    ip.m_bSerialOut = 1;
    ip.m_iSerialPort = 6; // COM7
    ip.m_bGga = 1;
    ip.m_iGgaLatField = 7; // SHIFT_LAT
    ip.m_iGgaLonField = 6; // SHIFT_LON
    ip.m_outFields = {{0, "MAG", 2, 1}, {7, "LAT", 4, 2}};
    ip.m_iOutSeparator = 2;
    // The printing library takes the positions' interface.
    static std::vector<std::string> library;
    library.clear();
    int interfaceArray = 0;
    survey.m_interfaceArray = &interfaceArray;
    SetPrintExportResolver([](const char* name) -> void* {
        if (!std::strcmp(name, "AddInterfaceToArray"))
            return reinterpret_cast<void*>(+[](void*, CDeviceInterfaceBase*) {
                library.push_back("add");
                return 1;
            });
        if (!std::strcmp(name, "RemoveDeviceInterface"))
            return reinterpret_cast<void*>(+[](void*, const char* alias) { library.push_back(std::string("remove ") + alias); });
        return nullptr;
    });
    ASSERT_EQ(ip.Start(), 1);
    ASSERT_NE(ip.GetEngine()->m_serial, nullptr);
    EXPECT_EQ(library, std::vector<std::string>{"add"});
    ASSERT_EQ(StartLogging(ip), 1);
    auto client = TcpConnect(MakeInAddr("127.0.0.1"), port, 1000);
    ASSERT_TRUE(client);

    Instruments instruments;
    auto feed = [&](int from, int to) { instruments.Feed(ip, from, to); };
    feed(0, 40);

    std::string net;
    ASSERT_TRUE(WaitFor([&] {
        char buf[4096];
        const int n = client->Read(buf, sizeof buf, 20);
        if (n > 0)
            net.append(buf, static_cast<size_t>(n));
        // The newest rows wait for the fixes after them: 37 is due in any order.
        return net.find("\r\n48037.00,") != std::string::npos;
    })) << net;
    ASSERT_EQ(ip.m_saFieldNames.size() > 7, true);
    EXPECT_EQ(ip.m_saFieldNames[6], "SHIFT_LON");
    EXPECT_EQ(ip.m_saFieldNames[7], "SHIFT_LAT");
    const size_t gga = net.rfind("$MLGGA,,", net.find("\r\n48037.00,"));
    ASSERT_NE(gga, std::string::npos);
    EXPECT_EQ(net.substr(gga + 8, 4), "5000"); // 50 N, 0 minutes and a little
    EXPECT_NE(net.find(",N,00300.0000000,E,1,,,12.300,M,,M,,0000*", gga), std::string::npos) << net.substr(gga);
    EXPECT_NE(net.find("48037.00,50d0.", gga), std::string::npos);

    // The port takes a row whenever it is free: rows fed one by one reach it.
    std::string serial;
    int next = 40;
    ASSERT_TRUE(WaitFor([&] {
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 10) > 0) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            serial.append(buf, static_cast<size_t>(n));
        }
        if (serial.find("$MLGGA,,") != std::string::npos && serial.find(",50d0.") != std::string::npos)
            return true;
        feed(next, next + 1);
        ++next;
        return false;
    })) << serial;

    const std::string log = Path("Survey.INTERPOLATOR.INT");
    auto rowsIn = [&] {
        const std::string text = ReadFile(log);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    ASSERT_TRUE(WaitFor([&] { return rowsIn() >= 30; }));
    StopLogging(ip);
    const int first = rowsIn();
    const std::string before = ReadFile(log);
    EXPECT_EQ(before.rfind("MAG1 MAG2 DATE TIME GPS_LON GPS_LAT SHIFT_LON SHIFT_LAT", 0), 0u);

    // A second Start Logging appends to the same file, with no second header.
    ASSERT_EQ(StartLogging(ip), 1);
    feed(next, next + 10);
    // A row waits for the fix after its sample: the tenth sample's row is not due yet.
    const std::string lastDue = std::to_string(48000 + next + 7) + ".000000 ";
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find(lastDue) != std::string::npos; }));
    StopLogging(ip);
    const std::string after = ReadFile(log);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.find("MAG1 ", 1), std::string::npos);
    EXPECT_GE(rowsIn(), first + 8);
    for (int k = 0; k <= 7; ++k) // no row of the second run lost
        EXPECT_NE(after.find(std::to_string(48000 + next + k) + ".000000 "), std::string::npos) << k;

    // The print interface served the towed point live, and fills the layout's slot.
    auto* print = dynamic_cast<CInterpolatorPrintInterface*>(ip.GetPrintInterface());
    ASSERT_NE(print, nullptr);
    double v[4] = {};
    double t = 0;
    ASSERT_EQ(print->GetRecord(v, &t, 20), 4);
    EXPECT_NEAR(v[0], 3.0, 1e-6);
    EXPECT_NEAR(v[2], 3.0, 1e-6);
    EXPECT_GT(v[1] - v[3], 0.00008); // the fish 10 m behind the antenna
    PrintSlotDesc slot;
    slot.Init();
    ASSERT_EQ(ip.FillPositionPrintSlot(&slot), 2);
    EXPECT_STREQ(slot.traces[0]->channel, "SHIFT_LON");
    EXPECT_STREQ(slot.traces[1]->channel, "SHIFT_LAT");
    EXPECT_STREQ(slot.traces[1]->name, "fLat");
    EXPECT_EQ(slot.digits, 6);
    delete slot.traces[0];
    delete slot.traces[1];

    ip.m_bEnabled = 0;
    EXPECT_EQ(ip.Start(), 1);
    EXPECT_EQ(library.back(), "remove INT");
    EXPECT_EQ(ip.GetPrintInterface(), nullptr);
    SetPrintExportResolver(nullptr);
    survey.m_interfaceArray = nullptr;
    RegisterComPortPath(7, "");
    close(master);
}
