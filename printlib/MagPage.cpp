/*
 * Keeps a printed page's layout, its slots and the data its graphs draw from. Slots stand side by
 * side from the left margin, and adding, removing, resizing or fitting them keeps one slot's right
 * edge on the next one's left. For data, RegisterChannels comes first, then FetchChannelData, then
 * FetchFormulaData; the graphs hold pointers to buffers the interface array hands out, so the
 * array's lock has to span the cycle until they are dropped. The canvas calls have empty bodies
 * here. GetMedian serves repeated requests from a cache keyed by buffer address and count.
 */
#include "MagPage.h"

#include "BaseGraph.h"
#include "InterfaceArray.h"
#include "MagSlot.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <new>
#include <vector>

// Cuts text that is too long and still ends it with a zero: a field of 4 takes "ABC" from
// "ABCDEF". A null text empties the field.
void CopyPageText(char* field, int size, const char* text)
{
    if (!field || size <= 0)
        return;
    std::snprintf(field, static_cast<std::size_t>(size), "%s", text ? text : "");
}

CMagPage::CMagPage(double width, double height) : paperWidth(width), paperHeight(height) {}

// The slots, the printer blob and the print file name belong to the page; the interface array is
// used but not owned, so it is left alone.
CMagPage::~CMagPage()
{
    RemoveAllSlots();
    delete[] printerBlob;
    delete[] printFileName;
}

// Makes an independent page: slots, printer blob and print file name are duplicated, while the
// interface array stays shared with the source.
void CMagPage::CopyFrom(const CMagPage& other)
{
    // Copying onto itself would delete the source's slots below before they could be copied.
    if (this == &other)
        return;
    paperWidth = other.paperWidth;
    paperHeight = other.paperHeight;
    leftMargin = other.leftMargin;
    rightMargin = other.rightMargin;
    bottomMargin = other.bottomMargin;
    slotAreaTop = other.slotAreaTop;
    headerBoxBottom = other.headerBoxBottom;
    topMargin = other.topMargin;
    headerBoxLeftInset = other.headerBoxLeftInset;
    headerBoxRightInset = other.headerBoxRightInset;
    footerHeight = other.footerHeight;
    legendColumns = other.legendColumns;
    legendRows = other.legendRows;
    headerLines = other.headerLines;
    reservedValue = other.reservedValue;
    timeGrid = other.timeGrid;
    std::memcpy(outlineColour, other.outlineColour, sizeof outlineColour);
    std::memcpy(gridColour, other.gridColour, sizeof gridColour);
    std::memcpy(logoColour, other.logoColour, sizeof logoColour);
    std::memcpy(textColour, other.textColour, sizeof textColour);
    gridLineStyle = other.gridLineStyle;
    drawLogo = other.drawLogo;
    lineWidth = other.lineWidth;
    minSlotWidth = other.minSlotWidth;
    std::memcpy(startTime, other.startTime, sizeof startTime);
    std::memcpy(stopTime, other.stopTime, sizeof stopTime);
    std::memcpy(startDate, other.startDate, sizeof startDate);
    std::memcpy(stopDate, other.stopDate, sizeof stopDate);
    legendCounter = other.legendCounter;
    keepAutoconfiguring = other.keepAutoconfiguring;

    RemoveAllSlots();
    for (int i = 0; i < other.slotCount && i < MAX_SLOTS; ++i) {
        if (!other.slots[i])
            continue;
        auto* s = new (std::nothrow) CMagSlot;
        if (!s)
            continue;
        s->CopyFrom(*other.slots[i]);
        // The copied slot must point at this page, not at the one it was copied from.
        s->page = this;
        // Counting here rather than using i closes the gap that a null or failed slot would leave.
        slots[slotCount++] = s;
    }

    interfaceArray = other.interfaceArray;
    std::memcpy(versionText, other.versionText, sizeof versionText);
    printedPages = other.printedPages;
    std::memcpy(surveyText, other.surveyText, sizeof surveyText);
    std::memcpy(lineText, other.lineText, sizeof lineText);
    loggingOn = other.loggingOn;
    printOnFlagArmed = other.printOnFlagArmed;
    reservedText = other.reservedText;
    pageFileName = other.pageFileName;
    autoconfigureCallback = other.autoconfigureCallback;
    SetPrinterBlob(other.printerBlobSize, other.printerBlob);
    SetPrintFileName(other.printFileName);
    std::memcpy(layoutName, other.layoutName, sizeof layoutName);
    // Entries are keyed by buffer address and count, so they also fit the copied graphs where
    // those refer to the same buffers.
    medianCache = other.medianCache;
    timerId = other.timerId;
    tickLength = other.tickLength;
    uniformPens = other.uniformPens;
    uniformPenWidth = other.uniformPenWidth;
}

