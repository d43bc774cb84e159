/*
 * Ends the user's login session through loginctl, or calls an installed handler in its place.
 */
#include "LogOff.h"

#include "platform/Process.h"
#include "platform/Trace.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex g_mutex;
std::function<void()> g_handler;

void SystemLogOff()
{
    // A program run headless for tests never ends anybody's session.
    if (std::getenv("VARNOK_AUTO_ANSWER")) {
        Trace("RequestLogOff: headless run, not logging off\n");
        return;
    }
    const char* session = std::getenv("XDG_SESSION_ID");
    // An empty session id counts as none, so loginctl is not started without a session to end.
    if (!session || !*session) {
        Trace("RequestLogOff: no login session\n");
        return;
    }
    const pid_t pid = SpawnProcess("loginctl", {"terminate-session", session});
    if (pid < 0)
        Trace("RequestLogOff: loginctl could not be started\n");
    else
        WaitForProcess(pid, 10000, nullptr);
}
} // namespace

void SetLogOffHandler(std::function<void()> handler)
{
    std::lock_guard lock(g_mutex);
    g_handler = std::move(handler);
}

void RequestLogOff()
{
    std::function<void()> h;
    {
        // Copied under the lock but called outside it, so a handler may itself call
        // SetLogOffHandler without deadlock.
        std::lock_guard lock(g_mutex);
        h = g_handler;
    }
    if (h)
        h();
    else
        SystemLogOff();
}
