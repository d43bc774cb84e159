// The pulse-per-second and trigger devices on the simulated time card and
// counter board.
#include "devices/Alarm.h"
#include "devices/DeviceClient.h"
#include "devices/DeviceTestSupport.h"
#include "devices/links/Interrupt.h"
#include "devices/Sample.h"
#include "instruments/timing/PpsDevice.h"
#include "instruments/timing/TimeSource.h"
#include "instruments/timing/TriggerDevice.h"
#include "platform/Archive.h"
#include "platform/DriverDevice.h"

#include "instruments/RecordTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

// Runs the pulse-per-second and trigger devices on simulated boards described by small .sim files.
// A test writes its files before it starts the device, then polls a client through Collect until
// enough samples have come. A trigger device goes further: its start leaves a thread that waits
// for the devices of the survey to run, so printer clients are created next and WaitTriggerThread
// shows when that thread is done. Failures appear either as texts in the message recorder or as
// lines in the alarm window. Devices made with new are removed before they are deleted.
IMPLEMENT_SERIAL(CTestDevice, CDevice, 1)

namespace {

std::string AlarmLine(CDevice* device)
{
    // GetLines fills three lines, of which the tests compare the first. The device must already
    // have its alarm window.
    std::string lines[3];
    device->GetAlarmWindow()->GetLines(lines);
    return lines[0];
}

class TimingDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "timing-sim";
        // Clears files left by an interrupted run, since a stray board file would change the tests
        // that expect no board.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        SetDriverSimulatorFolder(folder.string());
        // Shortens the trigger's pauses to a twentieth, which lets its time-out run out well
        // within the waits used here. The scale is static, so TearDown has to put it back.
        CTriggerDevice::SetPauseScale(0.05);
    }
    void TearDown() override
    {
        CTriggerDevice::SetPauseScale(1.0);
        // The time card is shared by the whole program; left open, it would carry over into the
        // next test.
        CloseTimeCard();
        SetDriverSimulatorFolder("");
        std::filesystem::remove_all(folder);
    }
    void WriteSim(const std::string& name, const std::string& body)
    {
        std::ofstream(folder / (name + ".sim")) << "[Simulator]\n" << body;
    }
    // Samples the client yields within the time-out.
    static int Collect(CDeviceClient& client, CSampleRing& ring, int wanted, int timeoutMs = 5000)
    {
        int got = 0;
        // The deadline is looked at only between calls, so one ProcessData call may overrun it. On
        // a time-out the count returned is lower than wanted, and the caller's comparison fails.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got < wanted && std::chrono::steady_clock::now() < end)
            if (client.ProcessData(&ring) > 0)
                ++got;
        return got;
    }

    std::filesystem::path folder;
    OpenSurveyScope open;
    TestSurveyContext context;
    MessageRecorder messages;
};

TEST_F(TimingDeviceTest, EventLineGivesOneZeroSampleAndTheFailureMarkRaisesTheAlarm)
{
    CPpsDevice pps;
    CTriggerDevice trigger;
    struct Case
    {
        CDevice* dev;
        const char* alarm;
    };
    const Case cases[] = {
        {&pps, "Error PPS filtering: filtering shuts off.\nPlease restart survey if you want to restore."},
        {&trigger, "Error Trigger Pulse filtering: filtering shuts off.\n Please restart survey if you want filtering"},
    };
    for (const Case& c : cases) {
        CDevice& dev = *c.dev;
        CSampleRing ring;
        ring.Allocate(4, 1);
        // Without a ring the line is refused with -1, even though its text is a valid event.
        EXPECT_EQ(dev.ParseString("PPS ", 1234.0, nullptr, 4), -1);
        ASSERT_EQ(dev.ParseString("PPS 17 x", 1234.0, &ring, 8), 1);
        int index;
        SampleRecord* s = ring.GetLatest(index);
        ASSERT_NE(s, nullptr);
        // The 17 in the line is not kept: a pulse is recorded by its time alone, with the value 0.
        EXPECT_EQ(s->values[0], 0.0);
        EXPECT_EQ(s->time, 1234.0);
        ASSERT_NE(dev.GetAlarmWindow(), nullptr);
        // The first event creates the alarm window but leaves it hidden.
        EXPECT_FALSE(dev.GetAlarmWindow()->IsVisible());
        ASSERT_EQ(dev.ParseString("EPS ", 2234.0, &ring, 4), 1);
        // The failure mark is still a pulse: it adds a sample at its own time besides showing the
        // alarm.
        EXPECT_EQ(ring.GetLatest(index)->time, 2234.0) << c.alarm;
        EXPECT_TRUE(dev.GetAlarmWindow()->IsVisible());
        EXPECT_EQ(AlarmLine(&dev), c.alarm);
    }
}

