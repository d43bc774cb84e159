#include "BoxOrder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWindow>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// The marks are the windows' own: the printing library, which shows a notice,
// carries a copy of this code of its own.
constexpr char kAboveMainWindow[] = "varnokAboveMainWindow";
constexpr char kWaitsForAnswer[] = "varnokWaitsForAnswer";
constexpr char kKeepUncovered[] = "varnokKeepUncovered";
// When the window last had the keys, in the order they went round (0: never).
constexpr char kHadKeysAt[] = "varnokHadKeysAt";
constexpr char kKeyKeeper[] = "varnokKeyKeeper";

bool Marked(const QWidget* window, const char* mark) { return window->property(mark).toBool(); }
qlonglong HadKeysAt(const QWidget* window) { return window->property(kHadKeysAt).toLongLong(); }

// A window owned by window that holds it back (it disabled it while it is
// up, as a device's message window does) stands in front of it: a window
// manager keeps what opens over window below that window.
QWidget* HeldBackBy(QWidget* window)
{
    if (!window || window->isEnabled() || !window->windowHandle())
        return window;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != window && top->isVisible() && top->isEnabled() && top->windowHandle() &&
            top->windowHandle()->transientParent() == window->windowHandle())
            return top;
    return window;
}

QWidget* FirstBoxOwner()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    QWidget* active = QApplication::activeWindow();
    if (active && !qobject_cast<QMainWindow*>(active))
        return active;
    // The main window in front, or none (a box that was answered leaves no
    // window the keys without a window manager): a window kept above the main
    // window would cover a box of the main window's or of nobody's, so the box
    // is that window's. Not a notice's: the notice goes once it is answered,
    // and would take the box with it.
    QWidget* main = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (Marked(top, kAboveMainWindow) && !Marked(top, kWaitsForAnswer))
            return top;
        if (!main && qobject_cast<QMainWindow*>(top))
            main = top;
    }
    return active ? active : main;
}

} // namespace

QWidget* BoxOwner() { return HeldBackBy(FirstBoxOwner()); }

namespace {

// The modal box that holds input to window back, if any: a window the box
// owns takes input above it.
QWidget* BlockingBox(QWidget* window)
{
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* w = window; w; w = w->parentWidget())
        if (w == modal)
            return nullptr;
    return modal;
}

// A window the operator works from came up while a box waits over the place
// it took: the box moves off it and stays in front with the keys, so neither
// hides the other. Without a window manager the operator could not even move
// the box aside. (A notice keeps off it by itself: StayClearOfUncovered.)
// A window manager frames the window after it shows, and the frame may reach
// the box again: the box keeps watching until it is answered.
void MoveWaitingBoxesOff(const QWidget* window)
{
    if (!Marked(window, kKeepUncovered))
        return;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != window && top->isVisible() && top->isModal()) {
            if (top->frameGeometry().intersects(window->frameGeometry()))
                PlaceClearOfUncovered(top);
            StayClearOfUncovered(top);
        }
}

} // namespace

void RaiseBelowModalBox(QWidget* window, bool activate)
{
    window->raise();
    MoveWaitingBoxesOff(window);
    if (QWidget* box = BlockingBox(window)) {
        box->raise();
        box->activateWindow();
    } else if (activate) {
        window->activateWindow();
    }
}

void KeepAboveMainWindow(QWidget* window)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!qobject_cast<QMainWindow*>(top))
            continue;
        window->winId(); // the window's handle, which takes the hint
        top->winId();
        window->windowHandle()->setTransientParent(top->windowHandle());
        window->setProperty(kAboveMainWindow, true);
        return;
    }
}

void KeepInFrontWhileUp(QWidget* notice) { notice->setProperty(kWaitsForAnswer, true); }

void ShowBelowWaitingNotices(QWidget* window)
{
    window->show();
    RaiseBelowModalBox(window);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != window && top->isVisible() && Marked(top, kWaitsForAnswer))
            RaiseBelowModalBox(top, true);
}

void KeepUncovered(QWidget* window) { window->setProperty(kKeepUncovered, true); }

