#include "RecordingSupport.h"

#include "devices/DeviceArray.h"
#include "devices/recording/PlayBackData.h"
#include "instruments/gps/Gps.h"
#include "platform/DataFileIndex.h"
#include "platform/MailboxTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Seconds of 12/14/26 10:00:00 in the stamps' calendar.
double Base()
{
    double t = 0.0;
    ParseTimeDate("x 12/14/26 10:00:00.000", &t);
    return t;
}

// The recorder's stamp for `ms` milliseconds after Base(), with its leading blank.
std::string Stamp(long long ms)
{
    char timeText[16], dateText[16];
    FormatTimeDate(Base() + static_cast<double>(ms / 1000), timeText, dateText);
    char out[64];
    std::snprintf(out, sizeof out, " %s %s.%03lld", dateText, timeText, ms % 1000);
    return out;
}

// A recorded line: the device's text, its stamp, CR LF.
std::string Rec(const std::string& text, long long ms) { return text + Stamp(ms) + "\r\n"; }
// What a device receives of it.
std::string Fed(const std::string& text) { return text + "\r\n"; }
double At(long long ms) { return Base() + static_cast<double>(ms) / 1000.0; }
// The instant (seconds since 1970 UTC) a stamp `ms` after Base() names.
double InstantAt(long long ms) { return StampInstants({At(ms)})[0]; }

bool IsGga(const std::string& line) { return line.size() >= 6 && line.compare(3, 3, "GGA") == 0; }

// The engine with its notifications recorded. The clock is injected: Delay
// moves it on by what it was asked, so pacing is exact and instant, and waits
// as the playback window does: a wait shorter than a millisecond (a clock set
// back between two records asks a negative one) or longer than its timer
// takes is no wait at all.
class TestEngine : public CPlayBackData
{
public:
    explicit TestEngine(int capacity = 15) : CPlayBackData(capacity)
    {
        m_minFeedInterval = 0;
        SetClock([this] { return clockMs.load(); });
    }
    void Log(const std::string& text) override
    {
        std::lock_guard lock(m_lock);
        logs.push_back(text);
    }
    void OnPosition(int record) override
    {
        {
            std::lock_guard lock(m_lock);
            positions.push_back(record);
        }
        if (onPosition)
            onPosition(record);
    }
    void OnFinished(int record) override { finished = record; }
    void Delay(int ms) override
    {
        delays.push_back(ms);
        if (ms >= 1 && ms <= 1000000)
            clockMs = clockMs.load() + ms;
    }
    void OnError(int code) override
    {
        std::lock_guard lock(m_lock);
        errors.push_back(code);
    }
    std::vector<int> Positions()
    {
        std::lock_guard lock(m_lock);
        return positions;
    }

    std::atomic<double> clockMs{1.0e6};
    std::function<void(int)> onPosition;
    std::vector<std::string> logs;
    std::vector<int> positions;
    std::vector<int> delays;
    std::vector<int> errors;
    int finished = -1;

private:
    std::mutex m_lock;
};

// Takes every message of one mailbox on its own thread, in order; with an
// engine it acknowledges each as a device's processing thread does.
class Consumer
{
public:
    explicit Consumer(int mailbox, CPlayBackData* acknowledge = nullptr)
        : m_mailbox(mailbox), m_acknowledge(acknowledge), m_thread([this] { Run(); })
    {
    }
    ~Consumer() { Stop(); }
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        m_done = true;
        MailboxWakeReceiver(m_mailbox);
        m_thread.join();
    }
    std::vector<std::string> Messages()
    {
        std::lock_guard lock(m_lock);
        return m_messages;
    }
    bool WaitFor(std::size_t n, std::chrono::milliseconds within = 5s)
    {
        std::unique_lock lock(m_lock);
        return m_arrived.wait_for(lock, within, [&] { return m_messages.size() >= n; });
    }
    bool WaitForLast(const std::string& last, std::chrono::milliseconds within = 5s)
    {
        std::unique_lock lock(m_lock);
        return m_arrived.wait_for(lock, within, [&] { return !m_messages.empty() && m_messages.back() == last; });
    }

private:
    void Run()
    {
        char buffer[MAILBOX_CAPACITY];
        while (!m_done) {
            const int n = MailboxReceive(m_mailbox, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            {
                std::lock_guard lock(m_lock);
                m_messages.emplace_back(buffer, static_cast<std::size_t>(n));
            }
            m_arrived.notify_all();
            if (m_acknowledge)
                m_acknowledge->Acknowledge();
        }
    }

    int m_mailbox;
    CPlayBackData* m_acknowledge;
    std::atomic<bool> m_done{false};
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::string> m_messages;
    std::thread m_thread;
};

// Every record a handshake run fed, and nothing more, as the consumer took
// them: a marker sent after the run with the handshake on reaches the
// consumer only once it has taken every record before it.
std::vector<std::string> AllTheRunFed(Consumer& consumer, int mailbox)
{
    const std::string end = "END OF RUN";
    SetMailboxTimeout(2000);
    const bool ended = MailboxSend(mailbox, end.data(), static_cast<int>(end.size())) == static_cast<int>(end.size()) &&
                       consumer.WaitForLast(end);
    SetMailboxTimeout(0);
    consumer.Stop();
    std::vector<std::string> fed = consumer.Messages();
    EXPECT_TRUE(ended) << "the end of the run never reached the consumer";
    if (ended)
        fed.pop_back();
    return fed;
}

// What a Play of the line fed its consumer, once n records have come.
std::vector<std::string> PlayedLine(CPlayBackData& e, int line, int mailbox, std::size_t n)
{
    SetMailboxTimeout(2000);
    Consumer consumer(mailbox);
    e.Play(line, -1);
    EXPECT_TRUE(consumer.WaitFor(n)) << "the line's records never came";
    SetMailboxTimeout(0);
    consumer.Stop();
    return consumer.Messages();
}

class PlayBackDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/varnok-playback-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override
    {
        SetMailboxTimeout(0);
        for (int m : m_mailboxes)
            MailboxDestroy(m);
        std::filesystem::remove_all(m_dir);
    }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    int Mailbox()
    {
        const int m = MailboxCreate();
        EXPECT_GT(m, 0);
        m_mailboxes.push_back(m);
        return m;
    }
    // The engine reads GGA sentences as positions and takes the recorded GPS
    // and magnetometer, both fed to mailbox: true when both files were added.
    bool AddGpsAndMag(TestEngine& e, int mailbox, const std::string& gps, const std::string& mag)
    {
        e.SetPositionSentenceTest(IsGga);
        e.SetHandshakeTimes(2000, 2000);
        return e.AddFile(Write("gps", gps), mailbox, PLAYBACK_KIND_GPS) == 1 &&
               e.AddFile(Write("mag", mag), mailbox, PLAYBACK_KIND_MAG) == 1;
    }
    // Those two sorted, and the line file read over them: true when all went.
    bool LoadGpsMagAndLines(TestEngine& e, int mailbox, const std::string& gps, const std::string& mag,
                            const std::string& lines)
    {
        return AddGpsAndMag(e, mailbox, gps, mag) && e.SortRecords() == 1 && e.LoadLines(Write("lines", lines)) == 1;
    }

    std::string m_dir;
    std::vector<int> m_mailboxes;
};

// --- the line table

