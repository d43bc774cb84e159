/*
 * Builds, edits, stores and checks the slots and traces that place a device's channels on the
 * columns of the chart printer. Default layouts pass through AddSlotWithTrace or AddSlot, which
 * append finished slots under the layout's lock, and ReadTrace later finds a trace under the same
 * lock by its id. The survey-wide counts and the overlap check walk the layouts of the sibling
 * devices through ForEachLayout, so they need an attached device that belongs to a survey. List
 * positions and the index fields are kept equal by renumbering after removals and loads.
 */
#include "Printer.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "display/ChartContext.h"
#include "platform/Archive.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

IMPLEMENT_SERIAL(CPrinterTrace, CObject, 1)
IMPLEMENT_SERIAL(CPrinterSlot, CObject, 1)

namespace {

// Atomic, so traces constructed on different threads still get different ids. Copying a trace does
// not draw a new number, which is why an id survives the copy into a slot and the move of a slot
// within the list.
std::atomic<std::uint64_t> g_nextTraceId{1};

// Guards g_runner, because a std::function must not be copied while another thread assigns it.
std::mutex g_runnerLock;
PrinterLayoutDialogRunner g_runner;

// Object arrays of value elements: each element is written as a tagged object;
// reading copies each new object into the list and lets it go, so a stream
// that refers to one twice is refused (badIndex).
template <class T>
void StoreObjectArray(CArchive& ar, const std::vector<T>& list)
{
    ar.WriteCount(static_cast<DWORD>(list.size()));
    for (const T& element : list)
        ar.WriteObject(&element);
}

template <class T>
void LoadObjectArray(CArchive& ar, std::vector<T>& list, const CRuntimeClass* cls)
{
    const DWORD n = ar.ReadCount();
    list.clear();
    for (DWORD i = 0; i < n; ++i) {
        CObject* read = ar.ReadObject(cls);
        // This test has to come before the unique_ptr below takes ownership: a reference yields an
        // object that was read earlier, not a new one this loop may delete.
        if (!read || ar.LastReadWasReference())
            AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
        std::unique_ptr<T> element(static_cast<T*>(read));
        // The archive must drop its record of the object before the unique_ptr deletes it at the
        // end of this pass, or a later reference in the stream would lead to freed memory.
        ar.ForgetLoadedObject(read);
        list.push_back(*element);
    }
}

// The list texts' number format by size.
std::string FormatScaled(double v)
{
    // Examples: 250000 gives "2.500E+05", 10 gives "10.000" and 0.5 gives "0.5000000". Zero and
    // negative values fail the first two tests and fall under v < 1e-6, so they print in exponent
    // form with seven decimals.
    const char* fmt = v > 100000 ? "%.3lE" : v >= 1 ? "%.3lf" : v < 1e-6 ? "%.7lE" : "%.7lf";
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Column group of a printer model: 0 (models 0, 1), 1 (2, 3), 2 (4, 5), -1 other.
int ModelGroup(int model) { return model >= 0 && model <= 5 ? model / 2 : -1; }

CDeviceArray* SurveyOf(CDevice* device) { return device ? device->GetDeviceArray() : nullptr; }

template <class Fn>
void ForEachLayout(CDevice* device, Fn fn)
{
    CDeviceArray* survey = SurveyOf(device);
    if (!survey)
        return;
    // Compacting comes first because it may change the device list, and the loop below indexes
    // that list up to its count.
    survey->CompactDevices();
    for (int i = 0; i < survey->GetDeviceCount(); ++i)
        if (CDevice* d = survey->GetDevice(i))
            fn(d->GetPrinterLayout(), *survey);
}

} // namespace

// ---------------------------------------------------------------- traces

CPrinterTrace::CPrinterTrace() : id(g_nextTraceId++) {}

CPrinterTrace::CPrinterTrace(int channelIndex, std::string traceFormula, double ratio)
    : channel(channelIndex), factor(ratio), formula(std::move(traceFormula)), id(g_nextTraceId++)
{
}

void CPrinterTrace::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The leading 2 is the record version, and the fields must keep the order in which the
        // loading branch reads them. The id is left out, so a trace loaded into a new object
        // carries the fresh id from its constructor.
        ar << 2 << channel << index << factor << name << type << formula;
        return;
    }
    version = LoadRecordVersion(ar, 1, 2);
    ar >> channel >> index >> factor >> name;
    // Set before the version test, so that a version 1 record, which has neither field, ends as a
    // single-channel trace even when this object held a combination before.
    type = 1;
    formula.clear();
    if (version >= 2)
        ar >> type >> formula;
}

