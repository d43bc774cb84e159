#pragma once
// The link every serial instrument gets: a COM port or a network endpoint as
// the network link, or, when its COM number is in the real-time serial
// driver's port mapping, that driver's port, whose reader hands over lines
// already framed and stamped.
#include "CommDrvService.h"
#include "TCPConnection.h"
#include "WCSCSerial.h"

#include <atomic>
#include <cstdint>

class CWSCSSerialConnection : public CTCPConnection
{
public:
    CWSCSSerialConnection();
    CWSCSSerialConnection(const std::string& host, const std::string& service, const std::string& protocol);
    ~CWSCSSerialConnection() override;

    int Open(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits) override;
    int CloseConnection() override;
    // The shared-link rule: 0 while other devices share the link (it stays
    // open for them), 1 for the last user, with the link closed.
    int Release() override;
    int GetLinkType() override;
    int SetEndpoint(const std::string& host, const std::string& service, const std::string& protocol,
                    std::string* errorText) override;
    int Write(const char* bytes, int count) override;
    // Line delimiter and event wait of the driver port reader.
    void SetDriverOptions(int delimiter, int waitMs) override;
    void SetTransportMode(int mode) override;
    int Init(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits) override;
    int WriteByte(BYTE byte) override;
    int ReadAvailable(char* buffer, int size) override;
    int OpenPort() override;
    int ApplyPortSettings() override;
    void Cleanup() override;
    int ReaderLoop() override;
    // One complete line or record from the driver port reader: stored whole
    // with the given stamp for every reader, or dropped whole (0) when the
    // slowest reader has no room for it. No events are set.
    int ProcessDriverData(const char* bytes, int count, const TimeStamp& stamp) override;

    int IsDriverActive() const { return m_driverActive.load(); }
    CWCSCSerial& GetDriverPort() { return m_driverPort; }
    const CommDrvPortRecord& GetPortRecord() const { return m_portRecord; }
    int GetDelimiter() const { return m_delimiter; }
    int GetWaitMs() const { return m_waitMs; }

protected:
    // True when the COM number is in the driver service's port mapping.
    bool IsDriverPort(int comNumber) const;

    static int DeliverLine(void* user, const char* bytes, int count, const TimeStamp& stamp);
    static int DeliverRecord(void* user, const char* bytes, int count, const TimeStamp& stamp);
    int OpenDriverPort();

    std::atomic<int> m_driverActive{0};
    // Bytes of raw counter the driver port reader puts behind each record; 0 for lines or without it.
    std::atomic<int> m_rawCounterBytes{0};
    CWCSCSerial m_driverPort;
    CommDrvPortRecord m_portRecord;
    CCommDrvService* m_service = nullptr;
    std::uint16_t m_driverBaudCode = 0;
    BYTE m_delimiter = 10;
    int m_waitMs = 1000;
};
