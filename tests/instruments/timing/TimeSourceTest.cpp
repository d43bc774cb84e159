// The time stamp source: PC clock, the serial driver's clock, and the time card
// through its simulator.
#include "instruments/timing/TimeSource.h"
#include "platform/DriverDevice.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "ManualClock.h"

namespace {

// The PC clock of these tests: 250 ms past a whole second, an hour east of
// UTC with daylight saving.
class TestClock : public ManualClock
{
public:
    TestClock()
    {
        ms = 1700000000250LL;
        timezoneMinutes = -60;
        dst = 1;
    }
};

class TimeSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "timecard-sim";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        SetDriverSimulatorFolder(folder.string());
        SetPcClock(&clock);
        SetTimeCardInUse(1);
        SetTraceSink([this](const std::string& s) {
            std::lock_guard l(m);
            traces.push_back(s);
        });
    }
    void TearDown() override
    {
        CloseTimeCard();
        SetTraceSink(nullptr);
        SetCommDrvClock(nullptr);
        SetPcClock(nullptr);
        SetDriverSimulatorFolder("");
        SetTimeCardInUse(1);
        std::filesystem::remove_all(folder);
    }
    void WriteSim(const std::string& name, const std::string& body)
    {
        std::ofstream(folder / (name + ".sim")) << "[Simulator]\nKind=timecard\n" << body;
    }
    bool Traced(const std::string& text)
    {
        std::lock_guard l(m);
        for (const auto& t : traces)
            if (t == text)
                return true;
        return false;
    }

    std::filesystem::path folder;
    TestClock clock;
    std::mutex m;
    std::vector<std::string> traces;
};

TEST_F(TimeSourceTest, WithoutACardThePcClockOrTheDriverClock)
{
    EXPECT_EQ(OpenTimeCard(), 0);
    EXPECT_EQ(IsTimeCardInUse(), 0);
    TimeStamp t;
    GetTimeStamp(t);
    EXPECT_EQ(t.time, 1700000000);
    EXPECT_EQ(t.millitm, 250);
    EXPECT_EQ(t.timezone, -60);
    SetCommDrvClock([](TimeStamp& out) {
        out.time = 42;
        out.millitm = 7;
        return 1;
    });
    GetTimeStamp(t);
    EXPECT_EQ(t.time, 42);
    SetCommDrvClock([](TimeStamp&) { return 0; }); // service not ready
    GetTimeStamp(t);
    EXPECT_EQ(t.time, 1700000000);
}

TEST(TimeCardSeconds, FebruaryAndMarchAre28DaysApartInEveryYear)
{
    for (int year = 0; year < 10000; year += 7) {
        TimeCardRecord feb, mar;
        feb.year = mar.year = static_cast<std::int16_t>(year);
        feb.month = 2;
        mar.month = 3;
        feb.day = mar.day = 1;
        EXPECT_EQ(TimeCardSeconds(mar) - TimeCardSeconds(feb), 28u * 86400u) << year;
    }
}

TEST_F(TimeSourceTest, CardStampsFollowTheCardFromThePcTimeOfOpening)
{
    // The card runs 1000.5 s ahead of the PC: only its rate and its own
    // milliseconds count, the date and time of day are the PC's at opening.
    WriteSim("wdjdrv2", "OffsetSeconds=1000\nOffsetMs=500\n");
    ASSERT_EQ(OpenTimeCard(), 1);
    TimeStamp t;
    GetTimeStamp(t);
    EXPECT_EQ(t.time, 1700000000);
    EXPECT_EQ(t.millitm, 750);
    clock.ms += 5500;
    clock.timezoneMinutes = 0; // daylight saving ended since: the stamps keep the opening's fields
    clock.dst = 0;
    GetTimeStamp(t);
    EXPECT_EQ(t.time, 1700000006);
    EXPECT_EQ(t.millitm, 250);
    EXPECT_EQ(t.timezone, -60);
    EXPECT_EQ(t.dstflag, 1);
}

TEST_F(TimeSourceTest, CardSecondsThatWrapStillGiveTheRightTime)
{
    // Find a card date whose 32-bit card seconds are 10 s short of wrapping.
    long long cardEpoch = -1;
    for (int year = 2000; year < 2400 && cardEpoch < 0; ++year) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        TimeCardRecord jan1;
        jan1.year = static_cast<std::int16_t>(year);
        jan1.month = 1;
        jan1.day = 1;
        const std::uint32_t k = 0u - 10u - TimeCardSeconds(jan1);
        if (k < (leap ? 59u : 364u) * 86400u) { // before any leap day
            tm t{};
            t.tm_year = year - 1900;
            t.tm_mon = 0;
            t.tm_mday = 1;
            cardEpoch = static_cast<long long>(timegm(&t)) + k;
        }
    }
    ASSERT_GT(cardEpoch, 0);
    // The PC and the card agree; the date lies wherever the wrap falls, past
    // 2038 most likely, where 32-bit PC seconds would have gone wrong too.
    const long long pc = cardEpoch;
    clock.ms = pc * 1000;
    WriteSim("wdjdrv0", "OffsetSeconds=0\n");
    ASSERT_EQ(OpenTimeCard(), 1);
    clock.ms += 20000; // the card's count wraps on the way
    TimeStamp t;
    GetTimeStamp(t);
    EXPECT_EQ(t.time, pc + 20);
}

TEST_F(TimeSourceTest, AFailingCardFallsBackToThePcClockAndSaysSo)
{
    WriteSim("wdjdrv", "FailReads=1\n");
    EXPECT_EQ(OpenTimeCard(), 0);
    EXPECT_TRUE(Traced("IOCTL_WDJ_REQUEST, Error 5 pt1\n"));
    TimeStamp t;
    GetTimeStamp(t);
    EXPECT_EQ(t.time, 1700000000);
    EXPECT_TRUE(Traced("IOCTL_WDJ_REQUEST, Error 5 pt2\n"));
}

TEST_F(TimeSourceTest, GetTimeStampIsSafeOnManyThreads)
{
    WriteSim("wdjdrv1", "OffsetSeconds=3\n");
    ASSERT_EQ(OpenTimeCard(), 1);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                TimeStamp t;
                GetTimeStamp(t);
                if (t.time < 1700000000 || t.time > 1700000100)
                    ++bad;
            }
        });
    for (int k = 0; k < 50; ++k)
        clock.ms += 1000;
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
