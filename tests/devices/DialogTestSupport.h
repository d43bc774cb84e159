#pragma once
// Driving modal dialogs headless: act on the next modal dialog once its own
// event loop runs, and press its buttons by their text.
#include "PtyFixture.h"
#include "devices/links/ComPort.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

// Owns the waiting actions; whatever a test left waiting ends with the test.
inline QObject& PendingModalActions();
inline void CancelPendingDialogs();

inline QObject& PendingModalActions()
{
    static QObject* owner = [] {
        struct Reaper : ::testing::EmptyTestEventListener
        {
            void OnTestEnd(const ::testing::TestInfo&) override { CancelPendingDialogs(); }
        };
        ::testing::UnitTest::GetInstance()->listeners().Append(new Reaper);
        return new QObject;
    }();
    return *owner;
}

// Drops every action still waiting for its dialog.
inline void CancelPendingDialogs()
{
    for (QObject* o : PendingModalActions().children())
        delete o;
}

// Calls act with the next modal dialog of this class once its event loop
// runs; gives up after five seconds.
template <class Dialog> void OnNextDialog(std::function<void(Dialog&)> act)
{
    QWidget* current = QApplication::activeModalWidget();
    auto* timer = new QTimer(&PendingModalActions());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act, current, deadline] {
        QWidget* w = QApplication::activeModalWidget();
        auto* d = w && w != current ? dynamic_cast<Dialog*>(w) : nullptr;
        const bool expired = std::chrono::steady_clock::now() > deadline;
        if (!d && !expired)
            return;
        timer->stop();
        timer->deleteLater();
        if (d)
            act(*d);
    });
    timer->start(2);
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

using ComPty = PtyPort;
