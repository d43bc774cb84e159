#pragma once
// Gamma-ray spectrometers on a serial port: the GR800 sends each reading as a
// line of hexadecimal text with a check digit; the GR-820 sends binary records
// that begin with the sync pair "UU" and carry a 16-bit word-sum checksum. The
// GR-820's own device client cuts those records out of the link's byte ring.
//
// Threads: settings, Configure and Serialize belong to the UI thread while the
// device is stopped. ParseString and ParseCounts run on the processing thread
// and display pumps and keep no state. Each GR-820 client keeps its own record
// state and is read only by its one consumer, under the device's record lock.
#include "devices/SerialDevice.h"
#include "devices/SerialDeviceClient.h"
#include "devices/links/SerialClient.h"
#include "platform/TimeStamp.h"

#include <string>
#include <vector>

// The record length in bytes of a GR-820 channel mode; 0 for an unknown mode.
int GR820RecordLength(int mode);
// True when the 16-bit little-endian words of the record sum to 0 modulo 65536.
bool GR820ChecksumOk(const unsigned char* record, int length);

class CGR800 : public CSerialDevice
{
    DECLARE_SERIAL(CGR800)

public:
    CGR800();
    void Serialize(CArchive& ar) override;
    int Configure() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
};

class CGR820 : public CSerialDevice
{
    DECLARE_SERIAL(CGR820)

public:
    CGR820();
    ~CGR820() override;
    void Serialize(CArchive& ar) override;
    CDeviceClient* CreateDeviceClient(int minIntervalMs) override;
    int Configure() override;
    int ParseCounts(const void* data, double time, CSampleRing* ring) override;

    virtual int GetRecordLength() const { return m_recordLength; }
    virtual int GetChannelMode() const { return m_channelMode; }
    // The record length from the channel mode; an unknown mode becomes 0.
    virtual void SetRecordLength();

    int m_channelMode = 0;
    int m_recordLength = 64;
};

class CGR820DeviceClient : public CSerialDeviceClient
{
    DECLARE_SERIAL(CGR820DeviceClient)

public:
    CGR820DeviceClient();
    ~CGR820DeviceClient() override;
    void Serialize(CArchive& ar) override;
    // The next whole record: its length and time, 0 when none is complete
    // yet, -1 without an open link.
    int ReadString(std::string& line, double* time) override;
    // The record followed by its text time stamp and CR LF.
    int GetStringTimeFormatted(std::string& line, double* time = nullptr) override;
    // Parses the ROI sums of the next record; -10 without device.
    int ProcessData(CSampleRing* ring) override;

    // The clients that exist (any thread).
    static int GetLiveCount();

private:
    // One step of the record state machine per byte, under the device's lock.
    int ReadRecordLocked(std::string* out, TimeStamp* stamp);

    int m_state = 0;
    int m_index = 0;
    std::vector<unsigned char> m_record;
    unsigned char m_roi[32] = {};
    CSerialClient::ReadMark m_mark;
    TimeStamp m_time{};
};
