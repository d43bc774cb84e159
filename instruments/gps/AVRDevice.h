#pragma once
// An attitude receiver sending the "AVR," sentence: yaw, tilt, range between
// the antennas, quality, PDOP and satellites. ParseString runs on every
// reading client's thread; Configure (with the GPS settings dialog) on the UI thread.
#include "devices/SerialDevice.h"

class CAVRDevice : public CSerialDevice
{
    DECLARE_SERIAL(CAVRDevice)

public:
    static constexpr int RECORD_VERSION = 1;
    // Lines this long or longer are refused.
    static constexpr int MAX_LINE = 1024;

    CAVRDevice();

    void Serialize(CArchive& ar) override;
    int Configure() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetChannelName(int index, std::string& text) override;

    int m_differential = 0;
    int m_minSatellites = 0;

private:
    int m_objectVersion = 0;
};
