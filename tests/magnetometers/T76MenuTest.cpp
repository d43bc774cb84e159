// The T76/T64 menu dialogue against the simulated instrument on a pty:
// detection, the listing, cancel, the failures, the depth calibration, and
// the command sequence typed into the running instrument.
#include "MagTestSupport.h"

#include "devices/DeviceClient.h"
#include "devices/links/Serial.h"
#include "devices/links/SerialClient.h"
#include "devices/PtyFixture.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "magnetometers/T76Mag.h"
#include "magnetometers/T76Menu.h"
#include "tools/T64Sim.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace {

// Limits move only when the test says; pauses pass at once but for a breath
// that lets the instrument answer.
struct ManualT76Clock : IT76Clock
{
    std::atomic<long long> now{0};
    long long NowMs() override { return now.load(); }
    void Pause(int ms) override
    {
        now += ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50));
    }
};

struct RecordingWindow : IT76MessageWindow
{
    std::mutex m;
    std::string text;
    std::string cancelOn; // cancels once this text is shown
    std::atomic<int> cancelled{0};
    std::atomic<int> closed{0};
    int AddText(const std::string& t, int) override
    {
        std::lock_guard lock(m);
        text += CutT76TimeStamp(t) + "\n";
        if (!cancelOn.empty() && t.find(cancelOn) != std::string::npos)
            cancelled = 1;
        return cancelled;
    }
    int IsCancelled() override { return cancelled; }
    void Close() override { ++closed; }
    bool Shows(const std::string& s)
    {
        std::lock_guard lock(m);
        return text.find(s) != std::string::npos;
    }
    // Data lines shown so far.
    int DataLines()
    {
        std::lock_guard lock(m);
        int n = text.rfind("=", 0) == 0 ? 1 : 0;
        for (std::size_t at = text.find("\n="); at != std::string::npos; at = text.find("\n=", at + 1))
            ++n;
        return n;
    }
};

const char* const kNoResponse =
    "There is no response from magnetometer.\n Please make sure it is up and check the connection,\nthen try again";
const char* const kOneWay =
    "Magnetometer does not respond to the commands.\nPlease check that connection is bidirectional!";

// A T64 on a pty with the dialogue's clock and window installed.
struct SimOnPty
{
    PtyPort port;
    CT64Sim sim;
    ManualT76Clock clock;
    RecordingWindow window;
    MessageRecorder boxes{IDYES};
    SimOnPty(int com, CT64Sim::Script script, int sensors = 1, int depth = 0, double timeScale = 0.01)
        : port(com), sim(port.pty.master, script, sensors, depth, timeScale)
    {
        SetT76Clock(&clock);
        SetT76MessageWindowFactory([this](bool) { return &window; });
        sim.Start();
    }
    ~SimOnPty()
    {
        sim.Stop();
        SetT76MessageWindowFactory(nullptr);
        SetT76Clock(nullptr);
        SetT76DepthCalibrationDialog(nullptr);
    }
    // The survey wizard's scratch device: defaults and the page's port.
    void Prepare(CT76Mag& mag) { mag.m_portIndex = port.com - 1; }
};

std::vector<std::string> Names(const CT76Mag& mag)
{
    std::vector<std::string> names;
    mag.GetChannelNames(names);
    return names;
}

} // namespace

TEST(T76Setup, LearnsTheLayoutAndLeavesTheInstrumentRunning)
{
    struct Case
    {
        CT64Sim::Script script;
        int sensors;
        std::vector<std::string> names;
        int echo;
    } cases[] = {
        {CT64Sim::Normal, 2, {"field1", "signal1", "field2", "signal2", "grad"}, 0},
        {CT64Sim::Duplex, 1, {"field", "signal"}, 1},
    };
    int com = 241;
    for (const Case& c : cases) {
        SimOnPty s(com++, c.script, c.sensors);
        CT76Mag mag;
        s.Prepare(mag);
        EXPECT_EQ(mag.QueryParameters(), 1);
        EXPECT_EQ(Names(mag), c.names);
        EXPECT_EQ(mag.GetChannelCount(), static_cast<int>(c.names.size()));
        EXPECT_EQ(mag.GetSensorCount(), c.sensors);
        EXPECT_EQ(mag.m_echo, c.echo);
        if (c.sensors == 2) {
            EXPECT_EQ(mag.GetFieldTable()[0], 0);
            EXPECT_EQ(mag.GetFieldTable()[1], 2);
        }
        EXPECT_TRUE(s.window.Shows("Waiting for magnetometer messages... (60 sec)"));
        EXPECT_TRUE(s.window.Shows("Display all parameters"));
        EXPECT_TRUE(s.window.Shows("---------- Done"));
        EXPECT_EQ(s.window.closed, 1);
        EXPECT_TRUE(s.boxes.texts.empty());
        EXPECT_EQ(s.sim.GetState().mode, CT64Sim::Running);
    }
}

