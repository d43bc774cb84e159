#include "GatedResolver.h"
#include "platform/Socket.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

const in_addr kLoopback = MakeInAddr("127.0.0.1");
in_addr AnyAddress()
{
    in_addr a{};
    a.s_addr = htonl(INADDR_ANY);
    return a;
}

std::string ReadText(CSocket& s, int size = 256, int timeoutMs = 2000)
{
    std::string buf(size_t(size), '\0');
    int n = s.Read(buf.data(), size, timeoutMs);
    return n > 0 ? buf.substr(0, size_t(n)) : "<" + std::to_string(n) + ">";
}

// A connected TCP pair on loopback: client made by TcpConnect, peer by Accept.
struct TcpPair
{
    std::unique_ptr<CSocket> server, client, peer;
    TcpPair()
    {
        server = TcpListen(kLoopback, 0, 4);
        EXPECT_TRUE(server);
        client = TcpConnect(kLoopback, server->LocalPort(), 2000);
        EXPECT_TRUE(client);
        in_addr from{};
        peer = server->Accept(2000, &from);
        EXPECT_TRUE(peer);
        EXPECT_EQ(from.s_addr, kLoopback.s_addr);
    }
};

// A loopback port with nothing listening on it.
std::uint16_t ClosedPort()
{
    auto s = UdpOpen(kLoopback, 0, false); // any free number; TCP has no listener there
    return s->LocalPort();
}

TEST(SocketLookup, ServicesProtocolsAndHosts)
{
    struct Case { const char* service; const char* protocol; bool ok; std::uint16_t port; };
    for (const Case& c : {Case{"5000", "udp", true, 5000}, Case{"echo", "tcp", true, 7},
                          Case{"domain", "udp", true, 53}, Case{"65535", "tcp", true, 65535},
                          Case{"0", "tcp", false, 0}, Case{"65536", "tcp", false, 0},
                          Case{"12x", "tcp", false, 0}, Case{"-5", "udp", false, 0},
                          Case{"no-such-service", "tcp", false, 0}}) {
        SCOPED_TRACE(c.service);
        std::uint16_t port = 0;
        EXPECT_EQ(LookupService(c.service, c.protocol, &port), c.ok);
        if (c.ok) {
            EXPECT_EQ(port, c.port);
        }
    }

    int number = -1;
    EXPECT_TRUE(LookupProtocol("tcp", &number));
    EXPECT_EQ(number, IPPROTO_TCP);
    EXPECT_TRUE(LookupProtocol("udp", &number));
    EXPECT_EQ(number, IPPROTO_UDP);
    EXPECT_TRUE(LookupProtocol("ip", &number));
    EXPECT_EQ(number, 0);
    EXPECT_FALSE(LookupProtocol("no-such-protocol", &number));

    // Only names the hosts file answers: no query may leave this machine.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        in_addr a{};
        EXPECT_TRUE(LookupHost(host, &a, 2000)) << host;
        EXPECT_EQ(a.s_addr, kLoopback.s_addr) << host;
    }
    in_addr a{};
    SocketError error;
    EXPECT_FALSE(LookupHost("", &a, 2000, &error));
    EXPECT_EQ(error.code, EAI_NONAME);
    EXPECT_EQ(error.text, "host \"\": Name or service not known");
}

