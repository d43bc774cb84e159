// The ways a chart window gets its slots without the user: built-in layouts
// per magnetometer configuration, coil slots, and layout templates.
#include "display/ChartContext.h"
#include "display/SlotEx.h"
#include "display/SlotWnd.h"
#include "display/Trace.h"
#include "devices/Device.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Trace.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

// Picks the scale, grid step and fixed range that ApplyKind gives a new slot. Layouts 0 to 5 go
// through it; the layouts built from the device's channel list and the coil slots set these values
// themselves.
enum SlotKind
{
    KIND_MAG,
    KIND_SIGNAL,
    KIND_DEPTH,
    KIND_FISH,
    KIND_GRADIENT
};

// Shorthand for filling one window from one set of defaults. It holds references to both, so it
// must not outlive the window or the SlotDefaults local of the function that makes it. Callers
// fill it by position, so the order of the fields matters.
struct Builder
{
    CSlotWnd& wnd;
    const SlotDefaults& d;
    std::string lengthUnit;

    // The window holds the slot from AddSlot on and deletes it in Close; callers need the returned
    // pointer only to add traces. The time span is the default times 1000, so 60 becomes 60000.
    CSlotEx* NewSlot(const std::string& name, SlotKind kind)
    {
        auto* s = new CSlotEx;
        s->SetName(name);
        wnd.AddSlot(s);
        s->SetTimeSpan(d.verticalScaleS * 1000.0);
        ApplyKind(s, kind);
        return s;
    }

    void Grid(CSlot* s, double dataStep) { s->SetGrid(d.gridColour, dataStep, d.gridTimeStepS, 1, 1); }

    void ApplyKind(CSlot* s, SlotKind kind)
    {
        switch (kind) {
        case KIND_MAG:
            s->SetDataScale(d.magScale);
            Grid(s, d.gridMagStep);
            break;
        case KIND_SIGNAL:
            // With a fixed range the scale is the whole distance between the limits: 250 and 50
            // give 200. The absolute value keeps it positive if the limits come in the other
            // order.
            if (d.signalWrap) {
                s->SetFixedRange(1, d.maxSignal, d.minSignal, 0);
                s->SetDataScale(std::fabs(d.maxSignal - d.minSignal));
            } else {
                s->SetFixedRange(0, d.maxSignal, d.minSignal, 0);
                s->SetDataScale(d.signalScale);
            }
            Grid(s, d.gridSignalStep);
            break;
        case KIND_DEPTH:
            // Zero is passed first and the maximum second, while the signal case passes its
            // maximum first. The range starts at 0, so with wrapping on the scale is the maximum
            // itself: 80 gives 80.
            s->SetFixedRange(d.depthWrap ? 1 : 0, 0.0, d.maxDepth, 2);
            s->SetDataScale(d.depthWrap ? d.maxDepth : d.depthScale);
            Grid(s, d.gridDepthStep);
            break;
        case KIND_FISH:
            // The range is fixed here whatever depthWrap says, and the limit and grid step come
            // from their own defaults, not from those of a plain depth slot.
            s->SetFixedRange(1, 0.0, d.maxDepthAlt, 2);
            s->SetDataScale(d.maxDepthAlt);
            Grid(s, d.depthAltGrid);
            break;
        case KIND_GRADIENT:
            s->SetDataScale(d.gradientScale);
            Grid(s, d.gridGradStep);
            break;
        }
    }

    // Units and ratio belong to the trace, so traces that share a slot may differ in both. The
    // magnified copy made in CreateDefaultSlots depends on that.
    CTrace* AddTrace(CSlot* s, int channel, COLORREF colour, const std::string& units, double ratio = 1.0)
    {
        auto* t = new CTrace;
        t->SetChannel(channel);
        t->SetColor(colour);
        t->SetRatio(ratio);
        t->SetActive(1);
        t->SetUnits(units);
        s->AddTrace(t);
        return t;
    }

    // The trace is first made on channel 0, a number that passes the range check in
    // CSlotWnd::Attach on any device with at least one channel.
    CTrace* AddFormula(CSlot* s, const std::string& formula, COLORREF colour, const std::string& units)
    {
        CTrace* t = AddTrace(s, 0, colour, units);
        t->SetFormula(formula);
        return t;
    }
};

} // namespace

