// The T52 airborne magnetometer: records found in the raw bytes, checked by
// fiducial and checksum, stamped from the pulse marks; its expression file,
// its survey record and its data on a pty.
#include "MagTestSupport.h"
#include "RegExpTestSupport.h"

#include "devices/DeviceClient.h"
#include "devices/links/Connection.h"
#include "magnetometers/T52Mag.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

namespace {

// Feeds byte streams to the T52 record parser and checks which records reach the link, with what
// stamp, and how many bytes were consumed. T52Bench does this without a port: Feed lays text and
// arrival times into the parse buffers and runs one ParseRecords pass, and RecordingLink catches
// what is injected. Parser state, record counter and caught lines carry over from one Feed to the
// next, but unconsumed bytes do not. The last tests cover the expression file, the survey record
// and the whole path from a pty to samples.
constexpr const char* kData = "\\$MAGP? [^\\r\\n$]*\\r\\n";
// kData matches both kinds of record, since its P is optional, and its class leaves out $, so a
// match cannot run on into the next record. This one then picks out the pulse-marked ones.
constexpr const char* kPps = "^\\$MAGP";

std::string WithChecksum(const std::string& body)
{
    // The checksum is the exclusive or of the bytes after the first, written as two upper-case hex
    // digits: "$A" becomes "$A*41".
    unsigned char x = 0;
    for (std::size_t i = 1; i < body.size(); ++i)
        x ^= static_cast<unsigned char>(body[i]);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", x);
    return body + tail;
}

// A record: "$MAGP" when pulse-marked, the fiducial and checksum when given.
std::string Rec(bool pulse, const std::string& fid = "")
{
    std::string body = std::string(pulse ? "$MAGP" : "$MAG") + " 52000.5,0.95";
    // The fiducial goes last, directly before the '*', because the check reads it there. CR LF is
    // added after the checksum and is not summed.
    if (!fid.empty())
        body = WithChecksum(body + "," + fid);
    return body + "\r\n";
}

TimeStamp At(std::int64_t seconds, int ms)
{
    TimeStamp t;
    t.time = seconds;
    t.millitm = static_cast<std::uint16_t>(ms);
    return t;
}

struct RecordingLink : CConnection
{
    std::vector<std::pair<std::string, TimeStamp>> lines;
    int InjectData(const char* bytes, int count, const TimeStamp& stamp) override
    {
        lines.emplace_back(std::string(bytes, static_cast<std::size_t>(count)), stamp);
        return count;
    }
};

// The parse pass on bytes of known arrival times, its injections recorded.
struct T52Bench : CT52Mag
{
    RecordingLink link;
    T52ParserState state;
    double gps = 0;
    int hasGps = 1;

