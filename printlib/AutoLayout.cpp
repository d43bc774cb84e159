// Automatic layout: a page slot for each chart slot of the screen, with its
// traces, and marker columns for the flag and position records.
#include "InterfaceArray.h"
#include "MagMarkers.h"
#include "MagPage.h"
#include "MagSlot.h"
#include "MagTrace.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#pragma GCC visibility push(default)
#include "devices/PrintLibraryExports.h"
#pragma GCC visibility pop

#include <algorithm>
#include <memory>

#define OSTRIX_EXPORT extern "C"

namespace {

// Null entries are passed over. Precisions such as %.99s bound each text, so a field without a
// closing zero is not read past that length.
void TraceRecords(int count, PrintSlotDesc** records)
{
    Trace("total slots = %d\n", count);
    for (int i = 0; i < count; ++i) {
        const PrintSlotDesc* s = records[i];
        if (!s)
            continue;
        Trace("\tSlot name:        %.99s\n", s->name);
        Trace("\tSlot width:       %d\n", s->width);
        Trace("\tSlot type:        %d\n", s->type);
        Trace("\tSlot duration:    %lf\n", s->duration);
        Trace("\tData scale:       %lf\n", s->dataScale);
        Trace("\tMarker kind:      %d\n", s->markerKind);
        Trace("\tTotal traces:     %d\n", s->traceCount);
        // The count is traced as it came, but the loop runs over the clamped one, so an odd count
        // shows in the trace without indexing past the array.
        for (int j = 0; j < std::clamp(s->traceCount, 0, PrintSlotDesc::MAX_TRACES); ++j)
            if (const PrintTraceDesc* t = s->traces[j]) {
                Trace("\t\t Trace name:    %.39s\n", t->name);
                Trace("\t\t Trace device:  %.39s\n", t->device);
                Trace("\t\t Trace channel: %.39s\n", t->channel);
                Trace("\t\t Trace formula: %.199s\n", t->formula);
            }
    }
}

// The record's texts are fixed fields the program fills; never read past them.
void CopyField(char* to, int size, const char* from, int fromSize)
{
    const std::string text(from, std::find(from, from + fromSize, '\0'));
    CopyPageText(to, size, text.c_str());
}

template <int N, int M>
void CopyField(char (&to)[N], const char (&from)[M])
{
    CopyField(to, N, from, M);
}

int TraceCount(const PrintSlotDesc& s) { return std::clamp(s.traceCount, 0, PrintSlotDesc::MAX_TRACES); }

void Describe(CBaseGraph& g, const PrintTraceDesc& t)
{
    CopyField(g.m_deviceName, t.device);
    CopyField(g.m_channelName, t.channel);
    CopyField(g.m_formula, t.formula);
}

// Measures the charts, turns them into page slots, and last places the marker records, which need
// those slots to stand in. Returns 1, or -1 with the page untouched when the charts have no width.
int Layout(int count, PrintSlotDesc** records, CMagPage* page, CInterfaceArray* array)
{
    if (count > 0 && records)
        TraceRecords(count, records);
    auto chart = [&](int i) { return records[i] && records[i]->type == 0; };
    double maxDuration = 0, maxInterval = 0, screenWidth = 0;
    for (int i = 0; i < count && records; ++i)
        if (chart(i)) {
            maxDuration = std::max(maxDuration, records[i]->duration);
            if (records[i]->timeGridOn)
                maxInterval = std::max(maxInterval, records[i]->timeInterval);
            screenWidth += records[i]->width;
        }
    const double duration = 2 * maxDuration;
    double grid = maxInterval;
    // Without a grid interval from the records, 10 is raised by 10 until the window holds at most
    // 20 intervals: a duration of 600 gives 60, then 30, then 20 intervals, so the grid becomes
    // 30.
    if (!(grid > 0))
        for (grid = 10; duration / grid > 20;)
            grid += 10;
    if (!(screenWidth > 0)) {
        AfxMessageBox("There is no water fall slots on the screen.\nCan not create page layout", MB_ICONINFORMATION);
        return -1;
    }
    const double printable = page->paperWidth - page->leftMargin - page->rightMargin;
    // Screen widths are shared out in proportion between the margins: widths 300 and 100 on a
    // printable 200 give a scale of 0.5, so slots of 150 and 50.
    const double scale = printable / screenWidth;
    Trace("screen width = %lf\npage width=%lf\n", screenWidth, printable);

    page->RemoveAllSlots();
    page->timeGrid = grid;
    // When IsContPrinting answers yes, the page keeps its duration and time window; the slots and
    // the time grid are still rebuilt.
    if (!IsContPrinting(page, nullptr, nullptr)) {
        page->SetDuration(duration, 0);
        char startTime[40] = {}, startDate[40] = {}, stopTime[40] = {}, stopDate[40] = {};
        if (array->GetType() == 1) {
            array->GetStartStopTimes(startTime, startDate, stopTime, stopDate, nullptr, nullptr);
        }
        if (array->GetType() == 1 && startTime[0] && stopTime[0])
            page->SetWindowStart(startTime, startDate);
        else
            page->SetWindowToNow();
    }
    page->minSlotWidth = 1.0;

    for (int i = 0; i < count; ++i) {
        if (!chart(i))
            continue;
        const PrintSlotDesc& s = *records[i];
        std::string error;
        // A refused slot is left out and the rest go on, so page slot numbers can fall behind
        // record numbers; hence the new slot is fetched as the last one, not by i.
        if (!page->AddSlot(s.width * scale, &error)) {
            if (!error.empty())
                AfxMessageBox(error, MB_ICONINFORMATION);
            continue;
        }
        CMagSlot* slot = page->GetSlot(page->slotCount - 1);
        for (int j = 0; j < TraceCount(s); ++j) {
            const PrintTraceDesc* t = s.traces[j];
            if (!t)
                continue;
            auto trace = std::make_unique<CMagTrace>();
            CopyField(trace->m_name, t->name);
            CopyField(trace->m_units, t->units);
            Describe(*trace, *t);
            trace->m_kind = t->type == 1 ? CBaseGraph::KIND_FORMULA : CBaseGraph::KIND_CHANNEL;
            trace->m_scaleType = s.scaleType;
            trace->m_dataScale = s.dataScale * t->scaling;
            // The record's limits may come in either order; 10 and -10 become lower -10 and upper
            // 10.
            trace->m_lowerLimit = std::min(s.limitA, s.limitB);
            trace->m_upperLimit = std::max(s.limitA, s.limitB);
            trace->m_drawGrid = j == 0 ? s.dataGridOn : 0;
            trace->m_gridInterval = s.dataInterval;
            trace->m_colour[0] = t->red;
            trace->m_colour[1] = t->green;
            trace->m_colour[2] = t->blue;
            trace->m_lineWidth = t->reserved;
            trace->m_lineStyle = 0;
            trace->m_gridColour[0] = s.gridRed;
            trace->m_gridColour[1] = s.gridGreen;
            trace->m_gridColour[2] = s.gridBlue;
            trace->m_gridLineStyle = 0;
            trace->m_gridLineWidth = s.penWidth;
            // The slot owns the graph once AddGraph accepts it, so the pointer is let go; a
            // refused one is deleted with the unique_ptr.
            if (slot->AddGraph(trace.get()))
                trace.release();
        }
    }

    int j = 0, k = 0;
    double shift = 0;
    for (int i = 0; i < count; ++i) {
        if (!records[i] || records[i]->type == 0 || records[i]->markerKind == 0)
            continue;
        const PrintSlotDesc& s = *records[i];
        // Markers take the page slots from the first on, one record each. When the slots run out,
        // records share the last slot, moved along by thirds: with one slot 60 wide, the second
        // record is shifted by 20 and the third by 40. A fourth finds no third left and ends the
        // loop.
        if (k >= page->slotCount) {
            if (j > 2 || page->slotCount == 0)
                break;
            k = page->slotCount - 1;
            CMagSlot* last = page->GetSlot(k);
            shift = j * (last->right - last->left) / 3;
        }
        const int symbol = j == 0 ? 7 : j == 1 ? 10 : j == 2 ? 6 : 10;
        CMagSlot* slot = page->GetSlot(k);
        Trace("slot width = %lf\n", slot->right - slot->left);
        ++k;
        const bool flags = s.markerKind == 1;
        const double w = flags ? 24 : 18;
        for (int m = 0; m < TraceCount(s); ++m) {
            const PrintTraceDesc* t = s.traces[m];
            if (!t)
                continue;
            auto markers = std::make_unique<CMagMarkers>();
            CopyField(markers->m_name, t->name);
            CopyField(markers->m_units, t->units);
            Describe(*markers, *t);
            markers->m_colour[0] = t->red;
            markers->m_colour[1] = t->green;
            markers->m_colour[2] = t->blue;
            markers->m_kind = CBaseGraph::KIND_CHANNEL;
            markers->m_formulaStep = 1.0;
            markers->m_autoStep = 1;
            markers->m_textWidth = w;
            markers->m_printAll = flags ? 1 : 0;
            // Columns stand 2 apart after a gap of 2: for flags, 24 wide, the first starts at 2
            // and the second at 28, each plus the shift.
            markers->m_position = (w + 2) * m + 2 + shift;
            markers->m_symbol = m == 0 ? symbol : 0;
            markers->m_symbolSize = 1.0;
            markers->m_textHeight = 2.0;
            markers->m_minSeparation = 20.0;
            markers->m_printTime = 0;
            markers->m_digits = s.digits;
            markers->m_format = s.format;
            if (slot->AddGraph(markers.get()))
                markers.release();
        }
        ++j;
    }
    return 1;
}

} // namespace

// Plain C entry point: the void pointers must really be a CMagPage and a CInterfaceArray, since
// the casts check nothing. A null record list counts as empty, which ends in the no-slots message
// and -1. Exceptions stop here because a C caller could not handle them.
OSTRIX_EXPORT int Autoconfigure(int count, PrintSlotDesc** records, void* page, void* interfaceArray)
{
    if (!page || !interfaceArray)
        return -1;
    try {
        return Layout(records ? count : 0, records, static_cast<CMagPage*>(page),
                      static_cast<CInterfaceArray*>(interfaceArray));
    } catch (...) {
        return -1;
    }
}
