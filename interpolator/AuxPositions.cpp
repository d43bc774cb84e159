/*
 * Places auxiliary points for a sample by adding their offsets to a reference position, in a frame
 * facing along the motion. SetPoint splits distance and azimuth into right and forward parts once;
 * Compute turns these to the current direction or, for the towed kind, drags the point behind its
 * target. Results go into a store indexed by sample and point, and the entry before k feeds the
 * next step. Each call builds on what the last one left, so samples must be computed in order.
 */
#include "interpolator/AuxPositions.h"

#include "devices/Sample.h"
#include "interpolator/Gps.h"
#include "platform/Trace.h"

#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace {
bool IsMissing(double x, double y)
{
    return x == MISSING_VALUE || y == MISSING_VALUE;
}
}

int UnitVector(double angle, double& x, double& y)
{
    if (!std::isfinite(angle)) {
        Trace("Error unit vector recalulation %lf\n", angle);
        return 0;
    }
    const double a = Reduce360(angle) * std::numbers::pi / 180.0;
    const double s = std::sin(a), c = std::cos(a);
    const double len = std::hypot(s, c);
    // Sine goes to x and cosine to y, so angles run clockwise from the y axis: 0 gives (0, 1) and
    // 90 gives (1, 0).
    x = s / len;
    y = c / len;
    return 1;
}

int Normal(double x, double y, double& nx, double& ny)
{
    const double len = std::hypot(x, y);
    if (len == 0.0) {
        TraceText("Error get_normal: max component X = 0\n");
        return -1;
    }
    nx = -y / len;
    ny = x / len;
    return 1;
}

int CAuxPositions::KindFor(int reference, double azimuth)
{
    switch (reference) {
    case 0: return KIND_GPS;
    // A target point directly astern, within 0.01 degrees of 180, is treated as towed and follows
    // the target's path instead of a rigid offset.
    case 2: return std::fabs(azimuth - 180.0) <= 0.01 ? KIND_TOWED_TARGET : KIND_TARGET;
    default: return KIND_SHIFTED;
    }
}

CAuxPositions::CAuxPositions(int capacity, int pointCount)
{
    try {
        // Bad sizes take the same path as a failed allocation. Capacity and count then stay 0,
        // which makes SetPoint and Compute return 0.
        if (capacity < 1 || pointCount < 0)
            throw std::bad_alloc();
        const size_t n = static_cast<size_t>(capacity) * pointCount;
        m_x.assign(n, MISSING_VALUE);
        m_y.assign(n, MISSING_VALUE);
        Point blank;
        blank.prevX = blank.prevY = MISSING_VALUE;
        m_points.assign(static_cast<size_t>(pointCount), blank);
        m_capacity = capacity;
        m_count = pointCount;
    } catch (const std::bad_alloc&) {
        std::vector<double>().swap(m_x);
        std::vector<double>().swap(m_y);
        std::vector<Point>().swap(m_points);
        Trace("Error creation auxiliary class %d \n", 1);
    }
}

int CAuxPositions::SetPoint(float distance, float azimuth, int index, int type, int kind, int flag)
{
    if (index < 0 || index >= m_count) {
        Trace("Wrong number for auxiliary point %d. Does not exist\n", index + 1);
        return 0;
    }
    // Written as a negated range test so that NaN is refused too; UnitVector below therefore gets
    // a finite angle and fills s and c.
    if (!(azimuth >= 0.0f && azimuth < 360.0f)) {
        Trace("Wrong anlge for auxiliary point  %d\n", index);
        return 0;
    }
    if (m_x.empty() || m_y.empty()) {
        Trace("Error aux coords recalculation mag %d. x_m or y_m not allocated\n", index + 1);
        return 0;
    }
    Trace("type=%d angle=%lf\n", type, static_cast<double>(azimuth));
    double s, c;
    UnitVector(azimuth, s, c);
    Point& p = m_points[static_cast<size_t>(index)];
    // A distance of 10 at azimuth 90 gives right 10 and forward 0.
    p.right = distance * s;
    p.forward = distance * c;
    p.type = type;
    p.kind = kind;
    p.flag = flag;
    p.distance = distance;
    p.azimuth = azimuth;
    p.usesTravel = kind == KIND_GPS;
    return 1;
}

void CAuxPositions::Reset()
{
    for (Point& p : m_points)
        p.prevX = p.prevY = MISSING_VALUE;
}

int CAuxPositions::Predecessor(int k) const
{
    if (k > 0)
        return k - 1;
    // Before sample 0 comes the last slot, but only once the store has been filled to its end.
    return m_storeFull ? m_capacity - 1 : -1;
}