TEST_F(PlayBackDataTest, LineTableKeepsCompleteLinesWithTheirLaybackAndMapsThemToRecords)
{
    // Records at +100 .. +900 s.
    std::string data;
    for (int i = 1; i <= 9; ++i)
        data += Rec("$M," + std::to_string(i), i * 100000);
    const int mailbox = Mailbox();
    TestEngine e;
    ASSERT_EQ(e.AddFile(Write("d.Mag", data), mailbox, PLAYBACK_KIND_MAG), 1);
    ASSERT_EQ(e.SortRecords(), 1);

    const std::string lines = "START LINE 11 1.5 " + Stamp(20000) + "\r\n" +    // before every record
                              "STOP  LINE 11 1.5 " + Stamp(50000) + "\r\n" +
                              "START LINE 7 25.50 " + Stamp(150000) + "\r\n" + // the record after: 200 s
                              "STOP  LINE 7 25.50 " + Stamp(350000) + "\r\n" + // the record before: 300 s
                              "START LINE 8 " + Stamp(380000) + "\r\n" +        // no layback written
                              "STOP  LINE 8 " + Stamp(420000) + "\r\n" +
                              "START LINE 9 -3.5 " + Stamp(500000) + "\r\n" +   // negative layback; records
                              "STOP  LINE 9 -3.5 " + Stamp(700000) + "\r\n" +   // at its START and STOP are in
                              "START LINE 10 4 " + Stamp(720000) + "\r\n" +     // no STOP: to its last record
                              "a comment without a stamp\r\n" +
                              "START LINE 12 0 " + Stamp(950000) + "\r\n" +     // after every record
                              "STOP  LINE 12 0 " + Stamp(990000) + "\r\n" +
                              "START LINE 13 2 " + Stamp(995000) + "\r\n";      // no STOP, no records: none
    ASSERT_EQ(e.LoadLines(Write("d.lin", lines)), 1);

    struct Expected
    {
        int number;
        double layback;
        int first, last;
        long long startMs, stopMs;
        bool stopped;
    };
    const Expected expected[] = {
        {11, 1.5, 0, 0, 20000, 50000, true},   {7, 25.5, 1, 2, 150000, 350000, true},
        {8, 0.0, 3, 3, 380000, 420000, true},  {9, 0.0, 4, 6, 500000, 700000, true},
        {10, 4.0, 7, 8, 720000, 900000, false}, {12, 0.0, 8, 8, 950000, 990000, true},
    };
    ASSERT_EQ(e.GetLineCount(), 6);
    for (int i = 0; i < 6; ++i) {
        const Expected& x = expected[i];
        const PlaybackLine& l = e.GetLine(i);
        EXPECT_EQ(l.stopped, x.stopped) << i;
        EXPECT_EQ(e.GetLineNumber(i), x.number) << i;
        EXPECT_DOUBLE_EQ(e.GetLineLayback(i), x.layback) << i;
        EXPECT_EQ(l.firstRecord, x.first) << i;
        EXPECT_EQ(l.lastRecord, x.last) << i;
        EXPECT_DOUBLE_EQ(l.start, At(x.startMs)) << i;
        EXPECT_DOUBLE_EQ(l.stop, At(x.stopMs)) << i;
    }
    EXPECT_EQ(e.GetLineNumber(6), 0);
    EXPECT_EQ(e.GetLineNumber(-1), 0);
    EXPECT_EQ(e.GetLineLayback(6), 0.0);

    // Play runs the line's records only; a start inside the line replaces its first.
    SetMailboxTimeout(2000);
    Consumer consumer(mailbox);
    e.Play(3, -1); // line 9: records 4 .. 6
    e.Play(1, 2);  // line 7 from record 2
    e.Play(1, 5);  // outside the line: its own first record
    ASSERT_TRUE(consumer.WaitFor(6));
    SetMailboxTimeout(0);
    consumer.Stop();
    EXPECT_EQ(consumer.Messages(), (std::vector<std::string>{Fed("$M,5"), Fed("$M,6"), Fed("$M,7"), Fed("$M,3"),
                                                             Fed("$M,2"), Fed("$M,3")}));
    EXPECT_EQ(e.GetRunLine(), 1);
}

// A line logged across the change has its STOP's local time before its
// START's: it still plays, and is interpolated again, whole and in the order
// its records came, and the next line takes none of the first hour's records.
TEST_F(PlayBackDataTest, ALineLoggedIntoTheHourTheZoneRepeatsPlaysAndReinterpolatesWhole)
{
    ZoneScope zone("America/New_York");
    const double utc0500 = 1793509200.0; // 01:00 EDT
    auto stamp = [](double instant) {
        std::string date, time;
        LocalTexts(instant * 1000.0, date, time);
        return " " + date + " " + time;
    };
    // A GPS and a magnetometer: a minute of the first 01 hour, then every 20
    // s from 01:58 EDT to 01:02 EST.
    std::string gps = "$GPGGA,e" + stamp(utc0500 + 40) + "\r\n";
    std::string mag = "$M,e" + stamp(utc0500 + 50) + "\r\n";
    for (int k = 0; k <= 12; ++k) {
        gps += "$GPGGA," + std::to_string(k) + stamp(utc0500 + 3480 + 20 * k) + "\r\n";
        mag += "$M," + std::to_string(k) + stamp(utc0500 + 3490 + 20 * k) + "\r\n";
    }
    const std::string lines = "START LINE 6 0.00 " + stamp(utc0500 + 3553.338) + "\r\n" + // 01:59:13.338 EDT
                              "STOP  LINE 6 0.00 " + stamp(utc0500 + 3619.141) + " \r\n" + // 01:00:19.141 EST
                              "START LINE 7 0.00 " + stamp(utc0500 + 3630) + "\r\n" +
                              "STOP  LINE 7 0.00 " + stamp(utc0500 + 3690) + " \r\n";
    ASSERT_EQ(lines.substr(0, 40), "START LINE 6 0.00  11/01/26 01:59:13.338");
    const int mailbox = Mailbox();
    TestEngine e;
    ASSERT_TRUE(LoadGpsMagAndLines(e, mailbox, gps, mag, lines));
    ASSERT_EQ(e.GetLineCount(), 2);
    EXPECT_EQ(e.GetLineNumber(0), 6);

    const std::vector<std::string> line6 = {Fed("$GPGGA,4"), Fed("$M,4"), Fed("$GPGGA,5"),
                                            Fed("$M,5"),     Fed("$GPGGA,6"), Fed("$M,6")};
    const std::vector<std::string> line7 = {Fed("$GPGGA,8"), Fed("$M,8"),  Fed("$GPGGA,9"),
                                            Fed("$M,9"),     Fed("$GPGGA,10"), Fed("$M,10")};
    EXPECT_EQ(PlayedLine(e, 0, mailbox, line6.size()), line6);
    EXPECT_EQ(e.delays, std::vector<int>(line6.size() - 1, 10000)) << "paced as recorded";
    // Line 7's first magnetometer record comes before its first position.
    for (int line : {0, 1}) {
        Consumer consumer(mailbox, &e);
        e.Reinterpolate(line, -1);
        EXPECT_EQ(AllTheRunFed(consumer, mailbox), line == 0 ? line6 : line7) << "line " << e.GetLineNumber(line);
        // Each sample's instant, on both sides of the change.
        EXPECT_DOUBLE_EQ(e.GetCurrentRecordInstant(), utc0500 + (line == 0 ? 3610 : 3690)) << line;
    }
}


// A line started in the first pass of the repeated hour and stopped in its
// second, with a device that recorded only in the second: playback and
// re-interpolation take every record of both passes, in the order they came.
TEST_F(PlayBackDataTest, ALineAcrossTheChangePlaysTheRecordsOfBothPassesAsTheyCame)
{
    ZoneScope zone("America/New_York");
    // The GPS once a minute from 01:15 EDT to 01:40 EST; a magnetometer from
    // 01:05 EST to 01:35 EST (before the line's START as the first pass reads);
    // another from 01:20 to 01:25 EST, which either pass of the line holds.
    struct Sent
    {
        double instant;
        std::string text;
    };
    std::vector<Sent> all;
    std::string gps, mag, late;
    for (double t : Every(kEdt0100 + 900, kEst0100 + 2400, 60)) {
        gps += "$GPGGA," + std::to_string(static_cast<long>(t)) + StampOf(t) + "\r\n";
        all.push_back({t, "$GPGGA," + std::to_string(static_cast<long>(t))});
    }
    for (double t : Every(kEst0100 + 330, kEst0100 + 2130, 60)) {
        mag += "$M," + std::to_string(static_cast<long>(t)) + StampOf(t) + "\r\n";
        all.push_back({t, "$M," + std::to_string(static_cast<long>(t))});
    }
    for (double t : Every(kEst0100 + 1230, kEst0100 + 1530, 60))
        late += "$L," + std::to_string(static_cast<long>(t)) + StampOf(t) + "\r\n";
    std::sort(all.begin(), all.end(), [](const Sent& a, const Sent& b) { return a.instant < b.instant; });
    const std::string lines = "START LINE 3 0.00 " + StampOf(kEdt0100 + 890) + "\r\n" + // 01:14:50 EDT
                              "STOP  LINE 3 0.00 " + StampOf(kEst0100 + 2410) + " \r\n";  // 01:40:10 EST
    const int mailbox = Mailbox();
    TestEngine e;
    ASSERT_TRUE(AddGpsAndMag(e, mailbox, gps, mag));
    ASSERT_EQ(e.AddFile(Write("late", late), 0, PLAYBACK_KIND_MAG), 1);
    ASSERT_EQ(e.SortRecords(), 1);
    ASSERT_EQ(e.LoadLines(Write("lines", lines)), 1);
    ASSERT_EQ(e.GetLineCount(), 1);
    EXPECT_DOUBLE_EQ(e.GetLine(0).stopInstant, kEst0100 + 2410);
    for (int i = 0; i < e.GetRecordCount(); ++i)
        if (e.GetRecord(i).fileIndex == 1) {
            EXPECT_GE(e.GetRecordInstant(i), kEst0100) << "the magnetometer's record " << i;
        }

    std::vector<std::string> expected;
    for (const Sent& r : all)
        expected.push_back(Fed(r.text));
    EXPECT_EQ(PlayedLine(e, 0, mailbox, expected.size()), expected);
    Consumer consumer(mailbox, &e);
    e.Reinterpolate(0, -1);
    EXPECT_EQ(AllTheRunFed(consumer, mailbox), expected);
    EXPECT_DOUBLE_EQ(e.GetCurrentRecordInstant(), kEst0100 + 2400);

    // The file whose pass nothing tells is named, with where it was played.
    ASSERT_EQ(e.GetUndecidedReadings().size(), 1u);
    EXPECT_EQ(e.GetUndecidedReadings()[0].file, 2);
    EXPECT_EQ(e.UndecidedReadingsText(),
              "Some records were stamped in the hour that the clock went through twice as daylight saving ended, and "
              "nothing in the survey tells in which pass of that hour they were recorded:\n"
              "late: 6 records, 11/01/26 01:20:30 to 01:25:30, played in the first pass\n"
              "Their positions, and the lines they play in, may be an hour off.");
}

