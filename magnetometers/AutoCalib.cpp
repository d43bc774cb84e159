/*
 * Fits a least-squares line from raw readings to reference values, writes the result as a text
 * report, and keeps a running average of live readings. FitCalibration fills in the predictions
 * that FormatCalibReport prints, so it has to run first. CCalibAverage guards its numbers with a
 * timed lock, and a reading that cannot get it in time is dropped.
 */
#include "AutoCalib.h"

#include "platform/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kDegree = 0.017453292519943295;

} // namespace

int FitCalibration(std::vector<CalibPoint>& points, int mode, double& scale, double& bias)
{
    const double n = static_cast<double>(points.size());
    if (points.size() < 2)
        return 0;
    double sxx = 0, sx = 0, sxy = 0, sy = 0;
    for (const CalibPoint& p : points) {
        // Pitch and roll are fitted on the sine: 30 degrees enters as 500.
        const double y = mode == 1 ? 1000.0 * std::sin(p.value * kDegree) : p.value;
        sxx += p.reading * p.reading;
        sx += p.reading;
        sxy += p.reading * y;
        sy += y;
    }
    // Zero when all readings are equal, since no slope can then be found.
    const double d = n * sxx - sx * sx;
    if (std::fabs(d) < 1e-7)
        return -1;
    // Readings 1 and 3 with values 5 and 9 give d = 2 x 10 - 4 x 4 = 4, scale = (2 x 32 - 14 x 4)
    // / 4 = 2 and bias = (14 x 10 - 32 x 4) / 4 = 3.
    scale = (n * sxy - sy * sx) / d;
    bias = (sy * sxx - sxy * sx) / d;
    for (CalibPoint& p : points) {
        double predicted = p.reading * scale + bias;
        // Back to degrees, so the difference is in the unit of the value. Beyond 1000 either way
        // the arcsine is NaN.
        if (mode == 1)
            predicted = std::asin(predicted / 1000.0) / kDegree;
        p.predicted = predicted;
        p.difference = p.value - predicted;
    }
    return 1;
}

bool AngleOffset(double scale, double bias, double& x0)
{
    if (scale == 0)
        return false;
    x0 = std::fabs(bias / scale);
    return true;
}

std::string FormatCalibReport(const std::string& title, int mode, const std::vector<CalibPoint>& points,
                              double scale, double bias, bool lineReader)
{
    std::string r = title + " " + (mode == 1 ? "PITCH / ROLL CALIBRATION" : "DEPTH /ALT CALIBRATION");
    r += "# Reading\tValue\tPred.\tDifference";
    int i = 1;
    for (const CalibPoint& p : points)
        r += "\n" + Format("%d %.2lf\t%.2lf\t%.2lf\t%.2lf\t", i++, p.reading, p.value, p.predicted, p.difference);
    r += Format("\n Results  scale: %lf     bias: %lf\n", scale, bias);
    double x0 = 0;
    r += AngleOffset(scale, bias, x0) ? Format("\n Roll/Pitch bias: %lf\n", x0) : "\n Roll/Pitch bias: n/a\n";
    if (lineReader && scale != 0) {
        r += "K-T64 setup values:\n";
        // Whole units of 0.00001, matching the 5 decimals reported below: a scale of -0.0125
        // prints 1250.
        r += Format("depth  scale factor : %lld\n", std::llround(std::min(std::fabs(scale) * 100000, 1e18)));
        r += Format("depth  bias sign (0 = add, 1=subtract) :%d\n", bias > 0 ? 0 : 1);
        // a scale near zero makes x0 astronomic: bound it before it becomes an integer
        r += Format("depth  bias : %lld\n", std::llround(std::min(x0, 1e18)));
        r += Format("depth  decimals : %d\n", 5);
    }
    return r;
}

void CCalibAverage::AddReading(double value)
{
    CTimedLock lock(m_lock, 1000);
    if (!lock.Locked() || !m_allowed)
        return;
    // Both limits are included; a reading outside them does not change the last value either.
    if (value < static_cast<double>(m_min) || value > static_cast<double>(m_max))
        return;
    // Weights the old mean by its count: mean 10 of 2 readings, then 16, gives (16 + 20) / 3 = 12.
    // At count 0 the old mean is ignored, which Take relies on.
    m_average = m_count == 0 ? value : (value + m_count * m_average) / (m_count + 1);
    m_last = value;
    ++m_count;
}

bool CCalibAverage::Reset(DWORD timeoutMs)
{
    CTimedLock lock(m_lock, timeoutMs);
    if (!lock.Locked())
        return false;
    m_average = 0;
    m_count = 0;
    return true;
}

// The average restarts because its readings were admitted under the old limits.
bool CCalibAverage::SetRange(unsigned minimum, unsigned maximum, DWORD timeoutMs)
{
    CTimedLock lock(m_lock, timeoutMs);
    if (!lock.Locked())
        return false;
    m_min = minimum;
    m_max = maximum;
    m_average = 0;
    m_count = 0;
    return true;
}

void CCalibAverage::GetRange(unsigned& minimum, unsigned& maximum)
{
    CTimedLock lock(m_lock, INFINITE);
    minimum = m_min;
    maximum = m_max;
}

bool CCalibAverage::Read(double& last, double& average, int& count, DWORD timeoutMs)
{
    CTimedLock lock(m_lock, timeoutMs);
    if (!lock.Locked())
        return false;
    last = m_last;
    average = m_average;
    count = m_count;
    return true;
}

// The average itself stays, so a second call with no reading in between returns the same number.
double CCalibAverage::Take()
{
    CTimedLock lock(m_lock, INFINITE);
    m_count = 0;
    return m_average;
}
