// The network output endpoint on loopback, each mode against a real peer.
#include "GatedResolver.h"
#include "output/NetSocket.h"
#include "platform/Socket.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

const in_addr kLoopback = MakeInAddr("127.0.0.1");

struct TraceCapture
{
    std::string text;
    TraceCapture() { SetTraceSink([this](const std::string& s) { text += s; }); }
    ~TraceCapture() { SetTraceSink(nullptr); }
};

// A port that was free a moment ago.
std::uint16_t FreeTcpPort()
{
    auto s = TcpListen(kLoopback, 0, 1);
    return s ? s->LocalPort() : 0;
}

std::string ReadAll(CSocket& s, size_t want, int timeoutMs = 2000)
{
    std::string text;
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.size() < want && std::chrono::steady_clock::now() < end) {
        const int n = s.Read(buf, sizeof buf, 100);
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        else if (n < 0)
            break;
    }
    return text;
}

// Calls (a millisecond apart) until the endpoint can send; false when it never could.
bool ReadyWithin(CNetSocket& out, int ms = 20000)
{
    return WaitUntil([&] { return out.EnsureConnected() == 1; }, ms);
}

// Calls until a connection is made; the number of the call that made it, or 0.
int CallsUntilConnected(CNetSocket& out, int limit = 30)
{
    for (int i = 1; i <= limit; ++i)
        if (out.EnsureConnected())
            return i;
    return 0;
}

} // namespace

TEST(NetSocket, ServerAcceptsOnTheTenthCallAndServesTheNextClientAfterAFailedSend)
{
    const std::uint16_t port = FreeTcpPort();
    CNetSocket out(port, "", CNetSocket::SERVER);
    ASSERT_NE(out.GetPassiveSocket(), nullptr);
    auto first = TcpConnect(kLoopback, port, 1000);
    ASSERT_TRUE(first);
    EXPECT_EQ(CallsUntilConnected(out), 10);
    EXPECT_EQ(out.IsConnected(), 1);
    EXPECT_EQ(out.Send("row 1\r\n", 7), 7);
    EXPECT_EQ(out.Send("x", 0), 0);
    EXPECT_EQ(ReadAll(*first, 7), "row 1\r\n");

    first->Close();
    int result = 0;
    for (int i = 0; i < 50 && result != -1; ++i)
        result = out.Send("lost\r\n", 6);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out.IsConnected(), 0);
    EXPECT_EQ(out.Send("gap\r\n", 5), 0);

    auto second = TcpConnect(kLoopback, port, 1000);
    ASSERT_TRUE(second);
    EXPECT_EQ(CallsUntilConnected(out), 10);
    EXPECT_EQ(out.Send("row 2\r\n", 7), 7);
    EXPECT_EQ(ReadAll(*second, 7), "row 2\r\n");
    out.Close();
}

// The re-transmitters dialog and a new survey run open the server again at
// once; the connection it served lingers on the port for a while after.
TEST(NetSocket, AServerOpenedAgainRightAfterServingAClientListens)
{
    const std::uint16_t port = FreeTcpPort();
    {
        CNetSocket out(port, "", CNetSocket::SERVER);
        auto client = TcpConnect(kLoopback, port, 1000);
        ASSERT_TRUE(client);
        ASSERT_EQ(CallsUntilConnected(out), 10);
        EXPECT_EQ(out.Send("row\r\n", 5), 5);
        EXPECT_EQ(ReadAll(*client, 5), "row\r\n");
        out.Close();
        char buf[16];
        EXPECT_TRUE(WaitUntil([&] { return client->Read(buf, sizeof buf, 20) < 0; }));
    }
    CNetSocket again(port, "", CNetSocket::SERVER);
    ASSERT_NE(again.GetPassiveSocket(), nullptr);
    auto client = TcpConnect(kLoopback, port, 1000);
    ASSERT_TRUE(client);
    ASSERT_EQ(CallsUntilConnected(again), 10);
    EXPECT_EQ(again.Send("next\r\n", 6), 6);
    EXPECT_EQ(ReadAll(*client, 6), "next\r\n");
}

