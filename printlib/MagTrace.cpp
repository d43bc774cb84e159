#include "MagTrace.h"

#include "MagPage.h"
#include "MagSlot.h"
#include "platform/DataFileIndex.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

CMagTrace::CMagTrace() = default;

CMagPage* CMagTrace::Page() const { return m_slot ? m_slot->page : nullptr; }

void CMagTrace::CopyTraceFields(const CMagTrace& s)
{
    std::memcpy(m_name, s.m_name, sizeof m_name);
    std::memcpy(m_units, s.m_units, sizeof m_units);
    m_scaleType = s.m_scaleType;
    m_dataScale = s.m_dataScale;
    m_lowerLimit = s.m_lowerLimit;
    m_upperLimit = s.m_upperLimit;
    m_drawGrid = s.m_drawGrid;
    m_gridInterval = s.m_gridInterval;
    std::copy(s.m_colour, s.m_colour + 3, m_colour);
    m_lineStyle = s.m_lineStyle;
    m_lineWidth = s.m_lineWidth;
    std::copy(s.m_gridColour, s.m_gridColour + 3, m_gridColour);
    m_gridLineStyle = s.m_gridLineStyle;
    m_gridLineWidth = s.m_gridLineWidth;
    m_scaleFactor = s.m_scaleFactor;
    m_windowStart = s.m_windowStart;
    m_windowStop = s.m_windowStop;
    m_secondsPerMm = s.m_secondsPerMm;
    m_wrapLabelWidth = s.m_wrapLabelWidth;
    m_wrapLabelHeight = s.m_wrapLabelHeight;
    m_wrapLabelSpacing = s.m_wrapLabelSpacing;
    m_labelWraps = s.m_labelWraps;
    m_minGraphStep = s.m_minGraphStep;
    m_drawGridLabels = s.m_drawGridLabels;
    m_gridLabelOffset = s.m_gridLabelOffset;
    m_gridLabelHeight = s.m_gridLabelHeight;
    m_gridLabelDigits = s.m_gridLabelDigits;
}

CBaseGraph* CMagTrace::Clone() const
{
    auto* t = new CMagTrace;
    t->CopyFrom(*this);
    t->CopyTraceFields(*this);
    return t;
}

std::string CMagTrace::FormatValue(double value, int digits, const char* units)
{
    return FormatFixed(value, std::clamp(digits, 0, 17)) + (units ? units : "");
}

const double* CMagTrace::NumericValues() const
{
    // Text records are not numbers; reading them as doubles would run past the buffer.
    if (!m_values || !m_times || m_count <= 0 || m_dataType != 0 || m_sampleSize != 8)
        return nullptr;
    return static_cast<const double*>(m_values);
}

int CMagTrace::ComputeStats()
{
    const double* v = NumericValues();
    if (!v)
        return -1;
    if (CMagPage* page = Page()) {
        m_centre = page->GetMedian(m_count, v, &m_maximum, &m_minimum);
    } else {
        FiniteExtremes(v, m_count, &m_maximum, &m_minimum);
        m_centre = (m_maximum + m_minimum) / 2;
    }
    // Missing and endless values are gaps in the curve: without one finite
    // value there is nothing to centre on.
    return std::isnan(m_centre) ? -1 : 1;
}

int CMagTrace::ComputeTimeWindow()
{
    CMagPage* page = Page();
    if (!page)
        return -1;
    char time[40], date[40];
    std::string text;
    double start = 0, stop = 0;
    page->GetStartTexts(time, date);
    text = std::string(date) + " " + time;
    if (!ParseTimeDate(text.c_str(), &start))
        return -1;
    page->GetStopTexts(time, date);
    text = std::string(date) + " " + time;
    if (!ParseTimeDate(text.c_str(), &stop))
        return -1;
    m_windowStart = start;
    m_windowStop = stop;
    m_secondsPerMm = (stop - start) / (m_slot->bottom - m_slot->top);
    return 1;
}

// Where values and times land in a slot. ValueToX, TimeToY and the curve's
// walk over its samples all place through here, so the walk lands on the very
// millimetres ValueToX answers with.
struct CMagTrace::Placement
{
    int type;
    double k, L, S, x0, x1, windowStart, secondsPerMm, y0;