std::string CPrinterTrace::GetText() const
{
    char buf[512];
    // The stored channel is 0-based and the text 1-based: channel 0 reads "Channel 1". Text beyond
    // the buffer is cut by snprintf.
    if (type == 1)
        std::snprintf(buf, sizeof buf, "Channel %d , Hrz Ratio: %s, %s", channel + 1, FormatScaled(factor).c_str(),
                      name.c_str());
    else
        std::snprintf(buf, sizeof buf, "Combination %s , Hrz Ratio: %s, %s", formula.c_str(),
                      FormatScaled(factor).c_str(), name.c_str());
    return buf;
}

// ---------------------------------------------------------------- slots

void CPrinterSlot::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The attached flag is not part of the record, so loading leaves it as it was in the
        // object; a newly created slot has 0.
        ar << 2 << scale << width << firstColumn << index << high << low << centre;
        StoreObjectArray(ar, traces);
        return;
    }
    version = LoadRecordVersion(ar, 1, 2);
    ar >> scale >> width >> firstColumn >> index;
    high = 100.0;
    low = 0.0;
    centre = 0;
    if (version >= 2)
        ar >> high >> low >> centre;
    LoadObjectArray(ar, traces, RUNTIME_CLASS(CPrinterTrace));
    // The position in the list decides the index, whatever index the stream held for the trace.
    for (std::size_t i = 0; i < traces.size(); ++i)
        traces[i].index = static_cast<int>(i);
}

void CPrinterSlot::SetScaling(double x)
{
    // NaN fails both comparisons and so counts as invalid, like zero, negative and infinite
    // values. With a current scale of 10, SetScaling(0) leaves 10 in place.
    auto valid = [](double v) { return v >= 1e-10 && v <= 1e10; };
    if (valid(x))
        scale = x;
    else if (!valid(scale))
        scale = 1.0;
}

std::string CPrinterSlot::GetText() const
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "Hrz Scaling: %s, Origin: %d, Width:%d, %d %s", FormatScaled(scale).c_str(),
                  firstColumn, width, GetItemCount(), GetItemCount() == 1 ? "Trace" : "Traces");
    return buf;
}

CPrinterTrace* CPrinterSlot::AddTrace(const CPrinterTrace& trace)
{
    traces.push_back(trace);
    traces.back().index = static_cast<int>(traces.size()) - 1;
    return &traces.back();
}

int CPrinterSlot::RemoveTrace(int position)
{
    if (position < 0 || position >= GetItemCount())
        return 0;
    // Erasing moves the later traces down one place, so pointers to them no longer name the same
    // trace, while their ids still do.
    traces.erase(traces.begin() + position);
    for (std::size_t i = 0; i < traces.size(); ++i)
        traces[i].index = static_cast<int>(i);
    return 1;
}

int CPrinterSlot::DeleteTrace(const CPrinterTrace* trace)
{
    for (int i = 0; i < GetItemCount(); ++i)
        if (&traces[static_cast<std::size_t>(i)] == trace)
            return RemoveTrace(i);
    return 0;
}

// ---------------------------------------------------------------- layout

void CPrinter::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_rememberedScaling;
        StoreObjectArray(ar, m_slots);
        return;
    }
    LoadRecordVersion(ar, 1, 1);
    ar >> m_rememberedScaling;
    // Reads into a local list first, so the lock is held only for the swap and not during archive
    // input. If a slot fails to load and throws, the old slots stay, although the remembered
    // scaling has already been replaced.
    std::vector<PrinterSlot> loaded;
    LoadObjectArray(ar, loaded, RUNTIME_CLASS(CPrinterSlot));
    auto lock = Lock();
    m_slots = std::move(loaded);
    Renumber();
}

int CPrinter::AttachToDevice(CDevice* device)
{
    if (!device)
        return 0;
    m_device = device;
    return 1;
}

