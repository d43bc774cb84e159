/*
 * Samples pass through a ring of parallel arrays in which one slot index, m_in for input and m_out
 * for output, addresses all the values of a sample. AddSample has DecodeSample fill slot m_in,
 * then writes out what the latest fix time already covers and leaves the rest waiting between
 * m_out and m_in. WriteWaitingSamples resumes that output when a new fix arrives, and WriteSample
 * turns a slot into positions and a packed record. Channel codes must be set and then committed
 * before samples arrive, because the active count fixes the width of the channel array.
 * StoreOutputRow is a separate entrance that refills the same arrays from text rows.
 */
#include "interpolator/Magn.h"

#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "interpolator/AuxPositions.h"
#include "interpolator/FullGradient.h"
#include "interpolator/geodesy/EngineTime.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "interpolator/geodesy/Utm.h"
#include "platform/Trace.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {
// Indexed directly by m_error, so the order is fixed; the bound of 11 in ReportError must follow
// any change in length.
const char* const kErrorText[] = {
    "",
    "Can not allocate circle buffer",
    "Can not allocate analog table",
    "Can not allocate magnetic field array",
    "Can not allocate analog channels array ",
    "Can not allocate time array",
    "Can not allocate X position array",
    "Can not allocate Y position array",
    "Can not allocate temporary buffer",
    "Can not open logging file",
    "Can not write into logging file",
    "Counter string too short. Skipped",
};

// Copies the bytes in the machine's own order and without padding, so a reader must take the
// fields in exactly the order they were appended.
template <class T>
void Append(std::vector<unsigned char>& out, const T& v)
{
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    out.insert(out.end(), p, p + sizeof(T));
}

// Next blank-separated word of [p, end); null when none is left.
const char* NextWord(const char*& p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p >= end || *p == '\0' || *p == '\r' || *p == '\n')
        return nullptr;
    const char* w = p;
    while (p < end && *p != ' ' && *p != '\t' && *p != '\0' && *p != '\r' && *p != '\n')
        ++p;
    return w;
}

// The test looks at the first character of the word. On failure v is unchanged, but p may already
// have moved past the rejected word.
bool NextNumber(const char*& p, const char* end, double& v)
{
    const char* w = NextWord(p, end);
    // NextWord does not return a word starting with a zero byte, which matters because strchr
    // would also match the terminator of the character set.
    if (!w || !std::strchr(NUMBER_START_CHARS, *w))
        return false;
    v = ConvertNumberText(w);
    return true;
}
}

Magn::Magn(int rows, int channels, int capacity, int /*logRingCapacity*/, int /*logRingTemp*/, const char* name,
           int logSizeLimit)
    : m_capacity(capacity), m_rows(rows), m_channels(channels), m_name(name ? name : ""), m_logSizeLimit(logSizeLimit)
{
    const size_t n = static_cast<size_t>(std::max(capacity, 0));
    const size_t cells = static_cast<size_t>(std::max(rows, 0)) * std::max(channels, 0);
    // Holds the kErrorText index for the allocation under way, so the handler can tell which group
    // of arrays failed.
    int stage = 2;
    try {
        m_codes.assign(cells, CODE_NONE);
        m_lower.assign(cells, -10000.0f);
        m_upper.assign(cells, 10000.0f);
        stage = 3;
        m_field.assign(n * std::max(rows, 0), 0.0);
        stage = 5;
        m_time.assign(n, 0u);
        stage = 6;
        m_gpsX.assign(n, MISSING_VALUE);
        m_layX.assign(n, MISSING_VALUE);
        stage = 7;
        m_gpsY.assign(n, MISSING_VALUE);
        m_layY.assign(n, MISSING_VALUE);
        m_quality.assign(n, 0);
        m_height.assign(n, 0.0f);
        m_depth.assign(n, NO_DEPTH);
    } catch (const std::bad_alloc&) {
        m_error = stage;
        m_codes = {};
        m_lower = m_upper = {};
        m_field = {};
        m_time = {};
        m_gpsX = m_gpsY = m_layX = m_layY = {};
        m_quality = {};
        m_height = {};
        m_depth = {};
        // Zero capacity, together with the error code, makes the decoding methods refuse input
        // instead of indexing the emptied arrays.
        m_capacity = 0;
        ReportError();
    }
    // WriteSample puts the time behind the values of this row, which is the last one.
    m_timeRow = rows - 1;
}

