// Trace records and sets, the plotting thread and what it draws.
#include "Printrex.h"

#include "devices/SurveyContext.h"
#include "display/Trace.h"
#include "instruments/timing/EventMarks.h"
#include "instruments/timing/TimeSource.h"
#include "output/chartprinter/PrintTimeout.h"
#include "output/chartprinter/Printer.h"
#include "output/chartprinter/RasterDraw.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "platform/DataFileIndex.h"
#include "platform/Format.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

struct ModelTable
{
    double rowsPerCm;
    double dotsPerCm;
    double paperInches;
    int columns;
};

const ModelTable& ModelRow(int model)
{
    static const ModelTable table[6] = {
        {79, 1728 / 21.59, 8.5, 19},   {79, 2368 / 29.591, 11.65, 19}, {24, 120 / 2.54, 8, 17},
        {71, 120 / 2.54, 8, 17},       {24, 120 / 2.54, 13.07, 29},    {72, 120 / 2.54, 13.07, 29},
    };
    return table[model >= 0 && model < 6 ? model : 0];
}

double NowMs()
{
    TimeStamp t;
    GetTimeStamp(t);
    return TimeStampToMs(t);
}

std::string TimeText(double ms)
{
    const std::time_t t = static_cast<std::time_t>(std::floor(ms / 1000.0));
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

} // namespace

// ---------------------------------------------------------------- trace sets

void CPrintrexTraceSet::AddTrace(int channel, int gps, const std::string& formula, int firstColumn, double factor,
                                 int width, double low, double high, int fixed, int trace, const std::string& name,
                                 const CPrinter* layout, std::uint64_t layoutTrace)
{
    std::lock_guard lock(m_lock);
    if (m_traces.size() >= static_cast<std::size_t>(CPrintrex::MAX_TRACES))
        return;
    Trace t{};
    t.channel = channel;
    t.gps = gps;
    t.formula = formula;
    t.firstColumn = firstColumn;
    t.factor = factor;
    t.width = width;
    t.low = low;
    t.high = high;
    t.fixed = fixed;
    t.trace = trace;
    t.layout = layout;
    t.layoutTrace = layoutTrace;
    // AllocateTrace returns -1 when the printer has no free record. The trace is stored all the
    // same, and SetTraceValue and FreeTrace ignore that index.
    t.record = m_printer->AllocateTrace(name, firstColumn, factor, width, low, high, fixed);
    m_traces.push_back(std::move(t));
}

// Works out one value per trace from a device sample and stores it in the trace's printer record,
// where DrawTraces picks it up. Channel and formula are first refreshed from the layout, if the
// trace has one.
void CPrintrexTraceSet::AddSample(double timeMs, int count, const double* values)
{
    auto value = [&](int channel) {
        return values && channel >= 0 && channel < count ? values[channel] : CPrintrex::MISSING_VALUE;
    };
    std::lock_guard lock(m_lock);
    PrinterTraceView view;
    for (Trace& t : m_traces) {
        if (t.layout) {
            if (!t.layout->ReadTrace(t.layoutTrace, view)) {
                m_printer->SetTraceValue(t.record, CPrintrex::MISSING_VALUE, timeMs);
                continue;
            }
            t.channel = view.channel;
            // Other types give an empty formula, which selects the single channel below.
            const std::string& formula = view.type == 0 ? view.formula : std::string();
            if (formula != t.formula) {
                t.formula = formula;
                t.termCount = -1;
            }
        }
        double v;
        if (t.formula.empty()) {
            v = value(t.channel);
        } else {
            if (t.termCount < 0) {
                t.channels.clear();
                t.coefficients.clear();
                t.constant = 0.0;
                t.termCount = ParseChannelFormula(t.formula, t.channels, t.coefficients, t.constant);
            }
            // The value is the constant plus coefficient times channel for each term: constant 2
            // and 0.5 times a channel at 10 give 7. With a negative termCount the loop is skipped
            // and the constant stands alone.
            v = t.constant;
            const std::size_t terms = std::min(t.channels.size(), t.coefficients.size());
            for (std::size_t i = 0; i < terms && t.termCount >= 0; ++i) {
                const double x = value(t.channels[i]);
                // One missing channel makes the whole result missing, since a partial sum would
                // look like a real reading.
                if (x == CPrintrex::MISSING_VALUE) {
                    v = x;
                    break;
                }
                v += t.coefficients[i] * x;
            }
        }
        m_printer->SetTraceValue(t.record, v, timeMs);
    }
    if (m_gps && m_printer->m_printAnnotations && count >= 2 && values)
        m_printer->SetPosition(values[0], values[1], timeMs);
}

