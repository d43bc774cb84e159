// Re-transmitters against real far ends: a TCP client on loopback and a
// pseudo-terminal registered as a COM port.
#include "GatedResolver.h"
#include "devices/HeldSerialPort.h"
#include "devices/PtyFixture.h"
#include "output/SerialOutputWatch.h"
#include "output/Transmitter.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Format.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

namespace {

constexpr int kCom = 231; // COM231, out of the way of real ports

const in_addr kLoopback = MakeInAddr("127.0.0.1");

std::uint16_t FreeTcpPort()
{
    auto s = TcpListen(kLoopback, 0, 1);
    return s ? s->LocalPort() : 0;
}

// Reads what arrives until the far end is quiet for quietMs.
std::string ReadQuiet(int fd, int quietMs = 200)
{
    std::string text;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0)
            return text;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return text;
        text.append(buf, static_cast<size_t>(n));
    }
}

std::string ReadSocketQuiet(CSocket& s, int quietMs = 200)
{
    std::string text;
    char buf[4096];
    for (;;) {
        const int n = s.Read(buf, sizeof buf, quietMs);
        if (n <= 0)
            return text;
        text.append(buf, static_cast<size_t>(n));
    }
}

// The serial port alone (COM kCom), forwarding GPS; open.
void OpenSerial(CTransmitter& t)
{
    t.Assign(kCom - 1, 9600, "", 0, 0, 1, 0, {"GPS"});
    t.m_enabled = 1;
    std::string error;
    ASSERT_EQ(t.Open(error), 0) << error;
}

class TransmitterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetPortTable();
        RegisterComPortPath(kCom, pty.slavePath);
    }
    void TearDown() override
    {
        RegisterComPortPath(kCom, "");
        ResetPortTable();
    }
    // A TCP server for GPS plus the pty; open.
    void OpenBoth(CTransmitter& t, int baud = 9600)
    {
        port = FreeTcpPort();
        ASSERT_NE(port, 0);
        t.Assign(kCom - 1, baud, "", port, CTransmitter::NET_SERVER, 1, 1, {"GPS"});
        t.m_enabled = 1;
        std::string error;
        ASSERT_EQ(t.Open(error), 0) << error;
        EXPECT_TRUE(t.IsNetOpen());
        EXPECT_TRUE(t.IsPortOpen());
    }
    // Connects a client and forwards records until the server has taken it.
    std::unique_ptr<CSocket> Connect(CTransmitter& t)
    {
        auto client = TcpConnect(kLoopback, port, 1000);
        if (!client)
            return nullptr;
        std::string got;
        for (int i = 0; i < 200 && got.empty(); ++i) {
            t.Send("GPS", "P\n", 2);
            got = ReadSocketQuiet(*client, 20);
        }
        if (got.empty())
            return nullptr;
        ReadSocketQuiet(*client);
        ReadQuiet(pty.master);
        return client;
    }
    Pty pty;
    std::uint16_t port = 0;
};

} // namespace

TEST(Transmitter, DescribesEachModeAndSerialState)
{
    struct Case
    {
        int mode, netOut, serialOut;
        const char* text;
    } cases[] = {
        {0, 1, 1, "TCP server port:9999  COM1, baud:9600  Devices: GPS,MAG"},
        {1, 1, 0, "TCP client host:9999    -- no serial --   Devices: GPS,MAG"},
        {2, 1, 1, "UDP host:9999  COM1, baud:9600  Devices: GPS,MAG"},
        {3, 1, 1, "UDP broadcast:9999  COM1, baud:9600  Devices: GPS,MAG"},
        {4, 1, 1, "Multicast host:9999  COM1, baud:9600  Devices: GPS,MAG"},
        {4, 0, 0, "-- no tcp/udp --   -- no serial --   Devices: GPS,MAG"},
    };
    for (const Case& c : cases) {
        CTransmitter t;
        t.Assign(0, 9600, "host", 9999, c.mode, c.serialOut, c.netOut, {"GPS", "MAG"});
        EXPECT_EQ(t.Describe(), c.text);
    }
}

