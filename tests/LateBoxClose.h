#pragma once
// A case whose own look at a box could not answer it (the box never came as
// the case expected) ends the box, late, itself, so the case fails rather
// than hangs.
#include <QApplication>
#include <QTimer>
#include <QWidget>

class LateBoxClose
{
public:
    explicit LateBoxClose(int ms)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        m_timer.start(ms);
    }
    void Stop() { m_timer.stop(); }

private:
    QTimer m_timer;
};
