// The map's track store: what each new fix gains (speed, fish and sensor
// positions, plot values, along-track smoothing) and the cursors the drawing
// walks the ring with.
#include "MapWnd.h"

#include "devices/Device.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "instruments/gps/RunningMedianFilter.h"
#include "interpolator/geodesy/Geodesy.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------- moving average

void CTriangularAverage::Reset()
{
    m_values.clear();
    m_newestSeen = -1;
    m_olderSum = m_newerSum = m_sum = 0.0;
    m_active = false;
}

// Weights 1, 2, .. h from both ends and h + 1 on the centre of an odd window:
// a new sample raises every weight of the newer half by one, a dropped one
// lowers every weight of the older half.
void CTriangularAverage::AddNewer(double v)
{
    // m_olderSum and m_newerSum hold the plain sums of the two halves, without the centre of an
    // odd window. Adding 3 to 1, 2 takes m_sum from 3 to 3 + 2 + 3 = 8, which is 1*1 + 2*2 + 3*1.
    const size_t n = m_values.size();
    const size_t h = n / 2;
    m_values.push_back({m_newestSeen, v});
    m_sum += m_newerSum + v;
    // The push has to come first: for an empty window the centre is the new value itself.
    if (n % 2 == 0) {
        const double centre = m_values[h].value;
        m_newerSum += v - centre;
    } else {
        m_olderSum += m_values[h].value;
        m_newerSum += v;
    }
}

void CTriangularAverage::RemoveOlder()
{
    // Needs a non-empty window. Dropping 1 from 1, 2, 3 takes m_sum from 8 to 8 - (1 + 2) = 5, the
    // weights now being 1 and 1.
    const size_t n = m_values.size();
    const size_t h = n / 2;
    const double oldest = m_values.front().value;
    if (n % 2 == 1) {
        const double centre = m_values[h].value;
        m_sum -= m_olderSum + centre;
        m_olderSum += centre - oldest;
    } else {
        m_sum -= m_olderSum;
        m_olderSum -= oldest;
        m_newerSum -= m_values[h].value;
    }
    m_values.pop_front();
    if (m_values.empty())
        Reset();
}

namespace {

long long OldestStoredNumber(const CSampleRing& ring)
{
    // In a wrapped ring the write slot holds the oldest record, the next to be overwritten.
    return ring.IsWrapped() ? CMapWnd::RecordNumber(ring, ring.GetWrite()) : 0;
}

} // namespace

// Fills the window from scratch. With two values or fewer it returns -1 and stays inactive, so
// SmoothAlongTrack calls Init again the next time.
int CTriangularAverage::Init(CSampleRing& ring, long long oldest, long long newest, int column)
{
    Reset();
    m_column = column;
    m_active = true;
    m_newestSeen = oldest - 1;
    Advance(ring, oldest, newest);
    if (m_values.size() <= 2) {
        Reset();
        return -1;
    }
    return 0;
}

// Moves the window on by dropping old numbers and adding unseen ones, so the cost follows the
// change and not the window length.
void CTriangularAverage::Advance(CSampleRing& ring, long long newOldest, long long newNewest)
{
    if (!m_active)
        return;
    while (!m_values.empty() && m_values.front().number < newOldest)
        RemoveOlder();
    const int capacity = ring.GetCapacity();
    if (capacity <= 0)
        return;
    // Starts after what was seen, inside the window and not before the oldest stored record; the
    // slot of an overwritten number holds a newer record.
    long long next = std::max(m_newestSeen + 1, std::max(newOldest, OldestStoredNumber(ring)));
    for (; next <= newNewest; ++next) {
        const SampleRecord* r = ring.GetSlot(static_cast<int>(next % capacity));
        if (!r || !r->values || m_column < 0 || m_column >= ring.GetValuesPerSample())
            continue;
        m_newestSeen = next;
        const double v = r->values[m_column];
        if (v != MISSING_VALUE)
            AddNewer(v);
    }
    // Records skipped as missing count as seen too; a value written into them later is not picked
    // up.
    m_newestSeen = std::max(m_newestSeen, newNewest);
    m_active = !m_values.empty();
    if (!m_active)
        Reset();
}

double CTriangularAverage::Result() const
{
    const long long n = static_cast<long long>(m_values.size());
    if (n == 0)
        return MISSING_VALUE;
    const long long h = n / 2;
    // Sum of the weights: four values give 1 + 2 + 2 + 1 = 6, five give 1 + 2 + 3 + 2 + 1 = 9.
    const double weights = n % 2 == 0 ? static_cast<double>(h * (h + 1)) : static_cast<double>((h + 1) * (h + 1));
    return m_sum / weights;
}