// --- canvas

void CMagPage::Line(double, double, double, double) {}
void CMagPage::Polygon(const double*, int, int) {}
void CMagPage::Polyline(const double*, int) {}
int CMagPage::AllocPoints(int) { return 0; }
void CMagPage::SetPoint(double, double, int) {}
void CMagPage::DrawPoints(int) {}
void CMagPage::BeginDrawing() {}
void CMagPage::EndDrawing() {}
void CMagPage::SelectPen(int, double, int, int, int) {}
void CMagPage::SelectBrush(int, int, int) {}
// Nothing is stored here: IsOpaque answers 0 even after SetOpaque(1), which merely hands its
// argument back.
int CMagPage::IsOpaque() { return 0; }
int CMagPage::SetOpaque(int flag) { return flag; }
void CMagPage::SetClipRect(double, double, double, double) {}
void CMagPage::ResetClip() {}
void CMagPage::DrawMarker(double, double, double, int) {}
int CMagPage::GetPageStep() { return 0; }

// --- slots

int CMagPage::AddSlot(double requested, std::string* error)
{
    // A full page and a failed allocation answer 0 without a text; the refusals below also fill in
    // error.
    if (slotCount >= MAX_SLOTS)
        return 0;
    auto refuse = [error](const char* text) {
        if (error)
            *error = text;
        return 0;
    };
    // Widths come in whole steps of minSlotWidth, rounded down: with a step of 10 a request for 37
    // gives 30, and one for 7 gives 0, which is refused as too narrow.
    const double width = minSlotWidth > 0 ? minSlotWidth * std::trunc(requested / minSlotWidth) : requested;
    // Written as a negated comparison so that a NaN width is refused as well.
    if (!(width >= 0) || width > paperWidth)
        return refuse("Can not create slot: too big");
    if (width < minSlotWidth)
        return refuse("Can not create slot less than 1 cm.");
    const double left = slotCount > 0 ? slots[slotCount - 1]->right : leftMargin;
    if (slotCount > 0 && width + left > paperWidth)
        return refuse("There is no space for new slot");
    auto* s = new (std::nothrow) CMagSlot;
    if (!s)
        return 0;
    s->left = left;
    s->right = left + width;
    s->top = slotAreaTop;
    // Slots end above the footer: paper 297 high with a bottom margin of 10 and a footer of 7
    // gives 280.
    s->bottom = paperHeight - bottomMargin - footerHeight;
    s->page = this;
    slots[slotCount++] = s;
    return 1;
}

// Closes the gap by moving the later slots left by the removed width. With slots at 10-40, 40-60
// and 60-90, removing the middle one leaves the last at 40-70. The slot is deleted, so pointers to
// it are stale afterwards.
void CMagPage::RemoveSlot(int index)
{
    if (index < 0 || index >= slotCount || !slots[index])
        return;
    CMagSlot* removed = slots[index];
    const double width = removed->right - removed->left;
    for (int i = index + 1; i < slotCount; ++i) {
        slots[i]->left -= width;
        slots[i]->right -= width;
        slots[i - 1] = slots[i];
    }
    slots[--slotCount] = nullptr;
    delete removed;
}

// Goes by identity; a pointer that is not in the list, null included, changes nothing.
void CMagPage::DeleteSlot(CMagSlot* slot)
{
    for (int i = 0; i < slotCount; ++i)
        if (slots[i] == slot) {
            RemoveSlot(i);
            return;
        }
}

// Depends on there being no null entry below slotCount, as AddSlot, CopyFrom and RemoveSlot
// ensure: RemoveSlot does nothing for a null entry, and the loop would not end.
void CMagPage::RemoveAllSlots()
{
    while (slotCount > 0)
        RemoveSlot(0);
}