    T52Bench()
    {
        m_link = &link;
        // Feed does not check for room, so one pass must stay within these 4096 bytes.
        m_parseBuffer.assign(4096, 0);
        m_parseTimes.assign(4096, TimeStamp{});
        state.data = RegExpCompile(kData, 0);
        state.pps = RegExpCompile(kPps, 0);
        // The values are read at each call, so a test can change gps or hasGps between two passes.
        m_gpsTimeOfDay = [this](double* utc) {
            *utc = gps;
            return hasGps;
        };
    }
    ~T52Bench() override
    {
        // The link is a member of this class and is gone before the base destructor runs, so the
        // base must not be left pointing at it.
        m_link = nullptr;
        RegExpFree(state.data);
        RegExpFree(state.pps);
    }
    // One pass over the records, each arriving at its time; the bytes consumed.
    int Feed(const std::vector<std::pair<std::string, TimeStamp>>& records)
    {
        // Each pass writes from the start of the buffers again, so a record left unconsumed has to
        // be fed once more.
        int n = 0;
        for (const auto& [text, time] : records)
            for (char c : text) {
                m_parseBuffer[static_cast<std::size_t>(n)] = static_cast<unsigned char>(c);
                m_parseTimes[static_cast<std::size_t>(n++)] = time;
            }
        return ParseRecords(n, state);
    }
    std::int64_t Counter() const { return GetRecordCounter(); }
};

class T52Test : public ::testing::Test
{
protected:
    // The bench compiles its expressions in its constructor, so the library must be bound first; a
    // failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(BindRegExpLibrary()); }
};

TEST(T52Checksum, RuleAndFiducial)
{
    // The fiducial is read from up to `positions` digits before the '*', so three positions turn
    // 98765 into 765. It is given even when the checksum is wrong, and is 0 when the text has no
    // checksum or is too short.
    struct Case
    {
        std::string text;
        int positions;
        bool ok;
        std::int64_t fiducial;
    } cases[] = {
        {WithChecksum("$MAG 1,2,123"), 3, true, 123},
        {WithChecksum("XMAG 1,2,123"), 3, true, 123},   // the first byte is not summed
        {WithChecksum("$MAG 1,2,7"), 3, true, 7},       // a short fiducial field
        {WithChecksum("$MAG 1,2,98765"), 3, true, 765}, // only N digits
        {"$MAG 1,2,123*4f", 3, false, 123},
        {"$*00", 3, true, 0},
        {"*00", 3, false, 0}, // three bytes are too short
        {"$MAG 1,2,123", 3, false, 0},
    };
    for (const Case& c : cases) {
        std::int64_t fid = -1;
        const auto* p = reinterpret_cast<const unsigned char*>(c.text.data());
        EXPECT_EQ(T52CheckRecord(p, static_cast<int>(c.text.size()), c.positions, &fid), c.ok) << c.text;
        EXPECT_EQ(fid, c.fiducial) << c.text;
    }
    // Lower-case digits of the right value fail.
    for (int i = 0;; ++i) {
        std::string r = WithChecksum("$MAG 1,2," + std::to_string(i));
        // Looks for a letter in the two checksum digits only. The first hit is i = 2, whose
        // checksum is 5A. The record must pass in that form first, so that the later failure can
        // only come from the change to 5a.
        const std::size_t at = r.find_first_of("ABCDEF", r.size() - 2);
        if (at == std::string::npos)
            continue;
        const auto* p = reinterpret_cast<const unsigned char*>(r.data());
        ASSERT_TRUE(T52CheckRecord(p, static_cast<int>(r.size()), 3, nullptr));
        r[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[at])));
        EXPECT_FALSE(T52CheckRecord(p, static_cast<int>(r.size()), 3, nullptr)) << r;
        break;
    }
    // Digits right up to the record's start: the fiducial stops there.
    const std::string digits = WithChecksum("0123");
    std::int64_t fid = -1;
    T52CheckRecord(reinterpret_cast<const unsigned char*>(digits.data()), static_cast<int>(digits.size()), 18, &fid);
    EXPECT_EQ(fid, 123);
}

TEST_F(T52Test, PulseAgainstThePcClock)
{
    // A pulse mark below the acceptance interval belongs to its own PC second, one from 1000 minus
    // the interval on to the next. With 400, a mark at 399 gives second 100 and one at 600 gives
    // 101, while 400 lies between and sets no time. An interval of 500 leaves no gap.
    struct Case
    {
        int acceptance;
        int pulseMs;
        bool synchronised;
        std::int64_t second;
    } cases[] = {
        {400, 600, true, 101}, // exactly 1000 - interval: the next second
        {400, 399, true, 100},
        {400, 400, false, 0}, // exactly the interval: neither early nor late
        {500, 500, true, 101},
        {500, 499, true, 100},
        {1, 999, true, 101},
    };
    for (const Case& c : cases) {
        T52Bench d;
        d.m_timeMode = T52_TIME_PPS_PC;
        d.m_ppsAcceptance = c.acceptance;
        d.m_sampleRate = 250;
        d.SetRecordCounter(-1);
        d.Feed({{Rec(false), At(99, 900)}, {Rec(true), At(100, c.pulseMs)}});
        if (!c.synchronised) {
            EXPECT_TRUE(d.link.lines.empty()) << c.acceptance << " " << c.pulseMs;
            EXPECT_EQ(d.Counter(), -1);
            continue;
        }
        // The record before the first pulse mark never reaches the link.
        ASSERT_EQ(d.link.lines.size(), 1u) << c.acceptance << " " << c.pulseMs;
        EXPECT_EQ(d.link.lines[0].first, Rec(true));
        EXPECT_EQ(d.link.lines[0].second.time, c.second);
        EXPECT_EQ(d.link.lines[0].second.millitm, 0);
        // After the pulse mark, m_sampleRate counts as milliseconds between records and the
        // arrival times no longer matter. The fourth record is 1000 ms on, so it must carry into
        // the next second with 0 ms.
        d.Feed({{Rec(false), At(100, 0)}, {Rec(false), At(100, 0)}, {Rec(false), At(100, 0)},
                {Rec(false), At(100, 0)}});
        ASSERT_EQ(d.link.lines.size(), 5u);
        const int offsets[] = {250, 500, 750, 1000};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d.link.lines[1 + i].second.time, c.second + offsets[i] / 1000);
            EXPECT_EQ(d.link.lines[1 + i].second.millitm, offsets[i] % 1000);
        }
    }
}