// Numbered rows of one size: a torn or shuffled row shows in what the peer reads.
std::string NumberedRow(int n)
{
    std::string row = "R" + std::to_string(1000000 + n);
    row.resize(999, '.');
    return row + "\n";
}

// A peer that stops reading (server and client mode): the sender never waits
// long, the connection is never cut inside a row, and what the peer reads
// once it reads again is whole rows in order; rows that could not go whole
// are dropped whole and counted.
TEST(NetSocket, APeerThatStopsReadingGetsWholeRowsOnly)
{
    for (int mode : {int(CNetSocket::SERVER), int(CNetSocket::CLIENT)}) {
        SCOPED_TRACE(mode);
        const std::uint16_t port = FreeTcpPort();
        std::unique_ptr<CSocket> listener;
        if (mode == CNetSocket::CLIENT)
            listener = TcpListen(kLoopback, port, 5);
        CNetSocket out(port, "127.0.0.1", mode);
        std::unique_ptr<CSocket> peer = mode == CNetSocket::SERVER ? TcpConnect(kLoopback, port, 1000) : nullptr;
        ASSERT_EQ(CallsUntilConnected(out), 10);
        if (listener)
            peer = listener->Accept(1000);
        ASSERT_TRUE(peer);

        std::string owed; // what the peer is to get: every row that went whole or in part
        int result = 0;
        const int waitMs = mode == CNetSocket::SERVER ? CNetSocket::SERVER_SEND_WAIT_MS : 0;
        for (int n = 0; n < 20000 && out.GetRowsDropped() == 0 && result >= 0; ++n) {
            const std::string row = NumberedRow(n);
            const auto start = std::chrono::steady_clock::now();
            result = out.Send(row.data(), static_cast<int>(row.size()));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * waitMs + 500));
            if (result > 0)
                owed += row;
        }
        ASSERT_TRUE(out.GetRowsDropped() > 0 || result < 0) << "the peer's buffers never filled";
        if (result >= 0) {
            // Still connected with a row in part sent: it is finished before the next one.
            EXPECT_EQ(out.IsConnected(), 1);
            std::string got = ReadAll(*peer, owed.size() - 1000, 20000);
            const std::string next = NumberedRow(999999);
            ASSERT_TRUE(WaitUntil([&] { return out.Send(next.data(), static_cast<int>(next.size())) > 0; }));
            owed += next;
            got += ReadAll(*peer, owed.size() - got.size(), 20000);
            EXPECT_EQ(got.size(), owed.size());
            EXPECT_TRUE(got == owed) << "the peer got a torn or foreign row";
        } else {
            // Let go between two rows: the peer has whole rows up to its end.
            EXPECT_EQ(out.IsConnected(), 0);
            const std::string got = ReadAll(*peer, owed.size() + 1, 20000);
            EXPECT_EQ(got.size(), owed.size());
            EXPECT_TRUE(got == owed) << "the peer got a torn row";
        }
    }
}

// A peer that leaves, or hangs, while it has part of a row. One that hangs has
// rows dropped whole while it may still read again, and is let go once it has
// taken nothing of the rest for the limit. Either way the next peer connects and
// starts with a row of its own, not with the tail of the last one.
TEST(NetSocket, TheNextPeerAfterOneThatLeftOrHungInsideARowGetsWholeRows)
{
    for (const bool hangs : {false, true}) {
        SCOPED_TRACE(hangs ? "hangs" : "leaves");
        const std::uint16_t port = FreeTcpPort();
        CNetSocket out(port, "", CNetSocket::SERVER);
        constexpr int kLimitMs = 3000;
        if (hangs)
            out.SetStalledPeerLimit(kLimitMs);
        auto stalled = TcpConnect(kLoopback, port, 1000);
        ASSERT_TRUE(stalled);
        ASSERT_EQ(CallsUntilConnected(out), 10);
        const std::string row = NumberedRow(1);
        int result = static_cast<int>(row.size());
        for (int i = 0; i < 20000 && result == static_cast<int>(row.size()); ++i)
            result = out.Send(row.data(), static_cast<int>(row.size()));
        ASSERT_GT(result, 0) << "the buffers filled exactly at a row's end";
        ASSERT_LT(result, static_cast<int>(row.size()));
        const auto partSent = std::chrono::steady_clock::now();
        if (!hangs)
            stalled->Close();
        ASSERT_TRUE(WaitUntil([&] { return out.Send(row.data(), static_cast<int>(row.size())) < 0; }, 60000));
        if (hangs) {
            EXPECT_GE(std::chrono::steady_clock::now() - partSent, std::chrono::milliseconds(kLimitMs));
            EXPECT_GT(out.GetRowsDropped(), 0);
        }
        EXPECT_EQ(out.IsConnected(), 0);

        auto next = TcpConnect(kLoopback, port, 1000);
        ASSERT_TRUE(next);
        ASSERT_TRUE(ReadyWithin(out));
        const std::string first = NumberedRow(2);
        EXPECT_EQ(out.Send(first.data(), static_cast<int>(first.size())), static_cast<int>(first.size()));
        EXPECT_EQ(ReadAll(*next, first.size() + 1), first);
    }
}