// AddSlot copies m_slotBorderColour into the slot it adds, so slots already in the window keep
// their frame colour when this runs. The font goes through SetFontRecord, which also rebuilds the
// QFont.
void CSlotWnd::ApplyWindowDefaults()
{
    const SlotWindowDefaults w = GetChartContext().GetSlotWindowDefaults();
    m_layout = w.layout ? 1 : 0;
    m_backgroundColour = w.background;
    m_slotBorderColour = w.border;
    SetFontRecord(w.faceName, w.fontSize, w.reservedFont, w.fontWeight, w.italic, w.textColour);
}

void CSlotWnd::FinishBuild()
{
    {
        std::lock_guard lock(m_slotMutex);
        if (m_relativeBorders.size() < m_slots.size())
            EqualBorders();
    }
    // Nothing draws a window that is still being built, so the refresh needs
    // no pause for drawing to settle.
    RefreshSlots();
}

// Types 0 to 5 have their channel numbers written out and never ask the device, so the type must
// fit its channel order. Type 6 and any other number read the channels from m_device and make no
// slots without one.
void CSlotWnd::CreateDefaultSlots(int type)
{
    const SlotDefaults d = GetChartContext().GetSlotDefaults();
    Builder b{*this, d, GetChartContext().IsFeetUnit() ? "f" : "m"};
    const COLORREF m1 = d.mag1Colour;
    const COLORREF m2 = d.mag2Colour;
    const std::string& L = b.lengthUnit;
    {
        // Held for the whole build. AddSlot locks the same mutex again on this thread, so it has
        // to be one that its holder may take twice.
        std::lock_guard lock(m_slotMutex);
        switch (type) {
        case 0:
            b.AddTrace(b.NewSlot("MAG", KIND_MAG), 0, m1, "nT");
            b.AddTrace(b.NewSlot("Signal", KIND_SIGNAL), 1, m1, "");
            break;
        case 1:
            b.AddTrace(b.NewSlot("MAG", KIND_MAG), 0, m1, "nT");
            b.AddTrace(b.NewSlot("Signal", KIND_SIGNAL), 1, m1, "");
            b.AddTrace(b.NewSlot("Depth", KIND_DEPTH), 2, m1, L);
            break;
        case 2: {
            b.AddTrace(b.NewSlot("MAG", KIND_MAG), 0, m1, "nT");
            b.AddTrace(b.NewSlot("Signal", KIND_SIGNAL), 1, m1, "");
            CSlot* fish = b.NewSlot("Fish", KIND_FISH);
            b.AddTrace(fish, 2, m1, L);
            b.AddFormula(fish, "[3]+[4]", m2, L);
            break;
        }
        // The second sensor's channels follow the first's, so its numbers depend on how many
        // channels each sensor takes: it starts at 2 here, at 3 in case 4 and at 4 in case 5. The
        // gradient comes after both, at 4, 6 and 8.
        case 3: {
            CSlot* mag = b.NewSlot("MAG1 / MAG2", KIND_MAG);
            b.AddTrace(mag, 0, m1, "nT");
            b.AddTrace(mag, 2, m2, "nT");
            CSlot* sig = b.NewSlot("Sig1 / Sig2", KIND_SIGNAL);
            b.AddTrace(sig, 1, m1, "");
            b.AddTrace(sig, 3, m2, "");
            b.AddTrace(b.NewSlot("Grad", KIND_GRADIENT), 4, m1, "");
            break;
        }
        case 4: {
            CSlot* mag = b.NewSlot("MAG1 / MAG2", KIND_MAG);
            b.AddTrace(mag, 0, m1, "nT");
            b.AddTrace(mag, 3, m2, "nT");
            CSlot* sig = b.NewSlot("Sig1 / Sig2", KIND_SIGNAL);
            b.AddTrace(sig, 1, m1, "");
            b.AddTrace(sig, 4, m2, "");
            CSlot* depth = b.NewSlot("Depth1/Depth2", KIND_DEPTH);
            b.AddTrace(depth, 2, m1, L);
            b.AddTrace(depth, 5, m2, L);
            b.AddTrace(b.NewSlot("Grad", KIND_GRADIENT), 6, m1, "");
            break;
        }
        case 5: {
            CSlot* mag = b.NewSlot("MAG1 / MAG2", KIND_MAG);
            b.AddTrace(mag, 0, m1, "");
            b.AddTrace(mag, 4, m2, "");
            CSlot* sig = b.NewSlot("Sig1 / Sig2", KIND_SIGNAL);
            b.AddTrace(sig, 1, m1, "");
            b.AddTrace(sig, 5, m2, "");
            CSlot* fish = b.NewSlot("Fish", KIND_FISH);
            b.AddTrace(fish, 2, m1, "");
            b.AddTrace(fish, 6, m1, "");
            b.AddFormula(fish, "[3]+[4]", m2, "");
            b.AddFormula(fish, "[7]+[8]", m2, "");
            b.AddTrace(b.NewSlot("Grad", KIND_GRADIENT), 8, m1, "");
            break;
        }
        case 6: {
            const int channels = m_device ? m_device->GetChannelCount() : 0;
            for (int j = 0; j < channels; ++j) {
                std::string name;
                m_device->GetChannelName(j, name);
                COLORREF colour = m1;
                CSlot* slot = nullptr;
                std::string slotName;
                // Puts a second channel of one sort into the slot of the first. The first "field"
                // channel makes MAG; the second finds MAG, renames it MAG1/MAG2 and takes the
                // second colour; a later one finds the pair name and joins it in the first colour.
                auto merge = [&](const char* single, const char* pair) {
                    if (CSlot* s = FindSlot(single)) {
                        s->SetName(pair);
                        colour = m2;
                        slot = s;
                    } else if (CSlot* p = FindSlot(pair)) {
                        slot = p;
                    }
                    slotName = slot ? slot->GetName() : single;
                };
                if (name.empty()) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "SLOT%d", j + 1);
                    slotName = buf;
                } else if (name.find("field") != std::string::npos) {
                    merge("MAG", "MAG1/MAG2");
                } else if (name.find("signal") != std::string::npos) {
                    merge("Signal", "SIG1/SIG2");
                } else if (name.find("depth") != std::string::npos) {
                    merge("Depth", "Depth1/Depth2");
                } else {
                    slotName = name;
                }
                if (!slot) {
                    slot = new CSlotEx;
                    AddSlot(slot);
                }
                slot->SetName(slotName);
                slot->SetTimeSpan(d.verticalScaleS * 1000.0);
                // Time lines only: the data lines are off, so their step of 0 is not a spacing.
                slot->SetGrid(d.gridColour, 0, d.gridTimeStepS, 0, 1);
                std::string units;
                // The slot's name decides here, not the channel's, so both names that merge can
                // leave must match. That is why signals need two searches, one for "Signal" and
                // one for "SIG1/SIG2". A shared slot passes here once per channel and gets the
                // same settings again.
                if (slotName.find("MAG") != std::string::npos) {
                    slot->SetDataScale(d.magScale);
                    units = "nT";
                } else if (slotName.find("grad") != std::string::npos) {
                    slot->SetDataScale(d.gradientScale);
                } else if (slotName.find("Sig") != std::string::npos || slotName.find("SIG") != std::string::npos) {
                    if (d.signalWrap)
                        slot->SetFixedRange(1, d.maxSignal, d.minSignal, 0);
                    slot->SetDataScale(d.signalWrap ? std::fabs(d.maxSignal - d.minSignal) : d.signalScale);
                } else if (slotName.find("Depth") != std::string::npos) {
                    if (d.depthWrap)
                        slot->SetFixedRange(1, 0.0, d.maxDepth, 2);
                    slot->SetDataScale(d.depthWrap ? d.maxDepth : d.depthScale);
                    units = L;
                } else {
                    slot->SetDataScale(slotName == "Tuning" ? 800.0 : m_defaultDataRange);
                }
                b.AddTrace(slot, j, colour, units);
            }
            break;
        }
        default: {
            const int channels = m_device ? m_device->GetChannelCount() : 0;
            const double span = m_device ? m_device->GetMaxDataRate() * 1000.0 : d.verticalScaleS * 1000.0;
            for (int j = 0; j < channels; ++j) {
                std::string name;
                m_device->GetChannelName(j, name);
                if (name.empty()) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "SLOT%d", j + 1);
                    name = buf;
                }
                auto* s = new CSlotEx;
                s->SetName(name);
                AddSlot(s);
                s->SetTimeSpan(span);
                s->SetDataScale(m_defaultDataRange);
                b.AddTrace(s, j, m1, "");
            }
            break;
        }
        }
        // One trace alone in the first slot gets a magnified copy to show small changes.
        if (CSlot* first = GetSlot(0); first && first->GetTraceCount() == 1) {
            CTrace* t = first->GetTrace(0);
            // The copy reads channel 0 because these layouts start their first slot with that
            // channel when the window was empty. A ratio of 1 becomes 10.
            b.AddTrace(first, 0, m2, t->GetUnits(), t->GetRatio() * 10.0);
        }
    }
    FinishBuild();
}