// ---------------------------------------------------------------- track store

long long CMapWnd::RecordNumber(const CSampleRing& ring, int slot)
{
    // Gives a number that keeps rising across wraps, so records can be compared by age. Slots from
    // the write position on belong to the lap before: with capacity 1000, 2 wraps and write
    // position 10, slot 9 is 2009 and slot 10 is 1010.
    const long long capacity = ring.GetCapacity();
    const long long wraps = ring.GetWrapCount();
    return slot < ring.GetWrite() ? wraps * capacity + slot : (wraps - 1) * capacity + slot;
}

namespace {

// The slot of the newest record; -1 for an empty ring.
int NewestSlot(const CSampleRing& ring)
{
    if (ring.IsEmpty() || ring.GetCapacity() <= 0)
        return -1;
    if (ring.GetWrite() > 0)
        return ring.GetWrite() - 1;
    return ring.IsWrapped() ? ring.GetCapacity() - 1 : -1;
}

bool HasPosition(const SampleRecord* r)
{
    return r && r->values && r->count >= 2 && r->values[0] != MISSING_VALUE && r->values[1] != MISSING_VALUE;
}

} // namespace

// Sets the end point for the cursors: NextFix stops at newestIndex and RewindBackward starts
// there.
void CMapWnd::SnapshotNewest()
{
    newestRecord = nullptr;
    newestIndex = -1;
    if (!m_ring)
        return;
    newestIndex = NewestSlot(*m_ring);
    newestRecord = m_ring->GetSlot(newestIndex);
}

// Completes the record already stored as the newest in the ring; nothing is appended here.
void CMapWnd::AddFix()
{
    CSampleRing* ring = m_ring;
    if (!ring)
        return;
    const int slot = NewestSlot(*ring);
    SampleRecord* fix = ring->GetSlot(slot);
    if (!fix || !fix->values || fix->count < 2)
        return;
    newestIndex = slot;
    // The added values follow the measured ones: n and n + 1 fish, n + 2 to n + 5 sensor, n + 6
    // and n + 7 smoothed plots, n + 8 course, and from n + 9 one per plot.
    const int n = ring->GetValuesPerSample() - extraValueCount;
    if (n < 2)
        return;
    double* v = fix->values;

    // A fix not after the one before gives no speed (it would divide by zero
    // or less and put an infinite speed into the median window).
    if (prevFixLon != MISSING_VALUE && prevFixLat != MISSING_VALUE && fix->time > prevFixTime) {
        double distance = 0, course = 0;
        GreatCircle(prevFixLon, prevFixLat, v[0], v[1], distance, course);
        const float speed = static_cast<float>(distance * 1000.0 / (fix->time - prevFixTime));
        if (std::isfinite(speed))
            smoothedSpeed = speedFilter->Add(speed, 1);
    }
    // Remembered before playback can replace v[0] and v[1] below, so speeds compare the positions
    // as they arrived. A fix out of time order is remembered as well.
    prevFixLon = v[0];
    prevFixLat = v[1];
    prevFixTime = fix->time;

    if (plotFishPosition) {
        double x = 0, y = 0, gx = 0, gy = 0;
        if (GetInterpolatedPosition(fix->time, &x, &y, &gx, &gy, 1) == 1) {
            if (IsPlaybackMode()) {
                v[0] = gx;
                v[1] = gy;
            }
            v[n] = x;
            v[n + 1] = y;
        }
    }
    {
        double a = 0, b = 0, c = 0, d = 0;
        if (GetInterpolatedSensorPosition(fix->time, &a, &b, &c, &d) == 1) {
            v[n + 2] = a;
            v[n + 3] = b;
            v[n + 4] = c;
            v[n + 5] = d;
        }
    }

    // The formulas are shared with the settings dialog.
    std::lock_guard guard(plotLock);
    if (plotsDirty.load()) {
        RebuildTermCache(fix->time);
        plotsDirty.exchange(0);
    }
    TakeTermValues();
    for (int p = 0; p < PLOT_COUNT; ++p) {
        double value = MISSING_VALUE;
        if (plotFormulas[p].Evaluate(value) == 0)
            v[n + 9 + p] = value;
    }

    // Turns a track length into a time span: averageWindow 100 at speed 5 gives 20000. NaN or a
    // span not above zero skips the smoothing, after the plain plot values have been stored.
    const double window = averageWindow * 1000.0 / smoothedSpeed;
    const bool stack = plotFormulas[PLOT_STACK].enabled != 0;
    const bool amplitude = plotFormulas[PLOT_AMPLITUDE].enabled != 0;
    if (!(window > 0.0) || (!stack && !amplitude))
        return;
    // These are the slots n + 9 + p of plots 0 and 2, so they depend on the numbering of the
    // plots.
    const int columns[2] = {n + 9, n + 11};
    // Seeded with the last results, so an early return from SmoothAlongTrack repeats them.
    double results[2] = {plotFormulas[PLOT_STACK].lastSmoothed, plotFormulas[PLOT_AMPLITUDE].lastSmoothed};
    const double starts[2] = {plotFormulas[PLOT_STACK].timeStamp, plotFormulas[PLOT_AMPLITUDE].timeStamp};
    double course = MISSING_VALUE;
    SmoothAlongTrack(window, columns, results, 2, starts, course);
    v[n + 8] = course;
    if (stack) {
        plotFormulas[PLOT_STACK].lastSmoothed = results[0];
        v[n + 6] = results[0];
    }
    if (amplitude) {
        plotFormulas[PLOT_AMPLITUDE].lastSmoothed = results[1];
        v[n + 7] = results[1];
    }
    // Each rebuild of the formulas blanks the smoothed values of one fix, which separates the old
    // series from the new.
    if (plotRestarts > 0) {
        v[n + 6] = MISSING_VALUE;
        v[n + 7] = MISSING_VALUE;
        --plotRestarts;
    }
}

