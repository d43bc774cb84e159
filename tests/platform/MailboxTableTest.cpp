#include "platform/MailboxTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Every test leaves the process-wide table empty and the handshake off.
class Mailboxes : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetMailboxTimeout(0);
        for (int h = 1; h <= MAILBOX_TABLE_SIZE; ++h)
            MailboxDestroy(h);
    }
    int Send(int h, const std::string& s) { return MailboxSend(h, s.data(), int(s.size())); }
    std::string Receive(int h, int* rc, int size = MAILBOX_CAPACITY)
    {
        std::string buf(size_t(size), '\0');
        *rc = MailboxReceive(h, buf.data(), size);
        return *rc > 0 ? buf.substr(0, size_t(*rc)) : std::string();
    }
};

TEST_F(Mailboxes, TableHoldsTwoHundredAndReusesTheFreedHandle)
{
    for (int i = 1; i <= MAILBOX_TABLE_SIZE; ++i)
        ASSERT_EQ(MailboxCreate(), i);
    EXPECT_EQ(MailboxCreate(), 0);
    MailboxDestroy(57);
    EXPECT_EQ(MailboxCreate(), 57);
    EXPECT_EQ(MailboxCreate(), 0);
}

TEST_F(Mailboxes, BadHandlesAndEmptyEntriesAreRefused)
{
    int h = MailboxCreate();
    ASSERT_EQ(h, 1);
    char buf[16];
    for (int bad : {0, -3, MAILBOX_TABLE_SIZE + 1, 2 /* empty entry */}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(MailboxSend(bad, "x", 1), -1);
        EXPECT_EQ(MailboxReceive(bad, buf, sizeof buf), -1);
        MailboxDestroy(bad);
    }
    // The real mailbox is untouched by all of that.
    EXPECT_EQ(Send(h, "still here"), 10);
    int rc = 0;
    EXPECT_EQ(Receive(h, &rc), "still here");
}

TEST_F(Mailboxes, WithoutHandshakeTheNewestMessageWins)
{
    int h = MailboxCreate();
    EXPECT_EQ(Send(h, "first line"), 10);
    EXPECT_EQ(Send(h, "second"), 6);
    int rc = 0;
    EXPECT_EQ(Receive(h, &rc), "second");
    EXPECT_EQ(rc, 6);

    // Nothing pending: the receive waits twice the lock time-out, then gives up.
    auto t0 = Clock::now();
    Receive(h, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_GE(MsSince(t0), 2 * MAILBOX_LOCK_TIMEOUT - 10);
}

TEST_F(Mailboxes, CapacityIsTheLimitAndEveryByteIsCarried)
{
    int h = MailboxCreate();
    std::string full(MAILBOX_CAPACITY, '\0');
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = char(i * 7 + 3); // every byte value, NUL and 176 included
    EXPECT_EQ(Send(h, full + "x"), -1);
    EXPECT_EQ(Send(h, full), MAILBOX_CAPACITY);
    int rc = 0;
    EXPECT_EQ(Receive(h, &rc), full);
    EXPECT_EQ(rc, MAILBOX_CAPACITY);
    EXPECT_EQ(MailboxSend(h, "x", -1), -1);
}

TEST_F(Mailboxes, TooSmallBufferLosesTheMessageUntilTheNextSend)
{
    int h = MailboxCreate();
    EXPECT_EQ(Send(h, "0123456789"), 10);
    int rc = 0;
    Receive(h, &rc, 9);
    EXPECT_EQ(rc, -1);
    Receive(h, &rc); // not offered again: waits out and fails
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Send(h, "abc"), 3);
    EXPECT_EQ(Receive(h, &rc, 3), "abc");
}

