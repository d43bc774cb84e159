#pragma once
// The device client of every device fed by a link: one reader of the link's
// ring per consumer, lines filtered by their first characters.
#include "DeviceClient.h"

#include <memory>
#include <string>
#include <vector>

class CSerialClient;

class CSerialDeviceClient : public CDeviceClient
{
    DECLARE_SERIAL(CSerialDeviceClient)

public:
    CSerialDeviceClient() = default;
    ~CSerialDeviceClient() override;

    // The client record inside the device's record (own version 1, then the base record).
    void Serialize(CArchive& ar) override;
    // Next line through the prefix filter: its length and time (ms), 0 when
    // none, or the reader's negative code (-1 link closed, -2 too long, -3 no
    // terminator, -4 no line buffer).
    int ReadString(std::string& line, double* time) override;
    int GetBufferFill() override;
    int GetPendingBytes() override;
    double GetLineDelay() override;
    double GetLastLineTime() override;
    double GetLastDeliveredTime() override;
    // Next line with its text time stamp, for the raw data file; with
    // unfiltered logging every line.
    int GetStringTimeFormatted(std::string& line, double* time = nullptr) override;
    // Reads a line and lets the device parse it; -10 without a device.
    int ProcessData(CSampleRing* ring) override;
    // Policy 0: only lines that begin with a listed prefix; 1: all but those.
    int SetPrefixFilter(const std::vector<std::string>& prefixes, int policy, int unfilteredLogging) override;
    void SetMinInterval(int ms) override;
    void WakeUp() override;
    void WaitForData(DWORD ms) override;
    unsigned GetRecordsRead() const override;
    // Attaches to the device and a new reader to its link; 1, or 0 (the client
    // is detached again and the caller deletes it). hexOption is the device's
    // hex display option, used on COM, replay, network and driver links.
    virtual int Init(CDevice* device, int timeStampMode, int maxLength, int terminator, int hexOption = 0);

    // The line ProcessData read last: 1 and a copy when it holds text, else 0.
    int ReadLineRaw(std::string& line) const;
    void ClearLine();

    CSerialClient* GetReader() const { return m_reader.get(); }
    int GetOwnVersion() const { return m_ownVersion; }
    int GetPrefixPolicy() const { return m_prefixPolicy; }

private:
    // The shared read path under the device mutex.
    int ReadFiltered(char* buffer, double* time, bool stamped);
    bool PassesFilter(const char* buffer) const;
    void FreeReader();

    int m_ownVersion = 1;
    int m_maxLength = 0;
    std::unique_ptr<char[]> m_lineBuffer;  // the line ProcessData hands to the parser
    std::unique_ptr<char[]> m_readBuffer;  // the other reads
    std::vector<std::string> m_prefixes;
    int m_prefixPolicy = 1;
    int m_unfilteredLogging = 0;
    std::unique_ptr<CSerialClient> m_reader;
};
