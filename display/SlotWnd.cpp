/*
 * Keeps the ordered slots of one chart window, the share of the window each takes, the ring of
 * samples they plot and the record that saves it all. Shares are held as fractions in
 * m_relativeBorders; pixel positions are worked out from them again after a change. For drawing,
 * SnapshotNewest fixes the newest record first, then AdvanceCursor steps forward to it or
 * ResetWalkToNewest and PreviousRecord go back from it. m_slotMutex covers adding, swapping and
 * resizing slots, m_mutex the making and dropping of the ring. The view may be missing, before
 * OpenView or after Close, so calls to it are guarded.
 */
#include "SlotWnd.h"

#include "display/DataBarSource.h"

#include "display/ChartContext.h"
#include "display/ChartViewBase.h"
#include "display/RecordBounds.h"
#include "display/SlotEx.h"
#include "display/Slot.h"
#include "display/Trace.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/Sample.h"
#include "platform/Archive.h"
#include "platform/Trace.h"
#include "platform/ui/FontTable.h"
#include "platform/ui/UiSeams.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

// The schema number here is separate from VERSION, which Serialize writes as the first value and
// uses to tell old records apart.
IMPLEMENT_SERIAL(CSlotWnd, CDisplay, 1)

CSlotWnd::CSlotWnd()
{
    MakeFont();
}

CSlotWnd::~CSlotWnd()
{
    // Close may have run before; a second run finds no view, an empty list and no ring.
    CSlotWnd::Close();
}

// Sizes are tenths of a point: 85 gives 8.5, while 0, a negative size or one above 10000 gives 8.
// Where the font problem is reported, the chosen face, weight and italics are passed over and the
// text colour becomes 0.
void CSlotWnd::MakeFont()
{
    if (GetChartContext().IsWindows98FontProblem()) {
        m_font = MakeMappedFont("Fixedsys", 8.0);
        m_textColour = 0;
        return;
    }
    // A size from a damaged file would be refused by the font anyway.
    m_font = MakeMappedFont(m_faceName, m_fontSize > 0 && m_fontSize <= 10000 ? m_fontSize / 10.0 : 8.0);
    m_font.setWeight(QFont::Weight(std::clamp(m_fontWeight, 1, 1000)));
    m_font.setItalic(m_italic != 0);
}

// The name is cut to 31 characters, as Serialize does on loading. The size is stored as given,
// even when MakeFont falls back to 8 points, so GetFontRecord returns what was asked for.
void CSlotWnd::SetFont(const std::string& face, int tenthsOfPoint, int weight, int italic)
{
    m_faceName = face.substr(0, 31);
    m_fontSize = tenthsOfPoint;
    m_fontWeight = weight;
    m_italic = italic ? 1 : 0;
    MakeFont();
}

// The record pointers and indexes refer to the ring's old contents, so they are dropped in the
// same locked step. An index of -1 means no record.
void CSlotWnd::CreateRing(int capacity, int valuesPerSample)
{
    CMutexLock lock(&m_mutex);
    if (!m_ownRing)
        m_ownRing = std::make_unique<CSampleRing>();
    m_ownRing->Allocate(capacity, valuesPerSample);
    m_ring = m_ownRing.get();
    m_target = m_exposed = nullptr;
    m_targetIndex = m_cursor = m_walk = -1;
}

int CSlotWnd::AttachAndOpen(CDevice* device)
{
    CDisplay::AttachAndOpen(device);
    // A ring that is already set is kept. A new one has room for twice the device's sample
    // maximum: 1000 gives 2000 records.
    if (device && !m_ring)
        CreateRing(2 * device->GetMaxSamples(), device->GetChannelCount());
    m_hasBrush = 1;
    return OpenView();
}

