#pragma once
// The stand-in light bar's own window: whether the survey is logging, whether
// man over board is switched off, and one light per device channel (green while
// its data is good, red under a quality alarm, while its records are rejected
// or while its data has stopped). UI thread only, except Update, which any
// thread may call. A top-level window owned by its bar, which deletes it on
// release.
#include "output/ChartRecorderStandIn.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QTimer;

class CLightBarWnd : public QWidget, public ILightBarView
{
    Q_OBJECT
public:
    explicit CLightBarWnd(CStandInLightBar& bar, QWidget* parent = nullptr);
    void Update() override;

    // What the window shows: the logging text and the lights' texts.
    QString GetLoggingText() const;
    QStringList GetLightTexts() const;
    // Background colour of light i (red, green or the idle grey).
    QColor GetLightColour(int i) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Redraw();

    CStandInLightBar& m_bar;
    QLabel* m_logging = nullptr;
    QHBoxLayout* m_lights = nullptr;
    QList<QLabel*> m_lightLabels;
    QTimer* m_timer = nullptr;
    bool m_placed = false;
};
