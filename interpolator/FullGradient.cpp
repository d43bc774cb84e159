/*
 * Derives a two-component field gradient from two magnetometer channels and the layback track.
 * AddSample waits until the track has moved by the lag, averages the stretch of the caller's
 * sample ring since the last accepted point, and stores one entry in a ring of its own. GetAtTime
 * searches that ring backwards from the newest entry. No lock is taken here, so the caller has to
 * keep the two from overlapping.
 */
#include "interpolator/FullGradient.h"

#include "devices/Sample.h"

#include <cmath>
#include <cstdint>
#include <new>

namespace {
constexpr double MIN_FIELD = 40000.0;
}

CFullGradient::CFullGradient(double separation, double distanceLag, int sensorA, int sensorB, int entries)
    : m_entries(entries), m_sensorA(sensorA), m_sensorB(sensorB), m_lastX(MISSING_VALUE), m_lastY(MISSING_VALUE),
      m_separation(separation), m_lag(distanceLag)
{
    // A failed allocation does not leave the constructor: the object stays invalid, AddSample then
    // answers 0 and GetAtTime -1.
    try {
        if (entries < 1)
            throw std::bad_alloc();
        const size_t n = static_cast<size_t>(entries);
        for (auto* v : {&m_meanX, &m_meanY, &m_gradX, &m_gradY})
            v->assign(n, MISSING_VALUE);
        m_taken.assign(n, 0);
        m_time.assign(n, 0u);
    } catch (const std::bad_alloc&) {
        for (auto* v : {&m_meanX, &m_meanY, &m_gradX, &m_gradY})
            std::vector<double>().swap(*v);
        std::vector<int>().swap(m_taken);
        std::vector<unsigned int>().swap(m_time);
        m_entries = 0;
        m_invalid = 1;
    }
}

int CFullGradient::AddSample(const double* fields, const double* layX, const double* layY,
                             const unsigned int* times, int rows, int l, int wrapped, int capacity)
{
    if (m_invalid)
        return 0;
    // The pair is checked before its values are read: a row outside the table
    // would read another sample's values, or past the store. A zero separation
    // has no cross gradient.
    if (rows < 2 || m_sensorA == m_sensorB || m_sensorA < 0 || m_sensorA >= rows || m_sensorB < 0 ||
        m_sensorB >= rows || !(m_separation != 0.0)) {
        m_invalid = 1;
        return 0;
    }
    if (l < 0 || l >= capacity)
        return 0;
    auto a = [&](int k) { return fields[static_cast<size_t>(k) * rows + m_sensorA]; };
    auto b = [&](int k) { return fields[static_cast<size_t>(k) * rows + m_sensorB]; };
    auto positioned = [&](int k) { return layX[k] != MISSING_VALUE && layY[k] != MISSING_VALUE; };
    if (a(l) < MIN_FIELD || b(l) < MIN_FIELD)
        return 0;
    // A sample without a layback point has no place on the track.
    if (!positioned(l))
        return 0;

    const double x = layX[l], y = layY[l];
    // The first usable sample only anchors the track; an entry needs two points.
    if (m_lastX == MISSING_VALUE || m_lastY == MISSING_VALUE) {
        m_lastX = x;
        m_lastY = y;
        m_start = l;
        return 0;
    }
    const double e = std::hypot(x - m_lastX, y - m_lastY);
    // The zero test matters when the lag is zero: e divides below.
    if (e < m_lag || e == 0.0)
        return 0;

    double sx = 0.0, sy = 0.0, sa = 0.0, sb = 0.0;
    std::int64_t st = 0;
    int n = 0;
    const unsigned int t0 = times[m_start];
    int k = l;
    // Walks back from l to m_start, both included. With capacity 100, start 98 and l 1 in a
    // wrapped ring it visits 1, 0, 99, 98.
    for (int steps = 0; steps < capacity; ++steps) {
        if (positioned(k)) {
            sx += layX[k];
            sy += layY[k];
            sa += a(k);
            sb += b(k);
            // Summed as signed offsets from t0: times 1000, 1100 and 1300 give 400 / 3 = 133, so
            // 1133.
            st += static_cast<std::int64_t>(times[k]) - t0;
            ++n;
        }
        if (k == m_start)
            break;
        if (k == 0) {
            if (!wrapped)
                break;
            k = capacity;
        }
        --k;
    }
    if (n == 0)
        return 0;

    if (++m_newest >= m_entries) {
        m_newest = 0;
        m_wrapped = 1;
    }
    const int i = m_newest;
    m_meanX[i] = sx / n;
    m_meanY[i] = sy / n;
    m_time[i] = static_cast<unsigned int>(st / n + t0);

    // Moving 10 along +y gives u = (0, 1), n = (-1, 0). A mean rising by 20 makes along 2; B
    // averaging 6 above A at separation 3 makes cross 2; the gradient is (-2, 2).
    const double ux = (x - m_lastX) / e, uy = (y - m_lastY) / e;
    const double nx = -uy, ny = ux;
    const double along = ((a(l) + b(l)) / 2.0 - (a(m_start) + b(m_start)) / 2.0) / e;
    const double cross = (sb / n - sa / n) / m_separation;
    m_gradX[i] = nx * cross + along * ux;
    m_gradY[i] = ny * cross + along * uy;
    m_taken[i] = 0;

    // The closing sample also opens the next stretch.
    m_lastX = x;
    m_lastY = y;
    m_start = l;
    return 1;
}

int CFullGradient::GetAtTime(unsigned int time, double& meanX, double& meanY, double& gradX, double& gradY)
{
    if (m_invalid || m_newest < 0)
        return -1;
    int i = m_newest;
    for (int steps = 0; steps < m_entries; ++steps) {
        if (m_time[i] <= time) {
            meanX = m_meanX[i];
            meanY = m_meanY[i];
            gradX = m_gradX[i];
            gradY = m_gradY[i];
            const int taken = m_taken[i];
            // Marks the entry, so its first reader gets 0 and later ones 1.
            m_taken[i] = 1;
            return taken;
        }
        if (i == 0) {
            if (!m_wrapped)
                break;
            i = m_entries;
        }
        --i;
    }
    return -1;
}