// Readies slots that came from a record: owner, pens and the link from trace to slot are made
// here. Without a device the channel numbers can't be checked, so the traces stay.
int CSlotWnd::Attach(CDevice* device)
{
    const int result = CDisplay::Attach(device);
    if (device && !m_ring)
        CreateRing(2 * device->GetMaxSamples(), device->GetChannelCount());
    m_hasBrush = 1;
    const int channels = device ? device->GetChannelCount() : 0;
    for (CSlot* slot : m_slots) {
        slot->SetOwner(this);
        slot->CreateFramePen();
        // No step in the loop header: deleting a trace moves the next one into index i, and
        // stepping on would miss it.
        for (int i = 0; i < slot->GetTraceCount();) {
            CTrace* t = slot->GetTrace(i);
            t->SetSlot(slot);
            t->CreatePen();
            // With 4 channels, 0 to 3 are valid. The trace is made inactive before the message
            // box, which waits for the user while the window may still repaint.
            if (device && (t->GetChannel() < 0 || t->GetChannel() >= channels)) {
                t->SetActive(0);
                AfxMessageBox("A trace has been defined to plot an invalid sensors.\nTrace will be removed", MB_OK);
                delete t; // leaves its slot
                continue;
            }
            ++i;
        }
    }
    return result;
}

int CSlotWnd::Close()
{
    // The member is cleared before the view closes, so anything the closing calls back into finds
    // no view to use.
    if (CChartViewBase* view = m_view) {
        m_view = nullptr;
        view->CloseByProgram();
    }
    {
        std::lock_guard lock(m_slotMutex);
        while (!m_slots.empty()) {
            CSlot* s = m_slots.front();
            delete s; // leaves the list
            // Compares the address only, without touching the deleted slot. If the slot did not
            // leave the list itself, it is erased here, so the loop comes to an end either way.
            if (!m_slots.empty() && m_slots.front() == s)
                m_slots.erase(m_slots.begin());
        }
    }
    {
        // A pump may be writing into the ring; a drawing thread held at a
        // gate with the mutex must be let on first.
        SetDrawEvents();
        CMutexLock lock(&m_mutex);
        // The data bar must not keep pointing at a window that is going away.
        ClearDataBarSource(this);
        m_target = m_exposed = nullptr;
        m_ring = nullptr;
        m_ownRing.reset();
    }
    m_hasBrush = 0;
    return 1;
}

// The caller must supply at least GetSlotCount() record pointers; the array carries no length to
// check. Returns the number filled, or 0 for a null array.
int CSlotWnd::FillPrintSlots(PrintSlotDesc** records)
{
    if (!records)
        return 0;
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        m_slots[i]->FillPrintSlot(records[i]);
    return GetSlotCount();
}

// Null for any index outside the list, so GetSlot(0) also serves as the test for an empty window.
CSlot* CSlotWnd::GetSlot(int index) const
{
    return index >= 0 && index < static_cast<int>(m_slots.size()) ? m_slots[index] : nullptr;
}

// A border is the far edge of its slot as a fraction of the window, so the list must rise strictly
// from above 0 and end at 1. For three slots 0.3, 0.7, 1.0 passes and 0.5, 0.5, 1.0 fails. No
// slots with no borders is valid too.
bool AreSlotBordersValid(std::vector<double>& borders, std::size_t slots)
{
    if (borders.size() != slots)
        return false;
    // Sums of slot shares may miss 1 by rounding.
    constexpr double kRounding = 1e-9;
    double previous = 0.0;
    for (std::size_t i = 0; i < slots; ++i) {
        const double b = borders[i];
        const bool last = i + 1 == slots;
        // Written so that NaN fails every test.
        if (!(b > previous) || !(last ? std::fabs(b - 1.0) <= kRounding : b < 1.0))
            return false;
        previous = b;
    }
    // The list is changed here: a last border just under 1 would be cut down to the pixel before
    // the edge, 799 instead of 800.
    if (slots)
        borders.back() = 1.0;
    return true;
}

// Four slots get 0.25, 0.5, 0.75 and 1. Any sizes set before are lost. It takes no lock of its
// own.
void CSlotWnd::EqualBorders()
{
    const int n = static_cast<int>(m_slots.size());
    m_relativeBorders.clear();
    for (int i = 1; i <= n; ++i)
        m_relativeBorders.push_back(static_cast<double>(i) / n);
}