// The set's lock is released before RemoveTraceSet destroys the set, because a mutex must not be
// destroyed while held. The caller's pointer is dead afterwards, and no device thread may still be
// in AddSample.
void CPrintrexTraceSet::Release()
{
    {
        std::lock_guard lock(m_lock);
        for (const Trace& t : m_traces)
            m_printer->FreeTrace(t.record);
        m_traces.clear();
    }
    m_printer->RemoveTraceSet(this); // deletes this
}

// Erasing the unique_ptr destroys the set and invalidates the iterator, hence the return straight
// after it. An unknown pointer changes nothing.
void CPrintrex::RemoveTraceSet(CPrintrexTraceSet* set)
{
    for (auto it = m_sets.begin(); it != m_sets.end(); ++it)
        if (it->get() == set) {
            m_sets.erase(it);
            return;
        }
}

// ---------------------------------------------------------------- trace records

int CPrintrex::AllocateTrace(const std::string& name, double column, double scale, double width, double left,
                             double right, int fixed)
{
    std::lock_guard alloc(m_allocLock);
    int index = -1;
    {
        std::lock_guard lock(m_recordLock);
        for (int i = 0; i < MAX_TRACES && index < 0; ++i)
            if (m_records[i].id == 0xFF)
                index = i;
        if (index < 0)
            return -1;
        const int columns = ModelRow(m_nModel).columns;
        TraceRecord& r = m_records[index];
        r = TraceRecord{};
        r.id = static_cast<std::uint8_t>(index);
        const std::string shown = name.empty() ? "ch" + std::to_string(index) : name.substr(0, 4);
        std::snprintf(r.name, sizeof r.name, "%s", shown.c_str());
        r.left = left;
        r.right = right;
        r.fixed = fixed;
        // On a 19-column model the origin is held to 0 to 18, so at least one column is left for
        // the width.
        r.column = std::clamp(column, 0.0, static_cast<double>(columns - 1));
        // A scale of 0 would divide by zero when drawn.
        r.scale = scale > 0 ? scale : 1.0;
        // A fixed trace spans its own range: ends 10 and 30 give a scale of 20. Equal ends give 0,
        // which DrawTraces tests for before dividing.
        if (fixed)
            r.scale = std::fabs(left - right);
        r.width = std::max(width, 0.2);
        // Trims the trace at the last column: column 18 with width 3 on 19 columns becomes width
        // 1.
        if (r.column + r.width > columns)
            r.width = columns - r.column;
    }
    ++m_tracesInUse;
    return index;
}

void CPrintrex::FreeTrace(int index)
{
    if (index < 0 || index >= MAX_TRACES)
        return;
    std::lock_guard alloc(m_allocLock);
    std::lock_guard lock(m_recordLock);
    // A second free of the same index must not lower the count again.
    if (m_records[index].id == 0xFF)
        return;
    m_records[index].id = 0xFF;
    --m_tracesInUse;
}

// Keeps the newest value alone: samples that arrive between two drawing passes overwrite each
// other. DrawTraces compares valueTime with drawnTime to see whether something new came in.
void CPrintrex::SetTraceValue(int index, double value, double timeMs)
{
    if (index < 0 || index >= MAX_TRACES)
        return;
    std::lock_guard lock(m_recordLock);
    TraceRecord& r = m_records[index];
    r.value = value;
    r.valueTime = timeMs;
    ++r.count;
}

void CPrintrex::SetPosition(double x, double y, double timeMs)
{
    std::lock_guard lock(m_recordLock);
    m_posX = x;
    m_posY = y;
    m_posTime = timeMs;
    m_posValid = 1;
}

void CPrintrex::ResetChannels()
{
    std::lock_guard alloc(m_allocLock);
    std::lock_guard lock(m_recordLock);
    for (TraceRecord& r : m_records) {
        r.id = 0xFF;
        r.count = 0;
    }
}

