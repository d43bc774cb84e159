#include "BoxOrder.h"

#include <QApplication>
#include <QMainWindow>
#include <QWindow>
#include <QWidget>

QWidget* BoxOwner()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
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
        return;
    }
}
