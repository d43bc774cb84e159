// The video titler: its lines, its port names, and the titler box played by a
// peer on a pseudo-terminal or a loopback socket.
#include "output/Titler.h"

#include "devices/PtyFixture.h"
#include "output/SerialOutputWatch.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Socket.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <random>
#include <regex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Turns a local calendar time into seconds since the epoch through mktime, so the time text
// expected from FormatTitlerTime holds in whatever zone the test runs. tm counts years from 1900
// and months from 0: March 2024 goes in as 124 and 2.
long long LocalSeconds(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative flag lets mktime work out daylight saving itself; the zero left by the
    // initializer would declare standard time and could move a summer date by an hour.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(TitlerLine, FormsFallBackWhileTheLineReaches64Characters)
{
    const std::string time = "03/14/24 10:20:30";
    // The rows walk down the fallbacks: full line, then no position, then neither position nor
    // line number, then the bare erase form. In the fourth row the line without its position would
    // still be 5 + 12 + 2 + 45 + 4 = 68 characters, so the number goes too and leaves 58.
    struct Case
    {
        double lon, lat;
        int line;
        std::string timeText;
        std::string expected;
    } cases[] = {
        {12.5, 55.25, 7, time, "S=\\A012.500000 55.250000\\O7\\O03/14/24 10:20:30\\A1\n"},
        {0, 0, 0, time, "S=\\A00.000000 0.000000\\O0\\O03/14/24 10:20:30\\A1\n"},
        // exactly 64 with the missing value: the position goes
        {-99999999, -99999999, 7, time, "S=\\A0\\O7\\O03/14/24 10:20:30\\A1\n"},
        {1e300, 1, 2000000000, std::string(45, 'x'), "S=\\A0\\O\\O" + std::string(45, 'x') + "\\A1\n"},
        {1e300, 1, 1, std::string(60, 'x'), "S=\\E\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildTitlerLine(c.lon, c.lat, c.line, c.timeText), c.expected) << c.lon << " " << c.line;
    EXPECT_EQ(BuildTitlerLine(12.5, 55.25, 7, time).size(), 50u);
    // The sizes count the closing newline. Two values of 16 characters and the space between them
    // are 33, and 64 - 33 leaves 31.
    EXPECT_EQ(BuildTitlerLine(-99999999, -99999999, 7, time).size(), 31u);
    EXPECT_EQ(FormatTitlerTime(LocalSeconds(2024, 3, 14, 10, 20, 30)), time);
}

// The index is one below the COM number. Windows opens COM10 and above only through the device
// prefix, so the form changes between index 8 and 9; from 12 upwards the tested indexes give the
// telnet device.
TEST(TitlerLine, PortIndexNamesTheDevice)
{
    const std::pair<int, const char*> cases[] = {
        {0, "COM1"}, {8, "COM9"}, {9, "\\\\.\\COM10"}, {11, "\\\\.\\COM12"}, {12, "\\\\.\\TELNET"}, {40, "\\\\.\\TELNET"},
    };
    for (const auto& [index, name] : cases)
        EXPECT_EQ(TitlerDeviceName(index), name) << index;
}

TEST(TitlerRecord, RoundTripAndOtherVersionsRefused)
{
    CTitler a;
    a.m_portIndex = 12;
    a.m_enabled = 1;
    CMemFile f;
    {
        // The inner block ends the archive's life before Detach takes the bytes, so nothing it may
        // still hold back is missed.
        CArchive ar(&f, CArchive::store);
        a.Serialize(ar);
    }
    std::vector<std::uint8_t> bytes = f.Detach();
    // Three 32-bit integers, low byte first: the version 1, the port index 12 and the enabled flag
    // 1.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0}));
    CTitler b;
    {
        CMemFile in(bytes);
        CArchive ar(&in, CArchive::load);
        b.Serialize(ar);
    }
    EXPECT_EQ(b.m_portIndex, 12);
    EXPECT_EQ(b.m_enabled, 1);
    // Byte 0 is the low byte of the version, so the same record now claims version 2.
    bytes[0] = 2;
    CMemFile in(bytes);
    CArchive ar(&in, CArchive::load);
    EXPECT_ANY_THROW(b.Serialize(ar));
}

// The titler box: answers the first byte with a handshake, then echoes
// (or, once told, falls silent or babbles at random).
class TitlerBox
{
public:
    enum Mode { Echo, Silent, Random };

    // The descriptor is borrowed and not closed here, so its owner must outlive the box. The
    // thread starts in the body, once the members it uses are all initialized.
    explicit TitlerBox(int fd, std::string handshake) : m_fd(fd), m_handshake(std::move(handshake))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~TitlerBox()
    {
        // The flag must be set before the join, or Run would never leave its loop; its 10 ms poll
        // keeps the wait short.
        m_stop = true;
        m_thread.join();
    }
    // May be called while the thread runs. The mode governs only what follows the handshake: the
    // first bytes read are answered with the handshake in any mode.
    void SetMode(Mode m) { m_mode = m; }
    std::string Received()
    {
        std::lock_guard lock(m_lock);
        return m_received;
    }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_received.clear();
    }

private:
    // Testing the result keeps compilers that warn about an ignored write quiet; a failed or short
    // answer is not repeated.
    void Send(const char* p, size_t n)
    {
        if (::write(m_fd, p, n) < 0) {
        }
    }
    void Run()
    {
        // A fixed seed gives the same sequence of random numbers in each run.
        std::mt19937 random(52);
        bool greeted = false;
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[256];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            {
                // Bytes are recorded before they are answered, so once the titler sees an echo,
                // Received already holds the byte it belongs to.
                std::lock_guard lock(m_lock);
                m_received.append(buf, static_cast<size_t>(n));
            }
            if (!greeted) {
                greeted = true;
                Send(m_handshake.data(), m_handshake.size());
                continue;
            }
            if (m_mode == Echo) {
                for (ssize_t i = 0; i < n; ++i)
                    Send("?", 1); // any byte counts as the echo
            } else if (m_mode == Random) {
                // Between 0 and 299 bytes, whatever the number received, so an answer may be
                // missing as well as far too long.
                std::string noise(random() % 300, '\0');
                for (char& c : noise)
                    c = static_cast<char>(random());
                Send(noise.data(), noise.size());
            }
        }
    }

    int m_fd;
    std::string m_handshake;
    std::atomic<Mode> m_mode{Echo};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::string m_received;
    std::thread m_thread;
};

// Stands in for the operator and the hardware: a pty is registered as the COM port, message boxes
// are recorded and answered OK, and dialogs are answered from a list. The destructor takes the two
// hooks out again because they capture this fixture.
struct TitlerOnPty : ::testing::Test
{
    static constexpr int kPortIndex = 10; // COM11, a pty here
    Pty pty;
    std::vector<std::string> messages;
    std::vector<std::pair<int, int>> answers; // dialog answers: enabled, port (-1: Cancel)
    // Counts the dialogs shown and is also the index of the next answer, so a test that replaces
    // the answers halfway must set it back to 0.
    int dialogs = 0;

    TitlerOnPty()
    {
        RegisterComPortPath(kPortIndex + 1, pty.slavePath);
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            messages.push_back(text);
            return IDOK;
        });
        SetTitlerDialogRunner([this](int& enabled, int& port) {
            // Running out of answers counts as Cancel, which keeps a start that fails again and
            // again from asking forever. The size is checked first, so the index stays in range.
            if (dialogs >= static_cast<int>(answers.size()) || answers[static_cast<size_t>(dialogs)].second < 0) {
                ++dialogs;
                return 0;
            }
            enabled = answers[static_cast<size_t>(dialogs)].first;
            port = answers[static_cast<size_t>(dialogs)].second;
            ++dialogs;
            return 1;
        });
    }
    ~TitlerOnPty() override
    {
        SetTitlerDialogRunner(nullptr);
        SetMessageBoxResponder(nullptr);
        RegisterComPortPath(kPortIndex + 1, "");
    }
    // Counts newlines, so the single newline the titler sends to ask for the handshake counts as a
    // line too.
    static int Lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }
};