TEST(Transmitter, MulticastHostsAreReadWhole)
{
    struct Case
    {
        const char* host;
        bool ok;
    } cases[] = {{"239.255.255.255", true}, {"224.0.0.0", true},    {"240.0.0.1", false}, {"223.1.1.1", false},
                 {"239.1.1.1x", false},     {"224.999.1.1", false}, {"", false},          {"239.1.1", false}};
    for (const Case& c : cases)
        EXPECT_EQ(CTransmitter::IsMulticastHost(c.host), c.ok) << c.host;
}

TEST(Transmitter, RecordIsVersionOneByteForByte)
{
    CTransmitter t;
    t.Assign(2, 19200, "h", 7000, 4, 1, 0, {"GPS", "M"});
    t.m_enabled = 1;
    CMemFile out;
    {
        CArchive ar(&out, CArchive::store);
        t.Serialize(ar);
    }
    std::vector<std::uint8_t> bytes = out.Detach();
    auto le = [](int v) {
        return std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                         std::uint8_t(v >> 24)};
    };
    std::vector<std::uint8_t> want;
    auto add = [&want](const std::vector<std::uint8_t>& v) { want.insert(want.end(), v.begin(), v.end()); };
    for (int v : {1, 2, 19200})
        add(le(v));
    add({1, 'h'});
    for (int v : {7000, 1, 4, 1, 0, 2})
        add(le(v));
    add({3, 'G', 'P', 'S', 1, 'M'});
    EXPECT_EQ(bytes, want);

    CMemFile back(bytes);
    CArchive load(&back, CArchive::load);
    CTransmitter again;
    again.Serialize(load);
    EXPECT_EQ(again.Describe(), t.Describe());
    EXPECT_EQ(again.m_enabled, 1);
    EXPECT_EQ(again.m_baudRate, 19200);

    bytes[0] = 2;
    CMemFile wrong(bytes);
    CArchive bad(&wrong, CArchive::load);
    CTransmitter refused;
    try {
        refused.Serialize(bad);
        ADD_FAILURE() << "version 2 loaded";
    } catch (CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::badSchema);
    }
}

TEST_F(TransmitterTest, ForwardsTheRecordWholeOnTcpAndToTheZeroByteOnThePort)
{
    CTransmitter t;
    OpenBoth(t, 14400);
    int probe = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(GetTtyBaudRate(probe), 9600); // a rate the port layer does not know
    ::close(probe);

    auto client = Connect(t);
    ASSERT_TRUE(client);
    const char record[] = "12:00:01 $A\0B\r\n";
    const int length = sizeof record - 1;
    EXPECT_EQ(t.Send("gps", "$NO\r\n", 5), 0); // aliases match exactly
    EXPECT_EQ(t.Send("MAG", "$NO\r\n", 5), 0);
    EXPECT_EQ(t.Send("GPS", record, length), 0);
    EXPECT_EQ(ReadSocketQuiet(*client), std::string(record, length));
    EXPECT_EQ(pty.Read(11, 10000), "12:00:01 $A");
    EXPECT_EQ(t.Close(), 0);
    EXPECT_FALSE(t.IsNetOpen());
    EXPECT_FALSE(t.IsPortOpen());
}

TEST_F(TransmitterTest, DisabledOrBothOffOpensAndForwardsNothing)
{
    const std::uint16_t p = FreeTcpPort();
    for (int variant = 0; variant < 2; ++variant) {
        CTransmitter t;
        t.Assign(kCom - 1, 9600, "", p, 0, variant == 0, variant == 0, {"GPS"});
        t.m_enabled = variant == 1;
        std::string error = "old";
        EXPECT_EQ(t.Open(error), 0);
        EXPECT_EQ(error, "");
        EXPECT_FALSE(t.IsNetOpen());
        EXPECT_FALSE(t.IsPortOpen());
        EXPECT_EQ(t.Send("GPS", "$X\r\n", 4), 0);
        EXPECT_FALSE(TcpConnect(kLoopback, p, 200));
        EXPECT_EQ(ReadQuiet(pty.master, 50), "");
    }
}