// The window takes over the slot and deletes it in Close. Its index is its place in the list.
int CSlotWnd::AddSlot(CSlot* slot)
{
    if (!slot)
        return 0;
    std::lock_guard lock(m_slotMutex);
    slot->SetOwner(this);
    slot->SetFrameColor(m_slotBorderColour);
    slot->CreateFramePen();
    m_slots.push_back(slot);
    slot->SetIndex(GetSlotCount() - 1);
    // A new slot has no share yet, so all are made equal: a fourth slot beside three of different
    // sizes leaves four quarters. Spare borders already in the list are left as they are.
    if (static_cast<int>(m_relativeBorders.size()) < GetSlotCount())
        EqualBorders();
    return 1;
}

// Only takes the slot off the list; it is not deleted, so a caller that still needs it must get
// its pointer first.
int CSlotWnd::RemoveSlot(int index)
{
    std::lock_guard lock(m_slotMutex);
    if (index < 0 || index >= GetSlotCount())
        return 0;
    m_slots.erase(m_slots.begin() + index);
    return 1;
}

// Whole name, case included; the first match wins.
CSlot* CSlotWnd::FindSlot(const std::string& name) const
{
    for (CSlot* s : m_slots)
        if (s->GetName() == name)
            return s;
    return nullptr;
}

int CSlotWnd::RefreshSlots()
{
    {
        std::lock_guard lock(m_slotMutex);
        for (CSlot* s : m_slots) {
            s->InvalidateLayout();
            s->Invalidate();
        }
        ComputeBorderPixels();
    }
    // Asked for after the slot mutex is released, so the view is not called with it held.
    RequestFullRedraw();
    return 1;
}

void CSlotWnd::CenterAllSlots()
{
    // Runs on the auto-centre timer's thread too: only flags and an event.
    for (CSlot* s : m_slots)
        s->RequestRestart();
    RequestFullRedraw();
}

void CSlotWnd::ScaleTimeAxis(double factor)
{
    for (CSlot* s : m_slots) {
        s->RequestRestart();
        s->ScaleTimeSpan(factor);
        // The grid step is counted from its base, not from the last step: a factor of 2 and then 3
        // gives three times the base, not six.
        if (auto* ex = dynamic_cast<CSlotEx*>(s))
            ex->ScaleGridTimeStep(factor);
    }
    // The plot starts again from records that arrive after this, and the cursors go too because
    // they point at records just dropped.
    if (m_ring)
        m_ring->Empty();
    m_target = m_exposed = nullptr;
    m_targetIndex = m_cursor = m_walk = -1;
}

namespace {

// Far outside any window, and small enough for the slot rectangles' sums.
constexpr double BORDER_LIMIT = 1e6;

// extent x b truncated towards zero. The loaders keep every border a number in
// (0, 1], but a border set directly may be none or far out: it still gives a
// position, where the plain cast would be undefined.
int BorderPosition(int extent, double b)
{
    const double at = extent * b;
    // NaN has to go first, since clamping would let it through to the cast. Infinite values are
    // caught by the clamp.
    if (std::isnan(at))
        return 0;
    return static_cast<int>(std::clamp(at, -BORDER_LIMIT, BORDER_LIMIT));
}

} // namespace

// Splits the height when m_layout is set and the width otherwise. With an empty client area the
// old positions stay; HitTestBorder and MoveBorder compute them again if the counts differ.
void CSlotWnd::ComputeBorderPixels()
{
    if (m_client.isEmpty())
        return;
    m_pixelBorders.clear();
    const int extent = m_layout ? m_client.height() : m_client.width();
    for (double b : m_relativeBorders)
        m_pixelBorders.push_back(static_cast<WORD>(BorderPosition(extent, b)));
}

void CSlotWnd::ResetBorders()
{
    const std::size_t c = m_relativeBorders.size();
    for (std::size_t i = 0; i < c; ++i)
        m_relativeBorders[i] = static_cast<double>(i + 1) / c;
    ComputeBorderPixels();
}