TEST_F(TitlerOnPty, EchoedLinesCarryPositionLineAndTimeAtMostTenASecond)
{
    TitlerBox box(pty.master, "OK\r\n"); // four bytes: no warning
    CTitler titler;
    titler.m_enabled = 1;
    titler.m_portIndex = kPortIndex;
    titler.SetPosition(12.5, 55.25, 0);
    titler.SetLineNumber(7);
    // Taken before Start and read after StopThread, so the span covers all the sending and the
    // rate limit below cannot be missed by measuring too little.
    const auto start = Clock::now();
    ASSERT_EQ(titler.Start(), 1) << (messages.empty() ? "" : messages[0]);
    EXPECT_TRUE(titler.IsRunning());
    EXPECT_TRUE(messages.empty());
    ASSERT_TRUE(WaitUntil([&] { return Lines(box.Received()) >= 6; }, 5000)); // handshake and five lines
    titler.StopThread();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string got = box.Received();
    ASSERT_EQ(got[0], '\n'); // the handshake
    const std::regex line(R"(S=\\A012\.500000 55\.250000\\O7\\O\d\d/\d\d/\d\d \d\d:\d\d:\d\d\\A1\n)");
    std::string rest = got.substr(1);
    int whole = 0;
    // Cuts off one finished line per turn. A last line broken off by the stop has no newline and
    // is neither matched nor counted.
    for (size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1), ++whole)
        EXPECT_TRUE(std::regex_match(rest.substr(0, end + 1), line)) << rest.substr(0, end + 1);
    EXPECT_GE(whole, 5);
    // The extra one is for the line sent at the very start: half a second allows 0.5 * 10 + 1 = 6
    // lines.
    EXPECT_LE(whole, seconds * 10 + 1);
    EXPECT_FALSE(titler.IsRunning());
}