TEST_F(T52Test, PulseAgainstTheGpsTime)
{
    T52Bench d;
    d.m_timeMode = T52_TIME_PPS_GPS;
    d.SetRecordCounter(-1);
    // No GPS (or one without a fix): records wait for synchronisation.
    d.hasGps = 0;
    d.Feed({{Rec(true), At(50, 10)}, {Rec(false), At(50, 110)}});
    EXPECT_TRUE(d.link.lines.empty());
    d.hasGps = 1;
    // The pulse mark stands for the next whole second after the GPS time: 3600.7 becomes 3601,
    // written 01:00:01.000. Later 3601.2 becomes 3602, so the time is not rounded to the nearest
    // second.
    d.gps = 3600.7;
    d.Feed({{Rec(true), At(50, 10)}, {Rec(false), At(50, 110)}});
    // The fix has not moved on: the second pulse mark keeps counting.
    d.Feed({{Rec(true), At(51, 10)}});
    // The GPS time goes into the text before CR LF. With gps unchanged, the second pulse mark is
    // simply record 2 of the count, at 2 x 100 ms, and does not start again at .000.
    ASSERT_EQ(d.link.lines.size(), 3u);
    EXPECT_EQ(d.link.lines[0].first, "$MAGP 52000.5,0.95 01:00:01.000\r\n");
    EXPECT_EQ(d.link.lines[1].first, "$MAG 52000.5,0.95 01:00:01.100\r\n");
    EXPECT_EQ(d.link.lines[2].first, "$MAGP 52000.5,0.95 01:00:01.200\r\n");
    EXPECT_EQ(d.link.lines[1].second.time, 50); // the arrival time stays
    EXPECT_EQ(d.link.lines[1].second.millitm, 110);
    // A new GPS second restarts the count.
    d.gps = 3601.2;
    d.Feed({{Rec(true), At(52, 10)}});
    EXPECT_EQ(d.link.lines.back().first, "$MAGP 52000.5,0.95 01:00:02.000\r\n");
}

TEST_F(T52Test, FiducialsAdvanceTheCounterAndWrap)
{
    // The first record sets the counter to 1, and later ones add the fiducial's step modulo 10 to
    // the number of positions. From 997 to 001 with three positions is 4, so the counter reads 5.
    // Eighteen digits still fit a 64-bit integer; nineteen might not.
    struct Case
    {
        int positions;
        std::vector<std::string> fiducials;
        std::vector<std::int64_t> counters;
    } cases[] = {
        {3, {"998", "999", "000"}, {1, 2, 3}},
        {3, {"997", "001"}, {1, 5}},
        {12, {"999999999999", "000000000001"}, {1, 3}},
        {40, {"999999999999999999", "000000000000000002"}, {1, 4}}, // more than 18 positions count as 18
    };
    for (const Case& c : cases) {
        T52Bench d;
        d.m_timeMode = T52_TIME_PPS_PC;
        d.m_fiducialCheck = 1;
        d.m_fiducialPositions = c.positions;
        d.SetRecordCounter(-1);
        for (std::size_t i = 0; i < c.fiducials.size(); ++i) {
            // Only the first record is pulse-marked, so the later counter values come from the
            // fiducials alone.
            d.Feed({{Rec(i == 0, c.fiducials[i]), At(100, 0)}});
            EXPECT_EQ(d.Counter(), c.counters[i]) << c.positions << " " << c.fiducials[i];
        }
        EXPECT_EQ(d.link.lines.size(), c.fiducials.size());
    }
}

