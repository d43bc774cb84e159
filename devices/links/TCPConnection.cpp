/*
 * Runs a link either as the COM port of CSerial or, when m_transportMode is not 0, over a socket
 * drained by the reader thread that CSerialDemo::OpenPort starts. Two locks split the work:
 * m_replayLock is held through a whole socket read or connect, m_socketPtrMutex just long enough
 * to copy or swap the pointer or the error text. That split lets another thread wake or close a
 * socket the reader is blocked on. Stopping comes before closing: the reader has to be joined
 * first, or it would take the missing socket for a lost connection and open a new one.
 */
#include "TCPConnection.h"

#include "platform/Format.h"
#include "platform/Trace.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <sys/socket.h>
#include <thread>

namespace {

// Shared by all links and kept in network byte order. It is read when an "ip" socket joins its
// group, so a change does not move a link that is already open.
std::atomic<std::uint32_t> g_multicastInterface{htonl(INADDR_ANY)};

} // namespace

void CTCPConnection::SetMulticastInterface(const std::string& address)
{
    in_addr a{};
    // Text that does not parse falls back to the default interface, just as an empty string does.
    if (address.empty() || inet_aton(address.c_str(), &a) == 0)
        a.s_addr = htonl(INADDR_ANY);
    g_multicastInterface.store(a.s_addr);
}

CTCPConnection::CTCPConnection() = default;

CTCPConnection::CTCPConnection(const std::string& host, const std::string& service, const std::string& protocol)
    : m_host(host), m_service(service), m_protocol(protocol)
{
}

// The reader thread calls virtual methods and uses m_socket, so it must have ended before this
// part of the object goes; the base destructor would be too late.
CTCPConnection::~CTCPConnection() { CTCPConnection::CloseConnection(); }

int CTCPConnection::GetLinkType() { return LINK_TYPE_NETWORK; }
void CTCPConnection::SetDriverOptions(int, int) {}
void CTCPConnection::Purge(DWORD) {}
// Open, read, write and the reader loop each branch on this value, so change it while the link is
// closed.
void CTCPConnection::SetTransportMode(int mode) { m_transportMode = mode; }

int CTCPConnection::Init(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits)
{
    // Skips CSerialDemo::Init, which ignores the parity, stop and data bit arguments and sets 8
    // data bits: COM port mode needs the real settings.
    return CSerial::Init(baudIndex, portIndex, parityIndex, stopIndex, dataBits);
}

int CTCPConnection::ApplyPortSettings() { return IsSocketMode() ? 1 : CSerial::ApplyPortSettings(); }

// --- the socket

std::shared_ptr<CSocket> CTCPConnection::CurrentSocket()
{
    // The copied pointer keeps the socket object alive for the caller after the mutex is released,
    // even if CloseSocket takes it out of the link meanwhile.
    std::lock_guard lock(m_socketPtrMutex);
    return m_socket;
}

bool CTCPConnection::HasSocket() { return CurrentSocket() != nullptr; }

std::string CTCPConnection::GetErrorText()
{
    std::lock_guard lock(m_socketPtrMutex);
    return m_errorText;
}

void CTCPConnection::WakeSocket()
{
    // Does not take m_replayLock: the reader holds that during its read, and this call is what
    // ends the read.
    if (std::shared_ptr<CSocket> s = CurrentSocket())
        s->Wake();
}

void CTCPConnection::CloseSocket()
{
    std::shared_ptr<CSocket> s;
    {
        // Swapping under the mutex and closing outside it keeps the mutex short; a second call
        // finds null and does nothing.
        std::lock_guard lock(m_socketPtrMutex);
        s.swap(m_socket);
    }
    if (s)
        s->Close();
}

