#include "UiSeams.h"

#include "BoxOrder.h"
#include "QueuedCall.h"
#include "StringDecode.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace {

std::mutex g_responderMutex;
MessageBoxResponder g_responder;
UrlOpener g_urlOpener;

struct Target
{
    QPointer<QObject> receiver; // read under g_targetsMutex; deleted on the UI thread
    MessageHandler handler;
    bool alive = true; // UI thread only
};

// Held while a post is queued, so UnregisterMessageTarget cannot delete the
// receiver between a worker's look-up and its post.
std::mutex g_targetsMutex;
std::map<HWND, std::shared_ptr<Target>> g_targets;
std::atomic<HWND> g_nextHandle{1};
std::atomic<HWND> g_mainWindow{NULL_HWND};

// One call handed to the UI thread. The waiter gives up only while the call is
// still queued; a queued call that is dropped unrun (its receiver deleted) ends
// the wait at once through the ticket's destructor.
struct UiCall
{
    enum State { Queued, Running, Done, Dropped };
    std::mutex m;
    std::condition_variable cv;
    State state = Queued;
    std::function<void()> fn;

    void Finish(State s)
    {
        {
            std::lock_guard lock(m);
            state = s;
        }
        cv.notify_all();
    }
};

struct UiCallTicket
{
    std::shared_ptr<UiCall> call;
    ~UiCallTicket()
    {
        if (!call)
            return;
        std::lock_guard lock(call->m);
        if (call->state == UiCall::Queued) {
            call->state = UiCall::Dropped;
            call->cv.notify_all();
        }
    }
    void Run()
    {
        {
            std::lock_guard lock(call->m);
            if (call->state != UiCall::Queued)
                return; // the caller gave up
            call->state = UiCall::Running;
        }
        call->fn();
        call->Finish(UiCall::Done);
    }
};

std::atomic<bool> g_uiLoopEnded{false};

void WatchUiLoopEnd()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { g_uiLoopEnded = true; });
    });
}

bool UiCanTakeCalls() { return qApp && !g_uiLoopEnded && !QCoreApplication::closingDown(); }

// Qt hands a queued call over under a lock of its own that ThreadSanitizer does
// not see; posters queue under g_targetsMutex and each call takes it once on
// arrival, so the hand-over is ordered where the tools can see it too.
void TakeHandOver() { std::lock_guard lock(g_targetsMutex); }

// Queues fn for receiver's thread. Call with g_targetsMutex held, and whatever
// keeps receiver alive.
std::shared_ptr<UiCall> QueueCall(QObject* receiver, std::function<void()> fn)
{
    auto call = std::make_shared<UiCall>();
    call->fn = std::move(fn);
    auto ticket = std::make_shared<UiCallTicket>();
    ticket->call = call;
    if (!QMetaObject::invokeMethod(
            receiver,
            [ticket] {
                TakeHandOver();
                ticket->Run();
            },
            Qt::QueuedConnection))
        return nullptr;
    return call;
}

bool WaitForCall(const std::shared_ptr<UiCall>& call, int startTimeoutMs)
{
    if (!call)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
    std::unique_lock lock(call->m);
    for (;;) {
        switch (call->state) {
        case UiCall::Done: return true;
        case UiCall::Dropped: return false;
        case UiCall::Running: call->cv.wait(lock); break;
        case UiCall::Queued:
            if (std::chrono::steady_clock::now() >= deadline || !UiCanTakeCalls()) {
                call->state = UiCall::Dropped;
                return false;
            }
            // short slices: the end of the event loop is seen without a notification
            call->cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
            break;
        }
    }
}

int ShowBox(const std::string& text, UINT type)
{
    // Transient for the window in front, so a window manager keeps it above
    // that window (a box of nobody's may open behind the window in use); not
    // its child: a window that goes while the box waits leaves the question to
    // the operator, who has not read it yet.
    QMessageBox box;
    if (QWidget* owner = BoxOwner()) {
        box.winId();
        owner->winId();
        box.windowHandle()->setTransientParent(owner->windowHandle());
    }
    box.setWindowTitle(QStringLiteral("Varnok"));
    // The text often carries outside words (file names, what a device sent):
    // shown as they are, never taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(DecodeCoreText(text));
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    struct Choice { QMessageBox::StandardButton button; int id; };
    std::vector<Choice> choices;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
        choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: choices = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons buttons;
    for (auto& c : choices)
        buttons |= c.button;
    box.setStandardButtons(buttons);
    const size_t def = (type & MB_DEFBUTTON2) && choices.size() > 1 ? 1 : 0;
    box.setDefaultButton(choices[def].button);
    OpenBoxClearOfWorkWindows(&box);
    const int pressed = box.exec();
    for (auto& c : choices)
        if (c.button == pressed)
            return c.id;
    // closed with Escape: Windows answers IDCANCEL where there is a Cancel, else the only button
    for (auto& c : choices)
        if (c.id == IDCANCEL || c.id == IDNO)
            return c.id;
    return choices.front().id;
}

} // namespace

