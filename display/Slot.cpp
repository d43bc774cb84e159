/*
 * Draws one strip of time-based traces into an off-screen bitmap, copies it to the window, and
 * stores, loads and exports the strip's settings. Layout sizes the rectangles and the bitmap; Draw
 * rebuilds the picture, Repaint reuses it, and DrawNewData scrolls it and adds the latest sample.
 * These three hold the owner's slot mutex and share the time window, which TimeToPosition turns
 * into pixels. In a vertical layout the slots are stacked and time runs left to right; otherwise
 * they stand side by side and time runs downwards.
 */
#include "Slot.h"

#include "display/ChartViewBase.h"
#include "display/SlotWnd.h"
#include "display/Trace.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "platform/Archive.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

IMPLEMENT_SERIAL(CSlot, CObject, 1)

namespace {

// A free data range outside these two bounds is refused or reset to 1, which keeps zero out of the
// scaling.
constexpr double RANGE_MIN = 1e-10;
constexpr double RANGE_MAX = 1e10;

// WndRect edges are half-open, so the plain difference is the size; QRect is built from position
// and size because its own right edge is inclusive.
int Width(const WndRect& r) { return r.right - r.left; }
int Height(const WndRect& r) { return r.bottom - r.top; }
QRect ToQRect(const WndRect& r) { return QRect(r.left, r.top, Width(r), Height(r)); }

} // namespace

CSlot::CSlot()
{
    CreateFramePen();
}

// Deletes the traces and, while an owner is set, takes the slot out of the owner's list.
CSlot::~CSlot()
{
    DetachFromWindow();
}

CTrace* CSlot::GetTrace(int index) const
{
    return index >= 0 && index < GetTraceCount() ? m_traces[index] : nullptr;
}

void CSlot::AddTrace(CTrace* trace)
{
    if (!trace)
        return;
    // The draw mutex guards the trace list here and in RemoveTrace. The index must equal the
    // position in the list, since RemoveTrace finds the trace by it.
    std::lock_guard lock(m_drawMutex);
    trace->SetSlot(this);
    m_traces.push_back(trace);
    trace->SetIndex(GetTraceCount() - 1);
    trace->CreatePen();
}

void CSlot::RemoveTrace(CTrace* trace)
{
    std::lock_guard lock(m_drawMutex);
    const int i = trace->GetIndex();
    // The pointer is compared as well as the index, so a trace that belongs elsewhere or has
    // already gone does not remove another one.
    if (i < 0 || i >= GetTraceCount() || m_traces[i] != trace)
        return;
    m_traces.erase(m_traces.begin() + i);
    for (int j = i; j < GetTraceCount(); ++j)
        m_traces[j]->SetIndex(j);
}

void CSlot::DetachFromWindow()
{
    auto deleteTraces = [this] {
        while (!m_traces.empty()) {
            CTrace* t = m_traces.back();
            delete t; // leaves the list
            // Takes out a trace that did not remove itself; without this the loop would never end.
            if (!m_traces.empty() && m_traces.back() == t)
                m_traces.pop_back();
        }
    };
    CSlotWnd* owner = m_owner;
    if (!owner) {
        deleteTraces();
        return;
    }
    std::lock_guard lock(owner->GetSlotMutex());
    deleteTraces();
    // The slot may not be in the owner's list at its index; then there is nothing to take out and
    // only the link is dropped.
    if (owner->GetSlot(m_index) != this) {
        m_owner = nullptr;
        return;
    }
    const int k = owner->GetSlotCount();
    std::vector<double>& borders = owner->GetRelativeBorders();
    if (k <= 1) {
        borders.clear();
    } else if (static_cast<int>(borders.size()) == k) {
        // Borders are running totals, so they are first turned into shares and the removed share
        // is spread evenly. Borders 0.2, 0.5, 1.0 without the middle slot give shares 0.2 and 0.5,
        // each plus 0.15, and thus new borders 0.35 and 1.0.
        std::vector<double> shares(k);
        for (int i = 0; i < k; ++i)
            shares[i] = borders[i] - (i ? borders[i - 1] : 0.0);
        const double r = shares[m_index];
        shares.erase(shares.begin() + m_index);
        double sum = 0;
        borders.clear();
        for (double s : shares) {
            sum += s + r / (k - 1);
            borders.push_back(sum);
        }
    }
    owner->RemoveSlot(m_index);
    // The later slots have moved down by one, and their geometry and their own removal depend on
    // the index.
    for (int i = m_index; i < owner->GetSlotCount(); ++i)
        owner->GetSlot(i)->SetIndex(i);
    m_owner = nullptr;
    owner->RefreshSlots();
}

// --- scaling

