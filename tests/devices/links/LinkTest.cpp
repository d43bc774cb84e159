// The COM-port link on pseudo-terminals: time stamps, readers, sharing, closing.
#include "ManualClock.h"
#include "devices/PtyFixture.h"
#include "devices/links/ComPort.h"
#include "devices/links/Serial.h"
#include "devices/links/SerialClient.h"
#include "devices/links/SerialDemo.h"
#include "platform/SerialPort.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <memory>
#include <thread>
#include <termios.h>
#include <vector>

namespace {

// Runs a CSerial link on a pseudo-terminal and checks what its readers receive and when. Bytes
// written to the far end are stored by the link's reader thread in a ring, stamped from a clock
// that the tests move by hand, and each CSerialClient cuts its own lines out of that ring. Other
// tests inject data, hook lines, share or close the link, or replace the port by one with scripted
// modem lines. The COM number and the clock must be set before a link opens and must outlast it.
constexpr int kCom = 201; // portIndex 200
constexpr int kBaud115200 = 12;

class LinkTest : public ::testing::Test
{
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs without a
    // terminal. The registration leads the COM number to the terminal's path.
    void SetUp() override
    {
        ASSERT_FALSE(pty.slavePath.empty());
        RegisterComPortPath(kCom, pty.slavePath);
        SetPcClock(&clock);
    }
    void TearDown() override
    {
        // The link goes first: its reader thread takes times from the clock, which lives in this
        // fixture, and its port was opened under the registered path.
        link.reset();
        SetPcClock(nullptr);
        RegisterComPortPath(kCom, "");
    }
    void OpenLink(int baudIndex = kBaud115200)
    {
        link = std::make_unique<CSerial>();
        // Port indexes start at 0 and COM numbers at 1, hence kCom - 1. Init answers 1 on success,
        // while Open is only checked for a result other than 0.
        ASSERT_EQ(link->Init(baudIndex, kCom - 1, 0, 0, 8), 1);
        ASSERT_NE(link->Open(baudIndex, kCom - 1, 0, 0, 8), 0);
    }
    // Writes the bytes and waits until the reader thread has stored them.
    void Feed(CSerialClient& c, const std::string& bytes)
    {
        // Taken before the write, so the wait counts just the new bytes. Once they are stored
        // their stamps are fixed, and the test may move the clock. The reader must not be read
        // from meanwhile, or the count would fall.
        int before = c.GetUnreadBytes();
        pty.Write(bytes);
        ASSERT_TRUE(WaitUntil([&] { return c.GetUnreadBytes() >= before + static_cast<int>(bytes.size()); }));
    }
    // Returns an empty string both when the time is up and when the read is refused with a
    // negative result. Tests that care about the difference call ReadLineTimed themselves.
    static std::string ReadOne(CSerialClient& c, double* t = nullptr, int ms = 2000)
    {
        char buf[4200];
        double time = 0;
        std::string line;
        WaitUntil(
            [&] {
                int n = c.ReadLineTimed(buf, &time);
                if (n > 0)
                    line.assign(buf, static_cast<size_t>(n));
                // Zero means no full line yet and is tried again; any other result, also a
                // negative one, ends the wait.
                return n != 0;
            },
            ms);
        if (t)
            *t = time;
        return line;
    }

    Pty pty;
    ManualClock clock;
    std::unique_ptr<CSerial> link;
};

TEST_F(LinkTest, LineCarriesTheTimeOfItsFirstByte)
{
    OpenLink();
    // All three readers get the same bytes, but each cuts and stamps them by its own terminator.
    // Reading from one takes nothing away from the others.
    CSerialClient lf, stamped, cr;
    ASSERT_EQ(lf.AttachToLink(link.get(), 1, 256, '\n'), 1);
    ASSERT_EQ(stamped.AttachToLink(link.get(), 1, 256, '\n'), 1);
    ASSERT_EQ(cr.AttachToLink(link.get(), 1, 256, '\r'), 1);
    EXPECT_EQ(link->GetClientCount(), 3);

    const long long t1 = clock.ms.load();
    Feed(lf, "AB");
    clock.ms += 750;
    const long long t2 = clock.ms.load();
    Feed(lf, "\r\n");
    clock.ms += 300;
    const long long t3 = clock.ms.load();
    Feed(lf, "\n"); // a line of the terminator alone

    double t = 0;
    EXPECT_EQ(ReadOne(lf, &t), "AB\r\n");
    EXPECT_EQ(t, t1);
    EXPECT_EQ(ReadOne(lf, &t), "\n");
    EXPECT_EQ(t, t3);

    // Terminator CR: the LF is the first byte of the next line, which so
    // carries the time at which the previous one ended.
    EXPECT_EQ(ReadOne(cr, &t), "AB\r");
    EXPECT_EQ(t, t1);
    clock.ms += 100;
    Feed(cr, "x\r");
    // The two line feeds came at t2 and t3 and the x later still. They form one line for this
    // reader, which carries t2, the time of the first of them.
    EXPECT_EQ(ReadOne(cr, &t), "\n\nx\r");
    EXPECT_EQ(t, t2);

    // The data-file form: CR dropped, a blank, the text stamp, CR LF.
    char buf[300];
    int n = 0;
    ASSERT_TRUE(WaitUntil([&] { return (n = stamped.ReadLineStamped(buf, &t)) != 0; }));
    TimeStamp ts;
    ts.time = t1 / 1000;
    ts.millitm = static_cast<std::uint16_t>(t1 % 1000);
    char text[23];
    FormatTextTimeStamp(ts, text);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::string("AB ") + text + "\r\n");
    // The two characters of "AB", then 25 more: a blank, the 22 characters of the text stamp,
    // which starts with a blank itself, and CR LF.
    EXPECT_EQ(n, 2 + 25);
    EXPECT_EQ(t, t1);
}

