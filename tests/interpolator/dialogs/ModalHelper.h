#pragma once
// Answers a modal dialog of a given type once it is up, as the operator would.
#include <QApplication>
#include <QObject>
#include <QTimer>

#include <functional>

template <class D>
void WhenShown(QObject* owner, std::function<void(D*)> act)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, act] {
        auto* d = dynamic_cast<D*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(d);
    });
    timer->start();
}