// Lists the terms of all plots with their devices; the caller holds plotLock. The new timeStamp
// keeps SmoothAlongTrack from averaging over records made before the rebuild.
void CMapWnd::RebuildTermCache(double fixTime)
{
    termCache.clear();
    termBuffer.clear();
    size_t largest = 0;
    for (int p = 0; p < PLOT_COUNT; ++p) {
        CFormula& f = plotFormulas[p];
        f.Parse(nullptr, -1);
        f.timeStamp = fixTime;
        std::lock_guard fl(f.lock);
        for (int t = 0; t < f.termCount; ++t) {
            termCache.push_back({f.termDevices[t], p, t});
            if (f.termDevices[t])
                largest = std::max(largest, static_cast<size_t>(std::max(0, f.termDevices[t]->GetChannelCount())));
        }
    }
    termBuffer.assign(largest, MISSING_VALUE);
    // Terms of one device side by side: its mailbox is read once per fix.
    std::stable_sort(termCache.begin(), termCache.end(),
                     [](const TermRef& a, const TermRef& b) { return std::less<CDevice*>()(a.device, b.device); });
    ++plotRestarts;
}

void CMapWnd::TakeTermValues()
{
    CDevice* previous = nullptr;
    int taken = -1;
    for (const TermRef& ref : termCache) {
        if (!ref.device) {
            previous = nullptr;
            continue;
        }
        if (ref.device != previous) {
            previous = ref.device;
            CLatestValues* latest = ref.device->GetLatestValues();
            taken = latest && !termBuffer.empty()
                        ? latest->Take(static_cast<int>(termBuffer.size()), termBuffer.data())
                        : -1;
        }
        // Without a new set of values the terms keep their old ones and are not marked fresh.
        if (taken != 0)
            continue;
        CFormula& f = plotFormulas[ref.plot];
        std::lock_guard fl(f.lock);
        if (ref.term >= f.termCount)
            continue;
        const int channel = f.termChannels[ref.term];
        if (channel < 0 || channel >= static_cast<int>(termBuffer.size()))
            continue;
        f.termValues[ref.term] = termBuffer[channel];
        f.termFresh[ref.term] = 1;
    }
}

void CMapWnd::RemoveDeviceFromPlots(CDevice* device)
{
    // Clears the raw pointers in the cache and in the formulas under plotLock, which AddFix also
    // holds while reading devices. Run it before the device is destroyed.
    std::lock_guard guard(plotLock);
    for (TermRef& ref : termCache) {
        if (ref.device != device || !device)
            continue;
        ref.device = nullptr;
        CFormula& f = plotFormulas[ref.plot];
        std::lock_guard fl(f.lock);
        f.enabled = 0;
        if (ref.term < f.termCount) {
            f.termFresh[ref.term] = 0;
            f.termDevices[ref.term] = nullptr;
        }
    }
}

