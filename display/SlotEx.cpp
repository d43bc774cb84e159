/*
 * Adds grid lines, flag marks and a digital read-out to a slot, painting with a painter that the
 * caller supplies. The m_chartMode flag chooses between them: the grid is drawn only while it is
 * set, the read-out only while it is clear, and flag marks ignore it. DrawGrid lays out the whole
 * grid and leaves the line spacing, phase and last line position in members; ScrollGrid moves
 * these along with the image and fills in only what the scroll wiped. Changed grid settings or an
 * invalidated font only raise a flag, and the next drawing call rebuilds the pen or font.
 */
#include "SlotEx.h"

#include "display/ChartContext.h"
#include "display/SlotWnd.h"
#include "display/Trace.h"
#include "devices/SurveyContext.h"
#include "platform/Archive.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

IMPLEMENT_SERIAL(CSlotEx, CSlot, 1)

CSlotEx::CSlotEx()
{
    MakeGridPen();
}

// Turns an existing slot into this one by copying its settings and taking over its traces.
// Afterwards the source has no traces and no owner, so it can no longer serve as a working slot.
CSlotEx::CSlotEx(CSlot& source)
{
    m_index = source.m_index;
    m_name = source.m_name;
    m_owner = source.m_owner;
    m_dataRange = source.m_dataRange;
    m_timeSpan = source.m_timeSpan;
    m_baseTimeSpan = source.m_baseTimeSpan;
    m_marginLeft = source.m_marginLeft;
    m_marginRight = source.m_marginRight;
    m_marginTop = source.m_marginTop;
    m_marginBottom = source.m_marginBottom;
    m_slotRect = source.m_slotRect;
    m_frameRect = source.m_frameRect;
    m_plotRect = source.m_plotRect;
    m_referenceRect = source.m_referenceRect;
    m_lastTimePos = source.m_lastTimePos;
    m_newTimePos = source.m_newTimePos;
    m_restartPending = source.m_restartPending.load();
    m_firstDraw = source.m_firstDraw;
    m_lastDrawnTime = source.m_lastDrawnTime;
    m_newestTime = source.m_newestTime;
    m_windowStart = source.m_windowStart;
    m_frameColour = source.m_frameColour;
    m_framePenWidth = source.m_framePenWidth;
    m_tracePenWidth = source.m_tracePenWidth;
    m_digits = source.m_digits;
    m_limitA = source.m_limitA;
    m_limitB = source.m_limitB;
    m_fixedRange = source.m_fixedRange;
    m_fixedMethod = source.m_fixedMethod;
    m_loadedVersion = source.m_loadedVersion;
    {
        // Our own list is still empty here, so the swap empties the source and no trace is listed
        // in both slots. The source's drawing mutex keeps trace operations out meanwhile.
        std::lock_guard lock(source.m_drawMutex);
        m_traces.swap(source.m_traces);
    }
    for (CTrace* t : m_traces)
        t->SetSlot(this);
    // Must come after m_owner has been copied from the source above.
    source.m_owner = nullptr;
    CreateFramePen();
    m_gridColour = 0;
    m_gridPenStyle = Qt::DotLine;
    m_timeGridStep = m_baseTimeGridStep = 50000.0;
    m_dataGridStep = 100.0;
    m_timeGridOn = m_dataGridOn = 0;
    MakeGridPen();
}

void CSlotEx::MakeGridPen()
{
    // A cosmetic pen keeps its width in device pixels whatever the painter's scaling.
    m_gridPen = QPen(ToQColor(m_gridColour), m_gridPenWidth, m_gridPenStyle);
    m_gridPen.setCosmetic(true);
    m_gridPenCurrent = 1;
}

// Only marks the font as stale; DrawDigital rebuilds it under the same mutex, so a change of font
// cannot fall in the middle of a read-out.
void CSlotEx::Invalidate()
{
    std::lock_guard lock(m_digitalMutex);
    m_digitalFontInvalid = 1;
}

// The first two flags are stored inverted: digital 1 becomes m_chartMode 0, and GetDigitalMode
// turns them back.
void CSlotEx::SetDigitalMode(int digital, int horizontal, int option)
{
    m_chartMode = !digital;
    m_verticalReadout = !horizontal;
    m_readoutDigits = option;
}

