/*
 * Draws an attitude picture from two channels into a square bitmap and keeps a floating window's
 * client area square around it. A timer tick runs Refresh: RefreshFrom turns the channel values
 * into m_roll and m_pitch, DrawBitmap renders them, and a repaint is posted to the UI thread.
 * Paint shows that bitmap and renders itself just when the size does not match. m_dataLock covers
 * the channels and biases, m_paintLock the styles, renderer and bitmap; where both are held,
 * m_dataLock is taken first, and reversing that could deadlock.
 */
#include "PluginHorizonWindow.h"

#include "devices/CurrentDataValues.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/PluginWnd.h"
#include "display/dialogs/HorizonDlg.h"
#include "platform/Archive.h"
#include "platform/ui/QueuedCall.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QSpinBox>
#include <algorithm>
#include <chrono>
#include <cstdio>

IMPLEMENT_SERIAL(CPluginHorizonWindow, CPluginDataWindow, 1)

namespace {
// The longest a timer tick or a paint waits for a lock before it gives up its turn and leaves the
// picture as it was.
constexpr auto LOCK_WAIT = std::chrono::milliseconds(1000);

// The client size with the menu bar where the layout puts it: right after a
// switch to floating the bar has not been placed yet.
QSize LaidOutClientSize(CPluginWnd* w)
{
    if (QLayout* layout = w->layout())
        layout->activate();
    return w->ClientSize();
}
} // namespace

CPluginHorizonWindow::CPluginHorizonWindow()
{
    // The styles must be there first, since LoadStyle picks from m_styles.
    m_styles = HorizonStyles::Read(HorizonStyles::ProgramSvgFolder());
    LoadStyle();
}

CPluginHorizonWindow::~CPluginHorizonWindow()
{
    // The timer callback uses this class's members, so it has to end before they are destroyed.
    Stop();
    AttachToList(nullptr);
}

void CPluginHorizonWindow::SetStyles(std::vector<HorizonStyle> styles)
{
    std::lock_guard lock(m_paintLock);
    m_styles = std::move(styles);
    // An empty image has width 0, so the next Paint finds the size wrong and renders with the new
    // style.
    m_bitmap = QImage();
    LoadStyle();
}

void CPluginHorizonWindow::LoadStyle()
{
    // An index outside the list, as an archive may hold, falls back to the first style, and an
    // empty list to the default one. Apart from the constructor, callers hold m_paintLock, because
    // the renderer is changed here.
    const HorizonStyle style = m_styleIndex >= 0 && m_styleIndex < static_cast<int>(m_styles.size())
                                   ? m_styles[static_cast<size_t>(m_styleIndex)]
                                   : (m_styles.empty() ? HorizonStyles::Default() : m_styles.front());
    m_renderer.Load(style.frame, style.background, style.arrow, style.pitchScale, "px", 100.0f);
}

void CPluginHorizonWindow::SetOptions(const std::string& pitchOrStarboard, const std::string& rollOrPort,
                                      int refreshMs, int depthMode, double rollBias, double pitchBias,
                                      double separation, int styleIndex)
{
    std::lock_guard data(m_dataLock);
    m_refreshMs = refreshMs;
    m_depthMode = depthMode;
    m_rollBias = rollBias;
    m_pitchBias = pitchBias;
    m_separation = separation;
    m_styleIndex = styleIndex;
    // The order matters and is the reverse of the parameters: RefreshFrom takes entry 0 as roll or
    // port and entry 1 as pitch or starboard.
    m_channels = {rollOrPort, pitchOrStarboard};
    std::lock_guard paint(m_paintLock);
    LoadStyle();
}

int CPluginHorizonWindow::CreateDocked(QWidget* view, const QRect& rect)
{
    m_floating = 0;
    return CreateWnd(view, rect);
}

int CPluginHorizonWindow::Start()
{
    if (!GetOpenSurvey())
        return 0;
    if (m_timer.IsRunning())
        return 1;
    // Small and negative intervals are raised to 10 before the cast, which would turn a negative
    // number into a huge one.
    const DWORD due = static_cast<DWORD>(std::max(m_refreshMs, 10));
    // Stopped for good: one more refresh, not re-armed.
    const DWORD period = m_stopped ? 0 : due;
    return m_timer.Start(due, period, [this] { Refresh(); }) ? 1 : 0;
}

int CPluginHorizonWindow::Stop()
{
    // Set before the wait, so a running refresh does not go on.
    m_stopped = 1;
    m_timer.Stop();
    return 1;
}

