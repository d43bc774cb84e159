/*
 * Sets up and drives one non-blocking TCP connection over IPv4. The connected descriptor comes
 * either from ConnectToHost or from Listen followed by Accept, and Send and Receive then work on
 * it; the listening descriptor is kept apart from it. Waiting to connect, send, receive or accept
 * goes through WaitReady, which is where the wait callback gets its chance to end an operation. A
 * descriptor of -1 means closed, and results other than 0 are passed up for the caller to judge.
 */
#include "FtpSocket.h"

#include "platform/Socket.h"
#include "platform/Trace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Also the time Receive allows for a further block when it probes for more.
constexpr int kStepMs = 100;
constexpr int kSendWaitMs = 120000;
constexpr int kLookupMs = 10000;
constexpr int kBufferBytes = 32768;

// Non-blocking, so that no call on the socket can hang past the wait callback; close-on-exec keeps
// the descriptor out of programs started meanwhile.
int MakeStreamSocket()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Trace("Last error: %d\n", errno);
        return -1;
    }
    // Set before connect or listen, because TCP settles its window scaling when the connection is
    // made. A refused size is ignored and leaves the system's default.
    int size = kBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return fd;
}

// The address at one end of a connected socket (getpeername or getsockname).
bool SocketAddress(int fd, int (*which)(int, sockaddr*, socklen_t*), in_addr* address)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd < 0 || which(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return false;
    *address = sa.sin_addr;
    return true;
}

// Resetting the caller's variable to -1 makes a second close do nothing; otherwise it could hit a
// descriptor number that had since been given to something else.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

FtpSocket::FtpSocket(std::string host, std::uint16_t port, FtpWaitCallback wait)
    : m_host(std::move(host)), m_port(port), m_wait(std::move(wait))
{
}

FtpSocket::~FtpSocket() { Disconnect(); }

int FtpSocket::IsDottedAddress(const std::string& host, in_addr* address)
{
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return FTPSOCK_NOT_DOTTED;
    }
    if (dots != 3)
        return FTPSOCK_NOT_DOTTED;
    // Exactly three dots are certain from here on, so field stays within 0..3.
    unsigned value[4] = {};
    int field = 0, digits = 0;
    for (char c : host) {
        if (c == '.') {
            if (digits == 0)
                return FTPSOCK_NOT_DOTTED;
            ++field;
            digits = 0;
            continue;
        }
        // The digit limit comes before the arithmetic, so a field reaches 999 at most and cannot
        // overflow before the check against 255.
        if (++digits > 3)
            return FTPSOCK_NOT_DOTTED;
        value[field] = value[field] * 10 + unsigned(c - '0');
        if (value[field] > 255)
            return FTPSOCK_NOT_DOTTED;
    }
    // No dot follows the last field, so an empty one, as in "1.2.3.", is caught only here.
    if (digits == 0)
        return FTPSOCK_NOT_DOTTED;
    address->s_addr = htonl(value[0] << 24 | value[1] << 16 | value[2] << 8 | value[3]);
    return 0;
}

// Polls in slices and asks the callback after each slice that brought nothing. With 250 ms the
// slices are about 100, 100 and 50 ms; the last one starts with no more than a step left, so it
// ends in the time-out. The callback is asked before that test, so its answer wins over
// FTPSOCK_TIMEOUT. Ready also covers an error or a hang-up on the socket, which the caller's next
// system call then reports.
int FtpSocket::WaitReady(int fd, short events, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, int(std::max<long long>(0, std::min<long long>(left, kStepMs))));
        if (rc > 0)
            return 0;
        // A failed poll gives a positive errno, unlike the negative FTPSOCK codes.
        if (rc < 0 && errno != EINTR)
            return errno;
        if (m_wait)
            if (const int answer = m_wait())
                return answer;
        if (left <= kStepMs)
            return FTPSOCK_TIMEOUT;
    }
}

int FtpSocket::ConnectToHost()
{
    if (m_host.empty())
        return FTPSOCK_MISSING;
    Disconnect();
    in_addr address{};
    // A host made only of digits and dots is never looked up by name: "1.2.3" fails with
    // FTPSOCK_NOT_DOTTED.
    bool digitsAndDots = true;
    for (char c : m_host)
        digitsAndDots = digitsAndDots && (c == '.' || (c >= '0' && c <= '9'));
    if (digitsAndDots) {
        if (const int rc = IsDottedAddress(m_host, &address))
            return rc;
    } else {
        SocketError error;
        if (!LookupHost(m_host, &address, kLookupMs, &error)) {
            Trace("FTP: %s\n", error.text.c_str());
            return FTPSOCK_HOST_NOT_FOUND;
        }
    }
    m_socket = MakeStreamSocket();
    if (m_socket < 0)
        return FTPSOCK_NOT_CONNECTED;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    sa.sin_port = htons(m_port);
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        return 0;
    // EINPROGRESS is the normal answer of a non-blocking connect; anything else is a final
    // failure.
    if (errno != EINPROGRESS) {
        CloseFd(m_socket);
        return FTPSOCK_NOT_CONNECTED;
    }
    // the system's own connect time-out bounds this wait; the callback can end it sooner
    int rc = WaitReady(m_socket, POLLOUT, kSendWaitMs);
    if (rc == 0) {
        // A socket becomes writable when connecting fails, too; only SO_ERROR tells the two apart.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            rc = FTPSOCK_NOT_CONNECTED;
    } else if (rc == FTPSOCK_TIMEOUT) {
        // A time-out is reported as not connected, while the callback's own answer goes back
        // unchanged.
        rc = FTPSOCK_NOT_CONNECTED;
    }
    if (rc != 0)
        CloseFd(m_socket);
    return rc;
}

