// The replay link: recorded files replayed at their recorded pace (pauses are
// recorded, not slept), wrap-around, fixed pauses, and the playback mailbox.
#include "devices/DeviceTestSupport.h"
#include "devices/PtyFixture.h"
#include "devices/links/SerialClient.h"
#include "devices/links/SerialDemo.h"
#include "platform/MailboxTable.h"

#include <gtest/gtest.h>

#include <chrono>

#include <thread>

#include <filesystem>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

// Central European time, with daylight saving from the last Sunday of March.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets the process time zone for one scope and puts the former one back at the end. The
// environment and the C library's zone belong to the whole process, so without the restore the
// zone would leak into later tests.
class ZoneScope
{
public:
    explicit ZoneScope(const char* zone)
    {
        // The value is copied because setenv below may invalidate the pointer from getenv. m_had
        // tells an unset TZ from an empty one, which the destructor has to restore differently.
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_had = true;
        setenv("TZ", zone, 1);
        // The C library rereads TZ for certain only on this call, so each change of the variable
        // is followed by one.
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

std::string MakeTempDir()
{
    // mkdtemp writes the final name over the six X's, so the pattern must be a mutable string. An
    // empty result means failure, which SetUp asserts on.
    std::string pattern = testing::TempDir() + "replayXXXXXX";
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

// Records the order of pauses and delivered lines; the replay thread stops in
// the pause that reaches the limit until the test lets it go.
struct ReplayLog
{
    std::mutex mutex;
    std::vector<std::string> events;
    int pauses = 0;
    int limit = 0;
    CEvent gate{true, false};
    CEvent reachedLimit{true, false};

    // Called by the link in place of sleeping. With a limit of 4, three pauses return at once; the
    // fourth is logged, signals the test and then blocks. The inner scope drops the mutex before
    // that wait, since WaitForLimit needs it to copy the events.
    void Pause(int ms)
    {
        {
            std::lock_guard lock(mutex);
            events.push_back("P" + std::to_string(ms));
            if (++pauses < limit)
                return;
        }
        reachedLimit.Set();
        // The timeout lets the replay thread go on after 5 s even if the test does not set the
        // gate.
        gate.Wait(5000);
    }
    // Logs only the first word of a line: "B 10.6  01/15/24 ..." becomes "LB". Without a blank,
    // find gives npos and the whole line is kept.
    static void Tap(void* user, const char* bytes, int count)
    {
        auto* self = static_cast<ReplayLog*>(user);
        std::string line(bytes, static_cast<size_t>(count));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        std::lock_guard lock(self->mutex);
        self->events.push_back("L" + line.substr(0, line.find(' ')));
    }
    // Must run before OpenPort, as Open does, so that the first pause and line are already logged
    // and the limit is in place.
    void Attach(CSerialDemo& link, int pauseLimit)
    {
        limit = pauseLimit;
        link.SetPauseFunction([this](int ms) { Pause(ms); });
        link.SetRawTap(this, &ReplayLog::Tap);
    }
    // Returns a copy taken under the mutex. The pause that reached the limit was logged before the
    // signal, so it is the last event of the list while the replay thread is held.
    std::vector<std::string> WaitForLimit()
    {
        EXPECT_EQ(reachedLimit.Wait(5000), WAIT_OBJECT_0);
        std::lock_guard lock(mutex);
        return events;
    }
};

class ReplayLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = MakeTempDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        // The gate opens first: a replay thread still held in Pause would otherwise delay the
        // link's end by up to 5 s. The link goes before its folder is removed.
        log.gate.Set();
        link.reset();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Adds the recorded CR LF to each line, so callers pass lines without an end. Binary mode
    // keeps the bytes as given, and the stream is closed on return, before a link opens the file.
    std::string WriteFile(const std::string& name, const std::vector<std::string>& lines)
    {
        const std::string path = dir + "/" + name;
        std::ofstream out(path, std::ios::binary);
        for (const auto& l : lines)
            out << l << "\r\n";
        return path;
    }
    // With pacing 1 the pauses come from the stamps, and pauseMs serves lines that have none; with
    // pacing 0 pauseMs applies to every line. The reader is attached before the port opens so that
    // it misses no line.
    void Open(const std::string& path, int pacing, int pauseMs, int pauseLimit)
    {
        link = std::make_unique<CSerialDemo>(path, pacing, pauseMs);
        ASSERT_EQ(link->Init(-1, 0, 0, 0, 8), 1);
        log.Attach(*link, pauseLimit);
        ASSERT_EQ(reader.AttachToLink(link.get(), 1, 256, '\n'), 1);
        ASSERT_EQ(link->OpenPort(), 1);
    }
    // Polls until the reader returns something other than 0. A negative result or a timeout gives
    // an empty string, which then fails the caller's comparison.
    std::string ReadLine()
    {
        char buf[300];
        double t = 0;
        std::string line;
        WaitUntil([&] {
            int n = reader.ReadLineTimed(buf, &t);
            if (n > 0)
                line.assign(buf, static_cast<size_t>(n));
            return n != 0;
        });
        return line;
    }

    // Declared first, so the zone is set before the other members are built and restored after
    // they are gone.
    ZoneScope zone{kZone};
    std::string dir;
    // Declared before link, whose callbacks point into it, so that it outlives the link.
    ReplayLog log;
    std::unique_ptr<CSerialDemo> link;
    CSerialClient reader;
};

const std::vector<std::string> kRecorded = {
    "A 10.5  01/15/24 12:00:00.000",
    "B 10.6  01/15/24 12:00:01.000",
    "C 10.7  01/15/24 12:00:02.000",
    "D 10.8  01/15/24 12:00:17.000", // 15 s after C
};

// The fourth pause is the one before C in the second round, so the expected list ends with a pause
// and no line after it.
TEST_F(ReplayLinkTest, RecordedPaceGapsAndWrapAround)
{
    Open(WriteFile("mag.txt", kRecorded), 1, 100, 4);
    EXPECT_EQ(link->GetLinkType(), LINK_TYPE_REPLAY);
    // Line A only sets the pace (B replaces it, also after the rewind); D
    // follows C at once because 15 s is beyond the paced range.
    const std::vector<std::string> expected = {"P1000", "LB", "P1000", "LC", "LD", "P1000", "LB", "P1000"};
    EXPECT_EQ(log.WaitForLimit(), expected);
    // The readers get the lines as recorded, with LF for the recorded CR LF.
    EXPECT_EQ(ReadLine(), "B 10.6  01/15/24 12:00:01.000\n");
    EXPECT_EQ(ReadLine(), "C 10.7  01/15/24 12:00:02.000\n");
    EXPECT_EQ(ReadLine(), "D 10.8  01/15/24 12:00:17.000\n");
    EXPECT_EQ(ReadLine(), "B 10.6  01/15/24 12:00:01.000\n");
    // Lets the replay thread out of its held pause, so that closing does not have to wait for the
    // gate's timeout.
    log.gate.Set();
    EXPECT_EQ(link->CloseConnection(), 1);
    EXPECT_FALSE(link->IsOpen());
}

// Without pacing the stamps are ignored: A is delivered too, and D gets the same 250 ms as the
// rest. The sixth pause falls before B of the second round.
TEST_F(ReplayLinkTest, PacingOffPausesEveryLineAlike)
{
    Open(WriteFile("mag.txt", kRecorded), 0, 250, 6);
    const std::vector<std::string> expected = {"P250", "LA", "P250", "LB", "P250", "LC",
                                               "P250", "LD", "P250", "LA", "P250"};
    EXPECT_EQ(log.WaitForLimit(), expected);
}

// Pins the upper end of the paced range: B to C is 10000 ms and gets no pause, while C to D is
// 9999 ms and is paused in full.
TEST_F(ReplayLinkTest, AGapOfExactlyTenSecondsReplaysAtOnce)
{
    Open(WriteFile("gap.txt", {"A 1  01/15/24 12:00:00.000", "B 1  01/15/24 12:00:01.000",
                               "C 1  01/15/24 12:00:11.000", "D 1  01/15/24 12:00:20.999"}),
         1, 100, 2);
    const std::vector<std::string> expected = {"P1000", "LB", "LC", "P9999"};
    EXPECT_EQ(log.WaitForLimit(), expected);
}

TEST_F(ReplayLinkTest, ANulByteStaysInsideItsLine)
{
    // The explicit length of 5 keeps the bytes after the NUL; built from the literal alone, the
    // string would end at "A".
    Open(WriteFile("nul.txt", {std::string("A\0B 1", 5), "C 2"}), 0, 10, 3);
    log.WaitForLimit();
    // the text reader drops the NUL itself; the line keeps its tail and its end
    EXPECT_EQ(ReadLine(), "AB 1\n");
    EXPECT_EQ(ReadLine(), "C 2\n");
}

TEST_F(ReplayLinkTest, LinesWithoutStampsReplayAtTheFixedPause)
{
    Open(WriteFile("plain.txt", {"1 2 3", "4 5 6"}), 1, 40, 3);
    const std::vector<std::string> expected = {"P40", "L1", "P40", "L4", "P40"};
    EXPECT_EQ(log.WaitForLimit(), expected);
}

// Attach is not called here, so the 20 ms pauses are really slept. The fourth read returns the
// first line again, which shows the wrap-around.
TEST_F(ReplayLinkTest, SleepsForRealWithoutAPauseFunctionAndClosesAfterThePause)
{
    link = std::make_unique<CSerialDemo>(WriteFile("plain.txt", {"1 2", "3 4", "5 6"}), 0, 20);
    ASSERT_EQ(link->Init(6, 0, 0, 0, 8), 1);
    ASSERT_EQ(reader.AttachToLink(link.get(), 1, 64, '\n'), 1);
    ASSERT_EQ(link->OpenPort(), 1);
    EXPECT_EQ(ReadLine(), "1 2\n");
    EXPECT_EQ(ReadLine(), "3 4\n");
    EXPECT_EQ(ReadLine(), "5 6\n");
    EXPECT_EQ(ReadLine(), "1 2\n");
    EXPECT_EQ(link->Write("x", 1), 1); // nothing to send to
    EXPECT_EQ(link->Release(), 1);
    EXPECT_FALSE(link->IsOpen());
    EXPECT_EQ(reader.ReadLineTimed(nullptr, nullptr), -1);
}

// The name is settled in the constructor, before Init. With no survey open a missing path is kept
// and only OpenPort fails; with one open, the last part of the old path, even one with
// backslashes, is looked up in the survey folder.
TEST_F(ReplayLinkTest, MissingFileIsLookedForInTheSurveyFolder)
{
    const std::string data = WriteFile("gps.txt", {"$GPGGA,1"});
    {
        CSerialDemo loose("/no/such/folder/gps.txt", 1, 100);
        EXPECT_EQ(loose.GetFileName(), "/no/such/folder/gps.txt");
        ASSERT_EQ(loose.Init(6, 0, 0, 0, 8), 1);
        EXPECT_EQ(loose.OpenPort(), 0); // reported by the device as a file that cannot be opened
    }
    OpenSurveyScope survey;
    survey.survey->m_surveyFolder = dir;
    CSerialDemo moved("C:\\old\\place\\gps.txt", 1, 100);
    EXPECT_EQ(moved.GetFileName(), data);
    CSerialDemo present(data, 1, 100);
    EXPECT_EQ(present.GetFileName(), data);
}

TEST(ReplayLineTime, StampsReadAsLocalCalendarTime)
{
    ZoneScope zone(kZone);
    auto t = [](const char* line) { return CSerialDemo::ParseLineTime(line); };
    struct Step
    {
        const char* before;
        const char* after;
        double ms;
    };
    // The leap-day step is one second up to midnight plus the whole of 29 February: 1000 +
    // 86400000 ms. In the last step 02:00 to 03:00 does not exist, so only 500 ms pass.
    const Step steps[] = {
        {"x 12/31/24 23:59:59.500\n", "x 01/01/25 00:00:00.000\n", 500},   // new year
        {"x 01/31/24 23:59:59.000\n", "x 02/01/24 00:00:01.000\n", 2000},  // end of January
        {"x 02/28/23 23:59:59.000\n", "x 03/01/23 00:00:00.000\n", 1000},  // no leap day
        {"x 02/28/24 23:59:59.000\n", "x 03/01/24 00:00:00.000\n", 86401000}, // leap day between
        {"x 03/31/24 01:59:59.500\n", "x 03/31/24 03:00:00.000\n", 500},   // clocks go forward
    };
    for (const Step& s : steps) {
        // Rules out -1, the result for an unreadable line, before the value is used in a
        // difference.
        ASSERT_GT(t(s.before), 0) << s.before;
        EXPECT_EQ(t(s.after) - t(s.before), s.ms) << s.before;
    }
    // Summer time: 12:00 local is 10:00 UTC.
    EXPECT_EQ(t("1 2  07/01/24 12:00:00.250\r\n"), 1719828000250.0);
    // Winter time: 12:00 local is 11:00 UTC.
    EXPECT_EQ(t("1 2  01/15/24 12:00:00.000\n"), 1705316400000.0);
    // Two-digit years: 49 is 2049, 50 is 1950 (winter, 11:00 UTC).
    EXPECT_EQ(t("x 01/15/49 12:00:00.000\n"), 2494321200000.0);
    // Times before 1970 are negative yet valid, so only exactly -1 means that a line has no stamp.
    EXPECT_EQ(t("x 01/15/50 12:00:00.000\n"), -629902800000.0);

    // The stamp needs a column before it, two digits in month and hour, slashes in the date, and a
    // time after it.
    for (const char* none : {"", "12.5\n", "12.5 20.1\n", "01/15/24 12:00:00.000\n", "x 1/15/24 12:00:00.000\n",
                             "x 01/15/24 1:00:00.000\n", "x 01/15/24\n", "x 01-15-24 12:00:00.000\n"})
        EXPECT_EQ(t(none), -1) << none;
}

// Both waits, 8 s and 10 s, are far longer than the 1 s allowed, so a close that sat one out would
// fail.
TEST(ReplayClose, EndsALongPauseOrMailboxWaitAtOnce)
{
    const auto closeTime = [](CSerialDemo& link) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(link.CloseConnection(), 1);
        return std::chrono::steady_clock::now() - start;
    };
    // a replay file paced 8 s a line
    const auto dir = std::filesystem::temp_directory_path() / ("varnok-replay-close-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "slow.txt").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the link opens it.
    std::ofstream(path) << "1 2\n3 4\n";
    {
        CSerialDemo link(path, 0, 8000);
        ASSERT_EQ(link.Init(6, 0, 0, 0, 8), 1);
        ASSERT_EQ(link.OpenPort(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the reader is in its pause
        EXPECT_LT(closeTime(link), std::chrono::milliseconds(1000));
    }
    std::filesystem::remove_all(dir);

    // a playback channel waiting with the re-interpolation hand-shake time-out
    SetMailboxTimeout(10000);
    {
        CSerialDemo link;
        link.SetChannelMode();
        ASSERT_EQ(link.Init(6, 3, 0, 0, 8), 1);
        ASSERT_EQ(link.OpenPort(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the reader waits on the mailbox
        EXPECT_LT(closeTime(link), std::chrono::milliseconds(1000));
        link.Release();
    }
    // The timeout is shared beyond this link, so it is set back for the tests that follow.
    SetMailboxTimeout(0);
}

// In channel mode the lines come from a mailbox numbered by GetChannel instead of a file. The
// number survives a second OpenPort and a Release while a share remains; the last Release frees
// it, after which GetChannel gives 0 and sending gives -1.
TEST(ReplayChannel, PlaybackLinesArriveThroughTheMailbox)
{
    CSerialDemo link;
    link.SetChannelMode();
    ASSERT_EQ(link.Init(6, 3, 0, 0, 8), 1);
    CSerialClient reader;
    ASSERT_EQ(reader.AttachToLink(&link, 1, 256, '\n'), 1);
    ASSERT_EQ(link.OpenPort(), 1);
    const int channel = link.GetChannel();
    ASSERT_GT(channel, 0);
    // Reopened, the link keeps the mailbox the playback addresses.
    ASSERT_EQ(link.OpenPort(), 1);
    EXPECT_EQ(link.GetChannel(), channel);

    char buf[300];
    double t = 0;
    for (const std::string line : {"$GPGGA,1\n", "$GPGGA,2\n"}) {
        ASSERT_EQ(MailboxSend(channel, line.data(), static_cast<int>(line.size())), static_cast<int>(line.size()));
        int n = 0;
        ASSERT_TRUE(WaitUntil([&] { return (n = reader.ReadLineTimed(buf, &t)) != 0; }));
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), line);
    }
    link.AddShare();
    EXPECT_EQ(link.Release(), 0); // still shared: the mailbox stays
    EXPECT_EQ(MailboxSend(channel, "x\n", 2), 2);
    EXPECT_EQ(link.Release(), 1);
    EXPECT_EQ(link.GetChannel(), 0);
    EXPECT_EQ(MailboxSend(channel, "x\n", 2), -1);
}

// Applies one to five random insertions or deletions to a valid line, 20000 times. The fixed seed
// repeats the same lines on each run.
TEST(ReplayLineTime, SurvivesMutatedLines)
{
    ZoneScope zone(kZone);
    std::mt19937 rng(14);
    // The length of 17 covers the literal's characters; the NUL is appended separately because a
    // plain literal would end there.
    const std::string alphabet = std::string("0123456789/:. x\n\r", 17) + std::string(1, '\0');
    for (int i = 0; i < 20000; ++i) {
        std::string line = "x 10.5  01/15/24 12:00:00.250\n";
        for (int k = rng() % 5; k >= 0; --k) {
            // The position may equal the length, which appends on insertion; a deletion there is
            // skipped, as nothing follows.
            const size_t at = rng() % (line.size() + 1);
            if (rng() % 2)
                line.insert(at, 1 + rng() % 3, alphabet[rng() % alphabet.size()]);
            else if (at < line.size())
                line.erase(at, 1 + rng() % 4);
        }
        const double t = CSerialDemo::ParseLineTime(line);
        // A mutated line may still hold a readable stamp, so any finite time is accepted beside
        // -1.
        ASSERT_TRUE(t == -1 || std::isfinite(t)) << line;
    }
}

} // namespace