void CPluginHorizonWindow::Refresh()
{
    CDeviceArray* survey = GetOpenSurvey();
    CPluginWnd* w = m_wnd;
    if (!survey || !w)
        return;
    // A failed reading skips both the rendering and the repaint, so the last picture stays.
    if (!RefreshFrom(survey->m_currentValues))
        return;
    {
        std::unique_lock paint(m_paintLock, std::defer_lock);
        if (!paint.try_lock_for(LOCK_WAIT))
            return;
        // m_side is the size Paint saw last, so the bitmap is ready at the size shown and Paint
        // need only copy it.
        DrawBitmap(m_side);
    }
    PostQueuedCall(w, [w] { w->update(); });
}

int CPluginHorizonWindow::RefreshFrom(CCurrentDataValues& values)
{
    std::vector<double> read;
    double rollBias, pitchBias, separation;
    int depthMode;
    {
        // The options are copied out under the lock and the calculation runs without it, so the
        // lock is held just for the channel reads and the copying.
        std::unique_lock data(m_dataLock, std::defer_lock);
        if (!data.try_lock_for(LOCK_WAIT))
            return 0;
        for (const std::string& name : m_channels) {
            double v = 0.0;
            if (values.GetValue(name, v) != 0)
                return 0;
            read.push_back(v);
        }
        rollBias = m_rollBias;
        pitchBias = m_pitchBias;
        separation = m_separation;
        depthMode = m_depthMode;
    }
    // An archive may have brought fewer than two channels, and the call below needs both.
    if (read.size() < 2)
        return 0;
    // The calculation works on local values that begin with the last attitude; the members are set
    // once it has returned.
    double roll = m_roll, pitch = m_pitch;
    HorizonMath::Attitude(depthMode, read[0], read[1], separation, rollBias, pitchBias, roll, pitch);
    m_roll = roll;
    m_pitch = pitch;
    return HorizonMath::Drawable(roll, pitch) ? 1 : 0;
}

void CPluginHorizonWindow::DrawBitmap(int side)
{
    if (side <= 0)
        return;
    // Callers hold m_paintLock. A new QImage has undefined content, hence the black fill.
    if (m_bitmap.width() != side || m_bitmap.height() != side) {
        m_bitmap = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        m_bitmap.fill(Qt::black);
    }
    // No row length is passed: at 4 bytes a pixel the rows of a QImage have no padding. bits()
    // also detaches the image, so a copy handed out by Render is not drawn over.
    m_renderer.Rasterize(m_bitmap.bits(), side, side, m_roll, m_pitch);
}

QImage CPluginHorizonWindow::Render(int side)
{
    std::lock_guard paint(m_paintLock);
    DrawBitmap(side);
    return m_bitmap;
}

void CPluginHorizonWindow::Paint(QPainter& p, const QRect& client)
{
    const int side = std::min(client.width(), client.height());
    // Noted before the lock is tried, so the next tick renders at the new size even if this paint
    // gives up.
    m_side = side;
    // Covers the strip beside the square: a client area of 200 by 150 gets a picture of 150 at the
    // top left and 50 black columns.
    p.fillRect(client, Qt::black);
    if (side <= 0)
        return;
    std::unique_lock paint(m_paintLock, std::defer_lock);
    if (!paint.try_lock_for(LOCK_WAIT))
        return;
    if (m_bitmap.width() != side || m_bitmap.height() != side)
        DrawBitmap(side);
    p.drawImage(client.topLeft(), m_bitmap);
    // Unlocked before more work is queued. The squaring below is queued because it resizes the
    // window, which does not belong inside a paint.
    paint.unlock();
    // Just floated, the menu bar took its height only when shown.
    if (CPluginWnd* w = m_wnd; w && w->IsFloating() && client.width() != client.height())
        QMetaObject::invokeMethod(w, [this] { SquareFloating(); }, Qt::QueuedConnection);
}

void CPluginHorizonWindow::AdjustMovingRect(QRect& rect, int /*mode*/)
{
    // Square client area: floating, the frame and menu bar come on top of it.
    int extra = 0;
    if (m_wnd && m_wnd->IsFloating()) {
        const QSize client = LaidOutClientSize(m_wnd);
        const QSize frame = m_wnd->ScreenRect().size();
        // What the frame and menu bar add to the height beyond what they add to the width. A
        // window of 310 by 360 with a client area of 300 by 300 gives 60 - 10 = 50, so a width of
        // 310 gets a height of 360.
        extra = (frame.height() - client.height()) - (frame.width() - client.width());
    }
    rect.setHeight(rect.width() + extra);
}

void CPluginHorizonWindow::OnResized()
{
    SquareFloating();
    if (m_wnd)
        m_wnd->update();
}

void CPluginHorizonWindow::SquareFloating()
{
    CPluginWnd* w = m_wnd;
    // m_squaring stops the recursion: the resize below can come back here through OnResized.
    if (!w || m_squaring || !w->IsFloating())
        return;
    const QSize client = LaidOutClientSize(w);
    // A size already tried is not tried again. Otherwise a client area that stays out of square
    // would make Paint queue this call over and over.
    if (client.width() == client.height() || client.width() <= 0 || w->size() == m_lastSquared)
        return;
    // The window's own size excludes the frame, so the menu bar is all that differs.
    m_squaring = true;
    // The width is kept and the height corrected: a window of 300 by 340 with a client area of 300
    // by 320 becomes 300 by 320, which leaves 300 by 300 under a bar of 20.
    m_lastSquared = QSize(w->width(), w->height() + client.width() - client.height());
    w->resize(m_lastSquared);
    m_squaring = false;
}