// Going back, returns the first slot past either limit, or the oldest one, so the window takes in
// one record beyond tStart: times 100, 200, 300, 400 with tStart 250 end at 200.
int CMapWnd::WalkBackToStart(int newestSlot, double tStart, double seriesStart)
{
    CSampleRing& ring = *m_ring;
    const int capacity = ring.GetCapacity();
    int p = newestSlot;
    for (int steps = 0; steps < capacity; ++steps) {
        const SampleRecord* r = ring.GetSlot(p);
        if (!r || r->time < tStart || r->time <= seriesStart)
            return p;
        int back = p - 1;
        if (back < 0) {
            if (!ring.IsWrapped())
                return 0;
            back = capacity - 1;
        }
        // The oldest stored record ends the walk.
        if (ring.IsWrapped() && p == ring.GetWrite())
            return p;
        p = back;
    }
    return p;
}

void CMapWnd::SmoothAlongTrack(double window, const int* columns, double* results, int count,
                               const double* startTimes, double& course)
{
    CSampleRing* ring = m_ring;
    if (!ring || ring->GetWrite() == backwardCursor)
        return;
    const int newestSlot = NewestSlot(*ring);
    const SampleRecord* newest = ring->GetSlot(newestSlot);
    if (!newest)
        return;
    const double tStart = newest->time - window;
    const long long newestNumber = RecordNumber(*ring, newestSlot);
    int start = newestSlot;
    for (int i = 0; i < count; ++i) {
        start = WalkBackToStart(newestSlot, tStart, startTimes[i]);
        const long long startNumber = RecordNumber(*ring, start);
        CTriangularAverage& filter = plotFilters[i == 0 ? PLOT_STACK : PLOT_AMPLITUDE];
        if (filter.IsActive())
            filter.Advance(*ring, startNumber, newestNumber);
        else
            filter.Init(*ring, startNumber, newestNumber, columns[i]);
        results[i] = filter.IsActive() ? filter.Result() : MISSING_VALUE;
    }
    course = MISSING_VALUE;
    // start is left over from the last series, so the course runs over that window.
    const SampleRecord* first = ring->GetSlot(start);
    if (HasPosition(first) && HasPosition(newest)) {
        double distance = 0;
        GreatCircle(first->values[0], first->values[1], newest->values[0], newest->values[1], distance, course);
    }
}

// ---------------------------------------------------------------- cursors

void CMapWnd::NextFix()
{
    if (!m_ring || m_ring->IsEmpty()) {
        cursorRecord = nullptr;
        return;
    }
    // At the newest fix the cursor stays put and yields the same record, so the caller has to
    // notice the end itself.
    if (forwardCursor == newestIndex) {
        cursorRecord = m_ring->GetSlot(newestIndex);
        return;
    }
    forwardCursor = forwardCursor + 1 >= m_ring->GetCapacity() ? 0 : forwardCursor + 1;
    cursorRecord = m_ring->GetSlot(forwardCursor);
}

SampleRecord* CMapWnd::PeekBeforeCursor()
{
    // In a wrapped ring the write slot is the oldest record and has nothing before it.
    if (!m_ring || forwardCursor == m_ring->GetWrite())
        return nullptr;
    int p = forwardCursor - 1;
    if (p < 0) {
        if (!m_ring->IsWrapped())
            return nullptr;
        p = m_ring->GetCapacity() - 1;
    }
    SampleRecord* r = m_ring->GetSlot(p);
    return r && r->valid ? r : nullptr;
}

SampleRecord* CMapWnd::RewindBackward()
{
    backwardCursor = newestIndex;
    return newestRecord;
}

SampleRecord* CMapWnd::PreviousFix()
{
    // Same step as PeekBeforeCursor, but it moves backwardCursor, and just on success: at the end
    // or at an invalid record the cursor stays where it is.
    if (!m_ring || backwardCursor == m_ring->GetWrite())
        return nullptr;
    int p = backwardCursor - 1;
    if (p < 0) {
        if (!m_ring->IsWrapped())
            return nullptr;
        p = m_ring->GetCapacity() - 1;
    }
    SampleRecord* r = m_ring->GetSlot(p);
    if (!r || !r->valid)
        return nullptr;
    backwardCursor = p;
    return r;
}

void CMapWnd::SetTrackValid(int flag)
{
    if (m_ring)
        m_ring->SetValidBack(flag);
}