TEST(TextTimeStamp, LocalDateAndTimeWithMillisecondsAndReadBackByTheReplayLink)
{
    const char* oldTz = std::getenv("TZ");
    // The value is copied because setenv may overwrite the memory that getenv pointed to. Later
    // oldTz is only compared with null, to tell an unset TZ from an empty one.
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "EST5EDT", 1);
    // The C library takes over a changed TZ here, so the call is needed after setting it and again
    // after restoring it.
    tzset();
    TimeStamp ts;
    ts.time = 1720790705; // 2024-07-12 13:25:05 UTC, 09:25:05 local (daylight saving)
    ts.millitm = 7;
    char text[23];
    EXPECT_EQ(FormatTextTimeStamp(ts, text), 22);
    EXPECT_STREQ(text, " 07/12/24 09:25:05.007");
    const std::string line = std::string("$GPGGA,1 ") + text + "\r\n";
    // The replay link turns the local time back into UTC: 1720790705 s and 7 ms make
    // 1720790705007.
    EXPECT_EQ(CSerialDemo::ParseLineTime(line.c_str()), 1720790705007.0);
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(LinkTest, HexModeAndZeroBytes)
{
    OpenLink();
    CSerialClient hex, text;
    ASSERT_EQ(hex.AttachToLink(link.get(), 1, 64, '\n'), 1);
    hex.SetHexMode(1);
    ASSERT_EQ(text.AttachToLink(link.get(), 1, 64, '\n'), 1);
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    Feed(hex, std::string("\x01\n\x00\x0a", 4));
    Feed(hex, std::string("A\0B\n", 4));
    EXPECT_EQ(ReadOne(hex), "01\n");
    EXPECT_EQ(ReadOne(hex), "00\n");
    // The hex reader writes two digits for each byte but leaves the terminator as it is: 41, 00
    // and 42 become "410042", then the line feed.
    EXPECT_EQ(ReadOne(hex), "410042\n");
    EXPECT_EQ(ReadOne(text), "\x01\n");
    EXPECT_EQ(ReadOne(text), "\n"); // the zero byte is dropped
    EXPECT_EQ(ReadOne(text), "AB\n");
}

TEST_F(LinkTest, MinimumIntervalSkipsLinesButUsesTheirStamps)
{
    OpenLink();
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 64, '\n'), 1);
    c.SetMinInterval(1000);
    const long long start = clock.ms.load();
    // The lines are 200 ms apart, so L0 comes at 0, L5 at 1000 and L10 at 2000 ms. The interval is
    // measured by the stamps of the lines and not by the time of reading.
    for (int i = 0; i < 11; ++i) {
        Feed(c, "L" + std::to_string(i) + "\n");
        clock.ms += 200;
    }
    std::vector<std::pair<std::string, double>> delivered;
    char buf[64];
    double t;
    // Skipped lines return nothing while data is still waiting, so the loop goes by HasUnreadData
    // and not by the result. The limit on the tries keeps a fault from hanging the test.
    for (int tries = 0; tries < 200 && c.HasUnreadData(); ++tries) {
        int n = c.ReadLineTimed(buf, &t);
        if (n > 0)
            delivered.emplace_back(std::string(buf, static_cast<size_t>(n)), t);
    }
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0].first, "L0\n");
    EXPECT_EQ(delivered[1].first, "L5\n");
    EXPECT_EQ(delivered[1].second, start + 1000);
    EXPECT_EQ(delivered[2].first, "L10\n");
}

TEST_F(LinkTest, LineLongerThanTheBufferIsDroppedWhole)
{
    OpenLink();
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 8, '\n'), 1);
    Feed(c, "0123456789ABCDEF\nok\n");
    char buf[16];
    double t;
    int n = 0;
    ASSERT_TRUE(WaitUntil([&] { return (n = c.ReadLineTimed(buf, &t)) != 0; }));
    // The answer for a line that does not fit is -2, and it comes once for the whole line. The
    // next read starts after that line's terminator.
    EXPECT_EQ(n, -2);
    EXPECT_EQ(ReadOne(c), "ok\n"); // not the tail "89ABCDEF"
}