// Hosts stuck in a resolver that does not answer: each caller waits no longer
// than its time-out, and the look-up threads stop at their cap.
TEST(SocketLookup, AResolverThatDoesNotAnswerHoldsNoCallerPastItsTimeOutAndStopsAtTheCap)
{
    GatedResolver resolver(false);
    // The caller's wait ends at its time-out, not with the resolver.
    auto timedOut = std::async(std::launch::async, [] {
        in_addr a{};
        SocketError error;
        const bool found = LookupHost("slow.survey.test", &a, 50, &error);
        return std::make_pair(found, error);
    });
    const bool inTime = timedOut.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!inTime)
        resolver.Open(); // lets the caller go
    ASSERT_TRUE(inTime) << "the caller waited for the resolver";
    const auto [found, error] = timedOut.get();
    EXPECT_FALSE(found);
    EXPECT_EQ(error.code, EAI_INPROGRESS);
    EXPECT_EQ(error.text, "host \"slow.survey.test\": look-up timed out");
    EXPECT_TRUE(IsTransientLookupError(error.code));

    // A look-up that ran out of the caller's time still gives its answer to its owner.
    CHostLookup late(GatedResolver::kKnownHost);
    // Callers that ask again while a name hangs (a link reconnecting) wait on the same look-up.
    std::vector<std::unique_ptr<CHostLookup>> again;
    for (int i = 0; i < 20; ++i)
        again.push_back(std::make_unique<CHostLookup>(GatedResolver::kKnownHost));
    ASSERT_EQ(GetRunningHostLookups(), 2);
    std::vector<std::unique_ptr<CHostLookup>> stuck;
    while (GetRunningHostLookups() < 16)
        stuck.push_back(std::make_unique<CHostLookup>("stuck" + std::to_string(stuck.size()) + ".survey.test"));
    ASSERT_TRUE(WaitUntil([] { return GatedResolver::Calls() == 16; }));

    // The cap is full: a further name fails at once, as a failure that passes,
    // and reaches no resolver.
    in_addr a{};
    SocketError full;
    EXPECT_FALSE(LookupHost("other.survey.test", &a, 20000, &full));
    EXPECT_EQ(full.code, EAI_AGAIN);
    EXPECT_EQ(full.text, "host \"other.survey.test\": too many look-ups running");
    EXPECT_TRUE(IsTransientLookupError(full.code));
    EXPECT_EQ(GetRunningHostLookups(), 16);

    // Numbers and this machine's own name need no resolver.
    struct Case { const char* host; int code; const char* address; };
    for (const Case& c : {Case{"127.0.0.1", 0, "127.0.0.1"}, Case{"localhost", 0, "127.0.0.1"},
                          Case{"LocalHost", 0, "127.0.0.1"}, Case{"10.1.2.3", 0, "10.1.2.3"},
                          Case{"::1", EAI_ADDRFAMILY, ""}}) {
        SCOPED_TRACE(c.host);
        in_addr got{};
        SocketError e;
        EXPECT_EQ(LookupHost(c.host, &got, 20000, &e), c.code == 0);
        EXPECT_EQ(e.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(got.s_addr, MakeInAddr(c.address).s_addr);
        } else {
            EXPECT_FALSE(IsTransientLookupError(e.code));
        }
    }
    EXPECT_EQ(GatedResolver::Calls(), 16);

    resolver.Open();
    for (auto* lookup : {&late, again.front().get(), again.back().get()}) {
        in_addr got{};
        EXPECT_TRUE(lookup->Wait(20000, &got));
        EXPECT_EQ(got.s_addr, kLoopback.s_addr);
    }
    in_addr none{};
    SocketError unknown;
    EXPECT_FALSE(stuck[0]->Wait(20000, &none, &unknown));
    EXPECT_EQ(unknown.code, EAI_NONAME);
    EXPECT_FALSE(IsTransientLookupError(unknown.code));
}

// A finished look-up answers only those who asked while it ran: a name that
// failed for now is asked of the resolver again, and a name that moved is
// found where it is now.
TEST(SocketLookup, ALaterLookUpOfANameAsksTheResolverAgain)
{
    static std::atomic<int> calls{0};
    const HostResolver previous = SetHostResolver([](const std::string&, in_addr* address) {
        const int n = ++calls;
        if (n == 1)
            return EAI_AGAIN;
        *address = MakeInAddr(n == 2 ? "10.0.0.2" : "10.0.0.3");
        return 0;
    });
    calls = 0;
    const std::string host = "moving.survey.test";
    in_addr a{};
    SocketError error;
    EXPECT_FALSE(LookupHost(host, &a, 20000, &error));
    EXPECT_EQ(error.code, EAI_AGAIN);
    for (const char* expected : {"10.0.0.2", "10.0.0.3"}) {
        EXPECT_TRUE(LookupHost(host, &a, 20000, &error)) << error.text;
        EXPECT_EQ(a.s_addr, MakeInAddr(expected).s_addr);
    }
    EXPECT_EQ(calls.load(), 3);
    WaitUntil([] { return GetRunningHostLookups() == 0; }, 20000);
    SetHostResolver(previous);
}