CMagSlot* CMagPage::GetSlot(int index) const
{
    if (index < 0 || index >= MAX_SLOTS)
        return nullptr;
    return slots[index];
}

// Hands out the page's own array, not a copy, so what it shows changes as slots are added or
// removed.
CMagSlot* const* CMagPage::GetSlots(int* count) const
{
    if (count)
        *count = slotCount;
    return slots;
}

// Searches from the left and takes the first slot that contains the point. When there is none,
// index is left as it was.
CMagSlot* CMagPage::FindSlotAt(double x, double y, int* index) const
{
    for (int i = 0; i < slotCount; ++i)
        if (slots[i] && slots[i]->Contains(x, y)) {
            if (index)
                *index = i;
            return slots[i];
        }
    return nullptr;
}

// The area is filled in for an empty page too; the answer tells whether the page has slots. Its
// bottom runs down to the bottom margin, while a slot's own bottom also leaves out the footer.
int CMagPage::GetFreeSlotArea(double* left, double* top, double* right, double* bottom) const
{
    if (left)
        *left = slotCount > 0 ? slots[slotCount - 1]->right : leftMargin;
    if (top)
        *top = slotAreaTop;
    if (right)
        *right = paperWidth - rightMargin;
    if (bottom)
        *bottom = paperHeight - bottomMargin;
    return slotCount > 0;
}

// Moves the right border of a slot and the left border of its neighbour together. A slot not on
// this page answers 0; a side other than 0 answers 1 and moves nothing.
int CMagPage::MoveSlotBorder(CMagSlot* slot, double delta, int side)
{
    int index = -1;
    for (int i = 0; i < slotCount; ++i)
        if (slots[i] == slot)
            index = i;
    if (index < 0)
        return 0;
    if (side != 0)
        return 1;
    // Truncation works towards zero in both directions: with a step of 10, 27 becomes 20 and -27
    // becomes -20.
    double d = minSlotWidth > 0 ? minSlotWidth * std::trunc(delta / minSlotWidth) : delta;
    CMagSlot* next = index + 1 < slotCount ? slots[index + 1] : nullptr;
    if (d < 0) {
        // Shrinking stops at the minimum width: a slot 25 wide with a step of 10 gives up at most
        // 15, even when 20 is asked.
        if (slot->right + d <= slot->left + minSlotWidth)
            d = -(slot->right - slot->left - minSlotWidth);
    } else if (next) {
        // Growing takes width from the neighbour, which keeps at least the minimum: one at 40-60
        // yields 10 of the 20 asked.
        if (next->right - minSlotWidth <= d + next->left)
            d = next->right - next->left - minSlotWidth;
    } else if (paperWidth - rightMargin < d + slot->right) {
        d = paperWidth - rightMargin - slot->right;
    }
    // The same amount goes to both borders, so the two slots still meet without gap or overlap.
    slot->right += d;
    if (next)
        next->left += d;
    return 1;
}

// Packs the slots from the left margin and narrows them in proportion when they are too wide
// together: two of 100 in an available 180 get a factor of 0.9 and become 90 each. Slots that fit
// keep their widths. Narrowed widths need not be whole steps of minSlotWidth.
void CMagPage::FitSlotsToMargins()
{
    if (slotCount <= 0)
        return;
    double sum = 0;
    for (int i = 0; i < slotCount; ++i)
        sum += slots[i]->right - slots[i]->left;
    const double avail = paperWidth - leftMargin - rightMargin;
    const double factor = sum > avail ? avail / sum : 1.0;
    double x = leftMargin;
    for (int i = 0; i < slotCount; ++i) {
        CMagSlot* s = slots[i];
        // The width has to be read before left is overwritten.
        const double width = s->right - s->left;
        s->left = x;
        x += factor * width;
        s->right = x;
        s->top = slotAreaTop;
        s->bottom = paperHeight - bottomMargin - footerHeight;
    }
}

void CMagPage::SetPaperSize(double width, double height)
{
    paperWidth = width;
    paperHeight = height;
    // Slot bottoms and the width available to them derive from the paper size, so the slots must
    // be fitted again.
    FitSlotsToMargins();
}

// --- header layout

