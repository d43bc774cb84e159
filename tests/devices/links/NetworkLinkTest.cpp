// Network links with peers on loopback: UDP, TCP (peer closing, owned and
// not owned), multicast, endpoint errors; the serial instrument link in its
// network and ordinary-port roles, shared by two devices.
#include "devices/PtyFixture.h"
#include "devices/links/SerialClient.h"
#include "devices/links/TCPConnection.h"
#include "devices/links/WSCSSerialConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <thread>

namespace {

const in_addr kLoopback = MakeInAddr("127.0.0.1");

// Port 0 lets the system choose the number. The socket closes on return, which leaves the number
// free for the caller to bind, or to leave unbound when a test needs a port nobody listens on.
// Nothing reserves it in between. Gives 0 if the socket can't be opened.
std::uint16_t FreePort(bool stream)
{
    std::unique_ptr<CSocket> s = stream ? TcpListen(kLoopback, 0, 1) : UdpOpen(kLoopback, 0, false);
    return s ? s->LocalPort() : 0;
}

// Polls the client until it returns something other than 0. A positive count is the length of the
// line, delimiter included. A negative result also ends the wait, and like a timeout it gives an
// empty string, so a comparison with the expected line fails instead of hanging.
std::string ReadLine(CSerialClient& c, int ms = 3000)
{
    char buf[600];
    double t = 0;
    std::string line;
    WaitUntil(
        [&] {
            int n = c.ReadLineTimed(buf, &t);
            if (n > 0)
                line.assign(buf, static_cast<size_t>(n));
            return n != 0;
        },
        ms);
    return line;
}

// Returns void because ASSERT_EQ needs it. A failed send leaves only this helper, and the calling
// test carries on to its next read.
void SendTo(CSocket& tx, const in_addr& to, std::uint16_t port, const std::string& data)
{
    ASSERT_EQ(tx.WriteTo(data.data(), static_cast<int>(data.size()), to, port, 1000), static_cast<int>(data.size()));
}

// Opens a link on an endpoint as a device does: socket mode, then the endpoint.
template <class Link>
std::unique_ptr<Link> OpenEndpoint(const std::string& host, const std::string& service, const std::string& protocol,
                                   int expected = 1, std::string* error = nullptr)
{
    // The link comes back even when the endpoint was refused, so callers can look at its state
    // afterwards. The checks are EXPECT because a function returning a value can't use ASSERT.
    auto link = std::make_unique<Link>(host, service, protocol);
    EXPECT_EQ(link->Init(6, 0, 0, 0, 8), 1);
    // Has to come before SetEndpoint, which returns 0 outside socket mode.
    link->SetTransportMode(1);
    std::string text;
    // Callers that want a refusal pass 0 as the expected result, and the text is then the reason
    // for it.
    EXPECT_EQ(link->SetEndpoint(host, service, protocol, &text), expected) << text;
    if (error)
        *error = text;
    return link;
}

TEST(NetworkLink, UdpPortDeliversDatagramsAsLines)
{
    const std::uint16_t port = FreePort(false);
    ASSERT_NE(port, 0);
    auto link = OpenEndpoint<CTCPConnection>("127.0.0.1", std::to_string(port), "udp");
    EXPECT_EQ(link->GetLinkType(), LINK_TYPE_NETWORK);
    EXPECT_TRUE(link->IsOpen());
    CSerialClient reader;
    ASSERT_EQ(reader.AttachToLink(link.get(), 1, 256, '\n'), 1);

    auto tx = UdpOpen(kLoopback, 0, false);
    ASSERT_TRUE(tx);
    SendTo(*tx, kLoopback, port, "$GPGGA,1\n");
    EXPECT_EQ(ReadLine(reader), "$GPGGA,1\n");
    // A line split over two datagrams is one line.
    SendTo(*tx, kLoopback, port, "$GPRMC");
    SendTo(*tx, kLoopback, port, ",2\n");
    EXPECT_EQ(ReadLine(reader), "$GPRMC,2\n");
    // A receive-only endpoint cannot send a command, and keeps receiving.
    EXPECT_EQ(link->Write("init\r\n", 6), 1);
    // Write returned 1 although nothing can be sent here, so its result says nothing about
    // delivery. This datagram shows that reception went on.
    SendTo(*tx, kLoopback, port, "$GPGGA,3\n");
    EXPECT_EQ(ReadLine(reader), "$GPGGA,3\n");

    // A second link on the same port is refused, with the reason.
    std::string error;
    auto second = OpenEndpoint<CTCPConnection>("127.0.0.1", std::to_string(port), "udp", 0, &error);
    // Searched for rather than compared whole, so text around this part may vary.
    EXPECT_NE(error.find("Can't bind \"udp\" socket to port " + std::to_string(port)), std::string::npos) << error;
    EXPECT_FALSE(second->HasSocket());
    // Gone before the port is freed: its reconnection would take the port first.
    second.reset();

    EXPECT_EQ(link->CloseConnection(), 1);
    EXPECT_FALSE(link->IsOpen());
    EXPECT_FALSE(link->HasSocket());

    // UDP only binds a local port: a link with no host listens as well.
    auto noHost = OpenEndpoint<CTCPConnection>("", std::to_string(port), "udp");
    CSerialClient noHostReader;
    ASSERT_EQ(noHostReader.AttachToLink(noHost.get(), 1, 256, '\n'), 1);
    SendTo(*tx, kLoopback, port, "$GPGGA,4\n");
    EXPECT_EQ(ReadLine(noHostReader), "$GPGGA,4\n");
}

TEST(NetworkLink, EndpointErrorsAreReportedAsText)
{
    struct Case
    {
        const char* service;
        const char* protocol;
        std::string error;
    };
    // The listener is already closed again, so a connection to this port is refused; 111 is
    // ECONNREFUSED on Linux.
    const std::uint16_t closedPort = FreePort(true);
    const Case cases[] = {
        {"no-such-service", "udp", "Can't get \"no-such-service\" service entry.\n"},
        {"0", "udp", "Can't get \"0\" service entry.\n"},
        {"5000", "nosuchproto", "Can't get \"nosuchproto\" protocol entry.\n"},
        {nullptr, "tcp", "Can't connect to 127.0.0.1:" + std::to_string(closedPort) + " Error 111"},
    };
    for (const Case& c : cases) {
        const std::string service = c.service ? c.service : std::to_string(closedPort);
        std::string error;
        auto link = OpenEndpoint<CTCPConnection>("127.0.0.1", service, c.protocol, 0, &error);
        EXPECT_EQ(error, c.error);
        // The link keeps the same text that SetEndpoint handed out.
        EXPECT_EQ(link->GetErrorText(), c.error);
        link->m_deviceOwned = 1; // no retries while the test ends
    }
    // Not in socket mode the endpoint is not touched.
    CTCPConnection port;
    EXPECT_EQ(port.SetEndpoint("127.0.0.1", "5000", "udp", nullptr), 0);
}

// The test plays the instrument: it listens on a port chosen by the system and the link under test
// connects to it. If SetUp fails its assertion, the test body doesn't run.
class TcpPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = TcpListen(kLoopback, 0, 4);
        ASSERT_TRUE(server);
        port = server->LocalPort();
    }
    // Null when nobody connects in time, so it also serves to prove that a link did not reconnect.
    // The system completes connections while the server listens, so a link can open before this is
    // called.
    std::unique_ptr<CSocket> AcceptPeer(int ms = 3000) { return server->Accept(ms); }
    static void Send(CSocket& peer, const std::string& s)
    {
        ASSERT_EQ(peer.Write(s.data(), static_cast<int>(s.size()), 1000), static_cast<int>(s.size()));
    }

    std::unique_ptr<CSocket> server;
    std::uint16_t port = 0;
};

