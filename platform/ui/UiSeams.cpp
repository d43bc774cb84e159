#include "UiSeams.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace {

std::mutex g_responderMutex;
MessageBoxResponder g_responder;

struct Target
{
    QPointer<QObject> receiver;
    MessageHandler handler;
};

std::mutex g_targetsMutex;
std::map<HWND, std::shared_ptr<Target>> g_targets;
std::atomic<HWND> g_nextHandle{1};
std::atomic<HWND> g_mainWindow{NULL_HWND};

std::shared_ptr<Target> FindTarget(HWND hwnd)
{
    std::lock_guard lock(g_targetsMutex);
    auto it = g_targets.find(hwnd);
    return it == g_targets.end() ? nullptr : it->second;
}

int ShowBox(const std::string& text, UINT type)
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Varnok"));
    box.setText(QString::fromUtf8(text.c_str()));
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
    int answer = IDCANCEL;
    RunOnUiThread([&] { answer = ShowBox(text, type); });
    return answer;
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
    {
        std::lock_guard lock(g_targetsMutex);
        auto it = g_targets.find(hwnd);
        if (it == g_targets.end())
            return;
        t = it->second;
        g_targets.erase(it);
    }
    if (g_mainWindow == hwnd)
        g_mainWindow = NULL_HWND;
    // deleting the receiver drops every call still queued for it
    if (t->receiver)
        delete t->receiver.data();
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto t = FindTarget(hwnd);
    if (!t || !t->receiver)
        return false;
    return QMetaObject::invokeMethod(
        t->receiver.data(), [t, msg, wParam, lParam] { t->handler(msg, wParam, lParam); }, Qt::QueuedConnection);
}

bool SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto t = FindTarget(hwnd);
    if (!t || !t->receiver)
        return false;
    if (QThread::currentThread() == t->receiver->thread()) {
        t->handler(msg, wParam, lParam);
        return true;
    }
    return QMetaObject::invokeMethod(
        t->receiver.data(), [t, msg, wParam, lParam] { t->handler(msg, wParam, lParam); },
        Qt::BlockingQueuedConnection);
}

void SetMainWindowHandle(HWND hwnd) { g_mainWindow = hwnd; }
HWND GetMainWindowHandle() { return g_mainWindow; }

bool IsUiThread()
{
    return qApp && QThread::currentThread() == qApp->thread();
}

void RunOnUiThread(const std::function<void()>& fn)
{
    if (!qApp || IsUiThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}
