/*
 * Stores GPS fixes in a ring and finds where a towed point was at a given time. AddFix parses each
 * record straight into the slot at m_position, and the fix becomes part of the track only when
 * that index moves on, so a rejected fix is overwritten by the next one. Accepted fixes carry a
 * running along-track distance. TrackPositionBehind interpolates the antenna by time, then walks
 * back along that distance to the tow point. Virtual hooks supply headings and targets and may
 * replace the tow point.
 */
#include "interpolator/Gps.h"

#include "devices/Sample.h"
#include "interpolator/geodesy/EngineTime.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace {
void SetMissing(double* a, double* b, double* c, double* d)
{
    for (double* p : {a, b, c, d})
        if (p)
            *p = MISSING_VALUE;
}
}

Gps::Gps(int day, int month, int year, double /*dilutionThreshold*/, int /*logSizeLimit*/, int capacity,
         int /*logRingSize*/, int /*logRecordSize*/, const char* /*name*/, int /*halfWidth*/)
    : m_capacity(capacity)
{
    if (year != 0)
        m_baseDay = static_cast<int>(JulianDay(month, day, year));
    try {
        // A ring of fewer than two slots can never hold a pair, so it takes the same cleanup path
        // as a failed allocation.
        if (capacity < 2)
            throw std::bad_alloc();
        const size_t n = static_cast<size_t>(capacity);
        m_x.assign(n, 0.0);
        m_y.assign(n, 0.0);
        m_dilution.assign(n, 0.0f);
        m_time.assign(n, 0u);
        m_heading.assign(n, NO_HEADING);
        m_height.assign(n, 0.0f);
        m_quality.assign(n, 0);
        m_spare.assign(n, 0.0);
        m_distance.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
        // Swapping with an empty vector gives the memory back, which clear() would not. With
        // m_error set, AddFix and the lookups return before they index these empty arrays.
        for (auto* v : {&m_x, &m_y, &m_heading, &m_spare, &m_distance})
            std::vector<double>().swap(*v);
        std::vector<float>().swap(m_dilution);
        std::vector<float>().swap(m_height);
        std::vector<unsigned int>().swap(m_time);
        std::vector<int>().swap(m_quality);
        m_capacity = 0;
        m_error = 1;
    }
}

int Gps::Previous(int p) const
{
    if (p > 0)
        return p - 1;
    // Slot 0 has a predecessor only after a wrap: with capacity 100 that is slot 99, before it -1.
    return m_wrapped ? m_capacity - 1 : -1;
}

int Gps::ParseFixRecord(const double* record, int length, int& baseDay, double& x, double& y,
                        float& dilution, unsigned int& time, double& heading, float& height,
                        double& spare)
{
    // A record shorter than its values reads the rest as missing.
    auto value = [&](int i) { return i < length ? record[1 + i] : MISSING_VALUE; };
    x = value(0);
    y = value(1);
    const double q = value(2);
    // Quality has no output parameter, so it goes directly into the write slot, where AddFix tests
    // it. The range check comes first because casting NaN or an oversized double to int is
    // undefined.
    m_quality[m_position] = std::isfinite(q) && std::fabs(q) < 2e9 ? static_cast<int>(q) : static_cast<int>(MISSING_VALUE);
    height = static_cast<float>(value(4));
    dilution = 0.0f;
    spare = 0.0;
    heading = NO_HEADING;
    // baseDay is m_baseDay by reference, so the first record parsed fixes the base, even if AddFix
    // then discards that fix. It must precede RelativeMs below.
    if (baseDay == 0)
        baseDay = static_cast<int>(SetTimeBase(record[0]));
    if (WantsTimeBase() && !HasTimeBase())
        OnTimeBaseFixed();
    time = static_cast<unsigned int>(RelativeMs(record[0]));
    return 1;
}