TEST_F(TcpPeerTest, LinkNoDeviceOwnsStaysUpWhileQuietAndReconnectsAfterThePeerCloses)
{
    auto link = OpenEndpoint<CTCPConnection>("localhost", std::to_string(port), "tcp");
    CSerialClient reader;
    ASSERT_EQ(reader.AttachToLink(link.get(), 1, 256, '\n'), 1);
    auto peer = AcceptPeer();
    ASSERT_TRUE(peer);
    // One write carries a whole line and the start of the next; the reader must hold "B " until
    // "2\n" completes it.
    Send(*peer, "A 1\nB ");
    EXPECT_EQ(ReadLine(reader), "A 1\n");
    Send(*peer, "2\n");
    EXPECT_EQ(ReadLine(reader), "B 2\n");
    // Commands go to the peer.
    EXPECT_EQ(link->Write("go\r\n", 4), 1);
    char got[8] = {};
    // Four bytes into a zeroed buffer of eight leave the terminator that the string below relies
    // on.
    EXPECT_EQ(peer->Read(got, 4, 2000), 4);
    EXPECT_EQ(std::string(got), "go\r\n");

    // quiet for longer than the link's read wait: still the same connection
    std::this_thread::sleep_for(std::chrono::milliseconds(CTCPConnection::READ_WAIT_MS + 500));
    // A short wait is enough: a connection made during the sleep would already be queued at the
    // server.
    EXPECT_FALSE(AcceptPeer(50)) << "the quiet link connected again";
    Send(*peer, "Q 1\n");
    EXPECT_EQ(ReadLine(reader), "Q 1\n");

    peer.reset(); // the instrument goes away
    auto again = AcceptPeer(4000);
    ASSERT_TRUE(again) << "the link did not connect again";
    Send(*again, "C 3\n");
    EXPECT_EQ(ReadLine(reader), "C 3\n");
    EXPECT_EQ(link->Release(), 1);
    EXPECT_FALSE(link->HasSocket());
}