std::vector<QWidget*> WindowsToLeaveUncovered()
{
    std::vector<QWidget*> found;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && (top->isModal() || Marked(top, kWaitsForAnswer) || Marked(top, kKeepUncovered)))
            found.push_back(top);
    // The window used last in front of the others, and the box that waits
    // now, which may not have had the keys yet, in front of all.
    QWidget* waiting = QApplication::activeModalWidget();
    std::stable_sort(found.begin(), found.end(), [waiting](const QWidget* a, const QWidget* b) {
        return std::pair(a == waiting, HadKeysAt(a)) < std::pair(b == waiting, HadKeysAt(b));
    });
    return found;
}

void RaiseBelowUncovered(QWidget* window)
{
    window->raise();
    for (QWidget* above : WindowsToLeaveUncovered())
        if (above != window)
            above->raise();
}

namespace {

QWidget* WidgetOf(const QWindow* window)
{
    if (!window)
        return nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window)
            return top;
    return nullptr;
}

// The window it opens over: its parent's, else the main window.
const QWidget* OwnerOf(const QWidget* window)
{
    if (const QWidget* parent = window->parentWidget())
        return parent->window();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(top))
            return top;
    return nullptr;
}

// Its size with the frame a window manager puts round it; before it first
// shows, the frame is the one round its owner.
QSize FrameSize(const QWidget* window, const QWidget* owner)
{
    const QSize frame = owner && owner->isVisible() ? owner->frameGeometry().size() - owner->size() : QSize();
    return window->frameGeometry().size().expandedTo(window->size() + frame);
}

} // namespace

void PlaceClearOfUncovered(QWidget* window, const std::function<bool(QPoint)>& free, PlacingSteps steps)
{
    window->adjustSize();
    const QWidget* owner = OwnerOf(window);
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect anchor = owner && owner->isVisible() ? owner->frameGeometry() : area;
    const QPoint first = anchor.center() - QPoint(window->width() / 2, window->height() / 2);
    std::vector<QRect> keepOff;
    for (QWidget* w : WindowsToLeaveUncovered())
        if (w != window)
            keepOff.push_back(w->frameGeometry());
    const QSize size = FrameSize(window, owner);
    const auto allowed = [&](QPoint p) { return !free || free(p); };
    const auto clear = [&](QPoint p) {
        const QRect r(p, size);
        return std::none_of(keepOff.begin(), keepOff.end(), [&](const QRect& k) { return k.intersects(r); });
    };
    const int step = std::max(window->fontMetrics().height() + 12, 24);
    const bool down = steps == PlacingSteps::Down;
    // Whole on the work area with its frame.
    const int fitDown = (area.bottom() + 1 - first.y() - size.height()) / step;
    const int fit = std::max(1, (down ? fitDown : std::min((area.right() + 1 - first.x() - size.width()) / step,
                                                           fitDown)) + 1);
    const QPoint stepBy(down ? 0 : step, step);
    // Straight down, the steps go on from the top of the column it opened in.
    const QPoint corner = down ? QPoint(first.x(), area.top()) : area.topLeft();
    const auto cascade = [&](int k) { return (k < fit ? first : corner) + stepBy * (k < fit ? k : k - fit); };
    std::optional<QPoint> place;
    for (int k = 0; k < 64 && !place; ++k)
        if (allowed(cascade(k)) && clear(cascade(k)))
            place = cascade(k);
    // With no room left it stays on the first step allowed, below what it
    // must not cover.
    for (int k = 0; k < 64 && !place; ++k)
        if (allowed(cascade(k)))
            place = cascade(k);
    window->move(place.value_or(cascade(63)));
}

void StayClearOfUncovered(QWidget* window)
{
    auto* look = new QTimer(window);
    look->setInterval(STAY_CLEAR_LOOK_MS);
    QObject::connect(look, &QTimer::timeout, window, [window] {
        if (!window->isVisible())
            return;
        const QRect own = window->frameGeometry();
        // A box keeps off the windows the operator works from only: a box
        // asked over it (it owns that one) is no reason to move.
        const bool box = window->isModal();
        for (QWidget* w : WindowsToLeaveUncovered())
            if (w != window && (!box || Marked(w, kKeepUncovered)) && w->frameGeometry().intersects(own)) {
                PlaceClearOfUncovered(window);
                return;
            }
    });
    look->start();
}