std::shared_ptr<CSocket> CTCPConnection::OpenSocket(const std::string& host, const std::string& service,
                                                    const std::string& protocol, std::string& errorText)
{
    std::uint16_t port = 0;
    if (!LookupService(service, protocol, &port)) {
        errorText = Format("Can't get \"%s\" service entry.\n", service.c_str());
        return nullptr;
    }
    in_addr address{};
    // A UDP link only binds a local port, so it needs no host.
    const bool hostUnused = protocol == "udp" && host.empty();
    // With an unused host the lookup is skipped and address stays 0.0.0.0.
    if (!hostUnused && !LookupHost(host, &address, CONNECT_TIMEOUT_MS)) {
        errorText = Format("Can't get host entry: \"%s\".\n", host.c_str());
        return nullptr;
    }
    int protocolNumber = 0;
    if (!LookupProtocol(protocol, &protocolNumber)) {
        errorText = Format("Can't get \"%s\" protocol entry.\n", protocol.c_str());
        return nullptr;
    }
    // "ip" is a datagram socket as well, used for multicast; any other protocol name gives a
    // stream.
    const bool datagram = protocol == "udp" || protocol == "ip";
    SocketError error;
    std::shared_ptr<CSocket> s = CSocket::Create(datagram ? SOCK_DGRAM : SOCK_STREAM, protocolNumber, &error);
    if (!s) {
        errorText = Format("Failed  call socket() for \"%s\" protocol", protocol.c_str());
        return nullptr;
    }
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    if (protocol == "udp") {
        // A port another program holds would deliver nothing: that is an error.
        if (!s->Bind(any, port, false, &error)) {
            errorText = Format("Can't bind \"%s\" socket to port %u: %s\n", protocol.c_str(), unsigned(port),
                               error.text.c_str());
            return nullptr;
        }
        return s;
    }
    if (protocol == "ip") {
        // Must be set before the bind. It lets several programs on one machine receive the same
        // group on the same port.
        int on = 1;
        if (::setsockopt(s->Handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            errorText = Format("Can't set setsockopt for \"%s\" protocol entry.\n", protocol.c_str());
            return nullptr;
        }
        if (!s->Bind(any, port, false, &error)) {
            errorText = "Can't create multicast socket.\n";
            return nullptr;
        }
        in_addr onInterface{};
        onInterface.s_addr = g_multicastInterface.load();
        if (!s->JoinMulticast(address, onInterface, &error)) {
            errorText = "Can't add IP membership.\n";
            return nullptr;
        }
        return s;
    }
    // Published before the connect, so that closing the link ends the wait.
    {
        std::lock_guard lock(m_socketPtrMutex);
        m_socket = s;
    }
    if (!s->Connect(address, port, CONNECT_TIMEOUT_MS, &error)) {
        errorText = Format("Can't connect to %s:%s Error %d", host.c_str(), service.c_str(), error.code);
        // The link may have been closed during the connect and hold no socket, or another one, by
        // now; just our own is withdrawn.
        std::lock_guard lock(m_socketPtrMutex);
        if (m_socket == s)
            m_socket.reset();
        return nullptr;
    }
    return s;
}

// Under the socket lock, with the old socket closed.
int CTCPConnection::OpenSocketLocked()
{
    std::string error;
    // Called before the mutex is taken: OpenSocket locks m_socketPtrMutex itself, and a std::mutex
    // cannot be locked twice by one thread.
    std::shared_ptr<CSocket> s = OpenSocket(m_host, m_service, m_protocol, error);
    std::lock_guard lock(m_socketPtrMutex);
    // A successful open stores an empty text and so clears the error of an earlier attempt.
    m_errorText = error;
    m_socket = s;
    return s ? 1 : 0;
}

int CTCPConnection::SendAll(CSocket& socket, const char* bytes, int count)
{
    if (count <= 0)
        return 0;
    // A partial write counts as a failure too.
    if (socket.Write(bytes, count, CONNECT_TIMEOUT_MS) != count) {
        Trace("Error sending data. Closing socket\n");
        return 0;
    }
    return count;
}

// --- opening and closing

void CTCPConnection::StopNetworkReader()
{
    // Clearing m_isOpen ends the reader's loop, and the stop event cuts short its one-second wait
    // after a lost socket. Call this from another thread and without m_replayLock: the reader may
    // need that lock to finish, and a thread cannot join itself.
    m_isOpen.store(0, std::memory_order_release);
    m_stopEvent.Set();
    // A wake can land just before the reader starts a new wait (or a new
    // socket), so it is repeated until the reader is out.
    for (int i = 0; i < 500 && m_readerThread.joinable() && !m_readerDone.IsSet(); ++i) {
        WakeSocket();
        if (m_port)
            m_port->Wake();
        // Short waits first, for a quick close: 50 x 2 ms, then 450 x 20 ms, about 9.1 s in all.
        // After that the join waits without a limit.
        m_readerDone.Wait(i < 50 ? 2 : 20);
    }
    if (m_readerThread.joinable())
        m_readerThread.join();
}

int CTCPConnection::OpenPort()
{
    if (!IsSocketMode())
        return CSerial::OpenPort();
    // The old reader has to be out before the lock is taken and the socket replaced.
    StopNetworkReader();
    int opened;
    {
        std::lock_guard lock(m_replayLock);
        CloseSocket();
        opened = OpenSocketLocked();
        if (!opened)
            Trace("TCP/IP error: %s\n", GetErrorText().c_str());
    }
    // The reader runs without a socket too: a link no device owns keeps trying.
    if (!CSerialDemo::OpenPort())
        return 0;
    // A 0 from here still leaves the link marked open with its reader running, unlike the 0 above.
    return opened;
}

int CTCPConnection::SetEndpoint(const std::string& host, const std::string& service, const std::string& protocol,
                                std::string* errorText)
{
    if (!IsSocketMode())
        return 0;
    StopNetworkReader();
    {
        std::lock_guard lock(m_replayLock);
        m_host = host;
        m_service = service;
        m_protocol = protocol;
    }
    CloseSocket();
    const int result = OpenPort();
    // The caller's string is left as it was when there is no error.
    if (errorText) {
        const std::string text = GetErrorText();
        if (!text.empty())
            *errorText = text;
    }
    return result;
}

int CTCPConnection::CloseConnection()
{
    StopNetworkReader();
    // Calls CSerial directly, past CSerialDemo::CloseConnection, since the reader is already
    // joined.
    CSerial::CloseConnection(); // the COM port, when one is open, and the ring
    CloseSocket();
    return 1;
}

int CTCPConnection::Release()
{
    const int result = CSerialDemo::Release();
    if (result == 1)
        CloseSocket();
    return result;
}

void CTCPConnection::Cleanup()
{
    // Wider than the base check: a COM port or a socket can remain after the reader has ended.
    if (IsOpen() || m_readerThread.joinable() || (m_port && m_port->IsOpen()) || HasSocket())
        CloseConnection();
}

int CTCPConnection::ReaderLoop() { return IsSocketMode() ? CSerialDemo::ReaderLoop() : CSerial::ReaderLoop(); }

// --- data

void CTCPConnection::Reconnect()
{
    // A device-started link stays down until its device starts it again.
    if (m_deviceOwned)
        return;
    std::lock_guard lock(m_replayLock);
    // Checked again under the lock, because the link may have been closed while this thread waited
    // for it; a new socket would then outlive the close.
    if (!IsOpen())
        return;
    CloseSocket();
    if (!OpenSocketLocked())
        Trace("TCP/IP error: %s\n", GetErrorText().c_str());
}

int CTCPConnection::ReadAvailable(char* buffer, int size)
{
    if (!IsSocketMode())
        return CSerial::ReadAvailable(buffer, size);
    int n = 0;
    bool lost = false;
    {
        std::lock_guard lock(m_replayLock);
        // In half duplex the read holds the write lock, so a Write waits until the read returns,
        // which can take READ_WAIT_MS (2000 ms). Taken after m_replayLock; keep that order.
        std::unique_lock<CCriticalSection> writeLock(m_writeLock, std::defer_lock);
        if (m_halfDuplex.load())
            writeLock.lock();
        std::shared_ptr<CSocket> s = CurrentSocket();
        if (!s) {
            lost = true;
        } else {
            n = s->Read(buffer, size, READ_WAIT_MS);
            if (n < 0)
                lost = true; // the peer closed, or the socket failed
        }
    }
    if (lost) {
        // Runs after both locks are released. The wait below follows a successful attempt too and
        // spaces the retries: a refused connect is tried about once a second, one that times out
        // about every 5 + 1 = 6 s.
        if (IsOpen())
            Reconnect();
        m_stopEvent.Wait(1000);
        return 0;
    }
    if (n == 0)
        std::this_thread::yield();
    return n;
}

int CTCPConnection::Write(const char* bytes, int count)
{
    if (!IsSocketMode())
        return CSerial::Write(bytes, count);
    // Write does not take m_replayLock, so in full duplex it can send while the reader waits for
    // data.
    std::shared_ptr<CSocket> s = CurrentSocket();
    if (!s)
        return 0;
    std::unique_lock<CCriticalSection> writeLock(m_writeLock, std::defer_lock);
    if (m_halfDuplex.load())
        writeLock.lock();
    // A receive-only endpoint cannot send; it keeps receiving all the same.
    SendAll(*s, bytes, count);
    return 1;
}

int CTCPConnection::WriteByte(BYTE byte)
{
    const char c = static_cast<char>(byte);
    return CTCPConnection::Write(&c, 1);
}