int CPrinter::Configure()
{
    PrinterLayoutDialogRunner runner;
    {
        std::lock_guard lock(g_runnerLock);
        // Works on a copy, so the lock is free while the dialog runs and
        // SetPrinterLayoutDialogRunner can be called in the meantime.
        runner = g_runner;
    }
    if (!runner)
        return 0;
    CDeviceArray* survey = SurveyOf(m_device);
    // The separator setting belongs to the survey's chart printer, not to this layout. The dialog
    // edits a local copy, which is written back only after confirmation; without a survey it
    // starts at 0 and the result is dropped.
    int separators = survey ? survey->m_chartPrinter.m_plotSlotSeparators : 0;
    if (!runner(*this, separators))
        return 0;
    if (survey)
        survey->m_chartPrinter.m_plotSlotSeparators = separators;
    return 1;
}

void SetPrinterLayoutDialogRunner(PrinterLayoutDialogRunner runner)
{
    std::lock_guard lock(g_runnerLock);
    g_runner = std::move(runner);
}

void CPrinter::Renumber()
{
    // Takes no lock itself: its callers already hold it, and a std::mutex must not be locked twice
    // by one thread.
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        m_slots[i].index = static_cast<int>(i);
}

CPrinterSlot* CPrinter::AddSlot(const CPrinterSlot& slot)
{
    auto lock = Lock();
    m_slots.push_back(slot);
    m_slots.back().index = GetSlotCount() - 1;
    return &m_slots.back();
}

int CPrinter::RemoveSlot(int position)
{
    auto lock = Lock();
    if (position < 0 || position >= GetSlotCount())
        return 0;
    m_slots.erase(m_slots.begin() + position);
    Renumber();
    return 1;
}

int CPrinter::DeleteSlot(const CPrinterSlot* slot)
{
    // Searches without the lock, as the UI thread may, and leaves locking to RemoveSlot. Holding
    // the lock here would make that call lock the same mutex again.
    for (int i = 0; i < GetSlotCount(); ++i)
        if (&m_slots[static_cast<std::size_t>(i)] == slot)
            return RemoveSlot(i);
    return 0;
}

int CPrinter::RemoveAllSlots()
{
    auto lock = Lock();
    m_slots.clear();
    return 1;
}

int CPrinter::GetTraceCount() const
{
    int n = 0;
    for (const PrinterSlot& s : m_slots)
        n += s.GetItemCount();
    return n;
}

int CPrinter::GetSlotCountAllDevices() const
{
    int n = 0;
    ForEachLayout(m_device, [&](CPrinter& p, CDeviceArray&) { n += p.GetSlotCount(); });
    return n;
}

int CPrinter::GetTraceCountAllDevices() const
{
    int n = 0;
    ForEachLayout(m_device, [&](CPrinter& p, CDeviceArray&) { n += p.GetTraceCount(); });
    return n;
}

int CPrinter::HasOverlappingSlots() const
{
    CDeviceArray* survey = SurveyOf(m_device);
    if (!survey)
        return 0;
    // Printable columns by model group; the used array below must have at least as many places as
    // the largest entry.
    static const int columns[3] = {19, 17, 29};
    const int group = ModelGroup(survey->m_chartPrinter.m_nModel.load());
    if (group < 0)
        return 0;
    const int C = columns[group];
    // Shared by all layouts visited, so a column taken by one device's slot also collides with a
    // slot of another device.
    bool used[30] = {};
    int overlap = 0;
    ForEachLayout(m_device, [&](CPrinter& p, CDeviceArray&) {
        for (const PrinterSlot& s : p.m_slots) {
            // The last column is inclusive: origin 2 and width 17 end at 18, the last of 19
            // columns. With width 18 the slot would end at 19 and be skipped whole, neither
            // marking columns nor counting as an overlap.
            const long last = static_cast<long>(s.firstColumn) + s.width - 1;
            if (overlap || s.firstColumn < 0 || last < 0 || last > C - 1)
                continue;
            for (int c = s.firstColumn; c <= last; ++c) {
                if (used[c]) {
                    overlap = 1;
                    break;
                }
                used[c] = true;
            }
        }
    });
    return overlap;
}