namespace {

// Places a box off the windows it must leave uncovered once it has the size
// it shows with: a message box takes that only as it shows.
class PlaceWhenShown : public QObject
{
public:
    explicit PlaceWhenShown(QWidget* box) : QObject(box) { box->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::ShowToParent) {
            auto* box = static_cast<QWidget*>(watched);
            box->removeEventFilter(this);
            PlaceClearOfUncovered(box);
            StayClearOfUncovered(box);
            deleteLater();
        }
        return false;
    }
};

} // namespace

void OpenBoxClearOfWorkWindows(QWidget* box)
{
    const QList<QWidget*> tops = QApplication::topLevelWidgets();
    if (std::none_of(tops.begin(), tops.end(), [box](const QWidget* w) {
            return w != box && w->isVisible() && Marked(w, kKeepUncovered);
        }))
        return;
    new PlaceWhenShown(box);
}

namespace {

class KeyKeeper : public QObject
{
public:
    explicit KeyKeeper(QObject* parent) : QObject(parent)
    {
        setObjectName(kKeyKeeper);
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) { Moved(focus); });
        Moved(QGuiApplication::focusWindow());
    }

    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (!watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        // A click asks the keys for its window (the second of a double click
        // comes as the double click), whatever was handed on before it.
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
            m_asked = widget->window();
            m_handedTo = nullptr;
        }
        // A window goes with the keys: the platform tells where they went only
        // later, so until then it is still the focus window; one that was
        // asked for them (clicked, or given them here) may have them already.
        if (e->type() == QEvent::Hide && (HadTheKeys(widget) || widget == m_asked))
            HandOn(widget);
        // One that comes back (a warning after its OK) has not had them since,
        // also where the platform told late that it had them as it went.
        if (e->type() == QEvent::Show)
            widget->setProperty(kHadKeysAt, QVariant());
        return false;
    }

private:
    void Moved(QWindow* focus)
    {
        // The keys left the program (another application has them): a window
        // asked for them before is no longer owed them, and one that goes
        // later leaves them where the operator took them.
        if (!focus) {
            m_asked = nullptr;
            return;
        }
        QWidget* window = WidgetOf(focus);
        if (!window)
            return;
        // A window that shows without taking the keys (a warning) does not
        // take them from the window they were just handed to either, as a
        // window manager gives them to it when a box goes (one mapped while
        // the box had them comes next in its order), before or after ours.
        // Later they are the operator's to move (a click on the warning).
        if (m_handedTo && window != m_handedTo && window->testAttribute(Qt::WA_ShowWithoutActivating) &&
            !m_handedAt.hasExpired(KEYS_HANDED_ON_MS)) {
            m_handedTo->windowHandle()->requestActivate();
            return;
        }
        window->setProperty(kHadKeysAt, ++m_turn);
        m_asked = nullptr;
    }

    static bool HadTheKeys(const QWidget* window)
    {
        const QWindow* focus = QGuiApplication::focusWindow();
        return focus && focus == window->windowHandle();
    }

    void HandOn(const QWidget* gone)
    {
        QWidget* to = nullptr;
        QWidget* main = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == gone || !top->isVisible())
                continue;
            if (!main && qobject_cast<QMainWindow*>(top))
                main = top;
            if (HadKeysAt(top) > 0 && (!to || HadKeysAt(top) > HadKeysAt(to)))
                to = top;
        }
        if (!to)
            to = main;
        if (!to)
            return;
        // Asked of the platform even where Qt still counts the window active
        // (the news that a window that went had taken them comes later):
        // activateWindow() would do nothing then.
        to->windowHandle()->requestActivate();
        m_asked = m_handedTo = to;
        m_handedAt.start();
    }

    qlonglong m_turn = 0;
    QPointer<QWidget> m_asked;    // asked for the keys since they last moved
    QPointer<QWidget> m_handedTo; // given them here last
    QElapsedTimer m_handedAt;
};

} // namespace

void ReturnKeysWhenWindowsGo()
{
    // The printing library's copy of this code finds the program's keeper.
    if (!qApp || qApp->findChild<QObject*>(kKeyKeeper, Qt::FindDirectChildrenOnly))
        return;
    qApp->installEventFilter(new KeyKeeper(qApp));
}