// The system may take only part of the data, so the loop goes on from the first unsent byte. The
// time limit applies to each wait for room, not to the whole of data.
int FtpSocket::Send(const std::string& data)
{
    if (m_socket < 0)
        return FTPSOCK_MISSING;
    size_t sent = 0;
    while (sent < data.size()) {
        if (const int rc = WaitReady(m_socket, POLLOUT, kSendWaitMs))
            return rc;
        // Without MSG_NOSIGNAL, sending to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(m_socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return FTPSOCK_SEND_FAILED;
        sent += size_t(n);
    }
    return 0;
}

int FtpSocket::Receive(char* buffer, int capacity, int timeoutMs, int* received, bool probeMore)
{
    *received = 0;
    if (m_socket < 0 || !buffer)
        return FTPSOCK_MISSING;
    if (capacity <= 0)
        return FTPSOCK_TOO_LONG;
    // Zeroing leaves a block shorter than capacity terminated as a C string; a full block has no
    // terminator.
    std::memset(buffer, 0, size_t(capacity));
    for (;;) {
        if (const int rc = WaitReady(m_socket, POLLIN, timeoutMs))
            return rc;
        const ssize_t n = ::recv(m_socket, buffer, size_t(capacity), 0);
        if (n == 0)
            return FTPSOCK_PEER_CLOSED;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue; // woken without data: wait again
            return FTPSOCK_RECEIVE_FAILED;
        }
        *received = int(n);
        // FTPSOCK_MORE_PENDING is no failure here: buffer and *received hold valid data. A full
        // buffer is reported this way without checking whether more follows.
        if (n == capacity)
            return FTPSOCK_MORE_PENDING;
        // The peer's close also counts as readable, so the last block may come back as
        // FTPSOCK_MORE_PENDING and the next call then gives FTPSOCK_PEER_CLOSED.
        pollfd p{m_socket, POLLIN, 0};
        return ::poll(&p, 1, probeMore ? kStepMs : 0) > 0 ? FTPSOCK_MORE_PENDING : 0;
    }
}

int FtpSocket::Listen()
{
    CloseFd(m_listenSocket);
    m_listenSocket = MakeStreamSocket();
    if (m_listenSocket < 0)
        return FTPSOCK_NOT_CONNECTED;
    // The port stays 0, which makes bind pick a free one; GetListenAddress reads it back later.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_listenSocket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        CloseFd(m_listenSocket);
        return FTPSOCK_BIND_FAILED;
    }
    if (::listen(m_listenSocket, SOMAXCONN) != 0) {
        CloseFd(m_listenSocket);
        return FTPSOCK_LISTEN_FAILED;
    }
    return 0;
}

int FtpSocket::Accept(const in_addr& peer, int timeoutMs)
{
    if (m_listenSocket < 0)
        return FTPSOCK_MISSING;
    // One deadline for the whole call, so refused connections and retries cannot stretch the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return FTPSOCK_TIMEOUT;
        if (const int rc = WaitReady(m_listenSocket, POLLIN, int(left)))
            return rc;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // On Linux an accepted socket does not inherit these flags from the listening one, so they
        // are given again.
        const int fd = ::accept4(m_listenSocket, reinterpret_cast<sockaddr*>(&from), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // The waiting connection can vanish between poll and accept; that is no reason to give
            // up before the deadline.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
                continue;
            return FTPSOCK_ACCEPT_FAILED;
        }
        // the data must come from the server we logged in to, not from whoever found the port
        if (from.sin_addr.s_addr != peer.s_addr) {
            Trace("FTP: data connection from a foreign address refused\n");
            ::close(fd);
            continue;
        }
        // The accepted connection replaces any earlier one. The listening socket stays open until
        // Disconnect or the next Listen.
        CloseFd(m_socket);
        m_socket = fd;
        return 0;
    }
}

// The listening socket is bound to any address and so knows only its port; the caller supplies the
// address the server can reach. Port 50000 becomes "195,80", since 195 * 256 + 80 = 50000.
int FtpSocket::GetListenAddress(const in_addr& local, std::string& text) const
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (m_listenSocket < 0 || ::getsockname(m_listenSocket, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return FTPSOCK_NO_LOCAL_ADDRESS;
    const std::uint32_t a = ntohl(local.s_addr);
    const std::uint16_t p = ntohs(sa.sin_port);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%d,%d", int(a >> 24), int((a >> 16) & 255), int((a >> 8) & 255),
                  int(a & 255), p >> 8, p & 255);
    text = buf;
    return 0;
}

void FtpSocket::Disconnect()
{
    CloseFd(m_socket);
    CloseFd(m_listenSocket);
}

bool FtpSocket::PeerAddress(in_addr* address) const { return SocketAddress(m_socket, &::getpeername, address); }

bool FtpSocket::LocalAddress(in_addr* address) const { return SocketAddress(m_socket, &::getsockname, address); }