// A survey continued after the computer's clock was set back: the second
// run's stamps repeat the first run's. Each line plays, and is interpolated
// again, with the records written during it, each once, in the order written.
TEST_F(PlayBackDataTest, AfterTheClockWasSetBackEachLinePlaysItsOwnRecordsOnce)
{
    const double london = 1797242400.0;       // 12/14/26 10:00:00 GMT
    const double berlinChange = 1792890000.0; // 10/25/26 03:00 CEST, 02:00 CET
    struct Case
    {
        const char* what;
        const char* zone;
        double setAt, setBy;                        // real time the clock was set, by how much
        std::vector<std::pair<double, double>> lines; // real START, STOP
    };
    const Case cases[] = {
        {"London in December, set back 48 s: line 0 10:00:00 to 10:01:07, line 1 10:00:20 to 10:01:37",
         "Europe/London", london + 67.5, -48.0, {{london, london + 67}, {london + 68, london + 145}}},
        {"Berlin, set back 5 minutes shortly before the fall-back", "Europe/Berlin", berlinChange - 95, -310.0,
         {{berlinChange - 222, berlinChange - 101}, {berlinChange - 90, berlinChange + 400}}},
        {"Berlin, set back 4 min 43 s just after the fall-back", "Europe/Berlin", berlinChange + 62, -283.0,
         {{berlinChange - 300, berlinChange + 60}, {berlinChange + 65, berlinChange + 600}}},
        {"London, set back 30 s inside a line of 600 records", "Europe/London", london + 120.1, -30.0,
         {{london, london + 300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZoneScope zone(c.zone);
        auto clock = [&](double real) { return real >= c.setAt ? real + c.setBy : real; };
        // A GPS every second and a magnetometer every half second while logging.
        struct Written
        {
            double real;
            std::string text;
        };
        std::vector<std::vector<Written>> byLine(c.lines.size());
        std::string gps, mag, lines;
        int k = 0;
        for (std::size_t j = 0; j < c.lines.size(); ++j) {
            const auto [start, stop] = c.lines[j];
            lines += "START LINE " + std::to_string(j) + " 0.00 " + StampOf(clock(start)) + "\r\n";
            for (double t = start + 0.2; t < stop; t += 0.5, ++k) {
                const bool position = k % 2 == 0;
                const std::string text = (position ? "$GPGGA," : "$M,") + std::to_string(k);
                (position ? gps : mag) += text + StampOf(clock(t)) + "\r\n";
                byLine[j].push_back({t, text});
            }
            lines += "STOP  LINE " + std::to_string(j) + " 0.00 " + StampOf(clock(stop)) + " \r\n";
        }
        const int mailbox = Mailbox();
        TestEngine e;
        ASSERT_TRUE(LoadGpsMagAndLines(e, mailbox, gps, mag, lines));
        ASSERT_EQ(e.GetLineCount(), static_cast<int>(c.lines.size()));
        EXPECT_EQ(e.OpeningText(), "");
        for (int line = 0; line < e.GetLineCount(); ++line) {
            std::vector<std::string> expected;
            for (const Written& w : byLine[static_cast<std::size_t>(line)])
                expected.push_back(Fed(w.text));
            EXPECT_EQ(PlayedLine(e, line, mailbox, expected.size()), expected) << "line " << line;
            Consumer consumer(mailbox, &e);
            e.Reinterpolate(line, -1);
            EXPECT_EQ(AllTheRunFed(consumer, mailbox), expected) << "line " << line;
        }
    }
}

// A line cut short (the program killed, the power cut) has no STOP: it plays,
// and is interpolated again, to its last record like any line, also when the
// clock was set back past its START before the next line; the operator is
// told once.
TEST_F(PlayBackDataTest, ALineWithoutItsStopPlaysToItsLastRecord)
{
    ZoneScope zone("Europe/London");
    const double london = 1797242400.0; // 12/14/26 10:00:00 GMT
    for (const double setBack : {0.0, 300.0}) {
        SCOPED_TRACE(setBack);
        // Set back (or not) while the program was down.
        auto clock = [&](double real) { return real >= london + 150 ? real - setBack : real; };
        // Line 1 from 10:00:00, killed after 91 s; line 2 from 200 s to 260 s.
        // A GPS every second and a magnetometer every half second between.
        std::string gps, mag;
        std::vector<std::vector<std::string>> byLine(2);
        int k = 0;
        auto log = [&](int line, double from, double to) {
            for (double t = from + 0.2; t < to; t += 0.5, ++k) {
                const std::string text = (k % 2 == 0 ? "$GPGGA," : "$M,") + std::to_string(k);
                (k % 2 == 0 ? gps : mag) += text + StampOf(clock(t)) + "\r\n";
                byLine[static_cast<std::size_t>(line)].push_back(Fed(text));
            }
        };
        log(0, london, london + 91);
        log(1, london + 200, london + 260);
        const std::string lines = "START LINE 1 0.00 " + StampOf(clock(london)) + "\r\n" +
                                  "START LINE 2 0.00 " + StampOf(clock(london + 200)) + "\r\n" +
                                  "STOP  LINE 2 0.00 " + StampOf(clock(london + 260)) + " \r\n";
        const int mailbox = Mailbox();
        TestEngine e;
        ASSERT_TRUE(LoadGpsMagAndLines(e, mailbox, gps, mag, lines));
        ASSERT_EQ(e.GetLineCount(), 2);
        EXPECT_FALSE(e.GetLine(0).stopped);
        EXPECT_TRUE(e.GetLine(1).stopped);
        EXPECT_DOUBLE_EQ(e.GetLine(0).stop, ReadingOf(london + 90.7)) << "its last record";
        for (int line = 0; line < 2; ++line) {
            const std::vector<std::string>& expected = byLine[static_cast<std::size_t>(line)];
            EXPECT_EQ(PlayedLine(e, line, mailbox, expected.size()), expected) << "line " << line;
            Consumer consumer(mailbox, &e);
            e.Reinterpolate(line, -1);
            EXPECT_EQ(AllTheRunFed(consumer, mailbox), expected) << "line " << line;
        }
        EXPECT_EQ(e.OpeningText(),
                  "Some lines have no STOP: the program or the computer stopped while they were logged.\n"
                  "Line 1: 12/14/26 10:00:00 to 12/14/26 10:01:30, 182 records\n"
                  "Each plays, and is interpolated again, up to the next line's START or to the last record "
                  "written in it.");
    }
}

// A line file whose lines stand in another order than they were logged (a
// file edited by hand): the records that no line holds are not played, and
// the operator hears which.
TEST_F(PlayBackDataTest, RecordsThatNoLineHoldsAreNamed)
{
    std::string gps;
    for (int i = 0; i < 50; ++i)
        gps += Rec("$GPGGA,b" + std::to_string(i), 100000 + i * 1000);
    for (int i = 0; i < 100; ++i)
        gps += Rec("$GPGGA,a" + std::to_string(i), 200000 + i * 1000);
    const std::string lines = "START LINE 1 0.00 " + Stamp(199500) + "\r\nSTOP  LINE 1 0.00 " + Stamp(300000) +
                              " \r\nSTART LINE 2 0.00 " + Stamp(99500) + "\r\nSTOP  LINE 2 0.00 " +
                              Stamp(150000) + " \r\n";
    TestEngine e;
    ASSERT_EQ(e.AddFile(Write("gps", gps), 0, PLAYBACK_KIND_GPS), 1);
    ASSERT_EQ(e.SortRecords(), 1);
    ASSERT_EQ(e.LoadLines(Write("lines", lines)), 1);
    ASSERT_EQ(e.GetLineCount(), 2);
    EXPECT_EQ(e.GetLine(1).lastRecord - e.GetLine(1).firstRecord + 1, 50) << "line 2 plays its own";
    EXPECT_EQ(e.OpeningText(),
              "Some records lie outside every line of the line-number file, as their stamps read (lines written "
              "in another order than they were logged, or an edited file), and nothing in the survey tells in "
              "which line they were recorded:\n"
              "gps: 100 records, 12/14/26 10:03:20 to 12/14/26 10:04:59\n"
              "They are not played, nor interpolated again.");
}

// A device that logged only a few seconds of the second run, at stamps the
// first run's line holds as well: nothing tells its line, and the operator
// hears where its records play.
TEST_F(PlayBackDataTest, RecordsThatEitherRunsLineHoldsAreNamed)
{
    ZoneScope zone("Europe/London");
    const double london = 1797242400.0; // 12/14/26 10:00:00 GMT; set back 48 s after 10:01:07
    std::string gps, mag, late;
    for (int i = 0; i < 67; ++i)
        gps += "$GPGGA,a" + std::to_string(i) + StampOf(london + i + 0.2) + "\r\n";
    for (int i = 0; i < 77; ++i)
        gps += "$GPGGA,b" + std::to_string(i) + StampOf(london + 20 + i + 0.2) + "\r\n";
    mag = "$M,0" + StampOf(london + 0.5) + "\r\n";
    for (int i = 0; i < 5; ++i)
        late += "$L," + std::to_string(i) + StampOf(london + 40 + i) + "\r\n";
    const std::string lines = "START LINE 0 0.00 " + StampOf(london) + "\r\nSTOP  LINE 0 0.00 " +
                              StampOf(london + 67) + " \r\nSTART LINE 1 0.00 " + StampOf(london + 20) +
                              "\r\nSTOP  LINE 1 0.00 " + StampOf(london + 97) + " \r\n";
    TestEngine e;
    ASSERT_TRUE(AddGpsAndMag(e, 0, gps, mag));
    ASSERT_EQ(e.AddFile(Write("late", late), 0, PLAYBACK_KIND_MAG), 1);
    ASSERT_EQ(e.SortRecords(), 1);
    ASSERT_EQ(e.LoadLines(Write("lines", lines)), 1);
    EXPECT_EQ(e.UndecidedReadingsText(),
              "Some records were stamped in a time that the clock went through twice as it was set back, and nothing "
              "in the survey tells in which line they were recorded:\n"
              "late: 5 records, 12/14/26 10:00:40 to 10:00:44, played in line 0\n"
              "They may play, and be interpolated again, in another line than their own.");
}

// A Stop Logging at the hour can leave a STOP, then the period end's STOP
// and START: the second STOP stops no line, and the START never stopped makes
// none either.
TEST_F(PlayBackDataTest, AStopWithoutItsStartMakesNoLine)
{
    std::vector<PlaybackLine> lines;
    ASSERT_TRUE(ReadLineTable(Write("l.lin", "START LINE 5 0.00 " + Stamp(0) + "\r\n" +
                                                 "STOP  LINE 5 0.00 " + Stamp(3599990) + " \r\n" +
                                                 "STOP  LINE 5 0.00 " + Stamp(3599999) + "\r\n" +
                                                 "START LINE 6 0.00 " + Stamp(3600000) + "\r\n" +
                                                 "START LINE 6 0.00 " + Stamp(5400000) + "\r\n" +
                                                 "STOP  LINE 6 0.00 " + Stamp(6000000) + " \r\n" +
                                                 "STOP  LINE 6 0.00 " + Stamp(6000500) + " \r\n"),
                              lines));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].number, 5);
    EXPECT_DOUBLE_EQ(lines[0].start, At(0));
    EXPECT_DOUBLE_EQ(lines[0].stop, At(3599990));
    EXPECT_EQ(lines[1].number, 6);
    EXPECT_DOUBLE_EQ(lines[1].start, At(5400000));
    EXPECT_DOUBLE_EQ(lines[1].stop, At(6000000));
}

TEST_F(PlayBackDataTest, LoadLinesNeedsRecordsAndALineFile)
{
    const std::string lineFile =
        Write("l.lin", "START LINE 1 0 " + Stamp(0) + "\r\nSTOP  LINE 1 0 " + Stamp(1000) + "\r\n");
    TestEngine e;
    EXPECT_EQ(e.LoadLines(lineFile), -1); // no records
    ASSERT_EQ(e.AddFile(Write("d", Rec("$A", 0) + Rec("$A", 500)), 0, 1), 1);
    ASSERT_EQ(e.SortRecords(), 1);
    EXPECT_EQ(e.LoadLines(m_dir + "/missing.lin"), -1);
    EXPECT_EQ(e.GetLineCount(), 0);
    e.AddWholeSurveyLine();
    ASSERT_EQ(e.GetLineCount(), 1);
    EXPECT_EQ(e.GetLine(0).firstRecord, 0);
    EXPECT_EQ(e.GetLine(0).lastRecord, 1);
    EXPECT_EQ(e.LoadLines(lineFile), 1);
    EXPECT_EQ(e.GetLineNumber(0), 1);
}

// --- the file table

TEST_F(PlayBackDataTest, FileTableRefusesAFileBeyondItsCapacityAndOneThatDoesNotOpen)
{
    TestEngine e(15);
    for (int i = 0; i < 15; ++i)
        ASSERT_EQ(e.AddFile(Write("f" + std::to_string(i), Rec("$X," + std::to_string(i), i)), 0, 1), 1) << i;
    const std::string extra = Write("extra", Rec("$X,extra", 99));
    EXPECT_EQ(e.AddFile(extra, 0, 1), 0);
    EXPECT_EQ(e.GetFileCount(), 15);
    ASSERT_EQ(e.logs.size(), 1u);
    EXPECT_EQ(e.logs[0], "Can not add file: " + extra + ". No space allocated");
    ASSERT_EQ(e.SortRecords(), 1);
    EXPECT_EQ(e.GetRecordCount(), 15); // the refused file is not played

    TestEngine g(2);
    EXPECT_EQ(g.AddFile(m_dir + "/none", 0, 1), 0);
    ASSERT_EQ(g.logs.size(), 1u);
    EXPECT_EQ(g.logs[0], "Can not open file: " + m_dir + "/none. Skiped");
    EXPECT_EQ(g.SortRecords(), 0); // nothing added yet
    ASSERT_EQ(g.AddFile(extra, 0, 1), 1);
    EXPECT_EQ(g.SortRecords(), 1);
    EXPECT_EQ(g.GetRecordCount(), 1);
}

// --- sorting

TEST_F(PlayBackDataTest, ManyRecordsSortAsAStableSortByTimeOfTheFilesInTableOrder)
{
    // More records than one sort run, with many equal stamps within and across files.
    struct Ref
    {
        double time;
        int file;
        std::int64_t offset;
    };
    std::vector<Ref> reference;
    std::mt19937 random(7);
    TestEngine e;
    for (int f = 0; f < 3; ++f) {
        std::vector<long long> times;
        for (int i = 0; i < 25000; ++i)
            times.push_back(static_cast<long long>(random() % 4000) * 250);
        std::sort(times.begin(), times.end()); // as a file is written
        std::string bytes;
        for (int i = 0; i < 25000; ++i) {
            if (i % 97 == 0)
                bytes += "no stamp here\r\n";
            const long long ms = times[static_cast<std::size_t>(i)];
            reference.push_back({At(ms), f, static_cast<std::int64_t>(bytes.size())});
            bytes += Rec("$F" + std::to_string(f) + "," + std::to_string(i), ms);
        }
        ASSERT_EQ(e.AddFile(Write("big" + std::to_string(f), bytes), 0, 1), 1);
    }
    ASSERT_EQ(e.SortRecords(), 1);
    std::stable_sort(reference.begin(), reference.end(), [](const Ref& a, const Ref& b) { return a.time < b.time; });
    ASSERT_EQ(e.GetRecordCount(), static_cast<int>(reference.size()));
    for (int i = 0; i < e.GetRecordCount(); ++i) {
        const PlaybackRecord& r = e.GetRecord(i);
        const Ref& x = reference[static_cast<std::size_t>(i)];
        ASSERT_EQ(std::tie(r.time, r.fileIndex, r.offset), std::tie(x.time, x.file, x.offset)) << "record " << i;
    }
}

TEST_F(PlayBackDataTest, ACancelledSortReturnsZeroAndLeavesTheEngineUsable)
{
    std::string data;
    for (int i = 0; i < 10; ++i)
        data += Rec("$A," + std::to_string(i), i * 100);
    const std::string path = Write("a", data);
    const std::string lineFile =
        Write("l.lin", "START LINE 1 0 " + Stamp(0) + "\r\nSTOP  LINE 1 0 " + Stamp(900) + "\r\n");
    // The check is asked once per line while counting, once per line while
    // indexing, then between sort steps: fire in each phase, once or for good.
    struct Case
    {
        int fireAt;
        bool sticky;
    };
    for (const Case c : {Case{1, true}, Case{1, false}, Case{5, false}, Case{11, true}, Case{15, false},
                         Case{21, true}}) {
        SCOPED_TRACE("cancel at call " + std::to_string(c.fireAt) + (c.sticky ? " for good" : " once"));
        TestEngine e;
        const int mailbox = Mailbox();
        ASSERT_EQ(e.AddFile(path, mailbox, 1), 1);
        int calls = 0;
        e.SetCancelCheck([&] { return c.sticky ? ++calls >= c.fireAt : ++calls == c.fireAt; });
        EXPECT_EQ(e.SortRecords(), 0);
        EXPECT_EQ(e.IsSorted(), 0);
        EXPECT_EQ(e.LoadLines(lineFile), e.GetRecordCount() > 0 ? 0 : -1);
        e.Play(-1, -1);
        e.Prime(-1, -1);
        char buffer[MAILBOX_CAPACITY];
        SetMailboxTimeout(1);
        EXPECT_EQ(MailboxReceive(mailbox, buffer, sizeof buffer), -1); // nothing was fed
        SetMailboxTimeout(0);

        e.Clear();
        EXPECT_EQ(e.GetRecordCount(), 0);
        EXPECT_EQ(e.GetFileCount(), 0);
        EXPECT_EQ(e.GetLineCount(), 0);
        e.SetCancelCheck({});
        ASSERT_EQ(e.Allocate(2), 1);
        ASSERT_EQ(e.AddFile(path, 0, 1), 1);
        EXPECT_EQ(e.SortRecords(), 1);
        EXPECT_EQ(e.GetRecordCount(), 10);
        EXPECT_EQ(e.LoadLines(lineFile), 1);
    }
}

// --- Play

// Placing the records (when each was written, in which line) asks the check
// too: a cancel there leaves no sorted survey, while sorting or while the
// line file is taken in.
TEST_F(PlayBackDataTest, ACancelWhileTheRecordsArePlacedLeavesNothingSorted)
{
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += Rec("$A," + std::to_string(i), i * 100);
    const std::string path = Write("a", data);
    const std::string lineFile =
        Write("l.lin", "START LINE 1 0 " + Stamp(0) + "\r\nSTOP  LINE 1 0 " + Stamp(500000) + "\r\n");
    {
        // Asked once per line while counting, once per line while indexing, then while placing.
        TestEngine e;
        ASSERT_EQ(e.AddFile(path, 0, 1), 1);
        int calls = 0;
        e.SetCancelCheck([&] { return ++calls > 10000; });
        EXPECT_EQ(e.SortRecords(), 0);
        EXPECT_EQ(calls, 10001);
        EXPECT_EQ(e.IsSorted(), 0);
        EXPECT_EQ(e.GetRecordCount(), 0);
    }
    TestEngine e;
    ASSERT_EQ(e.AddFile(path, 0, 1), 1);
    ASSERT_EQ(e.SortRecords(), 1);
    e.SetCancelCheck([] { return true; });
    EXPECT_EQ(e.LoadLines(lineFile), 0);
    EXPECT_EQ(e.IsSorted(), 0);
    EXPECT_EQ(e.GetLineCount(), 0);
}

TEST_F(PlayBackDataTest, PlayInterleavesFilesByTimeAndStripsStampsButTheInterpolatorFiles)
{
    // Both files feed one mailbox and every send waits for the consumer, so
    // the mailbox sees the engine's order. Equal stamps within a file keep
    // their order; file 0 is the interpolator's own and keeps its stamps.
    const std::string interp = Rec("$I,1", 0) + Rec("$I,2", 1000) + Rec("$I,3", 1000) + Rec("$I,4", 3000);
    const std::string dev = Rec("$D,1", 500) + "garbage line\r\n" + Rec("$D,2", 1000) + Rec("$D,3", 1000) +
                            Rec("$D,4", 2500) + Rec("$D,5", 4000);
    const int mailbox = Mailbox();
    TestEngine e;
    ASSERT_EQ(e.AddFile(Write("interp", interp), mailbox, PLAYBACK_KIND_OTHER), 1);
    ASSERT_EQ(e.AddFile(Write("dev", dev), mailbox, PLAYBACK_KIND_MAG), 1);
    e.SetInterpolatorFile(0);
    ASSERT_EQ(e.SortRecords(), 1);
    ASSERT_EQ(e.GetRecordCount(), 9);

    SetMailboxTimeout(2000);
    Consumer consumer(mailbox);
    e.Play(-1, -1);
    ASSERT_TRUE(consumer.WaitFor(9));
    SetMailboxTimeout(0);
    consumer.Stop();
    const std::vector<std::string> got = consumer.Messages();
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(e.finished, 9);

    // Times never go back; each file's lines come in the file's own order.
    std::vector<std::string> iLines, dLines;
    double last = 0;
    for (const std::string& m : got) {
        if (m.rfind("$I", 0) == 0) {
            iLines.push_back(m);
            double t = 0;
            ASSERT_TRUE(ParseTimeDate(m.c_str(), &t)) << m;
            EXPECT_GE(t, last) << m;
            last = t;
        } else {
            dLines.push_back(m);
            EXPECT_EQ(HasDateTime(m.c_str()), 0) << m;
        }
    }
    EXPECT_EQ(iLines, (std::vector<std::string>{Rec("$I,1", 0), Rec("$I,2", 1000), Rec("$I,3", 1000),
                                                Rec("$I,4", 3000)}));
    EXPECT_EQ(dLines, (std::vector<std::string>{Fed("$D,1"), Fed("$D,2"), Fed("$D,3"), Fed("$D,4"), Fed("$D,5")}));
    auto pos = [&](const std::string& m) { return std::find(got.begin(), got.end(), m) - got.begin(); };
    EXPECT_LT(pos(Rec("$I,1", 0)), pos(Fed("$D,1")));
    EXPECT_LT(pos(Fed("$D,1")), pos(Rec("$I,2", 1000)));
    EXPECT_LT(pos(Fed("$D,3")), pos(Fed("$D,4")));
    EXPECT_LT(pos(Fed("$D,4")), pos(Rec("$I,4", 3000)));
    EXPECT_LT(pos(Rec("$I,4", 3000)), pos(Fed("$D,5")));
    EXPECT_LT(pos(Rec("$I,3", 1000)), pos(Fed("$D,4")));
    EXPECT_LT(pos(Fed("$D,3")), pos(Rec("$I,4", 3000)));
}

// What has been played, by the wall clock: the record fed last, and in the
// pause before the next, the recording's time at the play's speed, never past
// that next record, however long the pause took; after the run it stands. A
// seek stands at the last record primed, also after the clock was set back.
TEST_F(PlayBackDataTest, ThePlayedMomentGoesWithTheRecordingsTimeAtThePlaysSpeed)
{
    // Pauses take `late` times what they were asked.
    struct LateEngine : TestEngine
    {
        int late = 1;
        void Delay(int ms) override { TestEngine::Delay(ms * late); }
    };
    const std::string file = Write("d.Mag", Rec("$M,1", 0) + Rec("$M,2", 10000) + Rec("$M,3", 40000));
    for (const int late : {1, 2}) {
        SCOPED_TRACE(late);
        LateEngine e;
        e.late = late;
        ASSERT_EQ(e.AddFile(file, 0, PLAYBACK_KIND_MAG), 1);
        ASSERT_EQ(e.SortRecords(), 1);
        const double w0 = e.clockMs;
        EXPECT_TRUE(std::isnan(e.PlayedInstantNow()));
        e.SetSpeed(10);
        e.Play(-1, -1);
        const struct
        {
            double wall;
            long long recordedMs;
        } cases[] = {{w0, 0},
                     {w0 + 500, 5000},
                     {w0 + 1500, late == 1 ? 15000 : 10000},
                     {w0 + 1000 * late + 2500, 35000},
                     {w0 + 3600000, 40000}};
        for (const auto& c : cases)
            EXPECT_DOUBLE_EQ(e.PlayedInstantAt(c.wall), InstantAt(c.recordedMs)) << c.wall - w0;
        EXPECT_TRUE(std::isnan(e.PlayedInstantAt(w0 - 1)));

        e.clockMs = e.clockMs + 60000;
        e.Prime(-1, 1);
        EXPECT_DOUBLE_EQ(e.PlayedInstantNow(), InstantAt(10000));
        e.clockMs = w0 - 60000; // set back
        e.Prime(-1, 2);
        EXPECT_DOUBLE_EQ(e.PlayedInstantNow(), InstantAt(40000));
        EXPECT_DOUBLE_EQ(e.PlayedInstantAt(w0 + 500), InstantAt(40000));
    }

    // Stopped halfway through its first pause, the play stands there.
    struct StoppedEngine : TestEngine
    {
        void Delay(int ms) override
        {
            TestEngine::Delay(ms / 2);
            RequestStop();
        }
    } stopped;
    ASSERT_EQ(stopped.AddFile(file, 0, PLAYBACK_KIND_MAG), 1);
    ASSERT_EQ(stopped.SortRecords(), 1);
    stopped.SetSpeed(10);
    stopped.Play(-1, -1);
    EXPECT_DOUBLE_EQ(stopped.PlayedInstantAt(stopped.clockMs + 3600000), InstantAt(5000));

    // What is kept is bounded: the oldest moments go.
    std::string many;
    const long long n = static_cast<long long>(CPlayBackData::PLAYED_MARKS) + 10;
    for (long long i = 0; i < n; ++i)
        many += Rec("$M", i);
    TestEngine e;
    ASSERT_EQ(e.AddFile(Write("many.Mag", many), 0, PLAYBACK_KIND_MAG), 1);
    ASSERT_EQ(e.SortRecords(), 1);
    const double w0 = e.clockMs;
    e.Play(-1, -1); // one record a millisecond
    EXPECT_TRUE(std::isnan(e.PlayedInstantAt(w0 + 5)));
    EXPECT_DOUBLE_EQ(e.PlayedInstantAt(w0 + 20), InstantAt(20));
}

TEST_F(PlayBackDataTest, PlayAtSpeedFiftyFeedsADeviceAtMostOnceInTheMinimumInterval)
{
    // Lines every 100 ms are 2 ms apart at speed 50: with the default 10 ms
    // interval one in five reaches the mailbox.
    std::string data;
    for (int i = 0; i < 20; ++i)
        data += Rec("$G," + std::to_string(i), 36000000LL + i * 100);
    const int mailbox = Mailbox();
    TestEngine e;
    e.m_minFeedInterval = 10.0;
    e.SetSpeed(50);
    ASSERT_EQ(e.AddFile(Write("g", data), mailbox, PLAYBACK_KIND_GPS), 1);
    ASSERT_EQ(e.SortRecords(), 1);
    SetMailboxTimeout(2000);
    Consumer consumer(mailbox);
    e.Play(-1, -1);
    EXPECT_EQ(e.delays, std::vector<int>(19, 2));
    EXPECT_TRUE(consumer.WaitFor(4, 200ms));
    SetMailboxTimeout(0);
    consumer.Stop();
    EXPECT_EQ(consumer.Messages(),
              (std::vector<std::string>{Fed("$G,0"), Fed("$G,5"), Fed("$G,10"), Fed("$G,15")}));
    EXPECT_DOUBLE_EQ(e.GetSpeedMean(), 50.0);
    // Every record reports its position when the range is short.
    EXPECT_EQ(e.Positions().size(), 20u);
}

TEST_F(PlayBackDataTest, PlayFollowsASpeedChangeAndEndsAtAStopDuringAPause)
{
    // The dialog's slider and stop button act while a pause runs.
    struct Operator : TestEngine
    {
        void Delay(int ms) override
        {
            TestEngine::Delay(ms);
            if (delays.size() == 2)
                SetSpeed(4);
            if (delays.size() == 4)
                RequestStop();
        }
    } e;
    std::string data;
    for (int i = 0; i < 10; ++i)
        data += Rec("$A," + std::to_string(i), i * 1000);
    ASSERT_EQ(e.AddFile(Write("a", data), 0, 1), 1);
    ASSERT_EQ(e.SortRecords(), 1);
    e.Play(-1, -1);
    EXPECT_EQ(e.delays, (std::vector<int>{1000, 1000, 250, 250}));
    EXPECT_EQ(e.finished, 4); // the record whose pause was cut short was not handled
    EXPECT_EQ(e.IsStopRequested(), 1);
    e.ClearStop(); // as the window does before it starts a run
    e.Play(-1, 8);
    EXPECT_EQ(e.finished, 10);
}

TEST_F(PlayBackDataTest, StampsWeeksApartPauseAsLongAsAPauseCanBe)
{
    TestEngine e;
    const long long days30 = 30LL * 24 * 3600 * 1000;
    ASSERT_EQ(e.AddFile(Write("a", Rec("$A,1", 0) + Rec("$A,2", days30)), 0, 1), 1);
    ASSERT_EQ(e.SortRecords(), 1);
    e.Play(-1, -1);
    ASSERT_EQ(e.delays.size(), 1u);
    EXPECT_EQ(e.delays[0], INT_MAX);
}

// --- Prime

TEST_F(PlayBackDataTest, PrimeFeedsEachFileOnceWithTheGpsPositionLast)
{
    const std::string gps = Rec("$GPGGA,a", 1000) + Rec("$GPGGA,b", 3500) + Rec("$GPGGA,c", 6000);
    const std::string mag = Rec("$MAG,0", 0) + Rec("$MAG,1", 2000) + Rec("$MAG,2", 4000) + Rec("$MAG,3", 7000);
    const std::string gyro = Rec("$HEHDT,1", 3000);
    const int mailbox = Mailbox();
    TestEngine e;
    e.SetPositionSentenceTest(IsGga);
    ASSERT_EQ(e.AddFile(Write("gps", gps), mailbox, PLAYBACK_KIND_GPS), 1);
    ASSERT_EQ(e.AddFile(Write("mag", mag), mailbox, PLAYBACK_KIND_MAG), 1);
    ASSERT_EQ(e.AddFile(Write("gyro", gyro), mailbox, PLAYBACK_KIND_GYRO), 1);
    ASSERT_EQ(e.SortRecords(), 1);

    SetMailboxTimeout(2000);
    {
        // From record 1 (the GGA at +1 s): it waits until mag and gyro have had a line.
        // A seek after the operator stopped a play primes all the same.
        e.RequestStop();
        Consumer consumer(mailbox);
        e.Prime(-1, 1);
        ASSERT_TRUE(consumer.WaitFor(3));
        consumer.Stop();
        EXPECT_EQ(consumer.Messages(),
                  (std::vector<std::string>{Fed("$MAG,1"), Fed("$HEHDT,1"), Fed("$GPGGA,b")}));
    }
    {
        // From the GGA at +3.5 s the gyro has no record left: no GPS position goes out.
        Consumer consumer(mailbox);
        e.Prime(-1, 4);
        ASSERT_TRUE(consumer.WaitFor(1));
        std::this_thread::sleep_for(50ms);
        consumer.Stop();
        EXPECT_EQ(consumer.Messages(), (std::vector<std::string>{Fed("$MAG,2"), Fed("$MAG,3")}));
    }
    SetMailboxTimeout(0);
}

// A course line ahead of the position does not count as the GPS file's line:
// the run goes on to the position, which still comes last.
TEST_F(PlayBackDataTest, PrimeFromACourseLineStillDeliversThePosition)
{
    const std::string gps = Rec("$GPVTG,1", 1000) + Rec("$GPVTG,2.5", 2500) + Rec("$GPGGA,3.5", 3500);
    const std::string mag = Rec("$MAG,0", 0) + Rec("$MAG,2", 2000) + Rec("$MAG,4", 4000);
    struct Case
    {
        const char* judge;
        std::vector<std::string> fed;
    } cases[] = {
        {"test", {Fed("$GPVTG,1"), Fed("$MAG,2"), Fed("$GPVTG,2.5"), Fed("$GPGGA,3.5")}},
        {"device", {Fed("$GPVTG,1"), Fed("$MAG,2"), Fed("$GPVTG,2.5"), Fed("$GPGGA,3.5")}},
        // Nothing can tell a position: any line of each file ends the run as before.
        {"none", {Fed("$GPVTG,1"), Fed("$MAG,2")}},
    };
    SetMailboxTimeout(2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("judged by ") + c.judge);
        const int mailbox = Mailbox();
        TestEngine e;
        CGps device;
        if (c.judge == std::string("test"))
            e.SetPositionSentenceTest(IsGga);
        else if (c.judge == std::string("device"))
            e.SetGpsDevice(&device);
        ASSERT_EQ(e.AddFile(Write("gps", gps), mailbox, PLAYBACK_KIND_GPS), 1);
        ASSERT_EQ(e.AddFile(Write("mag", mag), mailbox, PLAYBACK_KIND_MAG), 1);
        ASSERT_EQ(e.SortRecords(), 1);
        Consumer consumer(mailbox);
        e.Prime(-1, 1); // from the first course line
        // Sent after the run: everything the run sent arrived before it.
        ASSERT_EQ(MailboxSend(mailbox, "end", 3), 3);
        std::vector<std::string> want = c.fed;
        want.emplace_back("end");
        ASSERT_TRUE(consumer.WaitFor(want.size()));
        consumer.Stop();
        EXPECT_EQ(consumer.Messages(), want);
    }
    SetMailboxTimeout(0);
}