CPrinterSlot* CPrinter::AddSlotWithTrace(int channel, int origin, int width, double scaling, const char* name,
                                         int useFixedRange, double leftEnd, double rightEnd, const char* formula,
                                         int baseline)
{
    CPrinterSlot slot;
    slot.width = width;
    slot.firstColumn = origin;
    if (useFixedRange) {
        slot.low = leftEnd;
        slot.high = rightEnd;
        slot.centre = 1;
        // Only a fallback: the SetScaling call below replaces it when the given scaling is valid.
        // With ends 50 and 0 and a scaling of 0 the slot keeps 50; the absolute value matters
        // because the left end may be the larger one.
        slot.scale = std::fabs(rightEnd - leftEnd);
    }
    slot.SetScaling(scaling);
    slot.attached = 1;
    CPrinterTrace trace;
    trace.name = name ? name : "";
    trace.channel = channel;
    slot.AddTrace(trace);
    // The combination is added beside the channel trace, not in its place, so such a slot holds
    // both.
    if (formula) {
        CPrinterTrace combined;
        combined.name = trace.name;
        combined.type = 0;
        combined.formula = formula;
        slot.AddTrace(combined);
    }
    if (baseline && useFixedRange) {
        CPrinterTrace line;
        line.name = trace.name;
        line.type = 0;
        const double span = std::fabs(rightEnd - leftEnd);
        char text[64];
        // The baseline is a combination made of a constant alone, set 1% of one column's share of
        // the span below the larger end. For ends 0 and 100 and width 2 that is 100 - 0.005 * 100
        // = 99.5. It has no "[n]", so FormulaChannelsExist accepts it for any channel count.
        std::snprintf(text, sizeof text, "%lg", std::max(leftEnd, rightEnd) - 0.01 / width * span);
        line.formula = text;
        slot.AddTrace(line);
    }
    // The slot is complete before it enters the list, so a reader under the lock never meets it
    // with some of its traces still to come.
    return AddSlot(slot);
}