int Gps::AddFix(const double* record, int count, int /*unused*/)
{
    if (m_error || !record)
        return 0;
    int p = m_position;
    ParseFixRecord(record, count, m_baseDay, m_x[p], m_y[p], m_dilution[p], m_time[p], m_heading[p],
                   m_height[p], m_spare[p]);
    // Quality 0 is the receiver's "no fix": its position is 0, 0 or stale, never
    // a place on the track, whatever the minimum asked for above it.
    if (m_quality[p] < std::max(m_minQuality, 1)) {
        Trace("**** Bad GPS quality: %d Discarded\n", m_quality[p]);
        return 0;
    }
    // A fix without a position would enter the track as a coordinate.
    if (m_x[p] == MISSING_VALUE || m_y[p] == MISSING_VALUE || !std::isfinite(m_x[p]) || !std::isfinite(m_y[p])) {
        TraceText("**** GPS fix without position Discarded\n");
        return 0;
    }
    OnFixAccepted();

    const double hs = HeadingAt(m_time[p]);
    if (m_headingFromTrack) {
        const int prev = Previous(p);
        // The first fix has no predecessor and so no bearing. A heading from HeadingAt, when
        // known, overwrites this one.
        m_heading[p] = prev >= 0 ? TrackBearing(m_x[prev], m_y[prev], m_x[p], m_y[p]) : NO_HEADING;
    }
    if (hs != NO_HEADING) {
        m_heading[p] = hs;
        if (m_offsetOn) {
            const double t = hs * std::numbers::pi / 180.0;
            // Turns the ship-fixed offset into the plane by a clockwise heading. At heading 90 an
            // offset of x 2, y 10 adds 10 to x and takes 2 from y: the bow points east, starboard
            // south.
            m_x[p] += m_offsetX * std::cos(t) + m_offsetY * std::sin(t);
            m_y[p] += m_offsetY * std::cos(t) - m_offsetX * std::sin(t);
        }
    } else if (m_offsetOn) {
        // Without a heading the offset cannot be turned. m_position has not moved, so the next fix
        // reuses the slot.
        return -1;
    }

    const int targets = GetTargetCount();
    if (targets > 0) {
        for (int i = 0; i < targets; ++i)
            if (!GetTargetRecord(i))
                TraceText("GPS: error getting TRACKDATA structure\n");
        StoreTargets(p);
    }

    // Two neighbours with equal times would give a zero time step in TrackPositionBehind, so the
    // newer fix replaces the older. With the write slot at 5, the fix is copied to 4, its distance
    // is rebuilt from 3, and the write slot ends at 5 again.
    if (m_time[p] == m_lastTime) {
        TraceText("\n*****     No new data from GPS      ******\n");
        TraceText("***** 2-st GPS sample replaces 1-st ******\n");
        const int prev = Previous(p);
        if (prev < 0) {
            TraceText("Can not replace 1-st sample\n");
        } else {
            // The whole fix, quality included: the replaced fix's quality would be stale.
            m_x[prev] = m_x[p];
            m_y[prev] = m_y[p];
            m_dilution[prev] = m_dilution[p];
            m_time[prev] = m_time[p];
            m_heading[prev] = m_heading[p];
            m_height[prev] = m_height[p];
            m_quality[prev] = m_quality[p];
            m_spare[prev] = m_spare[p];
            p = prev;
            m_position = p;
            if (targets > 0)
                StoreTargets(p);
        }
    }
    m_lastTime = m_time[p];

    double d = 0.0;
    const int prev = Previous(p);
    if (prev < 0) {
        m_distance[p] = 0.0;
    } else {
        d = std::hypot(m_x[p] - m_x[prev], m_y[p] - m_y[prev]);
        m_distance[p] = m_distance[prev] + d;
    }

    // One jump is skipped by returning before m_position advances. If the next fix is also beyond
    // the limit, it is accepted as the new place and its step enters the cumulative distance.
    if (d > m_jumpLimit) {
        if (m_jumpCount < m_jumpsAllowed) {
            ++m_jumpCount;
            Trace("\nWarning: GPS jump %.3lf meters Skipped %d\n", d, m_jumpCount);
            return 1;
        }
    }
    m_jumpCount = 0;

    // Readiness is measured in a straight line from slot 0, and p > 1 keeps m_readyIndex at 1 or
    // more, distinct from slot 0. With a start distance of 10 and fixes 4 m apart, slot 3 lies at
    // 12 m and m_readyIndex becomes 2.
    if (!m_wrapped && p > 1 && m_readyIndex == -1) {
        const double d0 = std::hypot(m_x[p] - m_x[0], m_y[p] - m_y[0]);
        if (d0 < m_startDistance) {
            Trace("ms time delay = %d %lf\n", static_cast<int>(m_time[p] - m_time[0]), d0);
        } else {
            m_readyIndex = p - 1;
            TraceText("GPS Ready!\n");
        }
    }

    if (++p >= m_capacity) {
        p = 0;
        m_wrapped = 1;
    }
    m_position = p;
    return 1;
}

unsigned int Gps::LatestFixTime()
{
    if (m_error || m_readyIndex < 0 || (!m_wrapped && m_readyIndex >= m_position)) {
        TraceText("GPS not ready!\n");
        return 0;
    }
    return m_time[m_position > 0 ? m_position - 1 : m_capacity - 1];
}

bool Gps::HasFixAtOrBefore(unsigned int time) const
{
    if (m_error || (!m_wrapped && m_position == 0))
        return false;
    // The oldest fix is in slot 0 until the ring wraps, then in the slot to be written next.
    return m_time[m_wrapped ? m_position : 0] <= time;
}

void Gps::ClearFixes()
{
    m_position = 0;
    m_wrapped = 0;
    m_readyIndex = -1;
}

