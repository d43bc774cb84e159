#include "AlarmWnd.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <vector>

#include "devices/Device.h"
#include "platform/ui/BoxOrder.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/QueuedCall.h"
#include "platform/ui/TextRoom.h"


CAlarmWnd::CAlarmWnd(CAlarm* alarm, QWidget* parent) : QDialog(parent), m_alarm(alarm), m_refresh(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Data Quality Control: Warning"));
    setModal(false);
    // It comes on its own, while the operator types elsewhere (a rescue window,
    // a question): the keys stay there.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    auto* texts = new QVBoxLayout;
    // Devices of one type warn alike: the operator tells them by their aliases.
    m_device = new QLabel(this);
    QFont bold = m_device->font();
    bold.setBold(true);
    m_device->setFont(bold);
    m_device->hide();
    texts->addWidget(m_device);
    for (auto*& l : m_lines) {
        l = new QLabel(QStringLiteral("No warning"), this);
        texts->addWidget(l);
    }
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    m_refresh->setInterval(100);
    connect(m_refresh, &QTimer::timeout, this, &CAlarmWnd::Refresh);
    connect(m_refresh, &QTimer::timeout, this, &CAlarmWnd::StayClear);
    ReserveTitleRoom(this);
}

QString CAlarmWnd::LineText(int i) const
{
    return i >= 0 && i < 3 ? m_lines[i]->text() : QString();
}

QString CAlarmWnd::DeviceText() const { return m_device->text(); }

void CAlarmWnd::Refresh()
{
    const CDevice* device = m_alarm->GetDevice();
    const std::string alias = device ? device->GetAlias() : std::string();
    m_device->setText(alias.empty() ? QString() : QStringLiteral("Device: ") + DecodeCoreText(alias));
    m_device->setVisible(!alias.empty());
    std::string lines[3];
    if (!m_alarm->GetLines(lines))
        return;
    for (int i = 0; i < 3; ++i)
        m_lines[i]->setText(DecodeCoreText(lines[i]));
    // Placed as it came, before its lines were given (an alarm empties them
    // as it shows): by a size it no longer has, so it may reach off the screen.
    if (m_placedBare && isVisible() && !Bare()) {
        m_placedBare = false;
        PlaceCascaded();
    }
}

bool CAlarmWnd::Bare() const
{
    return std::all_of(std::begin(m_lines), std::end(m_lines), [](const QLabel* l) { return l->text().isEmpty(); });
}

void CAlarmWnd::PlaceCascaded()
{
    // One below the other: a warning over another would hide its device and text.
    std::vector<QRect> taken;
    QSize frame; // a window manager's, round the others; this one may not have it yet
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && qobject_cast<CAlarmWnd*>(w)) {
            taken.push_back(w->frameGeometry());
            frame = frame.expandedTo(w->frameGeometry().size() - w->size());
        }
    adjustSize();
    const QSize size = frameGeometry().size().expandedTo(this->size() + frame);
    PlaceClearOfUncovered(
        this,
        [&](QPoint p) {
            const QRect r(p, size);
            return std::none_of(taken.begin(), taken.end(), [&](const QRect& t) { return t.intersects(r); });
        },
        PlacingSteps::Down);
}

void CAlarmWnd::StayClear()
{
    const QRect own = frameGeometry();
    for (QWidget* w : WindowsToLeaveUncovered())
        if (w != this && w->frameGeometry().intersects(own)) {
            PlaceCascaded();
            return;
        }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const auto* other = qobject_cast<CAlarmWnd*>(w);
        if (other && other != this && other->isVisible() && other->m_openedAs < m_openedAs &&
            other->frameGeometry().intersects(own)) {
            PlaceCascaded();
            return;
        }
    }
}

void CAlarmWnd::ShowWarning(bool beep)
{
    // The lines come with the window: it never shows what it held before.
    Refresh();
    m_refresh->start();
    // Alarms of devices that stop together must not hide one another.
    if (!isVisible()) {
        static quint64 opened = 0;
        m_openedAs = ++opened;
        m_placedBare = Bare();
        PlaceCascaded();
    }
    show();
    // In front of everything but a question the operator is answering or a
    // window he works from: a warning over them would hide their buttons and
    // figures.
    RaiseBelowUncovered(this);
    if (beep)
        QApplication::beep();
}

void CAlarmWnd::HideWarning()
{
    m_refresh->stop();
    hide();
}

void CAlarmWnd::accept()
{
    m_refresh->stop();
    m_alarm->OnOk();
    QDialog::accept();
}

void CAlarmWnd::reject()
{
    m_refresh->stop();
    m_alarm->OnCancel();
    QDialog::reject();
}

CAlarmView::CAlarmView(CAlarm* alarm, QWidget* parent) : m_window(new CAlarmWnd(alarm, parent)) {}

CAlarmView::~CAlarmView()
{
    delete m_window.data();
}

void CAlarmView::SetVisible(bool visible, bool beep)
{
    CAlarmWnd* w = m_window;
    if (!w)
        return;
    PostQueuedCall(w, [w, visible, beep] {
        if (visible)
            w->ShowWarning(beep);
        else
            w->HideWarning();
    });
}
