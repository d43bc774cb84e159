#pragma once
// The GPS fix store, the magnetometer store and the target store joined: each
// side's hooks reach the others, and the layback from cable, GPS-to-tow-point
// distance and sensor depth positions the towed sensors.
// Engine thread only, under the engine mutex.
#include "interpolator/FullGradient.h"
#include "interpolator/Gps.h"
#include "interpolator/Magn.h"
#include "interpolator/TrackPoint.h"

#include <memory>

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
    // Antenna and layback point at a time with the stored cable length.
    int LaybackPosition(int index, unsigned int time, double* gpsX, double* gpsY, double* layX, double* layY,
                        int* quality, float* height, double* direction);

    float m_heading = 99999.0f;
    int m_timeBaseKnown = 0;

protected:
    std::unique_ptr<CFullGradient> m_gradient;
};
