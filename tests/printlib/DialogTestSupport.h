#pragma once
// Driving the library's modal dialogs headless: an action runs on the next
// modal dialog of a type once it is up, and message boxes are answered and
// recorded.
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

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

// Records every message box and answers it with answer.
class MessageLog
{
public:
    explicit MessageLog(int answer = IDOK)
    {
        SetMessageBoxResponder([this, answer](const std::string& text, UINT) {
            texts.push_back(text);
            return answer;
        });
    }
    ~MessageLog() { SetMessageBoxResponder(nullptr); }
    std::vector<std::string> texts;
};