void CSlot::SetDataScale(double w)
{
    // A free range ignores a width outside the bounds and keeps its present one, unless that is
    // itself out of bounds and falls back to 1.
    const bool outside = w > RANGE_MAX || w < RANGE_MIN;
    if (outside) {
        if (m_dataRange > RANGE_MAX || m_dataRange < RANGE_MIN)
            m_dataRange = 1.0;
        if (!m_fixedRange)
            return;
    } else if (!m_fixedRange) {
        m_dataRange = w;
        return;
    }
    // For a fixed range the limits move until they lie w apart. Limits 100 and 0 with w = 200 give
    // d = 50: method 1 lowers the smaller limit to -100, method 2 raises the larger to 200, and
    // any other method gives 150 and -50.
    const double d = (w - m_dataRange) / 2;
    // References keep the orientation: if m_limitB is the larger limit, as on an inverted scale,
    // it stays the larger one when the range grows.
    double& larger = m_limitA >= m_limitB ? m_limitA : m_limitB;
    double& smaller = m_limitA >= m_limitB ? m_limitB : m_limitA;
    switch (m_fixedMethod) {
    case 1:
        smaller -= 2 * d;
        break;
    case 2:
        larger += 2 * d;
        break;
    default:
        larger += d;
        smaller -= d;
        break;
    }
    m_dataRange = std::fabs(m_limitA - m_limitB);
}

void CSlot::SetFixedRange(int fixed, double limitA, double limitB, int method)
{
    m_fixedRange = fixed;
    m_limitA = limitA;
    m_limitB = limitB;
    m_fixedMethod = method;
    // Switching to a free range leaves m_dataRange alone, so the strip goes on with the width it
    // had.
    if (fixed)
        m_dataRange = std::fabs(limitA - limitB);
}

void CSlot::SetTimeSpan(double ms)
{
    // The negated test also turns away NaN, which would pass a plain check for ms <= 0.
    // TimeToPosition and AdvanceTime divide by this span.
    if (!(ms > 0) || !std::isfinite(ms))
        return;
    m_timeSpan = m_baseTimeSpan = ms;
}

void CSlot::CreateFramePen()
{
    m_framePen = QPen(ToQColor(m_frameColour), m_framePenWidth);
    // Mitred joins keep the corners of a thick frame square.
    m_framePen.setJoinStyle(Qt::MiterJoin);
}

void CSlot::SetFlagTimeAtPoint(int x, int y)
{
    CChartViewBase* view = m_owner ? m_owner->GetView() : nullptr;
    if (!view)
        return;
    // The old flag is cleared before the size test, so a click in a slot without a plot area
    // leaves no flag behind.
    view->SetFlagTime(-1);
    view->SetFlagLabel("");
    const bool vertical = IsVerticalLayout();
    const int extent = vertical ? Width(m_plotRect) : Height(m_plotRect);
    if (extent <= 0)
        return;
    const int offset = vertical ? x - m_plotRect.left : y - m_plotRect.top;
    // With a window start of 10000, a span of 60000 ms and a plot 300 pixels long, a point 75
    // pixels in gives 10000 + 15000 = 25000.
    view->SetFlagTime(m_windowStart + m_timeSpan * offset / extent);
}

std::string CSlot::GetDescription() const
{
    // In playback the span that was set is reported, not the current one; BuildHeader and
    // Serialize choose the same way. Spans are kept in milliseconds and shown in seconds.
    const double span = (IsPlaybackMode() ? m_baseTimeSpan : m_timeSpan) / 1000.0;
    char buf[1024];
    const int n = GetTraceCount();
    std::snprintf(buf, sizeof buf, "%s , Vert Scaling(in s): %.3f , Hrz Scaling: %s, %d %s", m_name.c_str(), span,
                  FormatRangeNumber(m_dataRange).c_str(), n, n == 1 ? "Trace" : "Traces");
    return buf;
}

// --- geometry


int CSlot::TimeToPosition(double t) const
{
    if (!(m_timeSpan > 0))
        return 0;
    // The inverse of SetFlagTimeAtPoint: time 25000 in a window starting at 10000, with span 60000
    // and extent 300, lands on pixel 75. Times before the window come out negative, which
    // DrawHistory uses to stop.
    const double x = (t - m_windowStart) * GetTimeExtent() / m_timeSpan;
    if (!std::isfinite(x))
        return 0;
    // Converting a double beyond the range of int is undefined, so far-off times are held at a
    // million pixels either way.
    return static_cast<int>(std::clamp(x, -1e6, 1e6));
}

void CSlot::SetTimeState(double windowStart, double lastDrawn, double newest)
{
    m_windowStart = windowStart;
    m_lastDrawnTime = lastDrawn;
    m_newestTime = newest;
}

