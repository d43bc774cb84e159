/*
 * Joins the fix, magnetometer and target stores in one object and turns a cable length into a
 * position. The layback computed from cable, shift and sensor depth becomes the distance that
 * TrackPositionBehind walks back along the track.
 */
#include "interpolator/GpsMagn.h"

#include "interpolator/geodesy/Utm.h"

gps_magn::gps_magn(double dilutionThreshold, int gpsLogLimit, int fixCapacity, int gpsLogRing, int gpsLogRecord,
                   const char* gpsName, int halfWidth, int rows, int channels, int magCapacity, int magLogRing,
                   int magLogTemp, const char* magName, int magLogLimit, int targetCount)
    : Gps(0, 0, 0, dilutionThreshold, gpsLogLimit, fixCapacity, gpsLogRing, gpsLogRecord, gpsName, halfWidth),
      Magn(rows, channels, magCapacity, magLogRing, magLogTemp, magName, magLogLimit),
      TrackPoint(targetCount)
{
    // The bases are built by now, so these are the capacities they really got.
    AllocateArrays(Gps::GetCapacity(), Magn::GetCapacity());
}

void gps_magn::SetFullGradient(double separation, double lag, int first, int second)
{
    // Sensor numbers out of range leave the present pair in place; valid ones replace it and its
    // entries.
    if (first < 1 || second < 1 || first > m_rows || second > m_rows)
        return;
    m_gradient = std::make_unique<CFullGradient>(separation, lag, first - 1, second - 1, 1024);
}

double gps_magn::CorrectedHeading() const
{
    // Tested before the subtraction, which would make the marker look like a real heading.
    if (m_heading == 99999.0f)
        return 99999.0;
    return static_cast<double>(m_heading) - GetGridConvergence();
}

int gps_magn::SamplePositions(int index, unsigned int time, double cable, double* gpsX, double* gpsY, double* layX,
                              double* layY, int* quality, float* height, double* direction)
{
    const double L = Layback(cable, m_shift, SampleDepth(index));
    return TrackPositionBehind(index, time, L, gpsX, gpsY, layX, layY, quality, height, direction);
}

int gps_magn::LaybackPosition(int index, unsigned int time, double* gpsX, double* gpsY, double* layX, double* layY,
                              int* quality, float* height, double* direction)
{
    return SamplePositions(index, time, m_cable, gpsX, gpsY, layX, layY, quality, height, direction);
}
