#include "LightBarWnd.h"

#include "platform/ui/QueuedCall.h"

#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace {

const QColor kGood(0, 200, 0);
const QColor kBad(220, 0, 0);
const QColor kIdle(160, 160, 160);

void Paint(QLabel* label, const QColor& colour)
{
    label->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: black; padding: 2px 6px; }")
                             .arg(colour.name()));
    label->setProperty("lightColour", colour);
}

} // namespace

CLightBarWnd::CLightBarWnd(CStandInLightBar& bar, QWidget* frame)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), m_bar(bar), m_frame(frame)
{
    setWindowTitle(tr("Light bar"));
    // A status window: it never takes the keyboard from the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    m_logging = new QLabel(this);
    row->addWidget(m_logging);
    m_lights = new QHBoxLayout;
    row->addLayout(m_lights);
    row->addStretch();
    // A channel's quality state changes on processing threads without telling
    // the bar, and a window manager decorates and moves windows after they
    // show: look again twice a second.
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CLightBarWnd::Redraw);
    m_timer->start(500);
    Redraw();
}

void CLightBarWnd::Update()
{
    PostQueuedCall(this, [this] { Redraw(); });
}

void CLightBarWnd::Redraw()
{
    const bool logging = m_bar.IsLogging() != 0;
    QString text = logging ? tr("LOGGING") : tr("NOT LOGGING");
    if (m_bar.IsManOverBoardDisabled())
        text += tr("  (MOB off)");
    m_logging->setText(text);
    Paint(m_logging, logging ? kGood : kIdle);

    const std::vector<LightBarLight> lights = m_bar.GetLights();
    while (m_lightLabels.size() > static_cast<qsizetype>(lights.size()))
        delete m_lightLabels.takeLast();
    while (m_lightLabels.size() < static_cast<qsizetype>(lights.size())) {
        auto* label = new QLabel(this);
        m_lights->addWidget(label);
        m_lightLabels.append(label);
    }
    for (size_t i = 0; i < lights.size(); ++i) {
        const LightBarLight& l = lights[i];
        QLabel* label = m_lightLabels[static_cast<qsizetype>(i)];
        label->setText(QString::fromStdString(l.alias));
        Paint(label, l.state || l.bad || l.stopped ? kBad : l.samples > 0 ? kGood : kIdle);
    }
    if (m_bar.IsShown() && !isVisible()) {
        show();
        if (!m_placed) {
            // the bottom right of the main window's window area, where it hides
            // none of its controls; without a main window, the top right of the
            // screen, where a menu bar has no entries
            QRect outer, windows;
            if (FrameAreas(outer, windows)) {
                const QRect bar = frameGeometry();
                move(windows.right() + 1 - bar.width(), windows.bottom() + 1 - bar.height());
            } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->availableGeometry();
                move(area.right() + 1 - frameGeometry().width(), area.top());
            }
            m_placed = true;
        }
    }
    KeepInPlace();
}

QPoint CLightBarWnd::KeptPlace(const QRect& bar, const QRect& area, const QRect& frame, const QRect& windows)
{
    QRect r = bar;
    if (r.intersects(frame) && !windows.contains(r) && !windows.isEmpty()) {
        r.moveRight(std::min(r.right(), windows.right()));
        r.moveLeft(std::max(r.left(), windows.left()));
        r.moveBottom(std::min(r.bottom(), windows.bottom()));
        r.moveTop(std::max(r.top(), windows.top()));
    }
    // the left and top edges last: a bar larger than the screen shows its start
    r.moveRight(std::min(r.right(), area.right()));
    r.moveLeft(std::max(r.left(), area.left()));
    r.moveBottom(std::min(r.bottom(), area.bottom()));
    r.moveTop(std::max(r.top(), area.top()));
    return r.topLeft();
}

bool CLightBarWnd::FrameAreas(QRect& outer, QRect& windows) const
{
    const QWidget* frame = m_frame.data();
    if (!frame || !frame->isVisible())
        return false;
    outer = frame->frameGeometry();
    // The central widget of a main window is its window area: menus, docked
    // bars and the status bar lie around it, and its scroll bars beside its
    // viewport.
    const auto* main = qobject_cast<const QMainWindow*>(frame);
    const QWidget* central = main ? main->centralWidget() : nullptr;
    if (const auto* scrolled = qobject_cast<const QAbstractScrollArea*>(central))
        central = scrolled->viewport();
    if (central && central->isVisible())
        windows = QRect(central->mapToGlobal(QPoint(0, 0)), central->size());
    else
        windows = frame->geometry();
    return true;
}

void CLightBarWnd::KeepInPlace()
{
    // The frame's size is known only once the window is laid out and, under a
    // window manager, decorated: the first placement may have guessed wrong.
    if (!m_placed || !isVisible())
        return;
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    QRect frame, windows;
    FrameAreas(frame, windows);
    const QRect outer = frameGeometry();
    const QPoint to = KeptPlace(outer, s->availableGeometry(), frame, windows);
    if (to != outer.topLeft())
        move(to);
}

void CLightBarWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // a light more or less keeps the bar's right edge where it stands, so a bar
    // at the screen's edge does not grow off it
    const int grown = event->size().width() - event->oldSize().width();
    if (m_placed && event->oldSize().isValid() && grown != 0)
        move(x() - grown, y());
    KeepInPlace();
}

QString CLightBarWnd::GetLoggingText() const { return m_logging->text(); }

QStringList CLightBarWnd::GetLightTexts() const
{
    QStringList texts;
    for (const QLabel* l : m_lightLabels)
        texts << l->text();
    return texts;
}

QColor CLightBarWnd::GetLightColour(int i) const
{
    if (i < 0 || i >= m_lightLabels.size())
        return {};
    return m_lightLabels[i]->property("lightColour").value<QColor>();
}