int CSlot::CheckLayout(int keepLayout)
{
    // The result is 1 only when the present layout can still be used. Zero tells the caller to run
    // Layout, either because it asked for that or because the rectangle or validity changed.
    if (!keepLayout)
        return 0;
    WndRect r = m_referenceRect;
    if (m_owner)
        m_owner->GetSlotRect(m_index, r);
    if (m_layoutValid && r.left == m_referenceRect.left && r.top == m_referenceRect.top &&
        r.right == m_referenceRect.right && r.bottom == m_referenceRect.bottom)
        return 1;
    m_referenceRect = r;
    m_layoutValid = 0;
    return 0;
}

int CSlot::Layout()
{
    // Cleared first and set only at the end, so each early return leaves the layout marked
    // unusable and the frame and label are not drawn.
    m_layoutValid = 0;
    for (CTrace* t : m_traces)
        t->CreatePen();
    CreateFramePen();
    if (!m_owner || m_owner->GetSlotCount() == 0)
        return 0;
    WndRect R = m_referenceRect;
    m_owner->GetSlotRect(m_index, R);
    m_referenceRect = R;
    const QFontMetrics fm(m_owner->GetFont());
    // One line of text plus two pixels, kept free above the plot for the title and, with slots
    // side by side, below it for the range label.
    const int L = fm.height() + fm.leading() + 2;
    const int n = m_owner->GetSlotCount();
    const int i = m_index;
    if (m_owner->IsVerticalLayout()) {
        m_marginTop = L;
        m_marginBottom = 2;
        m_slotRect.left = R.left + m_marginLeft;
        m_slotRect.right = R.right - m_marginRight;
        // Multiplying before dividing makes neighbours meet without gaps: in a height of 300 with
        // 3 slots, slot 1 spans 100 to 200, less the margins. The bottom of one slot uses the same
        // expression as the top of the next.
        m_slotRect.top = R.top + Height(R) * i / n + L;
        m_slotRect.bottom = R.top + Height(R) * (i + 1) / n - 2;
        m_titleX = 2;
        m_titleY = R.top + Height(R) * i / n;
    } else {
        m_marginTop = m_marginBottom = L;
        m_slotRect.left = R.left + Width(R) * i / n + m_marginLeft;
        m_slotRect.right = R.left + Width(R) * (i + 1) / n - m_marginRight;
        m_slotRect.top = R.top + L;
        m_slotRect.bottom = R.bottom - L;
        m_titleX = m_name.empty() ? 2 : m_slotRect.left + 2;
        m_titleY = 2;
    }
    // The frame lies one pixel inside the slot and the plot inside the frame, so copying the
    // bitmap does not paint over a thin frame line.
    m_frameRect = {m_slotRect.left + 1, m_slotRect.top + 1, m_slotRect.right - 1, m_slotRect.bottom - 1};
    m_plotRect = {m_frameRect.left + 1, m_frameRect.top + 1, m_frameRect.right - 2,
                  m_frameRect.bottom - (m_owner->IsVerticalLayout() ? 1 : 2)};
    for (const WndRect* r : {&m_slotRect, &m_frameRect, &m_plotRect})
        if (r->left < 0 || r->top < 0 || r->right < 0 || r->bottom < 0)
            return 0;
    if (Width(m_frameRect) <= 0 || Height(m_frameRect) <= 0 || Width(m_plotRect) <= 0 || Height(m_plotRect) <= 0)
        return 0;
    // The bitmap is larger than the plot by the pen width, so a thick line at the newest edge has
    // room; CopyToScreen copies only the plot part.
    const int bw = Width(m_plotRect) + m_tracePenWidth;
    const int bh = m_owner->IsVerticalLayout() ? Height(m_plotRect) : Height(R);
    if (bw <= 0 || bh <= 0)
        return 0;
    // A new image holds undefined pixels, so callers fill it with the background after Layout. At
    // an unchanged size the memory is reused.
    if (m_bitmap.width() != bw || m_bitmap.height() != bh)
        m_bitmap = QImage(bw, bh, QImage::Format_RGB32);
    // Qt gives a null image when the memory cannot be had; the slot then stays without a layout.
    if (m_bitmap.isNull())
        return 0;
    m_bitmapWidth = bw;
    m_bitmapHeight = bh;
    m_rangeLabel = (m_fixedRange ? "fix:" : "") + FormatRangeNumber(m_dataRange);
    const int labelWidth = fm.horizontalAdvance(QString::fromStdString(m_rangeLabel));
    m_rangeLabelX = std::max(m_slotRect.left, (m_slotRect.left + m_slotRect.right - labelWidth) / 2);
    m_rangeLabelY = m_slotRect.bottom + 2;
    m_layoutValid = 1;
    return 1;
}

QColor CSlot::Background() const
{
    return m_owner && m_owner->HasBackgroundBrush() ? ToQColor(m_owner->GetBackgroundColor()) : QColor(Qt::white);
}