TEST_F(TimingDeviceTest, DescriptionsAreTypeNameAndAlias)
{
    CPpsDevice pps;
    pps.SetAlias("P1");
    CTriggerDevice trigger;
    trigger.SetAlias("T1");
    std::string text;
    ASSERT_EQ(pps.GetDescription(text), 1);
    EXPECT_EQ(text, "PpsDevice, P1");
    ASSERT_EQ(pps.GetShortDescription(text), 1);
    // The short form differs from the long one only in having no space after the comma.
    EXPECT_EQ(text, "PpsDevice,P1");
    ASSERT_EQ(trigger.GetDescription(text), 1);
    EXPECT_EQ(text, "TriggerDevice, T1");
    ASSERT_EQ(trigger.GetShortDescription(text), 1);
    EXPECT_EQ(text, "TriggerDevice,T1");
}

TEST_F(TimingDeviceTest, PpsDeviceRecordsTheCardsPulses)
{
    // The simulated pulse period equals the filter interval set below, so the filter has no reason
    // to drop pulses.
    WriteSim("wdjdrv", "Kind=timecard\nYear1601=1\nEventPeriodMs=40\n");
    ASSERT_EQ(OpenTimeCard(), 1);
    auto* dev = new CPpsDevice;
    dev->SetAlias("PPS");
    dev->m_filterMode = 1;
    dev->m_interval = 40;
    open.survey->AddDevice(dev);
    ASSERT_EQ(dev->Start(), 1);
    EXPECT_TRUE(messages.texts.empty());
    std::unique_ptr<CDeviceClient> client(dev->CreateDeviceClient(0));
    ASSERT_TRUE(client);
    CSampleRing ring;
    ring.Allocate(16, 1);
    ASSERT_EQ(Collect(*client, ring, 3), 3);
    int index;
    const double last = ring.GetLatest(index)->time;
    // The simulated pulses fall on multiples of 40 ms. A time taken on arrival instead of from the
    // card would leave a remainder.
    EXPECT_EQ(std::fmod(last, 40.0), 0.0); // each sample sits on a pulse
    // The client goes before the device it was created from.
    client.reset();
    dev->Remove();
    delete dev;
}

TEST_F(TimingDeviceTest, PpsDeviceWithoutTheCardSaysSoOnceAndStarts)
{
    // A failed start would send the survey into the device-configuration loop.
    auto* dev = new CPpsDevice;
    dev->SetAlias("P1");
    open.survey->AddDevice(dev);
    EXPECT_EQ(dev->Start(), 1);
    EXPECT_EQ(dev->Start(), 1);
    // Two starts but one message: the device remembers that it has already reported the card.
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_NE(messages.texts[0].find("P1"), std::string::npos);
    dev->Remove();
    delete dev;

    // Playback opens no card and says nothing.
    messages.texts.clear();
    open.survey->m_playback = 1;
    auto* played = new CPpsDevice;
    played->SetAlias("P2");
    open.survey->AddDevice(played);
    EXPECT_EQ(played->Start(), 1);
    EXPECT_TRUE(messages.texts.empty());
    played->Remove();
    delete played;
    open.survey->m_playback = 0;
}

TEST_F(TimingDeviceTest, RecordsRoundTripAndOtherVersionsFail)
{
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        CPpsDevice pps;
        pps.m_filterMode = 1;
        // 999.5 has an exact binary form, so it can be compared for equality after loading.
        pps.m_interval = 999.5;
        pps.m_tolerance = 3;
        pps.Serialize(ar);
        CTriggerDevice trig;
        trig.m_counter = 4;
        trig.m_periodMs = 250;
        trig.m_synchronize = 1;
        trig.m_tolerance = 2.5;
        trig.Serialize(ar);
    }
    std::vector<std::uint8_t> bytes = f.Detach();
    {
        CMemFile in(bytes);
        CArchive ar(&in, CArchive::load);
        CPpsDevice pps;
        pps.Serialize(ar);
        EXPECT_EQ(pps.m_filterMode, 1);
        EXPECT_EQ(pps.m_interval, 999.5);
        EXPECT_EQ(pps.m_tolerance, 3);
        CTriggerDevice trig;
        trig.Serialize(ar);
        EXPECT_EQ(trig.m_counter, 4);
        EXPECT_EQ(trig.m_periodMs, 250);
        EXPECT_EQ(trig.IsLoggingSynchronizedWithTrigger(), 1);
        EXPECT_EQ(trig.m_tolerance, 2.5);
    }
    bytes[0] = 2;
    CMemFile in(bytes);
    CArchive ar(&in, CArchive::load);
    CPpsDevice pps;
    EXPECT_THROW(pps.Serialize(ar), CArchiveException);

    // the trigger record too: version 2 is one past the newest
    CTriggerDevice trig;
    std::vector<std::uint8_t> record = Store(trig);
    // The untouched record loads, so the failure below comes from the version byte alone.
    ASSERT_EQ(Load(trig, record), CArchiveException::none);
    record[0] = 2;
    CTriggerDevice newer;
    EXPECT_EQ(Load(newer, record), CArchiveException::badSchema);
}

TEST_F(TimingDeviceTest, PulseRequestCarriesMicroseconds)
{
    std::int32_t r[5];
    // Times go in as milliseconds and come out as microseconds: the period of 100 becomes 100000
    // and a width of 1 becomes 1000.
    MakePulseRequest(2, 100, 1, 1, r);
    EXPECT_EQ(r[0], 2);
    EXPECT_EQ(r[1], 3);
    EXPECT_EQ(r[2], 100000);
    EXPECT_EQ(r[3], 1000);
    EXPECT_EQ(r[4], 1);
}