void CSlotEx::GetDigitalMode(int* digital, int* horizontal)
{
    if (digital)
        *digital = !m_chartMode;
    if (horizontal)
        *horizontal = !m_verticalReadout;
}

int CSlotEx::SetGrid(COLORREF colour, double dataStep, double timeStepS, int dataOn, int timeOn)
{
    m_gridColour = colour;
    m_dataGridStep = dataStep;
    // Seconds come in, milliseconds are stored: 50 becomes 50000. Base and current step start out
    // equal.
    m_timeGridStep = m_baseTimeGridStep = timeStepS * 1000.0;
    m_dataGridOn = dataOn;
    m_timeGridOn = timeOn;
    m_gridPenCurrent = 0;
    return 1;
}

// Null pointers are skipped, so a caller can ask for single values. The result 1 tells this slot
// from a plain CSlot, which returns 0.
int CSlotEx::GetGrid(COLORREF* colour, double* dataStep, double* timeStepS, int* dataOn, int* timeOn)
{
    if (colour)
        *colour = m_gridColour;
    if (dataStep)
        *dataStep = m_dataGridStep;
    if (timeStepS)
        *timeStepS = m_timeGridStep / 1000.0;
    if (dataOn)
        *dataOn = m_dataGridOn;
    if (timeOn)
        *timeOn = m_timeGridOn;
    return 1;
}

// In the vertical layout time runs along x, so a line of constant time stands upright; otherwise
// it lies flat. DataLine is the mirror case.
void CSlotEx::TimeLine(QPainter* dc, int position)
{
    if (IsVerticalLayout())
        dc->drawLine(position, 0, position, m_bitmap.height() - 1);
    else
        dc->drawLine(0, position, m_bitmap.width() - 1, position);
}

void CSlotEx::DataLine(QPainter* dc, int position)
{
    if (IsVerticalLayout())
        dc->drawLine(0, position, m_bitmap.width() - 1, position);
    else
        dc->drawLine(position, 0, position, m_bitmap.height() - 1);
}

void CSlotEx::DrawGrid(QPainter* dc)
{
    if (!m_chartMode || !dc || m_bitmap.isNull())
        return;
    if (!m_gridPenCurrent)
        MakeGridPen();
    dc->save();
    dc->setPen(m_gridPen);
    const int X = IsVerticalLayout() ? m_bitmap.width() : m_plotRect.bottom;
    // Pixels per time step: with 600 pixels, a step of 50000 and a span of 100000, lines are 300
    // pixels apart.
    const double spacing = m_timeSpan > 0 ? std::fabs(X * m_timeGridStep / m_timeSpan) : 0;
    // The cap keeps the conversion to int in range. A spacing under one pixel becomes 0, which
    // turns the time lines off and protects the loop below from a zero step.
    const int s = std::isfinite(spacing) ? static_cast<int>(std::min(spacing, 1e6)) : 0;
    // The phase left by earlier scrolling belongs to the old spacing, so a new spacing starts
    // again at 0.
    if (s != m_lastTimeLineSpacing) {
        m_timeGridPhase = 0;
        m_lastTimeLineSpacing = static_cast<float>(s);
    }
    if (m_timeGridOn && s > 0) {
        float last = m_timeGridPhase;
        for (float p = m_timeGridPhase; p < X; p += s) {
            TimeLine(dc, static_cast<int>(p));
            last = p;
        }
        // Stored one step back so that ScrollGrid's forward loop resumes at this position. That
        // also works when the phase lies beyond the image and no line was drawn yet.
        m_lastTimeLine = last - s;
    }
    const int extent = GetDataExtent();
    const double f = m_dataRange != 0 ? std::fabs(extent * m_dataGridStep / m_dataRange) : 0;
    // Lines two pixels apart or closer would merge into a solid area, so they are left out. The
    // position stays a double and is rounded per line, which keeps rounding errors from adding up.
    if (m_dataGridOn && std::isfinite(f) && f > 2)
        for (double p = 0; p < extent; p += f)
            DataLine(dc, static_cast<int>(std::lround(p)));
    dc->restore();
}