TEST_F(LinkTest, StampedLineThatWouldNotFitIsRefusedBeforeWriting)
{
    OpenLink();
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 30, '\n'), 1);
    Feed(c, "ABCDE\nABCD\n");
    char buf[40];
    // The fill character shows each byte that the reader touches, even when it reports a refusal.
    std::memset(buf, '#', sizeof buf);
    double t;
    int n = 0;
    ASSERT_TRUE(WaitUntil([&] { return (n = c.ReadLineStamped(buf, &t)) != 0; }));
    EXPECT_EQ(n, -2); // 5 + 25 does not fit in 30
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '#'));
    ASSERT_TRUE(WaitUntil([&] { return (n = c.ReadLineStamped(buf, &t)) != 0; }));
    // "ABCD" takes 4 + 25 = 29 characters, the longest result that passes with a limit of 30.
    EXPECT_EQ(n, 29);
    EXPECT_EQ(buf[30], '#');
}

TEST_F(LinkTest, ReadersAttachAndDetachWhileDataFlows)
{
    OpenLink();
    CSerialClient steady;
    ASSERT_EQ(steady.AttachToLink(link.get(), 1, 64, '\n'), 1);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            // The client lives for one turn of the loop and detaches in its destructor. This
            // happens while the link's thread is storing bytes for the steady reader.
            CSerialClient display;
            EXPECT_EQ(display.AttachToLink(link.get(), 1, 64, '\n'), 1);
            char buf[64];
            double t;
            display.ReadLineTimed(buf, &t);
        }
    });
    int lines = 0;
    for (int i = 0; i < 200; ++i) {
        pty.Write("$GPGGA,churn\n");
        // Each line is read before the next is written, so the steady reader cannot fall behind. A
        // line missing from the count is then due to the attaching and detaching.
        if (ReadOne(steady) == "$GPGGA,churn\n")
            ++lines;
    }
    stop = true;
    churn.join();
    EXPECT_EQ(lines, 200);
    // Each short-lived client must have taken itself off the list, so only the steady one is left.
    EXPECT_EQ(link->GetClientCount(), 1);
}

TEST_F(LinkTest, OverrunEmptiesTheSlowReaderAndKeepsTheFastOne)
{
    OpenLink();
    CSerialClient fast, slow;
    ASSERT_EQ(fast.AttachToLink(link.get(), 1, 64, '\n'), 1);
    ASSERT_EQ(slow.AttachToLink(link.get(), 1, 64, '\n'), 1);
    std::vector<std::string> traces;
    SetTraceSink([&](const std::string& s) {
        if (s.find("Flush time buffer") != std::string::npos)
            traces.push_back(s);
    });
    // 4100 lines of 16 bytes: the ring fills at the end of line 4095.
    char line[17];
    // Lines are sent in blocks of 4096 bytes, which are 256 lines; the last block has the
    // remaining 4. After each block the fast reader is emptied, so only the slow one falls a whole
    // ring behind.
    std::string chunk;
    int fastLines = 0;
    char buf[64];
    double t;
    auto drainFast = [&] {
        int n;
        while ((n = fast.ReadLineTimed(buf, &t)) > 0) {
            ASSERT_EQ(n, 16);
            // The number is compared as well as the length, so a lost or repeated line in the fast
            // reader shows at once.
            std::snprintf(line, sizeof line, "line%011d\n", fastLines);
            ASSERT_EQ(std::string(buf, 16), line);
            ++fastLines;
        }
    };
    for (int i = 0; i < 4100; ++i) {
        std::snprintf(line, sizeof line, "line%011d\n", i);
        chunk += line;
        if (chunk.size() == 4096 || i == 4099) {
            Feed(fast, chunk);
            chunk.clear();
            drainFast();
        }
    }
    ASSERT_TRUE(WaitUntil([&] {
        drainFast();
        return fastLines == 4100;
    }));
    // The sink refers to local variables and must be gone before they are. From here on the list
    // no longer changes.
    SetTraceSink(nullptr);
    EXPECT_EQ(traces.size(), 1u);
    EXPECT_EQ(ReadOne(slow), "line00000004096\n");
    EXPECT_EQ(ReadOne(slow), "line00000004097\n");
}

