#include "DisplayArray.h"

#include "display/DataBarSource.h"

#include "display/ChartContext.h"
#include "display/RecordBounds.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/DeviceClient.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "platform/Archive.h"
#include "platform/Trace.h"

#include <algorithm>

IMPLEMENT_SERIAL(CDisplay, CObject, 1)
IMPLEMENT_SERIAL(CDisplayArray, CObject, 1)

namespace {

// A clone saved on a wider desk is moved, size kept, so that it starts in the
// middle of the one screen left.
void PullOntoScreen(WndRect& r, int w, int h)
{
    auto moveToCentre = [&] {
        const LONG width = r.right - r.left;
        const LONG height = r.bottom - r.top;
        r.left = w / 2;
        r.top = h / 2;
        r.right = r.left + width;
        r.bottom = r.top + height;
    };
    if (r.right >= w || r.bottom >= h)
        moveToCentre();
    if (r.left <= 0 || r.top <= 0)
        moveToCentre();
}

} // namespace

CDisplay::CDisplay() = default;

CDisplay::~CDisplay()
{
    ClearDataBarSource(this);
    SetDrawEvents();
    {
        CMutexLock lock(&m_mutex);
        if (m_client) {
            delete m_client; // leaves its device's client array
            m_client = nullptr;
        }
        RemoveFromArray();
        m_device = nullptr;
    }
    DestroyPluginWindows();
    m_cloneRects.clear();
}

void CDisplay::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << VERSION << m_index;
        const auto windows = m_plugins.GetWindows();
        ar << static_cast<int>(windows.size());
        for (CPluginDataWindow* w : windows)
            ar.WriteObject(w);
        ar << static_cast<int>(m_cloneRects.size());
        for (const WndRect& r : m_cloneRects)
            ar << r.bottom << r.left << r.right << r.top;
        ar << m_windowRect.left << m_windowRect.top << m_windowRect.right << m_windowRect.bottom;
        return;
    }

    const int version = LoadRecordVersion(ar, 1, VERSION);
    m_schemaRead = version;
    ar >> m_index;
    if (version >= 2) {
        int n = 0;
        ar >> n;
        std::vector<CPluginDataWindow*> loaded;
        try {
            for (int i = 0; i < n; ++i) {
                auto* w = static_cast<CPluginDataWindow*>(ar.ReadObject(RUNTIME_CLASS(CPluginDataWindow)));
                // An object named twice in the file would be owned (and deleted) twice.
                if (w && (w->GetOwnerList() || std::find(loaded.begin(), loaded.end(), w) != loaded.end()))
                    AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
                loaded.push_back(w);
            }
        } catch (...) {
            for (CPluginDataWindow* w : loaded)
                delete w;
            throw;
        }
        // The pump reads the list under the display mutex.
        CMutexLock lock(&m_mutex);
        m_plugins.Clear();
        for (CPluginDataWindow* w : loaded)
            if (w)
                w->AttachToList(&m_plugins);
    }
    if (version >= 3) {
        int m = 0;
        ar >> m;
        m_cloneRects.clear();
        const CChartContext& context = GetChartContext();
        const bool single = context.GetMonitorCount() <= 1;
        const QSize screen = context.GetVirtualScreenSize();
        for (int i = 0; i < m; ++i) {
            WndRect r;
            ar >> r.bottom >> r.left >> r.right >> r.top;
            // A clone is drawn at its size: one no screen holds is not opened.
            if (!IsRecordRectSane(r))
                continue;
            if (single)
                PullOntoScreen(r, screen.width(), screen.height());
            m_cloneRects.push_back(r);
        }
    }
    if (version >= 4) {
        ar >> m_windowRect.left >> m_windowRect.top >> m_windowRect.right >> m_windowRect.bottom;
        // The mini windows are scaled by the view's size against this one.
        if (!IsRecordRectSane(m_windowRect))
            m_windowRect = {-1, -1, -1, -1};
    }
}

int CDisplay::AttachAndOpen(CDevice* device)
{
    // The mutex exists from construction, so the base parts are the same; the
    // overrides differ in what they do next.
    return CDisplay::Attach(device);
}

int CDisplay::Attach(CDevice* device)
{
    if (!device)
        return 0;
    m_device = device;
    if (!m_owner)
        return 0;
    m_owner->SetActiveIndex(m_index);
    if (!m_client) {
        CDeviceClient* client = device->CreateDeviceClient(GetMaxRefreshRate(0));
        // The views wait for data outside their drawing locks, so the pump
        // they call under them never waits.
        if (client)
            client->SetReadWait(0);
        CMutexLock lock(&m_mutex);
        m_client = client;
    }
    return m_client ? 1 : 0;
}

