// Cable, speed, tilt, Helvo 12 and ORE instruments.
#include "RecordTestSupport.h"
#include "devices/DeviceTestSupport.h"
#include "devices/links/Interrupt.h"
#include "devices/Sample.h"
#include "devices/SerialDeviceClient.h"
#include "instruments/NumericInstruments.h"
#include "platform/Archive.h"
#include "platform/DriverDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

namespace {

// Target ring for the parsers, holding 8 records of the given number of values. Last dereferences
// the newest record without a check, so call it only after a parse has returned 1.
struct Ring
{
    CSampleRing ring;
    explicit Ring(int values = 14) { ring.Allocate(8, values); }
    SampleRecord& Last()
    {
        int index;
        return *ring.GetLatest(index);
    }
};

TEST(NumericInstruments, CableLengthTakesTheFieldInMetres)
{
    struct Case
    {
        int field, units;
        const char* line;
        int result;
        double metres;
    };
    // Fields count the numbers from 1 and pass over words: in "LEN 12 345.6" field 1 is 12 and
    // field 2 is 345.6. Units 0 leave the value as metres, 1 multiplies by 0.3048 (345.6 gives
    // 105.33888) and 2 by 1.8288 (10 gives 18.288). Field 0 and a field past the last number give
    // 0.
    const Case cases[] = {
        {2, 1, "LEN 12 345.6", 1, 105.33888},
        {3, 1, "LEN 12 345.6", 0, 0},
        {1, 0, "LEN 12 345.6", 1, 12},
        {1, 2, "10", 1, 18.288},
        {0, 0, "LEN 12 345.6", 0, 0},
        {1, 0, "no number", 0, 0},
    };
    for (const Case& c : cases) {
        CCableDevice dev;
        dev.SetFieldNumber(c.field);
        dev.SetUnits(c.units);
        Ring r(1);
        EXPECT_EQ(dev.ParseString(c.line, 5.0, &r.ring, 0), c.result) << c.line << " field " << c.field;
        if (c.result == 1) {
            EXPECT_NEAR(r.Last().values[0], c.metres, 1e-9) << c.line;
            EXPECT_EQ(r.Last().time, 5.0);
        }
    }
    CCableDevice dev;
    // A missing ring is told apart from a line without a value: -1 here, 0 there.
    EXPECT_EQ(dev.ParseString("1", 0, nullptr, 1), -1);
    EXPECT_EQ(dev.GetChannelCount(), 1);
    std::string name;
    ASSERT_EQ(dev.GetChannelName(0, name), 1);
    EXPECT_EQ(name, "cable, meters");
    EXPECT_EQ(dev.GetChannelName(1, name), 0);
}

TEST(NumericInstruments, CableRecordRestoresTheScaleFromTheUnits)
{
    CCableDevice out;
    out.SetUnits(2);
    std::vector<std::uint8_t> bytes = Store(out);
    CCableDevice in;
    ASSERT_EQ(Load(in, bytes), CArchiveException::none);
    EXPECT_EQ(in.GetUnits(), 2);
    EXPECT_EQ(in.GetScale(), CABLE_SCALE_FATHOMS);
    // The record starts with its version, low byte first, so changing byte 0 alone turns it into
    // version 3, which loading must refuse.
    bytes[0] = 3;
    CCableDevice bad;
    EXPECT_EQ(Load(bad, bytes), CArchiveException::badSchema);
}

TEST(NumericInstruments, TiltReachesBothEnds)
{
    struct Case
    {
        const char* line;
        int result;
        double x, y;
    };
    // After the FF header come two signed 16-bit numbers of four hex digits. Each half of the
    // range has its own divisor so that both ends reach 90 degrees: 7FFF is 32767/32767 and 8000
    // is -32768/32768, while FFFF is -1 and gives -90/32768. Lower case, another header, a short
    // line and non-hex digits are refused.
    const Case cases[] = {
        {"FF7FFF8000", 1, 90, -90},
        {"FF0000FFFF", 1, 0, -90.0 / 32768},
        {"ff7fff8000", 0, 0, 0},
        {"FE7FFF8000", 0, 0, 0},
        {"FF7FFF80", 0, 0, 0},
        {"FF7FZZ8000", 0, 0, 0},
    };
    for (const Case& c : cases) {
        CTiltMeter dev;
        Ring r(2);
        EXPECT_EQ(dev.ParseString(c.line, 0, &r.ring, 0), c.result) << c.line;
        if (c.result == 1) {
            EXPECT_DOUBLE_EQ(r.Last().values[0], c.x) << c.line;
            EXPECT_DOUBLE_EQ(r.Last().values[1], c.y) << c.line;
        }
    }
}

TEST(NumericInstruments, HelvoTakesEachCoilsValueAfterItsLabel)
{
    struct Case
    {
        int coils;
        const char* line;
        int result;
        std::vector<double> values;
    };
    // Labels and values alternate, so the second, fourth and sixth numbers are taken. Surplus
    // pairs are ignored, and coils the line does not reach read 0 while the line still counts as
    // good.
    const Case cases[] = {
        {3, "1 10.5 2 20.5 3 30.5", 1, {10.5, 20.5, 30.5}},
        {1, "1 10.5 2 20.5 3 30.5", 1, {10.5}},
        {3, "1 10.5", 1, {10.5, 0, 0}},
        {2, "no numbers", 0, {}},
    };
    for (const Case& c : cases) {
        // The coil count is the third argument less the second: 6 and 9 give three coils.
        CHelvo12Device dev(0, 6, 6 + c.coils, "H");
        Ring r(3);
        EXPECT_EQ(dev.ParseString(c.line, 0, &r.ring, 0), c.result) << c.line;
        for (std::size_t i = 0; c.result == 1 && i < c.values.size(); ++i)
            EXPECT_EQ(r.Last().values[i], c.values[i]) << c.line << " coil " << i;
    }
    CHelvo12Device dev;
    EXPECT_EQ(dev.GetChannelCount(), 3);
    EXPECT_EQ(dev.m_terminator, 13);
    // Lines beginning with "@" are dropped by the client's filter.
    EXPECT_EQ(dev.m_prefixes, std::vector<std::string>{"@"});
    EXPECT_EQ(dev.m_prefixPolicy, 1);
    std::string text;
    // The port argument counts from 0, so 2 is shown as COM3.
    CHelvo12Device wizard(2, 6, 8, "EM");
    wizard.GetShortDescription(text);
    EXPECT_EQ(text, "Helvo12, EM, COM3,9600 Bd, 0 Windows");
}

TEST(NumericInstruments, OreCountsItsLiveObjects)
{
    // Comparing with the count taken beforehand keeps the test independent of COre objects that
    // live elsewhere. The inner scope destroys ore before the last check.
    const int before = GetDeviceInstanceCount("COre");
    {
        COre ore;
        ore.SetAlias("TP");
        EXPECT_EQ(GetDeviceInstanceCount("COre"), before + 1);
        EXPECT_EQ(ore.GetChannelCount(), 14);
        std::string text;
        ore.GetShortDescription(text);
        EXPECT_EQ(text, "ORE,TP");
    }
    EXPECT_EQ(GetDeviceInstanceCount("COre"), before);
}

TEST(NumericInstruments, SpeedometerReadsTheBoardsCounter)
{
    auto folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "speed-sim";
    std::filesystem::create_directories(folder);
    // The simulated board must be described and its folder set before Start, which opens the
    // counter.
    std::ofstream(folder / "KeithlDrv.sim") << "[Simulator]\nKind=counter\nPulsesPerSecond=1000\n";
    SetDriverSimulatorFolder(folder.string());
    OpenSurveyScope open;
    TestSurveyContext context;
    auto* dev = new CSpeedDevice;
    dev->SetAlias("SPD");
    // The index counts from 0 and the board's counters from 1, so index 2 must arrive as counter
    // number 3 below.
    dev->m_counterIndex = 2;
    dev->m_pollingMs = 20;
    dev->m_scale = 0.01;
    open.survey->AddDevice(dev);
    ASSERT_EQ(dev->Start(), 1);
    auto* link = dynamic_cast<CSpeedometer*>(dev->GetLink());
    ASSERT_NE(link, nullptr);
    auto* counter = dynamic_cast<CEventCounter*>(link->GetEventSource());
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->m_counterNumber, 3);
    EXPECT_EQ(counter->m_pollPeriodMs, 20);
    EXPECT_EQ(link->GetFactor(), 0.01);

