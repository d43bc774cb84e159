/*
 * Exercises events, the trace sink and the seams between workers and the UI thread. The sink and
 * the message box responder are process-wide hooks holding references to locals, so each test
 * takes its hook out again before it ends.
 */
#include "platform/Sync.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>

TEST(Event, AutoResetWakesOneAndClears)
{
    CEvent e(false, false);
    EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
    e.Set();
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    CEvent e(true, true);
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
    e.Reset();
    EXPECT_EQ(e.Wait(10), WAIT_TIMEOUT);
}

TEST(Event, WaitAnyReportsLowestSignalledIndexAndWakesAcrossThreads)
{
    CEvent a, b, c;
    // Set in the reverse of list order, so the index 1 reported first shows that position decides,
    // not time. That wait clears only b, which leaves c for the next one.
    c.Set();
    b.Set();
    EXPECT_EQ(CEvent::WaitAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(CEvent::WaitAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(CEvent::WaitAny({&a, &b, &c}, 5), WAIT_TIMEOUT);

    // The delay lets the main thread block first; a and b are both clear by now, so only this Set
    // can end the wait.
    std::thread t([&] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); a.Set(); });
    EXPECT_EQ(CEvent::WaitAny({&a, &b}, 5000), WAIT_OBJECT_0);
    t.join();
}

TEST(Trace, SinkSeesTextWhileConsoleIsOff)
{
    std::string seen;
    SetTraceSink([&](const std::string& s) { seen += s; });
    Trace("value %d %s\n", 42, "x");
    SetTraceSink(nullptr);
    EXPECT_EQ(seen, "value 42 x\n");
}

TEST(UiSeams, ResponderAnswersAndPostedMessagesArriveOnUiThread)
{
    std::string asked;
    SetMessageBoxResponder([&](const std::string& t, UINT) { asked = t; return IDYES; });
    EXPECT_EQ(AfxMessageBox("Stop?", MB_YESNO), IDYES);
    EXPECT_EQ(asked, "Stop?");
    SetMessageBoxResponder(nullptr);

    std::atomic<int> got{0};
    HWND h = RegisterMessageTarget([&](UINT m, WPARAM w, LPARAM) { got = static_cast<int>(m + w); });
    std::thread t([&] { PostMessage(h, WM_USER + 1, 1, 0); });
    t.join();
    EXPECT_EQ(got, 0); // queued, not run on the poster's thread
    QCoreApplication::processEvents();
    // The handler adds message and WPARAM: (WM_USER + 1) + 1.
    EXPECT_EQ(got, static_cast<int>(WM_USER + 2));
    UnregisterMessageTarget(h);
    EXPECT_FALSE(PostMessage(h, WM_USER + 1));
}