void CSlot::FillBitmap(QPainter& mem, int from, int to)
{
    // The strip is measured along the time axis, with `to` not included, and covers the full
    // bitmap in the other direction.
    if (m_bitmap.isNull() || from >= to)
        return;
    if (IsVerticalLayout())
        mem.fillRect(QRect(from, 0, to - from, m_bitmap.height()), Background());
    else
        mem.fillRect(QRect(0, from, m_bitmap.width(), to - from), Background());
}

void CSlot::ScrollBitmap(int amount)
{
    // Moves the picture towards older time. The strip uncovered at the new end keeps its old
    // pixels until FillBitmap clears it, and a step as long as the bitmap moves nothing, since the
    // caller then clears everything.
    if (m_bitmap.isNull() || amount <= 0)
        return;
    const int w = m_bitmap.width();
    const int h = m_bitmap.height();
    if (IsVerticalLayout()) {
        if (amount >= w)
            return;
        for (int y = 0; y < h; ++y) {
            // Treating a row as QRgb values relies on the 32-bit format chosen in Layout. Source
            // and target overlap, hence memmove.
            auto* row = reinterpret_cast<QRgb*>(m_bitmap.scanLine(y));
            std::memmove(row, row + amount, static_cast<std::size_t>(w - amount) * sizeof(QRgb));
        }
    } else {
        if (amount >= h)
            return;
        const qsizetype line = m_bitmap.bytesPerLine();
        // Rows are contiguous, so moving up by time is a single block move in whole lines.
        std::memmove(m_bitmap.bits(), m_bitmap.bits() + line * amount, static_cast<std::size_t>(line * (h - amount)));
    }
}

void CSlot::CopyToScreen(QPainter* dc, int fromT, int toT)
{
    if (!dc || m_bitmap.isNull())
        return;
    QRect part(0, 0, Width(m_plotRect), Height(m_plotRect));
    // A negative start means the whole plot.
    if (fromT >= 0) {
        // Only the time strip that changed, with room for the pen.
        const int a = std::max(std::min(fromT, toT) - m_tracePenWidth, 0);
        // Positions 100 to 104 with a pen 3 wide copy pixels 97 to 107; the intersection then
        // keeps the strip inside the plot.
        const int b = std::max(fromT, toT) + m_tracePenWidth + 1;
        part &= IsVerticalLayout() ? QRect(a, 0, b - a, part.height()) : QRect(0, a, part.width(), b - a);
    }
    dc->drawImage(QPoint(m_plotRect.left + part.left(), m_plotRect.top + part.top()), m_bitmap, part);
}

// --- time axis

int CSlot::AdvanceTime()
{
    const int E = GetTimeExtent();
    const double t = m_newestTime;
    // Time has jumped back, for instance when playback restarts: the window begins anew at this
    // sample and the full extent is reported as scrolled, so the old picture is cleared.
    if (t < m_windowStart) {
        m_scrollAmount = E;
        m_windowStart = m_lastDrawnTime = t;
        m_lastTimePos = m_newTimePos = 0;
        return 1;
    }
    // The sample still fits, so only its position is needed and the bitmap stays where it is.
    if (t - m_windowStart <= m_timeSpan) {
        m_newTimePos = TimeToPosition(t);
        return 0;
    }
    const int plotHeight = Height(m_plotRect);
    // The gap since the last sample plus one step of span over plot height. With span 60000,
    // extent 300, plot height 200 and a gap of 1000 ms, g is 1300 and the scroll is 6 pixels,
    // which moves the window by 1200 ms.
    const double g = (t - m_lastDrawnTime) + (plotHeight > 0 ? m_timeSpan / plotHeight : 0);
    // A gap as long as the window leaves nothing old to show, so the window starts again at this
    // sample. The test on E also keeps the division below from meeting zero.
    if (g >= m_timeSpan || E <= 0) {
        m_scrollAmount = E;
        m_windowStart = m_lastDrawnTime = t;
    } else {
        m_scrollAmount = static_cast<int>(g * E / m_timeSpan);
        // a step beyond the extent scrolls the whole plot, no further
        if (m_owner && m_owner->GetScrollStep() > 0)
            m_scrollAmount = std::min(m_owner->GetScrollStep(), E);
        m_windowStart += m_scrollAmount * m_timeSpan / E;
        // If the scroll was too short to bring the sample into view, the window start is raised
        // until the sample sits at its end.
        if (m_windowStart < t - m_timeSpan)
            m_windowStart = t - m_timeSpan;
    }
    // Both positions are worked out again because the window start has moved; the last one is
    // where the cleared strip begins.
    m_lastTimePos = TimeToPosition(m_lastDrawnTime);
    m_newTimePos = TimeToPosition(t);
    return 1;
}

// --- drawing

