#pragma once
// The survey's GPS receiver: NMEA position sentences (GGA of any talker, the
// PTNL GGK form, or a user sentence pattern) become samples of eight channels,
// VTG sentences set course and speed, and the last fix is kept for the map,
// flags, comments and man over board. At most one per survey.
//
// Threads: ParseString runs on the processing thread and on every display's
// pump, possibly on the same line at once; CheckQuality on the processing
// thread; DecodeString on the printing's reader of the recorded file. GetLastFix
// runs on any thread: the four fix values and whether a fix has come in are
// written and read only under the fix mutex. Course, speed and the selected pattern are
// atomic. Configure, Start, PortSettingDialog and Serialize belong to the UI
// thread.
#include "devices/GpsFix.h"
#include "devices/SerialDevice.h"

#include <atomic>
#include <mutex>
#include <string>

class CGps : public CSerialDevice, public IGpsFixSource
{
    DECLARE_SERIAL(CGps)

public:
    static constexpr int RECORD_VERSION = 4;
    static constexpr int CHANNELS = 8;
    // Course times 1000 until the first VTG sentence.
    static constexpr int NO_COURSE = 9999000;

    CGps();
    // The survey wizard's GPS: configured at once.
    CGps(int port, int baud, int differential, int minSatellites, const char* alias);
    ~CGps() override;

    void Serialize(CArchive& ar) override;
    void CheckQuality(double time, int count, const double* values) override;
    int ShowDisplay() override;
    int Start() override;
    int Configure() override;
    int GetDescription(std::string& text) override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    // A recorded line read for the printing: its sample only. What the file
    // holds was not received now, so neither fix nor course and speed change.
    int DecodeString(const char* line, double time, CSampleRing* ring, int length) override;
    int OnNewSample(SampleRecord* sample) override;
    int GetChannelName(int index, std::string& text) override;
    int PortSettingDialog() override;

    // 0 before the first fix has come in (a position sentence of quality 0
    // gives a sample but no fix), or when the fix mutex was not had within
    // 1000 ms (nothing written).
    int GetLastFix(double* lon, double* lat, double* time, double* utcSeconds = nullptr) override;
    double GetHeading() const { return m_course.load() / 1000.0; }
    double GetSpeed() const { return m_speed.load() / 1000.0; }
    // Whether a recorded line is a position sentence of the chosen parser.
    int IsPositionSentence(const std::string& line) const;

    int GetSelectedPattern() const;
    void SetSelectedPattern(int pattern);

    int m_differential = 0;
    int m_minSatellites = 0;
    int m_minQc = 2;
    int m_verifyChecksum = 1;

private:
    // live: the line was received now, and its fix, course and speed are kept.
    int Parse(const std::string& text, double time, CSampleRing* ring, bool live);
    int ParseBuiltIn(const std::string& line, double time, CSampleRing* ring, bool live);
    int ParseWithPattern(const std::string& line, double time, CSampleRing* ring, int pattern, bool live);
    // A position sentence that reported a fix came in: the new fix.
    void StoreFix(double lon, double lat, double time, double utcSeconds);
    void PushSample(CSampleRing* ring, double time, const double (&values)[CHANNELS]);

    int m_objectVersion = 0;
    std::mutex m_fixLock;
    double m_fixLon = 0;
    double m_fixLat = 0;
    double m_fixTime = 0;
    double m_fixUtc = 0;
    // Set by the first fix: a real fix may lie at 0, 0, so the values cannot tell.
    bool m_hasFix = false;
    std::atomic<int> m_course{NO_COURSE};
    std::atomic<int> m_speed{0};
};

// Live GPS devices of the program (the catalogue allows one).
int GetGpsCount();

// 1 when the line passes the NMEA checksum: always while enabled is 0 or the
// program setting "CHECK GPGGA CHECKSUM" is off; otherwise every character
// must be printable, CR or LF, and the two upper-case hexadecimal digits after
// the first '*' must equal the XOR from the second character up to it. A line
// without '*' passes.
int NmeaChecksumOk(const std::string& line, int enabled);
// hhmmss.ss to seconds of day.
double NmeaTimeToSeconds(double t);
// "hh:mm:ss.sss" of seconds of day (one day past midnight is taken back).
std::string FormatTimeOfDay(double seconds);
// Course (field 1) and speed (field 5) of a VTG sentence; 0 where missing.
void ReadVtgCourseSpeed(const std::string& line, double& course, double& speed);
// Value times 1000 truncated toward zero, held to the int range.
int ToThousandths(double value);