// --- Reinterpolate

TEST_F(PlayBackDataTest, ReinterpolateFeedsFromTheFirstGpsPositionOnlyWhatTheInterpolatorUses)
{
    const std::string gps = Rec("$GPVTG,1", 1000) + Rec("$GPGGA,3", 3000) + Rec("$GPVTG,5", 5000) +
                            Rec("$GPGGA,7", 7000);
    const std::string mag = Rec("$MAG,0", 0) + Rec("$MAG,2", 2000) + Rec("$MAG,4", 4000) + Rec("$MAG,6", 6000);
    const std::string gyro = Rec("$HEHDT,2.5", 2500) + Rec("$HEROT,4.5", 4500) + Rec("$HCHDM,6.5", 6500) +
                             Rec("HDT", 6600);
    const std::string other = Rec("$OTHER,3.5", 3500) + Rec("$OTHER,8", 8000);
    const std::vector<std::string> expected = {Fed("$GPGGA,3"), Fed("$MAG,4"), Fed("$MAG,6"), Fed("$HCHDM,6.5"),
                                               Fed("$GPGGA,7")};
    for (const bool realGps : {false, true}) {
        SCOPED_TRACE(realGps ? "judged by the GPS device" : "judged by the test");
        const int mailbox = Mailbox();
        TestEngine e;
        CGps device;
        if (realGps)
            e.SetGpsDevice(&device);
        else
            e.SetPositionSentenceTest(IsGga);
        e.SetHandshakeTimes(2000, 2000);
        ASSERT_EQ(e.AddFile(Write("other", other), mailbox, PLAYBACK_KIND_OTHER), 1);
        ASSERT_EQ(e.AddFile(Write("gps", gps), mailbox, PLAYBACK_KIND_GPS), 1);
        ASSERT_EQ(e.AddFile(Write("mag", mag), mailbox, PLAYBACK_KIND_MAG), 1);
        ASSERT_EQ(e.AddFile(Write("gyro", gyro), mailbox, PLAYBACK_KIND_GYRO), 1);
        ASSERT_EQ(e.SortRecords(), 1);
        Consumer consumer(mailbox, &e);
        // A device's link already waits for its next line when the run begins.
        std::this_thread::sleep_for(20ms);
        const auto started = std::chrono::steady_clock::now();
        e.Reinterpolate(-1, -1);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "a line waited for its time-out";
        EXPECT_EQ(AllTheRunFed(consumer, mailbox), expected);
        EXPECT_DOUBLE_EQ(e.GetCurrentRecordInstant(), InstantAt(7000));
        EXPECT_TRUE(e.errors.empty());
        EXPECT_EQ(e.IsAborted(), 0);
        // Kind-0 records report no position.
        for (int r : e.Positions())
            EXPECT_NE(e.GetRecord(r).kind, PLAYBACK_KIND_OTHER) << r;
    }
    // The run gave the mailboxes back their free mode.
    const int mailbox = Mailbox();
    EXPECT_EQ(MailboxSend(mailbox, "a", 1), 1);
    EXPECT_EQ(MailboxSend(mailbox, "b", 1), 1);
}