TEST(NetSocket, ClientConnectsOnTheTenthCallAndRetriesTenCallsLater)
{
    const std::uint16_t port = FreeTcpPort();
    {
        CNetSocket out(port, "127.0.0.1", CNetSocket::CLIENT);
        EXPECT_EQ(CallsUntilConnected(out, 25), 0); // nobody listens yet
    }
    auto listener = TcpListen(kLoopback, port, 5);
    ASSERT_TRUE(listener);
    CNetSocket out(port, "localhost", CNetSocket::CLIENT);
    EXPECT_EQ(CallsUntilConnected(out), 10);
    auto peer = listener->Accept(1000);
    ASSERT_TRUE(peer);
    EXPECT_EQ(out.Send("abc", 3), 3);
    EXPECT_EQ(ReadAll(*peer, 3), "abc");
}

TEST(NetSocket, PortZeroAndABusyPortOpenNothingAndReportNoError)
{
    for (int mode : {0, 2, 3, 4}) {
        TraceCapture trace;
        CNetSocket out(0, "127.0.0.1", mode);
        EXPECT_EQ(out.GetError(), 0) << mode;
        EXPECT_EQ(out.GetPassiveSocket(), nullptr) << mode;
        EXPECT_NE(trace.text.find("Can't get \"0\" service entry."), std::string::npos) << mode;
        // A datagram endpoint without its socket fails once, then stays silent.
        if (mode != 0) {
            EXPECT_EQ(out.Send("x", 1), -1);
            EXPECT_EQ(out.Send("x", 1), 0);
        }
    }
    auto holder = TcpListen(MakeInAddr("0.0.0.0"), 0, 1);
    ASSERT_TRUE(holder);
    TraceCapture trace;
    CNetSocket busy(holder->LocalPort(), "", CNetSocket::SERVER);
    EXPECT_EQ(busy.GetError(), 0);
    EXPECT_NE(trace.text.find("Can't bind to port " + std::to_string(holder->LocalPort())), std::string::npos);
    EXPECT_EQ(CallsUntilConnected(busy), 0);
}

TEST(NetSocket, DatagramModesReachTheirPeer)
{
    auto rx = UdpOpen(MakeInAddr("0.0.0.0"), 0, false);
    ASSERT_TRUE(rx);
    const std::uint16_t port = rx->LocalPort();
    {
        CNetSocket out(port, "127.0.0.1", CNetSocket::UDP);
        EXPECT_EQ(out.EnsureConnected(), 1);
        EXPECT_EQ(out.Send("udp\r\n", 5), 5);
        EXPECT_EQ(out.IsConnected(), 0);
        EXPECT_EQ(ReadAll(*rx, 5), "udp\r\n");
    }
    // Broadcast goes to the broadcast address whatever the host says; here
    // loopback's own, so nothing leaves the machine.
    CNetSocket::SetBroadcastAddress(MakeInAddr("127.255.255.255"));
    {
        CNetSocket out(port, "no.such.host.invalid", CNetSocket::UDP_BROADCAST);
        EXPECT_EQ(ntohl(out.GetDestination().sin_addr.s_addr), 0x7FFFFFFFu);
        EXPECT_EQ(out.Send("all\r\n", 5), 5);
        EXPECT_EQ(ReadAll(*rx, 5), "all\r\n");
    }
    CNetSocket::SetBroadcastAddress(MakeInAddr("255.255.255.255"));
}

