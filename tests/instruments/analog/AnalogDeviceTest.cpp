// The analog board as a survey device: start and its messages, the readers
// and the data-file line, the survey-file records.
#include "ManualClock.h"
#include "devices/DeviceTestSupport.h"
#include "devices/Sample.h"
#include "drivers/drvlnx32/DrvLnx32Api.h"
#include "instruments/analog/AnalogDevice.h"
#include "instruments/analog/AnalogDriverName.h"
#include "platform/Archive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;

template <class Fn>
Bytes Store(Fn fn)
{
    CMemFile f;
    {
        // The archive lives in its own scope so that it is finished with the file before Detach
        // takes the bytes.
        CArchive ar(&f, CArchive::store);
        fn(ar);
    }
    return f.Detach();
}

// Loads the bytes into an object and returns the archive error, or none. Other exceptions pass
// through and fail the calling test.
int CauseOf(const Bytes& bytes, CObject& into)
{
    try {
        CMemFile f(bytes);
        CArchive ar(&f, CArchive::load);
        into.Serialize(ar);
    } catch (const CArchiveException& e) {
        return e.m_cause;
    }
    return CArchiveException::none;
}

// Overwrites four bytes with v, low byte first as the records hold it: 1 becomes 1, 0, 0, 0. The
// caller must leave at least four bytes from at. The cast to unsigned keeps the shifts well
// defined for negative values.
void PutInt(Bytes& b, std::size_t at, int v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(static_cast<unsigned>(v) >> (8 * i));
}

// Sets TZ for one test and puts the old zone back.
class ZoneScope
{
public:
    explicit ZoneScope(const char* zone)
    {
        // The old value is copied at once, because the pointer from getenv may no longer hold
        // after setenv. m_had tells an unset TZ from an empty one.
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_had = true;
        setenv("TZ", zone, 1);
        // The C library works from its own copy of the zone, so tzset must follow each change of
        // TZ.
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// Runs a CAnalogDevice on the simulated driver with a clock that moves only when a test moves it.
// Settings are written before a device starts; buffers then arrive through BufferFull, and message
// boxes land in boxes for comparison. TearDown undoes the process-wide settings so that later
// tests start from the usual state.
class AnalogDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "varnok-drivers";
        std::filesystem::create_directories(folder);
        SetSim("Manual=1\nWave=0\nSignal0=1.5\nSignal1=-2.25\nSignal15=7\n");
        SetDriverLinxDllName("KMB1700.DLL");
        SetPcClock(&clock);
    }
    void TearDown() override
    {
        // The clock is a member of the fixture, so the global pointer to it must be cleared before
        // the fixture is destroyed.
        SetPcClock(nullptr);
        SetDriverLinxLibrary("");
        std::filesystem::remove(folder / "drvlnx32.sim");
    }
    void SetSim(const std::string& body) { std::ofstream(folder / "drvlnx32.sim") << body; }

    static void BufferFull(CAnalogDevice& d, int index)
    {
        // The window handle is the address of the notification target in integer form. GetAnalog
        // is null until a start has made the board, so call this only on a started device.
        auto* target =
            reinterpret_cast<DrvLnxNotifyTarget*>(static_cast<std::uintptr_t>(d.GetAnalog()->WindowHandle()));
        // The buffer index travels in the bits from 16 up: index 3 is sent as 0x30000.
        target->post(target->context, kDrvLnxMessage, kDrvLnxBufferFilled, static_cast<std::uint32_t>(index) << 16);
    }

    TestSurveyContext context;
    MessageRecorder boxes;
    std::filesystem::path folder;
    ManualClock clock;
};

TEST(AnalogLine, SixteenValuesThenLocalTimeWithMillisecondsAndCrLf)
{
    // 1700000000 s is 22:13:20 UTC on 14 November 2023; a fixed zone five hours behind makes it
    // 17:13:20 wherever the test runs.
    ZoneScope zone("EST5");
    AnalogRecord r{};
    const float volts[16] = {1.5f, -2.25f, 0.0f, 7.0f, 0.123456f, -0.000001f, 10.0f, -10.0f,
                             0.5f, 0.25f,  0.125f, 3.0f, 4.0f,     5.0f,       6.0f,  9.99999f};
    std::copy(std::begin(volts), std::end(volts), r.volts);
    r.time = 1700000000123.0;
    // Values have five decimals, rounded: 0.123456 becomes 0.12346. A tiny negative value keeps
    // its sign as -0.00000.
    EXPECT_EQ(FormatAnalogLine(r), "1.50000,-2.25000,0.00000,7.00000,0.12346,-0.00000,10.00000,-10.00000,0.50000,"
                                   "0.25000,0.12500,3.00000,4.00000,5.00000,6.00000,9.99999 11/14/23 17:13:20.123\r\n");
    // A scan time a hair below the millisecond is that millisecond, not the one before.
    r.time = 1700000000300.0 - 1e-7;
    const std::string line = FormatAnalogLine(r);
    EXPECT_NE(line.find(" 11/14/23 17:13:20.300\r\n"), std::string::npos) << line;
}

