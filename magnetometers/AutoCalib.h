#pragma once
// The automatic calibration of an analog channel against reference values:
// the running average of live readings (fed from a device's thread), the
// least-squares line through the calibration points and the report file.
#include "platform/Sync.h"

#include <atomic>
#include <string>
#include <vector>

struct CalibPoint
{
    double reading = 0;
    double value = 0;
    double predicted = -99999;
    double difference = -99999;
};

// Mode 0 depth/altitude, mode 1 pitch/roll (values in degrees, fitted as
// 1000 x sin). 1 when fitted (scale, bias and every point's prediction set),
// 0 with fewer than two points, -1 when the readings cannot give a line
// (scale and bias then keep their values).
int FitCalibration(std::vector<CalibPoint>& points, int mode, double& scale, double& bias);

// |bias / scale|, the angle sensor's x0; false for a zero scale.
bool AngleOffset(double scale, double bias, double& x0);

// The report file's bytes; lineReader adds the T64 set-up block.
std::string FormatCalibReport(const std::string& title, int mode, const std::vector<CalibPoint>& points,
                              double scale, double bias, bool lineReader);

// The running average of the readings within a range.
// Threads: AddReading from the feeding device's thread, the rest on the UI
// thread; one timed lock guards the average, the count and the range.
class CCalibAverage
{
public:
    // Skipped when the lock is not had within 1000 ms or readings are stopped.
    void AddReading(double value);
    // Stops (false) or resumes taking readings.
    void Allow(bool on) { m_allowed = on; }
    bool IsAllowed() const { return m_allowed; }
    // Average 0, count 0 (lock within timeoutMs); false when skipped.
    bool Reset(DWORD timeoutMs = 5000);
    bool SetRange(unsigned minimum, unsigned maximum, DWORD timeoutMs = 5000);
    void GetRange(unsigned& minimum, unsigned& maximum);
    // The last reading, the average and the count; false when skipped.
    bool Read(double& last, double& average, int& count, DWORD timeoutMs = 1000);
    // The average, the count starting afresh.
    double Take();

private:
    CTimedMutex m_lock;
    std::atomic<bool> m_allowed{true};
    double m_average = 0;
    double m_last = 0;
    int m_count = 0;
    unsigned m_min = 0;
    unsigned m_max = 99999;
};