// A navigation program on the same computer is the usual reader, and it may
// start at any time: the output must not hold the port it listens on.
TEST(NetSocket, AReaderStartedAfterTheDatagramOutputGetsEveryDatagram)
{
    std::uint16_t port = 0;
    if (auto probe = UdpOpen(MakeInAddr("0.0.0.0"), 0, false))
        port = probe->LocalPort();
    ASSERT_NE(port, 0);
    CNetSocket out(port, "127.0.0.1", CNetSocket::UDP);
    ASSERT_NE(out.GetPassiveSocket(), nullptr);
    EXPECT_NE(out.GetPassiveSocket()->LocalPort(), port);
    SocketError error;
    auto rx = UdpOpen(MakeInAddr("0.0.0.0"), port, false, &error);
    ASSERT_TRUE(rx) << error.text;
    std::string sent;
    for (int i = 0; i < 50; ++i) {
        const std::string row = "row " + std::to_string(i) + "\r\n";
        ASSERT_EQ(out.EnsureConnected(), 1);
        ASSERT_EQ(out.Send(row.data(), static_cast<int>(row.size())), static_cast<int>(row.size())) << i;
        sent += row;
    }
    EXPECT_EQ(ReadAll(*rx, sent.size()), sent);
    char byte = 0;
    EXPECT_LE(out.GetPassiveSocket()->Read(&byte, 1, 0), 0) << "the output's own socket holds datagrams";
}

// One datagram that cannot go (too long here; a network that is down for a
// moment in the field) costs that datagram only.
TEST(NetSocket, ADatagramEndpointSendsOnAfterAFailedSend)
{
    auto rx = UdpOpen(MakeInAddr("0.0.0.0"), 0, false);
    ASSERT_TRUE(rx);
    const std::string tooLong(70000, 'x');
    for (int mode : {CNetSocket::UDP, CNetSocket::UDP_BROADCAST}) {
        CNetSocket::SetBroadcastAddress(MakeInAddr("127.255.255.255"));
        CNetSocket out(rx->LocalPort(), "127.0.0.1", mode);
        CNetSocket::SetBroadcastAddress(MakeInAddr("255.255.255.255"));
        ASSERT_NE(out.GetPassiveSocket(), nullptr) << mode;
        EXPECT_EQ(out.Send(tooLong.data(), static_cast<int>(tooLong.size())), -1) << mode;
        EXPECT_EQ(out.EnsureConnected(), 1) << mode;
        EXPECT_EQ(out.Send("next\r\n", 6), 6) << mode;
        EXPECT_EQ(ReadAll(*rx, 6), "next\r\n") << mode;
    }
}

TEST(NetSocket, AnUnknownHostIsRefusedNeverBroadcast)
{
    GatedResolver resolver(true);
    for (int mode : {CNetSocket::CLIENT, CNetSocket::UDP, CNetSocket::UDP_MULTICAST}) {
        TraceCapture trace;
        CNetSocket out(44965, "no.such.host.invalid", mode);
        EXPECT_EQ(out.GetError(), CNetSocket::ERROR_NO_HOST);
        EXPECT_EQ(out.GetPassiveSocket(), nullptr);
        EXPECT_EQ(out.EnsureConnected(), 0);
        EXPECT_EQ(out.Send("x", 1), 0);
        EXPECT_NE(trace.text.find("no.such.host.invalid"), std::string::npos);
    }
}