TEST_F(TitlerOnPty, AShortHandshakeWarnsAndTheLinesStillGo)
{
    // Three bytes, one fewer than the handshake that passes without a warning.
    TitlerBox box(pty.master, "OK\r");
    CTitler titler;
    titler.m_enabled = 1;
    titler.m_portIndex = kPortIndex;
    ASSERT_EQ(titler.Start(), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "video titler Not Responding. Check if video titler  and Camera power are ON");
    EXPECT_TRUE(WaitUntil([&] { return box.Received().find("S=\\A00.000000 0.000000\\O0\\O") != std::string::npos; }));
}

TEST_F(TitlerOnPty, ASilentTitlerGetsOneBytePerCycleAndStopsAtOnce)
{
    TitlerBox box(pty.master, "READY");
    CTitler titler;
    titler.m_enabled = 1;
    titler.m_portIndex = kPortIndex;
    ASSERT_EQ(titler.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Lines(box.Received()) >= 2; }));
    box.SetMode(TitlerBox::Silent);
    // Clearing comes after the switch to Silent; the other way round, bytes still being echoed
    // would fill the record again.
    box.Clear();
    // the line under way stops at its next byte; then each cycle sends the
    // first byte, waits a second for its echo and pauses
    ASSERT_TRUE(WaitUntil([&] { return box.Received().size() >= 2; }, 5000));
    // The second byte is the start of a new line: the one cut off is given up, not resumed.
    EXPECT_EQ(box.Received().back(), 'S');
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(box.Received().size(), 2u);
    const auto start = Clock::now();
    EXPECT_EQ(titler.StopThread(), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(CTitler::kStopTimeoutMs));
    EXPECT_TRUE(messages.empty());
}