TEST_F(T52Test, PartialAndFailedRecordsLeaveTheRestInTheRing)
{
    T52Bench d;
    d.m_fiducialCheck = 1;
    const std::string good = Rec(false, "001");
    std::string bad = Rec(false, "002");
    // Changes the last checksum digit, just before CR LF. The record keeps its shape and still
    // matches the expression, so only the checksum can fail.
    bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0'; // wrong checksum
    const std::string next = Rec(false, "003");
    // A failed checksum consumes up to its end; what follows waits.
    EXPECT_EQ(d.Feed({{good, At(1, 0)}, {bad, At(1, 0)}, {next, At(1, 0)}}),
              static_cast<int>(good.size() + bad.size()));
    ASSERT_EQ(d.link.lines.size(), 1u);
    EXPECT_EQ(d.link.lines[0].first, good);
    // Half a record is not consumed and matches once the rest is there.
    EXPECT_EQ(d.Feed({{next, At(2, 0)}, {next.substr(0, 9), At(2, 0)}}), static_cast<int>(next.size()));
    EXPECT_EQ(d.Feed({{next, At(3, 0)}}), static_cast<int>(next.size()));
    EXPECT_EQ(d.link.lines.size(), 3u);
    // Mode 0 stamps each record with its first byte's arrival.
    EXPECT_EQ(d.link.lines[2].second.time, 3);
}

TEST_F(T52Test, ShortFuzzOfTheRecordStream)
{
    std::mt19937 rng(52);
    const std::string pieces[] = {Rec(true, "999"), Rec(false, "000"), "$MAG", "*", "\r\n", "$MAGP 1,2,", "0", "\xff"};
    for (int round = 0; round < 300; ++round) {
        T52Bench d;
        d.m_timeMode = static_cast<int>(rng() % 3);
        d.m_fiducialCheck = static_cast<int>(rng() % 2);
        d.m_fiducialPositions = static_cast<int>(rng() % 25);
        d.m_ppsAcceptance = 1 + static_cast<int>(rng() % 500);
        d.m_sampleRate = 1 + static_cast<int>(rng() % 1000000);
        std::string bytes;
        // About one addition in three is a random byte, the others are whole records or fragments.
        // The loop stops once 3000 is reached, so the last piece still fits the bench's buffers.
        while (bytes.size() < 3000)
            bytes += rng() % 3 ? pieces[rng() % std::size(pieces)] : std::string(1, static_cast<char>(rng()));
        const int consumed = d.Feed({{bytes, At(rng() % 100000, static_cast<int>(rng() % 1000))}});
        EXPECT_GE(consumed, 0);
        EXPECT_LE(consumed, static_cast<int>(bytes.size()));
    }
}

TEST_F(T52Test, ExpressionFileAndItsMessages)
{
    MessageRecorder boxes;
    {
        CT52Mag d;
        std::string path;
        EXPECT_EQ(d.LoadRegExpFile(path), 1);
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
        EXPECT_EQ(d.GetDataExpressions(), (std::vector<std::string>{kData, kData}));
        EXPECT_EQ(d.GetPpsExpressions(), (std::vector<std::string>{kPps, kPps}));
        EXPECT_EQ(d.GetSentenceSet().GetUserCount(), 1);
    }
    const std::filesystem::path folder = std::filesystem::path(GetProgramFolder()) / "regexp";
    const std::filesystem::path file = folder / "KT52TESTMISMATCH.regexp";
    // The unnamed stream closes at the end of the statement, so the file is complete before it is
    // loaded. Two data tags against one pps tag cause the mismatch, and the blanks and CR around c
    // must be trimmed.
    std::ofstream(file) << "#data a\n#pps b\n#data  c  \r\n";
    {
        CT52Mag d;
        d.SetName("KT52TESTMISMATCH");
        std::string path;
        d.LoadRegExpFile(path);
        EXPECT_EQ(d.GetDataExpressions(), (std::vector<std::string>{"a", "c"}));
        EXPECT_EQ(boxes.texts, (std::vector<std::string>{"PPS (#pps) and DATA (#data) tag mismatch in REGEX file",
                                                          "Parsing regex and data/pps tag mismatch in REGEX file"}));
    }
    std::filesystem::remove(file);
    boxes.texts.clear();
    {
        CT52Mag d;
        d.m_dataExpressions = {"kept"};
        d.SetName("KT52TESTMISSING");
        std::string path;
        d.LoadRegExpFile(path);
        EXPECT_EQ(boxes.texts,
                  std::vector<std::string>{"Error: Cannot find RegExp for K-T52 device.\nPlease check Varnok installation"});
        EXPECT_EQ(d.GetDataExpressions(), std::vector<std::string>{"kept"});
    }
}

