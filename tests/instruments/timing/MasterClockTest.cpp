// The master clock card device: its arithmetic, the polling on the stand-in
// library and the serial driver's clock, and the lost-signal alarm.
#include "instruments/RecordTestSupport.h"
#include "devices/Alarm.h"
#include "devices/links/CommDrvService.h"
#include "devices/DeviceTestSupport.h"
#include "devices/Sample.h"
#include "instruments/timing/MasterClockDevice.h"
#include "platform/Archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// Checks the clock card in two layers. The arithmetic tests build the inputs by hand and pass them
// to ComputeMasterClock, whose state argument carries one poll over to the next so that a rate can
// be formed. The device tests run CMasterClockDevice on a simulator file: Poll takes a status, a
// client's ProcessData turns it into a sample, and the correction also reaches the context's
// driver service. The remaining tests cover the alarm, the polling thread's end and the stored
// record.
constexpr std::int64_t kEpoch = 116444736000000000LL;

McrTime CardAt(int y, int mo, int d, int h, int mi, int s, std::int64_t count)
{
    McrTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.performanceCount = count;
    return t;
}

// Inputs whose counter 0 falls at the given UTC time (ms since 1970).
MasterClockInputs InputsAt(const McrTime& card, std::int64_t utcMsAtCountZero)
{
    MasterClockInputs in;
    in.card = card;
    in.gpsLock = 1;
    // At this frequency one count is one microsecond, so a count of 5000000 lies 5 s after the
    // base time.
    in.frequency = 1e6;
    in.referenceCount = 0;
    // The base time is in units of 100 ns, 10000 to the millisecond, shifted by kEpoch.
    in.baseTime = utcMsAtCountZero * 10000 + kEpoch;
    return in;
}

std::int64_t UtcMs(int y, int mo, int d, int h, int mi, int s, int ms)
{
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // timegm reads the fields as UTC, so the result doesn't depend on the machine's time zone. The
    // cast comes before the multiplication to keep the milliseconds in 64 bits.
    return static_cast<std::int64_t>(timegm(&t)) * 1000 + ms;
}

TEST(MasterClock, CorrectionIsThePcLagOfTheCardsSecond)
{
    MasterClockState state;
    // Card 10:00:05 (GPS), the PC's time of that second 10:00:04.750.
    auto in = InputsAt(CardAt(2026, 12, 14, 10, 0, 5, 0), UtcMs(2026, 12, 14, 10, 0, 4, 750));
    MasterClockResult r = ComputeMasterClock(in, state);
    // PC time minus card time: 04.750 - 05.000 s is -250 ms, negative while the PC lags.
    EXPECT_EQ(r.correctionMs, -250);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.rate, 0.0); // first computation
    // The stamp holds the PC's time of the card's second, hence 750 and not 0.
    EXPECT_EQ(r.cardStamp.millitm, 750);
    // Beyond 2038 the same.
    in = InputsAt(CardAt(2040, 3, 1, 0, 0, 0, 0), UtcMs(2040, 2, 29, 23, 59, 59, 900));
    // 2040 is a leap year, so 29 February 23:59:59.900 is 100 ms before the card's 1 March.
    EXPECT_EQ(ComputeMasterClock(in, state).correctionMs, -100);
}

TEST(MasterClock, RateFromTwoPolls)
{
    struct Case
    {
        const char* name;
        int secondsApart;
        std::int64_t countsApart;
        int interval;
        double rate;
    };
    // The rate is counts / (frequency * seconds) - 1: 1000010 counts in one second give 1e-5. When
    // the card's second has not moved, the polling interval is the divisor instead, so 500000
    // counts at interval 1 give -0.5.
    const Case cases[] = {
        {"one second, counts one frequency apart", 1, 1000000, 1, 0.0},
        {"one second, counter 10 us fast", 1, 1000010, 1, 1e-5},
        {"same card second: the interval stands in", 0, 2000000, 2, 0.0},
        {"same card second, interval 1", 0, 500000, 1, -0.5},
    };
    for (const Case& c : cases) {
        MasterClockState state;
        state.intervalSeconds = c.interval;
        const std::int64_t base = UtcMs(2026, 12, 14, 10, 0, 0, 0);
        // This call only fills the state with a first poll; its result is not needed.
        ComputeMasterClock(InputsAt(CardAt(2026, 12, 14, 10, 0, 0, 5000000), base), state);
        auto r = ComputeMasterClock(InputsAt(CardAt(2026, 12, 14, 10, 0, c.secondsApart, 5000000 + c.countsApart), base),
                                    state);
        EXPECT_NEAR(r.rate, c.rate, 1e-12) << c.name;
    }
}

TEST(MasterClock, DateSecondsDifferAlikeForTwoAndFourDigitYears)
{
    // Only differences are compared, as the starting point of the count is of no concern. 28
    // February to 1 March is one day in 2026 and two in 2024, and year 0 follows directly on 99.
    EXPECT_EQ(McrDateToSeconds(26, 3, 1, 0, 0, 0) - McrDateToSeconds(26, 2, 28, 0, 0, 0), 86400u);
    EXPECT_EQ(McrDateToSeconds(2024, 3, 1, 0, 0, 0) - McrDateToSeconds(2024, 2, 28, 0, 0, 0), 2u * 86400u);
    EXPECT_EQ(McrDateToSeconds(99, 12, 31, 23, 59, 59) + 1u, McrDateToSeconds(0, 1, 1, 0, 0, 0));
}

// A survey context with a real-time serial driver service whose clock runs.
struct ServiceContext : TestSurveyContext
{
    CCommDrvService service;
    ServiceContext() { service.InitTimeBase(); }
    // The getter is const but callers need a service they can change, since the correction is
    // written to it. The cast is valid because the contexts in these tests are not const objects.
    CCommDrvService* GetCommDrvService() const override { return const_cast<CCommDrvService*>(&service); }
};

class MasterClockDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "varnok-drivers";
        std::filesystem::create_directories(folder);
        SetSim("GpsLock=1\n");
    }
    void TearDown() override { std::filesystem::remove(folder / "mcrtime.sim"); }
    // Opening the stream empties the file, so a new body replaces the old one. The temporary
    // stream closes at the end of the statement, before a device can read the file.
    void SetSim(const std::string& body) { std::ofstream(folder / "mcrtime.sim") << body; }
    std::filesystem::path folder;
};

TEST_F(MasterClockDeviceTest, PollsTheCardAndPublishesTheCorrection)
{
    ServiceContext context;
    OpenSurveyScope open;
    auto dev = std::make_unique<CMasterClockDevice>();
    ASSERT_TRUE(dev->IsLibraryAvailable());
    EXPECT_EQ(dev->GetDriverVersionText(), "MCR driver v 2.5");
    EXPECT_EQ(dev->GetHwSignature(), "GPSPCI simulator");
    dev->m_useCorrection = 1;
    std::unique_ptr<CDeviceClient> client(dev->CreateDeviceClient(0));
    ASSERT_TRUE(dev->Poll());
    CSampleRing ring;
    ring.Allocate(4, 5);
    ASSERT_EQ(client->ProcessData(&ring), 1);
    int index;
    SampleRecord* s = ring.GetLatest(index);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->values[1], 1.0); // GPS lock
    EXPECT_EQ(s->values[3], 1.0); // correction used
    // The card follows the PC clock: well under a second apart.
    EXPECT_LT(std::abs(s->values[2]), 1000.0);
    // The service holds whole milliseconds, so the sample's value is cut to an int for the
    // comparison.
    EXPECT_EQ(context.service.GetTimeCorrection(), static_cast<int>(s->values[2]));
    // No new status: the client reports nothing after its wait.
    EXPECT_EQ(client->ProcessData(&ring), 0);
    // The client has used up the first status, so a second poll is needed before it can format a
    // line.
    ASSERT_TRUE(dev->Poll());
    std::string line;
    ASSERT_GT(client->GetStringTimeFormatted(line), 0);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    // The stamp takes 22 characters with its leading space and CR LF two more, so it begins 24
    // from the end. The space between date and time comes 9 later, at 15 from the end.
    EXPECT_EQ(line[line.size() - 24], ' '); // " mm/dd/yy hh:mm:ss.mmm" before CR LF
    EXPECT_EQ(line[line.size() - 15], ' ');
    std::string name;
    ASSERT_EQ(dev->GetChannelName(4, name), 1);
    EXPECT_EQ(name, "gpslate");
    EXPECT_EQ(dev->GetChannelName(5, name), 0);
    dev->SetAlias("MC");
    ASSERT_EQ(dev->GetDescription(name), 1);
    EXPECT_EQ(name, "MasterClock, MC");
    ASSERT_EQ(dev->GetShortDescription(name), 1);
    EXPECT_EQ(name, "MasterClock,MC");
    client.reset();
}

TEST_F(MasterClockDeviceTest, NoTimeBaseNoStatus)
{
    TestSurveyContext context;
    CMasterClockDevice dev;
    EXPECT_FALSE(dev.Poll());
}

TEST_F(MasterClockDeviceTest, LostSignalRaisesTheAlarmAndLockClearsIt)
{
    ServiceContext context;
    OpenSurveyScope open;
    SetSim("GpsLock=0\n");
    CMasterClockDevice dev;
    // Index 1 is the GPS lock, as in the sample above.
    const double lost[5] = {0, 0, 3, 0, 0};
    dev.CheckQuality(0, 5, lost);
    ASSERT_NE(dev.GetAlarmWindow(), nullptr);
    EXPECT_TRUE(dev.GetAlarmWindow()->IsVisible());
    EXPECT_EQ(dev.GetQualityConditions()[0].text, "Master Clock card lost GPS signal");
    EXPECT_EQ(dev.GetQualityConditions()[0].state, 1);
    const double locked[5] = {0, 1, 3, 1, 0};
    dev.CheckQuality(0, 5, locked);
    EXPECT_FALSE(dev.GetAlarmWindow()->IsVisible());
    // The condition stays in the list after the lock returns; only its state goes from 1 to 3.
    EXPECT_EQ(dev.GetQualityConditions()[0].state, 3);
}

TEST_F(MasterClockDeviceTest, StartedDeviceStopsItsThreadWhenDestroyed)
{
    ServiceContext context;
    OpenSurveyScope open;
    auto* dev = new CMasterClockDevice;
    open.survey->AddDevice(dev);
    EXPECT_EQ(dev->Start(), 1);
    const auto start = std::chrono::steady_clock::now();
    delete dev;
    // The destructor has to end the polling thread promptly; the bound catches one that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(MasterClockDeviceTest, RecordRoundTripsAndOtherVersionsFail)
{
    CMasterClockDevice out;
    out.m_intervalSeconds = 30;
    out.m_useCorrection = 1;
    std::vector<std::uint8_t> bytes = Store(out);
    CMasterClockDevice in;
    ASSERT_EQ(Load(in, bytes), CArchiveException::none);
    EXPECT_EQ(in.m_intervalSeconds, 30);
    EXPECT_EQ(in.m_useCorrection, 1);
    bytes[0] = 0;
    CMasterClockDevice bad;
    // Load returns the cause of the archive exception, so it is compared here, not caught.
    EXPECT_EQ(Load(bad, bytes), CArchiveException::badSchema);
}

} // namespace
