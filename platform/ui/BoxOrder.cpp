#include "BoxOrder.h"

#include <QApplication>
#include <QMainWindow>
#include <QVariant>
#include <QWindow>
#include <QWidget>

namespace {

// The marks are the windows' own: the printing library, which shows a notice,
// carries a copy of this code of its own.
constexpr char kAboveMainWindow[] = "varnokAboveMainWindow";
constexpr char kWaitsForAnswer[] = "varnokWaitsForAnswer";

bool Marked(const QWidget* window, const char* mark) { return window->property(mark).toBool(); }

} // namespace

QWidget* BoxOwner()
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

} // namespace

void RaiseBelowModalBox(QWidget* window, bool activate)
{
    window->raise();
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