Magn::~Magn() { CloseRawLog(); }

// The code is left set, so a fatal error keeps blocking input; a caller reporting a passing error
// must clear it itself.
int Magn::ReportError()
{
    if (m_error <= 0 || m_error > 11)
        return 0;
    Trace("%s %s\n", m_error == 11 ? "Magn error:" : "Magn fatal error:", kErrorText[m_error]);
    return 1;
}

void Magn::ToGrid(double lon, double lat, double& x, double& y) const
{
    double k;
    GeoToUtm(lat, lon, x, y, k);
    x = x * m_scaleFactor + m_falseEasting;
    y = y * m_scaleFactor + m_falseNorthing;
}

void Magn::ToGeographic(double x, double y, double& lon, double& lat) const
{
    // The false origin comes off before the conversion and the scale is handed over, undoing the
    // steps of ToGrid in reverse.
    UtmToGeographic(x - m_falseEasting, y - m_falseNorthing, m_scaleFactor, lat, lon);
}

// Treats the cable as the hypotenuse: cable 50 and depth 30 give 40 plus the shift. With no depth,
// or a depth that is not less than the cable, the full cable length is used, which also avoids the
// root of a negative number.
double Magn::Layback(double cable, double shift, float depth)
{
    if (depth == NO_DEPTH)
        return cable + shift;
    const double r = cable * cable - static_cast<double>(depth) * depth;
    return r > 0.0 ? std::sqrt(r) + shift : cable + shift;
}

// A changed code needs a new CommitChannels call, since the channel array is laid out by the
// number of active codes.
void Magn::SetChannelCode(int row, int channel, int code)
{
    if (row < 0 || channel < 0 || row >= m_rows || channel >= m_channels || m_codes.empty())
        return;
    m_codes[static_cast<size_t>(row * m_channels + channel)] = code;
}

// Reallocation discards the stored channel values. An error left from construction also makes this
// return 0, even when nothing fails here.
int Magn::CommitChannels()
{
    int active = 0;
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_channels; ++c)
            active += GetCode(r, c) != CODE_NONE;
    m_active = active;
    m_channel = {};
    if (active > 0 && m_error == 0) {
        try {
            m_channel.assign(static_cast<size_t>(m_capacity) * active, 0.0f);
            m_in = 0;
        } catch (const std::bad_alloc&) {
            m_error = 4;
        }
    }
    return ReportError() ? 0 : 1;
}

// The arrays keep their old contents and the dropped count goes on; the indices alone decide what
// counts as stored.
void Magn::ClearSamples()
{
    m_in = m_out = 0;
    m_lastTime = -1;
    m_wrapped = 0;
}

void Magn::OnOutOfLimits()
{
    TraceText("Analog out of limits\n");
}

void Magn::OnBackInLimits()
{
    TraceText("Analog in limits\n");
}

int Magn::TargetPosition(int, int, double&, double&)
{
    return 0;
}

// This base version marks the positions as missing and leaves quality, height and direction
// untouched, so callers must give those a value beforehand.
int Magn::SamplePositions(int, unsigned int, double, double* gpsX, double* gpsY, double* layX, double* layY, int*,
                          float*, double*)
{
    for (double* p : {gpsX, gpsY, layX, layY})
        if (p)
            *p = MISSING_VALUE;
    return 0;
}