int CDisplay::OpenView()
{
    if (!m_device)
        return 0;
    CDeviceArray* survey = m_device->GetDeviceArray();
    if (!survey)
        return 0;
    survey->SetSelectedIndex(m_device->GetIndex());
    if (m_owner)
        m_owner->SetActiveIndex(m_index);
    return 1;
}

void CDisplay::ResetDrawEvents()
{
    m_newDataEvent.Reset();
    m_redrawEvent.Reset();
}

void CDisplay::SetDrawEvents()
{
    m_newDataEvent.Set();
    m_redrawEvent.Set();
}

int CDisplay::PumpData()
{
    CMutexLock lock(&m_mutex);
    if (!m_client || !m_device)
        return -1;
    const int result = m_client->ProcessData(m_ring);
    if (result > 0 && m_ring) {
        int index = -1;
        if (SampleRecord* s = m_ring->GetLatest(index)) {
            const int n = m_ring->GetValuesPerSample();
            m_plugins.ForEach([&](CPluginDataWindow* w) { w->OnData(s->values, n); });
        }
    }
    return result;
}

void CDisplay::CreatePluginWindows(void* view)
{
    for (CPluginDataWindow* w : m_plugins.GetWindows()) {
        w->CreateInView(view);
        w->Start();
    }
}

void CDisplay::DestroyPluginWindows()
{
    std::vector<CPluginDataWindow*> windows;
    {
        CMutexLock lock(&m_mutex);
        windows = m_plugins.GetWindows();
        m_plugins.Clear();
    }
    for (CPluginDataWindow* w : windows)
        w->Discard();
}

int CDisplay::RemoveFromArray()
{
    if (!m_owner || m_owner->GetDisplay(m_index) != this)
        return 0;
    m_owner->RemoveAt(m_index);
    for (int i = m_index; i < m_owner->GetTotalDisplay(); ++i)
        m_owner->GetDisplay(i)->m_index = i;
    m_plugins.ForEach([](CPluginDataWindow* w) { w->Stop(); });
    return 1;
}

// --- display array

CDisplayArray::~CDisplayArray()
{
    while (!m_displays.empty()) {
        CDisplay* d = m_displays.front();
        if (d->m_index < 0)
            break;
        delete d; // leaves the array itself
        // A display whose index went astray would not leave: take it out here
        // rather than deleting it again.
        if (!m_displays.empty() && m_displays.front() == d)
            m_displays.erase(m_displays.begin());
    }
}

void CDisplayArray::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << VERSION << m_current;
        ar.WriteCount(static_cast<DWORD>(m_displays.size()));
        for (CDisplay* d : m_displays)
            ar.WriteObject(d);
        return;
    }
    const int version = LoadRecordVersion(ar, VERSION, VERSION);
    m_schemaRead = version;
    ar >> m_current;
    const DWORD n = ar.ReadCount();
    for (DWORD i = 0; i < n; ++i) {
        auto* d = static_cast<CDisplay*>(ar.ReadObject(RUNTIME_CLASS(CDisplay)));
        if (!d)
            continue;
        // An object named twice in the file would be owned (and deleted) twice.
        if (d->m_owner)
            AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
        d->m_owner = this;
        // The position is what removal goes by; a stored index that differs
        // would leave the display stuck in the array.
        d->m_index = static_cast<int>(m_displays.size());
        m_displays.push_back(d);
    }
}

CDisplay* CDisplayArray::Add(CDisplay* display)
{
    if (!display)
        return nullptr;
    display->m_owner = this;
    display->m_index = static_cast<int>(m_displays.size());
    m_displays.push_back(display);
    m_current = display->m_index;
    return display;
}

int CDisplayArray::GetTotalDisplay() const
{
    const int n = static_cast<int>(m_displays.size());
    Trace("GetTotalDisplay() = %d\n", n);
    return n;
}

CDisplay* CDisplayArray::GetDisplay(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_displays.size()))
        return nullptr;
    return m_displays[index];
}

int CDisplayArray::RemoveAt(int index)
{
    if (index < 0 || index >= static_cast<int>(m_displays.size()))
        return 0;
    m_displays.erase(m_displays.begin() + index);
    return 1;
}