// Lines run together where a write was cut make a record longer than a
// mailbox holds: it never reaches its device, and the run passes it by rather
// than wait for a device to say it was taken.
TEST_F(PlayBackDataTest, ARecordTooLongForAMailboxIsPassedByWithoutASyncError)
{
    const std::string gps = Rec("$GPGGA,1", 1000) + Rec("$GPGGA,4", 4000);
    const std::string mag = Rec("$MAG,2", 2000) + Rec("$MAG," + std::string(3000, '7'), 3000) + Rec("$MAG,3", 3500);
    const int mailbox = Mailbox();
    TestEngine e;
    ASSERT_TRUE(AddGpsAndMag(e, mailbox, gps, mag));
    e.m_maxSyncErrors = 1;
    ASSERT_EQ(e.SortRecords(), 1);
    Consumer consumer(mailbox, &e);
    e.Reinterpolate(-1, -1);
    EXPECT_EQ(AllTheRunFed(consumer, mailbox),
              (std::vector<std::string>{Fed("$GPGGA,1"), Fed("$MAG,2"), Fed("$MAG,3"), Fed("$GPGGA,4")}));
    EXPECT_TRUE(e.errors.empty());
    EXPECT_EQ(e.IsAborted(), 0);
}

// A binary device's records (a spectrometer's counts, a binary magnetometer's
// readings) hold line feeds, carriage returns, blanks and zero bytes of their
// own: a play and a re-interpolation feed each whole, as the device sent it.
TEST_F(PlayBackDataTest, ABinaryDevicesRecordsAreFedWholeAsItSentThem)
{
    using namespace std::string_literals;
    const std::vector<std::string> raw = {"UU\0\x01\n\x02\r\x03 \x04\0"s, "UU\r\n\0\0\n"s, "\nUU\x7f \0"s};
    std::string binary;
    for (std::size_t i = 0; i < raw.size(); ++i)
        binary += Rec(raw[i], 500 + 1000 * static_cast<long long>(i));
    const std::string gps = Rec("$GPGGA,0", 0) + Rec("$GPGGA,3", 3000);
    const std::vector<std::string> expected = {Fed("$GPGGA,0"), Fed(raw[0]), Fed(raw[1]), Fed(raw[2]),
                                               Fed("$GPGGA,3")};
    for (const bool reinterpolate : {false, true}) {
        SCOPED_TRACE(reinterpolate ? "re-interpolated" : "played");
        const int mailbox = Mailbox();
        TestEngine e;
        e.SetPositionSentenceTest(IsGga);
        e.SetHandshakeTimes(2000, 2000);
        ASSERT_EQ(e.AddFile(Write("gps", gps), mailbox, PLAYBACK_KIND_GPS), 1);
        ASSERT_EQ(e.AddFile(Write("bin", binary), mailbox, PLAYBACK_KIND_MAG, DATA_RECORDS_STAMP_ENDED), 1);
        ASSERT_EQ(e.SortRecords(), 1);
        ASSERT_EQ(e.GetRecordCount(), 5);
        Consumer consumer(mailbox, &e);
        if (reinterpolate) {
            e.Reinterpolate(-1, -1);
        } else {
            SetMailboxTimeout(2000);
            e.Play(-1, -1);
        }
        ASSERT_TRUE(consumer.WaitFor(expected.size()));
        SetMailboxTimeout(0);
        consumer.Stop();
        EXPECT_EQ(consumer.Messages(), expected);
    }
}

