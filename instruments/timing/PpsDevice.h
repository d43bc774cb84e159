#pragma once
// The pulse-per-second device: a GPS receiver's second marks wired to the
// time card's event input, one sample of value 0 per pulse at the card's time,
// with optional interval filtering by the link.
//
// Threads: Start, Configure and the settings belong to the UI thread;
// ParseString runs on the processing thread and display pumps and only reads.
#include "devices/Device.h"

#include <atomic>

class CPpsDevice : public CDevice
{
    DECLARE_SERIAL(CPpsDevice)

public:
    CPpsDevice();
    ~CPpsDevice() override;

    void Serialize(CArchive& ar) override;
    CDeviceClient* CreateDeviceClient(int minIntervalMs) override;
    int Start() override;
    int Configure() override;
    int GetDescription(std::string& text) override;
    int GetShortDescription(std::string& text) override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int PortSettingDialog() override { return 1; }

    int m_filterMode = 0;
    double m_tolerance = 5.0;
    double m_interval = 1000.0;
    int m_carried1 = 7;
    int m_interruptNumber = 0;
    int m_carried3 = 1;
};

// The client of the event-line devices (pulse, trigger): stamped lines of at
// most 300 bytes ended by a line feed; null when it cannot attach.
CDeviceClient* CreateEventLineClient(CDevice* device, int minIntervalMs);
// The description of the devices named by type and alias: type name,
// separator, alias; 1, as a description call returns.
int NameAliasText(const CDevice& device, const char* separator, std::string& text);
// The event-line devices' parse: one sample of value 0 at the line's time;
// a line starting with 'E' (the link's filtering failed) also shows the
// device's hidden alarm window with failureText. -1 without a ring.
int ParseEventLine(CDevice& device, const char* line, double time, CSampleRing* ring, const char* failureText);
