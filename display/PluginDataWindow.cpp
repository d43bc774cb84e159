/*
 * Keeps the list that hands samples to the plug-in windows, and the base object behind such a
 * window. The object starts as plain data (title, floating flag, placement) and gets its
 * CPluginWnd through CreateInView, which places it from m_placement. From then on its life is tied
 * to that window, so it is ended with DestroyWindow or Discard. Serialize writes the live window's
 * position into the same m_placement and, on reading, repairs it for the next CreateInView.
 */
#include "PluginDataWindow.h"

#include "display/ChartContext.h"
#include "display/PluginWnd.h"
#include "display/RecordBounds.h"
#include "platform/Archive.h"

#include <QWidget>
#include <algorithm>
#include <cstring>
#include <vector>

IMPLEMENT_SERIAL(CPluginDataWindow, CObject, 1)

void CPluginList::Add(CPluginDataWindow* window)
{
    std::lock_guard lock(m_lock);
    // Null and windows already listed are ignored, so one ForEach pass calls a window at most
    // once.
    if (window && std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end())
        m_windows.push_back(window);
}

int CPluginList::Remove(CPluginDataWindow* window)
{
    std::lock_guard lock(m_lock);
    auto it = std::find(m_windows.begin(), m_windows.end(), window);
    if (it == m_windows.end())
        return 0;
    m_windows.erase(it);
    return 1;
}

void CPluginList::Clear()
{
    std::lock_guard lock(m_lock);
    m_windows.clear();
}

std::vector<CPluginDataWindow*> CPluginList::GetWindows() const
{
    std::lock_guard lock(m_lock);
    // The copy is made under the lock, so a caller can walk it while the list changes; it does not
    // keep the windows alive.
    return m_windows;
}

int CPluginList::GetCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_windows.size());
}

namespace {
constexpr WndRect kDefaultPluginRect{0, 0, 100, 100};
} // namespace

CPluginDataWindow::CPluginDataWindow()
{
    m_placement.ptMaxPosition = {10, 10};
    m_placement.rcNormalPosition = kDefaultPluginRect;
}

CPluginDataWindow::~CPluginDataWindow()
{
    if (m_ownerList)
        m_ownerList->Remove(this);
}

void CPluginDataWindow::OnData(const double* /*values*/, int /*count*/) {}
int CPluginDataWindow::Start() { return 1; }
int CPluginDataWindow::Stop() { return 1; }

int CPluginDataWindow::CreateInView(void* view)
{
    if (m_wnd)
        return 1;
    // The stored right and bottom lie one past the last pixel, while a QRect made from two points
    // includes the second. The default {0, 0, 100, 100} thus becomes (0, 0) to (99, 99), 100
    // pixels wide; SetNormalRect adds the 1 back.
    const WndRect& n = m_placement.rcNormalPosition;
    return CreateWnd(static_cast<QWidget*>(view), QRect(QPoint(n.left, n.top), QPoint(n.right - 1, n.bottom - 1)));
}

int CPluginDataWindow::CreateWnd(QWidget* view, const QRect& rect)
{
    if (!view)
        return 0;
    auto* w = new CPluginWnd(this, view);
    m_wnd = w;
    w->setWindowTitle(QString::fromStdString(m_title));
    return w->Create(rect, m_floating);
}

void CPluginDataWindow::DestroyWindow()
{
    Stop();
    if (m_wnd)
        delete m_wnd; // deletes this object
}

void CPluginDataWindow::Discard()
{
    // DestroyWindow calls Stop again, so an override of Stop must stand being called twice.
    Stop();
    if (HasWindow())
        DestroyWindow();
    else
        delete this;
}

void CPluginDataWindow::SetNormalRect(const QRect& r)
{
    m_placement.rcNormalPosition = {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

void CPluginDataWindow::SetTitle(const std::string& title)
{
    m_title = title;
    if (m_wnd)
        m_wnd->setWindowTitle(QString::fromStdString(title));
}

void CPluginDataWindow::KeepPlacementOnScreen()
{
    const CChartContext& context = GetChartContext();
    if (context.GetMonitorCount() > 1)
        return;
    const QSize screen = context.GetVirtualScreenSize();
    WndRect& r = m_placement.rcNormalPosition;
    // Puts the top left corner at the centre and keeps the size: on a 1920 by 1080 screen, {1900,
    // 50, 2000, 150} reaches past 1920 and becomes {960, 540, 1060, 640}.
    auto moveToCentre = [&] {
        const LONG w = r.right - r.left;
        const LONG h = r.bottom - r.top;
        r.left = screen.width() / 2;
        r.top = screen.height() / 2;
        r.right = r.left + w;
        r.bottom = r.top + h;
    };
    if (r.right >= screen.width() || r.bottom >= screen.height())
        moveToCentre();
    if (r.left <= 0 || r.top <= 0)
        moveToCentre();
}

void CPluginDataWindow::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        if (m_wnd) {
            m_floating = m_wnd->IsFloating();
            const QRect r = m_floating ? m_wnd->ScreenRect() : m_wnd->geometry();
            m_placement.rcNormalPosition = {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
            m_placement.showCmd = 1;
        }
        m_placement.length = 44;
        ar << 1 << m_floating << m_title << m_placement.length;
        StoreWndPlacement(ar, m_placement);
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    m_schemaRead = version;
    int length = 0;
    ar >> m_floating >> m_title >> length;
    // A placement of another size is taken as far as it goes; a negative or
    // huge length cannot be one.
    if (length < 0 || length > 4096)
        AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
    if (length == 44) {
        LoadWndPlacement(ar, m_placement);
    } else {
        // The whole length is read, even bytes past 44, so the archive stands at the field a
        // derived class reads next. A length of 60 keeps the first 44 bytes; one of 20 leaves the
        // last 24 zero.
        std::vector<char> bytes(static_cast<size_t>(length));
        if (length > 0 && ar.Read(bytes.data(), static_cast<UINT>(length)) != static_cast<UINT>(length))
            AfxThrowArchiveException(CArchiveException::endOfFile, ar.GetFilePath());
        std::vector<char> whole(44, 0);
        std::memcpy(whole.data(), bytes.data(), std::min<size_t>(bytes.size(), 44));
        static_assert(sizeof(WindowPlacementRecord) == 44);
        WindowPlacementRecord wp{};
        std::memcpy(&wp, whole.data(), 44);
        m_placement = wp;
    }
    m_placement.length = 44;
    // The window (and the picture drawn for it) takes the record's size.
    if (!IsRecordRectSane(m_placement.rcNormalPosition))
        m_placement.rcNormalPosition = kDefaultPluginRect;
    KeepPlacementOnScreen();
}

void CPluginDataWindow::AttachToList(CPluginList* list)
{
    // For the list it already belongs to, nothing is removed and Add skips the duplicate.
    if (m_ownerList && m_ownerList != list)
        m_ownerList->Remove(this);
    m_ownerList = list;
    if (list)
        list->Add(this);
}
