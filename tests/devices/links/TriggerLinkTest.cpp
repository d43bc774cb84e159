// The triggered link on a pseudo-terminal: records stamped with their trigger
// time and followed by their delay, the reset after missing records,
// suspension, the poll mode on the timer; blocks handed over by a driver port.
#include "ManualClock.h"
#include "devices/PtyFixture.h"
#include "devices/links/SerialBinTrigger.h"
#include "devices/links/SerialClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <atomic>

namespace {

constexpr int kCom = 204;
constexpr int kBaud = 12;
const std::string kRecord = "ABCDEFGHIJKLMNO"; // 15 data bytes

std::int32_t DelayOf(const char* record)
{
    std::uint32_t u = 0;
    for (int b = 0; b < 4; ++b)
        u |= static_cast<std::uint32_t>(static_cast<unsigned char>(record[15 + b])) << (8 * b);
    return static_cast<std::int32_t>(u);
}

// Lets a test hold the ring as a slow reader would.
class CTestTrigger : public CSerialBinTrigger
{
public:
    // The reader thread must stop before this object's part of it goes.
    ~CTestTrigger() override { CloseConnection(); }
    using CSerial::m_ringMutex;
};

class TriggerLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.slavePath.empty());
        RegisterComPortPath(kCom, pty.slavePath);
        SetPcClock(&clock);
        link = std::make_unique<CTestTrigger>();
        link->SetTimerClock(&timerClock);
        link->SetTrigger(kBaud, kCom - 1, "T", 1, 1000, 15, 0);
        ASSERT_EQ(link->Init(kBaud, kCom - 1, 0, 0, 8), 1);
        ASSERT_NE(link->Open(kBaud, kCom - 1, 0, 0, 8), 0);
        ASSERT_EQ(reader.AttachToLink(link.get(), 1, 64, -1), 1);
    }
    void TearDown() override
    {
        link.reset();
        SetPcClock(nullptr);
        RegisterComPortPath(kCom, "");
    }
    // One tick at the given PC time; the trigger bytes the instrument got.
    std::string Tick(long long atMs)
    {
        clock.ms = atMs;
        link->OnTimerTick();
        return pty.Read(1, 20); // the trigger is written before the tick returns
    }
    // Sends a record and waits until the reader can take it.
    std::string ReadRecord(double* t)
    {
        char buf[128];
        std::string got;
        WaitUntil([&] {
            const int n = reader.ReadLineTimed(buf, t);
            if (n > 0)
                got.assign(buf, static_cast<size_t>(n));
            return n != 0;
        });
        return got;
    }

    Pty pty;
    ManualClock clock;
    CManualTimerClock timerClock;
    std::unique_ptr<CTestTrigger> link;
    CSerialClient reader;
};

TEST_F(TriggerLinkTest, RecordsCarryTheirTriggerTimeAndDelay)
{
    EXPECT_EQ(link->GetLinkType(), LINK_TYPE_DRIVER);
    EXPECT_EQ(link->GetTriggerMode(), 1);
    EXPECT_EQ(link->GetRecordLength(), 19);
    ASSERT_EQ(link->StartTimer(), 1);
    EXPECT_TRUE(link->IsTimerRunning());

    EXPECT_EQ(Tick(5000000), "T");
    EXPECT_EQ(Tick(5001000), "T");
    EXPECT_EQ(link->m_nTriggers.load(), 2);
    clock.ms = 5001250;
    pty.Write(kRecord + kRecord);

    double t = 0;
    std::string r = ReadRecord(&t);
    ASSERT_EQ(r.size(), 19u);
    EXPECT_EQ(r.substr(0, 15), kRecord);
    EXPECT_EQ(t, 5000000.0);
    EXPECT_EQ(DelayOf(r.data()), 1250);
    r = ReadRecord(&t);
    ASSERT_EQ(r.size(), 19u);
    EXPECT_EQ(t, 5001000.0);
    EXPECT_EQ(DelayOf(r.data()), 250);
    EXPECT_EQ(link->m_nRecords.load(), 2);

    // The timer itself drives the ticks.
    ASSERT_TRUE(timerClock.WaitForSleepers(1));
    timerClock.Advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(pty.Read(1, 2000), "T");
    ASSERT_TRUE(WaitUntil([&] { return link->m_nTriggers.load() == 3; }));
    EXPECT_EQ(link->CloseConnection(), 1);
    EXPECT_FALSE(link->IsTimerRunning());
}