bool CPluginHorizonWindow::FillMenu(QMenu& menu)
{
    menu.addAction(QStringLiteral("Edit (Dbl Click)"), [this] { OnDoubleClick(); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Close"), [this] {
        // The window goes after the menu has returned.
        if (CPluginWnd* w = m_wnd)
            QMetaObject::invokeMethod(w, [this] { DestroyWindow(); }, Qt::QueuedConnection);
    });
    return true;
}

void CPluginHorizonWindow::OnDoubleClick() { EditOptions(); }

int CPluginHorizonWindow::EditOptions(const std::function<int(CHorizonDlg&)>& run)
{
    CHorizonDlg dlg(m_wnd);
    // No lock is held while the dialog is open, so refreshes go on behind it.
    dlg.LoadFrom(*this);
    const int result = run ? run(dlg) : dlg.exec();
    if (result != QDialog::Accepted)
        return 0;
    {
        std::lock_guard data(m_dataLock);
        // Loaded settings may hold another number of names, while RefreshFrom needs two.
        m_channels.resize(2);
        dlg.StoreTo(*this);
        std::lock_guard paint(m_paintLock);
        // Dropped so that the update below renders anew with the chosen style instead of showing
        // the old picture.
        m_bitmap = QImage();
        LoadStyle();
    }
    if (m_wnd)
        m_wnd->update();
    if (!m_timer.IsRunning())
        Start();
    return 1;
}

void CPluginHorizonWindow::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        std::lock_guard data(m_dataLock);
        // The count of names stands between the interval and the depth mode, well before the names
        // themselves; the reading branch follows the same order.
        ar << 1 << m_refreshMs << static_cast<int>(m_channels.size()) << m_depthMode << m_rollBias << m_pitchBias
           << m_separation << m_styleIndex;
        for (const std::string& name : m_channels)
            ar << name;
        CPluginDataWindow::Serialize(ar);
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    m_horizonSchemaRead = version;
    int n = 0;
    // Held to the end, so no refresh sees half-read options; the guard also lets go when a read
    // throws.
    std::lock_guard data(m_dataLock);
    ar >> m_refreshMs >> n >> m_depthMode >> m_rollBias >> m_pitchBias >> m_separation >> m_styleIndex;
    // Each name takes at least its length byte.
    if (n < 0 || n > 100000)
        AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
    m_channels.clear();
    for (int i = 0; i < n; ++i) {
        std::string name;
        ar >> name;
        m_channels.push_back(name);
    }
    CPluginDataWindow::Serialize(ar);
    // Only now is the style index known, and m_dataLock is already held, which keeps the lock
    // order.
    std::lock_guard paint(m_paintLock);
    LoadStyle();
}

CPluginHorizonWindow* OpenHorizonWindow(QWidget* owner, CPluginList& list,
                                        const std::function<int(CHorizonDlg&)>& run)
{
    // The window's own style list, so the chosen index names the same style.
    std::vector<std::string> names;
    for (const HorizonStyle& s : HorizonStyles::Read(HorizonStyles::ProgramSvgFolder()))
        names.push_back(s.name);
    CHorizonDlg dlg(owner);
    dlg.SetStyleNames(names, 0);
    dlg.SelectChannels({}, {});
    if ((run ? run(dlg) : dlg.exec()) != QDialog::Accepted)
        return nullptr;
    auto* w = new CPluginHorizonWindow;
    // The second box goes first because SetOptions takes pitch or starboard before roll or port.
    // An empty style box reports index -1, which becomes 0.
    w->SetOptions(dlg.m_second->currentText().toStdString(), dlg.m_first->currentText().toStdString(),
                  dlg.m_interval->value(), dlg.m_dataType->currentIndex() == 1 ? 1 : 0, dlg.m_rollBias->value(),
                  dlg.m_pitchBias->value(), dlg.m_separation->value(), std::max(dlg.m_style->currentIndex(), 0));
    w->SetTitle("Picth / roll indicator");
    w->AttachToList(&list);
    // Both corner points belong to the QRect, so 10 to 159 makes a square of 150 pixels.
    if (!w->CreateDocked(owner, QRect(QPoint(10, 10), QPoint(159, 159)))) {
        delete w;
        return nullptr;
    }
    // The result is not checked: without an open survey the window still opens, with no timer
    // running. The caller does not own the returned pointer, since closing the window deletes the
    // object.
    w->Start();
    return w;
}