TEST_F(LinkTest, ReadersWithDifferentTerminatorsAndTheLineHook)
{
    OpenLink();
    CSerialClient byLine, byComma;
    ASSERT_EQ(byLine.AttachToLink(link.get(), 1, 64, '\n'), 1);
    ASSERT_EQ(byComma.AttachToLink(link.get(), 1, 64, ','), 1);
    // Static because a lambda that captures something cannot be passed as a plain function
    // pointer. It is set to 0 below, as it would keep its value if the test is repeated.
    static std::atomic<int> hookCalls{0};
    hookCalls = 0;
    link->SetLineHook(nullptr, [](void*, char*, char* end, int, int term) {
        EXPECT_EQ(end[-1], term);
        ++hookCalls;
    }, 0);
    pty.Write("a,b\nc,d\n");
    EXPECT_EQ(ReadOne(byLine), "a,b\n");
    EXPECT_EQ(ReadOne(byLine), "c,d\n");
    EXPECT_EQ(ReadOne(byComma), "a,");
    EXPECT_EQ(ReadOne(byComma), "b\nc,");
    // The hook runs once for each line and not once for each reader: two readers with two pieces
    // each would make four calls.
    EXPECT_EQ(hookCalls.load(), 2);
}

TEST_F(LinkTest, InjectedDataIsReadUnderItsOwnStamp)
{
    OpenLink();
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 64, '\n'), 1);
    TimeStamp s;
    s.time = 1234567;
    s.millitm = 89;
    EXPECT_EQ(link->InjectData("REC,1\nREC,2\n", 12, s), 1);
    double t;
    EXPECT_EQ(ReadOne(c, &t), "REC,1\n");
    // The stamp given with the block counts, not the clock: 1234567 s and 89 ms make 1234567089.
    EXPECT_EQ(t, 1234567089.0);
    EXPECT_EQ(ReadOne(c, &t), "REC,2\n");
}

TEST_F(LinkTest, AHookedLineEndingInTheRingsLastByteIsWhole)
{
    OpenLink();
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 64, '\n'), 1);
    struct Seen
    {
        std::atomic<int> calls{0}, bad{0};
    };
    static Seen seen;
    seen.calls = 0;
    seen.bad = 0;
    link->SetLineHook(nullptr, [](void*, char* begin, char* end, int size, int term) {
        // The end must lie behind the beginning, at most one size away, with the terminator right
        // before it. An end that wrapped to the start of the ring would not be greater than the
        // beginning.
        ++seen.calls;
        if (end <= begin || end > begin + size || end[-1] != term)
            ++seen.bad;
    }, 0);
    // 16-byte lines: the 4096th ends exactly in the ring's last byte
    static_assert(LINK_RING_SIZE % 16 == 0);
    int line = 0;
    // The batches together fill the ring exactly once. Each has 256 lines of 16 bytes and is read
    // out before the next, so the reader is not overrun on the way.
    for (int batch = 0; batch < LINK_RING_SIZE / 16 / 256; ++batch) {
        std::string bytes;
        for (int i = 0; i < 256; ++i) {
            char text[17];
            std::snprintf(text, sizeof text, "line%010d.\n", line++);
            bytes += text;
        }
        Feed(c, bytes);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(ReadOne(c).size(), 16u);
    }
    // A line can be read only after it has passed the hook, so the count is complete once all
    // lines were read.
    EXPECT_EQ(seen.calls.load(), LINK_RING_SIZE / 16);
    EXPECT_EQ(seen.bad.load(), 0);
}

TEST_F(LinkTest, StampsOfReadersWithoutTerminatorAndOfHexReaders)
{
    OpenLink();
    // A reader without a terminator gets one stamp per injected block.
    CSerialClient raw;
    ASSERT_EQ(raw.AttachToLink(link.get(), 1, 64, -1), 1);
    TimeStamp s1, s2;
    s1.time = 1000;
    s1.millitm = 1;
    s2.time = 2000;
    s2.millitm = 2;
    ASSERT_EQ(link->InjectData("abc", 3, s1), 1);
    // The line feed inside the block makes no extra stamp for a reader without a terminator. The
    // block of four bytes gives just one, 2000002 ms.
    ASSERT_EQ(link->InjectData("de\nf", 4, s2), 1);
    const TimeStamp* t = raw.NextTimeStamp();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TimeStampToMs(*t), 1000001.0);
    t = raw.NextTimeStamp();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TimeStampToMs(*t), 2000002.0);
    EXPECT_EQ(raw.NextTimeStamp(), nullptr);
    raw.DetachFromLink();

    // A hex reader's line carries its terminator's time, a text reader's its first byte's.
    CSerialClient hex, text;
    ASSERT_EQ(hex.AttachToLink(link.get(), 1, 64, '\n'), 1);
    hex.SetHexMode(1);
    ASSERT_EQ(text.AttachToLink(link.get(), 1, 64, '\n'), 1);
    const long long first = clock.ms.load();
    Feed(hex, "AB");
    clock.ms += 400;
    const long long last = clock.ms.load();
    Feed(hex, "\n");
    double when = 0;
    EXPECT_EQ(ReadOne(hex, &when), "4142\n");
    EXPECT_EQ(when, last);
    EXPECT_EQ(ReadOne(text, &when), "AB\n");
    EXPECT_EQ(when, first);
}