TEST(Socket, TcpCarriesBytesBothWaysAndReportsThePeerClosing)
{
    TcpPair p;
    ASSERT_TRUE(p.client && p.peer);
    const std::string lines = "$GPGGA,1*00\r\n\xB0 line two\r\n";
    EXPECT_EQ(p.peer->Write(lines.data(), int(lines.size()), 1000), int(lines.size()));
    std::string got;
    while (got.size() < lines.size()) {
        std::string part = ReadText(*p.client);
        ASSERT_NE(part[0], '<') << part;
        got += part;
    }
    EXPECT_EQ(got, lines);
    EXPECT_EQ(p.client->Write("CMD\r\n", 5, 1000), 5);
    EXPECT_EQ(ReadText(*p.peer), "CMD\r\n");

    // Nothing pending: the read waits its time and reports nothing.
    auto t0 = Clock::now();
    EXPECT_EQ(ReadText(*p.client, 16, 100), "<0>");
    EXPECT_GE(MsSince(t0), 90);

    p.peer->Write("last", 4, 1000);
    p.peer.reset(); // the peer closes
    EXPECT_EQ(ReadText(*p.client), "last");
    EXPECT_EQ(ReadText(*p.client), "<" + std::to_string(SOCKET_PEER_CLOSED) + ">");

    // Writing to the closed connection fails (no SIGPIPE ends the program).
    int rc = 0;
    for (int i = 0; i < 50 && rc != SOCKET_FAILED; ++i) {
        rc = p.client->Write("x", 1, 100);
        if (rc != SOCKET_FAILED)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rc, SOCKET_FAILED);
}

TEST(Socket, WriteToAPeerThatDoesNotReadStopsAtItsBound)
{
    TcpPair p;
    ASSERT_TRUE(p.client && p.peer);
    std::vector<char> big(64 << 20, 'a');
    auto t0 = Clock::now();
    int n = p.client->Write(big.data(), int(big.size()), 200);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, int(big.size()));
    EXPECT_GE(MsSince(t0), 190);
    EXPECT_LT(MsSince(t0), 5000);
}

TEST(Socket, UdpReceivesDatagramsFromLoopbackAndSurvivesAFailedSend)
{
    SocketError error;
    auto rx = UdpOpen(AnyAddress(), 0, false, &error);
    ASSERT_TRUE(rx) << error.text;
    auto tx = CSocket::Create(SOCK_DGRAM);
    ASSERT_TRUE(tx);
    for (const char* line : {"first\r\n", "second\r\n"})
        EXPECT_EQ(tx->WriteTo(line, int(strlen(line)), kLoopback, rx->LocalPort(), 1000), int(strlen(line)));
    EXPECT_EQ(ReadText(*rx), "first\r\n"); // one datagram per read
    EXPECT_EQ(ReadText(*rx), "second\r\n");

    // A receive-only endpoint has nowhere to send: that fails, reading goes on.
    EXPECT_EQ(rx->Write("cmd", 3, 100), SOCKET_FAILED);
    tx->WriteTo("third", 5, kLoopback, rx->LocalPort(), 1000);
    EXPECT_EQ(ReadText(*rx), "third");
}

TEST(Socket, BroadcastNeedsTheOptionAndReachesLoopbackListeners)
{
    auto rx = UdpOpen(AnyAddress(), 0, false);
    auto tx = CSocket::Create(SOCK_DGRAM);
    ASSERT_TRUE(rx && tx);
    const in_addr broadcast = MakeInAddr("127.255.255.255"); // loopback's own broadcast
    SocketError error;
    EXPECT_EQ(tx->WriteTo("no", 2, broadcast, rx->LocalPort(), 500, &error), SOCKET_FAILED);
    EXPECT_EQ(error.code, EACCES);
    ASSERT_TRUE(tx->SetBroadcast(true));
    EXPECT_EQ(tx->WriteTo("yes", 3, broadcast, rx->LocalPort(), 500), 3);
    EXPECT_EQ(ReadText(*rx), "yes");
}

