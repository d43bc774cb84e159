#pragma once
// The network link: the COM port of CSerial, or, in transport mode 1, a TCP
// client, a UDP port or a UDP multicast group, read by the replay link's
// thread into the same ring and readers.
#include "SerialDemo.h"
#include "platform/Socket.h"

#include <memory>
#include <mutex>
#include <string>

class CTCPConnection : public CSerialDemo
{
public:
    CTCPConnection();
    CTCPConnection(const std::string& host, const std::string& service, const std::string& protocol);
    ~CTCPConnection() override;

    int CloseConnection() override;
    int Release() override;
    int GetLinkType() override;
    // Socket mode only (else 0): stores the endpoint and opens it again; the
    // error text, if any, goes to errorText. 1 when the socket opened.
    int SetEndpoint(const std::string& host, const std::string& service, const std::string& protocol,
                    std::string* errorText) override;
    int Write(const char* bytes, int count) override;
    void SetDriverOptions(int delimiter, int value) override;
    void Purge(DWORD flags) override;
    void SetTransportMode(int mode) override;
    int Init(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits) override;
    int WriteByte(BYTE byte) override;
    int ReadAvailable(char* buffer, int size) override;
    int OpenPort() override;
    int ApplyPortSettings() override;
    void Cleanup() override;
    int ReaderLoop() override;

    // Opens the endpoint: "udp" a local port, "ip" a multicast group (host),
    // any other protocol a stream connection to host:service. The socket, or
    // null with the error text.
    std::shared_ptr<CSocket> OpenSocket(const std::string& host, const std::string& service,
                                        const std::string& protocol, std::string& errorText);
    // 1 when every byte went, else 0 (the socket stays open).
    int SendAll(CSocket& socket, const char* bytes, int count);

    std::string GetErrorText();
    bool HasSocket();
    bool IsSocketMode() const { return m_transportMode != 0; }

    // Interface (dotted address) on which multicast links join their group;
    // empty or "0.0.0.0": the system's default interface.
    static void SetMulticastInterface(const std::string& address);
    // How long a connect may take before the link reports it unreachable.
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int READ_WAIT_MS = 2000;

protected:
    // Ends the network reader: marks closed, wakes the socket and joins.
    void StopNetworkReader();
    void CloseSocket();
    void WakeSocket();
    std::shared_ptr<CSocket> CurrentSocket();
    void Reconnect();
    int OpenSocketLocked();

private:
    std::string m_host;
    std::string m_service;
    std::string m_protocol;
    std::string m_errorText; // last socket error
    std::mutex m_socketPtrMutex; // guards the pointer only; I/O runs under the socket lock
    std::shared_ptr<CSocket> m_socket;
};