// Sets a flag that DrawTraces acts on at its next pass, so the drawing state itself is not touched
// from here.
void CPrintrex::CenterAllTraces()
{
    std::lock_guard lock(m_recordLock);
    for (TraceRecord& r : m_records)
        r.centre = 1;
}

CPrintrex::TraceRecord CPrintrex::GetTrace(int index) const
{
    std::lock_guard lock(m_recordLock);
    return index >= 0 && index < MAX_TRACES ? m_records[index] : TraceRecord{};
}

int CPrintrex::CheckTraceName(int index)
{
    std::lock_guard alloc(m_allocLock);
    std::lock_guard lock(m_recordLock);
    if (m_records[index].name[0] == 0)
        std::snprintf(m_records[index].name, sizeof m_records[index].name, "ch%d", index);
    return 1;
}

int CPrintrex::CheckTraceNames()
{
    for (int i = 0; i < MAX_TRACES; ++i) {
        if (!m_bRun)
            return 0;
        if (GetTrace(i).id != 0xFF)
            CheckTraceName(i);
    }
    return 1;
}

// ---------------------------------------------------------------- derived values

CPrintrex::Derived CPrintrex::GetDerived() const
{
    const int model = m_nModel;
    const ModelTable& row = ModelRow(model);
    Derived d{};
    d.rowsPerCm = row.rowsPerCm;
    d.dotsPerCm = (model == 4 || model == 5) && m_loadedModel ? 47.0 : row.dotsPerCm;
    d.paperInches = row.paperInches;
    d.columns = row.columns;
    const int dots = GetModelValues(model).dotsPerLine;
    // Rows are padded to whole 32-bit words. The dot counts in the model table are multiples of
    // 32, so nothing is added: 1728 gives 54 words or 216 bytes, equal to bytesPerLine, and
    // SendRasterRows can send bitmap rows as they lie.
    d.stride = (dots + 31) / 32 * 32 / 8;
    d.bitmapDots = d.stride * 8;
    d.wholeDotsPerCm = static_cast<int>(d.bitmapDots / (row.paperInches * 2.54));
    // A block is 10 cm of paper, 790 rows at 79 rows per cm.
    d.rowsPerBlock = static_cast<int>(row.rowsPerCm * 10);
    // rowsPerCm / 10 is rows per mm, so the chart speed is in mm per second: 7.9 * 1.5 = 11.85
    // rows per second.
    d.rowsPerSecond = row.rowsPerCm / 10.0 * m_chartSpeed;
    return d;
}

// Caches the values the drawing code uses. The bitmap is sized from m_stride and m_R, so the two
// must change together, as they do in AllocateBitmap.
void CPrintrex::ApplyDerived()
{
    const Derived d = GetDerived();
    m_R = d.rowsPerBlock;
    m_stride = d.stride;
    m_rowsPerSecond = d.rowsPerSecond;
    m_wholeDpc = d.wholeDotsPerCm;
}

int CPrintrex::FontHeight() const { return m_nModel == 2 || m_nModel == 4 ? 8 : 16; }

int CPrintrex::TextAdvance() const { return FontHeight() == 8 ? 10 : 18; }

int CPrintrex::TimeLabelX() const { return static_cast<int>((GetDerived().columns + 0.3) * m_wholeDpc); }

void CPrintrex::DrawText(const std::string& text, int x, int y, int limit)
{
    if (m_bitmap.empty() || y < 0)
        return;
    // One line only: clip to the paper rather than wrap down the chart.
    const int advance = TextAdvance();
    const int end = limit < 0 ? m_stride * 8 : std::min(limit, m_stride * 8);
    // Number of characters that fit: from x 1544 to 1728 at 18 dots each, 10. The floor of 0 keeps
    // a negative room from becoming a huge length in substr.
    const int room = std::max(0, (end - x) / advance);
    const std::string shown = text.substr(0, static_cast<std::size_t>(room));
    const int rows = m_R + SPILL_ROWS;
    if (FontHeight() == 8)
        DrawRasterText8(m_bitmap.data(), m_stride, rows, shown.c_str(), x, y);
    else
        DrawRasterText16(m_bitmap.data(), m_stride, rows, shown.c_str(), x, y);
}

// ---------------------------------------------------------------- plotting thread