// Restores the grid after the image has moved by width pixels; start is where the new strip
// begins. It relies on the spacing and last line left by DrawGrid.
void CSlotEx::ScrollGrid(QPainter* dc, int start, int width)
{
    if (!m_chartMode || !dc)
        return;
    if (!m_gridPenCurrent)
        MakeGridPen();
    dc->save();
    dc->setPen(m_gridPen);
    // Keeps the phase in step with the moved image for the next full draw: phase 0, width 20 and
    // spacing 300 give -20, then 280. Without the check for a positive spacing the loop would not
    // end.
    m_timeGridPhase -= width;
    if (m_lastTimeLineSpacing > 0)
        while (m_timeGridPhase < 0)
            m_timeGridPhase += m_lastTimeLineSpacing;
    const int extent = GetDataExtent();
    // The scroll cleared everything past the last time position, not only the
    // new strip: the grid must come back over all of it or its lines break up.
    const int timeEnd = IsVerticalLayout() ? m_bitmap.width() : m_bitmap.height();
    // A scroll of the whole time extent or more leaves nothing of the old image, so everything
    // from 0 is redrawn.
    const int cleared = width >= GetTimeExtent() ? 0 : std::min(start, m_lastTimePos + 1);
    const double f = m_dataRange != 0 ? std::fabs(extent * m_dataGridStep / m_dataRange) : 0;
    if (m_dataGridOn && std::isfinite(f) && f > 2) {
        // Starts two pixels early so the new pieces join the lines already there; the clip keeps
        // the full-length lines off the rest of the image.
        const int from = std::max(0, cleared - 2);
        const QRect strip = IsVerticalLayout() ? QRect(from, 0, timeEnd - from, m_bitmap.height())
                                               : QRect(0, from, m_bitmap.width(), timeEnd - from);
        dc->setClipRect(strip);
        for (double p = 0; p < extent; p += f)
            DataLine(dc, static_cast<int>(std::lround(p)));
        dc->setClipping(false);
    }
    m_lastTimeLine -= width;
    // Walks back from the last line to redraw those that were wiped ahead of the new strip.
    if (m_timeGridOn && m_lastTimeLineSpacing > 0)
        for (float t = m_lastTimeLine; t >= cleared; t -= m_lastTimeLineSpacing)
            if (t < start)
                TimeLine(dc, static_cast<int>(t));
    // Adds the lines that have come into view. With the last line at 290, spacing 300, start 580
    // and width 20, it draws 590 and stops, as 890 is past 599.
    if (m_timeGridOn && m_lastTimeLineSpacing > 0)
        while (m_lastTimeLine + m_lastTimeLineSpacing <= start + width - 1) {
            m_lastTimeLine += m_lastTimeLineSpacing;
            TimeLine(dc, static_cast<int>(m_lastTimeLine));
        }
    dc->restore();
}

void CSlotEx::DrawMarks(QPainter* dc)
{
    const std::vector<ChartFlagMark> flags = GetChartContext().GetUserFlags();
    if (flags.empty() || !dc || !m_owner)
        return;
    dc->save();
    QPen pen(ToQColor(GetChartContext().GetUserFlagColor()), 0);
    pen.setCosmetic(true);
    dc->setPen(pen);
    dc->setFont(m_owner->GetFont());
    const QFontMetrics fm(m_owner->GetFont());
    for (const ChartFlagMark& flag : flags) {
        // Flags without a positive time or outside the shown time window are skipped.
        if (flag.timeMs <= 0 || flag.timeMs < m_windowStart || flag.timeMs > m_windowStart + m_timeSpan)
            continue;
        const int p = TimeToPosition(flag.timeMs);
        TimeLine(dc, p);
        const QString name = QString::fromStdString(flag.name);
        if (IsVerticalLayout())
            dc->drawText(p + 2, 2 + fm.ascent(), name);
        else
            dc->drawText(2, p + 2 + fm.ascent(), name);
    }
    dc->restore();
}