TEST(T76Setup, FailuresSayWhyAndKeepTheOldNames)
{
    // Silence: 60 s pass on the clock without a data line.
    {
        SimOnPty s(243, CT64Sim::Silent);
        CT76Mag mag;
        s.Prepare(mag);
        auto result = std::async(std::launch::async, [&] { return mag.QueryParameters(); });
        ASSERT_TRUE(WaitUntil([&] { return s.window.Shows("Waiting for magnetometer messages"); }));
        s.clock.now += 59000;
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        s.clock.now += 2000;
        EXPECT_EQ(result.get(), 0);
        EXPECT_EQ(s.boxes.texts, (std::vector<std::string>{kNoResponse}));
        EXPECT_EQ(s.boxes.types[0], static_cast<UINT>(MB_ICONSTOP));
        EXPECT_EQ(Names(mag)[0], "Channel1");
        EXPECT_EQ(s.window.closed, 1);
    }
    // Data goes on while the menu is asked for: a one-way cable.
    {
        SimOnPty s(244, CT64Sim::DataOnly);
        CT76Mag mag;
        s.Prepare(mag);
        EXPECT_EQ(mag.QueryParameters(), 0);
        EXPECT_EQ(s.boxes.texts, (std::vector<std::string>{kOneWay}));
        EXPECT_EQ(Names(mag)[0], "Channel1");
    }
    // A port that cannot be opened: no message.
    {
        MessageRecorder boxes;
        CT76Mag mag;
        mag.m_portIndex = 200; // COM201, mapped to nothing
        EXPECT_EQ(mag.QueryParameters(), 0);
        EXPECT_TRUE(boxes.texts.empty());
    }
}

// A magnetometer that sends a line every moment but does not read: the menu
// request waits out its 100 s however slowly the lines come, and only
// silence is "no response". Either box names the device.
TEST(T76Setup, OneWayCableIsToldFromSilence)
{
    const std::string oneWay =
        "Magnetometer T64A does not respond to the commands.\nPlease check that connection is bidirectional!";
    const std::string silent = "There is no response from magnetometer T64A.\n Please make sure it is up and check "
                               "the connection,\nthen try again";
    struct Case
    {
        bool fallsSilent; // the instrument stops sending 20 s into the request
        std::string box;
    } cases[] = {{false, oneWay}, {true, silent}};
    int com = 254;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fallsSilent ? "falls silent" : "keeps sending");
        // Ten lines a second: a hundred of them take far longer than the test.
        SimOnPty s(com++, CT64Sim::DataOnly, 1, 0, 0.1);
        CT76Mag mag;
        s.Prepare(mag);
        mag.SetAlias("T64A");
        auto result = std::async(std::launch::async, [&] { return mag.QueryParameters(); });
        // Four lines are shown while detecting; more come from the menu request.
        ASSERT_TRUE(WaitUntil([&] { return s.window.DataLines() >= 6; }));
        // Ten seconds pass, and a line comes.
        auto tenSecondsAndALine = [&] {
            const int seen = s.window.DataLines();
            s.clock.now += 10000;
            return WaitUntil([&] { return s.window.DataLines() > seen; });
        };
        if (!c.fallsSilent) {
            for (int tens = 1; tens <= 10; ++tens)
                ASSERT_TRUE(tenSecondsAndALine()) << tens << "0 s: the request ended while lines came";
            EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
            s.clock.now += 1000;
        } else {
            ASSERT_TRUE(tenSecondsAndALine());
            ASSERT_TRUE(tenSecondsAndALine());
            s.sim.Stop();
            // 35 s since the request, 15 s of silence: still waiting.
            s.clock.now += 15000;
            EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
            s.clock.now += 16000;
        }
        EXPECT_EQ(result.get(), 0);
        EXPECT_EQ(s.boxes.texts, (std::vector<std::string>{c.box}));
        EXPECT_EQ(s.window.closed, 1);
    }
}

TEST(T76Setup, CancelStillReturnsTheInstrumentToRunning)
{
    for (const char* when : {"Display all parameters", "---------- Next"}) {
        SimOnPty s(245, CT64Sim::Normal, 2);
        s.window.cancelOn = when;
        CT76Mag mag;
        s.Prepare(mag);
        EXPECT_EQ(mag.QueryParameters(), 0) << when;
        EXPECT_EQ(Names(mag)[0], "Channel1");
        EXPECT_TRUE(s.boxes.texts.empty());
        EXPECT_TRUE(WaitUntil([&] { return s.sim.GetState().mode == CT64Sim::Running; })) << when;
    }
}

