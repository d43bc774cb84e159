#include "Socket.h"

#include "Trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in MakeSockAddr(const in_addr& address, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    sa.sin_port = htons(port);
    return sa;
}

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

// A name look-up runs on a thread of our own so that the caller can give up
// after its timeout (the resolver has no deadline of its own); one that ran out
// of time finishes in the background and frees its state last. Not
// getaddrinfo_a: its threads are started inside glibc, out of the race
// checker's sight, and crash it.
struct HostLookupState
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int rc = EAI_INPROGRESS;
    in_addr address{};
    const char* reason = nullptr; // a text of our own for rc, else gai_strerror's
};

namespace {

// Look-ups left running at once; a resolver that hangs cannot pile up threads.
constexpr int kMaxLookupThreads = 16;
std::atomic<int> g_lookupThreads{0};
// The look-up running for each name: a caller that tries again while one
// hangs (a link reconnecting) waits on it rather than taking another thread.
// Never destroyed: a look-up still hanging at exit ends in it.
struct RunningLookups
{
    std::mutex lock;
    std::map<std::string, std::shared_ptr<HostLookupState>> byName;
};
RunningLookups& Running()
{
    static auto* running = new RunningLookups;
    return *running;
}
std::atomic<HostResolver> g_resolver{nullptr};

// The first IPv4 address of a look-up's answer, which it frees.
bool TakeFirstIpv4(addrinfo* result, in_addr* address)
{
    bool found = false;
    for (addrinfo* ai = result; ai && !found; ai = ai->ai_next)
        if (ai->ai_family == AF_INET) {
            *address = reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr;
            found = true;
        }
    freeaddrinfo(result);
    return found;
}

int SystemResolve(const std::string& host, in_addr* address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0)
        return rc;
    return TakeFirstIpv4(result, address) ? 0 : EAI_NONAME;
}

void Finish(HostLookupState& state, int rc, const in_addr& address, const char* reason = nullptr)
{
    std::lock_guard guard(state.lock);
    state.rc = rc;
    state.address = address;
    state.reason = reason;
    state.finished = true;
    state.done.notify_all();
}

bool IsLocalhost(const std::string& host)
{
    static const char kName[] = "localhost";
    return host.size() == sizeof kName - 1 &&
           std::equal(host.begin(), host.end(), kName, [](char a, char b) { return (a | 0x20) == b; });
}

// Answers that need no resolver: numeric addresses and this machine's own
// name. False when the host needs a look-up.
bool AnswerWithoutResolver(const std::string& host, int* rc, in_addr* address)
{
    if (host.empty()) {
        *rc = EAI_NONAME;
        return true;
    }
    if (IsLocalhost(host)) {
        address->s_addr = htonl(INADDR_LOOPBACK);
        *rc = 0;
        return true;
    }
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0)
        return false;
    // An IPv6 literal is an address all the same, just not one we can send to.
    *rc = TakeFirstIpv4(result, address) ? 0 : EAI_ADDRFAMILY;
    return true;
}

} // namespace

bool LookupService(const std::string& service, const std::string& protocol, std::uint16_t* port)
{
    servent entry{};
    servent* found = nullptr;
    char buf[1024];
    if (getservbyname_r(service.c_str(), protocol.c_str(), &entry, buf, sizeof buf, &found) == 0 && found) {
        *port = ntohs(std::uint16_t(found->s_port));
        return true;
    }
    unsigned value = 0;
    const char* first = service.data();
    const char* last = first + service.size();
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || value == 0 || value > 65535)
        return false;
    *port = std::uint16_t(value);
    return true;
}

bool LookupProtocol(const std::string& name, int* number)
{
    protoent entry{};
    protoent* found = nullptr;
    char buf[1024];
    if (getprotobyname_r(name.c_str(), &entry, buf, sizeof buf, &found) != 0 || !found)
        return false;
    *number = found->p_proto;
    return true;
}

HostResolver SetHostResolver(HostResolver resolver)
{
    return g_resolver.exchange(resolver);
}

int GetRunningHostLookups()
{
    return g_lookupThreads.load();
}

bool IsTransientLookupError(int code)
{
    return code == EAI_AGAIN || code == EAI_INPROGRESS;
}