int CAuxPositions::Compute(double gpsX, double gpsY, double layX, double layY, const double targetX[2],
                           const double targetY[2], int k, unsigned char* dest, double direction,
                           int headingKnown)
{
    if (k < 0 || k >= m_capacity || m_count == 0)
        return 0;
    if (k >= m_capacity - 1)
        m_storeFull = 1;
    const int j = Predecessor(k);

    int frameKind = -1;
    double fx = 0.0, fy = 0.0, rx = 0.0, ry = 0.0;
    for (int i = 0; i < m_count; ++i) {
        Point& p = m_points[static_cast<size_t>(i)];
        double rX, rY;
        switch (p.kind) {
        case KIND_GPS: rX = gpsX; rY = gpsY; break;
        case KIND_TOWED_TARGET:
        case KIND_TARGET: rX = targetX[0]; rY = targetY[0]; break;
        default: rX = layX; rY = layY; break;
        }
        double& outX = m_x[Index(k, i)];
        double& outY = m_y[Index(k, i)];
        outX = outY = MISSING_VALUE;
        const bool havePrev = j >= 0 && !IsMissing(m_x[Index(j, i)], m_y[Index(j, i)]);
        auto copyPrevious = [&] {
            if (havePrev) {
                outX = m_x[Index(j, i)];
                outY = m_y[Index(j, i)];
            }
        };

        // Offsets from a missing reference would pass as coordinates.
        if (IsMissing(rX, rY)) {
            // Forgetting the previous reference keeps a later sample from deriving a direction
            // across the gap.
            p.prevX = p.prevY = MISSING_VALUE;
            continue;
        }

        if (p.kind == KIND_TOWED_TARGET) {
            const double d = p.distance;
            // One target position gives no towing direction, so the first sample only records it
            // and the point stays missing.
            if (IsMissing(p.prevX, p.prevY) || j < 0) {
                p.prevX = rX;
                p.prevY = rY;
                continue;
            }
            if (!havePrev) {
                // With no stored point yet, it is laid on the line back to the previous target
                // position. For distance 5 and a target going from (0, 0) to (0, 10), the point
                // lands at (0, 5).
                const double sx = p.prevX - rX, sy = p.prevY - rY;
                const double len = std::hypot(sx, sy);
                p.prevX = rX;
                p.prevY = rY;
                if (len > 0.0) {
                    outX = rX + d * sx / len;
                    outY = rY + d * sy / len;
                }
                continue;
            }
            p.prevX = rX;
            p.prevY = rY;
            const double px = m_x[Index(j, i)], py = m_y[Index(j, i)];
            const double vx = rX - px, vy = rY - py;
            const double len = std::hypot(vx, vy);
            // The point rests until the target is farther away than the tow distance, then is
            // pulled straight towards it. From (0, 5) with the target at (0, 20) and distance 5,
            // it moves to (0, 15).
            if (len == 0.0 || d >= len) {
                outX = px;
                outY = py;
            } else {
                outX = rX - d * vx / len;
                outY = rY - d * vy / len;
            }
            continue;
        }

        // Neighbouring points of one kind share the frame worked out for the first of them. The
        // exits below leave frameKind unchanged, so after a failure the next point tries for
        // itself.
        if (p.kind != frameKind) {
            // Without a previous reference (the first sample, or the first after
            // a reset) the track's own direction at the sample is the only one.
            const bool noMotion = IsMissing(p.prevX, p.prevY);
            if (headingKnown || ((p.usesTravel || noMotion) && direction != 99999.0)) {
                if (!UnitVector(direction, fx, fy)) {
                    p.prevX = rX;
                    p.prevY = rY;
                    continue;
                }
            } else {
                if (IsMissing(p.prevX, p.prevY)) {
                    p.prevX = rX;
                    p.prevY = rY;
                    continue;
                }
                const double mx = rX - p.prevX, my = rY - p.prevY;
                const double len = std::hypot(mx, my);
                // So short a move gives no usable direction, so the point keeps its previous
                // position if it has one.
                if (len < 0.00001) {
                    copyPrevious();
                    p.prevX = rX;
                    p.prevY = rY;
                    continue;
                }
                fx = mx / len;
                fy = my / len;
            }
            double nx, ny;
            Normal(fx, fy, nx, ny);
            // Normal gives the left-hand side, so it is negated to point right: forward (0, 1) has
            // normal (-1, 0) and right (1, 0).
            rx = -nx;
            ry = -ny;
        }
        // Heading 90 from reference (100, 200), a point 10 to the right lands at (100, 190).
        outX = rX + p.forward * fx + p.right * rx;
        outY = rY + p.forward * fy + p.right * ry;
        p.prevX = rX;
        p.prevY = rY;
        frameKind = p.kind;
    }

    for (int i = 0; i < m_count; ++i) {
        const double xy[2] = {m_x[Index(k, i)], m_y[Index(k, i)]};
        if (dest)
            std::memcpy(dest + 16 * i, xy, sizeof xy);
    }
    // The size is returned even when dest is null and nothing was copied.
    return 16 * m_count;
}