// The survey's playback reads each device's file by where the device's lines
// end, and feeds every record whole, as the device sent it.
TEST_F(PlayBackDataTest, ASurveysPlaybackFeedsEachDeviceItsRecordsByItsLineEnd)
{
    struct Context : TestSurveyContext
    {
        CPlayBackData* CreatePlaybackDialog(int capacity) override { return new CPlayBackData(capacity); }
    } context;
    struct ReplayedDevice : CLineEndDevice
    {
        ReplayedDevice(int terminator, int mailbox) : CLineEndDevice(terminator), mailbox(mailbox) {}
        int GetReplayChannel() override { return mailbox; }
        int mailbox;
    };
    for (const LineEndCase& c : LineEndCases()) {
        SCOPED_TRACE("line end " + std::to_string(c.terminator));
        OpenSurveyScope open;
        open.survey->m_playback = 1;
        auto* device = new ReplayedDevice(c.terminator, Mailbox());
        device->SetAlias("B1");
        open.survey->AddDevice(device);
        device->SetDataFileName(m_dir + "/n" + std::to_string(c.terminator) + ".Survey");
        std::ofstream(device->GetDataFileName(), std::ios::binary) << c.file;
        ASSERT_EQ(open.survey->PreparePlayback(), 1);
        CPlayBackData* engine = open.survey->m_playbackDialog.load();
        engine->m_minFeedInterval = 0;
        Consumer consumer(device->mailbox);
        SetMailboxTimeout(2000);
        engine->Play(-1, -1);
        SetMailboxTimeout(0);
        std::vector<std::string> expected;
        for (const std::string& r : c.records)
            expected.push_back(Fed(r));
        EXPECT_TRUE(consumer.WaitFor(expected.size()));
        consumer.Stop();
        EXPECT_EQ(consumer.Messages(), expected);
        open.survey->DeletePlayback();
    }
}

