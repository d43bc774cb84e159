#pragma once
// The one small TCP/UDP sending endpoint: the interpolator's output stage and
// the re-transmitters push bytes to one peer or group through it. Nothing
// received is read. No thread of its own: connections are made or accepted
// lazily from the sender's thread, one short attempt every tenth call.
//
// A TCP peer receives whole rows only: the part of a row that did not fit
// waits and goes before any other row; a row that comes while it still waits
// is dropped whole and counted. The connection is only ever dropped between
// rows (or when the peer is gone).
//
// Threads: one user at a time (the interpolator's or a transmitter's network
// thread); construction and Close on the UI thread. IsConnected and
// GetRowsDropped may be read from other threads while the user sends (atomic).
#include "interpolator/Collect.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class CHostLookup;
class CSocket;

class CNetSocket : public CNetOutput
{
public:
    enum Mode { SERVER, CLIENT, UDP, UDP_BROADCAST, UDP_MULTICAST };
    // Error states besides 0 (healthy); 1 and 2 (socket library start-up and
    // clean-up) never occur here. A host that cannot be found for now (its
    // look-up timed out, or too many ran) is no error: it is looked up again
    // on the turns a connection would be tried, and nothing goes out meanwhile.
    enum { ERROR_NO_SOCKET = 3, ERROR_CLOSE = 4, ERROR_NO_HOST = 5 };
    static constexpr int RETRY_EVERY = 10;
    static constexpr int CONNECT_WAIT_MS = 10;
    // How long a send waits for a client of the server mode to take bytes: its
    // sending thread must not stall behind it for long. A client that takes no
    // byte of a new row in that time is dropped; one Send waits at most twice
    // this (the rest of the previous row, then its own).
    static constexpr int SERVER_SEND_WAIT_MS = 1000;
    // How long a peer may keep part of a row without taking its rest before it
    // counts as hung and is let go, so that the next one can connect.
    static constexpr int STALLED_PEER_MS = 30000;

    CNetSocket(std::uint16_t port, const std::string& host, int mode);
    ~CNetSocket() override;
    CNetSocket(const CNetSocket&) = delete;
    CNetSocket& operator=(const CNetSocket&) = delete;

    int EnsureConnected() override;
    int Send(const char* data, int length) override;
    int IsConnected() const override;
    void Close();

    int GetError() const { return m_nError; }
    // Rows dropped whole because the rest of an earlier row could not go yet.
    long long GetRowsDropped() const { return m_rowsDropped.load(); }
    int GetMode() const { return m_nMode; }
    const sockaddr_in& GetDestination() const { return m_Dest; }
    // The listening or datagram socket; null when none could be opened.
    CSocket* GetPassiveSocket() const { return m_PassiveSock.get(); }
    // The address mode 3 sends to (255.255.255.255); tests keep to loopback's.
    static void SetBroadcastAddress(const in_addr& address);
    // Tests shorten STALLED_PEER_MS.
    void SetStalledPeerLimit(int ms) { m_stalledPeerMs = ms; }

private:
    std::unique_ptr<CSocket> OpenSocket();
    std::unique_ptr<CSocket> Accept();
    std::unique_ptr<CSocket> CreateListeningSocket(const std::string& service, const std::string& protocol,
                                                   int backlog, std::string& errorText);
    void DropConnection();
    // A row on the TCP connection, after the rest of the previous one.
    int SendRow(const char* data, int length);
    // Looks the host up (or waits on for the look-up still running): 1 found,
    // 0 not yet (tried again later), -1 never (the endpoint turns inert).
    int ResolveHost(int waitMs);

    std::string m_sHost;
    std::unique_ptr<CHostLookup> m_Lookup; // while a look-up of the host runs on
    bool m_bHostPending = false;           // no address yet: nothing is sent
    sockaddr_in m_Dest{};
    std::unique_ptr<CSocket> m_DataSock;
    std::string m_unsent; // the rest of a row the peer has part of
    std::chrono::steady_clock::time_point m_unsentSince; // when the row was part sent
    int m_stalledPeerMs = STALLED_PEER_MS;
    std::atomic<long long> m_rowsDropped{0};
    std::atomic<int> m_bConnected{0};
    int m_nError = 0;
    std::uint16_t m_nPort = 0;
    int m_nCalls = 0;
    std::unique_ptr<CSocket> m_PassiveSock;
    int m_nMode = 0;
};