CHostLookup::CHostLookup(const std::string& host) : m_host(host), m_state(std::make_shared<HostLookupState>())
{
    int rc = 0;
    in_addr address{};
    if (AnswerWithoutResolver(host, &rc, &address)) {
        Finish(*m_state, rc, address);
        return;
    }
    RunningLookups& running = Running();
    std::lock_guard guard(running.lock);
    if (auto found = running.byName.find(host); found != running.byName.end()) {
        m_state = found->second;
        return;
    }
    if (g_lookupThreads.fetch_add(1) >= kMaxLookupThreads) {
        g_lookupThreads.fetch_sub(1);
        Finish(*m_state, EAI_AGAIN, address, "too many look-ups running");
        return;
    }
    try {
        std::thread([state = m_state, host] {
            const HostResolver resolver = g_resolver.load();
            in_addr found{};
            const int result = resolver ? resolver(host, &found) : SystemResolve(host, &found);
            {
                std::lock_guard guard(Running().lock);
                Running().byName.erase(host);
            }
            Finish(*state, result, found);
            g_lookupThreads.fetch_sub(1);
        }).detach();
        running.byName[host] = m_state;
    } catch (const std::system_error&) {
        g_lookupThreads.fetch_sub(1);
        Finish(*m_state, EAI_AGAIN, address, "no thread for the look-up");
    }
}

CHostLookup::~CHostLookup() = default;

bool CHostLookup::IsPending() const
{
    std::lock_guard guard(m_state->lock);
    return !m_state->finished;
}

bool CHostLookup::Wait(int timeoutMs, in_addr* address, SocketError* error)
{
    std::unique_lock guard(m_state->lock);
    m_state->done.wait_for(guard, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                           [&] { return m_state->finished; });
    const int rc = m_state->rc;
    if (rc == 0) {
        *address = m_state->address;
        return true;
    }
    if (error) {
        error->code = rc;
        error->text = "host \"" + m_host + "\": " +
                      (m_state->reason              ? std::string(m_state->reason)
                       : rc == EAI_INPROGRESS ? std::string("look-up timed out")
                                              : std::string(gai_strerror(rc)));
    }
    return false;
}

bool LookupHost(const std::string& host, in_addr* address, int timeoutMs, SocketError* error)
{
    return CHostLookup(host).Wait(timeoutMs, address, error);
}

in_addr MakeInAddr(const char* dotted)
{
    in_addr a{};
    if (inet_pton(AF_INET, dotted, &a) != 1)
        a.s_addr = INADDR_NONE;
    return a;
}

std::string AddressText(const in_addr& address, std::uint16_t port)
{
    char buf[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(port);
}

// --- CSocket

std::unique_ptr<CSocket> CSocket::Create(int type, int protocol, SocketError* error)
{
    int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        int code = errno;
        std::string text = std::string("socket(): ") + std::strerror(code);
        Trace("Socket: %s\n", text.c_str());
        if (error)
            *error = {code, text};
        return nullptr;
    }
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        int code = errno;
        ::close(fd);
        std::string text = std::string("eventfd(): ") + std::strerror(code);
        Trace("Socket: %s\n", text.c_str());
        if (error)
            *error = {code, text};
        return nullptr;
    }
    return std::unique_ptr<CSocket>(new CSocket(fd, type, wake));
}

CSocket::CSocket(int fd, int type, int wakeFd) : m_fd(fd), m_type(type), m_wakeFd(wakeFd) {}

CSocket::~CSocket()
{
    Close();
    ::close(m_wakeFd);
}

bool CSocket::Fail(SocketError* error, int code, const std::string& what)
{
    std::string text = what + ": " + std::strerror(code);
    Trace("Socket: %s\n", text.c_str());
    if (error)
        *error = {code, std::move(text)};
    return false;
}

void CSocket::Wake()
{
    std::uint64_t one = 1;
    ssize_t rc = ::write(m_wakeFd, &one, sizeof one);
    (void)rc; // a full counter already wakes
}