TEST_F(PlayBackDataTest, TheTwentiethUnacknowledgedLineEndsReinterpolationForGood)
{
    std::string gps;
    for (int i = 0; i < 30; ++i)
        gps += Rec("$GPGGA," + std::to_string(i), i * 1000);
    const int mailbox = Mailbox();
    TestEngine e;
    e.SetPositionSentenceTest(IsGga);
    e.SetHandshakeTimes(2, 2);
    ASSERT_EQ(e.AddFile(Write("gps", gps), mailbox, PLAYBACK_KIND_GPS), 1);
    ASSERT_EQ(e.SortRecords(), 1);
    ASSERT_TRUE(e.m_doneSignal.IsSet());

    e.Reinterpolate(-1, -1); // nobody acknowledges
    EXPECT_EQ(e.errors, std::vector<int>{1});
    EXPECT_EQ(e.IsAborted(), 1);
    EXPECT_FALSE(e.m_doneSignal.IsSet());
    // The first line went without a wait; records 1 .. 20 each timed out.
    EXPECT_EQ(e.Positions().size(), 21u);
    EXPECT_DOUBLE_EQ(e.GetCurrentRecordInstant(), InstantAt(19000));
    char buffer[MAILBOX_CAPACITY];
    ASSERT_EQ(MailboxReceive(mailbox, buffer, sizeof buffer), static_cast<int>(Fed("$GPGGA,0").size()));
    EXPECT_EQ(std::string(buffer, Fed("$GPGGA,0").size()), Fed("$GPGGA,0"));
    // No handshake is left behind.
    EXPECT_EQ(MailboxSend(mailbox, "a", 1), 1);
    EXPECT_EQ(MailboxSend(mailbox, "b", 1), 1);

    Consumer consumer(mailbox, &e);
    e.Reinterpolate(-1, -1);
    EXPECT_EQ(e.Positions().size(), 21u);
    EXPECT_EQ(e.errors.size(), 1u);
    consumer.Stop();
    for (const std::string& m : consumer.Messages())
        EXPECT_EQ(m, "b"); // only what was left in the slot
}

