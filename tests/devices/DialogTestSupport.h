#pragma once
// Driving modal dialogs headless: act on the next modal dialog once its own
// event loop runs, and press its buttons by their text.
#include "PtyFixture.h"
#include "devices/ComPort.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>

// Calls act with the next modal widget other than the one active now; gives
// up after five seconds.
inline void OnNextModal(std::function<void(QWidget*)> act)
{
    QWidget* current = QApplication::activeModalWidget();
    auto* timer = new QTimer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act, current, deadline] {
        QWidget* w = QApplication::activeModalWidget();
        const bool expired = std::chrono::steady_clock::now() > deadline;
        if (!expired && (!w || w == current))
            return;
        timer->stop();
        timer->deleteLater();
        if (!expired)
            act(w);
    });
    timer->start(2);
}

// As OnNextModal, for a dialog of a known class.
template <class Dialog> void OnNextDialog(std::function<void(Dialog&)> act)
{
    OnNextModal([act](QWidget* w) {
        if (auto* d = dynamic_cast<Dialog*>(w))
            act(*d);
        else if (auto* other = qobject_cast<QDialog*>(w))
            other->reject();
    });
}

// Clicks the dialog's button with this text (the first one).
inline bool ClickButton(QWidget* dialog, const QString& text)
{
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->text() == text) {
            b->click();
            return true;
        }
    return false;
}

// A pseudo-terminal registered as a COM number for the test's duration.
struct ComPty
{
    Pty pty;
    int com;
    explicit ComPty(int comNumber) : com(comNumber) { RegisterComPortPath(com, pty.slavePath); }
    ~ComPty() { RegisterComPortPath(com, ""); }
};