// Fits the font to the share of the image each trace gets and builds the matching number format.
// The caller holds m_digitalMutex.
void CSlotEx::CreateDigitalFont()
{
    int h = m_bitmap.height();
    int w = m_bitmap.width();
    const int n = std::max(GetTraceCount(), 1);
    if (m_verticalReadout)
        h /= n;
    else
        w /= n;
    m_readoutDigits = m_digits;
    bool units = false;
    for (CTrace* t : m_traces)
        units = units || !t->GetUnits().empty();
    // One trace with units is enough to reserve three characters for all, since they share one
    // font.
    const int u = units ? 3 : 0;
    const int m = std::max(std::min(h, w), 1);
    const int height = std::max(m - static_cast<int>(m * 0.2), 1);
    const int chars = std::max(m_readoutFieldWidth + m_readoutDigits + u + 1, 1);
    // Four fifths of the width is shared among the characters: 300 pixels and 12 characters give
    // 20 each.
    const int width = std::max(static_cast<int>(w - w * 0.2) / chars, 1);
    m_digitalFont = QFont("Arial");
    m_digitalFont.setPixelSize(height);
    m_digitalFont.setWeight(QFont::Weight(600));
    m_digitalFont.setStyleStrategy(QFont::PreferAntialias);
    const int natural = QFontMetrics(m_digitalFont).averageCharWidth();
    if (natural > 0)
        m_digitalFont.setStretch(std::clamp(100 * width / natural, 1, 4000));
    // Writes a format string to be used later: field width 8 and 2 digits give %8.2f%s, the last
    // part taking the units.
    std::snprintf(m_valueFormat, sizeof m_valueFormat, "%c%d.%df%%s", '%', m_readoutFieldWidth, m_readoutDigits);
    m_digitalFontInvalid = 0;
}

std::string CSlotEx::FormatValue(double value, const std::string& units) const
{
    char buf[128];
    const double a = std::fabs(value);
    // Very small and very large values, and also exact zero and NaN, fail this test and use the
    // compact form. The normal form needs m_valueFormat, so CreateDigitalFont must have run.
    if (a > 0.00001 && a < 1e10)
        std::snprintf(buf, sizeof buf, m_valueFormat, value, units.c_str());
    else
        std::snprintf(buf, sizeof buf, "%5g%s", value, units.c_str());
    return buf;
}

void CSlotEx::DrawDigital(QPainter* dc)
{
    if (m_chartMode || !dc || m_bitmap.isNull())
        return;
    std::lock_guard lock(m_digitalMutex);
    if (m_digitalFontInvalid)
        CreateDigitalFont();
    const QRect area(-m_marginLeft, -m_marginBottom, m_bitmap.width(), m_bitmap.height());
    dc->save();
    // Erases the previous read-out even when no trace is active, which then leaves the image
    // blank.
    dc->fillRect(m_bitmap.rect(), Background());
    dc->setFont(m_digitalFont);
    std::vector<CTrace*> active;
    for (CTrace* t : m_traces)
        if (t->IsActive())
            active.push_back(t);
    if (!active.empty()) {
        const QFontMetrics fm(m_digitalFont);
        const int n = static_cast<int>(active.size());
        // Each active trace gets an equal share and its text is centred in it: three in a height
        // of 300 stand 100 apart, the first 50 below the top of the area.
        const int step = m_verticalReadout ? area.height() / n : area.width() / n;
        int x = m_verticalReadout ? area.center().x() : area.left() + step / 2;
        int y = m_verticalReadout ? area.top() + step / 2 : area.center().y();
        for (CTrace* t : active) {
            const QString text = QString::fromStdString(FormatValue(t->GetCurrentValue(), t->GetUnits()));
            const int tw = fm.horizontalAdvance(text);
            dc->setPen(ToQColor(t->GetColor()));
            dc->drawText(x - tw / 2, y - fm.height() / 2 + fm.ascent(), text);
            if (m_verticalReadout)
                y += step;
            else
                x += step;
        }
    }
    dc->restore();
}

void CSlotEx::Serialize(CArchive& ar)
{
    CSlot::Serialize(ar);
    if (ar.IsStoring()) {
        // In playback mode the base step is saved instead of the one currently in use.
        const double step = IsPlaybackMode() ? m_baseTimeGridStep : m_timeGridStep;
        ar << m_chartMode << m_verticalReadout << static_cast<int>(m_gridColour) << step << m_dataGridStep
           << m_timeGridOn << m_dataGridOn;
        return;
    }
    int colour = 0;
    // Must read the same fields in the same order and types as they are written above, after the
    // base class part.
    ar >> m_chartMode >> m_verticalReadout >> colour >> m_timeGridStep >> m_dataGridStep >> m_timeGridOn >>
        m_dataGridOn;
    m_gridColour = static_cast<COLORREF>(colour);
    m_baseTimeGridStep = m_timeGridStep;
    // The line style is not stored; a loaded slot gets solid lines, while one converted from a
    // CSlot gets dotted ones.
    m_gridPenStyle = Qt::SolidLine;
    MakeGridPen();
}