// A close that comes after the window made a run but before its worker began
// it (a loaded machine) must still end it: a re-interpolation that missed it
// would wait out every acknowledgement while the window's close waits for it.
TEST_F(PlayBackDataTest, AStopThatCameBeforeTheRunBeganEndsIt)
{
    std::string gps;
    for (int i = 0; i < 5; ++i)
        gps += Rec("$GPGGA," + std::to_string(i), i * 1000);
    const int mailbox = Mailbox();
    for (const bool reinterpolate : {false, true}) {
        SCOPED_TRACE(reinterpolate ? "Reinterpolate" : "Play");
        TestEngine e;
        e.SetPositionSentenceTest(IsGga);
        e.SetHandshakeTimes(20000, 20000);
        ASSERT_EQ(e.AddFile(Write("gps", gps), mailbox, PLAYBACK_KIND_GPS), 1);
        ASSERT_EQ(e.SortRecords(), 1);
        e.RequestStop();
        const auto started = std::chrono::steady_clock::now();
        if (reinterpolate)
            e.Reinterpolate(-1, -1);
        else
            e.Play(-1, -1);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_TRUE(e.Positions().empty());
        SetMailboxTimeout(1);
        char buffer[MAILBOX_CAPACITY];
        EXPECT_EQ(MailboxReceive(mailbox, buffer, sizeof buffer), -1); // nothing fed
        SetMailboxTimeout(0);
    }
}

TEST_F(PlayBackDataTest, AStopEndsReinterpolationWhileItWaitsForAnAcknowledgement)
{
    std::string gps;
    for (int i = 0; i < 5; ++i)
        gps += Rec("$GPGGA," + std::to_string(i), i * 1000);
    const int mailbox = Mailbox();
    TestEngine e;
    e.SetPositionSentenceTest(IsGga);
    e.SetHandshakeTimes(20000, 20000);
    ASSERT_EQ(e.AddFile(Write("gps", gps), mailbox, PLAYBACK_KIND_GPS), 1);
    ASSERT_EQ(e.SortRecords(), 1);
    std::atomic<bool> waiting{false};
    e.onPosition = [&](int record) {
        if (record == 1)
            waiting = true;
    };
    const auto started = std::chrono::steady_clock::now();
    std::thread run([&] { e.Reinterpolate(-1, -1); });
    while (!waiting)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    e.RequestStop();
    run.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(e.errors.empty());
    EXPECT_EQ(e.IsAborted(), 0);
    EXPECT_EQ(e.Positions(), (std::vector<int>{0, 1}));
    EXPECT_DOUBLE_EQ(e.GetCurrentRecordInstant(), InstantAt(0)); // only the first line went out
    char buffer[MAILBOX_CAPACITY];
    ASSERT_EQ(MailboxReceive(mailbox, buffer, sizeof buffer), static_cast<int>(Fed("$GPGGA,0").size()));
    EXPECT_EQ(std::string(buffer, Fed("$GPGGA,0").size()), Fed("$GPGGA,0"));
    SetMailboxTimeout(1);
    EXPECT_EQ(MailboxReceive(mailbox, buffer, sizeof buffer), -1);
}

// --- damaged files

// One random change: a flipped, inserted or deleted byte (often one the stamp
// parser keys on), a removed or repeated stretch, or a cut.
void Mutate(std::string& bytes, std::mt19937& random)
{
    static const char keys[] = "/:. 0123456789\r\n-\0";
    auto pick = [&](std::size_t n) { return n ? random() % n : 0; };
    switch (random() % 6) {
    case 0:
        if (!bytes.empty())
            bytes[pick(bytes.size())] = static_cast<char>(random());
        break;
    case 1:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size() + 1)), keys[pick(sizeof keys)]);
        break;
    case 2:
        if (!bytes.empty())
            bytes.erase(pick(bytes.size()), 1 + pick(20));
        break;
    case 3:
        if (!bytes.empty()) {
            const std::size_t at = pick(bytes.size());
            bytes.insert(at, bytes.substr(at, 1 + pick(200)));
        }
        break;
    case 4:
        bytes.resize(pick(bytes.size() + 1));
        break;
    default:
        if (!bytes.empty())
            bytes[pick(bytes.size())] = keys[pick(sizeof keys - 1)];
        break;
    }
}

TEST_F(PlayBackDataTest, DamagedFilesNeitherCrashNorHangAnyRun)
{
    std::string gpsSeed, magSeed, lineSeed;
    for (int i = 0; i < 12; ++i) {
        gpsSeed += Rec(i % 3 ? "$GPGGA,10000" + std::to_string(i) + ",4530.1,N" : "$GPVTG,1.0", i * 700);
        magSeed += Rec("$HEHDT," + std::to_string(i), i * 450 + 30);
    }
    for (int i = 0; i < 3; ++i) {
        lineSeed += "START LINE " + std::to_string(i) + " 12.5 " + Stamp(i * 2500) + "\r\n";
        lineSeed += "STOP  LINE " + std::to_string(i) + " 12.5 " + Stamp(i * 2500 + 2000) + "\r\n";
    }
    const int mailbox = Mailbox();
    std::mt19937 random(2024);
    const auto started = std::chrono::steady_clock::now();
    for (int iteration = 0; iteration < 300; ++iteration) {
        std::string files[3] = {gpsSeed, magSeed, lineSeed};
        for (std::string& f : files) {
            if (random() % 10 == 0) {
                f.resize(random() % 3000);
                for (char& c : f)
                    c = static_cast<char>(random());
            } else {
                for (unsigned m = 1 + random() % 8; m > 0; --m)
                    Mutate(f, random);
            }
        }
        if (random() % 8 == 0)
            files[1] += std::string(5000, 'x') + Stamp(9000) + "\r\n"; // longer than one read
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        TestEngine e(3);
        e.SetPositionSentenceTest(IsGga);
        e.SetHandshakeTimes(0, 0);
        e.m_maxSyncErrors = 3;
        e.AddFile(Write("gps", files[0]), mailbox, PLAYBACK_KIND_GPS);
        e.AddFile(Write("gyro", files[1]), mailbox, PLAYBACK_KIND_GYRO);
        e.SortRecords();
        const int lines = e.LoadLines(Write("lin", files[2]));
        const int n = e.GetRecordCount();
        if (lines == 1)
            for (int i = 0; i < e.GetLineCount(); ++i) {
                const PlaybackLine& l = e.GetLine(i);
                ASSERT_TRUE(l.firstRecord >= 0 && l.firstRecord < n && l.lastRecord >= 0 && l.lastRecord < n);
                ASSERT_GE(l.layback, 0.0);
            }
        // Each file's records play in the order they were written, whatever their stamps.
        std::vector<int> last(3, -1);
        for (int i = 0; i < n; ++i) {
            const PlaybackRecord& r = e.GetRecord(i);
            ASSERT_GT(r.ordinal, last[static_cast<std::size_t>(r.fileIndex)]) << "record " << i;
            last[static_cast<std::size_t>(r.fileIndex)] = r.ordinal;
        }
        e.AddWholeSurveyLine();
        const int line = static_cast<int>(random() % 4) - 1;
        const int start = n ? static_cast<int>(random() % static_cast<unsigned>(n + 4)) - 2 : 0;
        e.Play(line, start);
        e.Prime(line, start);
        e.Reinterpolate(line, start);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

} // namespace