void CPrinter::CreateDefaultSlots(CDevice* device, int layoutType, int printerModel)
{
    if (!device)
        return;
    const int g = ModelGroup(printerModel);
    if (g < 0)
        return;
    const SlotDefaults d = GetChartContext().GetSlotDefaults();
    enum Range { None, Signal, Depth, Fish };
    struct Row
    {
        const char* name;
        int channel;
        const char* formula;
        double scaling;
        Range range;
        bool baseline;
        int at[3][2]; // origin/width by model group
    };
    // Turns a row into a slot for the current model group. Ranges whose wrap setting is off pass
    // fixed = 0, and AddSlotWithTrace then ignores both ends and the baseline request.
    auto add = [&](const Row& r) {
        int fixed = 0;
        double left = 0, right = 100;
        switch (r.range) {
        case Signal:
            fixed = d.signalWrap != 0;
            left = d.minSignal;
            right = d.maxSignal;
            break;
        case Depth:
            fixed = d.depthWrap != 0;
            // Depth runs from its maximum at the left end to 0 at the right, so left is normally
            // the larger number here.
            left = d.maxDepth;
            right = 0;
            break;
        case Fish:
            fixed = 1;
            left = d.maxDepthAlt;
            right = 0;
            break;
        case None: break;
        }
        AddSlotWithTrace(r.channel, r.at[g][0], r.at[g][1], r.scaling, r.name, fixed, left, right, r.formula,
                         r.baseline);
    };
    const double mag = d.magScale, sig = d.signalScale, dpt = d.depthScale, grad = d.gradientScale;
    switch (layoutType) {
    case 0:
        for (const Row& r : {Row{"sig1", 1, nullptr, sig, Signal, false, {{0, 2}, {0, 2}, {0, 2}}},
                             Row{"mag1", 0, nullptr, mag, None, false, {{2, 17}, {2, 15}, {2, 17}}}})
            add(r);
        break;
    case 1:
        // Slots of a row set lie side by side: for group 0 they cover columns 0-1, 2-13 and 14-18,
        // which fills all 19. A changed width therefore means moving the origins after it, or
        // HasOverlappingSlots reports a collision.
        for (const Row& r : {Row{"sig1", 1, nullptr, sig, Signal, false, {{0, 2}, {0, 2}, {0, 2}}},
                             Row{"mag1", 0, nullptr, mag, None, false, {{2, 12}, {2, 10}, {2, 20}}},
                             Row{"dpt1", 2, nullptr, dpt, Depth, false, {{14, 5}, {12, 5}, {22, 7}}}})
            add(r);
        break;
    case 2:
        for (const Row& r : {Row{"sig1", 1, nullptr, sig, Signal, false, {{0, 2}, {0, 2}, {0, 2}}},
                             Row{"mag1", 0, nullptr, mag, None, false, {{2, 10}, {2, 10}, {2, 20}}},
                             Row{"fish", 2, "[3]+[4]", dpt, Fish, false, {{12, 7}, {12, 5}, {22, 7}}}})
            add(r);
        break;
    case 3:
        for (const Row& r : {Row{"sig1", 1, nullptr, sig, Signal, false, {{0, 1}, {0, 1}, {0, 2}}},
                             Row{"sig2", 3, nullptr, sig, Signal, false, {{1, 1}, {1, 1}, {2, 2}}},
                             Row{"mag1", 0, nullptr, mag, None, false, {{2, 5}, {2, 5}, {4, 8}}},
                             Row{"mag2", 2, nullptr, mag, None, false, {{7, 5}, {7, 5}, {12, 8}}},
                             Row{"grad", 4, nullptr, grad, None, false, {{12, 5}, {12, 5}, {20, 8}}}})
            add(r);
        break;
    case 4:
        for (const Row& r : {Row{"sig1", 1, nullptr, sig, Signal, true, {{0, 1}, {0, 1}, {0, 2}}},
                             Row{"sig2", 4, nullptr, sig, Signal, true, {{1, 1}, {1, 1}, {2, 2}}},
                             Row{"mag1", 0, nullptr, mag, None, false, {{2, 4}, {2, 4}, {4, 6}}},
                             Row{"mag2", 3, nullptr, mag, None, false, {{6, 4}, {6, 4}, {10, 6}}},
                             Row{"grad", 6, nullptr, grad, None, false, {{10, 4}, {10, 4}, {16, 6}}},
                             Row{"dpt1", 2, nullptr, dpt, Depth, true, {{14, 2}, {14, 1}, {22, 3}}},
                             Row{"dpt2", 5, nullptr, dpt, Depth, true, {{16, 2}, {15, 1}, {25, 3}}}})
            add(r);
        break;
    case 5: {
        // Model group 1 gets its signal slots without a fixed range in this layout, whatever the
        // signal wrap setting says.
        const Range sigRange = g == 1 ? None : Signal;
        for (const Row& r : {Row{"sig1", 1, nullptr, sig, sigRange, false, {{0, 1}, {0, 1}, {0, 2}}},
                             Row{"sig2", 5, nullptr, sig, sigRange, false, {{1, 1}, {1, 1}, {2, 2}}},
                             Row{"mag1", 0, nullptr, mag, None, false, {{2, 4}, {2, 3}, {4, 5}}},
                             Row{"mag2", 4, nullptr, mag, None, false, {{6, 4}, {5, 3}, {9, 5}}},
                             Row{"grad", 8, nullptr, grad, None, false, {{10, 4}, {8, 3}, {14, 5}}},
                             Row{"fsh1", 2, "[3]+[4]", dpt, Fish, false, {{14, 2}, {11, 3}, {19, 5}}},
                             Row{"fsh2", 6, "[7]+[8]", dpt, Fish, false, {{16, 2}, {14, 3}, {24, 5}}}})
            add(r);
        break;
    }
    case 6: {
        struct Named
        {
            const char* a;
            const char* b;
            Row row;
        };
        const Named table[] = {
            {"signal", "Signal", {"sig", 0, nullptr, sig, Signal, false, {{0, 2}, {0, 1}, {0, 4}}}},
            {"Tuning", "tuning", {"Tune", 0, nullptr, 800.0, None, false, {{2, 2}, {1, 1}, {4, 4}}}},
            {"field", "Field", {"mag", 0, nullptr, mag, None, false, {{4, 10}, {2, 10}, {8, 15}}}},
            {"depth", "Depth", {"dpt", 0, nullptr, dpt, Depth, true, {{14, 5}, {12, 5}, {23, 6}}}},
        };
        // Here the channels are found by name, so the 0 in each table row is only a placeholder
        // for j. Channels with unreadable, empty or unlisted names get no slot, and two channels
        // with the same listed name get slots on the same columns.
        for (int j = 0; j < device->GetChannelCount(); ++j) {
            std::string channelName;
            if (!device->GetChannelName(j, channelName) || channelName.empty())
                continue;
            for (const Named& n : table)
                if (channelName == n.a || channelName == n.b) {
                    Row r = n.row;
                    r.channel = j;
                    add(r);
                    break;
                }
        }
        break;
    }
    default:
        if (g != 0)
            break;
        for (int c = 0; c < device->GetChannelCount(); ++c) {
            CPrinterSlot slot;
            slot.width = 1;
            // One column per channel, wrapping at the 19 columns of group 0. The count includes
            // slots already in the layout and grows with each AddSlot: starting empty, channel 18
            // goes to column 18 and channel 19 back to column 0.
            slot.firstColumn = GetSlotCount() % 19;
            slot.SetScaling(m_rememberedScaling);
            slot.attached = 1;
            CPrinterTrace trace;
            trace.channel = c;
            slot.AddTrace(trace);
            AddSlot(slot);
        }
        break;
    }
}