// Fills slot m_in without advancing it. A record refused halfway may leave part of its values
// there, and the next sample overwrites them.
int Magn::DecodeSample(const double* record, int count)
{
    if (m_error || m_capacity <= 0 || !record)
        return 0;
    // Times live as unsigned ms since the base; one before the base or beyond
    // 49 days would wrap into a wrong place on the track.
    const double rel = std::floor(record[0] - GetTimeBase());
    // The condition is a negated range so that a NaN time, which fails both comparisons, is
    // refused as well.
    if (!(rel >= 0.0 && rel < static_cast<double>(std::numeric_limits<unsigned int>::max()))) {
        TraceText("Time ERROR Incorrect time value. Skipped\n");
        return 0;
    }
    const int k = m_in;
    const double* v = record + 1;
    int used = 0;
    double depthSum = 0.0;
    int depthCount = 0;
    int out = 0;
    int firstBad = -1, badRow = 0, badChannel = 0;
    int trigger = 0;
    int active = 0;
    float* channels = m_active > 0 ? &m_channel[static_cast<size_t>(k) * m_active] : nullptr;
    double* fields = FieldRow(k);
    // Values are consumed in table order, a row's field first and then its active channels. Two
    // rows with one active channel each need four values: field, channel, field, channel. A
    // shorter record is refused and surplus values are ignored.
    for (int r = 0; r < m_rows; ++r) {
        if (used >= count)
            return 0;
        const double f = v[used++];
        fields[r] = f;
        if (RowFlag(r)) {
            depthSum += f;
            ++depthCount;
        }
        for (int c = 0; c < m_channels; ++c) {
            const int code = GetCode(r, c);
            if (code == CODE_NONE)
                continue;
            if (used >= count)
                return 0;
            float x = static_cast<float>(v[used++]);
            if (code == CODE_TRIGGER) {
                trigger |= HysteresisTrigger(x, m_triggerThreshold, 0);
            } else if (code == CODE_DEPTH) {
                // Scaling precedes the limit check, so limits for depth channels are in scaled
                // units. The second depth code is scaled too but stays out of the layback average.
                x *= m_depthScale;
                depthSum += x;
                ++depthCount;
            } else if (code == CODE_DEPTH2) {
                x *= m_depthScale;
            }
            const size_t cell = static_cast<size_t>(r * m_channels + c);
            // The bounds themselves count as outside, and the negated form also catches NaN.
            if (!(x > m_lower[cell] && x < m_upper[cell])) {
                // The trace names the first offending channel; later ones in the same sample do
                // not replace it.
                if (!out) {
                    firstBad = active;
                    badRow = r;
                    badChannel = c;
                }
                out = 1;
            }
            if (channels && active < m_active)
                channels[active] = x;
            ++active;
        }
    }
    m_time[static_cast<size_t>(k)] = static_cast<unsigned int>(rel);
    if (trigger) {
        const long dt = ModuloWindow(static_cast<long>(rel), 60000, 15000, 45000);
        Trace("\nJump: %2.2d:%2.2d:%2.2d.%2.2d dt=%ldms\n", 0, 0, 0, 0, dt);
    }
    // Flagged row fields and depth channels share one mean: a field of 10 and a scaled depth of 12
    // give 11.
    m_laybackDepth = depthCount > 0 ? static_cast<float>(depthSum / depthCount) : NO_DEPTH;
    // A sample may wait long for its fixes: its layback takes its own depth.
    m_depth[static_cast<size_t>(k)] = m_laybackDepth;
    // Warnings come on a change of state, so a channel that stays outside its limits does not fill
    // the trace.
    if (out && !m_outOfLimits) {
        Trace("\n\n Warning :Analog channel %d (%d of MAG %d) is out of limits\n\n", firstBad, badRow + 1,
              badChannel + 1);
        OnOutOfLimits();
    } else if (!out && m_outOfLimits) {
        OnBackInLimits();
    }
    m_outOfLimits = out;
    return 1;
}