TEST_F(TcpPeerTest, DeviceOwnedLinkStaysDownAfterThePeerCloses)
{
    auto link = OpenEndpoint<CTCPConnection>("127.0.0.1", std::to_string(port), "tcp");
    link->m_deviceOwned = 1;
    CSerialClient reader;
    ASSERT_EQ(reader.AttachToLink(link.get(), 1, 256, '\n'), 1);
    auto peer = AcceptPeer();
    ASSERT_TRUE(peer);
    Send(*peer, "A 1\n");
    EXPECT_EQ(ReadLine(reader), "A 1\n");
    peer.reset();
    // Longer than the one-second retry, so a link that still retried would show up here.
    EXPECT_FALSE(AcceptPeer(1500)) << "a device-owned link connected by itself";
    char buf[64];
    EXPECT_EQ(reader.ReadLineTimed(buf, nullptr), 0);
    // IsOpen stays true with the peer gone, so it doesn't tell whether a connection exists.
    EXPECT_TRUE(link->IsOpen());
    // The device starts it again.
    std::string error;
    EXPECT_EQ(link->SetEndpoint("127.0.0.1", std::to_string(port), "tcp", &error), 1) << error;
    auto again = AcceptPeer();
    ASSERT_TRUE(again);
    Send(*again, "B 2\n");
    EXPECT_EQ(ReadLine(reader), "B 2\n");
}

TEST_F(TcpPeerTest, LinkKeepsTryingUntilThePeerListens)
{
    const std::uint16_t later = FreePort(true);
    std::string error;
    // The first attempt must fail, since nothing listens on the port yet.
    auto link = OpenEndpoint<CTCPConnection>("127.0.0.1", std::to_string(later), "tcp", 0, &error);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(link->IsOpen()); // the reader runs and retries every second
    CSerialClient reader;
    ASSERT_EQ(reader.AttachToLink(link.get(), 1, 256, '\n'), 1);
    auto listener = TcpListen(kLoopback, later, 1);
    ASSERT_TRUE(listener);
    // Leaves time for several of the one-second retries.
    auto peer = listener->Accept(4000);
    ASSERT_TRUE(peer);
    ASSERT_EQ(peer->Write("up\n", 3, 1000), 3);
    EXPECT_EQ(ReadLine(reader), "up\n");
}

