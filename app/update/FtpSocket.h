#pragma once
// One TCP connection of the FTP client (control or data), or a listening
// socket for an active-mode data connection. Every wait runs in steps of
// 100 ms and calls the wait callback at each step; a non-zero answer ends
// the wait with that answer. One object is used by one thread at a time.
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>

constexpr int FTPSOCK_MISSING = -1001;        // missing argument or socket
constexpr int FTPSOCK_NO_MEMORY = -1002;
constexpr int FTPSOCK_HOST_NOT_FOUND = -1003;
constexpr int FTPSOCK_NOT_CONNECTED = -1004;  // socket not created or not connected
constexpr int FTPSOCK_TIMEOUT = -1006;
constexpr int FTPSOCK_SEND_FAILED = -1007;
constexpr int FTPSOCK_MORE_PENDING = -1008;
constexpr int FTPSOCK_RECEIVE_FAILED = -1009;
constexpr int FTPSOCK_TOO_LONG = -1010;       // reply longer than the buffer
constexpr int FTPSOCK_PEER_CLOSED = -1011;
constexpr int FTPSOCK_BIND_FAILED = -1012;
constexpr int FTPSOCK_LISTEN_FAILED = -1014;
constexpr int FTPSOCK_ACCEPT_FAILED = -1015;
constexpr int FTPSOCK_NO_LOCAL_ADDRESS = -1016;
constexpr int FTPSOCK_NOT_DOTTED = -1018;

// Called at every wait step and after every block: 0 goes on, anything else
// ends the operation with that result.
using FtpWaitCallback = std::function<int()>;

class FtpSocket
{
public:
    FtpSocket(std::string host, std::uint16_t port, FtpWaitCallback wait);
    ~FtpSocket();
    FtpSocket(const FtpSocket&) = delete;
    FtpSocket& operator=(const FtpSocket&) = delete;

    // Resolves the host (a dotted address is taken as it stands) and connects.
    int ConnectToHost();
    // Sends all of data; waits at most 120 s for room.
    int Send(const std::string& data);
    // One block of at most capacity bytes within timeoutMs: 0 when nothing
    // more follows within 100 ms (or at once with probeMore false),
    // FTPSOCK_MORE_PENDING when more is there or the buffer is full, or an error.
    int Receive(char* buffer, int capacity, int timeoutMs, int* received, bool probeMore = true);
    int ReceiveReply(char* buffer, int capacity, int* received, bool probeMore = true)
    {
        return Receive(buffer, capacity, 30000, received, probeMore);
    }

    // Listens on any local address and a free port.
    int Listen();
    // Accepts the first connection that comes from peer; others are closed.
    int Accept(const in_addr& peer, int timeoutMs);
    // "h1,h2,h3,h4,p1,p2" of local with the listening port, as PORT wants it.
    int GetListenAddress(const in_addr& local, std::string& text) const;
    void Disconnect();

    bool IsConnected() const { return m_socket >= 0; }
    bool PeerAddress(in_addr* address) const;
    bool LocalAddress(in_addr* address) const;

    // 0 and the address when host is four numbers below 256 joined by three
    // dots; FTPSOCK_NOT_DOTTED otherwise.
    static int IsDottedAddress(const std::string& host, in_addr* address);

private:
    // 0 when fd is ready for events, else the wait callback's answer or FTPSOCK_TIMEOUT.
    int WaitReady(int fd, short events, int timeoutMs);

    std::string m_host;
    std::uint16_t m_port;
    int m_socket = -1;
    int m_listenSocket = -1;
    FtpWaitCallback m_wait;
};