TEST_F(LinkTest, InjectedDataWaitsBehindALineTheHeldHookHasNotSeen)
{
    OpenLink();
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 64, '\n'), 1);
    static std::atomic<int> hookCalls{0};
    hookCalls = 0;
    link->SetLineHook(nullptr, [](void*, char*, char*, int, int) { ++hookCalls; }, 0);
    // Bytes held for the hook already count in GetUnreadBytes, which lets Feed return, although
    // HasUnreadData still says there is nothing to read.
    Feed(c, "AB");
    TimeStamp s;
    s.time = 1234567;
    EXPECT_EQ(link->InjectData("X\n", 2, s), 1);
    EXPECT_FALSE(c.HasUnreadData()); // "AB" has not passed the hook
    pty.Write("C\n");
    // The injected text lies after the held "AB" and ends that line with its own line feed. The
    // hook is not called for it; the only call comes with the "C" line from the port.
    EXPECT_EQ(ReadOne(c), "ABX\n");
    EXPECT_EQ(ReadOne(c), "C\n");
    EXPECT_EQ(hookCalls.load(), 1);
    link->SetLineHook(nullptr, nullptr, 0);
}

TEST_F(LinkTest, LinesReadWhileTheWriterLapsTheReaderAreWholeOrTails)
{
    OpenLink();
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 64, '\n'), 1);
    std::atomic<int> laps{0};
    // Adds 1 for each trace of a flush and 0 for any other, so it counts how often the reader was
    // overrun.
    SetTraceSink([&](const std::string& t) { laps += t.find("Flush time buffer") != std::string::npos; });
    auto pattern = [](int n) {
        char text[40];
        // The number stands four times in a line, 4 x 8 digits, 3 dashes and a line feed, 36
        // bytes. A piece that was cut off at the front can still be matched by the number at its
        // end.
        std::snprintf(text, sizeof text, "%08d-%08d-%08d-%08d\n", n, n, n, n);
        return std::string(text);
    };
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Blocks of 2000 lines (72 KB): each one laps a reader that lags.
        TimeStamp s;
        for (int block = 0; block < 10; ++block) {
            std::string bytes;
            for (int i = 0; i < 2000; ++i)
                bytes += pattern(block * 2000 + i);
            s.time = block;
            link->InjectData(bytes.data(), static_cast<int>(bytes.size()), s);
            std::this_thread::yield();
        }
        done = true;
    });
    char buf[80];
    double t;
    int whole = 0;
    int bad = 0;
    // The writer sets the flag after its last block, and the flag is looked at first. When it is
    // set and nothing is unread, no more data can come.
    while (!done.load() || c.HasUnreadData()) {
        const int n = c.ReadLineTimed(buf, &t);
        if (n <= 0)
            continue;
        const std::string line(buf, static_cast<size_t>(n));
        // A tail shorter than the last number cannot name its line: it must
        // still be digits up to the terminator.
        const std::string full = n >= 9 ? pattern(std::atoi(line.substr(line.size() - 9, 8).c_str()))
                                        : std::string(8 - (n - 1), '0') + line;
        // The piece must be the end of the rebuilt line, so bytes mixed from two lines are found.
        // For a short piece that comparison holds by construction, so the second condition checks
        // that nothing but digits stands before the line feed.
        if (full.size() < line.size() || full.compare(full.size() - line.size(), line.size(), line) != 0 ||
            (n < 9 && line.find_first_not_of("0123456789") != line.size() - 1))
            ++bad;
        whole += line == full;
    }
    writer.join();
    SetTraceSink(nullptr);
    // Without an overrun the test would show nothing, so at least one is required, as well as at
    // least one whole line.
    EXPECT_GT(laps.load(), 0);
    EXPECT_EQ(bad, 0);
    EXPECT_GT(whole, 0);
}