    double X(double value, int* wrap) const
    {
        int w = 0;
        double x = -1.0;
        switch (type) {
        case CMagTrace::SCALE_WRAPPED: {
            const double h = value - L;
            if (S != 0 && std::isfinite(S) && (h > S || h < 0)) {
                // Kept in int range: a tiny scale must not overflow the count.
                double n = std::trunc(h / S);
                if (h < 0)
                    n -= 1;
                n = std::clamp(n, -1e9, 1e9);
                w = static_cast<int>(n);
                value -= n * S;
            }
            x = (value - L) * k + x0;
            break;
        }
        case CMagTrace::SCALE_RIGHT: x = (value - L) * k + x0; break;
        case CMagTrace::SCALE_LEFT: x = x1 - (value - L) * k; break;
        default: break;
        }
        *wrap = w;
        return x;
    }
    double Y(double time) const { return (time - windowStart) / secondsPerMm + y0; }
};

CMagTrace::Placement CMagTrace::Place() const
{
    return {m_scaleType,
            m_scaleFactor,
            m_lowerLimit,
            m_dataScale,
            m_slot ? m_slot->left : 0,
            m_slot ? m_slot->right : 0,
            m_windowStart,
            m_secondsPerMm,
            m_slot ? m_slot->top : 0};
}

double CMagTrace::TimeToY(double time, int* outside) const
{
    if (outside)
        *outside = time < m_windowStart || time > m_windowStop;
    return Place().Y(time);
}

double CMagTrace::ValueToX(double value, int* outside, int* wrap) const
{
    const Placement p = Place();
    int w = 0;
    const double x = p.X(value, &w);
    if (outside)
        *outside = !(m_scaleType >= 0 && m_scaleType <= 2 && p.x0 <= x && x <= p.x1);
    if (wrap)
        *wrap = w;
    return x;
}

int CMagTrace::UsesUniformPen() const
{
    CMagPage* page = Page();
    return page ? page->uniformPens : 0;
}

void CMagTrace::SelectTracePen()
{
    Page()->SelectPen(m_lineStyle, m_lineWidth, m_colour[0], m_colour[1], m_colour[2]);
}

int CMagTrace::PrepareScale()
{
    const double width = m_slot->right - m_slot->left;
    double k;
    if (m_scaleType == SCALE_RIGHT || m_scaleType == SCALE_LEFT) {
        k = width / (m_upperLimit - m_lowerLimit);
    } else {
        if (ComputeStats() > 0) {
            m_upperLimit = m_centre + m_dataScale / 2;
            m_lowerLimit = m_centre - m_dataScale / 2;
        }
        k = width / m_dataScale;
    }
    m_scaleFactor = std::fabs(k);
    return std::isfinite(k) && k != 0 && std::isfinite(m_secondsPerMm) && m_secondsPerMm != 0;
}

void CMagTrace::Draw()
{
    CMagPage* page = Page();
    if (!page || ComputeTimeWindow() < 0)
        return;
    // A scale or window without size cannot place anything: no grid, no curve.
    const int placeable = PrepareScale();
    if (placeable)
        DrawGrid();
    DrawLegend();
    if (placeable)
        DrawDataLine();
    ForgetData();
}

void CMagTrace::DrawGrid()
{
    CMagPage* page = Page();
    if (!m_drawGrid)
        return;
    page->SelectPen(m_gridLineStyle, m_gridLineWidth, m_gridColour[0], m_gridColour[1], m_gridColour[2]);
    if (m_gridInterval == 0)
        return;
    const double steps = std::trunc((m_upperLimit - m_lowerLimit) / m_gridInterval);
    if (!(steps >= 1 && steps <= 100))
        return;
    const double y0 = m_slot->top, y1 = m_slot->bottom, x0 = m_slot->left, x1 = m_slot->right;
    const int lines = static_cast<int>(steps) + 1; // rounding must not add lines without end
    int outside, wrap;
    for (int i = 0; i <= lines && m_lowerLimit + i * m_gridInterval <= m_upperLimit; ++i) {
        const double x = ValueToX(m_lowerLimit + i * m_gridInterval, &outside, &wrap);
        page->Line(x, y0, x, y1);
    }
    if (!m_drawGridLabels || m_scaleType == SCALE_WRAPPED)
        return;
    page->SelectPen(0, page->lineWidth, m_gridColour[0], m_gridColour[1], m_gridColour[2]);
    page->SelectBrush(255, 255, 255);
    const double h = m_gridLabelHeight;
    for (int i = 0; i <= lines && m_lowerLimit + i * m_gridInterval <= m_upperLimit; ++i) {
        const double a = m_lowerLimit + i * m_gridInterval;
        const double x = ValueToX(a, &outside, &wrap);
        if (std::fabs(x - x0) < 2.0 || std::fabs(x - x1) < 2.0)
            continue;
        const std::string text = FormatValue(a, m_gridLabelDigits, m_units);
        const double bx = x + h / 2, by = y0 + m_gridLabelOffset;
        double corners[8];
        page->DrawStrokeText(text.c_str(), bx, by, bx + 100, by + h, 1, 2, 1, 1, corners);
        page->SelectPen(0, 0, 255, 255, 255);
        page->Polygon(corners, 8, 0);
        page->SelectPen(0, page->lineWidth, m_gridColour[0], m_gridColour[1], m_gridColour[2]);
        page->DrawStrokeText(text.c_str(), bx, by, bx + 100, by + h, 1, 2, 1, 1);
    }
}