// Gives not the slot's own rectangle but a larger one which, cut into as many equal parts as there
// are slots, has this slot at part number index. If it can't be worked out, rect is left
// untouched, so the caller must set it beforehand.
void CSlotWnd::GetSlotRect(int index, WndRect& rect) const
{
    if (m_client.isEmpty() || m_relativeBorders.empty() || index < 0 ||
        index >= static_cast<int>(m_relativeBorders.size()))
        return;
    const int E = m_layout ? m_client.height() : m_client.width();
    const int s = index == 0 ? 0 : BorderPosition(E, m_relativeBorders[index - 1]);
    const int e = BorderPosition(E, m_relativeBorders[index]);
    const int w = e - s;
    const int n = static_cast<int>(m_slots.size());
    // With borders 0.25 and 1 in 400 pixels, slot 1 runs from 100 to 400 and w is 300. Start is
    // 100 - 300 = -200 and the end -200 + 600 = 400, so the second half is 100 to 400.
    const int start = s - index * w;
    if (m_layout) {
        rect = {m_client.left(), m_client.top() + start, m_client.left() + m_client.width(),
                m_client.top() + start + n * w};
    } else {
        rect = {m_client.left() + start, m_client.top(), m_client.left() + start + n * w,
                m_client.top() + m_client.height()};
    }
}

// --- cursors

void CSlotWnd::SnapshotNewest()
{
    // Call this before the cursor methods: they work towards or from the record fixed here, so
    // samples that arrive meanwhile wait for the next snapshot.
    m_target = nullptr;
    m_targetIndex = -1;
    if (m_ring)
        m_target = m_ring->GetLatest(m_targetIndex);
    if (!m_target)
        m_targetIndex = -1;
}

// Moves one record per call towards the snapshot, then stays there. In a ring of 200, index 199 is
// followed by 0, and the starting value -1 also leads to 0. An empty ring exposes null and leaves
// the cursor alone.
void CSlotWnd::AdvanceCursor()
{
    if (!m_ring || m_ring->IsEmpty() || m_ring->GetCapacity() <= 0) {
        m_exposed = nullptr;
        return;
    }
    if (m_cursor == m_targetIndex) {
        m_exposed = m_target;
        return;
    }
    m_cursor = m_cursor + 1 >= m_ring->GetCapacity() ? 0 : m_cursor + 1;
    m_exposed = m_ring->GetSlot(m_cursor);
}

SampleRecord* CSlotWnd::ResetWalkToNewest()
{
    m_walk = m_targetIndex;
    return m_target;
}

// Returns null at the end of the stored records. In a ring not yet wrapped with its newest at 2,
// the calls give 1, 0 and null; m_walk is then -1, so further calls give null until
// ResetWalkToNewest.
SampleRecord* CSlotWnd::PreviousRecord()
{
    if (!m_ring || m_walk < 0 || m_walk == m_ring->GetWrite())
        return nullptr;
    --m_walk;
    if (m_walk < 0) {
        if (!m_ring->IsWrapped())
            return nullptr;
        m_walk = m_ring->GetCapacity() - 1;
        if (m_walk == m_ring->GetWrite())
            return nullptr;
    }
    return m_ring->GetSlot(m_walk);
}

// --- record