TEST(NetworkLink, MulticastGroupOnLoopback)
{
    const in_addr group = MakeInAddr("239.255.77.14");
    const std::uint16_t port = FreePort(false);
    // A static setting shared by all links, needed before SetEndpoint. It is reset straight after
    // the open, ahead of the checks that can leave the test early.
    CTCPConnection::SetMulticastInterface("127.0.0.1");
    std::string error;
    // Opened by hand because OpenEndpoint would record a refusal as a failure, while here one
    // particular refusal only skips the test.
    auto link = std::make_unique<CTCPConnection>("239.255.77.14", std::to_string(port), "ip");
    ASSERT_EQ(link->Init(6, 0, 0, 0, 8), 1);
    link->SetTransportMode(1);
    const int opened = link->SetEndpoint("239.255.77.14", std::to_string(port), "ip", &error);
    CTCPConnection::SetMulticastInterface("");
    if (!opened) {
        // Stops the retries before the test leaves.
        link->m_deviceOwned = 1;
        if (error == "Can't add IP membership.\n")
            GTEST_SKIP() << "this kernel refuses multicast membership on 127.0.0.1";
        FAIL() << error;
    }
    CSerialClient reader;
    ASSERT_EQ(reader.AttachToLink(link.get(), 1, 256, '\n'), 1);
    auto tx = UdpOpen(kLoopback, 0, false);
    ASSERT_TRUE(tx);
    SocketError e;
    // The sender needs its own choice of interface; the link's setting covers only the receiving
    // side.
    if (!tx->SetMulticastInterface(kLoopback, &e))
        GTEST_SKIP() << e.text;
    const std::string line = "$PTNL,9\n";
    if (tx->WriteTo(line.data(), static_cast<int>(line.size()), group, port, 1000, &e) != static_cast<int>(line.size()))
        GTEST_SKIP() << "multicast sends on loopback refused: " << e.text;
    EXPECT_EQ(ReadLine(reader), line);
}

TEST(SerialInstrumentLink, NetworkRoleSharedByTwoDevices)
{
    const std::uint16_t port = FreePort(false);
    auto link = OpenEndpoint<CWSCSSerialConnection>("127.0.0.1", std::to_string(port), "udp");
    EXPECT_EQ(link->GetLinkType(), LINK_TYPE_DRIVER);
    EXPECT_EQ(link->IsDriverActive(), 0);
    CSerialClient first, second;
    ASSERT_EQ(first.AttachToLink(link.get(), 1, 256, '\n'), 1);
    ASSERT_EQ(second.AttachToLink(link.get(), 1, 256, '\n'), 1);
    auto tx = UdpOpen(kLoopback, 0, false);
    ASSERT_TRUE(tx);

    // The link starts with one share and now has two. The first Release leaves one, returns 0 and
    // keeps the socket; the second drops the last, returns 1 and closes it.
    link->AddShare(); // a second device uses the same endpoint
    EXPECT_EQ(link->Release(), 0);
    EXPECT_TRUE(link->IsOpen());
    SendTo(*tx, kLoopback, port, "still here\n");
    EXPECT_EQ(ReadLine(first), "still here\n");
    // Each attached client gets its own copy of the line, so reading it through the first doesn't
    // take it from the second.
    EXPECT_EQ(ReadLine(second), "still here\n");
    EXPECT_EQ(link->Release(), 1);
    EXPECT_FALSE(link->IsOpen());
    EXPECT_FALSE(link->HasSocket());
}

TEST(SerialInstrumentLink, OrdinaryPortRole)
{
    constexpr int kCom = 203;
    Pty pty;
    ASSERT_FALSE(pty.slavePath.empty());
    // Maps the port number to the pseudo-terminal. Init and Open take the number counted from
    // zero, so 203 is passed as 202.
    RegisterComPortPath(kCom, pty.slavePath);
    {
        // The inner block destroys the link before the mapping is cleared below.
        CWSCSSerialConnection link;
        link.SetDriverOptions('\r', 500);
        EXPECT_EQ(link.GetDelimiter(), '\r');
        EXPECT_EQ(link.GetWaitMs(), 500);
        ASSERT_EQ(link.Init(12, kCom - 1, 0, 0, 8), 1);
        ASSERT_NE(link.Open(12, kCom - 1, 0, 0, 8), 0);
        EXPECT_FALSE(link.IsSocketMode());
        CSerialClient reader;
        ASSERT_EQ(reader.AttachToLink(&link, 1, 256, '\r'), 1);
        pty.Write("12.5 3\r");
        // The line ends at '\r', and no '\n' is needed.
        EXPECT_EQ(ReadLine(reader), "12.5 3\r");
        EXPECT_EQ(link.Write("R\r", 2), 1);
        EXPECT_EQ(pty.Read(2, 2000), "R\r");
        // Switching to the network closes the port first.
        link.SetTransportMode(1);
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(link.GetTransportMode(), 1);
    }
    RegisterComPortPath(kCom, "");
}

} // namespace
