#pragma once
// IPv4 sockets for the network links and re-transmitters: TCP client and
// server, UDP, broadcast and multicast. Every wait is bounded and happens in
// poll() together with a wake-up descriptor, so Wake() or Close() from another
// thread returns a blocked call at once. Errors are traced and handed back in
// a SocketError; nothing here is process-wide state.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Results of CSocket::Read besides a byte count (> 0) and 0 (nothing yet).
constexpr int SOCKET_FAILED = -1;
constexpr int SOCKET_PEER_CLOSED = -2;

struct SocketError
{
    int code = 0;     // errno, or an EAI_* code of a failed host look-up
    std::string text; // for the trace and the link's error text
};

// The system's service database for that protocol, else a decimal number 1 .. 65535.
bool LookupService(const std::string& service, const std::string& protocol, std::uint16_t* port);
// The system's protocol database ("tcp" 6, "udp" 17, "ip" 0).
bool LookupProtocol(const std::string& name, int* number);
// A numeric address or "localhost" at once, else the first IPv4 address of a
// name look-up that may take at most timeoutMs (an unreachable name server
// cannot hold the caller). CHostLookup below tells how.
bool LookupHost(const std::string& host, in_addr* address, int timeoutMs, SocketError* error = nullptr);
// A failed look-up that may succeed when tried again: the resolver timed out or
// asked to try again, or too many look-ups were running. Others are final.
bool IsTransientLookupError(int code);

struct HostLookupState;

// One host look-up that goes on while its owner does other work, so that a
// slow resolver's answer is not lost to a short wait. Numeric addresses and
// "localhost" are answered at once, without a thread; a name already being
// looked up shares that look-up; the threads of the others are capped, and a
// look-up past the cap fails as transient (EAI_AGAIN). Any thread; one owner
// per object.
class CHostLookup
{
public:
    explicit CHostLookup(const std::string& host);
    ~CHostLookup();
    CHostLookup(const CHostLookup&) = delete;
    CHostLookup& operator=(const CHostLookup&) = delete;

    // Waits up to timeoutMs: true with the address; false with the reason
    // (EAI_INPROGRESS while the look-up still runs).
    bool Wait(int timeoutMs, in_addr* address, SocketError* error = nullptr);
    bool IsPending() const;

private:
    std::string m_host;
    std::shared_ptr<HostLookupState> m_state;
};

// Tests replace the name resolver (null: the system's). It answers for one
// host as getaddrinfo would, 0 or an EAI_* code, on a look-up thread. The
// previous one is returned.
using HostResolver = int (*)(const std::string& host, in_addr* address);
HostResolver SetHostResolver(HostResolver resolver);
// Look-up threads running now, those given up on included.
int GetRunningHostLookups();

in_addr MakeInAddr(const char* dotted); // INADDR_NONE's bytes for bad text
std::string AddressText(const in_addr& address, std::uint16_t port);

class CSocket
{
public:
    // A non-blocking socket: type SOCK_STREAM or SOCK_DGRAM, protocol 0 or a
    // protocol number. Null on failure.
    static std::unique_ptr<CSocket> Create(int type, int protocol = 0, SocketError* error = nullptr);
    ~CSocket();
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    bool IsOpen() const { return m_fd.load() >= 0; }
    bool IsStream() const { return m_type == SOCK_STREAM; }
    int Handle() const { return m_fd.load(); }
    std::uint16_t LocalPort() const; // 0 when not bound

    // TCP client: connect within timeoutMs (refused, unreachable or timed
    // out: false with the reason). Wake/Close end the wait (ECANCELED).
    bool Connect(const in_addr& host, std::uint16_t port, int timeoutMs, SocketError* error = nullptr);
    bool Bind(const in_addr& local, std::uint16_t port, bool reuseAddress, SocketError* error = nullptr);
    bool Listen(int backlog, SocketError* error = nullptr);
    // A connected peer within timeoutMs; null on time-out, Wake/Close or error.
    std::unique_ptr<CSocket> Accept(int timeoutMs, in_addr* peer = nullptr, SocketError* error = nullptr);

    bool SetBroadcast(bool on, SocketError* error = nullptr);
    // Outgoing multicast leaves through the interface with this address.
    bool SetMulticastInterface(const in_addr& interfaceAddress, SocketError* error = nullptr);
    // Joins group on the interface with this address (INADDR_ANY: the default one).
    bool JoinMulticast(const in_addr& group, const in_addr& interfaceAddress, SocketError* error = nullptr);

    // Waits up to timeoutMs for data: the byte count (one datagram on UDP),
    // 0 when nothing came or Wake() was called, SOCKET_PEER_CLOSED when a
    // stream peer closed, SOCKET_FAILED on error or after Close().
    int Read(void* buffer, int size, int timeoutMs, SocketError* error = nullptr);
    // Sends all of data, waiting at most timeoutMs for room: count when all
    // went, fewer when the wait ran out or Wake() was called, SOCKET_FAILED on error.
    int Write(const void* data, int count, int timeoutMs, SocketError* error = nullptr);
    // One datagram to address:port: count, 0 when there was no room within
    // timeoutMs or Wake() was called, SOCKET_FAILED on error.
    int WriteTo(const void* data, int count, const in_addr& address, std::uint16_t port, int timeoutMs,
                SocketError* error = nullptr);

    // Any thread: the call waiting now (or the next one) returns at once.
    void Wake();
    // Any thread: wakes every waiting call, waits for them to return, closes.
    // Every later call fails. Safe to call more than once.
    void Close();

private:
    CSocket(int fd, int type, int wakeFd);
    enum class Ready { Yes, TimedOut, Woken, Failed };
    Ready WaitFor(short events, int timeoutMs, SocketError* error, const char* what);
    bool Fail(SocketError* error, int code, const std::string& what);

    std::atomic<int> m_fd;
    const int m_type;
    const int m_wakeFd;
    std::atomic<bool> m_closing{false};
    // Read side (Read, Accept) and write side (everything else) may run on two
    // threads; Close takes both once their callers have been woken.
    std::mutex m_readLock;
    std::mutex m_writeLock;
};

// Shorthands for the usual set-ups; each returns null with the error filled.
std::unique_ptr<CSocket> TcpConnect(const in_addr& host, std::uint16_t port, int timeoutMs,
                                    SocketError* error = nullptr, int protocol = 0);
std::unique_ptr<CSocket> UdpOpen(const in_addr& local, std::uint16_t port, bool reuseAddress,
                                 SocketError* error = nullptr);
std::unique_ptr<CSocket> TcpListen(const in_addr& local, std::uint16_t port, int backlog,
                                   SocketError* error = nullptr);