std::string CSlot::BuildHeader()
{
    const double span = (IsPlaybackMode() ? m_baseTimeSpan : m_timeSpan) / 1000.0;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s  %gs ", m_name.c_str(), span);
    std::string text = buf;
    bool first = true;
    for (CTrace* t : m_traces) {
        if (!t->IsActive())
            continue;
        // Each active trace adds one bracket, giving text such as "Depth  60s [0:10] [5:15] ".
        // DrawHeader splits the text at these brackets to colour them.
        std::snprintf(buf, sizeof buf, "[%g:%g] ", t->GetWindowLow(), t->GetWindowHigh());
        text += buf;
        // With a free range the limits follow the window of the first active trace, so the stored
        // and printed limits match what is shown.
        if (first && !m_fixedRange) {
            m_limitB = t->GetWindowLow();
            m_limitA = t->GetWindowHigh();
        }
        first = false;
    }
    return text;
}

void CSlot::DrawHeader(QPainter* dc, const std::string& text)
{
    // Unchanged text is skipped unless DrawFrame has asked for a redraw, which saves repainting
    // the header with each sample.
    if (!dc || !m_owner || (text == m_lastHeader && !m_headerRedraw))
        return;
    const QFontMetrics fm(m_owner->GetFont());
    const int width = fm.horizontalAdvance(QString::fromStdString(text));
    int needed = width + 6;
    // Stacked slots show the range label at the right end of the title row, so its width has to
    // fit as well.
    if (IsVerticalLayout())
        needed += fm.horizontalAdvance(QString::fromStdString(m_rangeLabel));
    // A header wider than three quarters of the bitmap is left out: at 400 pixels the limit is
    // 300. The earlier text stays recorded as the last one drawn.
    if (needed > 0.75 * m_bitmap.width())
        return;
    dc->save();
    dc->setFont(m_owner->GetFont());
    dc->fillRect(QRect(m_titleX, m_titleY, m_lastHeaderWidth, fm.height()), ToQColor(m_owner->GetBackgroundColor()));
    int x = m_titleX;
    const int baseline = m_titleY + fm.ascent();
    std::size_t start = 0;
    // The search begins after the name, so a bracket within the name is not taken for a trace's
    // range.
    std::size_t open = text.find('[', m_name.size());
    std::vector<CTrace*> active;
    for (CTrace* t : m_traces)
        if (t->IsActive())
            active.push_back(t);
    std::size_t piece = 0;
    while (start < text.size()) {
        const std::size_t end = open == std::string::npos ? text.size() : open;
        if (end > start) {
            const QString part = QString::fromStdString(text.substr(start, end - start));
            // Piece 0, the name and span, has the text colour; piece n has the colour of active
            // trace n - 1. The text must therefore come from BuildHeader with the same traces
            // active.
            const COLORREF c = piece == 0 ? m_owner->GetTextColor() : active[piece - 1]->GetColor();
            dc->setPen(ToQColor(c));
            dc->drawText(x, baseline, part);
            x += fm.horizontalAdvance(part);
        }
        if (open == std::string::npos)
            break;
        start = open;
        ++piece;
        open = piece < active.size() ? text.find('[', open + 1) : std::string::npos;
    }
    dc->restore();
    m_lastHeader = text;
    m_lastHeaderWidth = width;
    m_headerRedraw = 0;
}

void CSlot::DrawFrame(QPainter* dc)
{
    if (!m_layoutValid || !dc || !m_owner)
        return;
    dc->save();
    dc->setPen(m_framePen);
    dc->setBrush(Qt::NoBrush);
    dc->drawRect(QRect(m_frameRect.left, m_frameRect.top, Width(m_frameRect) - 1, Height(m_frameRect) - 1));
    const QFontMetrics fm(m_owner->GetFont());
    dc->setFont(m_owner->GetFont());
    dc->setPen(ToQColor(m_owner->GetTextColor()));
    dc->drawText(m_titleX, m_titleY + fm.ascent(), QString::fromStdString(m_name));
    dc->restore();
    // The title has just been drawn over, so the next DrawHeader must paint even if its text is
    // the same.
    m_headerRedraw = 1;
    DrawRangeLabel(dc);
}