int Gps::TrackPositionBehind(int slot, unsigned int t, double L, double* antennaX, double* antennaY,
                             double* towX, double* towY, int* quality, float* height, double* heading)
{
    // Done first so that each failing return leaves the positions missing. Quality, height and
    // heading are not touched on failure.
    SetMissing(antennaX, antennaY, towX, towY);
    const int N = m_capacity;
    // Two fixes make the first pair; fewer leave nothing to interpolate.
    if (m_error || (!m_wrapped && m_position < 2))
        return 0;

    const int last = Previous(m_position);
    int c;
    if (t > m_time[last]) {
        // A time past the newest fix extrapolates the last pair: fixes at 1000 and 2000 with t =
        // 2500 give f = 1.5.
        c = Previous(last);
    } else {
        c = -1;
        int i = Previous(last);
        // In a wrapped ring Previous never returns -1, so the step count is what ends the search.
        for (int steps = 0; i >= 0 && steps < N; ++steps) {
            if (m_time[i] < t) {
                c = i;
                break;
            }
            i = Previous(i);
        }
        if (c < 0) {
            // After a wrap the earlier track is overwritten. Before it, the first pair is
            // extrapolated backwards with f at or below 0.
            if (m_wrapped)
                return 0;
            c = 0;
        }
    }
    const int n = (c + 1 >= N) ? 0 : c + 1;
    if (m_time[c] == m_time[n])
        return 0;

    // Converted before subtracting, since an unsigned difference would wrap to a huge value when t
    // lies before fix c.
    const double dt = static_cast<double>(t) - static_cast<double>(m_time[c]);
    const double f = dt / (static_cast<double>(m_time[n]) - static_cast<double>(m_time[c]));
    const double ax = m_x[c] + f * (m_x[n] - m_x[c]);
    const double ay = m_y[c] + f * (m_y[n] - m_y[c]);

    InterpolateTargets(c, n, slot, f, ax, ay, m_heading.data());

    const double along = std::hypot(ax - m_x[c], ay - m_y[c]);
    // hypot has no sign, so a time before fix c must subtract. Distance 100 at c, 4 m further on
    // and L = 30 put the tow point at 74.
    const double s = dt > 0 ? m_distance[c] + along : m_distance[c] - along;
    const double m = s - L;

    int k = -1;
    int i = c;
    for (int steps = 0; i >= 0 && steps < N; ++steps) {
        if (m_distance[i] < m) {
            k = i;
            break;
        }
        i = Previous(i);
    }
    int k2;
    if (!m_wrapped) {
        if (k > 0) {
            k2 = k + 1;
        } else {
            // The tow point lies before slot 1, so the longer leg from slot 0 to the ready fix
            // gives the direction. With the ready fix at 8 m and m = -20, g is -2.5, a point
            // straight behind the start.
            if (m_readyIndex < 0)
                return 0;
            k = 0;
            k2 = m_readyIndex;
        }
    } else {
        if (k < 0)
            return 0;
        k2 = (k + 1 >= N) ? 0 : k + 1;
    }
    if (m_distance[k] == m_distance[k2])
        return 0;

    const double g = (m - m_distance[k]) / (m_distance[k2] - m_distance[k]);
    m_lastFraction = g;
    // Quality is a code, so it is taken from the earlier fix, not interpolated.
    if (quality)
        *quality = m_quality[k];
    if (height)
        *height = static_cast<float>(m_height[k] + g * (m_height[k2] - m_height[k]));
    if (heading)
        *heading = InterpolateHeading(m_heading[k], m_heading[k2], g);
    const double tx = m_x[k] + g * (m_x[k2] - m_x[k]);
    const double ty = m_y[k] + g * (m_y[k2] - m_y[k]);
    if (antennaX)
        *antennaX = ax;
    if (antennaY)
        *antennaY = ay;
    double localX = tx, localY = ty;
    double* outX = towX ? towX : &localX;
    double* outY = towY ? towY : &localY;
    *outX = tx;
    *outY = ty;
    OnTowPointFound(slot, outX, outY);
    return 1;
}

double Reduce360(double a)
{
    a = std::fmod(a, 360.0);
    // fmod keeps the sign of its argument: -390 gives -30, then 330.
    if (a < 0.0)
        a += 360.0;
    return a >= 360.0 ? 0.0 : a;   // -1e-20 + 360 rounds to 360
}

double TrackBearing(double x1, double y1, double x2, double y2)
{
    // Passing x before y measures the angle clockwise from north: due west gives -90, then 270.
    // Identical points give 0.
    double a = std::atan2(x2 - x1, y2 - y1) * 180.0 / std::numbers::pi;
    if (a < 0.0)
        a += 360.0;
    return a;
}

double InterpolateHeading(double h1, double h2, double g)
{
    // Tested before the reduction, which would turn 99999 into an ordinary 279.
    if (h1 == NO_HEADING)
        return h2;
    if (h2 == NO_HEADING)
        return h1;
    h1 = Reduce360(h1);
    h2 = Reduce360(h2);
    // The signed smaller turn from h1 to h2; a half turn goes clockwise.
    double d = h2 - h1;
    if (d > 180.0)
        d -= 360.0;
    else if (d <= -180.0)
        d += 360.0;
    // From 350 to 10, d is -340, corrected to 20, so g = 0.5 gives 0, not 180.
    return Reduce360(h1 + g * d);
}