void CPrintrex::Report(int code)
{
    // Codes in use: 1 paper out, 2 not on line, 3 no memory for the bitmap, 4 port not opened, 5
    // Epson queue full.
    m_lastCode = code;
    PostMainWindowMessage(WM_CHART_PRINTER_ERROR, static_cast<WPARAM>(code), 0);
}

int CPrintrex::AllocateBitmap()
{
    ApplyDerived();
    // Row layout: m_R block rows, then SPILL_ROWS, then EXTRA_ROWS for rows carried over. Model 0
    // takes 216 * 865 = 186840 bytes.
    const std::size_t size = static_cast<std::size_t>(m_stride) * (EXTRA_ROWS + m_R + SPILL_ROWS);
    try {
        if (m_bitmap.size() != size)
            m_bitmap.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    ClearBlock();
    return 1;
}

void CPrintrex::FreeBitmap() { std::vector<std::uint8_t>().swap(m_bitmap); }

// Leaves the carried rows behind the spill area alone, since PlotStep saves unsent rows there just
// before it clears the block.
void CPrintrex::ClearBlock()
{
    // The spill rows are cleared too: text from the last block must not reappear.
    std::fill(m_bitmap.begin(), m_bitmap.begin() + static_cast<std::ptrdiff_t>(m_stride) * (m_R + SPILL_ROWS), 0);
}

// Brings up printer, bitmap and timeline; PlotLoop calls it at the start and PlotStep again after
// a failed transfer. The time base is set after the port reset and the banner, so the seconds they
// take are not plotted as empty paper.
int CPrintrex::InitPrinter()
{
    m_carried = m_carriedSent = 0;
    ApplyDerived();
    const Derived dv = GetDerived();
    {
        std::lock_guard lock(m_recordLock);
        for (TraceRecord& r : m_records) {
            r.prevX = static_cast<int>(r.column * dv.dotsPerCm);
            r.drawnTime = 0;
            r.base = 0;
            r.centre = 1;
            if (r.fixed) {
                r.centre = 0;
                r.prevX = -1;
            }
        }
    }
    m_rowsDrawn = m_rowPos = 0;
    if (!CheckTraceNames())
        return 0;
    const int port = InitPrinterPort();
    if (port != 0) {
        Report(port);
        return 0;
    }
    if (!AllocateBitmap()) {
        Report(3);
        return 0;
    }
    // SendBanner also fills m_separators, which DrawGrid needs below.
    SendBanner();
    m_blockStart = NowMs();
    // DrawGrid's time labels use the offset renewed here and start from m_nextTick, so both come
    // before it.
    RenewPlaybackClock(m_blockStart);
    m_firstBlock = 1;
    m_nextTick = m_lastAnnotation = m_blockStart;
    m_rowsSent = 0;
    PrintSleepMs(1000);
    DrawGrid();
    return 1;
}

void CPrintrex::PlotLoop()
{
    if (InitPrinter()) {
        while (m_bRun) {
            std::this_thread::yield();
            // On Epson models SendToEpson prints the marks between its lines, on the print thread.
            if (!IsEpsonModel(m_nModel))
                SendEventMarks();
            if (!IsOnline(0)) {
                Report(2);
                break;
            }
            if (IsPaperOut(0) == 1) {
                Report(1);
                break;
            }
            if (!PlotStep())
                break;
        }
    }
    FreeBitmap();
    m_bPlotting = 0;
    std::lock_guard lock(m_endLock);
    // Set last: once this is true, StopPlotting stops waiting and StartPlotting may begin a new
    // run.
    m_threadEnded = true;
    m_endCv.notify_all();
}

// One pass of the plot: turns the clock into a row position, draws up to it and sends the rows
// that are finished. Returning 0 ends PlotLoop.
int CPrintrex::PlotStep()
{
    m_now = NowMs();
    RenewPlaybackClock(m_now);
    const double rps = m_rowsPerSecond;
    double p = (m_now - m_blockStart) * rps / 1000.0;
    if (p >= m_R) {
        // Rows of the full block not yet sent move behind the spill rows, since ClearBlock wipes
        // the block below. With 770 of 790 sent, k is 20; the room is EXTRA_ROWS, 50.
        const int k = std::min(static_cast<int>(m_R - m_rowsSent), EXTRA_ROWS);
        if (k > 0) {
            const std::size_t from = static_cast<std::size_t>(m_rowsSent) * m_stride;
            std::copy_n(m_bitmap.begin() + static_cast<std::ptrdiff_t>(from), static_cast<std::size_t>(k) * m_stride,
                        m_bitmap.begin() + static_cast<std::ptrdiff_t>(m_R + SPILL_ROWS) * m_stride);
            m_carried = k;
            m_carriedSent = 0;
        }
        // Advances by the block's exact duration, about 66667 ms for 790 rows, rather than to
        // m_now, so no time is lost between blocks.
        m_blockStart += m_R * 1000.0 / rps;
        m_nextTick = m_lastAnnotation = m_blockStart;
        m_rowsSent = 0;
        m_rowsDrawn = 0;
        p = (m_now - m_blockStart) * rps / 1000.0;
        ClearBlock();
        DrawGrid();
    }
    // Still outside the new block: the thread stalled for longer than a block or the clock went
    // back. The timeline restarts at the present and the lost time is not drawn.
    if (p >= m_R || p < 0) {
        m_rowsDrawn = 0;
        m_blockStart = m_nextTick = m_lastAnnotation = m_now;
        m_rowsSent = 0;
        m_rowPos = 0;
        ClearBlock();
        DrawGrid();
        return 1;
    }
    m_rowPos = p;
    if (!DrawTraces())
        return 0;
    if (m_rowsSent + 20 < p) {
        DrawPositionText();
        // About 19 rows stay unsent, because DrawTraces places value labels up to 16 rows above
        // the present row. At p 100.5 with 60 rows sent, n is 21 and 19.5 rows remain.
        const int n = static_cast<int>(p - m_rowsSent - 19);
        if (SendRows(n)) {
            m_rowsDrawn = p;
            return 1;
        }
        if (!IsOnline(0))
            return 0;
        // The transfer failed although the printer is on line, so it is reset and the chart begins
        // afresh with a new banner.
        InitPrinter();
        return 1;
    }
    m_rowsDrawn = p;
    // While the new block is too short to send, the carried rows still go out, one per pass.
    if (m_carried > 0)
        SendRows(1);
    return 1;
}

int CPrintrex::SendRows(int n)
{
    if (n <= 0)
        return 1;
    const std::uint8_t* rows = m_bitmap.data() + static_cast<std::size_t>(m_rowsSent) * m_stride;
    bool carried = false;
    // Carried rows come before the block's own, one per call whatever n says. m_rowsSent stays put
    // then, and a later, larger n catches up.
    if (m_carried > 0) {
        rows = m_bitmap.data() + static_cast<std::size_t>(m_R + SPILL_ROWS + m_carriedSent) * m_stride;
        ++m_carriedSent;
        n = 1;
        carried = true;
    }
    if (IsEpsonModel(m_nModel)) {
        AddRows(rows, m_stride, n);
        if (!carried)
            m_rowsSent += n;
        if (GetFreeLines() == 0) {
            Trace("***** Epson out of space ****\n");
            Report(5);
            // Ends PlotLoop and makes SendToEpson drop the lines still queued.
            m_bRun = 0;
        }
        if (carried)
            --m_carried;
        return 1;
    }
    if (!SendRasterRows(rows, n))
        return 0;
    if (carried)
        --m_carried;
    else
        m_rowsSent += n;
    return 1;
}

// ---------------------------------------------------------------- drawing

int CPrintrex::DrawTraces()
{
    const Derived dv = GetDerived();
    const int p = static_cast<int>(m_rowPos);
    const int maxX = m_stride * 8 - 1;
    auto line = [&](int x0, int y0, int x1, int y1) {
        DrawRasterLine(m_bitmap.data(), m_stride, std::clamp(x0, 0, maxX), y0, std::clamp(x1, 0, maxX), y1);
    };
    // Held for the whole pass, so value and valueTime match; SetTraceValue waits meanwhile.
    std::lock_guard lock(m_recordLock);
    for (TraceRecord& t : m_records) {
        if (t.id == 0xFF)
            continue;
        // Nothing new, and the last point is still among the unsent rows. Once that row has gone
        // out, the old value is drawn on, so a slow trace goes on down the paper.
        if (t.valueTime == t.drawnTime && m_rowsSent < t.lastRow)
            continue;
        const double v = t.value;
        if (m_firstBlock) {
            t.base = v;
            t.lastRow = m_rowsDrawn;
        }
        // After a block change lastRow still counts in the old block; m_rowsDrawn is 0 then, and
        // the line restarts at the top row.
        const int y0 = static_cast<int>(std::min(t.lastRow, m_rowsDrawn));
        int x0 = t.prevX;
        const int X0 = static_cast<int>(dv.dotsPerCm * t.column);
        const int W = static_cast<int>(t.width * dv.dotsPerCm);
        if (t.centre) {
            t.centre = 0;
            x0 = X0 + W / 2;
            // Puts the value in mid-column: value 50 with scale 20 gives base 40.
            t.base = v - t.scale / 2;
        }
        int endX = x0;
        bool moved = false;
        // A fixed range with equal ends has no width to place a value in.
        if (W > 0 && t.scale > 0) {
            const double b = t.fixed ? t.left : t.base;
            // The missing value on a fine scale would overflow an int.
            const double dd = std::clamp((v - b) / t.scale * W, -1e6, 1e6);
            // d is the distance in dots from the left edge, q the whole widths in it, rounded
            // towards 0, and r the rest. With W 160, scale 20 and base 40, a value of 65 gives d
            // 200, q 1, r 40.
            const int d = static_cast<int>(dd);
            const int q = d / W;
            const int r = d - q * W;
            const int ar = std::abs(r);
            // Off the left side: the line runs to the left edge and comes back in from the right.
            // With the numbers above, 35 gives d -40 and q 0; base drops to 20 and the new end is
            // 120 dots in, where 35 lies on that base.
            if (!t.fixed && d < 0) {
                line(x0, y0, X0, p);
                line(X0 + W, p, X0 + W - ar, p);
                t.base += (q - 1) * t.scale;
                endX = X0 + W - ar;
                moved = true;
            } else if (q == 0) {
                endX = X0 + ar;
                if (m_firstBlock && t.fixed)
                    x0 = endX;
                line(x0, y0, endX, p);
            } else if (!t.fixed && q > 0) {
                // Off the right side: base rises by whole scales, 40 to 60 for 65, which puts the
                // value 40 dots in.
                line(x0, y0, X0 + W, p);
                line(X0, p, X0 + ar, p);
                t.base += q * t.scale;
                endX = X0 + ar;
                moved = true;
            } else {
                endX = d;
            }
        }
        if (moved) {
            const double rowsPerCm = dv.rowsPerCm;
            // Paper length since a given time: 20000 ms at 11.85 rows per second is 237 rows, 3 cm
            // at 79 rows per cm.
            auto distanceCm = [&](double since) { return (t.valueTime - since) * m_rowsPerSecond / 1000.0 / rowsPerCm; };
            bool label = distanceCm(t.lastLabelTime) >= m_ownLabelSpacing;
            for (const TraceRecord& o : m_records)
                if (label && o.id != 0xFF && o.column == t.column && distanceCm(o.lastLabelTime) < m_columnLabelSpacing)
                    label = false;
            if (label) {
                int y = static_cast<int>(m_rowPos - FontHeight());
                y = std::max(0, std::min(y, m_R - SPILL_ROWS));
                DrawText(Format(" %.1lf", v), X0, y);
                t.lastLabelTime = t.valueTime;
            }
        }
        t.prevX = endX;
        t.lastRow = m_rowPos;
        if (!m_bRun)
            return 0;
        t.drawnTime = t.valueTime;
        t.count = 0;
    }
    m_firstBlock = 0;
    return 1;
}

void CPrintrex::DrawGrid()
{
    if (m_bitmap.empty())
        return;
    const Derived dv = GetDerived();
    const double rowsPerCm = dv.rowsPerCm;
    // Width of the grid in bytes, 80 * 19 / 8 = 190 on model 0. Setting 0xF0 in them marks four
    // dots of eight, a dashed line per cm.
    const int L = std::min(static_cast<int>(m_wholeDpc * dv.columns * 0.125), m_stride);
    const int labelX = TimeLabelX();
    const double factor = m_speedFactor;
    const bool playback = IsPlaybackMode() != 0;
    bool first = true;
    for (double y = 0; y < m_R - 1; y += rowsPerCm) {
        const int row = static_cast<int>(y);
        std::uint8_t* bytes = m_bitmap.data() + static_cast<std::size_t>(row) * m_stride;
        for (int i = 0; i < L; ++i)
            bytes[i] |= 0xF0;
        // From factor 5 up, only the first line of a block gets a time, and m_nextTick moves on
        // just when a label is drawn.
        if (factor < 5 || first) {
            if (playback) {
                // Data time counts the local calendar's seconds: no zone shift.
                char timeText[32], dateText[32];
                FormatTimeDate((m_playOffset + factor * m_nextTick) / 1000.0, timeText, dateText);
                DrawText(timeText, labelX, row);
            } else {
                DrawText(TimeText(m_nextTick), labelX, row);
            }
            m_nextTick += rowsPerCm * 1000.0 / m_rowsPerSecond;
        }
        first = false;
    }
    const bool thermal = !IsEpsonModel(m_nModel);
    // Column lines are dotted, four rows of eight, and separators are solid. With 790 rows the
    // last group reaches row 791, which the spill rows hold.
    for (int g = 0; g < m_R; g += 8) {
        for (int y = g; y < g + 4; ++y)
            for (int k = 0; k <= dv.columns; ++k)
                SetRasterPixel(m_bitmap.data(), m_stride, k * m_wholeDpc, y);
        for (const std::uint16_t s : m_separators) {
            const int x = s * m_wholeDpc;
            for (int y = g; y < g + 8; ++y) {
                SetRasterPixel(m_bitmap.data(), m_stride, x, y);
                if (thermal) {
                    SetRasterPixel(m_bitmap.data(), m_stride, x - 1, y);
                    SetRasterPixel(m_bitmap.data(), m_stride, x + 1, y);
                }
            }
        }
    }
}

// The trailing space separates the position from the event marks. Modes 2 and 4 print whole
// numbers and mode 5 no position; other modes follow m_latLonFormat: 0 decimals, 1 degrees and
// minutes, 2 also seconds.
std::string CPrintrex::PositionText(double a, double b) const
{
    if (m_printMode == 2 || m_printMode == 4)
        return Format("%.0lf %.0lf ", a, b);
    if (m_printMode == 5)
        return {};
    if (m_latLonFormat == 0)
        return Format("%lf %lf ", a, b);
    if (m_latLonFormat != 1 && m_latLonFormat != 2)
        return {};
    std::string ta, tb;
    int deg = 0, min = 0;
    double rest = 0;
    if (m_latLonFormat == 1) {
        DegreesToDmText(a, &deg, &rest, &ta, -1);
        DegreesToDmText(b, &deg, &rest, &tb, -1);
    } else {
        DegreesToDmsText(a, &deg, &min, &rest, &ta, -1);
        DegreesToDmsText(b, &deg, &min, &rest, &tb, -1);
    }
    return ta + " " + tb + " ";
}

// Draws one annotation if it is due and returns 1 when it did. With m_marksOnly a change of the
// event-mark text triggers it; otherwise the elapsed time does.
int CPrintrex::DrawPositionText()
{
    if (!m_printAnnotations && !m_marksOnly)
        return 0;
    const std::string marks = FormatEventMarks();
    bool changed = false;
    if (m_marksOnly && marks != m_lastMarks) {
        m_lastMarks = marks;
        changed = true;
    }
    // With interval 1 this is 79 + 18 rows, about 8186 ms at 11.85 rows per second.
    const double due = (GetDerived().rowsPerCm + 18) * m_annotationInterval * 1000.0 / m_rowsPerSecond;
    const bool isDue = m_now - m_lastAnnotation >= due;
    if (!changed && !(isDue && !m_marksOnly))
        return 0;
    const int y = std::min(static_cast<int>(m_rowPos), m_R - SPILL_ROWS);
    if (y < 0)
        return 0;
    m_lastAnnotation = m_now;
    double a = 0, b = 0;
    {
        std::lock_guard lock(m_recordLock);
        m_posValid = 0;
        a = m_posX;
        b = m_posY;
    }
    if (m_printMode >= 1 && m_printMode <= 4) {
        double first = 0, second = 0, c = 0, d = 0;
        // The record lock is free during this call, so device threads are not held up. On failure
        // the last stored position stays in use; on success the two results are taken in exchanged
        // order.
        if (GetInterpolatedPosition(m_now, &first, &second, &c, &d, m_printMode)) {
            a = second;
            b = first;
            std::lock_guard lock(m_recordLock);
            m_posX = a;
            m_posY = b;
        }
    }
    std::string text = PositionText(a, b);
    text += marks;
    // The time labels keep the strip right of the last column: a text that
    // would run into it starts further left (a narrow chart has little room
    // right of the annotation column) and is cut only when the chart is too narrow for it.
    const int labelX = TimeLabelX();
    std::size_t shown = text.size();
    while (shown > 0 && text[shown - 1] == ' ')
        --shown;
    const int width = static_cast<int>(std::min<std::size_t>(shown, 10000)) * TextAdvance();
    // Tenths of a column are cut off: 110 gives column 11, x 880 on model 0. A 40-character text
    // is 720 wide and would end at 1600, past 1544, so it moves to 824.
    int x = m_annotationColumn10 / 10 * m_wholeDpc;
    if (x + width > labelX)
        x = std::max(0, labelX - width);
    DrawText(text.substr(0, shown), x, y, labelX);
    return 1;
}

void CPrintrex::SendText(const std::string& text)
{
    for (const char c : text)
        SendByte(static_cast<std::uint8_t>(c));
}

int CPrintrex::SendBanner()
{
    const bool epson = IsEpsonModel(m_nModel);
    std::string date;
    std::string playTime, playDate;
    double playSeconds = 0;
    if (IsPlaybackMode() && PlaybackPositionTime(playTime, playDate, playSeconds)) {
        date = Format("PLAYBACK MODE %s %s at data speed %.2lf ", playTime.substr(0, 16).c_str(),
                      playDate.substr(0, 16).c_str(), m_speedFactor.load());
    } else {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[96];
        std::strftime(buf, sizeof buf, "%A, %B %d, %Y at %H:%M:%S", &tm);
        date = buf;
    }
    // InitPrinter may run again after a failed transfer; without this the separators would pile
    // up.
    m_separators.clear();
    // The survey path has no bound; a banner line longer than the paper would only wrap.
    std::string survey = GetSurveyContext().GetCurrentSurveyPath();
    const std::size_t paperChars = static_cast<std::size_t>(GetModelValues(m_nModel).dotsPerLine / 12);
    if (survey.size() > paperChars)
        survey = survey.substr(0, paperChars);
    SendText(epson ? "\r\rTERVANIK\nVarnok.exe \nSurvey: " + survey + "\n" + date + "\n\nConfiguration:\n"
                   : "\r\rTERVANIK\rVarnok.exe\rSurvey: " + survey + "\r" + date + "\r\rConfiguration:\r");
    for (int i = 0; i < MAX_TRACES; ++i) {
        const TraceRecord r = GetTrace(i);
        if (r.id == 0xFF)
            continue;
        const int col = static_cast<int>(r.column), width = static_cast<int>(r.width);
        const char end = epson ? '\n' : '\r';
        // Whole lines whatever the values: a cut line would lose its line end.
        std::string line;
        if (r.fixed)
            line = Format("Trace Name:%s Origin:%d Width:%d Fix. Range:%.3f Min: %.3lf Max: %.3lf%c", r.name, col,
                          width, std::fabs(r.left - r.right), r.left, r.right, end);
        else if (!epson)
            line = Format("Trace Name:%s Origin:%d Width:%d Scale:%.3f Value:%.1lf\r", r.name, col, width, r.scale,
                          r.value);
        else
            line = Format("Trace Name:%s Origin:%d Width:%d Scale:%.3f\n", r.name, col, width, r.scale);
        if (!m_bRun)
            return 0;
        SendText(line);
        if (m_plotSlotSeparators) {
            m_separators.push_back(static_cast<std::uint16_t>(col));
            // The sum is cut, not its parts: origin 3.5 and width 2.5 end at column 6, where 3 + 2
            // would give 5.
            m_separators.push_back(static_cast<std::uint16_t>(static_cast<int>(r.column + r.width)));
        }
    }
    SendByte(0x0D);
    return 1;
}