void CSlot::DrawRangeLabel(QPainter* dc)
{
    if (!m_layoutValid || !dc || !m_owner)
        return;
    m_rangeLabel = (m_fixedRange ? "fix:" : "") + FormatRangeNumber(m_dataRange);
    const QString label = QString::fromStdString(m_rangeLabel);
    const QFontMetrics fm(m_owner->GetFont());
    const int w = fm.horizontalAdvance(label);
    const QColor background = ToQColor(m_owner->GetBackgroundColor());
    dc->save();
    dc->setFont(m_owner->GetFont());
    QRect r;
    if (IsVerticalLayout()) {
        // The former label may have been wider than the new one, so its own rectangle is erased
        // rather than the new one's.
        dc->fillRect(ToQRect(m_lastLabelRect), background);
        r = QRect(m_slotRect.right - w, m_slotRect.top - 2 - fm.height(), w, fm.height());
    } else {
        const QRect band(m_slotRect.left, m_slotRect.bottom + 2, Width(m_slotRect), m_marginBottom / 3 + fm.height());
        dc->fillRect(band, background);
        r = QRect((m_slotRect.left + m_slotRect.right - w) / 2, band.top(), w, fm.height());
    }
    dc->setPen(ToQColor(m_owner->GetTextColor()));
    dc->drawText(r, Qt::AlignLeft | Qt::AlignTop, label);
    if (m_highlighted) {
        // Inverts the pixels already drawn, so the highlighted label stays readable in any
        // colours.
        dc->setCompositionMode(QPainter::RasterOp_NotDestination);
        dc->fillRect(r, Qt::black);
    }
    dc->restore();
    m_lastLabelRect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

int CSlot::DrawHistory(QPainter* dc)
{
    CSampleRing* ring = m_owner ? m_owner->GetRing() : nullptr;
    if (!ring)
        return 0;
    int index = -1;
    SampleRecord* newest = ring->GetLatest(index);
    if (!newest)
        return 0;
    m_lastDrawnTime = newest->time;
    if (m_firstDraw || ring->GetCount() < 2) {
        const SampleRecord* oldest = ring->GetOldest();
        const double o = oldest ? oldest->time : newest->time;
        const double n = newest->time;
        // The window starts at the oldest record if all fit, else it ends at the newest. With a
        // span of 60000, records from 0 to 20000 start at 0 and records from 0 to 90000 start at
        // 30000.
        m_windowStart = (n - o > m_timeSpan || n - o < 0) ? n - m_timeSpan : o;
        m_lastDrawnTime = m_windowStart;
        m_newTimePos = m_historyPos = 0;
        // Only the window is set on this pass. The flag makes the next DrawNewData come back here
        // to draw the records and recentre the traces.
        m_restartPending = 1;
        m_firstDraw = 0;
        return 0;
    }
    if (newest->time - m_windowStart > m_timeSpan)
        m_windowStart = newest->time - m_timeSpan;
    // History is drawn backwards, so the newest position is both the start of the walk and the
    // point where later samples continue.
    m_lastTimePos = m_historyPos = TimeToPosition(newest->time);
    for (CTrace* t : m_traces) {
        if (m_restartPending)
            t->RequestRecentre();
        t->InitPosition(newest);
    }
    m_restartPending = 0;
    if (ring->GetCount() < 2)
        return 0;
    QPainter mem(&m_bitmap);
    if (IsDigitalOnly()) {
        if (!m_traces.empty() && m_traces.front()->DrawSample(&mem, newest))
            DrawDigital(&mem);
        return 1;
    }
    m_owner->ResetWalkToNewest();
    while (SampleRecord* older = m_owner->PreviousRecord()) {
        // This follows the walk back in time; DrawNewData sets it again from its own sample.
        m_newestTime = older->time;
        const int position = TimeToPosition(older->time);
        for (CTrace* t : m_traces)
            t->DrawHistorySegment(&mem, older, m_historyPos, position);
        m_historyPos = position;
        // Checked after drawing, so the line that crosses the start of the window is still drawn
        // up to the edge.
        if (position < 0)
            break;
    }
    for (CTrace* t : m_traces)
        t->FlushHistory(&mem);
    if (dc) {
        DrawHeader(dc, BuildHeader());
        DrawMarks(&mem);
    }
    return 1;
}

bool CSlot::KeepOrRedoLayout(int keepLayout)
{
    if (CheckLayout(keepLayout))
        return true;
    if (!Layout())
        return false;
    // Layout may have made a new bitmap, so the picture is rebuilt from the ring before anyone
    // copies it.
    m_bitmap.fill(Background());
    DrawHistory(nullptr);
    return true;
}

int CSlot::Draw(QPainter* dc, int keepLayout)
{
    if (!m_owner)
        return 0;
    // DetachFromWindow takes the same mutex before it deletes traces, so none disappears during a
    // draw.
    std::lock_guard lock(m_owner->GetSlotMutex());
    if (!CheckLayout(keepLayout) && !Layout())
        return 0;
    m_bitmap.fill(Background());
    DrawHistory(dc);
    DrawFrame(dc);
    {
        // The painter lives in its own block so that it has finished with the image before
        // CopyToScreen reads it.
        QPainter mem(&m_bitmap);
        DrawGrid(&mem);
    }
    CopyToScreen(dc);
    return 1;
}

int CSlot::Repaint(QPainter* dc, int keepLayout)
{
    if (!m_owner)
        return 0;
    std::lock_guard lock(m_owner->GetSlotMutex());
    if (!KeepOrRedoLayout(keepLayout))
        return 0;
    // The margins are cleared too, since the title and the range label lie outside the slot
    // rectangle.
    if (dc)
        dc->fillRect(QRect(m_slotRect.left - m_marginLeft, m_slotRect.top - m_marginTop,
                           Width(m_slotRect) + m_marginLeft + m_marginRight,
                           Height(m_slotRect) + m_marginTop + m_marginBottom),
                     ToQColor(m_owner->GetBackgroundColor()));
    DrawFrame(dc);
    {
        QPainter mem(&m_bitmap);
        DrawGrid(&mem);
    }
    CopyToScreen(dc);
    // Without a painter only the bitmap is brought up to date, and 0 says that nothing reached the
    // screen.
    return dc ? 1 : 0;
}

int CSlot::DrawNewData(QPainter* dc, int keepLayout)
{
    if (!m_owner)
        return 0;
    std::lock_guard lock(m_owner->GetSlotMutex());
    if (!KeepOrRedoLayout(keepLayout))
        return 0;
    const SampleRecord* sample = m_owner->GetDrawRecord();
    CSampleRing* ring = m_owner->GetRing();
    if (!sample || !ring || sample->time <= 0)
        return 0;
    m_newestTime = sample->time;
    // Until a window and a line start exist there is nothing to append to, so the history is drawn
    // in the bitmap instead.
    if (m_firstDraw || m_restartPending || ring->GetCount() < 2) {
        DrawHistory(nullptr);
        return 0;
    }
    // AdvanceTime stands first so that it runs for a digital read-out as well, which then does not
    // scroll.
    const bool scroll = AdvanceTime() && !IsDigitalOnly();
    // Must come before the painter is opened, because it moves the image's memory directly.
    if (scroll)
        ScrollBitmap(m_scrollAmount);
    QPainter mem(&m_bitmap);
    if (scroll) {
        const int E = GetTimeExtent();
        const int end = IsVerticalLayout() ? m_bitmap.width() : m_bitmap.height();
        // The last drawn point stays, so the next line can join it; after a full scroll everything
        // is cleared.
        FillBitmap(mem, m_scrollAmount >= E ? 0 : m_lastTimePos + 1, end);
        // With extent 300 and a scroll of 6, the grid is renewed from position 294 over 6 pixels.
        ScrollGrid(&mem, E - m_scrollAmount, m_scrollAmount);
    }
    const std::string header = BuildHeader();
    bool readout = false;
    // DrawSample stands left of the or, so each trace takes the sample even after an earlier one
    // has asked for a read-out.
    for (CTrace* t : m_traces)
        readout = t->DrawSample(&mem, sample) == 1 || readout;
    // The read-out shows every trace: drawn once, after all have taken the sample.
    if (readout && IsDigitalOnly())
        DrawDigital(&mem);
    mem.end();
    DrawHeader(dc, header);
    // Scrolling changes the whole picture; otherwise copying the strip between the last and the
    // new position is enough.
    if (scroll || IsDigitalOnly())
        CopyToScreen(dc);
    else
        CopyToScreen(dc, m_lastTimePos, m_newTimePos);
    // AdvanceTime measures the next gap from this time, and the next strip begins at this
    // position.
    m_lastDrawnTime = m_newestTime;
    m_lastTimePos = m_newTimePos;
    m_restartPending = 0;
    return 1;
}

// --- persistence

void CSlot::SanitizeLoaded()
{
    // Zero or nonsense here would be divided by at every sample.
    if (!(m_timeSpan > 0) || !std::isfinite(m_timeSpan))
        m_timeSpan = DEFAULT_TIME_SPAN;
    // Limits that are not finite become 100 and 0, and equal ones are spread by half a unit: 5 and
    // 5 become 5.5 and 4.5, giving a range of 1 instead of 0.
    if (m_fixedRange) {
        if (!std::isfinite(m_limitA) || !std::isfinite(m_limitB)) {
            m_limitA = 100.0;
            m_limitB = 0.0;
        } else if (m_limitA == m_limitB) {
            m_limitA += 0.5;
            m_limitB -= 0.5;
        }
        // The range is always derived from the limits when it is fixed, so a stored value that
        // disagrees with them is overruled.
        m_dataRange = std::fabs(m_limitA - m_limitB);
    } else if (!(m_dataRange >= RANGE_MIN && m_dataRange <= RANGE_MAX)) {
        m_dataRange = 1.0;
    }
}

void CSlot::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        const double span = IsPlaybackMode() ? m_baseTimeSpan : m_timeSpan;
        // The order written here must match the order read below; fields added later are read only
        // from version 3 or 4 on, and older records leave them at their present values.
        ar << VERSION << m_dataRange << span << m_name << m_index << m_tracePenWidth << static_cast<int>(m_frameColour)
           << m_framePenWidth << m_digits << m_limitA << m_limitB << m_fixedRange << m_fixedMethod;
        ar.WriteCount(static_cast<DWORD>(m_traces.size()));
        for (CTrace* t : m_traces)
            ar.WriteObject(t);
        return;
    }
    const int version = LoadRecordVersion(ar, 1, VERSION);
    m_loadedVersion = version;
    int colour = 0;
    ar >> m_dataRange >> m_timeSpan >> m_name >> m_index >> m_tracePenWidth >> colour >> m_framePenWidth;
    m_frameColour = static_cast<COLORREF>(colour);
    if (version >= 3)
        ar >> m_digits >> m_limitA >> m_limitB >> m_fixedRange;
    if (version >= 4)
        ar >> m_fixedMethod;
    const DWORD n = ar.ReadCount();
    for (DWORD i = 0; i < n; ++i) {
        auto* t = static_cast<CTrace*>(ar.ReadObject(RUNTIME_CLASS(CTrace)));
        if (!t)
            continue;
        // An object named twice in the file would be owned (and deleted) twice.
        if (t->GetSlot())
            AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
        t->SetSlot(this);
        // The index comes from the list size rather than the loop counter, because null objects
        // are skipped and would leave gaps. Layout makes the pens for these traces later.
        t->SetIndex(static_cast<int>(m_traces.size()));
        m_traces.push_back(t);
    }
    if (version >= 3 && m_fixedRange)
        m_dataRange = std::fabs(m_limitA - m_limitB);
    SanitizeLoaded();
    // Copied after the check, so the base span cannot take over a damaged value.
    m_baseTimeSpan = m_timeSpan;
    // Numbers that size a pen or a number format are the dialogs' ranges: a
    // damaged record would otherwise make every redraw crawl.
    m_tracePenWidth = std::clamp(m_tracePenWidth, 1, 100);
    m_framePenWidth = std::clamp(m_framePenWidth, 0, 100);
    m_digits = std::clamp(m_digits, 0, MAX_DIGITS);
    // Made last so that the pen uses the limited width.
    CreateFramePen();
}