TEST_F(TransmitterTest, FailedOutputsAreNamedAndTheOtherStillWorks)
{
    CTransmitter t;
    t.Assign(150 - 1, 9600, "", 0, 0, 1, 1, {"GPS"}); // nothing at COM150
    t.m_enabled = 1;
    std::string error;
    EXPECT_EQ(t.Open(error), -1);
    EXPECT_EQ(error, "Transmitter: Error opening COM150");
    GatedResolver resolver(true); // knows no such host, and asks no name server
    t.Assign(kCom - 1, 9600, "no.such.host.invalid", 9999, CTransmitter::NET_CLIENT, 1, 1, {"GPS"});
    EXPECT_EQ(t.Open(error), -1);
    EXPECT_EQ(error, "Transmitter: Error opening TCP/IP ");
    EXPECT_EQ(t.Send("GPS", "$S\r\n", 4), 0);
    EXPECT_EQ(pty.Read(4, 10000), "$S\r\n");
}

TEST_F(TransmitterTest, FarEndsThatStopReadingDoNotHoldUpTheWriter)
{
    CManualTimerClock clock;
    CTransmitter t(&clock);
    OpenBoth(t);
    auto client = Connect(t); // connected, then never read again
    ASSERT_TRUE(client);
    const std::string record(10000, 'x');
    const std::string stuck(1 << 20, 'y'); // more than the pty holds: the port keeps it
    // A port write waits up to 2 s and a stalled client up to 1 s: none of
    // that may reach the sender. Each Send is timed alone, so that a busy
    // machine slowing the whole loop is not taken for a stall.
    std::chrono::steady_clock::duration longest{};
    auto send = [&](const std::string& r) {
        const auto start = std::chrono::steady_clock::now();
        const int result = t.Send("GPS", r.data(), static_cast<int>(r.size()));
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        return result;
    };
    ASSERT_EQ(send(stuck), 0);
    clock.Advance(std::chrono::milliseconds(CTransmitter::SEND_LOCK_MS + 1));
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(send(record), 0);
    EXPECT_LT(longest, std::chrono::milliseconds(500));
    EXPECT_GT(t.GetSerialDrops(), 0);
    EXPECT_GT(t.GetNetDrops(), 0);
    EXPECT_EQ(t.Close(), 0);
}

TEST_F(TransmitterTest, DatagramsReachTheirPeer)
{
    auto rx = UdpOpen(MakeInAddr("0.0.0.0"), 0, false);
    ASSERT_TRUE(rx);
    CTransmitter t;
    t.Assign(0, 9600, "127.0.0.1", rx->LocalPort(), CTransmitter::NET_UDP, 0, 1, {"GPS"});
    t.m_enabled = 1;
    std::string error;
    ASSERT_EQ(t.Open(error), 0) << error;
    EXPECT_EQ(t.Send("GPS", "$U\r\n", 4), 0);
    char buf[16];
    const int n = rx->Read(buf, sizeof buf, 2000);
    EXPECT_EQ(std::string(buf, std::max(n, 0)), "$U\r\n");
}

// A queue with a limit of 1000 ms on a manual clock before a far end that
// takes nothing until released.
struct HeldQueue
{
    CManualTimerClock clock;
    CEvent release{true, false};
    std::atomic<bool> delivering{false};
    std::atomic<long> stale{0};
    std::mutex lock;
    std::vector<std::string> delivered;
    CForwardQueue queue{CForwardQueue::UNBOUNDED,
                        [this](const std::string& r) {
                            delivering = true;
                            release.Wait(10000);
                            std::lock_guard g(lock);
                            delivered.push_back(r);
                        },
                        1000, &clock, [this](long n) { stale += n; }};

    std::vector<std::string> Delivered()
    {
        std::lock_guard g(lock);
        return delivered;
    }
};