int CMagPage::GetLegendCell(int index, double* x, double* y, double* width, double* height) const
{
    // Without this test the divisions and the remainder below would divide by zero.
    if (legendColumns == 0 || legendRows == 0)
        return 0;
    // Both insets are measured from the paper's right edge, the left one being the larger. On
    // paper 210 wide with insets of 90 and 10 and two columns, a cell is 40 wide; index 3 falls in
    // the second column of the second row, at x 160.
    const double w = (headerBoxLeftInset - headerBoxRightInset) / legendColumns;
    const double h = (headerBoxBottom - topMargin) / legendRows;
    if (x)
        *x = paperWidth - headerBoxLeftInset + w * (index % legendColumns);
    if (y)
        *y = topMargin + h * (index / legendColumns);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return 1;
}

// The strip above the top margin, given by its right edge because that is where it lines up with
// the header box.
int CMagPage::GetPageNumberBox(double* rightX, double* top, double* height) const
{
    if (rightX)
        *rightX = paperWidth - headerBoxRightInset;
    if (top)
        *top = 0;
    if (height)
        *height = topMargin;
    return 1;
}

int CMagPage::GetHeaderLine(int index, double* x, double* y, double* width, double* height) const
{
    if (headerLines == 0 || index > headerLines)
        return 0;
    // Lines divide the height above the slots evenly: 50 over 10 lines makes each 5 high, and
    // index 3 starts at 15.
    const double h = slotAreaTop / headerLines;
    const double top = h * index;
    if (top > slotAreaTop)
        return 0;
    if (x)
        *x = leftMargin;
    if (y)
        *y = top;
    // A line starting above the lower edge of the header box ends at the box's left side, so that
    // its text does not run into the box.
    if (width)
        *width = top < headerBoxBottom ? paperWidth - headerBoxLeftInset - leftMargin : paperWidth - headerBoxLeftInset;
    if (height)
        *height = h;
    return 1;
}

// --- data

template <class F>
void CMagPage::ForEachGraph(F f) const
{
    // Visits graphs slot by slot from the left, in their order within the slot, passing over null
    // entries.
    for (int i = 0; i < slotCount; ++i)
        for (int j = 0; slots[i] && j < slots[i]->graphCount; ++j)
            if (CBaseGraph* g = slots[i]->graphs[j])
                f(*g);
}

// Tells the interface array what the page needs before anything is fetched. Formulas are
// registered by their text and step, graphs of other kinds by device and channel name.
void CMagPage::RegisterChannels()
{
    if (!interfaceArray)
        return;
    ForEachGraph([this](CBaseGraph& g) {
        if (g.m_kind == CBaseGraph::KIND_FORMULA)
            interfaceArray->AddCompositeFormula(g.m_formula, g.m_autoStep, g.m_formulaStep);
        else
            interfaceArray->AddChannel(g.m_deviceName, g.m_channelName);
    });
}

void CMagPage::FetchChannelData()
{
    if (!interfaceArray)
        return;
    ForEachGraph([this](CBaseGraph& g) {
        if (g.m_kind != CBaseGraph::KIND_CHANNEL)
            return;
        // Starts as null so that a call that supplies no values leaves the graph with none instead
        // of a pointer from an earlier cycle.
        double* values = nullptr;
        interfaceArray->GetChannelData(g.m_deviceName, g.m_channelName, &g.m_count, &g.m_times, &values,
                                       &g.m_dataType, &g.m_sampleSize);
        g.m_values = values;
    });
    // Runs once, after the channel graphs have been served; FetchFormulaData relies on it having
    // been called.
    interfaceArray->GetDataForFormulas();
}

// Must follow FetchChannelData, which ends by having the array prepare the formulas. Data type and
// sample size are not touched for formula graphs.
void CMagPage::FetchFormulaData()
{
    if (!interfaceArray)
        return;
    ForEachGraph([this](CBaseGraph& g) {
        if (g.m_kind != CBaseGraph::KIND_FORMULA)
            return;
        double* values = nullptr;
        interfaceArray->GetFormulaData(g.m_formula, &g.m_count, &g.m_times, &values);
        g.m_values = values;
    });
}

void CMagPage::CallAutoconfigure()
{
    if (!autoconfigureCallback)
        return;
    // The program's callback reads its chart windows: only on the UI thread.
    const int confirm = keepAutoconfiguring == 0 ? 1 : 0;
    // InterfaceArray.h forbids holding the array's lock while waiting for the UI thread, which may
    // itself be waiting for that lock in RemoveDevice. So this must not be called from inside a
    // fetch cycle.
    RunOnUiThread([this, confirm] { autoconfigureCallback(this, confirm); });
}