TEST_F(LinkTest, TwoDevicesShareOnePortAndReleaseItInTurn)
{
    OpenLink();
    // The second device's own link cannot take the port: refused at once, then
    // retried for about a second.
    CSerial other;
    other.Init(kBaud115200, kCom - 1, 0, 0, 8);
    EXPECT_EQ(other.OpenPort(), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(other.Open(kBaud115200, kCom - 1, 0, 0, 8), 0);
    // Slightly less than the second of retries, to leave room for the timer.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));

    // So it shares the first device's link.
    link->AddShare();
    int shares = -1;
    link->GetShareCount(&shares);
    EXPECT_EQ(shares, 1);
    auto a = std::make_unique<CSerialClient>();
    auto b = std::make_unique<CSerialClient>();
    ASSERT_EQ(a->AttachToLink(link.get(), 1, 64, '\n'), 1);
    ASSERT_EQ(b->AttachToLink(link.get(), 1, 64, '\n'), 1);
    pty.Write("$GPGGA,1\n");
    EXPECT_EQ(ReadOne(*a), "$GPGGA,1\n");
    EXPECT_EQ(ReadOne(*b), "$GPGGA,1\n");

    // The first device goes: the link stays with the second.
    a.reset();
    EXPECT_EQ(link->Release(), 0);
    EXPECT_TRUE(link->IsOpen());
    pty.Write("$GPGGA,2\n");
    EXPECT_EQ(ReadOne(*b), "$GPGGA,2\n");
    // The last one closes it and frees the COM number.
    b.reset();
    EXPECT_EQ(link->Release(), 1);
    EXPECT_FALSE(link->IsOpen());
    EXPECT_EQ(GetComPortInUse(kCom), nullptr);
    link.reset();
    EXPECT_NE(other.Open(kBaud115200, kCom - 1, 0, 0, 8), 0);
    other.CloseConnection();
}

TEST_F(LinkTest, CloseWhileTheReaderWaitsReturnsPromptly)
{
    OpenLink();
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 64, '\n'), 1);
    // The longest wait a consumer makes (re-interpolation): close must still end it at once.
    SetReadWaitMs(200000);
    std::atomic<int> lastResult{0};
    std::thread consumer([&] {
        char buf[64];
        double t;
        int n;
        while ((n = c.ReadLineTimed(buf, &t)) >= 0) {
        }
        lastResult = n;
    });
    // Gives the consumer time to enter its long wait, so that the close meets it there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(link->CloseConnection(), 1);
    consumer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    SetReadWaitMs(10);
    EXPECT_EQ(lastResult.load(), -1);
    // A closed link refuses writes after a pause, so a polling writer cannot spin.
    EXPECT_EQ(link->Write("x", 1), 0);
}

TEST_F(LinkTest, DataFileReadsOfAClosedLinkArePaced)
{
    OpenLink();
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 64, '\n'), 1);
    ASSERT_EQ(link->CloseConnection(), 1);
    // The data-file writer polls in a loop: each refusal must hold it back.
    char buf[64];
    double t;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.ReadLineStamped(buf, &t), -1);
    EXPECT_EQ(c.ReadLineStamped(buf, &t), -1);
    // The limit is for both refusals together.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
}

TEST_F(LinkTest, WritesReachThePortAndATimeOutIsAFailure)
{
    OpenLink();
    EXPECT_EQ(link->Write("*IDN?\r\n", 7), 1);
    EXPECT_EQ(pty.Read(7, 2000), "*IDN?\r\n");
    EXPECT_EQ(link->WriteByte('Z'), 1);
    EXPECT_EQ(pty.Read(1, 2000), "Z");
    // Nobody reads the far end: the port's queue fills and the write times out.
    std::string big(1 << 20, 'x');
    // One MiB is far more than the terminal queues while nobody reads. A write that gets only part
    // of its bytes out must return 0, like one that sends nothing.
    EXPECT_EQ(link->Write(big.data(), static_cast<int>(big.size())), 0);
}

TEST_F(LinkTest, HungUpPortIsReportedAndRetriedWithoutSpinning)
{
    OpenLink();
    std::vector<std::string> traces;
    std::mutex m;
    SetTraceSink([&](const std::string& s) {
        std::lock_guard l(m);
        traces.push_back(s);
    });
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return link->IsHungUp(); }));
    // Leaves time for several attempts to reopen. The count must stay at 1, since a failed attempt
    // is not a new hang-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(link->GetHangUpCount(), 1);
    auto t0 = std::chrono::steady_clock::now();
    link->CloseConnection();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    SetTraceSink(nullptr);
    bool reported = false;
    // Read without the lock, which is fine here because the link is closed and the sink removed.
    for (const auto& s : traces)
        reported = reported || s.find("hung up") != std::string::npos;
    EXPECT_TRUE(reported);
}

// One row holds the indexes passed to Open and the values they must lead to. Both the stop index 1
// and the stop index 2 are expected to set CSTOPB.
struct PortCase
{
    int baudIndex, parityIndex, stopIndex, dataBits;
    int baud;
    tcflag_t parityFlags, size;
    bool twoStop;
};