TEST_F(TimingDeviceTest, TriggerStartsTheBoardOnceEveryDeviceRunsAndRecordsEachPulse)
{
    WriteSim("KeithlDrv", "Kind=counter\n");
    auto* dev = new CTriggerDevice;
    dev->SetAlias("TRG");
    dev->m_periodMs = 20;
    open.survey->AddDevice(dev);
    // Start succeeds before any pulse is given; the board waits for the trigger thread.
    ASSERT_EQ(dev->Start(), 1);
    // This sets the survey's devices running, which is the condition the trigger thread waits for.
    open.survey->CreatePrinterClients();
    ASSERT_TRUE(dev->WaitTriggerThread(5000));
    // The wait above also ends when the thread has given up, so the hidden alarm is what shows
    // that the board started.
    EXPECT_FALSE(dev->GetAlarmWindow()->IsVisible()) << AlarmLine(dev);
    std::unique_ptr<CDeviceClient> client(dev->CreateDeviceClient(0));
    CSampleRing ring;
    ring.Allocate(16, 1);
    EXPECT_EQ(Collect(*client, ring, 2), 2);
    client.reset();
    // The stop of the generator completes the pending event read.
    const auto start = std::chrono::steady_clock::now();
    dev->Remove();
    // A read left pending would hold up Remove; the bound makes that visible.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    delete dev;
}

TEST_F(TimingDeviceTest, TriggerAlarms)
{
    struct Case
    {
        const char* name;
        const char* sim;
        bool addIdleDevice;
        const char* alarm;
    };
    // The first case stops at the wait for the devices, before the board is asked for pulses. The
    // second has no idle device, so it passes that wait and fails at the board.
    const Case cases[] = {
        {"a device never runs", "Kind=counter\n", true, "Trigger timeout: not all devices are ready."},
        {"the board refuses", "Kind=counter\nFailPulse=1\n", false, "Error starting CTM-10 multifunction card."},
    };
    for (const Case& c : cases) {
        WriteSim("KeithlDrv", c.sim);
        CTestDevice* idle = nullptr;
        if (c.addIdleDevice) {
            idle = new CTestDevice;
            open.survey->AddDevice(idle);
        }
        auto* dev = new CTriggerDevice;
        dev->SetAlias("TRG");
        open.survey->AddDevice(dev);
        ASSERT_EQ(dev->Start(), 1) << c.name;
        dev->CreatePrinterClient(); // the idle device gets no processing thread
        // True means only that the thread has ended, which it does in both failures; the alarm
        // text tells them apart.
        ASSERT_TRUE(dev->WaitTriggerThread(5000)) << c.name;
        EXPECT_TRUE(dev->GetAlarmWindow()->IsVisible()) << c.name;
        EXPECT_EQ(AlarmLine(dev), c.alarm) << c.name;
        dev->Remove();
        delete dev;
        // The idle device must leave the survey, or the second case would time out as well and
        // never reach the board.
        if (idle) {
            idle->Remove();
            delete idle;
        }
    }
}

TEST_F(TimingDeviceTest, TriggerWithoutTheBoardRefusesToStart)
{
    auto* dev = new CTriggerDevice;
    open.survey->AddDevice(dev);
    // With no simulator file the board can't be opened. Unlike the pulse-per-second device, which
    // starts without its card, the trigger refuses and keeps no link.
    EXPECT_EQ(dev->Start(), 0);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Can not open Keithley CM-10 device.\nPlease check kei.sys driver started.");
    EXPECT_EQ(dev->GetLink(), nullptr);
    dev->Remove();
    delete dev;
}

TEST_F(TimingDeviceTest, TriggerTakesPulseTimesFromTheCardWhenTheSettingSaysSo)
{
    // Set before Start, because the link is opened there and its source is chosen from this
    // setting.
    context.settings.keithleyIntDevice = 1;
    WriteSim("KeithlDrv", "Kind=counter\n");
    // Both boards are needed: the counter board gives the pulses and the time card supplies their
    // times.
    WriteSim("wdjdrv0", "Kind=timecard\nYear1601=1\nEventPeriodMs=30\n");
    auto* dev = new CTriggerDevice;
    open.survey->AddDevice(dev);
    ASSERT_EQ(dev->Start(), 1);
    auto* link = dynamic_cast<CInterrupt*>(dev->GetLink());
    ASSERT_NE(link, nullptr);
    // The selector shows that the link reads the card; the hidden alarm further down shows that
    // the counter board was started too.
    EXPECT_EQ(link->GetSelector(), INT_SELECTOR_CARD_FIRST);
    EXPECT_EQ(link->GetEventText(), "TRIG \n");
    open.survey->CreatePrinterClients();
    ASSERT_TRUE(dev->WaitTriggerThread(5000));
    EXPECT_FALSE(dev->GetAlarmWindow()->IsVisible()) << AlarmLine(dev);
    dev->Remove();
    delete dev;
}

} // namespace