void CSlotWnd::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // Loading reads the values in this same order. A new field needs a higher VERSION and a
        // test for it below, or older records would be read out of step.
        ar << VERSION << m_defaultDataRange << m_defaultTimeSpan;
        StoreWndPlacement(ar, m_framePlacement);
        ar << m_fontSize << m_reservedFont << m_fontWeight << m_italic << static_cast<int>(m_textColour)
           << m_faceName << m_scrollStep << m_layout << static_cast<int>(m_backgroundColour) << m_autoCentreMinutes
           << static_cast<int>(m_slotBorderColour) << m_sameTimeScale;
        CDisplay::Serialize(ar);
        // Drawing moves a slot's limits while the survey is saved.
        std::lock_guard lock(m_slotMutex);
        ar.WriteCount(static_cast<DWORD>(m_slots.size()));
        for (CSlot* s : m_slots)
            ar.WriteObject(s);
        ar.WriteCount(static_cast<DWORD>(m_relativeBorders.size()));
        for (double b : m_relativeBorders)
            ar << b;
        return;
    }

    const int version = LoadRecordVersion(ar, 1, VERSION);
    m_schemaRead = version;
    ar >> m_defaultDataRange >> m_defaultTimeSpan;
    LoadWndPlacement(ar, m_framePlacement);
    // Version 3 brought the font, layout and colours, 4 the shared time scale and 5 the borders.
    // Fields an older record lacks keep the values the window already has.
    if (version >= 3) {
        int text = 0;
        int background = 0;
        int border = 0;
        ar >> m_fontSize >> m_reservedFont >> m_fontWeight >> m_italic >> text >> m_faceName >> m_scrollStep >>
            m_layout >> background >> m_autoCentreMinutes >> border;
        m_textColour = static_cast<COLORREF>(text);
        m_backgroundColour = static_cast<COLORREF>(background);
        m_slotBorderColour = static_cast<COLORREF>(border);
        m_faceName = m_faceName.substr(0, 31);
        // The font values were read straight into the members, without SetFont, so the QFont must
        // be built here.
        MakeFont();
    }
    if (version >= 4)
        ar >> m_sameTimeScale;
    CDisplay::Serialize(ar);
    const DWORD n = ar.ReadCount();
    for (DWORD i = 0; i < n; ++i) {
        auto* slot = static_cast<CSlot*>(ar.ReadObject(RUNTIME_CLASS(CSlot)));
        if (!slot)
            continue;
        // An object named twice in the file would be owned (and deleted) twice.
        const bool retired = std::any_of(m_retiredSlots.begin(), m_retiredSlots.end(),
                                         [slot](const auto& r) { return r.get() == slot; });
        if (retired || slot->GetOwner() || std::find(m_slots.begin(), m_slots.end(), slot) != m_slots.end())
            AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
        if (!dynamic_cast<CSlotEx*>(slot)) {
            auto* converted = new CSlotEx(*slot);
            // Kept, not deleted: the archive may still name it.
            m_retiredSlots.emplace_back(slot);
            slot = converted;
        }
        // AddSlot is not used, since it would replace the frame colour that came with the slot by
        // the window's.
        slot->SetOwner(this);
        slot->SetIndex(static_cast<int>(m_slots.size()));
        m_slots.push_back(slot);
    }
    if (version == 1)
        Trace("CSlotWnd::ReadVersion1\n");
    else if (version == 2)
        Trace("CSlotWnd::ReadVersion2\n");
    // An older record has no borders, so in a new window the list is still empty and the check
    // below makes equal parts.
    if (version >= 5) {
        const DWORD borders = ar.ReadCount();
        m_relativeBorders.clear();
        for (DWORD i = 0; i < borders; ++i) {
            double b = 0;
            ar >> b;
            m_relativeBorders.push_back(b);
        }
    } else if (version == 4) {
        for (std::size_t i = 0; i < m_relativeBorders.size(); ++i)
            Trace("slot %d %lf\n", static_cast<int>(i + 1), m_relativeBorders[i]);
    }
    // Borders out of order or beyond the window leave slots undrawn or make
    // their pictures as large as the number says: equal parts instead.
    if (!AreSlotBordersValid(m_relativeBorders, m_slots.size()))
        EqualBorders();
    // A placement no screen holds would size the view (and its picture) by it.
    if (!IsRecordRectSane(m_framePlacement.rcNormalPosition))
        m_framePlacement.rcNormalPosition = WndRect{};
}

// --- the view

namespace {
// Shared by all chart windows. Until a runner is set, ConfigureFor and EditProperties return 0 and
// do nothing.
SlotWndDialogRunner g_propertiesRunner = nullptr;
SlotWndConfigureRunner g_configureRunner = nullptr;
} // namespace

void SetSlotWndPropertiesRunner(SlotWndDialogRunner runner) { g_propertiesRunner = runner; }
void SetSlotWndConfigureRunner(SlotWndConfigureRunner runner) { g_configureRunner = runner; }

int CSlotWnd::OpenView()
{
    CDisplay::OpenView();
    // A live view is kept as it stands, apart from its caption, so calling this twice opens no
    // second window.
    if (m_view && m_view->IsWindowAlive()) {
        UpdateCaption();
        return 1;
    }
    // The call hands back no view; success also needs m_view to be set by the time it returns.
    if (!GetChartContext().OpenChartWindow() || !m_view)
        return 0;
    m_view->SetReferenceRect(m_windowRect);
    UpdateCaption();
    m_view->ApplyFramePlacement(m_framePlacement);
    CreatePluginWindows(dynamic_cast<QWidget*>(m_view));
    return 1;
}