int Magn::AddSample(const double* record, int count, int kind)
{
    if (kind != 4)
        return 0;
    const int decoded = DecodeSample(record, count);
    const int k = m_in;
    if (decoded) {
        const long long t = m_time[static_cast<size_t>(k)];
        // With the default interval of 10 the threshold is 5000 ms, in either direction. This is a
        // warning; the sample is still processed.
        if (m_lastTime >= 0 && std::llabs(t - m_lastTime) > 500LL * m_samplingInterval)
            Trace("Warning: Time interval too big %ld ms\n", static_cast<long>(t - m_lastTime));
        m_lastTime = t;
    }
    if (!decoded) {
        // The code is set just long enough for ReportError to print it. Left in place, it would
        // make DecodeSample refuse all later records.
        m_error = 11;
        ReportError();
        m_error = 0;
        return 0;
    }
    // The slot may still hold positions from an earlier pass round the ring, which must not be
    // taken for this sample's own.
    m_gpsX[static_cast<size_t>(k)] = MISSING_VALUE;
    m_gpsY[static_cast<size_t>(k)] = MISSING_VALUE;

    const unsigned int latest = LatestGpsTime();
    // Until the track is long enough to place samples, those from its first fix
    // on wait for it; one from before the first fix has no place on it.
    if (latest == 0 && !IsReinterpolating() && !TrackBegunBy(m_time[static_cast<size_t>(k)]))
        return 1;   // the place is reused

    bool wroteCurrent = false;
    if (latest != 0) {
        wroteCurrent = WriteCoveredSamples(latest, k);
        // A sample too far ahead of the latest fix resets the interpolator and is not stored. With
        // the default limit, a fix at 10000 and a sample at 75000 differ by 65000 ms, which is
        // enough. The 64-bit subtraction keeps an earlier sample from wrapping to a huge gap.
        if (!wroteCurrent && TimeGapResetSwitch()
            && static_cast<long long>(m_time[static_cast<size_t>(k)]) - latest > TimeGapLimit()) {
            Reset();
            TraceText("Reset interpolator!\n");
            return 1;
        }
    }

    // The hook runs before m_in moves, so an override still finds the new sample at the input
    // index.
    OnSampleStored();
    if (++m_in >= m_capacity) {
        m_in = 0;
        m_wrapped = 1;
    }
    // The store is full of waiting samples: the next one would land on the
    // oldest waiting sample and the whole waiting set would be skipped.
    if (!wroteCurrent && m_in == m_out) {
        // Equal indices otherwise mean that nothing waits. Moving m_out on by one gives up a
        // single sample and keeps the others distinguishable from an empty ring.
        m_out = m_out + 1 >= m_capacity ? 0 : m_out + 1;
        ++m_dropped;
        // A vessel waiting to move on drops a sample each time: the trace says so now and then.
        if (m_dropped == 1 || m_dropped % 1000 == 0)
            Trace("Magnetometer store full: oldest waiting sample dropped (%lld so far)\n", m_dropped);
    }
    return 1;
}

// Stops at the first sample later than the fix, so samples are taken in stored order and none is
// skipped. With times 100, 200 and 300 and a fix at 250, two are written, m_out rests on the third
// and the result is false. The last index must be the newest sample, as it is what ends the loop
// when everything is covered.
bool Magn::WriteCoveredSamples(unsigned int latest, int last)
{
    for (;;) {
        const int o = m_out;
        if (latest < m_time[static_cast<size_t>(o)])
            return false;
        WriteSample(o);
        m_out = o + 1 >= m_capacity ? 0 : o + 1;
        if (o == last)
            return true;
    }
}

void Magn::WriteWaitingSamples()
{
    if (m_error || m_capacity <= 0 || m_out == m_in)
        return;
    const unsigned int latest = LatestGpsTime();
    // The newest sample sits just before the input index; when that index is 0, it is in the last
    // slot.
    if (latest != 0)
        WriteCoveredSamples(latest, m_in > 0 ? m_in - 1 : m_capacity - 1);
}