int CSlot::FillPrintSlot(PrintSlotDesc* record)
{
    if (!record)
        return -1;
    // At most 99 bytes are copied, which leaves room for the closing zero.
    const std::size_t n = std::min<std::size_t>(m_name.size(), 99);
    std::memcpy(record->name, m_name.data(), n);
    record->name[n] = '\0';
    // The width is the slot's size across the time axis, so it is the height when slots are
    // stacked.
    record->width = IsVerticalLayout() ? Height(m_frameRect) : Width(m_frameRect);
    record->type = IsDigitalOnly();
    record->duration = m_timeSpan / 1000.0;
    record->dataScale = m_dataRange;
    record->fixedScale = m_fixedRange ? 1.0 : 0.0;
    // Without usable screen data, 96 dots per inch are assumed, about 0.265 mm per pixel.
    double mmPerPixel = 25.4 / 96.0;
    if (qGuiApp && QGuiApplication::primaryScreen()) {
        const QScreen* s = QGuiApplication::primaryScreen();
        if (s->geometry().width() > 0 && s->physicalSize().width() > 0)
            mmPerPixel = s->physicalSize().width() / s->geometry().width();
    }
    // A pen of 1 becomes width 0, and a pen of 3 becomes about 0.53 mm at 96 dots per inch.
    record->penWidth = (m_tracePenWidth - 1) * mmPerPixel;
    // 0 is a free range, 1 a fixed one with m_limitA as the larger limit, such as 100 and 0, and 2
    // the opposite direction.
    record->scaleType = !m_fixedRange ? 0 : (m_limitB < m_limitA ? 1 : 2);
    record->digits = m_digits;
    record->format = 0;
    COLORREF colour = 0;
    double dataStep = 0;
    double timeStep = 0;
    int dataOn = 0;
    int timeOn = 0;
    if (GetGrid(&colour, &dataStep, &timeStep, &dataOn, &timeOn)) {
        record->timeGridOn = timeOn;
        record->dataGridOn = dataOn;
        record->timeInterval = timeStep;
        record->dataInterval = dataStep;
        // A COLORREF keeps red in the lowest byte, then green, then blue.
        record->gridRed = colour & 0xFF;
        record->gridGreen = (colour >> 8) & 0xFF;
        record->gridBlue = (colour >> 16) & 0xFF;
    }
    record->limitA = m_limitA;
    record->limitB = m_limitB;
    // The record has room for twenty traces; the rest are not printed.
    const int count = std::min(GetTraceCount(), PrintSlotDesc::MAX_TRACES);
    record->traceCount = count;
    for (int i = 0; i < count; ++i) {
        // A record may be filled again, so the former description is deleted first. Entries must
        // therefore be null or own an object made with new.
        delete record->traces[i];
        record->traces[i] = new PrintTraceDesc;
        record->traces[i]->Init();
        m_traces[i]->FillPrintTrace(record->traces[i]);
    }
    return 0;
}