// The answers are never read, only counted: no burst, garbage or silence may
// crash the titler or hold up its stop.
TEST_F(TitlerOnPty, RandomAnswersNeitherCrashNorHoldTheStop)
{
    // The length is given because the zero byte would otherwise end the string after one
    // character.
    TitlerBox box(pty.master, std::string("\xff\x00\xfe", 3));
    box.SetMode(TitlerBox::Random);
    CTitler titler;
    titler.m_enabled = 1;
    titler.m_portIndex = kPortIndex;
    ASSERT_EQ(titler.Start(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GT(box.Received().size(), 1u);
    const auto start = Clock::now();
    titler.StopThread();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(CTitler::kStopTimeoutMs));
}

TEST_F(TitlerOnPty, SwitchedOffOpensNothingAndOkUntickedStopsARunningTitler)
{
    TitlerBox box(pty.master, "READY");
    CTitler titler;
    titler.m_portIndex = kPortIndex;
    // Being switched off is no failure: Start reports success without opening the port.
    EXPECT_EQ(titler.Start(), 1);
    EXPECT_FALSE(titler.IsRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(box.Received(), "");

    answers = {{1, kPortIndex}, {-1, -1}, {0, kPortIndex}};
    EXPECT_EQ(titler.Configure(), 1); // on: Start's result
    EXPECT_TRUE(titler.IsRunning());
    EXPECT_EQ(titler.Configure(), 0); // Cancel leaves it running
    // Configure also passes on Start's result, which is 0 on failure, so only this flag tells a
    // Cancel from a failed start.
    EXPECT_TRUE(titler.ConfigureWasCancelled());
    EXPECT_TRUE(titler.IsRunning());
    EXPECT_EQ(titler.Configure(), 1); // OK, unticked
    EXPECT_FALSE(titler.IsRunning());
    EXPECT_EQ(titler.m_enabled, 0);
}

TEST_F(TitlerOnPty, AFailedStartBringsTheDialogBackUntilItStartsOrIsCancelled)
{
    TitlerBox box(pty.master, "READY");
    CTitler titler;
    titler.m_enabled = 1;
    titler.m_portIndex = 12; // the telnet device, leading nowhere here
    // corrected on the second try
    answers = {{1, 13}, {1, kPortIndex}};
    EXPECT_EQ(StartTitler(titler), 1);
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(titler.IsRunning());
    // The messages give the index plus one: 12 fails as com13, the first answer 13 fails as com14,
    // and the second answer starts.
    EXPECT_EQ(messages, (std::vector<std::string>{"Could not open com13", "Could not open com14"}));
    titler.StopThread();

    // Cancel ends the loop: the run goes on without the titler
    messages.clear();
    dialogs = 0;
    titler.m_portIndex = 12;
    answers = {{1, 13}, {-1, -1}};
    EXPECT_EQ(StartTitler(titler), 0);
    EXPECT_EQ(dialogs, 2);
    EXPECT_FALSE(titler.IsRunning());
    EXPECT_EQ(messages.size(), 2u);

    // no dialog at all counts as Cancel
    SetTitlerDialogRunner(nullptr);
    EXPECT_EQ(StartTitler(titler), 0);
}

TEST_F(TitlerOnPty, TelnetDeviceReachesATcpPeer)
{
    auto listener = TcpListen(MakeInAddr("127.0.0.1"), 0, 1);
    ASSERT_TRUE(listener);
    RegisterTelnetTarget("127.0.0.1:" + std::to_string(listener->LocalPort()));
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::string received;
    // The peer needs its own thread because Start connects and waits for the handshake before it
    // returns.
    std::thread peer([&] {
        auto conn = listener->Accept(5000);
        if (!conn)
            return;
        bool greeted = false;
        char buf[256];
        while (!stop) {
            const int n = conn->Read(buf, sizeof buf, 20);
            if (n < 0)
                break;
            if (n == 0)
                continue;
            {
                std::lock_guard l(lock);
                received.append(buf, static_cast<size_t>(n));
            }
            if (!greeted) {
                greeted = true;
                conn->Write("12345", 5, 1000);
            } else {
                conn->Write(buf, n, 1000);
            }
        }
    });
    CTitler titler;
    titler.m_enabled = 1;
    titler.m_portIndex = 12;
    titler.SetLineNumber(3);
    EXPECT_EQ(titler.Start(), 1);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard l(lock);
        return received.find("\\O3\\O") != std::string::npos && Lines(received) >= 3;
    }));
    // The titler stops while the peer still echoes; the peer is then told to stop and joined
    // before the locals it refers to go away.
    titler.StopThread();
    stop = true;
    peer.join();
    RegisterTelnetTarget("");

    // nothing listening there any more
    RegisterTelnetTarget("127.0.0.1:" + std::to_string(listener->LocalPort()));
    listener->Close();
    EXPECT_EQ(titler.Start(), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{"Could not open com13"}));
    RegisterTelnetTarget("");
}

} // namespace

// The titler's adapter unplugged and plugged back at the same path: the
// operator is told the titler's port is down, and the lines go on once it is
// back, without a restart.
TEST_F(TitlerOnPty, APortPluggedBackIsOpenedAgainAndItsOutageIsTold)
{
    ReplugPty port(kPortIndex + 1);
    ASSERT_FALSE(port.path.empty());
    // Held by pointer so that the box, with its thread, can be ended before the adapter is
    // unplugged and a new one made afterwards.
    auto box = std::make_unique<TitlerBox>(port.Master(), "OK\r\n");
    CTitler titler;
    titler.m_enabled = 1;
    titler.m_portIndex = kPortIndex;
    ASSERT_EQ(titler.Start(), 1) << (messages.empty() ? "" : messages[0]);
    ASSERT_TRUE(WaitUntil([&] { return Lines(box->Received()) >= 3; }));
    const CSerialOutputWatch* watch = titler.GetPortWatch();
    ASSERT_NE(watch, nullptr);
    std::string lines[3];
    EXPECT_FALSE(watch->GetLines(lines));

    box.reset(); // the box goes with its adapter
    port.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return watch->IsDown(); }));
    ASSERT_TRUE(watch->GetLines(lines));
    EXPECT_EQ(lines[0], "VIDEO TITLER COM11 COMMUNICATION ERROR!");

    port.PlugBack();
    // The new box starts with an empty record, so the three lines awaited next were all sent after
    // the port came back.
    box = std::make_unique<TitlerBox>(port.Master(), "");
    ASSERT_TRUE(WaitUntil([&] { return Lines(box->Received()) >= 3; }));
    EXPECT_FALSE(watch->IsDown());
    EXPECT_FALSE(watch->GetLines(lines));
    titler.StopThread();
}