TEST_F(LinkTest, PortSettingsReadBackFromTheTty)
{
    const PortCase cases[] = {
        {0, 0, 0, 8, 110, 0, CS8, false},
        {6, 1, 0, 7, 9600, PARENB, CS7, false},
        {7, 2, 2, 8, 14400, PARENB | PARODD, CS8, true},
        {10, 3, 0, 8, 56000, PARENB | PARODD | CMSPAR, CS8, false},
        {12, 4, 0, 6, 115200, PARENB | CMSPAR, CS6, false},
        {14, 0, 1, 5, 460800, 0, CS5, true},
        {15, 0, 0, 8, 921600, 0, CS8, false},
    };
    // A second descriptor on the same terminal reads the settings from outside the link, and it
    // stays open while the links change. O_NOCTTY keeps the terminal from becoming the controlling
    // one of the test process.
    int probe = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    for (const PortCase& pc : cases) {
        SCOPED_TRACE(pc.baud);
        link = std::make_unique<CSerial>();
        ASSERT_NE(link->Open(pc.baudIndex, kCom - 1, pc.parityIndex, pc.stopIndex, pc.dataBits), 0);
        termios t{};
        ASSERT_EQ(tcgetattr(probe, &t), 0);
        EXPECT_EQ(GetTtyBaudRate(probe), pc.baud);
        // A pseudo-terminal forces 8 bits without parity; the rest reads back.
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), pc.parityFlags & (PARODD | CMSPAR));
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, pc.twoStop);
        termios made{};
        SerialSettings s;
        s.baud = pc.baud;
        s.dataBits = pc.dataBits;
        s.parity = g_parityTable[pc.parityIndex];
        s.stopBits = g_stopBitsTable[pc.stopIndex];
        // The terminal does not keep data bits and parity, so those are checked on the structure
        // built from the same settings, before any driver can change it.
        MakeRawTermios(s, made);
        EXPECT_EQ(made.c_cflag & (PARENB | PARODD | CMSPAR), pc.parityFlags);
        EXPECT_EQ(made.c_cflag & CSIZE, pc.size);
        EXPECT_EQ((made.c_cflag & CSTOPB) != 0, pc.twoStop);
        EXPECT_EQ((made.c_iflag & INPCK) != 0, pc.parityFlags != 0);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF), 0u);
        int portIndex = -1, baudIndex = -1;
        link->GetPortSettings(&portIndex, &baudIndex);
        EXPECT_EQ(portIndex, kCom - 1);
        EXPECT_EQ(baudIndex, pc.baudIndex == 15 ? -1 : pc.baudIndex); // 921600 is never reported back
        link->CloseConnection();
    }
    ::close(probe);
    EXPECT_EQ(GetBaudRate(14), 460800);
    EXPECT_EQ(GetBaudRate(15), -1);
    CSerial bad;
    EXPECT_EQ(bad.Init(16, 0, 0, 0, 8), -14);
    // Init takes the port index 256 without complaint; it is only the opening that fails. A rate
    // index of 16 is refused by Init itself.
    EXPECT_EQ(bad.Init(0, 256, 0, 0, 8), 1); // COM257
    EXPECT_EQ(bad.OpenPort(), 0);
}

// --- pulse per second through a port whose modem lines the test scripts

class PpsTest : public LinkTest
{
protected:
    // The factory has to be in place before Init and Open, as the port is made through it. The
    // link owns the port and the fixture only borrows the pointer, so it must not be used once the
    // link has let go of the port.
    void OpenPps(int mode, int line)
    {
        link = std::make_unique<CSerial>();
        link->SetPortFactory([this] {
            auto p = std::make_unique<CScriptedSerialPort>();
            port = p.get();
            return p;
        });
        link->SetPpsLogging(mode, line, "$VARNOKPPS");
        ASSERT_EQ(link->Init(kBaud115200, kCom - 1, 0, 0, 8), 1);
        ASSERT_NE(link->Open(kBaud115200, kCom - 1, 0, 0, 8), 0);
    }
    // Scripts one change on and one off, then waits until the link has taken both from the queue.
    // The next pulse or clock step thus does not run into this one.
    void Pulse(unsigned on, unsigned off = 0)
    {
        port->PushModemStatus(on);
        port->PushModemStatus(off);
        ASSERT_TRUE(WaitUntil([&] { return port->PendingModemChanges() == 0; }));
    }
    CScriptedSerialPort* port = nullptr;
};

TEST_F(PpsTest, EdgesBecomeLinesWithTheEdgeTimeAndACounterTo3599)
{
    OpenPps(1, 1);
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 64, '\n'), 1);
    const long long t0 = clock.ms.load();
    Pulse(MODEM_DCD);
    double t;
    EXPECT_EQ(ReadOne(c, &t), "$VARNOKPPS 0\n");
    EXPECT_EQ(t, t0);
    Pulse(MODEM_DSR); // another line: not watched
    clock.ms += 1000;
    // These 3600 pulses count from 1 to 3599 and then start again at 0. Their lines have at most
    // 16 bytes, 57600 in all, so they fit into the ring although nothing is read until all pulses
    // are in.
    for (int i = 1; i < 3601; ++i) {
        port->PushModemStatus(MODEM_DCD);
        port->PushModemStatus(0);
    }
    ASSERT_TRUE(WaitUntil([&] { return port->PendingModemChanges() == 0; }));
    std::string last;
    for (int i = 1; i < 3601; ++i) {
        std::string l = ReadOne(c, &t);
        if (i == 3599) {
            EXPECT_EQ(l, "$VARNOKPPS 3599\n");
        }
        last = l;
    }
    EXPECT_EQ(last, "$VARNOKPPS 0\n");
    EXPECT_EQ(t, t0 + 1000.0);
}