namespace {

// Extremes as a comparison running from the first value finds them, a value
// at a time or, with SSE2, two at a time: max(v, m) and min(v, m) answer m
// where v is NaN and keep a NaN m. Only the sign of an extreme zero can differ
// from the one-by-one comparison, which no value drawn depends on.
struct RunningPair
{
    double hi, lo;
#ifdef __SSE2__
    // The constructor sets los from his, so his has to stay declared first.
    __m128d his, los;
    explicit RunningPair(double first) : hi(first), lo(first), his(_mm_set1_pd(first)), los(his) {}
    void AddTwo(const double* v) { AddTwo(_mm_loadu_pd(v)); }
    void AddTwo(__m128d pair)
    {
        his = _mm_max_pd(pair, his);
        los = _mm_min_pd(pair, los);
    }
    // Folds the pairs into hi and lo, before any value added one at a time.
    void Fold()
    {
        double h[2], l[2];
        _mm_storeu_pd(h, his);
        _mm_storeu_pd(l, los);
        hi = h[1] >= h[0] ? h[1] : h[0];
        lo = l[1] <= l[0] ? l[1] : l[0];
    }
#else
    explicit RunningPair(double first) : hi(first), lo(first) {}
#endif
    // A NaN fails both comparisons and changes nothing; a NaN taken as the first value stays, for
    // the same reason.
    void Add(double v)
    {
        if (v >= hi)
            hi = v;
        if (v <= lo)
            lo = v;
    }
};

} // namespace

// Answers true when the values are finite throughout. Otherwise the extremes cover just the finite
// ones: NaN, 3, infinity, -1 gives 3 and -1 and answers false. With no finite value both come out
// NaN. The first value is read unconditionally, so n must be at least 1.
bool FiniteExtremes(const double* v, int n, double* maximum, double* minimum)
{
    // A NaN other than the first takes no place in the running comparison;
    // an endless value or a NaN first shows in the result. Either sends the
    // rare curve that has one to a second look that passes over them.
    RunningPair extremes(v[0]);
    bool missing = std::isnan(v[0]);
    int i = 1;
#ifdef __SSE2__
    __m128d unordered = _mm_setzero_pd();
    for (; i + 2 <= n; i += 2) {
        const __m128d pair = _mm_loadu_pd(v + i);
        // A lane compared with itself is unordered just when it holds a NaN. The marks are
        // gathered over the loop and tested once after it, which keeps branches out of the sweep.
        unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(pair, pair));
        extremes.AddTwo(pair);
    }
    extremes.Fold();
    missing |= _mm_movemask_pd(unordered) != 0;
#endif
    for (; i < n; ++i) {
        extremes.Add(v[i]);
        missing |= std::isnan(v[i]);
    }
    if (!missing && std::isfinite(extremes.hi) && std::isfinite(extremes.lo)) {
        *maximum = extremes.hi;
        *minimum = extremes.lo;
        return true;
    }
    // NaN stands for "none found yet", so the first finite value replaces it whatever its size.
    double hi = std::numeric_limits<double>::quiet_NaN(), lo = hi;
    for (int k = 0; k < n; ++k)
        if (std::isfinite(v[k])) {
            hi = std::isnan(hi) || v[k] >= hi ? v[k] : hi;
            lo = std::isnan(lo) || v[k] <= lo ? v[k] : lo;
        }
    *maximum = hi;
    *minimum = lo;
    return false;
}