TEST(T76Setup, DepthCalibrationSetsTheCoefficients)
{
    struct Case
    {
        double scale, bias;
        int h, sign, m, decimals;
        const char* format;
        int saved;
        const char* box;
    } cases[] = {
        {0.0254, -1.27, 2540, 1, 50, 5, "###.##", 1, "Depth calibration complete."},
        // h would be 70000: the instrument keeps the identity coefficients.
        {0.7, 0, 1, 0, 0, 0, "####", 0, "Coefficients are out of range. Calibration aborted."},
    };
    int com = 246;
    for (const Case& c : cases) {
        SimOnPty s(com++, CT64Sim::Normal);
        s.sim.SetRawDepth(1234);
        int field = 0;
        std::string reading;
        SetT76DepthCalibrationDialog([&](T76DepthCalibration& calibration) {
            field = calibration.fieldNumber;
            std::string line;
            for (int i = 0; i < 1000 && reading.empty(); ++i)
                if (calibration.readLine(line) && line[0] == '=')
                    reading = line;
            calibration.scale = c.scale;
            calibration.bias = c.bias;
            return IDOK;
        });
        CT76Mag mag;
        s.Prepare(mag);
        mag.m_depthCalibrationAtSetup = 1;
        EXPECT_EQ(mag.QueryParameters(), 1);
        // The depth had no display position: it comes after the others, as a raw count.
        EXPECT_EQ(field, 3);
        EXPECT_EQ(CutT76TimeStamp(reading).substr(0, 1), "=") << reading;
        EXPECT_EQ(GetNthNumber(reading.c_str(), 3), 1234) << reading;
        const CT64Sim::State state = s.sim.GetState();
        EXPECT_EQ(state.scale, c.h);
        EXPECT_EQ(state.biasSign, c.sign);
        EXPECT_EQ(state.bias, c.m);
        EXPECT_EQ(state.decimals, c.decimals);
        EXPECT_EQ(state.depthFormat, c.format);
        EXPECT_EQ(state.saved, c.saved);
        EXPECT_EQ(state.mode, CT64Sim::Running);
        EXPECT_EQ(s.boxes.texts, (std::vector<std::string>{"Proceed with depth calibration?", c.box}));
        EXPECT_EQ(Names(mag), (std::vector<std::string>{"field", "signal", "depth"}));
        EXPECT_EQ(mag.GetDepthTable()[0], 2);
    }
}

TEST(T76Setup, DeclinedCalibrationListsAsBefore)
{
    SimOnPty s(248, CT64Sim::Normal);
    s.boxes.answer = IDNO;
    CT76Mag mag;
    s.Prepare(mag);
    mag.m_depthCalibrationAtSetup = 1;
    EXPECT_EQ(mag.QueryParameters(), 1);
    EXPECT_EQ(s.sim.GetState().scale, 1);
    EXPECT_EQ(Names(mag), (std::vector<std::string>{"field", "signal"}));
}

TEST(T76Setup, SetParameterNeedsAnOpenPort)
{
    ManualT76Clock clock;
    SetT76Clock(&clock);
    CT76Mag mag;
    CSerial closed;
    CSerialClient reader;
    const char* prompts[1] = {"x :"};
    const char* values[1] = {"1"};
    EXPECT_EQ(mag.SetParameter(&closed, &reader, nullptr, "P", 1, prompts, values, 0, ""), 0);
    EXPECT_EQ(mag.CalibrateDepth(&closed, &reader, nullptr), 0);
    SetT76Clock(nullptr);
}

// Started in a survey, the device learns its layout, then types its cycle
// rate and tuning one character every third line against the echo.
TEST(T76OnPty, StartLearnsThenTypesTheCommands)
{
    struct Case
    {
        CT64Sim::Script script;
        int sequenceOk;
        int cycleTenths;
        const char* tuning;
    } cases[] = {
        {CT64Sim::Normal, 1, 5, "T498"},
        {CT64Sim::WrongEcho, 0, 10, "T500"},
    };
    int com = 251;
    for (const Case& c : cases) {
        MagOnPty<CT76Mag> m(com++, "T64");
        ManualT76Clock clock;
        SetT76Clock(&clock);
        CT64Sim sim(m.pty.master, c.script, 2, 0, 0.01);
        sim.Start();
        CT76Mag* mag = m.device;
        mag->m_cycleTime = 0.5;
        mag->m_tuningSource = 0;
        mag->m_tuning = 49876;
        ASSERT_EQ(mag->Start(), 1);
        EXPECT_EQ(Names(*mag), (std::vector<std::string>{"field1", "signal1", "field2", "signal2", "grad"}));
        EXPECT_EQ(mag->GetCommand(), "C5\r");

        std::unique_ptr<CDeviceClient> client(mag->CreateDeviceClient(0));
        Ring r(5);
        int samples = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                if (client->ProcessData(&r.ring) == 1)
                    ++samples;
                return mag->GetCommand().empty() && samples > 3;
            },
            20000));
        EXPECT_EQ(mag->GetSequenceOk(), c.sequenceOk);
        // The last CR may still be on its way.
        EXPECT_TRUE(WaitUntil([&] {
            const CT64Sim::State state = sim.GetState();
            return state.cycleTenths == c.cycleTenths && state.tuning == c.tuning;
        }));
        // The gradient of the two fields.
        EXPECT_NEAR(r.Last().values[4], r.Last().values[0] - r.Last().values[2], 1e-9);
        EXPECT_NEAR(r.Last().values[4], -10, 2.5);
        client.reset();
        sim.Stop();
        mag->Destroy();
        delete mag;
        SetT76Clock(nullptr);
    }
}
