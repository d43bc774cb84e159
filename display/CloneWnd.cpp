/*
 * Mirrors a source widget in a window of its own. The capture thread grabs the picture, scales it,
 * stores it under m_lock and queues a repaint, which draws a copy of that frame. A timer and the
 * move and resize events copy the window geometry in on the UI thread, so the capture thread reads
 * no widget geometry. Create starts timer and thread; StopCapture ends both, on close and again on
 * destruction.
 */
#include "CloneWnd.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "platform/ui/FontTable.h"
#include "platform/ui/QueuedCall.h"

#include <QCloseEvent>
#include <QPainter>
#include <algorithm>
#include <cstdio>

void DetachCloneWindow(CCloneWnd* clone)
{
    if (CDeviceArray* survey = GetOpenSurvey())
        survey->DetachCloneWindow(clone);
}

QImage CCloneSource::Grab(bool& alive)
{
    // Held through the grab itself: Detach waits for a grab in progress, and none starts after it
    // returns.
    std::lock_guard lock(m_mutex);
    alive = static_cast<bool>(m_grab);
    return alive ? m_grab() : QImage();
}

void CCloneSource::Detach()
{
    std::lock_guard lock(m_mutex);
    m_grab = nullptr;
}

CCloneWnd::CCloneWnd(std::shared_ptr<CCloneSource> source, QWidget* window)
    : QWidget(nullptr), m_source(std::move(source)), m_sourceWindow(window)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_DeleteOnClose);
    m_rectTimer.setInterval(100);
    connect(&m_rectTimer, &QTimer::timeout, this, &CCloneWnd::UpdateRects);
}

CCloneWnd::~CCloneWnd()
{
    // The thread uses this object's members, and destroying a std::thread still joinable would end
    // the program.
    StopCapture();
}

int CCloneWnd::Create(const QRect& rect, const std::string& title)
{
    setWindowTitle(QString::fromStdString(title));
    setGeometry(rect);
    show();
    // Must come before the thread starts: a null source rectangle makes the first capture step end
    // it for good.
    UpdateRects();
    m_rectTimer.start();
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return 1;
}

void CCloneWnd::UpdateRects()
{
    std::lock_guard lock(m_lock);
    m_cloneRect = frameGeometry();
    m_clientSize = size();
    if (QWidget* s = m_sourceWindow.data())
        m_sourceRect = s->window()->frameGeometry();
    else
        m_sourceRect = QRect();
}

void CCloneWnd::Run()
{
    while (!CaptureStep()) {
        std::unique_lock lock(m_waitMutex);
        // The predicate lets a stop cut the wait short instead of sitting out the period.
        m_wake.wait_for(lock, std::chrono::milliseconds(m_capturePeriodMs), [this] { return m_stop.load(); });
    }
}

int CCloneWnd::CaptureStep()
{
    if (m_stop)
        return 1;
    QRect sourceRect, cloneRect;
    QSize client;
    {
        std::lock_guard lock(m_lock);
        sourceRect = m_sourceRect;
        cloneRect = m_cloneRect;
        client = m_clientSize;
    }
    bool alive = false;
    // Grabbed outside m_lock, so painting and geometry updates need not wait for a slow grab.
    QImage captured = m_source ? m_source->Grab(alive) : QImage();
    if (!alive || sourceRect.isNull())
        return 1;
    QImage frame;
    if (sourceRect.intersects(cloneRect)) {
        frame = NoticeImage(client);
    } else {
        // Returning 0 keeps the last good frame on show and tries again after the next period.
        if (captured.isNull() || IsBlackCapture(captured) || client.isEmpty())
            return 0;
        frame = captured.scaled(client, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    {
        std::lock_guard lock(m_lock);
        m_frame = std::move(frame);
    }
    PostQueuedCall(this, [this] { update(); });
    return 0;
}

bool CCloneWnd::IsBlackCapture(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const qsizetype bytes = std::min<qsizetype>(16LL * rgb.width() * rgb.height(), 200);
    // Four bytes a pixel, capped at the image: 100 x 100 checks 50 pixels, while 10 x 1 gives 160
    // bytes or 40 pixels, cut to 10. A null image checks none and counts as black.
    const qsizetype pixels = std::min<qsizetype>((bytes + 3) / 4, qsizetype(rgb.width()) * rgb.height());
    for (qsizetype i = 0; i < pixels; ++i) {
        const QRgb p = rgb.pixel(static_cast<int>(i % rgb.width()), static_cast<int>(i / rgb.width()));
        if (p & 0xFFFFFF)
            return false;
    }
    return true;
}

QImage CCloneWnd::NoticeImage(const QSize& size)
{
    QImage img(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont f = MakeMappedFont("Arial", 10);
    const int lineHeight = std::max(img.height() / 20, 1);
    f.setPixelSize(lineHeight);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(Qt::black);
    const QString first = QStringLiteral("Please move clone window");
    const QString second = QStringLiteral("outside its parent!");
    const QFontMetrics fm(f);
    const int x = (img.width() - fm.horizontalAdvance(first)) / 2;
    // The two lines meet at the middle: at height 200 a line is 10 high, so they start at 90 and
    // 100.
    const int top1 = (img.height() - lineHeight) / 2 - lineHeight / 2;
    const int top2 = (img.height() - lineHeight) / 2 + lineHeight / 2;
    p.drawText(QPoint(x, top1 + fm.ascent()), first);
    p.drawText(QPoint(x, top2 + fm.ascent()), second);
    return img;
}

QImage CCloneWnd::GetFrame() const
{
    std::lock_guard lock(m_lock);
    return m_frame;
}

int CCloneWnd::StopCapture()
{
    {
        // Set under the wait's mutex, so the stop cannot fall between the thread's check and its
        // sleep and miss the wake-up.
        std::lock_guard lock(m_waitMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_rectTimer.stop();
    return 1;
}

void CCloneWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QImage frame = GetFrame();
    if (frame.isNull())
        p.fillRect(rect(), Qt::white);
    else
        p.drawImage(rect(), frame);
}

void CCloneWnd::closeEvent(QCloseEvent* event)
{
    // The lists let go of the pointer first, since WA_DeleteOnClose deletes the window after an
    // accepted close.
    DetachCloneWindow(this);
    StopCapture();
    if (m_onClosed)
        m_onClosed(this);
    QWidget::closeEvent(event);
}

void CCloneWnd::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    UpdateRects();
}

void CCloneWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateRects();
}
