#pragma once
// Driving the library's modal dialogs headless: an action runs on the next
// modal dialog of a type once it is up, and message boxes are answered with
// OK and recorded.
#include "PreviewTestSupport.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

template <class T, class F>
void WhenModal(F action)
{
    auto* timer = new QTimer;
    timer->setInterval(2);
    QObject::connect(timer, &QTimer::timeout, [timer, action]() mutable {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(w);
        }
    });
    timer->start();
}

// Records every message box and answers it with OK.
struct MessageLog : Messages
{
    MessageLog() { answer = IDOK; }
};
