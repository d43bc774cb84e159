#pragma once
// A free-standing window that mirrors a view: its own thread copies the view's
// picture every capture period, scales it to the clone's client size and hands
// it to the UI thread to paint. While the clone overlaps its source it shows a
// notice instead; a black (empty) capture is never painted.
//
// Threads: CCloneSource::Grab runs on capture threads, Detach on the UI
// thread (one lock). CCloneWnd: the capture thread runs CaptureStep; every
// other call is UI-thread only. The two screen rectangles the thread needs are
// copied in on the UI thread under m_lock.
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CCloneSource
{
public:
    explicit CCloneSource(std::function<QImage()> grab) : m_grab(std::move(grab)) {}
    // The source's picture; alive false once the source is gone.
    QImage Grab(bool& alive);
    // The source is going: later grabs answer not alive.
    void Detach();

private:
    std::mutex m_mutex;
    std::function<QImage()> m_grab;
};

class CCloneWnd;
// A clone that is going leaves every display of the open survey, so no list
// keeps a pointer to it. UI thread.
void DetachCloneWindow(CCloneWnd* clone);

class CCloneWnd : public QWidget
{
    Q_OBJECT
public:
    // `window` is the source's widget, for its screen position.
    CCloneWnd(std::shared_ptr<CCloneSource> source, QWidget* window);
    ~CCloneWnd() override;

    // Shows the window at `rect` (screen) and starts the capture.
    int Create(const QRect& rect, const std::string& title);
    // Ends the capture cooperatively and waits for its thread.
    int StopCapture();
    // One capture step; 1 when the thread should end.
    int CaptureStep();
    // The picture painted last (copy).
    QImage GetFrame() const;
    // Updates the two rectangles the capture thread compares.
    void UpdateRects();

    // Only the first min(16 * w * h, 200) bytes are looked at, as a failed
    // screen copy leaves them all 0; opaque black pixels count as 0 too.
    static bool IsBlackCapture(const QImage& image);
    static QImage NoticeImage(const QSize& size);

    int m_capturePeriodMs = 100;
    // Called when the window closes (the view drops it from its list).
    std::function<void(CCloneWnd*)> m_onClosed;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Run();

    std::shared_ptr<CCloneSource> m_source;
    QPointer<QWidget> m_sourceWindow;
    QTimer m_rectTimer;
    mutable std::mutex m_lock; // frame and rectangles
    QImage m_frame;
    QRect m_sourceRect;
    QRect m_cloneRect;
    QSize m_clientSize;
    std::atomic<bool> m_stop{false};
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};