TEST_F(T52Test, SurveyRecordVersions)
{
    MessageRecorder boxes;
    CT52Mag d;
    d.m_timeMode = 2;
    d.m_ppsAcceptance = 123;
    d.m_sampleRate = 50;
    d.m_webPort = 10555;
    d.m_useSystemBrowser = 1;
    d.m_fiducialCheck = 1;
    d.m_fiducialPositions = 6;
    const std::vector<std::uint8_t> v2 = Store(d);
    CT52Mag back;
    Load(back, v2);
    EXPECT_EQ(back.m_timeMode, 2);
    EXPECT_EQ(back.m_ppsAcceptance, 123);
    EXPECT_EQ(back.m_sampleRate, 50);
    EXPECT_EQ(back.m_webPort, 10555);
    EXPECT_EQ(back.m_useSystemBrowser, 1);
    EXPECT_EQ(back.m_fiducialCheck, 1);
    EXPECT_EQ(back.m_fiducialPositions, 6);
    EXPECT_EQ(back.m_inputBufferSize, 131072);
    EXPECT_EQ(back.m_parseBufferSize, 131072);

    // Version 1: without the fiducial settings, which keep their defaults.
    std::vector<std::uint8_t> v1(v2.begin(), v2.begin() + 24);
    v1[0] = 1;
    // Bytes 24 to 31 of a version 2 record hold the two fiducial settings. Leaving them out and
    // setting the version byte to 1 gives the older layout, so m_webPort must still load while the
    // fiducial settings stay at 0 and 3.
    v1.insert(v1.end(), v2.begin() + 32, v2.end());
    CT52Mag old;
    Load(old, v1);
    EXPECT_EQ(old.m_webPort, 10555);
    EXPECT_EQ(old.m_fiducialCheck, 0);
    EXPECT_EQ(old.m_fiducialPositions, 3);

    std::vector<std::uint8_t> v3 = v2;
    v3[0] = 3;
    CT52Mag bad;
    // Apart from its version byte this record is whole, so the version alone has to cause the
    // exception.
    EXPECT_THROW(Load(bad, v3), CArchiveException);
}

TEST_F(T52Test, RecordsFromThePtyBecomeSamples)
{
    MagOnPty<CT52Mag> m(231, "K52");
    CT52Mag* d = m.device;
    EXPECT_EQ(d->GetDataExpressions().size(), 2u);
    d->SetChannelCount(2);
    ASSERT_EQ(d->Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return d->IsParserRunning(); }));
    std::unique_ptr<CDeviceClient> client(d->CreateDeviceClient(0));
    ASSERT_NE(client, nullptr);
    std::string burst;
    for (int i = 0; i < 6; ++i)
        burst += Rec(i == 0);
    // The leading "noise" belongs to no record; the parser must pass over it and still deliver all
    // six.
    m.pty.Write("noise" + burst);
    // The ring has four slots, so six samples wrap round it and Last() shows just the newest.
    Ring r(2);
    int got = 0;
    ASSERT_TRUE(WaitUntil([&] {
        if (client->ProcessData(&r.ring) == 1)
            ++got;
        return got == 6;
    }));
    EXPECT_EQ(r.Last().values[0], 52000.5);
    EXPECT_EQ(r.Last().values[1], 0.95);
    client.reset();
    d->Destroy();
    delete d;
}

} // namespace