TEST_F(TriggerLinkTest, MissingRecordsResetTheLinkForTwentyTicks)
{
    ASSERT_EQ(link->StartTimer(), 1);
    for (int i = 0; i < 21; ++i)
        ASSERT_EQ(Tick(1000000 + i * 1000), "T") << i;
    pty.Write(kRecord);
    ASSERT_TRUE(WaitUntil([&] { return link->GetRestoreCount() == 20; }));
    EXPECT_EQ(link->m_nTriggers.load(), 0);
    EXPECT_EQ(link->m_nRecords.load(), 0);
    EXPECT_EQ(reader.GetUnreadBytes(), 0);

    TimeStamp at{};
    at.time = 1100;
    // While the link recovers, bytes are dropped and no trigger goes out.
    EXPECT_EQ(link->ProcessDriverData(kRecord.data(), 15, at), 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Tick(1100000 + i * 1000), "") << i;
    EXPECT_EQ(link->GetRestoreCount(), 0);
    EXPECT_EQ(reader.GetUnreadBytes(), 0);

    EXPECT_EQ(Tick(1200000), "T");
    clock.ms = 1200040;
    pty.Write(kRecord);
    double t = 0;
    const std::string r = ReadRecord(&t);
    ASSERT_EQ(r.size(), 19u);
    EXPECT_EQ(t, 1200000.0);
    EXPECT_EQ(DelayOf(r.data()), 40);
}

TEST_F(TriggerLinkTest, RecordErrorFromTheDeviceFlushesAtTheNextRecord)
{
    link->m_iMissingTriggers.store(3);
    link->SetSyncMode(1);
    EXPECT_EQ(link->GetSyncMode(), 1);
    ASSERT_EQ(link->StartTimer(), 1);
    ASSERT_EQ(Tick(2000000), "T");
    link->SetRecordError(1);
    pty.Write(kRecord);
    ASSERT_TRUE(WaitUntil([&] { return link->GetRestoreCount() == 3; }));
    EXPECT_EQ(link->GetRecordError(), 0);
    EXPECT_EQ(link->m_nRecords.load(), 0);
    EXPECT_EQ(reader.GetUnreadBytes(), 0);
    // Counting starts anew once the link has recovered.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Tick(2001000 + i * 1000), "") << i;
    EXPECT_EQ(Tick(2010000), "T");
    pty.Write(kRecord);
    double t = 0;
    EXPECT_EQ(ReadRecord(&t).size(), 19u);
    EXPECT_EQ(t, 2010000.0);
}

TEST_F(TriggerLinkTest, RingHeldTooLongResetsWithoutPairingOldTriggers)
{
    ASSERT_EQ(link->StartTimer(), 1);
    ASSERT_EQ(Tick(4000000), "T");
    ASSERT_EQ(Tick(4001000), "T");

    // A reader holds the ring past the link's 5 s patience.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        std::lock_guard lock(link->m_ringMutex);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    TimeStamp at{};
    at.time = 4002;
    EXPECT_EQ(link->ProcessDriverData(kRecord.data(), 15, at), 0);
    release = true;
    holder.join();
    EXPECT_EQ(link->GetRestoreCount(), 20);

    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Tick(4100000 + i * 1000), "") << i;
    EXPECT_EQ(Tick(4200000), "T");
    // The first record after the restore belongs to the new trigger, not to
    // the two sent before the reset.
    at.time = 4200;
    at.millitm = 60;
    EXPECT_EQ(link->ProcessDriverData(kRecord.data(), 15, at), 1);
    char buf[128];
    double t = 0;
    ASSERT_EQ(reader.ReadLineTimed(buf, &t), 19);
    EXPECT_EQ(t, 4200000.0);
    EXPECT_EQ(DelayOf(buf), 60);
}