void SetMessageBoxResponder(MessageBoxResponder responder)
{
    std::lock_guard lock(g_responderMutex);
    g_responder = std::move(responder);
}

int AfxMessageBox(const std::string& text, UINT type)
{
    MessageBoxResponder responder;
    {
        std::lock_guard lock(g_responderMutex);
        responder = g_responder;
    }
    if (responder)
        return responder(text, type);
    if (!qApp)
        return IDCANCEL;
    int answer = IDCANCEL; // also when the UI thread cannot take the question
    RunOnUiThread([&] { answer = ShowBox(text, type); });
    return answer;
}

void PostMessageBox(const std::string& text, UINT type)
{
    if (!qApp || IsUiThread()) {
        AfxMessageBox(text, type);
        return;
    }
    PostQueuedCall(qApp, [text, type] { AfxMessageBox(text, type); });
}

void SetUrlOpener(UrlOpener opener)
{
    std::lock_guard lock(g_responderMutex);
    g_urlOpener = std::move(opener);
}

bool OpenUrlWithDesktop(const std::string& url)
{
    UrlOpener opener;
    {
        std::lock_guard lock(g_responderMutex);
        opener = g_urlOpener;
    }
    if (opener)
        return opener(url);
    if (!qApp)
        return false;
    bool opened = false;
    RunOnUiThread([&] { opened = QDesktopServices::openUrl(QUrl(QString::fromUtf8(url.c_str()), QUrl::StrictMode)); });
    return opened;
}

bool ShowFileWithDesktop(const std::string& path, const std::string& viewer)
{
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    if (OpenUrlWithDesktop(url.toString(QUrl::FullyEncoded).toStdString()))
        return true;
    SayViewerNotStarted(viewer, path);
    return false;
}

void SayViewerNotStarted(const std::string& viewer, const std::string& path)
{
    AfxMessageBox("Failed to start a " + viewer + ". Please check:\n\t1. A " + viewer + " is installed.\n\t2. File " +
                      path + " exists.",
                  MB_OK | MB_ICONWARNING);
}

HWND RegisterMessageTarget(MessageHandler handler)
{
    auto t = std::make_shared<Target>();
    t->receiver = new QObject(); // lives on the calling (UI) thread
    if (qApp)
        QObject::connect(qApp, &QObject::destroyed, t->receiver.data(), &QObject::deleteLater);
    t->handler = std::move(handler);
    HWND h = g_nextHandle++;
    std::lock_guard lock(g_targetsMutex);
    g_targets[h] = t;
    return h;
}

void UnregisterMessageTarget(HWND hwnd)
{
    std::shared_ptr<Target> t;
    QObject* receiver = nullptr;
    {
        std::lock_guard lock(g_targetsMutex);
        auto it = g_targets.find(hwnd);
        if (it == g_targets.end())
            return;
        t = it->second;
        g_targets.erase(it);
        receiver = t->receiver.data();
    }
    t->alive = false;
    if (g_mainWindow == hwnd)
        g_mainWindow = NULL_HWND;
    // No post can reach it any more; deleting it drops the calls still queued.
    delete receiver;
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard lock(g_targetsMutex);
    auto it = g_targets.find(hwnd);
    if (it == g_targets.end() || !it->second->receiver)
        return false;
    auto t = it->second;
    return QMetaObject::invokeMethod(
        t->receiver.data(),
        [t, msg, wParam, lParam] {
            TakeHandOver();
            if (t->alive)
                t->handler(msg, wParam, lParam);
        },
        Qt::QueuedConnection);
}

bool SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<Target> t;
    std::shared_ptr<UiCall> call;
    {
        std::lock_guard lock(g_targetsMutex);
        auto it = g_targets.find(hwnd);
        if (it == g_targets.end() || !it->second->receiver)
            return false;
        t = it->second;
        if (QThread::currentThread() != t->receiver->thread()) {
            if (!UiCanTakeCalls())
                return false;
            WatchUiLoopEnd();
            call = QueueCall(t->receiver.data(), [t, msg, wParam, lParam] {
                if (t->alive)
                    t->handler(msg, wParam, lParam);
            });
            if (!call)
                return false;
        }
    }
    if (call)
        return WaitForCall(call, UI_CALL_START_TIMEOUT_MS);
    t->handler(msg, wParam, lParam); // the target's own thread, outside the table lock
    return true;
}

void SetMainWindowHandle(HWND hwnd) { g_mainWindow = hwnd; }
HWND GetMainWindowHandle() { return g_mainWindow; }

bool IsUiThread()
{
    return qApp && QThread::currentThread() == qApp->thread();
}

bool RunOnUiThread(const std::function<void()>& fn, int startTimeoutMs)
{
    if (!qApp || IsUiThread()) {
        fn();
        return true;
    }
    if (!UiCanTakeCalls())
        return false;
    WatchUiLoopEnd();
    std::shared_ptr<UiCall> call;
    {
        std::lock_guard lock(g_targetsMutex);
        call = QueueCall(qApp, fn);
    }
    return WaitForCall(call, startTimeoutMs);
}
