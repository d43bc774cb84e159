#pragma once
// A gyro compass sending heading sentences (HDT of any talker). Its heading,
// corrected by a fixed offset, replaces the GPS course as the survey's heading.
//
// Threads: ParseString runs on every reading client's thread; the heading is
// atomic and read by any thread. Serialize and the settings belong to the UI thread.
#include "devices/SerialDevice.h"

#include <atomic>

class CGyro : public CSerialDevice
{
    DECLARE_SERIAL(CGyro)

public:
    static constexpr int RECORD_VERSION = 2;

    CGyro();
    ~CGyro() override;

    void Serialize(CArchive& ar) override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetChannelName(int index, std::string& text) override;
    int Configure() override;

    // Degrees, not wrapped into 0 .. 360; 0 before the first sentence.
    double GetHeading() const { return m_heading.load() / 1000.0; }

    double m_correction = 0.0;

private:
    int m_objectVersion = 0;
    std::atomic<int> m_heading{0};
};

// Live gyros of the program (the catalogue allows one).
int GetGyroCount();

// Runs the common serial settings dialog of the gyro (template 165) or the
// echo sounder (327) over the device's alias, terminator and pattern choice
// (item 0 "Not used", item k user pattern k-1); a chosen pattern brings its
// terminator, line length and field count. Stores everything on OK and
// returns 1 then, 0 on Cancel. correction may be null (no such field).
int RunSentenceDeviceDialog(CSerialDevice& device, int templateId, int configured, int& selected, double* correction);