TEST_F(TriggerLinkTest, RecordWithoutATriggerResets)
{
    ASSERT_EQ(link->StartTimer(), 1);
    TimeStamp at{};
    at.time = 2000;
    EXPECT_EQ(link->ProcessDriverData(kRecord.data(), 15, at), 0);
    EXPECT_EQ(link->GetRestoreCount(), 20);

    // A driver port hands the completion time with the bytes.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Tick(3000000), "");
    EXPECT_EQ(Tick(3000000), "T");
    at.time = 3000;
    at.millitm = 75;
    EXPECT_EQ(link->ProcessDriverData(kRecord.data(), 15, at), 1);
    char buf[128];
    double t = 0;
    ASSERT_EQ(reader.ReadLineTimed(buf, &t), 19);
    EXPECT_EQ(t, 3000000.0);
    EXPECT_EQ(DelayOf(buf), 75);
}

TEST_F(TriggerLinkTest, SuspendedLinkNeitherTriggersNorAssembles)
{
    ASSERT_EQ(link->StartTimer(), 1);
    EXPECT_EQ(Tick(7000000), "T");
    link->SetSuspended(1);
    EXPECT_EQ(Tick(7001000), "");
    EXPECT_EQ(link->m_nTriggers.load(), 1);
    clock.ms = 7001500;
    pty.Write(kRecord);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reader.GetUnreadBytes(), 0);
    // Held in the port, not lost: they are assembled once triggering resumes.
    link->SetSuspended(0);
    double t = 0;
    const std::string r = ReadRecord(&t);
    ASSERT_EQ(r.size(), 19u);
    EXPECT_EQ(t, 7000000.0);
}

TEST_F(TriggerLinkTest, PollModeReceivesLines)
{
    CSerialClient lines;
    ASSERT_EQ(lines.AttachToLink(link.get(), 1, 64, '\r'), 1);
    link->SetTriggerModeValue(2);
    EXPECT_EQ(link->GetRecordLength(), 0);
    ASSERT_EQ(link->OpenWithRetry(), 1);
    ASSERT_TRUE(timerClock.WaitForSleepers(1));
    timerClock.Advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(pty.Read(1, 2000), "T");
    pty.Write("12.5,3\r");
    char buf[128];
    double t = 0;
    int n = 0;
    ASSERT_TRUE(WaitUntil([&] { return (n = lines.ReadLineTimed(buf, &t)) != 0; }));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "12.5,3\r");
}

TEST(DriverBlocks, StoredWholeWithTheirStampOrDroppedWhole)
{
    constexpr int kPort = 205;
    Pty pty;
    ASSERT_FALSE(pty.slavePath.empty());
    RegisterComPortPath(kPort, pty.slavePath);
    {
        CWSCSSerialConnection link;
        ASSERT_EQ(link.Init(kBaud, kPort - 1, 0, 0, 8), 1);
        ASSERT_NE(link.Open(kBaud, kPort - 1, 0, 0, 8), 0);
        CSerialClient reader;
        ASSERT_EQ(reader.AttachToLink(&link, 1, 64, '\n'), 1);
        TimeStamp at{};
        at.time = 4000;
        at.millitm = 5;
        EXPECT_EQ(link.ProcessDriverData("abc\n", 4, at), 1);
        char buf[128];
        double t = 0;
        ASSERT_EQ(reader.ReadLineTimed(buf, &t), 4);
        EXPECT_EQ(std::string(buf, 4), "abc\n");
        EXPECT_EQ(t, 4000005.0);
        EXPECT_EQ(reader.GetLastLineTime(), 4000005.0);

        const std::string big(LINK_RING_SIZE - 8, 'x');
        EXPECT_EQ(link.ProcessDriverData(big.data(), static_cast<int>(big.size()), at), 1);
        EXPECT_EQ(link.ProcessDriverData("0123456789\n", 11, at), 0); // no room before the reader
        EXPECT_EQ(reader.GetUnreadBytes(), static_cast<int>(big.size()));
    }
    RegisterComPortPath(kPort, "");
}

} // namespace
