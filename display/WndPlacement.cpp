/*
 * Captures a widget's show state and normal rectangle in a placement record, moves that record to
 * and from an archive or a settings section, and applies it to a widget again. Saving runs Store
 * and then WriteProfile; restoring runs ReadProfile and then RestoreIfOnScreen, which changes
 * nothing unless IsOnScreen accepts the rectangle. The document frame functions take the same path
 * for the MDI frame around a view and afterwards fit that frame into its area.
 */
#include "WndPlacement.h"

#include "platform/Archive.h"
#include "platform/Profile.h"

#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// Key order of the settings section.
const char* const KEYS[10] = {"showCmd",         "flags",           "ptMinPosition.x", "ptMinPosition.y",
                              "ptMaxPosition.x", "ptMaxPosition.y", "left",            "right",
                              "top",             "bottom"};

// Maps position i of KEYS to its field, so both lists must keep the same order: index 7 is "right"
// and gives rcNormalPosition.right. The pointer leads into wp itself, and i must lie in 0 to 9.
int* Fields(WindowPlacementRecord& wp, int i)
{
    int* fields[10] = {&wp.showCmd,         &wp.flags,
                       &wp.ptMinPosition.x, &wp.ptMinPosition.y,
                       &wp.ptMaxPosition.x, &wp.ptMaxPosition.y,
                       &wp.rcNormalPosition.left, &wp.rcNormalPosition.right,
                       &wp.rcNormalPosition.top,  &wp.rcNormalPosition.bottom};
    return fields[i];
}

} // namespace

IMPLEMENT_SERIAL(CWndPlacement, CObject, 1)

void StoreWndPlacement(CArchive& ar, const WindowPlacementRecord& wp)
{
    // The archive order differs from the settings order, which starts with showCmd and puts right
    // before top. LoadWndPlacement has to read in exactly the order used here.
    ar << wp.length << wp.flags << wp.showCmd;
    ar << wp.ptMinPosition.x << wp.ptMinPosition.y;
    ar << wp.ptMaxPosition.x << wp.ptMaxPosition.y;
    const WndRect& r = wp.rcNormalPosition;
    ar << r.left << r.top << r.right << r.bottom;
}

void LoadWndPlacement(CArchive& ar, WindowPlacementRecord& wp)
{
    // The values are taken over unchecked; an empty or inverted rectangle is turned away later by
    // IsOnScreen, before it reaches a window.
    ar >> wp.length >> wp.flags >> wp.showCmd;
    ar >> wp.ptMinPosition.x >> wp.ptMinPosition.y;
    ar >> wp.ptMaxPosition.x >> wp.ptMaxPosition.y;
    WndRect& r = wp.rcNormalPosition;
    ar >> r.left >> r.top >> r.right >> r.bottom;
}

void CWndPlacement::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        StoreWndPlacement(ar, m_wp);
    else
        LoadWndPlacement(ar, m_wp);
}