TEST(NetSocket, MulticastLoopsBackToAGroupOnLoopback)
{
    const in_addr group = MakeInAddr("239.255.42.98");
    SocketError error;
    auto rx = UdpOpen(MakeInAddr("0.0.0.0"), 0, true, &error);
    ASSERT_TRUE(rx) << error.text;
    if (!rx->JoinMulticast(group, kLoopback, &error))
        GTEST_SKIP() << "no multicast membership on 127.0.0.1 here: " << error.text;
    CNetSocket out(rx->LocalPort(), "239.255.42.98", CNetSocket::UDP_MULTICAST);
    ASSERT_NE(out.GetPassiveSocket(), nullptr);
    unsigned char loop = 0;
    socklen_t len = sizeof loop;
    ASSERT_EQ(getsockopt(out.GetPassiveSocket()->Handle(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &len), 0);
    EXPECT_EQ(loop, 1);
    if (!out.GetPassiveSocket()->SetMulticastInterface(kLoopback, &error))
        GTEST_SKIP() << "127.0.0.1 is no multicast interface here: " << error.text;
    int ttl = 0;
    ASSERT_EQ(setsockopt(out.GetPassiveSocket()->Handle(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl), 0);
    if (out.Send("group\r\n", 7) != 7)
        GTEST_SKIP() << "multicast sends refused on loopback here";
    EXPECT_EQ(ReadAll(*rx, 7), "group\r\n");
}

// A host that cannot be found for now (too many look-ups running, or a
// resolver slower than the wait) is no lasting error: it is looked up again on
// the turns a connection would be tried, and nothing goes out meanwhile.
TEST(NetSocket, AHostNotFoundForNowIsLookedUpAgainUntilTheOutputFlows)
{
    auto rx = UdpOpen(kLoopback, 0, false);
    auto listener = TcpListen(kLoopback, 0, 5);
    ASSERT_TRUE(rx && listener);
    const std::uint16_t port = rx->LocalPort();
    {
        GatedResolver resolver(false);
        std::vector<std::unique_ptr<CHostLookup>> stuck;
        while (GetRunningHostLookups() < 16)
            stuck.push_back(std::make_unique<CHostLookup>("stuck" + std::to_string(stuck.size()) + ".survey.test"));
        TraceCapture trace;
        CNetSocket udp(port, GatedResolver::kKnownHost, CNetSocket::UDP);
        CNetSocket client(listener->LocalPort(), GatedResolver::kKnownHost, CNetSocket::CLIENT);
        CNetSocket unknown(port, "no.such.host.test", CNetSocket::UDP);
        for (CNetSocket* out : {&udp, &client, &unknown}) {
            EXPECT_EQ(out->GetError(), 0);
            EXPECT_EQ(CallsUntilConnected(*out), 0);
            EXPECT_EQ(out->Send("early\r\n", 7), 0);
        }
        EXPECT_NE(trace.text.find("host \"gw.survey.test\" not found yet"), std::string::npos) << trace.text;
        // The machine's own name and numbers go out all the while.
        CNetSocket local(port, "localhost", CNetSocket::UDP);
        EXPECT_EQ(local.Send("local\r\n", 7), 7);
        EXPECT_EQ(ReadAll(*rx, 7), "local\r\n");

        resolver.Open();
        ASSERT_TRUE(ReadyWithin(udp));
        EXPECT_EQ(udp.Send("udp\r\n", 5), 5);
        EXPECT_EQ(ReadAll(*rx, 5), "udp\r\n"); // nothing earlier went anywhere
        ASSERT_TRUE(ReadyWithin(client));
        auto peer = listener->Accept(1000);
        ASSERT_TRUE(peer);
        EXPECT_EQ(client.Send("tcp\r\n", 5), 5);
        EXPECT_EQ(ReadAll(*peer, 5), "tcp\r\n");
        // A name the resolver does not know, once it answers, is final.
        EXPECT_TRUE(WaitUntil([&] {
            unknown.EnsureConnected();
            return unknown.GetError() == CNetSocket::ERROR_NO_HOST;
        }));
    }
    {
        // The look-up outlives the constructor's wait; its answer is taken later.
        GatedResolver resolver(false);
        CNetSocket udp(port, GatedResolver::kKnownHost, CNetSocket::UDP);
        EXPECT_EQ(udp.GetError(), 0);
        EXPECT_EQ(CallsUntilConnected(udp), 0);
        resolver.Open();
        ASSERT_TRUE(WaitUntil([] { return GetRunningHostLookups() == 0; }));
        ASSERT_TRUE(ReadyWithin(udp));
        EXPECT_EQ(GatedResolver::Calls(), 1);
        EXPECT_EQ(udp.Send("late\r\n", 6), 6);
        EXPECT_EQ(ReadAll(*rx, 6), "late\r\n");
    }
}