void CPrinter::CreateDefaultSlotsGeneric(CDevice* device, int layoutType, int printerModel)
{
    if (!device)
        return;
    const int g = ModelGroup(printerModel);
    if (g < 0)
        return;
    static const double columns[3] = {19.0, 17.0, 29.0};
    // Layout types 7, 8 and 9 give one, two and three equal slots; other types add nothing.
    const int n = layoutType - 6;
    if (n < 1 || n > 3)
        return;
    // Rounded down, so columns may stay free at the right: 19 columns for two slots give width 9
    // with origins 0 and 9, and column 18 is unused.
    const int width = static_cast<int>(columns[g] / n);
    const SlotDefaults d = GetChartContext().GetSlotDefaults();
    for (int s = 0; s < n; ++s) {
        const int origin = s * width;
        Trace("%d iwidth %d\n", origin, width);
        char name[16];
        std::snprintf(name, sizeof name, "f%d", s + 1);
        AddSlotWithTrace(s, origin, width, d.coils[s].scale, name, 0, 0, 100, nullptr, 0);
    }
}

bool CPrinter::ReadTrace(std::uint64_t id, PrinterTraceView& out) const
{
    auto lock = Lock();
    for (const PrinterSlot& s : m_slots)
        for (const PrinterTrace& t : s.traces)
            if (t.id == id) {
                out.channel = t.channel;
                out.type = t.type;
                // Skips the assignment when the caller's view already holds this formula, which
                // spares repeated reads a string copy under the lock. When no trace has the id,
                // the view is left untouched.
                if (out.formula != t.formula)
                    out.formula = t.formula;
                return true;
            }
    return false;
}

// With a count of 3, "[3]+[4]" fails at the 4, while with 4 it passes. A formula without brackets,
// including an empty one, passes because it names no channel.
bool FormulaChannelsExist(const std::string& formula, int count)
{
    for (std::size_t i = 0; i < formula.size(); ++i) {
        if (formula[i] != '[')
            continue;
        // As "%d" reads: blanks, a sign, digits.
        std::size_t j = i + 1;
        // The cast is needed because isspace and isdigit are undefined for negative char values,
        // which bytes above 127 can be.
        while (j < formula.size() && std::isspace(static_cast<unsigned char>(formula[j])))
            ++j;
        bool negative = false;
        if (j < formula.size() && (formula[j] == '-' || formula[j] == '+'))
            negative = formula[j++] == '-';
        // A bracket without a number after it is passed over and does not fail the formula.
        if (j >= formula.size() || !std::isdigit(static_cast<unsigned char>(formula[j])))
            continue;
        long n = 0;
        while (j < formula.size() && std::isdigit(static_cast<unsigned char>(formula[j])) && n < INT_MAX)
            n = n * 10 + (formula[j++] - '0');
        // The sign alone refuses the number, so "[-1]" fails, as does "[0]", while "[+2]" reads as
        // channel 2. The closing bracket is not checked.
        if (negative || n < 1 || n > count)
            return false;
    }
    return true;
}