void CSocket::Close()
{
    m_closing = true;
    Wake(); // left pending while closing: every later wait returns at once
    std::scoped_lock both(m_readLock, m_writeLock);
    int fd = m_fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

CSocket::Ready CSocket::WaitFor(short events, int timeoutMs, SocketError* error, const char* what)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        if (m_closing) {
            Fail(error, ECANCELED, what);
            return Ready::Failed;
        }
        pollfd fds[2] = {{m_fd.load(), events, 0}, {m_wakeFd, POLLIN, 0}};
        int rc = ::poll(fds, 2, RemainingMs(deadline));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            Fail(error, errno, what);
            return Ready::Failed;
        }
        if (fds[1].revents & POLLIN) {
            if (m_closing) {
                Fail(error, ECANCELED, what);
                return Ready::Failed;
            }
            std::uint64_t count = 0;
            ssize_t n = ::read(m_wakeFd, &count, sizeof count);
            (void)n;
            return Ready::Woken;
        }
        if (rc > 0 && fds[0].revents)
            return Ready::Yes; // errors and hang-ups surface in the next call
        if (RemainingMs(deadline) == 0)
            return Ready::TimedOut;
    }
}

std::uint16_t CSocket::LocalPort() const
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(m_fd.load(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

bool CSocket::Connect(const in_addr& host, std::uint16_t port, int timeoutMs, SocketError* error)
{
    std::lock_guard guard(m_writeLock);
    const std::string what = "connect to " + AddressText(host, port);
    if (m_fd.load() < 0)
        return Fail(error, EBADF, what);
    sockaddr_in sa = MakeSockAddr(host, port);
    if (::connect(m_fd.load(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        return true;
    if (errno != EINPROGRESS)
        return Fail(error, errno, what);
    switch (WaitFor(POLLOUT, timeoutMs, error, what.c_str())) {
    case Ready::Yes:
        break;
    case Ready::TimedOut:
        return Fail(error, ETIMEDOUT, what + " (" + std::to_string(timeoutMs) + " ms)");
    case Ready::Woken:
        return Fail(error, ECANCELED, what);
    case Ready::Failed:
        return false;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(m_fd.load(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
        soError = errno;
    if (soError != 0)
        return Fail(error, soError, what);
    return true;
}

bool CSocket::Bind(const in_addr& local, std::uint16_t port, bool reuseAddress, SocketError* error)
{
    std::lock_guard guard(m_writeLock);
    const std::string what = "bind to " + AddressText(local, port);
    int on = 1;
    if (reuseAddress && ::setsockopt(m_fd.load(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return Fail(error, errno, "address reuse for " + what);
    sockaddr_in sa = MakeSockAddr(local, port);
    if (::bind(m_fd.load(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return Fail(error, errno, what);
    return true;
}

bool CSocket::Listen(int backlog, SocketError* error)
{
    std::lock_guard guard(m_writeLock);
    if (::listen(m_fd.load(), backlog) != 0)
        return Fail(error, errno, "listen on port " + std::to_string(LocalPort()));
    return true;
}

std::unique_ptr<CSocket> CSocket::Accept(int timeoutMs, in_addr* peer, SocketError* error)
{
    std::lock_guard guard(m_readLock);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        if (m_fd.load() < 0) {
            Fail(error, EBADF, "accept");
            return nullptr;
        }
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        int fd = ::accept4(m_fd.load(), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (wake < 0) {
                Fail(error, errno, "eventfd()");
                ::close(fd);
                return nullptr;
            }
            if (peer)
                *peer = sa.sin_addr;
            return std::unique_ptr<CSocket>(new CSocket(fd, SOCK_STREAM, wake));
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(error, errno, "accept");
            return nullptr;
        }
        if (WaitFor(POLLIN, RemainingMs(deadline), error, "accept") != Ready::Yes)
            return nullptr;
    }
}

bool CSocket::SetBroadcast(bool on, SocketError* error)
{
    std::lock_guard guard(m_writeLock);
    int value = on ? 1 : 0;
    if (::setsockopt(m_fd.load(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
        return Fail(error, errno, "broadcast option");
    return true;
}

bool CSocket::SetMulticastInterface(const in_addr& interfaceAddress, SocketError* error)
{
    std::lock_guard guard(m_writeLock);
    if (::setsockopt(m_fd.load(), IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof interfaceAddress) != 0)
        return Fail(error, errno, "multicast interface " + AddressText(interfaceAddress, 0));
    return true;
}

bool CSocket::JoinMulticast(const in_addr& group, const in_addr& interfaceAddress, SocketError* error)
{
    std::lock_guard guard(m_writeLock);
    ip_mreq request{};
    request.imr_multiaddr = group;
    request.imr_interface = interfaceAddress;
    if (::setsockopt(m_fd.load(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
        return Fail(error, errno, "membership of " + AddressText(group, 0));
    return true;
}

int CSocket::Read(void* buffer, int size, int timeoutMs, SocketError* error)
{
    std::lock_guard guard(m_readLock);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        if (m_fd.load() < 0) {
            Fail(error, EBADF, "receive");
            return SOCKET_FAILED;
        }
        ssize_t n = ::recv(m_fd.load(), buffer, size_t(size > 0 ? size : 0), MSG_DONTWAIT);
        if (n > 0)
            return int(n);
        if (n == 0) // an empty datagram is not an end
            return IsStream() && size > 0 ? SOCKET_PEER_CLOSED : 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(error, errno, "receive");
            return SOCKET_FAILED;
        }
        switch (WaitFor(POLLIN, RemainingMs(deadline), error, "receive")) {
        case Ready::Yes:
            continue;
        case Ready::TimedOut:
        case Ready::Woken:
            return 0;
        case Ready::Failed:
            return SOCKET_FAILED;
        }
    }
}

int CSocket::Write(const void* data, int count, int timeoutMs, SocketError* error)
{
    std::lock_guard guard(m_writeLock);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    const char* p = static_cast<const char*>(data);
    int sent = 0;
    while (sent < count) {
        if (m_fd.load() < 0) {
            Fail(error, EBADF, "send");
            return SOCKET_FAILED;
        }
        ssize_t n = ::send(m_fd.load(), p + sent, size_t(count - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            sent += int(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(error, errno, "send");
            return SOCKET_FAILED;
        }
        Ready r = WaitFor(POLLOUT, RemainingMs(deadline), error, "send");
        if (r == Ready::Failed)
            return SOCKET_FAILED;
        if (r != Ready::Yes)
            break;
    }
    return sent;
}

int CSocket::WriteTo(const void* data, int count, const in_addr& address, std::uint16_t port, int timeoutMs,
                     SocketError* error)
{
    std::lock_guard guard(m_writeLock);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    const std::string what = "send to " + AddressText(address, port);
    sockaddr_in sa = MakeSockAddr(address, port);
    for (;;) {
        if (m_fd.load() < 0) {
            Fail(error, EBADF, what);
            return SOCKET_FAILED;
        }
        ssize_t n = ::sendto(m_fd.load(), data, size_t(count), MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (n >= 0)
            return int(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(error, errno, what);
            return SOCKET_FAILED;
        }
        Ready r = WaitFor(POLLOUT, RemainingMs(deadline), error, what.c_str());
        if (r == Ready::Failed)
            return SOCKET_FAILED;
        if (r != Ready::Yes)
            return 0;
    }
}

// --- shorthands

std::unique_ptr<CSocket> TcpConnect(const in_addr& host, std::uint16_t port, int timeoutMs, SocketError* error,
                                    int protocol)
{
    auto s = CSocket::Create(SOCK_STREAM, protocol, error);
    if (s && !s->Connect(host, port, timeoutMs, error))
        s.reset();
    return s;
}

std::unique_ptr<CSocket> UdpOpen(const in_addr& local, std::uint16_t port, bool reuseAddress, SocketError* error)
{
    auto s = CSocket::Create(SOCK_DGRAM, 0, error);
    if (s && !s->Bind(local, port, reuseAddress, error))
        s.reset();
    return s;
}

std::unique_ptr<CSocket> TcpListen(const in_addr& local, std::uint16_t port, int backlog, SocketError* error)
{
    auto s = CSocket::Create(SOCK_STREAM, 0, error);
    if (s && (!s->Bind(local, port, true, error) || !s->Listen(backlog, error)))
        s.reset();
    return s;
}