    std::unique_ptr<CDeviceClient> client(dev->CreateDeviceClient(0));
    auto* serialClient = dynamic_cast<CSerialDeviceClient*>(client.get());
    ASSERT_NE(serialClient, nullptr);
    Ring r(2);
    int got = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // ProcessData gives 0 until the link has delivered a reading, so it is asked again for at most
    // five seconds. The wide tolerance below allows for uneven polling on a busy machine.
    while (got == 0 && std::chrono::steady_clock::now() < end)
        got = client->ProcessData(&r.ring);
    ASSERT_EQ(got, 1);
    EXPECT_NEAR(r.Last().values[0], 10, 3); // 1000 pulses/s x 0.01
    EXPECT_GT(r.Last().values[1], 0);
    std::string line;
    int length = 0;
    ASSERT_EQ(ReadDeviceClientLine(line, length, serialClient), 1);
    // The reported length is one more than the characters in the line.
    EXPECT_EQ(length, static_cast<int>(line.size()) + 1);
    EXPECT_EQ(ReadDeviceClientLine(line, length, serialClient), 0);
    // The client goes before the device that created it, and the device leaves the survey before
    // it is deleted, so the survey keeps no pointer to a dead object.
    client.reset();
    dev->Remove();
    delete dev;
    SetDriverSimulatorFolder("");
}

TEST(NumericInstruments, ParsersSurviveRandomLines)
{
    // The fixed seed gives the same 20000 lines in each run, so a failure can be repeated.
    std::mt19937 rng(25);
    const char alphabet[] = "0123456789abcdefFF-+.eE @\t\r\n,";
    CCableDevice cable;
    // A high field number makes the cable parser look through the whole line instead of stopping
    // at the first number.
    cable.SetFieldNumber(20);
    CTiltMeter tilt;
    CHelvo12Device helvo;
    CSerialDevice* parsers[] = {&cable, &tilt, &helvo};
    Ring r(14);
    for (int i = 0; i < 20000; ++i) {
        std::string line(rng() % 40, ' ');
        // The modulus leaves out the alphabet's closing null character, which would cut the line
        // short.
        for (char& ch : line)
            ch = alphabet[rng() % (sizeof alphabet - 1)];
        // Random text rarely starts with FF, so every third line gets it to bring the tilt parser
        // past its header check.
        if (i % 3 == 0)
            line.insert(0, "FF");
        for (CSerialDevice* p : parsers) {
            // With a ring supplied, -1 has no place here: a line is either taken or ignored.
            const int rc = p->ParseString(line.c_str(), 0, &r.ring, static_cast<int>(line.size()));
            ASSERT_TRUE(rc == 0 || rc == 1) << line;
        }
    }
}

} // namespace