TEST_F(PpsTest, ASentenceArrivingWithThePulseIsKeptWhole)
{
    OpenPps(1, 3);
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 64, '\n'), 1);
    Feed(c, "$GPZDA,12");
    const long long edge = clock.ms.load() + 5;
    // The clock stands at the edge during the pulse and goes on before the rest of the sentence
    // arrives. The pulse line must carry the time of the edge, though it is stored only after the
    // sentence.
    clock.ms = edge;
    Pulse(MODEM_CTS);
    clock.ms += 40;
    pty.Write("3456\n");
    double t;
    EXPECT_EQ(ReadOne(c), "$GPZDA,123456\n");
    EXPECT_EQ(ReadOne(c, &t), "$VARNOKPPS 0\n");
    EXPECT_EQ(t, edge);
    pty.Write("$GPZDA,2\n"); // the port was not purged: data goes on
    EXPECT_EQ(ReadOne(c), "$GPZDA,2\n");
}

TEST_F(PpsTest, NegativeLineIgnoresDataAndModeTwoLogsTheFallingEdge)
{
    OpenPps(2, -0x10); // any line, log when all are off, ignore data
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 64, '\n'), 1);
    pty.Write("noise\n");
    port->PushModemStatus(MODEM_DSR);
    port->PushModemStatus(MODEM_DSR | MODEM_RI);
    ASSERT_TRUE(WaitUntil([&] { return port->PendingModemChanges() == 0; }));
    // Nothing is expected, so there is no event to wait for; the pause gives a wrong line time to
    // show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(c.HasUnreadData());
    const long long t1 = clock.ms.load();
    // Both lines drop at once. The earlier change from DSR to DSR with RI was no edge, because the
    // watched lines were never all off.
    port->PushModemStatus(0);
    double t;
    EXPECT_EQ(ReadOne(c, &t), "$VARNOKPPS 0\n");
    EXPECT_EQ(t, t1);
    EXPECT_FALSE(c.HasUnreadData());
}

TEST_F(PpsTest, OnlyReadersThatKeepStampsAreSignalled)
{
    OpenPps(1, 1);
    CSerialClient stamped, plain;
    ASSERT_EQ(stamped.AttachToLink(link.get(), 1, 64, '\n'), 1);
    // The 0 attaches this reader without time stamps. It gets neither of the two events for a
    // pulse, while the stamped reader does.
    ASSERT_EQ(plain.AttachToLink(link.get(), 0, 64, '\n'), 1);
    Pulse(MODEM_DCD);
    ASSERT_TRUE(WaitUntil([&] { return stamped.HasUnreadData() != 0; }));
    EXPECT_TRUE(stamped.GetLineEvent()->IsSet());
    EXPECT_FALSE(plain.GetLineEvent()->IsSet());
    EXPECT_FALSE(plain.GetDataEvent()->IsSet());
    EXPECT_EQ(ReadOne(stamped), "$VARNOKPPS 0\n");
}

TEST_F(PpsTest, EdgesWaitForTheFirstReader)
{
    OpenPps(1, 1);
    const long long t0 = clock.ms.load();
    Pulse(MODEM_DCD);
    CSerialClient c;
    ASSERT_EQ(c.AttachToLink(link.get(), 1, 64, '\n'), 1);
    clock.ms += 1000;
    Pulse(MODEM_DCD);
    double t;
    EXPECT_EQ(ReadOne(c, &t), "$VARNOKPPS 0\n");
    EXPECT_EQ(t, t0);
    EXPECT_EQ(ReadOne(c, &t), "$VARNOKPPS 1\n");
    EXPECT_EQ(t, t0 + 1000);
}

} // namespace

TEST_F(LinkTest, ClearingARawTapOrSinkWaitsForACallInProgress)
{
    // The owner frees what the hook points at right after clearing it.
    struct Hook
    {
        std::atomic<bool> inside{false};
        std::atomic<bool> entered{false};
        static void Call(void* user, const char*, int)
        {
            auto* self = static_cast<Hook*>(user);
            // Set before entered: when the test sees the call has begun, inside is already true.
            // If the clearing returned too early, the check would still find it true during the 50
            // ms of sleep.
            self->inside = true;
            self->entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            self->inside = false;
        }
    };
    OpenLink();
    // The tap and the sink are cleared through separate calls, so each goes through the same race,
    // with a fresh Hook that is destroyed at the end of its turn.
    for (const bool tap : {true, false}) {
        Hook hook;
        if (tap)
            link->SetRawTap(&hook, &Hook::Call);
        else
            link->SetRawSink(&hook, &Hook::Call);
        pty.Write("x");
        ASSERT_TRUE(WaitUntil([&] { return hook.entered.load(); })) << tap;
        if (tap)
            link->SetRawTap(nullptr, nullptr);
        else
            link->SetRawSink(nullptr, nullptr);
        EXPECT_FALSE(hook.inside) << tap;
    }
}