TEST(Socket, MulticastGroupOnLoopback)
{
    const in_addr group = MakeInAddr("239.255.42.99");
    SocketError error;
    auto rx = UdpOpen(AnyAddress(), 0, true, &error);
    ASSERT_TRUE(rx) << error.text;
    if (!rx->JoinMulticast(group, kLoopback, &error))
        GTEST_SKIP() << "this kernel refuses multicast membership on 127.0.0.1: " << error.text;
    auto tx = CSocket::Create(SOCK_DGRAM);
    ASSERT_TRUE(tx);
    if (!tx->SetMulticastInterface(kLoopback, &error))
        GTEST_SKIP() << "this kernel refuses 127.0.0.1 as multicast interface: " << error.text;
    // Time to live 0: the datagram is looped back and never leaves this host.
    int ttl = 0;
    ASSERT_EQ(setsockopt(tx->Handle(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl), 0);
    if (tx->WriteTo("group line\r\n", 12, group, rx->LocalPort(), 500, &error) != 12)
        GTEST_SKIP() << "this kernel refuses multicast sends on loopback: " << error.text;
    EXPECT_EQ(ReadText(*rx), "group line\r\n");
}

TEST(Socket, ABindThatFailsIsReportedAndTraced)
{
    std::string traced;
    SetTraceSink([&](const std::string& s) { traced += s; });
    auto first = UdpOpen(kLoopback, 0, false);
    ASSERT_TRUE(first);
    SocketError error;
    EXPECT_FALSE(UdpOpen(kLoopback, first->LocalPort(), false, &error));
    EXPECT_EQ(error.code, EADDRINUSE);
    EXPECT_NE(traced.find(error.text), std::string::npos) << traced;

    auto server = TcpListen(kLoopback, 0, 1);
    ASSERT_TRUE(server);
    EXPECT_FALSE(TcpListen(kLoopback, server->LocalPort(), 1, &error));
    EXPECT_EQ(error.code, EADDRINUSE);
    SetTraceSink(nullptr);
}

TEST(Socket, CloseOrWakeFromAnotherThreadEndsABlockedCallAtOnce)
{
    auto rx = UdpOpen(kLoopback, 0, false);
    ASSERT_TRUE(rx);

    // Wake: the read returns "nothing" and the socket stays usable.
    std::atomic<int> rc{99};
    std::thread reader([&] { char b[16]; rc = rx->Read(b, sizeof b, 10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = Clock::now();
    rx->Wake();
    reader.join();
    EXPECT_EQ(rc, 0);
    EXPECT_LT(MsSince(t0), 2000);
    EXPECT_TRUE(rx->IsOpen());

    // Close: the read fails, and so does everything after.
    reader = std::thread([&] { char b[16]; rc = rx->Read(b, sizeof b, 10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t0 = Clock::now();
    rx->Close();
    reader.join();
    EXPECT_EQ(rc, SOCKET_FAILED);
    EXPECT_LT(MsSince(t0), 2000);
    EXPECT_FALSE(rx->IsOpen());
    char b[4];
    EXPECT_EQ(rx->Read(b, sizeof b, 10), SOCKET_FAILED);
    rx->Close();

    // The same for a server waiting for its next client.
    auto server = TcpListen(kLoopback, 0, 1);
    ASSERT_TRUE(server);
    std::atomic<bool> accepted{true};
    std::thread acceptor([&] { accepted = server->Accept(10000) != nullptr; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t0 = Clock::now();
    server->Close();
    acceptor.join();
    EXPECT_FALSE(accepted);
    EXPECT_LT(MsSince(t0), 2000);
}

TEST(Socket, ConnectToAClosedPortIsRefusedAtOnce)
{
    SocketError error;
    auto t0 = Clock::now();
    EXPECT_FALSE(TcpConnect(kLoopback, ClosedPort(), 5000, &error));
    EXPECT_EQ(error.code, ECONNREFUSED);
    EXPECT_LT(MsSince(t0), 2000);
    EXPECT_NE(error.text.find("127.0.0.1"), std::string::npos) << error.text;
}

// A listener that never accepts, with its queue full, leaves the next
// connect unanswered: the connect must give up at its own bound.
TEST(Socket, ConnectThatIsNotAnsweredEndsAtItsTimeOut)
{
    auto server = TcpListen(kLoopback, 0, 0);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<CSocket>> queued;
    bool full = false;
    for (int i = 0; i < 16 && !full; ++i) {
        auto c = CSocket::Create(SOCK_STREAM);
        ASSERT_TRUE(c);
        full = !c->Connect(kLoopback, server->LocalPort(), 200);
        queued.push_back(std::move(c));
    }
    if (!full)
        GTEST_SKIP() << "this kernel answers every connect to a full listen queue";

    SocketError error;
    auto t0 = Clock::now();
    EXPECT_FALSE(TcpConnect(kLoopback, server->LocalPort(), 300, &error));
    EXPECT_EQ(error.code, ETIMEDOUT);
    EXPECT_GE(MsSince(t0), 290);
    EXPECT_LT(MsSince(t0), 3000);

    // Closing from another thread ends a pending connect too.
    auto c = CSocket::Create(SOCK_STREAM);
    std::atomic<bool> connected{true};
    std::thread t([&] { connected = c->Connect(kLoopback, server->LocalPort(), 10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t0 = Clock::now();
    c->Close();
    t.join();
    EXPECT_FALSE(connected);
    EXPECT_LT(MsSince(t0), 2000);
}

} // namespace