// Takes the position from the live view, so it must run before Close, which clears m_view. Without
// a view the stored values stay and 0 is returned.
int CSlotWnd::StoreWindowPos()
{
    if (!m_view)
        return 0;
    m_view->GetScreenRect(m_windowRect);
    if (m_view->HasDocument())
        m_view->GetFramePlacement(m_framePlacement);
    return 1;
}

int CSlotWnd::ConfigureFor(CDevice* device) { return g_configureRunner ? g_configureRunner(*this, device) : 0; }

int CSlotWnd::EditProperties() { return g_propertiesRunner ? g_propertiesRunner(*this) : 0; }

int CSlotWnd::UpdateCaption()
{
    if (!m_view || !m_view->HasDocument() || !m_device)
        return 0;
    std::string text;
    m_device->GetShortDescription(text);
    if (text.size() > 500)
        text.resize(500);
    m_view->SetTitle(text);
    return 1;
}

void CSlotWnd::GetFontRecord(std::string& face, int& size, int& reserved, int& weight, int& italic,
                             COLORREF& text) const
{
    face = m_faceName;
    size = m_fontSize;
    reserved = m_reservedFont;
    weight = m_fontWeight;
    italic = m_italic;
    text = m_textColour;
}

void CSlotWnd::SetFontRecord(const std::string& face, int size, int reserved, int weight, int italic,
                             COLORREF text)
{
    m_reservedFont = reserved;
    // Set before SetFont, because MakeFont may change the text colour to 0 and the other order
    // would undo that.
    m_textColour = text;
    SetFont(face, size, weight, italic);
}

// --- current slot

CSlot* CSlotWnd::GetCurrentSlot() const
{
    // Being current is a flag on the slot, not an index kept here, so it goes with the slot when
    // SwapSlots moves it.
    for (CSlot* s : m_slots)
        if (s->IsCurrent())
            return s;
    return nullptr;
}

// Goes round: after the last slot comes the first. A null or unknown slot also gives the first,
// which SelectNextSlot uses when nothing is selected.
CSlot* CSlotWnd::GetNextSlot(CSlot* slot) const
{
    if (m_slots.empty())
        return nullptr;
    auto it = std::find(m_slots.begin(), m_slots.end(), slot);
    if (it == m_slots.end() || ++it == m_slots.end())
        return m_slots.front();
    return *it;
}

// Goes round the other way; a null or unknown slot gives the last.
CSlot* CSlotWnd::GetPrevSlot(CSlot* slot) const
{
    if (m_slots.empty())
        return nullptr;
    auto it = std::find(m_slots.begin(), m_slots.end(), slot);
    if (it == m_slots.end() || it == m_slots.begin())
        return m_slots.back();
    return *(it - 1);
}

// A null target, as from an empty window, returns 0. The new slot is flagged and the old one
// cleared under one lock, so a thread holding the mutex never sees both or neither as current.
int CSlotWnd::SelectSlot(CSlot* target)
{
    if (!target)
        return 0;
    CSlot* current = GetCurrentSlot();
    if (target == current)
        return 1;
    {
        std::lock_guard lock(m_slotMutex);
        target->SetHighlight(1);
        target->SetCurrent(1);
        if (current) {
            current->SetHighlight(0);
            current->SetCurrent(0);
        }
    }
    if (m_view)
        m_view->InvalidateView();
    return 1;
}

int CSlotWnd::SelectNextSlot()
{
    CSlot* current = GetCurrentSlot();
    if (!current)
        return SelectSlot(GetNextSlot(nullptr));
    return SelectSlot(GetNextSlot(current));
}

// With nothing selected this starts at the first slot, just as SelectNextSlot does.
int CSlotWnd::SelectPrevSlot()
{
    CSlot* current = GetCurrentSlot();
    if (!current)
        return SelectSlot(GetNextSlot(nullptr));
    return SelectSlot(GetPrevSlot(current));
}

void CSlotWnd::OnViewSetFocus()
{
    SetDataBarSource(this);
    // The highlight is set directly, because SelectSlot returns early for a slot that is already
    // current and would leave it off.
    if (CSlot* current = GetCurrentSlot()) {
        {
            std::lock_guard lock(m_slotMutex);
            current->SetHighlight(1);
        }
        if (m_view)
            m_view->InvalidateView();
        return;
    }
    SelectNextSlot();
}

