#pragma once
// The GPS fix store, the magnetometer store and the target store joined: each
// side's hooks reach the others, and the layback from cable, GPS-to-tow-point
// distance and sensor depth positions the towed sensors.
// Engine thread only, under the engine mutex.
#include "interpolator/FullGradient.h"
#include "interpolator/Gps.h"
#include "interpolator/Magn.h"
#include "interpolator/TrackPoint.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class CRegExpSet;
struct ComPort;

class gps_magn : public Gps, public Magn, public TrackPoint
{
public:
    gps_magn(double dilutionThreshold, int gpsLogLimit, int fixCapacity, int gpsLogRing, int gpsLogRecord,
             const char* gpsName, int halfWidth, int rows, int channels, int magCapacity, int magLogRing,
             int magLogTemp, const char* magName, int magLogLimit, int targetCount);

    // Sensors counted from 1, within the current number of sensor rows.
    void SetFullGradient(double separation, double lag, int first, int second);
    // The heading in force (gyro or course) minus the grid convergence; 99999 when none.
    double CorrectedHeading() const;

    // --- Magn side
    int SamplePositions(int index, unsigned int time, double cable, double* gpsX, double* gpsY, double* layX,
                        double* layY, int* quality, float* height, double* direction) override;
    unsigned int LatestGpsTime() override { return LatestFixTime(); }
    void OnOutOfLimits() override {}
    void OnBackInLimits() override {}
    int TargetPosition(int target, int slot, double& x, double& y) override
    {
        return GetTargetPosition(target, slot, x, y);
    }
    int TargetCount() override { return TrackPoint::GetCount(); }
    CFullGradient* GradientPair() override { return m_gradient.get(); }
    double Heading() override { return CorrectedHeading(); }
    bool TrackBegunBy(unsigned int time) override { return HasFixAtOrBefore(time); }

    // --- TrackPoint side
    double VesselHeading() override { return CorrectedHeading(); }
    double DepthSource() override { return m_ready ? m_laybackDepth : 99999.0; }

    // --- Gps side
    int WantsTimeBase() override { return m_ready; }
    int HasTimeBase() override { return m_timeBaseKnown; }
    int GetTargetCount() override { return TrackPoint::GetCount(); }
    const TRACKDATA* GetTargetRecord(int index) override { return GetRecord(index); }
    int ParseTargetLine(std::string_view line) override { return ParseLine(line); }
    int StoreTargets(int fix) override { return TrackPoint::StoreTargets(fix); }
    int InterpolateTargets(int c, int n, int slot, double f, double x, double y, const double*) override
    {
        return TrackPoint::InterpolateTargets(c, n, slot, f, x, y);
    }
    int OnTowPointFound(int slot, double* x, double* y) override { return PointBehindSample(slot, x, y); }
    double HeadingAt(unsigned int) override { return CorrectedHeading(); }
    // Antenna and layback point at a time with the stored cable length; index a
    // slot of the magnetometer store (its depth is taken).
    int LaybackPosition(int index, unsigned int time, double* gpsX, double* gpsY, double* layX, double* layY,
                        int* quality, float* height, double* direction);

    // --- direct-port mode: this object reads a GPS, a magnetometer, a target
    // and a heading port itself, configures the magnetometer and sets its
    // clock. The collection engine builds it with no ports and never enters it.
    enum { PORT_GPS, PORT_MAG, PORT_TARGET, PORT_HEADING, PORT_COUNT };
    // Any port may be null; each present one ends its records with CR.
    void SetPorts(ComPort* gps, ComPort* mag, ComPort* target, ComPort* heading);
    void StartPortProcessing() { m_portProcessing = 1; }
    // Writes the command to the magnetometer's port once the previous echo
    // came (m_echoTimeoutS at most). 1 sent.
    int SendCommand(const char* command) override;
    // The whole configuration sequence, each command after the previous
    // echo; 1 and the store ready, 0 when an echo did not come.
    int ConfigureMagnetometer() override;
    // One step of setting the magnetometer's clock from a GPS fix: second,
    // minute, hour, day of year (then the clock start with a delayed start).
    // 1 when the sequence is complete, 0 while it goes on, -1 on a failed send.
    int SetMagTimeFromGps(int day, int month, int year, int hour, int minute, int second);
    // The heading of the last complete "$HEHDT" sentence in text; 1 when found.
    int ParseHeading(const char* text);
    // A GPS position sentence through the receiver's rules (m_gpsRules,
    // m_gpsPattern) into the fix store; 1 taken.
    int ParseGpsText(const std::string& line);
    // Reads every port's records into their stores.
    void SyncRawPorts();
    // One pass of the run loop: all ports read, then their records handled.
    void RunLoop(int waitMs = 100);

    ComPort* m_ports[PORT_COUNT] = {};
    int m_portActive[PORT_COUNT] = {};
    int m_portSynced[PORT_COUNT] = {};
    int m_portErrors[PORT_COUNT] = {};
    int m_errorLimit[PORT_COUNT] = {5, 5, 5, 5};
    double m_flowTimeoutS[2] = {10.0, 10.0}; // GPS, magnetometer
    float m_triggerInterval = 30.0f;
    double m_echoTimeoutS = 10.0;
    int m_portProcessing = 0;
    int m_portFailure = 0;
    int m_delayedClockStart = 0;
    int m_delaySeconds = 0;
    // Clock setting progress: seconds, minutes, hours and day sent.
    int m_secondsSet = 0, m_minutesSet = 0, m_hoursSet = 0, m_daySet = 0;
    int m_clockMinute = -1;
    const CRegExpSet* m_gpsRules = nullptr;
    int m_gpsPattern = 0;
    double m_gpsDayMs = 0; // midnight UTC of the fixes' day, ms since 1970

    float m_heading = 99999.0f;
    int m_timeBaseKnown = 0;

protected:
    std::unique_ptr<CFullGradient> m_gradient;

private:
    // Reads the port's terminated records; -1 when it failed to synchronise.
    int ReadRecords(int which, std::vector<std::string>& records);
    void DisablePort(int which, const char* message);
    // Runs the ports until the pending echo came or the limit passed.
    int WaitForEcho();
    std::chrono::steady_clock::time_point m_lastData[2];
};