TEST_F(AnalogDeviceTest, ScansReachTheProcessingRingAndTheDataFileLine)
{
    CAnalogDevice dev;
    dev.SetAlias("ANA");
    dev.m_samplingTime = 0.1;
    EXPECT_EQ(dev.CreateDeviceClient(0), nullptr); // no board before the first start
    ASSERT_EQ(dev.Start(), 1);
    ASSERT_NE(dev.GetAnalog(), nullptr);
    EXPECT_EQ(dev.GetChannelCount(), 16);

    // Client number 0 feeds the processing ring and -1 gives the data-file line. Both must exist
    // before the buffer arrives, since a reader sees only records made after it was attached.
    std::unique_ptr<CDeviceClient> processing(dev.CreateDeviceClient(0));
    std::unique_ptr<CDeviceClient> writer(dev.CreateDeviceClient(-1));
    ASSERT_TRUE(processing && writer);
    std::string line;
    EXPECT_EQ(writer->GetStringTimeFormatted(line), 0);

    const double t0 = static_cast<double>(clock.ms.load());
    BufferFull(dev, 0); // two scans of 0.1 s

    CSampleRing ring;
    ASSERT_GT(ring.Allocate(10, 8), 0); // a ring narrower than the device
    ASSERT_EQ(processing->ProcessData(&ring), 1);
    int index = -1;
    SampleRecord* s = ring.GetLatest(index);
    ASSERT_NE(s, nullptr);
    // The scan has 16 values but the ring has room for 8, so the record is cut to the ring's
    // width.
    EXPECT_EQ(s->count, 8);
    EXPECT_NEAR(s->values[0], 1.5, 0.001);
    EXPECT_NEAR(s->values[1], -2.25, 0.001);
    EXPECT_EQ(s->time, t0);

    double time = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int n = 0;
    while ((n = writer->GetStringTimeFormatted(line, &time)) == 0 && std::chrono::steady_clock::now() < deadline)
        writer->WaitForData(100);
    ASSERT_GT(n, 0);
    EXPECT_EQ(n, static_cast<int>(line.size()));
    EXPECT_EQ(time, t0);
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 15);
    EXPECT_NEAR(std::strtod(line.c_str(), nullptr), 1.5, 0.001);
    AnalogRecord stamp{};
    stamp.time = t0;
    // Sixteen zeros print as "0.00000", seven characters each, with 15 commas between them: 16 * 8
    // - 1 = 127 characters. What remains is the blank, the time and the line end, which does not
    // depend on the volts or on the local zone.
    const std::string tail = FormatAnalogLine(stamp).substr(16 * 8 - 1);
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    ASSERT_GT(writer->GetStringTimeFormatted(line, &time), 0); // the second scan
    // The clock has not moved, so the second time comes from the sampling time: 0.1 s is 100 ms.
    EXPECT_EQ(time, t0 + 100);
    EXPECT_EQ(writer->GetStringTimeFormatted(line, &time), 0);
    EXPECT_EQ(writer->GetPendingBytes(), 0);
    // Each client keeps its own place: the writer has taken both scans, the processing client only
    // the first.
    EXPECT_EQ(processing->GetPendingBytes(), 1);
    EXPECT_EQ(processing->ReadString(line, &time), 0);

    // A second start restarts the same board without asking it again.
    CAnalog* board = dev.GetAnalog();
    // Were the board asked again, 12 channels would turn the device into an 8-channel one and show
    // a message; neither may happen here.
    SetSim("Manual=1\nChannels=12\n");
    ASSERT_EQ(dev.Start(), 1);
    EXPECT_EQ(dev.GetAnalog(), board);
    EXPECT_EQ(dev.GetChannelCount(), 16);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(AnalogDeviceTest, ProcessingAndWriterThreadsEachGetEveryScanInOrder)
{
    // This test needs real time: without the manual setting the simulator fills buffers by itself.
    SetPcClock(nullptr);
    SetSim("Wave=0\n");
    CAnalogDevice dev;
    dev.m_samplingTime = 0.01;
    ASSERT_EQ(dev.Start(), 1);
    std::unique_ptr<CDeviceClient> processing(dev.CreateDeviceClient(0));
    std::unique_ptr<CDeviceClient> writer(dev.CreateDeviceClient(-1));
    ASSERT_TRUE(processing && writer);
    std::atomic<bool> stop{false};
    // The main thread watches this count while the logger runs. The two vectors are not protected,
    // so they are read only after both threads have been joined.
    std::atomic<std::size_t> writtenCount{0};
    std::vector<double> processed, written;
    std::thread processor([&] {
        CSampleRing ring;
        ring.Allocate(4, 16);
        while (!stop) {
            int index = -1;
            if (processing->ProcessData(&ring) == 1)
                processed.push_back(ring.GetLatest(index)->time);
        }
    });
    std::thread logger([&] {
        std::string line;
        double time = 0;
        while (!stop) {
            if (writer->GetStringTimeFormatted(line, &time) > 0) {
                written.push_back(time);
                ++writtenCount;
            } else
                writer->WaitForData(1000);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (writtenCount < 60 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The flag is set before the wake-ups. In the other order a woken thread could still find it
    // false and go back to waiting.
    stop = true;
    processing->WakeUp();
    writer->WakeUp();
    processor.join();
    logger.join();
    for (const auto* times : {&processed, &written}) {
        ASSERT_GE(times->size(), 20u);
        // Scans are 10 ms apart at 0.01 s, so a lost scan would show as a step of 20 and a
        // repeated one as 0.
        for (std::size_t i = 1; i < times->size(); ++i)
            ASSERT_NEAR((*times)[i] - (*times)[i - 1], 10.0, 1e-6) << i;
    }
}

TEST_F(AnalogDeviceTest, StartAdoptsTheBoardsModeAndReportsWhatFails)
{
    const std::string modeMessage =
        "Analog Device 0 was set to 16 channels single ended mode\nNow it has been set to 8 channels differentiel "
        "mode.\nTo Change to a different mode you must quit this program and select Driver Linx from the Control "
        "Panel, set the desired hardware configuration and reboot the computer.";
    struct Case
    {
        const char* sim;
        int deviceNumber;
        int result;
        int channels;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        // A 12-channel board: the device becomes an 8-channel one, told once.
        {"Manual=1\nChannels=12\n", 0, 1, 8, {modeMessage}},
        // Device 4 is never asked; opening it fails.
        {"Manual=1\nChannels=12\n", 4, 0, 16, {"Error initializing DriverLINX", "Could not open analog device 4!"}},
        // No analog input: the board cannot be asked, which is told once; it
        // has no mode, so none is claimed and the channel count stays.
        {"Manual=1\nAnalogInput=0\n", 1, 0, 16, {"Could not open analog device 1!"}},
        {"Manual=1\nFailStart=1\n", 0, 0, 16, {"Could not open analog device 0!"}},
    };
    for (const Case& c : cases) {
        SetSim(c.sim);
        // The recorder lasts for the whole test, so it is emptied for each case; the comparison
        // then covers the number and order of the messages too.
        boxes.texts.clear();
        CAnalogDevice dev;
        dev.m_deviceNumber = c.deviceNumber;
        dev.m_samplingTime = 0.1;
        EXPECT_EQ(dev.Start(), c.result) << c.sim << c.deviceNumber;
        EXPECT_EQ(dev.GetChannelCount(), c.channels) << c.sim << c.deviceNumber;
        EXPECT_EQ(boxes.texts, c.messages) << c.sim << c.deviceNumber;
    }
}

// Without the driver the board cannot be asked: that is told once, and no
// mode change is claimed for a board nobody could ask.
TEST_F(AnalogDeviceTest, MissingDriverLibraryFailsTheStartWithOneMessage)
{
    SetDriverLinxLibrary("/nonexistent/DRVLNX32.DLL");
    CAnalogDevice dev;
    // Set to 8 rather than the default 16, so that a start that touched the count would be
    // noticed.
    dev.SetChannelCount(8);
    EXPECT_EQ(dev.Start(), 0);
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Could not open DriverLINX driver."}));
    EXPECT_EQ(dev.GetChannelCount(), 8);
}

TEST_F(AnalogDeviceTest, RecordsOfBothVersionsLoadAndOthersAreRefused)
{
    CAnalogDevice dev;
    dev.SetAlias("ANA");
    dev.m_deviceNumber = 2;
    dev.m_samplingTime = 0.25;
    dev.m_gainIndex = 5;
    const Bytes v2 = Store([&](CArchive& ar) { dev.Serialize(ar); });
    ASSERT_EQ(v2[0], 2);

    CAnalogDevice back;
    ASSERT_EQ(CauseOf(v2, back), CArchiveException::none);
    EXPECT_EQ(back.GetAlias(), "ANA");
    EXPECT_EQ(back.m_deviceNumber, 2);
    EXPECT_EQ(back.m_samplingTime, 0.25);
    EXPECT_EQ(back.m_gainIndex, 5);
    EXPECT_EQ(back.GetChannelCount(), 16);

    // Version 1 has no gain index.
    Bytes v1(v2.begin(), v2.end() - 4);
    // The gain index is the last four bytes of a version 2 record, so dropping them and writing 1
    // over the version gives a whole version 1 record. Loading it leaves the gain index at 0.
    PutInt(v1, 0, 1);
    CAnalogDevice old;
    ASSERT_EQ(CauseOf(v1, old), CArchiveException::none);
    EXPECT_EQ(old.m_samplingTime, 0.25);
    EXPECT_EQ(old.m_gainIndex, 0);

    // One version on either side of the accepted range 1 to 2.
    for (int version : {0, 3}) {
        Bytes other = v2;
        PutInt(other, 0, version);
        CAnalogDevice refused;
        EXPECT_EQ(CauseOf(other, refused), CArchiveException::badSchema) << version;
    }

    CAnalogDeviceClient client;
    const Bytes c1 = Store([&](CArchive& ar) { client.Serialize(ar); });
    // Three four-byte integers, low byte first: version 1, then 1, then -1.
    EXPECT_EQ(c1, (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    CAnalogDeviceClient clientBack;
    EXPECT_EQ(CauseOf(c1, clientBack), CArchiveException::none);
    Bytes c2 = c1;
    PutInt(c2, 0, 2);
    EXPECT_EQ(CauseOf(c2, clientBack), CArchiveException::badSchema);
}

TEST_F(AnalogDeviceTest, DamagedBoardSettingsInASurveyFileNeverCrashAStart)
{
    CAnalogDevice dev;
    dev.SetAlias("ANA");
    const Bytes good = Store([&](CArchive& ar) { dev.Serialize(ar); });
    std::mt19937 random(41);
    for (int round = 0; round < 60; ++round) {
        // Starts from the good record again, so damage does not pile up over the rounds.
        Bytes bytes = good;
        // Device number, sampling time and gain index: the board's own fields.
        for (int flips = 1 + round % 4; flips > 0; --flips)
            bytes[bytes.size() - 1 - random() % 16] = static_cast<std::uint8_t>(random());
        // The last 16 bytes are the device number (4), the sampling time (8) and the gain index
        // (4). One to four of them are overwritten, and the fields before them stay readable.
        CAnalogDevice loaded;
        if (CauseOf(bytes, loaded) != CArchiveException::none)
            continue;
        // The result is ignored, since damaged settings may well fail to start. What counts is
        // that the start returns and that the device never claims more than 16 channels.
        loaded.Start();
        EXPECT_LE(loaded.GetChannelCount(), 16);
    }
}

TEST_F(AnalogDeviceTest, DescriptionsNameTheBoardAndItsRate)
{
    CAnalogDevice dev;
    dev.SetAlias("ANA");
    dev.m_deviceNumber = 3;
    dev.m_samplingTime = 0.5;
    std::string text;
    dev.GetDescription(text);
    // The comparison is exact, so the uneven blanks and commas are part of the expected text.
    EXPECT_EQ(text, "AnalogDevice, ANA, Device3 , Sampling Rate0.500, 0 Windows,0 Slots");
    dev.GetShortDescription(text);
    EXPECT_EQ(text, "AnalogDevice,ANA,Device3");
    EXPECT_EQ(dev.PortSettingDialog(), 0);
    // Holds only while no other CAnalogDevice is alive, so tests must not leave one behind.
    EXPECT_EQ(GetDeviceInstanceCount("CAnalogDevice"), 1);
}

} // namespace