void CSlotWnd::OnViewKillFocus()
{
    ClearDataBarSource(this);
    if (CSlot* current = GetCurrentSlot()) {
        {
            std::lock_guard lock(m_slotMutex);
            // Only the highlight goes. The slot stays current, so OnViewSetFocus can light the
            // same one again.
            current->SetHighlight(0);
        }
        if (m_view)
            m_view->InvalidateView();
    }
}

// --- scale commands

double CSlotWnd::GetZoomFactor() const { return m_view && m_view->IsControlDown() ? 1.1 : 2.0; }

void CSlotWnd::RequestFullRedraw()
{
    if (m_view)
        m_view->RequestFullRedraw();
}

// A null slot means all of them. The factor is read once, before the loop, so a Ctrl key released
// midway can't give slots different factors. A range of 100 multiplied becomes 200, or 110 with
// Ctrl; divided it becomes 50, or about 91.
void CSlotWnd::ZoomDataScale(bool multiply, CSlot* only)
{
    const double f = GetZoomFactor();
    {
        std::lock_guard lock(m_slotMutex);
        for (CSlot* s : m_slots) {
            if (only && s != only)
                continue;
            s->RequestRestart();
            s->SetDataScale(multiply ? s->GetDataRange() * f : s->GetDataRange() / f);
        }
    }
    RequestFullRedraw();
}

void CSlotWnd::MultiplyScaleFactor() { ZoomDataScale(true); }

void CSlotWnd::DivideScaleFactor() { ZoomDataScale(false); }

namespace {
// Goes from the device to its survey and through the displays of each device there, calling fn on
// those that are chart windows. Without a device or survey nothing is called, not even for the
// window that asked.
template <class Fn>
void ForEverySlotWnd(CDevice* device, Fn fn)
{
    CDeviceArray* survey = device ? device->GetDeviceArray() : nullptr;
    if (!survey)
        return;
    survey->CompactDevices();
    for (int i = 0; i < survey->GetDeviceCount(); ++i) {
        CDevice* d = survey->GetDevice(i);
        if (!d)
            continue;
        CDisplayArray& displays = d->GetDisplays();
        for (int j = 0; j < displays.GetTotalDisplay(); ++j)
            if (auto* w = dynamic_cast<CSlotWnd*>(displays.GetDisplay(j)))
                fn(*w);
    }
}
} // namespace

void CSlotWnd::CenterEveryWindow()
{
    ForEverySlotWnd(m_device, [](CSlotWnd& w) {
        w.CenterAllSlots();
    });
}

// Each window takes the zoom factor from its own view.
void CSlotWnd::MultiplyScaleFactorEveryWindow()
{
    ForEverySlotWnd(m_device, [](CSlotWnd& w) { w.MultiplyScaleFactor(); });
}

void CSlotWnd::DivideScaleFactorEveryWindow()
{
    ForEverySlotWnd(m_device, [](CSlotWnd& w) { w.DivideScaleFactor(); });
}

// --- mouse

int CSlotWnd::HitTestBorder(int x, int y)
{
    if (!m_view)
        return -1;
    if (m_pixelBorders.size() != m_relativeBorders.size())
        ComputeBorderPixels();
    const int p = m_layout ? y : x;
    const int n = static_cast<int>(m_pixelBorders.size());
    // The last border is the window's own edge and can't be dragged, so it is left out. The reach
    // is 2 pixels: a border at 200 answers from 198 to 202. The index returned is the one
    // MoveBorder expects.
    for (int i = 0; i + 1 < n; ++i) {
        if (std::abs(p - static_cast<int>(m_pixelBorders[i])) <= 2) {
            m_view->SetCursorShape(m_layout ? CHART_CURSOR_UPDOWN : CHART_CURSOR_LEFTRIGHT);
            return i;
        }
    }
    m_view->SetCursorShape(CHART_CURSOR_ARROW);
    return -1;
}