void CWndPlacement::Store(const QWidget* window)
{
    m_wp.length = 44;
    // Without a window only the length is set and the other fields keep what they held.
    if (!window)
        return;
    const Qt::WindowStates state = window->windowState();
    // as the system reports it: the min/max/normal state, never "hidden"
    if (state & Qt::WindowMinimized)
        m_wp.showCmd = SW_SHOWMINIMIZED;
    else if (state & Qt::WindowMaximized)
        m_wp.showCmd = SW_SHOWMAXIMIZED;
    else
        m_wp.showCmd = SW_SHOWNORMAL;
    // A window minimised from the maximised state carries both bits: showCmd then says minimised,
    // and this flag preserves the maximised part.
    m_wp.flags = (state & Qt::WindowMinimized) && (state & Qt::WindowMaximized) ? WPF_RESTORETOMAXIMIZED : 0;
    m_wp.ptMinPosition = {-1, -1};
    m_wp.ptMaxPosition = {-1, -1};
    // A top-level window reports its rectangle outside the minimised and maximised states. That
    // one can be empty, in which case the current geometry is used.
    QRect r = window->isWindow() ? window->normalGeometry() : window->geometry();
    if (r.isEmpty())
        r = window->geometry();
    // Right and bottom are exclusive here, unlike QRect::right(): left 100 and width 800 give 900,
    // where QRect::right() would say 899.
    m_wp.rcNormalPosition = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool CWndPlacement::IsOnScreen() const
{
    const WndRect& n = m_wp.rcNormalPosition;
    // The all-zero rectangle of a default record fails here, so restoring from a section that
    // holds nothing leaves the window alone.
    if (n.right <= n.left || n.bottom <= n.top)
        return false;
    const QRect normal(n.left, n.top, n.right - n.left, n.bottom - n.top);
    // the primary screen only: a rectangle left on a second monitor that is no
    // longer there must not put the window out of reach
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary && primary->geometry().intersects(normal);
}

int CWndPlacement::RestoreIfOnScreen(QWidget* window) const
{
    if (!window || !IsOnScreen())
        return 0;
    const WndRect& n = m_wp.rcNormalPosition;
    const QRect normal(n.left, n.top, n.right - n.left, n.bottom - n.top);
    const int cmd = m_wp.showCmd;
    // Whatever is not hide, minimise or maximise counts as normal, including SW_RESTORE and
    // unknown numbers from the settings.
    const bool restores = cmd != SW_HIDE && cmd != SW_SHOWMINIMIZED && cmd != SW_MINIMIZE &&
                          cmd != SW_SHOWMINNOACTIVE && cmd != SW_SHOWMAXIMIZED;
    if (restores)
        window->showNormal();
    // A window manager keeps a maximised window's size and ignores a new one,
    // while the window would lay itself out at the size it asked for (the
    // status bar below the screen's edge): a maximised window on the screen
    // takes a normal rectangle only once restored.
    const bool keepsItsSize = window->isWindow() && window->isVisible() && window->isMaximized();
    // Set before the window is hidden, maximised or minimised below. The rectangle is skipped only
    // for a visible, maximised top-level window that is not being restored.
    if (restores || !keepsItsSize)
        window->setGeometry(normal);
    if (cmd == SW_HIDE)
        window->hide();
    else if (cmd == SW_SHOWMAXIMIZED)
        window->showMaximized();
    else if (!restores)
        window->showMinimized();
    return 1;
}

void CWndPlacement::ReadProfile(const std::string& section)
{
    const CProfileFile profile(GetAppProfilePath());
    for (int i = 0; i < 10; ++i) {
        int* field = Fields(m_wp, i);
        *field = profile.GetInt(section, KEYS[i], *field);
    }
}

bool CWndPlacement::WriteProfile(const std::string& section) const
{
    const std::string path = GetAppProfilePath();
    // Having no settings path counts as success, not as a failed write.
    if (path.empty())
        return true;
    // Taken before the profile is built and held past Save, so building, changing and saving it
    // all happen under the one lock.
    auto lock = LockProfileFiles();
    CProfileFile profile(path);
    // Fields needs a record it may modify, so this const method works through a copy.
    WindowPlacementRecord wp = m_wp;
    for (int i = 0; i < 10; ++i)
        profile.WriteInt(section, KEYS[i], *Fields(wp, i));
    return profile.Save();
}

int CWndPlacement::RestoreFromProfile(const std::string& section, QWidget* window)
{
    ReadProfile(section);
    return RestoreIfOnScreen(window);
}

bool CWndPlacement::SaveToProfile(const std::string& section, const QWidget* window)
{
    Store(window);
    return WriteProfile(section);
}

// Looks at the direct parent only, and the view must not be null.
bool ViewHasDocumentFrame(const QWidget* view)
{
    return view->parentWidget() && view->parentWidget()->inherits("QMdiSubWindow");
}

void SetViewAndFrameTitle(QWidget* view, const std::string& title)
{
    const QString text = QString::fromStdString(title);
    view->setWindowTitle(text);
    if (ViewHasDocumentFrame(view))
        view->parentWidget()->setWindowTitle(text);
}

WndRect ViewScreenRect(const QWidget* view)
{
    const QPoint tl = view->mapToGlobal(QPoint(0, 0));
    return {tl.x(), tl.y(), tl.x() + view->width(), tl.y() + view->height()};
}

bool GetDocumentFramePlacement(const QWidget* view, WindowPlacementRecord& placement)
{
    if (!ViewHasDocumentFrame(view))
        return false;
    CWndPlacement wp;
    wp.Store(view->parentWidget());
    placement = wp.m_wp;
    return true;
}

void KeepInsideMdiArea(QWidget* frame)
{
    auto* child = qobject_cast<QMdiSubWindow*>(frame);
    QMdiArea* area = child ? child->mdiArea() : nullptr;
    if (!area || child->isMaximized() || child->isMinimized())
        return;
    const QSize room = area->viewport()->size();
    // An area without any size gives no bounds to fit the frame into.
    if (room.isEmpty())
        return;
    QRect r = child->geometry();
    // A placement made on a larger screen: the caption and every slot stay in reach.
    r.setSize(r.size().boundedTo(room).expandedTo(child->minimumSize()));
    // With room 800 x 600, a frame of 1000 x 500 at (50, 200) shrinks to 800 x 500 and moves to
    // (0, 100). A minimum size larger than the room wins over it; max(0, ...) then keeps the clamp
    // range valid and pins the frame to the top left.
    r.moveLeft(std::clamp(r.left(), 0, std::max(0, room.width() - r.width())));
    r.moveTop(std::clamp(r.top(), 0, std::max(0, room.height() - r.height())));
    if (r != child->geometry())
        child->setGeometry(r);
}

int ApplyDocumentFramePlacement(QWidget* view, const WindowPlacementRecord& placement)
{
    if (!ViewHasDocumentFrame(view))
        return 0;
    CWndPlacement wp;
    wp.m_wp = placement;
    // A refused placement leaves the frame where it was, so it is not fitted into the area either.
    const int applied = wp.RestoreIfOnScreen(view->parentWidget());
    if (applied)
        KeepInsideMdiArea(view->parentWidget());
    return applied;
}