namespace {

// Extremes found along the way, when found.
struct Extremes
{
    double maximum, minimum;
    bool found;
};

// The median of many values in one sweep where that suffices: the middle of an
// evenly spread sample of them gives bounds that almost surely hold the middle
// of all of them; one sweep counts the values below the bounds and keeps those
// between, and a selection among the few kept finds the same order statistic a
// selection among all would. False when the bounds miss the middle, or when a
// value is not finite (a NaN compares with nothing, so lands between any
// bounds; an endless one shows in the extremes): the caller then selects
// among all the finite values.
bool MedianWithinSampledBounds(int n, const double* values, std::vector<double>& work, double* median,
                               Extremes* extremes)
{
    constexpr int SAMPLE = 1023, SPREAD = 48; // bounds about 3 sample deviations off the middle
    // Below 8184 values the sample would be a large share of the work, so the caller's plain
    // selection takes over.
    if (n < 8 * SAMPLE)
        return false;
    double sample[SAMPLE];
    // Spreads the picks from the first value to the last: for 10001 values, pick 1 is index 9 and
    // pick 1022 is index 10000. The product is formed in size_t because it can exceed an int.
    for (int i = 0; i < SAMPLE; ++i)
        sample[i] = values[static_cast<std::size_t>(i) * static_cast<std::size_t>(n - 1) / (SAMPLE - 1)];
    std::nth_element(sample, sample + SAMPLE / 2 - SPREAD, sample + SAMPLE);
    // Read before the next selection, which reorders the sample. The sample's middle rank is 511,
    // so the bounds are ranks 463 and 559.
    const double lower = sample[SAMPLE / 2 - SPREAD];
    std::nth_element(sample, sample + SAMPLE / 2 + SPREAD, sample + SAMPLE);
    const double upper = sample[SAMPLE / 2 + SPREAD];
    if (work.size() < static_cast<std::size_t>(n))
        work.resize(static_cast<std::size_t>(n));
    double* kept = work.data();
    std::size_t between = 0, below = 0;
    int i = 0;
    // The extremes come along, as FiniteExtremes finds them.
    RunningPair running(values[0]);
    auto place = [&](double v) {
        const bool under = v < lower;
        // Stores without a branch: the value goes to the next free place, and the place advances
        // only for one within the bounds, so others are overwritten. With bounds 4 and 6, the
        // values 5, 9, 3, 6 leave 5 and 6 kept and one counted below. Since a store happens for
        // each value, work must have room for n.
        kept[between] = v;
        between += !under && !(v > upper);
        below += under;
    };
#ifdef __SSE2__
    for (; i + 2 <= n; i += 2) {
        running.AddTwo(values + i);
        place(values[i]);
        place(values[i + 1]);
    }
    // Must come before the single values below, which are added to hi and lo.
    running.Fold();
#endif
    for (; i < n; ++i) {
        running.Add(values[i]);
        place(values[i]);
    }
    if (!std::isfinite(running.hi) || !std::isfinite(running.lo))
        return false;
    if (extremes)
        *extremes = {running.hi, running.lo, true};
    const std::size_t k = static_cast<std::size_t>(n) / 2;
    // The middle value must lie between; the one just below it, which an even
    // count also needs, may be the greatest value below.
    if (k < below || k >= below + between)
        return false;
    // Has to precede the selection, whose ordering a NaN would break.
    for (std::size_t b = 0; b < between; ++b)
        if (std::isnan(kept[b]))
            return false;
    const std::size_t rank = k - below;
    std::nth_element(kept, kept + rank, kept + between);
    *median = kept[rank];
    // An even count averages the two middle values. The lower one is the greatest of those the
    // selection put before rank; at rank 0 it lies below the bounds and was not kept, so the
    // values are scanned again for it.
    if (n % 2 == 0) {
        double justBelow = -std::numeric_limits<double>::infinity();
        if (rank > 0)
            justBelow = *std::max_element(kept, kept + rank);
        else
            for (int i = 0; i < n; ++i)
                if (values[i] < lower && values[i] > justBelow)
                    justBelow = values[i];
        *median = (justBelow + *median) / 2;
    }
    return true;
}

} // namespace