// Record order is the rows with their active channels, the time, four positions, the targets, the
// auxiliary points, quality and height.
void Magn::WriteSample(int k)
{
    const size_t s = static_cast<size_t>(k);
    double direction = 99999.0;
    // Positions must be filled first, because the record, the gradient, the targets and the
    // auxiliary points below all come after them and several read these cells.
    SamplePositions(k, m_time[s], CableAt(m_time[s]), &m_gpsX[s], &m_gpsY[s], &m_layX[s], &m_layY[s], &m_quality[s],
                    &m_height[s], &direction);

    const int targets = TargetCount();
    const int points = m_aux ? m_aux->GetCount() : 0;
    m_record.clear();
    // The fixed parts are 4 bytes of time, 32 of positions and 8 of quality and height. One row
    // with one channel and no targets or points therefore takes 8 + 4 + 4 + 32 + 8 = 56 bytes.
    m_record.reserve(static_cast<size_t>(m_rows) * 8 + static_cast<size_t>(m_active) * 4 + 4 + 32
                     + static_cast<size_t>(std::max(targets, 0)) * 16 + static_cast<size_t>(points) * 16 + 8);
    const float* channels = m_active > 0 ? &m_channel[s * m_active] : nullptr;
    int a = 0;
    for (int r = 0; r < m_rows; ++r) {
        Append(m_record, m_field[s * m_rows + r]);
        for (int c = 0; c < m_channels; ++c)
            if (GetCode(r, c) != CODE_NONE && channels)
                Append(m_record, channels[a++]);
        if (r == m_timeRow)
            Append(m_record, m_time[s]);
    }
    for (double v : {m_gpsX[s], m_gpsY[s], m_layX[s], m_layY[s]})
        Append(m_record, v);

    if (CFullGradient* g = GradientPair())
        g->AddSample(m_field.data(), m_layX.data(), m_layY.data(), m_time.data(), m_rows, k, m_wrapped, m_capacity);

    double tx[2] = {MISSING_VALUE, MISSING_VALUE}, ty[2] = {MISSING_VALUE, MISSING_VALUE};
    for (int i = 0; i < targets; ++i) {
        double x = MISSING_VALUE, y = MISSING_VALUE;
        if (!TargetPosition(i, k, x, y))
            x = y = MISSING_VALUE;
        Append(m_record, x);
        Append(m_record, y);
        // All targets go into the record, but the auxiliary computation receives the first two;
        // absent ones stay marked as missing.
        if (i < 2) {
            tx[i] = x;
            ty[i] = y;
        }
    }
    if (m_aux && points > 0) {
        const size_t at = m_record.size();
        // Space is made before the data pointer is taken, since resizing could move the buffer.
        // Afterwards the record is trimmed to the byte count returned, with a negative count
        // treated as zero.
        m_record.resize(at + static_cast<size_t>(points) * 16);
        const int n = m_aux->Compute(m_gpsX[s], m_gpsY[s], m_layX[s], m_layY[s], tx, ty, k, m_record.data() + at,
                                     direction, Heading() != 99999.0);
        m_record.resize(at + static_cast<size_t>(std::max(n, 0)));
    }
    Append(m_record, m_quality[s]);
    Append(m_record, m_height[s]);
    // The length passed exceeds the bytes at the pointer by 8: a 56-byte record is announced as
    // 64. An override must not read that many bytes from the buffer.
    WriteOutputRecord(static_cast<int>(m_record.size()) + 8, m_record.data(), k, m_time[s]);
}

// Pulls the previous fish position towards the antenna until it is one layback away. With the old
// fish at (0,0), the antenna moved to (10,0) and a layback of 4, the result is (6,0). A return of
// 0 can still leave the previous position in the outputs.
int Magn::PointBehindSample(int i, double* layX, double* layY)
{
    if (!m_towedModel || i < 0 || i >= m_capacity || !layX || !layY)
        return 0;
    int h = i - 1;
    if (m_wrapped) {
        if (h < 0)
            h = m_capacity - 1;
        // In a wrapped ring the neighbouring slot may hold a newer sample, so its time must be
        // strictly earlier to count as the previous one.
        if (!(m_time[static_cast<size_t>(h)] < m_time[static_cast<size_t>(i)]))
            return 0;
    } else if (i > m_out || h < 0) {
        return 0;
    }
    const size_t si = static_cast<size_t>(i), sh = static_cast<size_t>(h);
    const double px = m_layX[sh], py = m_layY[sh];
    const double gx = m_gpsX[si], gy = m_gpsY[si];
    const double hx = m_gpsX[sh], hy = m_gpsY[sh];
    // A previous sample without positions gives no previous fish to follow.
    if (px == MISSING_VALUE || py == MISSING_VALUE || hx == MISSING_VALUE || hy == MISSING_VALUE
        || gx == MISSING_VALUE || gy == MISSING_VALUE)
        return 0;
    const double L = Layback(m_cable, m_shift, SampleDepth(i));
    *layX = px;
    *layY = py;
    // Only an antenna that has not moved at all leaves the fish where it was: one
    // coordinate alone stays put on any run along a grid axis.
    if (gx == hx && gy == hy)
        return 0;
    const double D = std::hypot(gx - px, gy - py);
    if (D == 0.0)
        return 0;
    const double heading = Heading();
    if (heading == 99999.0) {
        // When the layback is longer than the distance, the tow is slack and the fish stays at its
        // previous position, still reported as 1.
        if (L <= D) {
            *layX = gx - L * (gx - px) / D;
            *layY = gy - L * (gy - py) / D;
        }
        return 1;
    }
    double ex, ey;
    UnitVector(heading, ex, ey);
    const double dx = gx - hx, dy = gy - hy;
    const double along = dx * ex + dy * ey;
    // The antenna's move is split along and across the heading. With unit vector (0,1) and a move
    // of (3,10), along is 10 and cross is 3. The fish is first drawn towards the along-track
    // point, then shifted sideways by the cross part.
    const double cross = dx * ey - dy * ex;
    const double qx = hx + along * ex, qy = hy + along * ey;
    const double dq = std::hypot(qx - px, qy - py);
    if (L >= dq)
        return 1;
    *layX = qx - L * (qx - px) / dq + cross * ey;
    *layY = qy - L * (qy - py) / dq - cross * ex;
    return 1;
}