namespace {

// True when a step of (dx, dy) mm is shorter than m, the least step drawn.
// Squared lengths decide all but the steps within rounding of the limit,
// which hypot decides as it always did.
inline bool TooShortStep(double m, double dx, double dy)
{
    if (!(m > 0))
        return false;
    if (m > 1e-100 && m < 1e100) {
        const double d2 = dx * dx + dy * dy, m2 = m * m;
        if (d2 < m2 * (1 - 1e-9))
            return true;
        if (d2 > m2 * (1 + 1e-9))
            return false;
    }
    return std::hypot(dx, dy) < m;
}

constexpr int SKIP_BLOCK = 16;

// True when every sample of values/times [begin, end) is skipped after the
// last drawn one at (prevX, prevY) in wrap prevWrap, found from the block's
// least and greatest value and time alone. Within one wrap the placement is
// monotonic in the value (and always in the time), and so is each rounded
// step of the distance sum, so no sample of the block lies farther than the
// block's corners measure: when they are all within limit2 (the squared least
// step less its rounding margin), each sample is, to the last bit. Blocks that
// hold a missing value, and wrapped scales of negative size (whose wrap count
// is not monotonic), are left to the sample-by-sample walk.
template <class Placement>
bool WholeBlockTooShort(const Placement& p, const double* values, const double* times, int begin, int end,
                        double prevX, double prevY, int prevWrap, double limit2)
{
    double vlo = values[begin], vhi = vlo, tlo = times[begin], thi = tlo;
    bool missing = false;
    int k = begin;
#ifdef __SSE2__
    // Two at a time; a NaN anywhere sends the block to the sample-by-sample walk.
    __m128d vlos = _mm_set1_pd(vlo), vhis = vlos, tlos = _mm_set1_pd(tlo), this2 = tlos;
    __m128d nan = _mm_setzero_pd();
    for (; k + 2 <= end; k += 2) {
        const __m128d v = _mm_loadu_pd(values + k), t = _mm_loadu_pd(times + k);
        vlos = _mm_min_pd(v, vlos);
        vhis = _mm_max_pd(v, vhis);
        tlos = _mm_min_pd(t, tlos);
        this2 = _mm_max_pd(t, this2);
        nan = _mm_or_pd(nan, _mm_cmpunord_pd(v, t)); // either one NaN
    }
    double lanes[2][4];
    _mm_storeu_pd(lanes[0], vlos);
    _mm_storeu_pd(lanes[0] + 2, vhis);
    _mm_storeu_pd(lanes[1], tlos);
    _mm_storeu_pd(lanes[1] + 2, this2);
    vlo = std::min(lanes[0][0], lanes[0][1]);
    vhi = std::max(lanes[0][2], lanes[0][3]);
    tlo = std::min(lanes[1][0], lanes[1][1]);
    thi = std::max(lanes[1][2], lanes[1][3]);
    missing = _mm_movemask_pd(nan) != 0;
#endif
    for (; k < end; ++k) {
        const double v = values[k], t = times[k];
        vlo = v < vlo ? v : vlo;
        vhi = v > vhi ? v : vhi;
        tlo = t < tlo ? t : tlo;
        thi = t > thi ? t : thi;
        missing |= v != v || t != t;
    }
    if (missing)
        return false;
    int wlo, whi;
    const double xlo = p.X(vlo, &wlo), xhi = p.X(vhi, &whi);
    if (wlo != prevWrap || whi != prevWrap)
        return false;
    const double ylo = p.Y(tlo), yhi = p.Y(thi);
    if (!std::isfinite(xlo) || !std::isfinite(xhi) || !std::isfinite(ylo) || !std::isfinite(yhi) ||
        !std::isfinite(prevX) || !std::isfinite(prevY))
        return false;
    const double dx = std::max(std::fabs(prevX - xlo), std::fabs(prevX - xhi));
    const double dy = std::max(std::fabs(ylo - prevY), std::fabs(yhi - prevY));
    return dx * dx + dy * dy < limit2;
}

// The walk past the samples the curve skips, for a scale of type TYPE and a
// least step m of ordinary size: whole blocks where their bounds allow, else
// sample by sample in one tight loop. A sample that lands without wrapping is
// placed and measured here with the very operations Placement::X, Placement::Y
// and TooShortStep use; the rare others (wrapped or missing values) go to
// drawn(k), the full test. Returns the first sample drawn, or count.
template <int TYPE, class Placement, class Drawn>
int WalkPlainSamples(const Placement& p, const double* values, const double* times, int j, int count, double prevX,
                     double prevY, int prevWrap, double m, Drawn drawn)
{
    const double limit2 = m * m * (1 - 1e-9); // as TooShortStep's
    const double L = p.L, S = p.S, k = p.k, x0 = p.x0, x1 = p.x1;
    // A wrapped scale of negative size counts its wraps against the values.
    const bool blocks = !(TYPE == CMagTrace::SCALE_WRAPPED && S < 0);
    for (int end = j; j < count; ++j) {
        if (j == end) {
            end = std::min(j + SKIP_BLOCK, count);
            if (blocks && WholeBlockTooShort(p, values, times, j, end, prevX, prevY, prevWrap, limit2)) {
                j = end - 1;
                continue;
            }
        }
        const double h = values[j] - L;
        double x;
        if constexpr (TYPE == CMagTrace::SCALE_WRAPPED) {
            if (!(h >= 0 && h <= S)) {
                if (drawn(j))
                    return j;
                continue;
            }
            if (prevWrap != 0)
                return j; // back from a wrap
            x = h * k + x0;
        } else if constexpr (TYPE == CMagTrace::SCALE_RIGHT) {
            x = h * k + x0;
        } else {
            x = x1 - h * k;
        }
        const double dx = prevX - x, dy = std::fabs(p.Y(times[j]) - prevY);
        if (dx * dx + dy * dy < limit2)
            continue;
        if (!TooShortStep(m, dx, dy))
            return j;
    }
    return j;
}

} // namespace

