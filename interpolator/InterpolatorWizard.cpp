// The interpolator wizard's geometry: sensor points and gradient from a few distances.
#include "interpolator/Interpolator.h"
#include "magnetometers/T70ChannelDefaults.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace {

constexpr double kDegPerRad = 180.0 / std::numbers::pi;

// Callers pass a non-negative distance and put the side into the azimuth, 90 or 270, so a sign
// must not reach this helper.
CInterpolator::PosPoint Shifted(double distance, double azimuth)
{
    CInterpolator::PosPoint p;
    p.type = 1;
    p.distance = static_cast<float>(distance);
    p.azimuth = static_cast<float>(azimuth);
    return p;
}

} // namespace

// A nonzero keepOutputs leaves the channel table, correction coefficients and output destinations
// as they were; the rest is overwritten on each call.
int CInterpolator::ApplyWizardSettings(int inUse, double centralMeridian, double a, double b, double c, double c1,
                                       double c2, double d, int geometry, void*, void*, int reverse, int keepOutputs)
{
    m_bEnabled = inUse;
    m_dCableLayback = a + b;
    m_dGpsTowDistance = a;
    m_iSpareFlag = 0;

    if (!keepOutputs) {
        const T7xCalibrationEntry* table = GetT70ChannelDefaults();
        for (int r = 0; r < SENSORS; ++r)
            for (int ch = 0; ch < CHANNELS; ++ch) {
                // Without a default table the layback flags, scales and biases keep their values,
                // while both coefficients are still cleared.
                if (table) {
                    const T7xCalibrationEntry& e = table[r * T7X_CHANNELS + ch];
                    m_iLaybackChannel[r][ch] = e.nUseForLayback;
                    m_fScale[r][ch] = e.fScale;
                    m_fBias[r][ch] = e.fBias;
                }
                m_fCoefB[r][ch] = 0;
                m_fCoefC[r][ch] = 0;
            }
    }

    m_fHydrophoneX = 0;
    m_fHydrophoneY = 0;
    m_iTrkFilterSize = 2;
    m_bTrkMedian = 0;
    m_bTrkEnabled = 0;
    m_iTrkTargets = 0;
    m_bTrkGyro = 0;
    m_sTrkTargetList.clear();

    m_posPoints.clear();
    if (geometry == 1 || geometry == 0) {
        PosPoint p0, p1;
        if (geometry == 1) {
            p1 = Shifted(std::fabs(d), d >= 0 ? 90.0 : 270.0);
            // With c = 3 and d = 4, p1 lies 4 away at 90 and p0 lies 5 away at about 126.87. With
            // d = -4 the turn is subtracted instead, giving 270 and about 233.13, the mirror
            // image.
            const double turn = std::atan2(c, std::fabs(d)) * kDegPerRad;
            p0 = Shifted(std::sqrt(c * c + d * d), d >= 0 ? 90.0 + turn : 270.0 - turn);
        } else if (d < 0) {
            p0 = Shifted(std::fabs(c1) + std::fabs(d), 270.0);
            // The second point can cross the centre line: d = -1 and c2 = 3 give e = 2, so it lies
            // 2 away at 90 instead of 270.
            const double e = d + std::fabs(c2);
            p1 = Shifted(std::fabs(e), e < 0 ? 270.0 : 90.0);
        } else {
            p1 = Shifted(std::fabs(c2) + std::fabs(d), 90.0);
            // This mirrors the branch above: d = 0.5 with c1 = c2 = 1 puts p1 1.5 away at 90 and
            // p0 0.5 away at 270.
            const double e = d - std::fabs(c1);
            p0 = Shifted(std::fabs(e), e < 0 ? 270.0 : 90.0);
        }
        if (reverse)
            std::swap(p0, p1);
        m_posPoints = {p0, p1};
    } else {
        m_posPoints = {Shifted(std::fabs(d), d >= 0 ? 90.0 : 270.0)};
    }

    m_iEllipsoid = 0;
    m_dCentralMeridian = centralMeridian;
    m_bInternalUtm = 1;
    m_dFalseEasting = 0;
    m_dFalseNorthing = 0;
    m_dScaleFactor = 0.9996;

    if (!keepOutputs) {
        m_sNetHost = "localhost";
        m_iNetPort = 0;
        m_bNetEnabled = 0;
        m_szLogName = "NoFile";
        m_iSerialPort = 0;
        m_iSerialBaudIndex = 6;
        m_iSerialBaud = 9600;
        m_bSerialOut = 0;
        m_bGeographic = 1;
    }

    m_dTowPointX = 0;
    m_dTowPointY = 0;
    m_bUseTowPoint = 0;

    m_iGradSensor1 = 1;
    m_iGradSensor2 = 2;
    m_dGradSeparation = std::fabs(c1 + c2);
    m_dGradLag = m_dGradSeparation;
    // a zero separation would divide by zero in the gradient
    m_bGradient = geometry == 0 && m_dGradSeparation > 0 ? 1 : 0;

    // Start comes last because it must find the new settings in place; a disabled interpolator
    // stores them and returns 0.
    return m_bEnabled ? Start() : 0;
}