void CSlotWnd::MoveBorder(int index, int position)
{
    const int n = static_cast<int>(m_relativeBorders.size());
    if (index < 0 || index >= GetSlotCount() || index >= n)
        return;
    if (m_pixelBorders.size() != m_relativeBorders.size())
        ComputeBorderPixels();
    // The last border stands at 1, so its pixel position is the full extent.
    const int extent = m_pixelBorders.empty() ? 0 : m_pixelBorders.back();
    if (extent <= 0)
        return; // nothing to measure the drag against
    std::lock_guard lock(m_slotMutex);
    std::vector<double>& b = m_relativeBorders;
    // The captured mouse may stand outside the client or beyond a neighbour:
    // keep one pixel of slot on either side so borders stay strictly increasing.
    const double pixel = 1.0 / extent;
    const double lo = (index > 0 ? b[index - 1] : 0.0) + pixel;
    // Leaves a pixel for every slot after this border: with 4 slots in 400 pixels, border 1 may go
    // up to 1 - 2 x 0.0025 = 0.995.
    const double hi = 1.0 - (n - 1 - index) * pixel;
    double c = static_cast<double>(position) / extent;
    // In a very narrow window lo can exceed hi, and std::clamp must not be called with such
    // limits.
    c = lo <= hi ? std::clamp(c, lo, hi) : lo;
    const double old = b[index];
    b[index] = c;
    bool increasing = true;
    for (int j = 1; j < n; ++j)
        increasing = increasing && b[j] > b[j - 1];
    if (!increasing) {
        // Reached when the border was dragged past a later one. The later borders are squeezed in
        // proportion into the space left: with 0.25, 0.5, 0.75, 1 and border 0 moved to 0.6, they
        // become about 0.733, 0.867 and 1. Otherwise only the two slots at the border change size.
        if (old < 1.0) {
            for (int j = index + 1; j < n; ++j)
                b[j] = 1.0 - (1.0 - c) / (1.0 - old) * (1.0 - b[j]);
        } else {
            // The old border stood at the far edge: no span to map from.
            for (int j = index + 1; j < n; ++j)
                b[j] = c + (1.0 - c) * (j - index) / (n - 1 - index);
        }
    }
    ComputeBorderPixels();
}

// Left and top edges count as inside, right and bottom do not, so a point on an edge shared by two
// slots belongs to one.
CSlot* CSlotWnd::SlotAt(int x, int y) const
{
    for (CSlot* s : m_slots) {
        const WndRect& r = s->GetSlotRect();
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return s;
    }
    return nullptr;
}

int CSlotWnd::HitTestSlot(int x, int y)
{
    CSlot* s = SlotAt(x, y);
    if (!s)
        return 0;
    // The time at the point is taken only while the slot shows its plot, not when the read-out
    // stands in its place.
    if (!s->IsDigitalOnly())
        s->SetFlagTimeAtPoint(x, y);
    if (m_view)
        m_view->SetSlotUnderMouse(s);
    return 1;
}

// Each slot takes its size along. Sizes 0.2, 0.3, 0.5 with the outer two swapped become 0.5, 0.3,
// 0.2, so the borders go from 0.2, 0.5, 1 to 0.5, 0.8, 1.
void CSlotWnd::SwapSlots(CSlot* a, CSlot* b)
{
    const auto ia = std::find(m_slots.begin(), m_slots.end(), a);
    const auto ib = std::find(m_slots.begin(), m_slots.end(), b);
    if (!a || !b || ia == m_slots.end() || ib == m_slots.end())
        return;
    {
        std::lock_guard lock(m_slotMutex);
        const std::size_t n = m_slots.size();
        // The sizes below read one border per slot, so a short list must be filled first.
        if (m_relativeBorders.size() < n)
            EqualBorders();
        std::vector<double> sizes(n);
        for (std::size_t i = 0; i < n; ++i)
            sizes[i] = m_relativeBorders[i] - (i ? m_relativeBorders[i - 1] : 0.0);
        const auto pa = static_cast<std::size_t>(ia - m_slots.begin());
        const auto pb = static_cast<std::size_t>(ib - m_slots.begin());
        std::swap(m_slots[pa], m_slots[pb]);
        std::swap(sizes[pa], sizes[pb]);
        m_slots[pa]->SetIndex(static_cast<int>(pa));
        m_slots[pb]->SetIndex(static_cast<int>(pb));
        // Adding up may miss 1 by a rounding error, which AreSlotBordersValid allows for when the
        // record is loaded.
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            m_relativeBorders[i] = sum += sizes[i];
    }
    RefreshSlots(); // places the borders anew too
}