// The type sets the number of coils: 7 gives one slot, 8 two, 9 or more three, and 6 or less none.
// COIL 1 plots channel 0, COIL 2 channel 1, and so on.
void CSlotWnd::CreateCoilSlots(int type)
{
    const SlotDefaults d = GetChartContext().GetSlotDefaults();
    Builder b{*this, d, ""};
    {
        std::lock_guard lock(m_slotMutex);
        for (int n = 1; n <= type - 6 && n <= 3; ++n) {
            const SlotDefaults::Coil& c = d.coils[n - 1];
            char name[32];
            std::snprintf(name, sizeof name, "COIL %d", n);
            auto* s = new CSlotEx;
            s->SetName(name);
            AddSlot(s);
            s->SetTimeSpan(d.verticalScaleS * 1000.0);
            s->SetFixedRange(c.wrap == 0 ? 1 : 0, c.max, c.min, 0);
            s->SetDataScale(c.scale);
            b.Grid(s, c.grid);
            b.AddTrace(s, n - 1, d.mag1Colour, "");
        }
    }
    FinishBuild();
}

int CSlotWnd::LoadLayoutTemplate(const std::string& name)
{
    return LoadLayoutFile(JoinPath(JoinPath(GetProgramFolder(), "wizard"), name));
}

// Adds the file's slots behind those already in the window. If the window held 2 slots and the
// file brings 3 with 3 borders, the counts disagree and Serialize gives all 5 equal parts. Returns
// 0 if the file can't be opened or its record is bad.
int CSlotWnd::LoadLayoutFile(const std::string& path)
{
    CFile file;
    if (!file.Open(path, CFile::modeRead))
        return 0;
    {
        std::lock_guard lock(m_slotMutex);
        const std::size_t before = m_slots.size();
        const std::vector<double> borders = m_relativeBorders;
        // The file carries the place its window had in its own device's
        // list; this window keeps its place, or it could never leave its list.
        const int index = m_index;
        try {
            CArchive ar(&file, CArchive::load);
            Serialize(ar);
            m_index = index;
        } catch (const CArchiveException& e) {
            m_index = index;
            Trace("CSlotWnd::LoadLayoutTemplate %s: archive error %d\n", path.c_str(), e.m_cause);
            // Only slots past the old count came from this file. Each is taken off the list and
            // loses its owner before the delete, so its destructor has no window to leave.
            while (m_slots.size() > before) {
                CSlot* s = m_slots.back();
                m_slots.pop_back();
                s->SetOwner(nullptr);
                delete s;
            }
            m_relativeBorders = borders;
            return 0;
        }
        // Comes after the load on purpose of order: the program's layout direction, colours and
        // font replace those just read from the file.
        ApplyWindowDefaults();
        // Serialize sets the owner of a slot but not the slot of each trace, so those links are
        // made here. Attach does the same for its slots.
        for (CSlot* s : m_slots) {
            s->SetOwner(this);
            for (int i = 0; i < s->GetTraceCount(); ++i)
                s->GetTrace(i)->SetSlot(s);
        }
    }
    RefreshSlots();
    return 1;
}

bool CSlotWnd::SaveLayoutFile(const std::string& path)
{
    try {
        CFile file;
        if (!file.Open(path, CFile::modeReplace))
            return false;
        CArchive ar(&file, CArchive::store);
        Serialize(ar);
        // Closing inside the try lets a failure raised while closing return false like any other.
        ar.Close();
        file.Close();
        return true;
    } catch (const CException&) {
        return false;
    }
}

// Skips the records not yet stepped through: with both indexes equal, the next AdvanceCursor
// exposes the newest record at once.
void CSlotWnd::SyncCursorToTarget() { m_cursor = m_targetIndex; }