TEST(ForwardQueue, RecordsWaitTheirTurnUntilTheFarEndHasKeptOneTooLong)
{
    HeldQueue h;
    CManualTimerClock& clock = h.clock;
    CEvent& release = h.release;
    std::atomic<bool>& delivering = h.delivering;
    CForwardQueue& queue = h.queue;
    auto got = [&] { return h.Delivered(); };
    EXPECT_TRUE(queue.Push("a"));
    ASSERT_TRUE(WaitUntil([&] { return delivering.load(); }));
    clock.Advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(queue.Push("b"));
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(queue.Push("c")); // "a" has been kept 1000 ms: not more
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(queue.Push("d")); // "a" is kept too long, though "b" waits only 2 ms
    release.Set();
    ASSERT_TRUE(WaitUntil([&] { return got().size() == 3; }));
    // Once the far end has caught up, the wait is measured afresh.
    EXPECT_TRUE(queue.Push("e"));
    ASSERT_TRUE(WaitUntil([&] { return got().size() == 4; }));
    EXPECT_EQ(got(), (std::vector<std::string>{"a", "b", "c", "e"}));
}

TEST_F(TransmitterTest, APortReadAtOnceGetsEveryRecordOfEveryBurstInOrder)
{
    CTransmitter t;
    t.Assign(kCom - 1, 9600, "", 0, 0, 1, 0, {"GPS", "MAG"});
    t.m_enabled = 1;
    std::string error;
    ASSERT_EQ(t.Open(error), 0) << error;
    std::string expected;
    for (int s = 0; s < 150; ++s) {
        // A GPS's sentences of one second come at once, the field reading between.
        const std::string stamp = Format(" 12/11/26 10:%02d:%02d.", s / 60, s % 60);
        const std::string gga = stamp + "000 $GPGGA," + Format("10%02d%02d", s / 60, s % 60) +
                                ".00,5000.0000,N,00300.0000,E,1,08,1.0,10.0,M,,,,*00\r\n";
        const std::string vtg = stamp + "010 $GPVTG,45.0,T,,M,4.0,N,7.4,K*00\r\n";
        const std::string mag = stamp + "020 $ 48123." + std::to_string(s) + "\r\n";
        for (const std::string* r : {&gga, &vtg})
            ASSERT_EQ(t.Send("GPS", r->data(), static_cast<int>(r->size())), 0);
        ASSERT_EQ(t.Send("MAG", mag.data(), static_cast<int>(mag.size())), 0);
        expected += gga + vtg + mag;
    }
    EXPECT_EQ(pty.Read(expected.size(), 10000), expected);
    EXPECT_EQ(t.GetSerialDrops(), 0);
}

TEST_F(TransmitterTest, APortNotReadLosesOnlyTheRecordsAfterItKeptOneForASecond)
{
    CManualTimerClock clock;
    CTransmitter t(&clock);
    ASSERT_NO_FATAL_FAILURE(OpenSerial(t));
    const std::string stuck(1 << 20, 'y'); // more than the pty holds: the port keeps it
    ASSERT_EQ(t.Send("GPS", stuck.data(), static_cast<int>(stuck.size())), 0);
    // Its write has begun before the clock moves: a record still waiting when
    // its limit passes is dropped, not written.
    ASSERT_TRUE(WaitUntil([&] {
        pollfd p{pty.master, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }));
    clock.Advance(std::chrono::milliseconds(CTransmitter::SEND_LOCK_MS));
    ASSERT_EQ(t.Send("GPS", "$B\r\n", 4), 0);
    EXPECT_EQ(t.GetSerialDrops(), 0);
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_EQ(t.Send("GPS", "$C\r\n", 4), 0);
    ASSERT_EQ(t.Send("GPS", "$D\r\n", 4), 0);
    EXPECT_EQ(t.GetSerialDrops(), 2);
    // Read now, the port gives what it kept and what waited, in order.
    const std::string got = pty.Read(stuck.size() + 4, 10000);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.substr(got.size() - 4), "$B\r\n");
    EXPECT_EQ(got.find("$C"), std::string::npos);
    EXPECT_EQ(t.Close(), 0);
}