int CMagTrace::NextDrawn(const Placement& p, int j, double prevX, double prevY, int prevWrap) const
{
    // Most samples of a dense curve fall within the least step of the last
    // one drawn: this walk over them is what a render's cost grows with.
    const double* values = static_cast<const double*>(m_values);
    const double m = m_minGraphStep;
    auto drawn = [&](int k) {
        int wrap;
        const double x = p.X(values[k], &wrap);
        return wrap != prevWrap || !TooShortStep(m, prevX - x, std::fabs(p.Y(m_times[k]) - prevY));
    };
    if (m > 1e-100 && m < 1e100) {
        switch (p.type) {
        case SCALE_WRAPPED:
            return WalkPlainSamples<SCALE_WRAPPED>(p, values, m_times, j, m_count, prevX, prevY, prevWrap, m, drawn);
        case SCALE_RIGHT:
            if (prevWrap == 0)
                return WalkPlainSamples<SCALE_RIGHT>(p, values, m_times, j, m_count, prevX, prevY, prevWrap, m, drawn);
            break;
        case SCALE_LEFT:
            if (prevWrap == 0)
                return WalkPlainSamples<SCALE_LEFT>(p, values, m_times, j, m_count, prevX, prevY, prevWrap, m, drawn);
            break;
        default: break;
        }
    }
    for (; j < m_count; ++j)
        if (drawn(j))
            return j;
    return j;
}

