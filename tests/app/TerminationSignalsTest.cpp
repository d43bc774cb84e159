#include "app/TerminationSignals.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

// Each of the signals that end the program reaches the event loop with its
// number, and afterwards the signal is handled as before.
TEST(TerminationSignals, EachSignalReachesTheEventLoopAndItsHandlingComesBack)
{
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        struct sigaction before{};
        ASSERT_EQ(::sigaction(number, &ignore, &before), 0);
        std::vector<int> seen;
        {
            CTerminationSignals signals({SIGTERM, SIGINT, SIGHUP}, [&seen](int n) { seen.push_back(n); });
            ASSERT_TRUE(signals.IsInstalled());
            ASSERT_EQ(::raise(number), 0);
            // only the event loop hands it on, never the handler itself
            EXPECT_TRUE(seen.empty());
            EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 10000));
            EXPECT_EQ(seen, std::vector<int>{number});
        }
        struct sigaction after{};
        ASSERT_EQ(::sigaction(number, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, SIG_IGN);
        ::sigaction(number, &before, nullptr);
    }
}

// Work that runs no event loop still learns of a signal before it goes on, and
// the event loop does not hand the same signal on a second time.
TEST(TerminationSignals, APendingSignalIsHandedOnWithoutTheEventLoop)
{
    std::vector<int> seen;
    CTerminationSignals signals({SIGTERM}, [&seen](int n) { seen.push_back(n); });
    ASSERT_TRUE(signals.IsInstalled());
    signals.DeliverPending();
    EXPECT_TRUE(seen.empty());
    ASSERT_EQ(::raise(SIGTERM), 0);
    signals.DeliverPending();
    EXPECT_EQ(seen, std::vector<int>{SIGTERM});
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, std::vector<int>{SIGTERM});
}
