/*
 * Turns text lines of an acoustic positioning system into target offsets, and these into positions
 * for magnetometer samples. ParseLine refreshes the latest record of one target, StoreTargets
 * copies all records into the column of a GPS fix, and InterpolateTargets blends two such columns
 * into a sample slot that GetTargetPosition reads. AllocateArrays must come first, since the
 * column limits are zero until it succeeds. Median filters take part only after
 * CreateMedianFilters.
 */
#include "interpolator/TrackPoint.h"

#include "devices/Sample.h"
#include "interpolator/Gps.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <string>

namespace {
// Columns first..last (inclusive) of the line; what the line does not reach is absent.
std::string_view Column(std::string_view line, size_t first, size_t last)
{
    // Without this test substr would throw for a start beyond the end. In a 20-character line,
    // columns 18 to 21 give the two characters that exist.
    if (first >= line.size())
        return {};
    return line.substr(first, std::min(last + 1, line.size()) - first);
}

// A field holds a value when it has a digit: blanks and "-.-" are missing.
bool FieldValue(std::string_view field, double& value)
{
    if (std::none_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const size_t start = field.find_first_not_of(' ');
    // A string_view has no terminating zero, so the field is copied before it is passed on as a C
    // string. The digit found above guarantees that start is valid.
    const std::string text(field.substr(start));
    value = ConvertNumberText(text.c_str());
    return true;
}

float FieldOrMissing(std::string_view line, size_t first, size_t last)
{
    double v;
    return FieldValue(Column(line, first, last), v) ? static_cast<float>(v) : NO_TARGET_VALUE;
}
}

// The window length is odd, so the median is a single middle value. A negative half width acts as
// 0, where each value comes back unchanged. m_sorted takes its size from m_window, which must
// therefore stay declared first.
CRunningMedian::CRunningMedian(int halfWidth)
    : m_window(static_cast<size_t>(2 * std::max(halfWidth, 0) + 1)), m_sorted(m_window.size())
{
}

float CRunningMedian::Add(float value)
{
    // The window is a ring in which the newest value replaces the oldest. With half width 1, the
    // inputs 1, 9, 5 return 1, 9 and then the median 5.
    m_window[m_next] = value;
    m_next = (m_next + 1) % static_cast<int>(m_window.size());
    if (m_filled < static_cast<int>(m_window.size()))
        ++m_filled;
    if (m_filled < static_cast<int>(m_window.size()))
        return value;
    // The median is worked out on a copy, which leaves the ring in arrival order.
    m_sorted = m_window;
    float median = value;
    MedianOfFloats(m_sorted.data(), static_cast<int>(m_sorted.size()), median);
    return median;
}

TrackPoint::TrackPoint(int targetCount) : m_count(std::max(targetCount, 0))
{
    // A first number that is not positive makes TargetIndex use the default numbering.
    std::fill(std::begin(m_numbers), std::end(m_numbers), -1);
    TRACKDATA blank{};
    blank.first = blank.bearing = blank.slantRange = blank.xOffset = blank.yOffset = blank.depth = blank.value24 =
        NO_TARGET_VALUE;
    try {
        m_records.assign(static_cast<size_t>(m_count), blank);
    } catch (const std::bad_alloc&) {
        // After a failed allocation m_records is empty while m_count keeps its value, so code that
        // touches records must test the vector and not the count.
        m_error = 1;
    }
}

int TrackPoint::GetCount()
{
    return m_count;
}

const TRACKDATA* TrackPoint::GetRecord(int index)
{
    if (index < 0 || index >= static_cast<int>(m_records.size()))
        return nullptr;
    return &m_records[static_cast<size_t>(index)];
}

void TrackPoint::SetTargetNumbers(const int* numbers, int count)
{
    // Clearing first drops numbers left from a longer earlier list. Entries beyond
    // MAX_TARGET_NUMBERS are ignored.
    std::fill(std::begin(m_numbers), std::end(m_numbers), -1);
    for (int i = 0; i < std::min(count, MAX_TARGET_NUMBERS); ++i)
        m_numbers[i] = numbers[i];
}

// Maps the number in a line to a record index, or -1. With configured numbers 5 and 3, number 3
// gives index 1; with none configured, number 3 gives index 2 and 0 has no target.
int TrackPoint::TargetIndex(int number) const
{
    if (m_numbers[0] > 0) {
        for (int k = 0; k < std::min(m_count, MAX_TARGET_NUMBERS); ++k)
            if (m_numbers[k] == number)
                return k;
        return -1;
    }
    const int k = number - 1;
    return (k >= 0 && k < m_count) ? k : -1;
}

int TrackPoint::ParseLine(std::string_view line)
{
    if (line.size() < 2 || line[0] < '0' || line[0] > '9' || line[1] != ' ' || m_count == 0)
        return 0;
    const int k = TargetIndex(line[0] - '0');
    if (k < 0 || m_records.empty())
        return -1;
    TRACKDATA& r = m_records[static_cast<size_t>(k)];

    const std::string_view time = Column(line, 2, 9);
    std::memset(r.time, 0, sizeof r.time);
    // At most eight characters are copied into the nine zeroed bytes, so the text stays
    // terminated.
    if (!time.empty())
        std::memcpy(r.time, time.data(), std::min(time.size(), sizeof r.time - 1));

    double status;
    // A status field without a digit becomes 99999, which lies outside the refused codes 2 to 20
    // and lets the line through.
    const int code = FieldValue(Column(line, 64, 65), status) ? static_cast<int>(status) : 99999;
    if (code >= 2 && code <= 20) {
        Trace("\n**** Trackpoint data error: target %d code %d tr.time %s\n", k + 1, code, r.time);
        return 0;
    }
    r.status = code;

    const float slant = FieldOrMissing(line, 21, 27);
    const float bearing = FieldOrMissing(line, 15, 19);
    // Range and bearing are checked before either is stored, so a line lacking one keeps the
    // previous measurements. Its time and status have already been taken over.
    if (slant == NO_TARGET_VALUE) {
        Trace("\n**** Trackpoint error: No slant range for target %d\n", k + 1);
        return 0;
    }
    if (bearing == NO_TARGET_VALUE) {
        Trace("\n**** Trackpoint error: No bearing range for target %d\n", k + 1);
        return 0;
    }
    r.slantRange = slant;
    r.bearing = bearing;
    r.first = FieldOrMissing(line, 11, 13);
    r.xOffset = FieldOrMissing(line, 29, 36);
    r.yOffset = FieldOrMissing(line, 38, 45);
    r.depth = FieldOrMissing(line, 47, 54);
    r.value24 = FieldOrMissing(line, 55, 62);
    r.value32 = FieldOrMissing(line, 67, 71);
    r.value36 = FieldOrMissing(line, 73, 77);

    // Geometry mode replaces the offsets from the line with ones computed from slant range,
    // bearing and depth. A depth from DepthSource takes precedence over the one in the line, and
    // 99999 means there is none.
    if (m_geometryMode) {
        const double source = DepthSource();
        if (source != 99999.0)
            r.depth = static_cast<float>(source);
        const double d = r.depth;
        // Written so that a zero slant range (0/0) is refused as well.
        if (!(std::fabs(d / slant) < 1.0)) {
            TraceText("TRACKPOINT error: depth/slant_range > 1.\n");
            return 0;
        }
        const double heading = VesselHeading();
        if (heading == 99999.0)
            return 0;
        // The heading travels in this field through StoreTargets to InterpolateTargets, which
        // needs it to rotate the offsets.
        r.first = static_cast<float>(heading);
        // Horizontal part of the slant range: slant 50 and depth 30 give 40. At bearing 90 all of
        // it goes to xOffset, before the hydrophone offset is added.
        const double range = slant * std::cos(std::asin(d / slant));
        double b = bearing * std::numbers::pi / 180.0;
        if (b < 0.0)
            b += 2.0 * std::numbers::pi;
        r.yOffset = static_cast<float>(range * std::cos(b) + m_hydrophoneY);
        r.xOffset = static_cast<float>(range * std::sin(b) + m_hydrophoneX);
    }
    // Only accepted lines advance the cycle, which runs from 0 to 7 and starts over.
    m_cycle = (m_cycle + 1) % 8;
    return 1;
}

int TrackPoint::AllocateArrays(int fixColumns, int sampleColumns)
{
    // Zero limits make the store and interpolation calls refuse every column until all arrays
    // exist, even when an allocation fails midway.
    m_fixColumns = m_sampleColumns = 0;
    int stage = 0;
    try {
        // Negative column counts become 0 here; converted to size_t they would be huge.
        const size_t fixes = static_cast<size_t>(m_count) * std::max(fixColumns, 0);
        const size_t slots = static_cast<size_t>(m_count) * std::max(sampleColumns, 0);
        for (auto* v : {&m_fixHeading, &m_fixBearing, &m_fixX, &m_fixY, &m_fixDepth}) {
            ++stage;
            v->assign(fixes, NO_TARGET_VALUE);
        }
        ++stage;
        m_slotX.assign(slots, MISSING_VALUE);
        ++stage;
        m_slotY.assign(slots, MISSING_VALUE);
        ++stage;
        m_slotDepth.assign(slots, NO_TARGET_VALUE);
    } catch (const std::bad_alloc&) {
        Trace("TRACKPOINT allocation error %d %d. Interpolation desabled\n", stage, 0);
        // Swapping with an empty vector releases the memory, which clear() need not do.
        for (auto* v : {&m_fixHeading, &m_fixBearing, &m_fixX, &m_fixY, &m_fixDepth, &m_slotDepth})
            std::vector<float>().swap(*v);
        std::vector<double>().swap(m_slotX);
        std::vector<double>().swap(m_slotY);
        return 0;
    }
    m_fixColumns = std::max(fixColumns, 0);
    m_sampleColumns = std::max(sampleColumns, 0);
    return 1;
}

void TrackPoint::CreateMedianFilters(int halfWidth)
{
    // Calling this again discards the filter history of every target.
    m_filters.clear();
    for (int t = 0; t < m_count; ++t)
        m_filters.push_back({CRunningMedian(halfWidth), CRunningMedian(halfWidth), CRunningMedian(halfWidth)});
}

int TrackPoint::StoreTargets(int column)
{
    if (column < 0 || column >= m_fixColumns) {
        TraceText("Error setting TrackPoint arrays for GPS: out of limits\n");
        return 0;
    }
    for (int t = 0; t < static_cast<int>(m_records.size()); ++t) {
        const TRACKDATA& r = m_records[static_cast<size_t>(t)];
        const size_t i = FixAt(t, column);
        m_fixHeading[i] = r.first;
        m_fixBearing[i] = r.bearing;
        if (m_filters.empty()) {
            m_fixX[i] = r.xOffset;
            m_fixY[i] = r.yOffset;
            m_fixDepth[i] = r.depth;
        } else {
            Filters& f = m_filters[static_cast<size_t>(t)];
            m_fixX[i] = f.x.Add(r.xOffset);
            m_fixY[i] = f.y.Add(r.yOffset);
            m_fixDepth[i] = f.depth.Add(r.depth);
        }
        // InterpolateTargets tests X and Y but not the bearing, so a missing bearing is passed on
        // by marking X as missing. This covers targets that have not yet had an accepted line.
        if (r.bearing == NO_TARGET_VALUE)
            m_fixX[i] = NO_TARGET_VALUE;
    }
    return 0;
}

int TrackPoint::InterpolateTargets(int c, int n, int slot, double f, double x, double y)
{
    if (m_count == 0)
        return 0;
    if (c < 0 || c >= m_fixColumns || n < 0 || n >= m_fixColumns || slot < 0 || slot >= m_sampleColumns)
        return 0;
    for (int t = 0; t < static_cast<int>(m_records.size()); ++t) {
        const size_t ic = FixAt(t, c), in = FixAt(t, n), is = SlotAt(t, slot);
        // A missing Y offset would otherwise place the target 99999 m off.
        if (m_fixX[ic] == NO_TARGET_VALUE || m_fixX[in] == NO_TARGET_VALUE || m_fixY[ic] == NO_TARGET_VALUE ||
            m_fixY[in] == NO_TARGET_VALUE) {
            m_slotX[is] = MISSING_VALUE;
            m_slotY[is] = MISSING_VALUE;
            m_slotDepth[is] = NO_TARGET_VALUE;
            continue;
        }
        // Fraction 0 gives the values of fix c and fraction 1 those of fix n.
        m_slotDepth[is] = static_cast<float>(m_fixDepth[ic] + f * (m_fixDepth[in] - m_fixDepth[ic]));
        const double ox = m_fixX[ic] + f * (m_fixX[in] - m_fixX[ic]);
        const double oy = m_fixY[ic] + f * (m_fixY[in] - m_fixY[ic]);
        if (m_geometryMode) {
            double h1 = Reduce360(m_fixHeading[ic]);
            double h2 = Reduce360(m_fixHeading[in]);
            // Brings headings on both sides of north together: 350 and 10 become -10 and 10, so
            // halfway is 0 and not 180.
            if (h1 > 270.0 && h2 < 90.0)
                h1 -= 360.0;
            if (h2 > 270.0 && h1 < 90.0)
                h2 -= 360.0;
            const double h = (h1 + f * (h2 - h1)) * std::numbers::pi / 180.0;
            // Turns starboard and bow offsets by the heading. At heading 90, a target 10 ahead of
            // the bow lands at x + 10 with y unchanged.
            m_slotX[is] = x + ox * std::cos(h) + oy * std::sin(h);
            m_slotY[is] = y + oy * std::cos(h) - ox * std::sin(h);
        } else {
            // Outside geometry mode the offsets are added as they are, with no heading applied.
            m_slotX[is] = x + ox;
            m_slotY[is] = y + oy;
            Trace("%lf %lf %lf %lf\n", ox, oy, x, y);
        }
    }
    return 1;
}

int TrackPoint::GetTargetPosition(int target, int slot, double& x, double& y) const
{
    // An unknown target leaves x and y untouched, while a bad slot of a known target returns 1
    // with MISSING_VALUE in both.
    if (target < 0 || target >= m_count)
        return 0;
    if (slot < 0 || slot >= m_sampleColumns || m_records.empty()) {
        x = y = MISSING_VALUE;
        return 1;
    }
    x = m_slotX[SlotAt(target, slot)];
    y = m_slotY[SlotAt(target, slot)];
    return 1;
}