void CMagTrace::DrawDataLine()
{
    CMagPage* page = Page();
    const double* values = NumericValues();
    if (!values)
        return;
    const Placement p = Place();
    const double x0 = m_slot->left, x1 = m_slot->right;
    m_slot->BeginClip();
    page->AllocPoints(m_count);
    const double gapLimit = m_minGraphStep > 0 ? 10 * m_minGraphStep : 10.0;
    const double labelLeft = x0 + 1, labelRight = x0 + 1 + m_wrapLabelWidth, half = m_wrapLabelHeight / 2;
    double lastLabelY = 0, prevX = 0, prevY = 0;
    int prevWrap = 0, i = 0;
    bool pieceStarts = true;
    // Each pass draws one sample: the first, then the next one NextDrawn finds.
    // NextDrawn passes over no sample that is not finite: such a sample ends
    // the piece drawn so far, and the next sample starts another.
    for (int j = 0; j < m_count;) {
        if (!std::isfinite(values[j]) || !std::isfinite(m_times[j])) {
            if (i > 1) {
                SelectTracePen();
                page->DrawPoints(i);
            }
            i = 0;
            pieceStarts = true;
            ++j;
            continue;
        }
        int wrap;
        const double x = p.X(values[j], &wrap);
        const double y = p.Y(m_times[j]);
        if (pieceStarts) {
            page->SetPoint(x, y, i++);
            pieceStarts = false;
        } else {
            const double d = std::fabs(y - prevY);
            if (d > gapLimit) {
                page->DrawPoints(i);
                page->SetPoint(x, y, 0);
                i = 1;
            } else {
                page->SetPoint(x, y, i++);
                if (wrap != prevWrap) {
                    SelectTracePen();
                    const double w = std::fabs(double(wrap) - double(prevWrap)) * (x1 - x0);
                    const double beyond = x < prevX ? x + w : x - w;
                    const double back = x < prevX ? prevX - w : prevX + w;
                    page->SetPoint(beyond, y, i - 1);
                    page->DrawPoints(i);
                    page->SetPoint(back, prevY, 0);
                    page->SetPoint(x, y, 1);
                    i = 2;
                }
                if (m_labelWraps && m_scaleType == SCALE_WRAPPED && wrap != prevWrap &&
                    y - lastLabelY >= m_wrapLabelSpacing) {
                    page->SelectPen(0, page->lineWidth, m_colour[0], m_colour[1], m_colour[2]);
                    const std::string text = FormatValue(values[j], 2, m_units);
                    page->DrawStrokeText(text.c_str(), labelLeft, y - half, labelRight, y + half, 0, -1, 1, 0);
                    lastLabelY = y;
                }
            }
        }
        prevX = x, prevY = y, prevWrap = wrap;
        j = NextDrawn(p, j + 1, prevX, prevY, prevWrap);
    }
    SelectTracePen();
    page->DrawPoints(i);
    page->AllocPoints(0);
    m_slot->EndClip();
}

void CMagTrace::DrawLegend()
{
    CMagPage* page = Page();
    if (!page || !m_slot)
        return;
    const int c = page->legendCounter++;
    double x, y, w, h;
    if (!page->GetLegendCell(c, &x, &y, &w, &h) || !(w > 0))
        return; // no cell to draw in (a cell without width would never fit a bar)
    const double span = m_scaleType == SCALE_WRAPPED ? m_dataScale : m_upperLimit - m_lowerLimit;
    double value = std::fabs(span / (m_slot->right - m_slot->left)) * 10, bar = 10;
    while (bar > w / 2) {
        value /= 2;
        bar /= 2;
    }
    const double barY = y + 0.8 * h;
    SelectTracePen();
    page->Line(x, barY, x + bar, barY);
    page->SelectPen(0, page->lineWidth, m_colour[0], m_colour[1], m_colour[2]);
    page->DrawStrokeText(FormatValue(value, 2, m_units).c_str(), x, y, x + bar, barY, 1, -1, 0.8, 0);
    page->DrawStrokeText(m_name, x + bar, y, x + w, y + h, 1, -1, 0.8, 0);
}

void CMagTrace::GetDescription(std::string& text) const
{
    text = std::string("name:") + m_name + " ";
    if (m_kind == KIND_FORMULA)
        text += std::string("comp.: ") + m_formula + ", " + m_units + " ";
    else
        text += std::string("single: ") + m_deviceName + "[" + m_channelName + "], " + m_units + " ";
}

void CMagTrace::GetSlotLabel(std::string& text) const
{
    const char letter = m_scaleType == SCALE_RIGHT ? 'R' : m_scaleType == SCALE_LEFT ? 'L' : 'W';
    text = std::string(m_name) + "," + m_units + " " + letter;
    if (m_drawGrid)
        text += ":" + FormatValue(m_gridInterval, 2, nullptr);
}

void CMagTrace::GetScaleLabel(std::string& text) const
{
    char buffer[800];
    buffer[0] = 0;
    if (m_scaleType == SCALE_WRAPPED)
        std::snprintf(buffer, sizeof buffer, "[%.2lf]", m_dataScale);
    else if (m_scaleType == SCALE_RIGHT)
        std::snprintf(buffer, sizeof buffer, "[%.2lf:%.2lf]", m_lowerLimit, m_upperLimit);
    else if (m_scaleType == SCALE_LEFT)
        std::snprintf(buffer, sizeof buffer, "[%.2lf:%.2lf]", m_upperLimit, m_lowerLimit);
    text = buffer;
}

int CMagTrace::GetColors(int* r, int* g, int* b, int* lineStyle, int* symbol) const
{
    if (r)
        *r = m_colour[0];
    if (g)
        *g = m_colour[1];
    if (b)
        *b = m_colour[2];
    if (lineStyle)
        *lineStyle = m_lineStyle;
    if (symbol)
        *symbol = -1;
    return 1;
}