TEST_F(Mailboxes, HandshakeSenderWaitsForTheConsumer)
{
    int h = MailboxCreate();
    EXPECT_EQ(SetMailboxTimeout(150), 150);
    EXPECT_EQ(Send(h, "one"), 3);
    auto t0 = Clock::now();
    EXPECT_EQ(Send(h, "two"), -1); // the first is not yet taken
    EXPECT_GE(MsSince(t0), 140);
    WakeAllMailboxes();
    t0 = Clock::now();
    EXPECT_EQ(Send(h, "three"), 5);
    EXPECT_LT(MsSince(t0), 100);

    int rc = 0;
    EXPECT_EQ(Receive(h, &rc), "three");
}

TEST_F(Mailboxes, HandshakeLosesNoLineToASlowConsumer)
{
    int h = MailboxCreate();
    SetMailboxTimeout(5000);
    WakeAllMailboxes();
    const int n = 200;
    std::vector<std::string> got;
    std::thread consumer([&] {
        int rc = 0;
        for (int i = 0; i < n; ++i) {
            std::string s = Receive(h, &rc);
            if (rc <= 0)
                break;
            got.push_back(s);
            if (i % 50 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int i = 0; i < n; ++i)
        ASSERT_GT(Send(h, "line " + std::to_string(i)), 0) << i;
    consumer.join();
    ASSERT_EQ(got.size(), size_t(n));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(got[size_t(i)], "line " + std::to_string(i));
}

// A consumer already waiting when a handshake run starts takes the run's
// first message; the slot must still be freed for the second.
TEST_F(Mailboxes, HandshakeStartingUnderAWaitingConsumerKeepsEveryLine)
{
    int h = MailboxCreate();
    std::vector<std::string> got;
    std::thread consumer([&] {
        int rc = 0;
        for (int i = 0; i < 2; ++i) {
            std::string s = Receive(h, &rc);
            if (rc > 0)
                got.push_back(s);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // waits without handshake
    WakeAllMailboxes();
    SetMailboxTimeout(2000);
    EXPECT_EQ(Send(h, "first"), 5);
    const auto t0 = Clock::now();
    EXPECT_EQ(Send(h, "second"), 6);
    EXPECT_LT(MsSince(t0), 1000);
    consumer.join();
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
}

// The owner may destroy its mailbox while the producer is still inside a send
// (or the consumer inside a receive): both return -1 at once, nothing is freed
// under them, and a new mailbox on the same handle gets none of the old traffic.
TEST_F(Mailboxes, DestroyReleasesWaitersAndKeepsTheMailboxAliveForThem)
{
    int h = MailboxCreate();
    SetMailboxTimeout(5000);
    ASSERT_EQ(Send(h, "pending"), 7); // the next send waits for the free slot

    std::atomic<int> sendRc{1};
    std::atomic<long long> sendMs{0};
    std::thread producer([&] {
        auto t0 = Clock::now();
        sendRc = Send(h, "late");
        sendMs = MsSince(t0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MailboxDestroy(h);
    producer.join();
    EXPECT_EQ(sendRc, -1);
    EXPECT_LT(sendMs, 4000);

    ASSERT_EQ(MailboxCreate(), h);
    std::atomic<int> recvRc{1};
    std::thread consumer([&] {
        char buf[64];
        recvRc = MailboxReceive(h, buf, sizeof buf);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = Clock::now();
    MailboxDestroy(h);
    consumer.join();
    EXPECT_EQ(recvRc, -1);
    EXPECT_LT(MsSince(t0), 4000);
}

TEST_F(Mailboxes, OwnersOpeningAndClosingTogetherNeverShareAHandle)
{
    std::atomic<bool> clash{false};
    std::vector<std::thread> owners;
    for (int t = 0; t < 4; ++t) {
        owners.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                int h = MailboxCreate();
                if (h <= 0)
                    continue;
                const std::string mine = std::to_string(t) + ":" + std::to_string(i);
                MailboxSend(h, mine.data(), int(mine.size()));
                char buf[64];
                int rc = MailboxReceive(h, buf, sizeof buf);
                if (rc != int(mine.size()) || std::string(buf, size_t(rc)) != mine)
                    clash = true;
                MailboxDestroy(h);
            }
        });
    }
    for (auto& th : owners)
        th.join();
    EXPECT_FALSE(clash);
}

} // namespace
