#pragma once
// The stand-in light bar's own window: whether the survey is logging, whether
// man over board is switched off, and one light per device channel (green while
// its data is good, red under a quality alarm, while its records are rejected
// or while its data has stopped). UI thread only, except Update, which any
// thread may call. A top-level window owned by its bar, which deletes it on
// release.
#include "output/ChartRecorderStandIn.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QTimer;

class CLightBarWnd : public QWidget, public ILightBarView
{
    Q_OBJECT
public:
    // frame: the main window, whose controls (title bar, menus, the bars
    // docked around its window area, status bar) the bar keeps clear of; not
    // the bar's parent, the bar goes with its light bar.
    explicit CLightBarWnd(CStandInLightBar& bar, QWidget* frame = nullptr);
    void Update() override;

    // Where a bar whose outer rectangle is `bar` stands: whole within `area`
    // and, where it would lie over the main window's outer rectangle `frame`,
    // inside `windows`, the part of it that holds windows and no controls.
    static QPoint KeptPlace(const QRect& bar, const QRect& area, const QRect& frame, const QRect& windows);

    // What the window shows: the logging text and the lights' texts.
    QString GetLoggingText() const;
    QStringList GetLightTexts() const;
    // Background colour of light i (red, green or the idle grey).
    QColor GetLightColour(int i) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Redraw();
    void KeepInPlace();
    // The frame's outer rectangle and its window area, on the screen; false
    // while the frame is not shown.
    bool FrameAreas(QRect& outer, QRect& windows) const;

    CStandInLightBar& m_bar;
    QPointer<QWidget> m_frame;
    QLabel* m_logging = nullptr;
    QHBoxLayout* m_lights = nullptr;
    QList<QLabel*> m_lightLabels;
    QTimer* m_timer = nullptr;
    bool m_placed = false;
};
