#include "NetSocket.h"

#include "platform/Socket.h"
#include "platform/Trace.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <mutex>

namespace {

constexpr int kHostLookupMs = 2000;

std::mutex g_broadcastLock;
in_addr g_broadcast{htonl(INADDR_BROADCAST)};

in_addr BroadcastAddress()
{
    std::lock_guard lock(g_broadcastLock);
    return g_broadcast;
}

} // namespace

void CNetSocket::SetBroadcastAddress(const in_addr& address)
{
    std::lock_guard lock(g_broadcastLock);
    g_broadcast = address;
}

CNetSocket::CNetSocket(std::uint16_t port, const std::string& host, int mode)
    : m_sHost(host), m_nPort(port), m_nMode(mode)
{
    m_Dest.sin_family = AF_INET;
    m_Dest.sin_port = htons(port);
    m_Dest.sin_addr.s_addr = htonl(INADDR_NONE);
    const bool needsHost = mode == CLIENT || mode == UDP || mode == UDP_MULTICAST;
    // A name that does not resolve must not turn into 255.255.255.255: that
    // would broadcast the output to the whole network.
    if (needsHost && ResolveHost(kHostLookupMs) < 0)
        return;
    if (mode == CLIENT)
        return;
    if (mode == UDP_BROADCAST)
        m_Dest.sin_addr = BroadcastAddress();
    m_PassiveSock = OpenSocket();
    if (m_PassiveSock && mode == UDP_BROADCAST && !m_PassiveSock->SetBroadcast(true))
        Trace("Network output: broadcast refused on port %u\n", port);
    if (m_PassiveSock && mode == UDP_MULTICAST) {
        const unsigned char loop = 1;
        if (::setsockopt(m_PassiveSock->Handle(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0)
            Trace("Network output: multicast loop-back refused\n");
    }
    Trace("m_PassiveSock = %d\n", m_PassiveSock ? m_PassiveSock->Handle() : -1);
}

CNetSocket::~CNetSocket()
{
    Close();
}

int CNetSocket::ResolveHost(int waitMs)
{
    const bool first = !m_bHostPending;
    if (!m_Lookup)
        m_Lookup = std::make_unique<CHostLookup>(m_sHost);
    SocketError error;
    in_addr address{};
    if (m_Lookup->Wait(waitMs, &address, &error)) {
        m_Lookup.reset();
        m_Dest.sin_addr = address;
        if (!first)
            Trace("Network output: host \"%s\" found\n", m_sHost.c_str());
        m_bHostPending = false;
        return 1;
    }
    // A look-up still running is asked again on the next turn; a passing
    // failure starts a new one then.
    if (!m_Lookup->IsPending())
        m_Lookup.reset();
    if (m_Lookup || IsTransientLookupError(error.code)) {
        if (first)
            Trace("Network output: host \"%s\" not found yet: %s\n", m_sHost.c_str(), error.text.c_str());
        m_bHostPending = true;
        return 0;
    }
    Trace("Network output: host \"%s\" not found: %s\n", m_sHost.c_str(), error.text.c_str());
    m_bHostPending = false;
    m_nError = ERROR_NO_HOST;
    return -1;
}

std::unique_ptr<CSocket> CNetSocket::OpenSocket()
{
    if (m_PassiveSock)
        return nullptr;
    const std::string service = std::to_string(m_nPort);
    Trace("port=%s\n", service.c_str());
    const bool stream = m_nMode == SERVER || m_nMode == CLIENT;
    if (!stream)
        m_bConnected = 1;
    std::string errorText;
    std::unique_ptr<CSocket> s = CreateListeningSocket(service, stream ? "tcp" : "udp", 5, errorText);
    if (!s)
        Trace("ret=%s\n", errorText.c_str());
    return s;
}

std::unique_ptr<CSocket> CNetSocket::CreateListeningSocket(const std::string& service, const std::string& protocol,
                                                           int backlog, std::string& errorText)
{
    std::uint16_t port = 0;
    if (!LookupService(service, protocol, &port) || port == 0) {
        errorText = "Can't get \"" + service + "\" service entry.\n";
        return nullptr;
    }
    int protocolNumber = 0;
    if (!LookupProtocol(protocol, &protocolNumber)) {
        errorText = "Can't get \"" + protocol + "\" protocol entry.\n";
        return nullptr;
    }
    const bool udp = protocol == "udp";
    std::unique_ptr<CSocket> s = CSocket::Create(udp ? SOCK_DGRAM : SOCK_STREAM, udp ? 0 : protocolNumber);
    if (!s) {
        errorText = "Can't create socket";
        return nullptr;
    }
    in_addr any{htonl(INADDR_ANY)};
    // A server opened again at once must not be kept off its port by the
    // connections it served, which linger on it for a minute after closing.
    // A datagram sender sends from a port of its own: bound to the output
    // port it would keep a reader on this computer (a navigation program
    // started after it) off that port and gather the datagrams unread itself.
    if (!s->Bind(any, udp ? 0 : port, !udp)) {
        errorText = "Can't bind to port " + service;
        return nullptr;
    }
    if (!udp && !s->Listen(backlog)) {
        errorText = "Can't listen on " + service + " port:";
        return nullptr;
    }
    return s;
}

std::unique_ptr<CSocket> CNetSocket::Accept()
{
    if (!m_PassiveSock)
        return nullptr;
    std::unique_ptr<CSocket> s = m_PassiveSock->Accept(0);
    if (s)
        Trace("Connection accepted\n");
    return s;
}

int CNetSocket::EnsureConnected()
{
    if (m_nError)
        return 0;
    if (!m_bHostPending) {
        if (m_bConnected.load())
            return 1;
        if (m_nMode != SERVER && m_nMode != CLIENT)
            return 1;
    }
    if (++m_nCalls < RETRY_EVERY)
        return 0;
    m_nCalls = 0;
    // A host not found yet is looked up again as a refused connection is tried again.
    if (m_bHostPending && ResolveHost(CONNECT_WAIT_MS) <= 0)
        return 0;
    if (m_nMode != SERVER && m_nMode != CLIENT)
        return 1;
    if (m_nMode == SERVER) {
        m_DataSock = Accept();
        if (!m_DataSock)
            return 0;
        m_bConnected = 1;
        return 1;
    }
    std::unique_ptr<CSocket> s = CSocket::Create(SOCK_STREAM, 0);
    if (!s) {
        m_nError = ERROR_NO_SOCKET;
        return 0;
    }
    if (!s->Connect(m_Dest.sin_addr, ntohs(m_Dest.sin_port), CONNECT_WAIT_MS))
        return 0; // the socket closes with s
    m_DataSock = std::move(s);
    m_bConnected = 1;
    return 1;
}

void CNetSocket::DropConnection()
{
    // A new peer must not start with the tail of a row it never had the start of.
    m_unsent.clear();
    m_bConnected = 0;
    if (m_DataSock) {
        m_DataSock->Close();
        m_DataSock.reset();
    }
    Trace("*** closing socket ***\n");
}

int CNetSocket::SendRow(const char* data, int length)
{
    // The outgoing connection never waits; a client of ours gets a bounded wait.
    const int waitMs = m_nMode == SERVER ? SERVER_SEND_WAIT_MS : 0;
    if (!m_DataSock) {
        DropConnection();
        return -1;
    }
    if (!m_unsent.empty()) {
        const int sent = m_DataSock->Write(m_unsent.data(), static_cast<int>(m_unsent.size()), waitMs);
        if (sent < 0) {
            DropConnection();
            return -1;
        }
        m_unsent.erase(0, static_cast<std::size_t>(sent));
        if (!m_unsent.empty()) {
            // Cutting the connection would leave the peer a torn row, unless it
            // has hung: then it is let go, so that the next peer can connect.
            if (std::chrono::steady_clock::now() - m_unsentSince >= std::chrono::milliseconds(m_stalledPeerMs)) {
                Trace("Network output: peer did not finish a row in %d ms, letting it go\n", m_stalledPeerMs);
                DropConnection();
                return -1;
            }
            const long long n = ++m_rowsDropped;
            if (n == 1 || n % 100 == 0)
                Trace("Network output: peer not reading, %lld rows dropped\n", n);
            return 0;
        }
    }
    const int sent = m_DataSock->Write(data, length, waitMs);
    if (sent == length)
        return sent;
    if (sent <= 0) {
        // Nothing of the row went: the peer can be let go between two rows.
        DropConnection();
        return -1;
    }
    m_unsent.assign(data + sent, static_cast<std::size_t>(length - sent));
    m_unsentSince = std::chrono::steady_clock::now();
    return sent;
}

int CNetSocket::Send(const char* data, int length)
{
    if (m_nError || m_bHostPending || !m_bConnected.load() || length <= 0 || !data)
        return 0;
    if (m_nMode == SERVER || m_nMode == CLIENT)
        return SendRow(data, length);
    const int sent = m_PassiveSock
                         ? m_PassiveSock->WriteTo(data, length, m_Dest.sin_addr, ntohs(m_Dest.sin_port), 0)
                         : SOCKET_FAILED;
    if (sent != length) {
        // A datagram socket stays open: one datagram that could not go (a
        // network down for a moment) must not silence the output for good.
        if (!m_PassiveSock)
            DropConnection();
        return -1;
    }
    return sent;
}

int CNetSocket::IsConnected() const
{
    return m_nMode == SERVER || m_nMode == CLIENT ? m_bConnected.load() : 0;
}

void CNetSocket::Close()
{
    m_unsent.clear();
    if (m_DataSock) {
        m_DataSock->Close();
        m_DataSock.reset();
    }
    if (m_nMode == SERVER || m_nMode == CLIENT)
        m_bConnected = 0;
    if (m_PassiveSock) {
        m_PassiveSock->Close();
        m_PassiveSock.reset();
    }
}