// Decodes into slot m_in and leaves advancing to the caller, so a row refused halfway is
// overwritten by the next one.
int Magn::DecodeOutputRow(const char* row, int length)
{
    if (!row || m_capacity <= 0 || m_error)
        return 0;
    const char* end = row + length;
    const char* p = row;
    const size_t s = static_cast<size_t>(m_in);
    float* channels = m_active > 0 ? &m_channel[s * m_active] : nullptr;
    int a = 0;
    for (int r = 0; r < m_rows; ++r) {
        double v;
        if (!NextNumber(p, end, v))
            return 0;
        m_field[s * m_rows + r] = v;
        for (int c = 0; c < m_channels; ++c) {
            if (GetCode(r, c) == CODE_NONE)
                continue;
            if (!NextNumber(p, end, v))
                return 0;
            if (channels && a < m_active)
                channels[a] = static_cast<float>(v);
            ++a;
        }
    }
    const char* slash = static_cast<const char*>(std::memchr(row, '/', static_cast<size_t>(length)));
    // The date is recognised by two slashes three characters apart, as in 05/17/24; the search
    // starts from the beginning of the row, independently of the values read above.
    if (!slash || slash + 3 >= end || slash[3] != '/')
        return 0;
    const char* q = slash;
    while (q > row && q[-1] != ' ')
        --q;
    if (!NextWord(q, end))   // date
        return 0;
    const char* timeWord = NextWord(q, end);
    if (!timeWord)
        return 0;
    int hh = 0, mm = 0;
    double ss = 0.0;
    // A time word without this shape is not refused: the sample gets time 0. The word 01:02:03.5
    // becomes 3723500 ms.
    if (q - timeWord >= 8 && timeWord[2] == ':' && timeWord[5] == ':') {
        hh = (timeWord[0] - '0') * 10 + (timeWord[1] - '0');
        mm = (timeWord[3] - '0') * 10 + (timeWord[4] - '0');
        ss = ConvertNumberText(timeWord + 6);
    }
    const double ms = ((hh * 60.0 + mm) * 60.0 + ss) * 1000.0;
    // The date is skipped, so the stored time counts from midnight and starts again on the next
    // day.
    m_time[s] = ms >= 0.0 && ms < 86400000.0 ? static_cast<unsigned int>(std::lround(ms)) : 0u;
    double pos[4];
    for (double& v : pos)
        if (!NextNumber(q, end, v))
            return 0;
    m_gpsX[s] = pos[0];
    m_gpsY[s] = pos[1];
    m_layX[s] = pos[2];
    m_layY[s] = pos[3];
    return 1;
}

// Rows bring their own positions, so they bypass the waiting stage and m_out is left alone.
int Magn::StoreOutputRow(const char* row, int length, int geographic)
{
    if (!DecodeOutputRow(row, length))
        return 0;
    const size_t s = static_cast<size_t>(m_in);
    if (geographic) {
        double* xs[2] = {&m_gpsX[s], &m_layX[s]};
        double* ys[2] = {&m_gpsY[s], &m_layY[s]};
        // Both pairs are checked before either is converted; the negated test refuses NaN too, and
        // m_in has not moved yet.
        for (int i = 0; i < 2; ++i)
            if (!(std::fabs(*xs[i]) <= 360.0 && std::fabs(*ys[i]) <= 90.0))
                return 0;
        // Input and output are the same cells, which works because ToGrid takes longitude and
        // latitude by value.
        for (int i = 0; i < 2; ++i)
            ToGrid(*xs[i], *ys[i], *xs[i], *ys[i]);
    }
    if (CFullGradient* g = GradientPair())
        g->AddSample(m_field.data(), m_layX.data(), m_layY.data(), m_time.data(), m_rows, m_in, m_wrapped,
                     m_capacity);
    if (++m_in >= m_capacity) {
        m_in = 0;
        m_wrapped = 1;
    }
    return 1;
}