TEST(ForwardQueue, ARecordThatWaitedPastTheLimitIsDroppedAndCountedNotDeliveredLate)
{
    HeldQueue h;
    CManualTimerClock& clock = h.clock;
    CEvent& release = h.release;
    std::atomic<bool>& delivering = h.delivering;
    std::atomic<long>& stale = h.stale;
    CForwardQueue& queue = h.queue;
    auto got = [&] { return h.Delivered(); };
    EXPECT_TRUE(queue.Push("a"));
    ASSERT_TRUE(WaitUntil([&] { return delivering.load(); }));
    EXPECT_TRUE(queue.Push("b"));
    clock.Advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(queue.Push("c"));
    clock.Advance(std::chrono::milliseconds(501)); // "b" has waited 1001 ms, "c" 501
    release.Set();
    ASSERT_TRUE(WaitUntil([&] { return got().size() == 2; }));
    EXPECT_EQ(got(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(stale.load(), 1);
}

// A USB adapter unplugged and plugged back at the same path: the records
// meanwhile are dropped and counted, the operator is told which output is
// down, and the port is opened again by itself once its device is back.
TEST(TransmitterReplug, APortThatComesBackIsOpenedAgainAndItsOutageIsToldMeanwhile)
{
    ResetPortTable();
    ReplugPty port(kCom);
    ASSERT_FALSE(port.path.empty());
    CTransmitter t;
    ASSERT_NO_FATAL_FAILURE(OpenSerial(t));
    ASSERT_EQ(t.Send("GPS", "$A\r\n", 4), 0);
    EXPECT_EQ(port.pty->Read(4, 5000), "$A\r\n");
    const CSerialOutputWatch* watch = t.GetPortWatch();
    ASSERT_NE(watch, nullptr);
    std::string lines[3];
    EXPECT_FALSE(watch->GetLines(lines));

    port.Unplug();
    ASSERT_TRUE(WaitUntil([&] {
        t.Send("GPS", "$B\r\n", 4);
        return watch->IsDown() && watch->GetDropped() > 0;
    }));
    ASSERT_TRUE(watch->GetLines(lines));
    EXPECT_EQ(lines[0], "RE-TRANSMITTER COM231 COMMUNICATION ERROR!");
    EXPECT_NE(lines[2].find(" records dropped"), std::string::npos) << lines[2];

    port.PlugBack();
    std::string got;
    ASSERT_TRUE(WaitUntil([&] {
        t.Send("GPS", "$C\r\n", 4);
        got += port.pty->Read(1, 20);
        return got.find("$C\r\n") != std::string::npos;
    }));
    EXPECT_FALSE(watch->IsDown());
    EXPECT_EQ(got.find("$B"), std::string::npos) << got;
    // The drops of the outage stay in sight after it.
    ASSERT_TRUE(watch->GetLines(lines));
    EXPECT_EQ(lines[0], "RE-TRANSMITTER COM231: " + std::to_string(watch->GetDropped()) + " records dropped!");
    EXPECT_EQ(t.GetSerialDrops(), watch->GetDropped());
    EXPECT_EQ(t.Close(), 0);
    ResetPortTable();
}

// A far end that stops reading: the records the port holds for it and those
// that waited past the limit are dropped, so what it reads once it starts
// again is the present, not the time it stalled.
TEST_F(TransmitterTest, WhatAPortHeldByItsFarEndKeepsPastTheLimitIsThrownAwayAndCounted)
{
    // A far end that holds the line leaves the records in the port itself:
    // every write succeeds, and only the port can say what it still holds.
    HeldPortMaker maker(64);
    CManualTimerClock clock;
    CTransmitter t(&clock);
    ASSERT_NO_FATAL_FAILURE(OpenSerial(t));
    CHeldSerialPort* port = maker.Last();
    ASSERT_NE(port, nullptr);
    std::string got;
    auto send = [&](const std::string& r) { ASSERT_EQ(t.Send("GPS", r.data(), static_cast<int>(r.size())), 0); };
    auto holds = [&](int bytes) { return WaitUntil([&] { return port->UnsentBytes() == bytes; }); };
    auto farEndGets = [&](const std::string& text) {
        return WaitUntil([&] {
            got += ReadQuiet(pty.master, 20);
            return got.size() >= text.size();
        }) && got == text;
    };
    auto advance = [&](int ms) { clock.Advance(std::chrono::milliseconds(ms)); };

    port->Hold();
    send("$A\r\n");
    ASSERT_TRUE(holds(4));
    port->Release(); // the far end took A: its age no longer counts
    ASSERT_TRUE(farEndGets("$A\r\n"));
    port->Hold();
    advance(600);
    send("$B\r\n");
    ASSERT_TRUE(holds(4));
    advance(600); // A would be 1200 ms old, B is 600
    send("$C\r\n");
    ASSERT_TRUE(holds(8));
    advance(500); // B has been held 1100 ms: B and C go
    send("$D\r\n");
    ASSERT_TRUE(holds(4));
    EXPECT_EQ(t.GetSerialDrops(), 2);
    std::string lines[3];
    ASSERT_TRUE(t.GetPortWatch()->GetLines(lines));
    EXPECT_EQ(lines[0], "RE-TRANSMITTER COM231: 2 records dropped!");

    // A record the held port has no room for runs out of time: it is lost,
    // and so is what the port held before it, counted too.
    const std::string big(100, 'y');
    send(big);
    ASSERT_TRUE(WaitUntil([&] { return t.GetSerialDrops() == 4; }));
    EXPECT_EQ(port->UnsentBytes(), 0);
    port->Release();
    send("$E\r\n");
    ASSERT_TRUE(farEndGets("$A\r\n$E\r\n"));
    EXPECT_EQ(t.GetSerialDrops(), 4);
    EXPECT_EQ(t.Close(), 0);
}

TEST_F(TransmitterTest, AfterAStallTheFarEndGetsNoRecordOlderThanTheLimit)
{
    CManualTimerClock clock;
    CTransmitter t(&clock);
    ASSERT_NO_FATAL_FAILURE(OpenSerial(t));
    const std::string stuck(1 << 20, 'y'); // more than the pty holds: its write runs out of time
    ASSERT_EQ(t.Send("GPS", stuck.data(), static_cast<int>(stuck.size())), 0);
    ASSERT_TRUE(WaitUntil([&] { // its write has begun
        pollfd p{pty.master, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }));
    ASSERT_EQ(t.Send("GPS", "$B\r\n", 4), 0);
    ASSERT_EQ(t.Send("GPS", "$C\r\n", 4), 0);
    clock.Advance(std::chrono::milliseconds(CTransmitter::SEND_LOCK_MS + 1));
    // The stuck record, then B and C, too old by the time their turn comes.
    ASSERT_TRUE(WaitUntil([&] { return t.GetSerialDrops() == 3; }));
    ASSERT_EQ(t.Send("GPS", "$D\r\n", 4), 0);
    std::string got;
    ASSERT_TRUE(WaitUntil([&] {
        got += ReadQuiet(pty.master, 20);
        return got.find("$D\r\n") != std::string::npos;
    }));
    EXPECT_EQ(got.find("$B"), std::string::npos);
    EXPECT_EQ(got.find("$C"), std::string::npos);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.substr(got.size() - 4), "$D\r\n");
    // What the pty's reader had already taken in stays; the rest was let go.
    EXPECT_LT(got.size(), 8192u);
    std::string lines[3];
    ASSERT_TRUE(t.GetPortWatch()->GetLines(lines));
    EXPECT_EQ(lines[0], "RE-TRANSMITTER COM231: 3 records dropped!");
    EXPECT_EQ(t.Close(), 0);
}