// Answers the median of the finite values, and the extremes when both pointers are given. No
// values at all give 0 and leave the extremes unset; values without a finite one give NaN. The
// cache and the work buffer belong to the page, so two threads must not call this on one page at
// once.
double CMagPage::GetMedian(int n, const double* values, double* maximum, double* minimum)
{
    if (n < 1 || !values)
        return 0;
    Extremes extremes{0, 0, false};
    double median = 0;
    char key[64];
    // The key does not cover the contents, so a cached median holds only as long as the buffer at
    // that address is unchanged.
    std::snprintf(key, sizeof key, "%p %d", static_cast<const void*>(values), n);
    if (auto it = medianCache.find(key); it != medianCache.end()) {
        median = it->second;
    } else {
        // A selection, not a sort: a render asks this of every trace's samples.
        std::vector<double>& work = medianWork;
        if (!MedianWithinSampledBounds(n, values, work, &median, &extremes)) {
            FiniteExtremes(values, n, &extremes.maximum, &extremes.minimum);
            extremes.found = true;
            work.resize(static_cast<std::size_t>(n));
            std::size_t kept = 0;
            for (int i = 0; i < n; ++i) {
                // Packs the finite values to the front in the same branch-free way; the resize
                // below then drops the leftovers.
                work[kept] = values[i];
                kept += std::isfinite(values[i]);
            }
            work.resize(kept);
            median = std::numeric_limits<double>::quiet_NaN(); // no finite value at all
            if (!work.empty()) {
                // For 4, 1, 3, 2 the middle is index 2, which the selection fills with 3; the
                // greatest value before it is 2, so the median is 2.5.
                const auto middle = work.begin() + static_cast<long>(work.size() / 2);
                std::nth_element(work.begin(), middle, work.end());
                median = *middle;
                if (work.size() % 2 == 0)
                    median = (*std::max_element(work.begin(), middle) + median) / 2;
            }
        }
        medianCache[key] = median;
    }
    if (maximum && minimum) {
        // The cache holds medians alone, so after a hit the extremes are found by a sweep of their
        // own.
        if (!extremes.found)
            FiniteExtremes(values, n, &extremes.maximum, &extremes.minimum);
        *maximum = extremes.maximum;
        *minimum = extremes.minimum;
    }
    return median;
}

// --- printer settings and names

int CMagPage::SetPrinterBlob(int size, const unsigned char* bytes)
{
    // Handing the page its own blob must not delete the bytes about to be copied. The stored blob
    // and size then stay as they are.
    if (bytes == printerBlob)
        return printerBlob ? 1 : 0;
    delete[] printerBlob;
    printerBlob = nullptr;
    printerBlobSize = 0;
    if (size <= 0 || !bytes)
        return 0;
    printerBlob = new (std::nothrow) unsigned char[size];
    if (!printerBlob)
        return 0;
    std::memcpy(printerBlob, bytes, static_cast<std::size_t>(size));
    // Set after the copy succeeded, so a size above 0 goes with a blob that is really there.
    printerBlobSize = size;
    return 1;
}

// A null buffer merely asks whether there is a blob. A shorter buffer gets the first bytes, and
// the answer is still 1.
int CMagPage::GetPrinterBlob(int size, unsigned char* buffer) const
{
    if (!printerBlob || printerBlobSize <= 0)
        return 0;
    if (buffer && size > 0)
        std::memcpy(buffer, printerBlob, static_cast<std::size_t>(std::min(size, printerBlobSize)));
    return 1;
}

void CMagPage::SetPrintFileName(const char* name)
{
    // Protects the stored name from being deleted when it is passed back in; two nulls also end
    // here.
    if (name == printFileName)
        return;
    delete[] printFileName;
    printFileName = nullptr;
    if (!name)
        return;
    const std::size_t n = std::strlen(name) + 1;
    printFileName = new (std::nothrow) char[n];
    if (printFileName)
        std::memcpy(printFileName, name, n);
}

// Gives the whole name or none: a buffer of 8 takes up to 7 characters and the zero. A longer or
// empty name answers -1 and leaves an empty string.
int CMagPage::GetFileName(char* buffer, int size) const
{
    if (!buffer || size <= 0)
        return -1;
    buffer[0] = 0;
    if (pageFileName.empty() || pageFileName.size() >= static_cast<std::size_t>(size))
        return -1;
    std::memcpy(buffer, pageFileName.c_str(), pageFileName.size() + 1);
    return 1;
}

// These four texts live in fixed fields of the page, so longer ones are cut by CopyPageText.
void CMagPage::SetVersionText(const char* text) { CopyPageText(versionText, sizeof versionText, text); }
void CMagPage::SetSurveyText(const char* text) { CopyPageText(surveyText, sizeof surveyText, text); }
void CMagPage::SetLineText(const char* text) { CopyPageText(lineText, sizeof lineText, text); }
void CMagPage::SetLayoutName(const char* text) { CopyPageText(layoutName, sizeof layoutName, text); }
