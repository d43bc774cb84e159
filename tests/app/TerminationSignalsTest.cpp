#include "app/TerminationSignals.h"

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
