#pragma once
// One consumer's attachment to a device: its own read position and pacing.
#include "platform/WinTypes.h"
#include "platform/Object.h"

#include <string>
#include <vector>

class CArchive;
class CDevice;
class CSampleRing;

class CDeviceClient : public CObject
{
    DECLARE_SERIAL(CDeviceClient)

public:
    CDeviceClient() = default;
    CDeviceClient(const CDeviceClient&) = delete;
    CDeviceClient& operator=(const CDeviceClient&) = delete;

    // The order of these operations is part of the client contract
    // (GetRuntimeClass comes first, from DECLARE_SERIAL).
    ~CDeviceClient() override;
    // The client record of the survey file (object version 1).
    void Serialize(CArchive& ar) override;
    // Attach and Detach change the device's client list under its mutex.
    virtual int Attach(CDevice* device);
    virtual int Detach();
    virtual int ReadString(std::string& line, double* time);
    virtual int GetBufferFill();
    virtual int GetPendingBytes();
    virtual double GetLineDelay();
    virtual double GetLastLineTime();
    virtual double GetLastDeliveredTime();
    virtual int GetStringTimeFormatted(std::string& line, double* time = nullptr);
    virtual int ProcessData(CSampleRing* ring);
    virtual int SetPrefixFilter(const std::vector<std::string>& prefixes, int policy, int loggedData);
    virtual void SetMinInterval(int ms);
    virtual void WakeUp();
    // After a read found nothing: waits up to ms for the next line, returning
    // early on WakeUp. Clients without a line event pause briefly instead.
    virtual void WaitForData(DWORD ms);
    // How many records the reads have taken off the device's link, whether
    // they made a sample or not; 0 for clients that do not read records.
    virtual unsigned GetRecordsRead() const { return 0; }
    // How long a read waits for a line when none is there: the links' wait
    // (GetReadWaitMs) by default; 0 never waits, for an owner that waits in
    // WaitForData itself, outside its locks. Set before the owner's thread reads.
    void SetReadWait(int ms) { m_readWaitMs = ms; }
    int GetReadWait() const { return m_readWaitMs; }

    CDevice* GetDevice() const { return m_device; }
    int GetIndex() const { return m_index; }
    void SetIndex(int index) { m_index = index; }
    int GetVersion() const { return m_version; }

protected:
    int m_version = 1;
    CDevice* m_device = nullptr;
    int m_index = -1;
    int m_readWaitMs = -1; // below 0: the links' wait
};
