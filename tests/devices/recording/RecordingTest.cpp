// The recording path with real parts: an instrument on a pty logged into its
// raw data file, the processing thread handing samples on, the data-flow
// watchdog, the line-number file and the service log.
#include "FileTestSupport.h"
#include "ManualClock.h"
#include "RecordingSupport.h"

#include "devices/Alarm.h"
#include "devices/recording/DataFileWriter.h"
#include "devices/recording/Line.h"
#include "devices/PrinterClient.h"
#include "devices/QualityAlarm.h"
#include "devices/SerialDevice.h"
#include "output/ChartRecorder.h"
#include "output/Transmitter.h"
#include "platform/Socket.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/PeriodicTimer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <limits>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kCom = 221; // COM numbers of these tests, mapped to ptys

// The PC clock stands still at 12 May 2021 13:45:12.123 local time.
struct FixedClock
{
    ManualClock clock;
    FixedClock()
    {
        clock.ms = static_cast<long long>(LocalMs(2021, 5, 12, 13, 45, 12, 123));
        SetPcClock(&clock);
    }
    ~FixedClock() { SetPcClock(nullptr); }
};
const std::string kStamp = " 05/12/21 13:45:12.123";

// A serial device whose recorder channel the test supplies.
// A serial device of the survey on the port's pty.
template <class Device = CSerialDevice>
Device* AddPtyDevice(CDeviceArray& survey, const std::string& alias, const PtyPort& port)
{
    auto* dev = new Device;
    dev->SetAlias(alias);
    dev->m_portIndex = port.com - 1;
    dev->m_baudIndex = 6;
    survey.AddDevice(dev);
    return dev;
}

class CChannelSerial : public CSerialDevice
{
public:
    void SetRecorderChannel(IRecorderChannel* c) { m_recorderChannel = c; }
};

struct CountingChannel : IRecorderChannel
{
    std::atomic<int> samples{0};
    std::atomic<int> lastCount{0};
    void Release() override {}
    void SetState(int) override {}
    void AddSample(double, int count, const double*) override
    {
        lastCount = count;
        ++samples;
    }
};

} // namespace

TEST(RecordingOnAPty, RawFileIsByteExactInTextAndHexModeWithItsLineRecords)
{
    FixedClock clock;
    TestSurveyContext context;
    MessageRecorder boxes;
    for (int hex : {0, 1}) {
        PtyPort port(kCom + hex);
        TempDir dir;
        OpenSurveyScope open;
        CSerialDevice* dev = AddPtyDevice(*open.survey, "E1", port);
        dev->m_binaryData = hex;
        ASSERT_EQ(open.survey->StartAllDevices(), 1);
        const std::string base = dir.File("north.Survey");
        ASSERT_EQ(open.survey->LoadSurveyLogs(base, CREATE_ALWAYS, 1), 1);
        ASSERT_EQ(open.survey->StartLogging(), 1);

        port.pty.Write("ABC\r\n\r\n  \r\nD\xb0\n");
        const std::string expected = hex ? "4142430d " + kStamp + "\r\n0d " + kStamp + "\r\n20200d " + kStamp +
                                               "\r\n44b0 " + kStamp + "\r\n"
                                         : "ABC " + kStamp + "\r\nD\xb0 " + kStamp + "\r\n";
        const std::string file = base + ".SerialDevice.E1";
        EXPECT_TRUE(WaitUntil([&] { return dev->GetDataFileWriter()->GetSize() == expected.size(); })) << hex;
        open.survey->StopLogging();
        EXPECT_EQ(ReadAll(file), expected) << hex;
        EXPECT_EQ(ReadAll(base + ".LineNumber"),
                  "START LINE 0 0.00 " + kStamp + "\r\nSTOP  LINE 0 0.00 " + kStamp + " \r\n");
        EXPECT_EQ(open.survey->GetLineNumber(), 1);
    }
    EXPECT_TRUE(boxes.texts.empty());
}

TEST(RecordingOnAPty, ReTransmittersSendWhatTheRawFileReceives)
{
    FixedClock clock;
    TestSurveyContext context;
    MessageRecorder boxes;
    PtyPort port(kCom + 2), out(kCom + 3);
    TempDir dir;
    OpenSurveyScope open;
    CSerialDevice* dev = AddPtyDevice(*open.survey, "E1", port);
    auto listen = TcpListen(MakeInAddr("127.0.0.1"), 0, 1);
    ASSERT_TRUE(listen);
    const std::uint16_t tcp = listen->LocalPort();
    listen.reset();
    auto* t = new CTransmitter;
    t->Assign(out.com - 1, 9600, "", tcp, CTransmitter::NET_SERVER, 1, 1, {"E1"});
    t->m_enabled = 1;
    open.survey->m_transmitters.push_back(t);
    ASSERT_EQ(open.survey->StartAllDevices(), 1);
    EXPECT_TRUE(boxes.texts.empty());
    const std::string base = dir.File("east.Survey");
    ASSERT_EQ(open.survey->LoadSurveyLogs(base, CREATE_ALWAYS, 1), 1);
    auto client = TcpConnect(MakeInAddr("127.0.0.1"), tcp, 1000);
    ASSERT_TRUE(client);
    char buf[4096];
    auto readQuiet = [&](int quietMs) {
        std::string text;
        for (int n; (n = client->Read(buf, sizeof buf, quietMs)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        return text;
    };
    // Records flow (not logged yet) until the server has taken the client.
    std::string got;
    for (int i = 0; i < 100 && got.empty(); ++i) {
        port.pty.Write("P\r\n");
        got = readQuiet(30);
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.substr(0, 2 + kStamp.size() + 2), "P " + kStamp + "\r\n");
    readQuiet(200);
    ASSERT_TRUE(WaitUntil([&] { return out.pty.Read(1 << 20, 200).empty(); }));

    ASSERT_EQ(open.survey->StartLogging(), 1);
    port.pty.Write("ABC\r\n");
    const std::string expected = "ABC " + kStamp + "\r\n";
    EXPECT_TRUE(WaitUntil([&] { return dev->GetDataFileWriter()->GetSize() == expected.size(); }));
    open.survey->StopLogging();
    EXPECT_EQ(ReadAll(base + ".SerialDevice.E1"), expected);
    EXPECT_EQ(readQuiet(300), expected);
    EXPECT_EQ(out.pty.Read(expected.size(), 2000), expected);
}

TEST(ProcessingThread, HandsSamplesOnAndFollowsTheChannelCount)
{
    PtyPort port(kCom + 2);
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    CManualTimerClock watchdogClock;
    SetAlarmTimerClock(&watchdogClock);
    auto* dev = AddPtyDevice<CChannelSerial>(*open.survey, "A", port);
    SetAlarmTimerClock(nullptr);
    dev->SetChannelCount(2);
    CountingChannel channel;
    ASSERT_EQ(open.survey->StartAllDevices(), 1);
    dev->SetRecorderChannel(&channel);
    ASSERT_EQ(open.survey->CreatePrinterClients(), 1);

    port.pty.Write("1.5 2.5\n");
    double values[2] = {};
    int stored = 0;
    ASSERT_TRUE(WaitUntil([&] { return dev->GetLatestValues()->Take(2, values, nullptr, &stored) >= 0 && stored; }));
    EXPECT_EQ(values[0], 1.5);
    EXPECT_EQ(values[1], 2.5);
    double v = 0;
    ASSERT_TRUE(WaitUntil([&] { return open.survey->m_currentValues.GetValue("[A][2]", v) == 0; }));
    EXPECT_EQ(v, 2.5);
    EXPECT_EQ(channel.lastCount, 2);

    // The instrument falls silent: the watchdog warns; it talks again: the warning goes.
    CAlarm* alarm = dev->GetAlarmWindow();
    auto tick = [&] {
        watchdogClock.Advance(std::chrono::milliseconds(5000));
        ASSERT_TRUE(watchdogClock.WaitForSleepers(1));
    };
    ASSERT_TRUE(watchdogClock.WaitForSleepers(1));
    tick();
    tick();
    EXPECT_TRUE(alarm->IsVisible());
    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a later stamp than the first line's
    port.pty.Write("4.5 5\n");
    ASSERT_TRUE(WaitUntil([&] { return open.survey->m_currentValues.GetValue("[A][1]", v) == 0 && v == 4.5; }));
    tick();
    EXPECT_FALSE(alarm->IsVisible());

    // A new channel count gets a ring of its own before the next read (a
    // read already waiting finishes with the old ring).
    dev->SetChannelCount(3);
    port.pty.Write("7 8\n");
    ASSERT_TRUE(WaitUntil([&] { return channel.samples == 3; }));
    port.pty.Write("1 2 3\n");
    ASSERT_TRUE(WaitUntil([&] { return channel.samples == 4; }));
    EXPECT_EQ(channel.lastCount, 3);

    // Stopping while the thread waits for a line returns at once.
    const auto t0 = std::chrono::steady_clock::now();
    dev->RemovePrinterClient();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(dev->GetPrinterClient(), nullptr);
    dev->SetRecorderChannel(nullptr);
    dev->Destroy(); // its watchdog goes with this test's clock
    delete dev;
    EXPECT_TRUE(boxes.texts.empty());
}

TEST(ProcessingThread, DeviceRestartsWhileDataFlows)
{
    // Configuration -> Ports -> OK and a device's Properties start a running
    // device again: its channel names and calibrations are rebuilt while the
    // processing thread reads them.
    PtyPort port(kCom + 4);
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    auto* dev = AddPtyDevice(*open.survey, "R", port);
    constexpr int kChannels = 300;
    dev->SetChannelCount(kChannels);
    ASSERT_EQ(open.survey->StartAllDevices(), 1);
    ASSERT_EQ(open.survey->CreatePrinterClients(), 1);
    std::string line;
    for (int i = 0; i < kChannels; ++i)
        line += std::to_string(i) + " ";
    line += "\n";
    std::atomic<bool> done{false};
    std::thread instrument([&] {
        while (!done) {
            port.pty.Write(line);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    double v = 0;
    ASSERT_TRUE(WaitUntil([&] { return open.survey->m_currentValues.GetValue("[R][2]", v) == 0; }));
    for (int i = 0; i < 100; ++i) {
        dev->SetChannelCalibrations(std::vector<ChannelCalibration>(static_cast<std::size_t>(i % 2 ? kChannels : 1),
                                                                    ChannelCalibration{1.0, 0.0, 0, 0}));
        ASSERT_EQ(dev->Start(), 1);
    }
    done = true;
    instrument.join();
    // The flood can lap a reader on a loaded machine, whose next line then
    // starts part-way through one; whole lines give each channel its value.
    EXPECT_TRUE(WaitUntil([&] {
        port.pty.Write(line);
        return open.survey->m_currentValues.GetValue("[R][2]", v) == 0 && v == 1.0;
    })) << v;
    dev->RemovePrinterClient();
    EXPECT_TRUE(boxes.texts.empty());
}

TEST(RecordingOnAPty, ReadersWaitForLinesWithoutHoldingTheDeviceMutex)
{
    // The device mutex is not fair: a reader that waited for lines while
    // holding it kept the data-file writer out for seconds.
    PtyPort port(kCom + 3);
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    CSerialDevice* dev = AddPtyDevice(*open.survey, "S", port);
    ASSERT_EQ(dev->Start(), 1);
    std::unique_ptr<CDeviceClient> busy(dev->CreateDeviceClient(-1));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        CSampleRing ring;
        ring.Allocate(1, 1);
        while (!stop) {
            busy->ProcessData(&ring);
            ++reads;
        }
    });
    int refused = 0;
    for (int i = 0; i < 50; ++i) {
        if (dev->GetMutex().try_lock())
            dev->GetMutex().unlock();
        else
            ++refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(refused, 0);
    EXPECT_GT(reads, 0);

    std::string line;
    std::unique_ptr<CDeviceClient> writer(dev->CreateDeviceClient(-1));
    port.pty.Write("8\n");
    EXPECT_TRUE(WaitUntil([&] { return writer->GetStringTimeFormatted(line) > 0; }));
    EXPECT_EQ(line.substr(0, 2), "8 ");
    stop = true;
    reader.join();
}

TEST(DataFlowAlarm, WarnsOnceWhenDataStopsAndClearsWhenItResumes)
{
    CManualTimerClock clock;
    SetAlarmTimerClock(&clock);
    TestSurveyContext context;
    context.settings.timerCheckInterval = 5000;
    OpenSurveyScope open;
    auto* dev = new CTestDevice;
    SetAlarmTimerClock(nullptr);
    // The warning names the device by the alias the operator gave it.
    dev->SetAlias("Port sensor");
    open.survey->AddDevice(dev);
    ASSERT_EQ(dev->CreatePrinterTraces(), 1);
    CAlarm* alarm = dev->GetAlarmWindow();
    ASSERT_NE(alarm, nullptr);
    ASSERT_TRUE(alarm->IsWatchdogRunning());
    auto tick = [&] {
        clock.Advance(std::chrono::milliseconds(5000));
        ASSERT_TRUE(clock.WaitForSleepers(1));
    };
    const std::string start = "*** Start error condition: Stop data flow from Port sensor!\n";
    const std::string stop = "### Stop error condition: Stop data flow from Port sensor!\n";

    ASSERT_TRUE(clock.WaitForSleepers(1));
    tick();
    tick();
    EXPECT_FALSE(alarm->IsVisible()); // never a sample: no warning
    EXPECT_EQ(alarm->GetTicks(), 2);

    alarm->SetLastDataTime(1000);
    tick();
    EXPECT_FALSE(alarm->IsVisible());
    tick();
    EXPECT_TRUE(alarm->IsVisible());
    EXPECT_EQ(alarm->CountLines(), 1);
    std::string lines[3];
    ASSERT_TRUE(alarm->GetLines(lines));
    EXPECT_EQ(lines[0], "Stop data flow from Port sensor!\n");
    tick();
    EXPECT_EQ(open.survey->m_chartPrinter.GetEventMarks(), std::vector<std::string>{start});

    alarm->SetLastDataTime(2000);
    tick();
    EXPECT_FALSE(alarm->IsVisible());
    EXPECT_EQ(alarm->CountLines(), 0);
    EXPECT_EQ(alarm->IsFlowStopped(), 0);
    alarm->SetLastDataTime(3000);
    tick();
    EXPECT_EQ(open.survey->m_chartPrinter.GetEventMarks(), (std::vector<std::string>{start, stop}));

    // The clock set back: what comes after it is stamped before the sample the
    // last tick saw, and flows all the same; once it stops, it has stopped.
    for (const double time : {2500.0, 2600.0}) {
        alarm->SetLastDataTime(time);
        tick();
        EXPECT_EQ(alarm->IsFlowStopped(), 0) << time;
        EXPECT_FALSE(alarm->IsVisible()) << time;
    }
    tick();
    EXPECT_EQ(alarm->IsFlowStopped(), 1);
    EXPECT_TRUE(alarm->IsVisible());
    alarm->SetLastDataTime(2700);
    tick();
    EXPECT_FALSE(alarm->IsVisible());

    // In playback the window never shows; hidden, its lines count for nothing.
    open.survey->m_playback = 1;
    tick();
    tick();
    EXPECT_EQ(alarm->IsFlowStopped(), 1);
    EXPECT_FALSE(alarm->IsVisible());
    alarm->SetText("kept", nullptr, nullptr);
    EXPECT_EQ(alarm->CountLines(), 0);
    open.survey->m_playback = 0;
    dev->Destroy(); // stops the watchdog on the clock that goes with this test
    delete dev;
}

// The interpolator's alarm belongs to no device and shows like any other; an
// alarm whose device is gone takes no lines and stays hidden.
TEST(DataFlowAlarm, AnAlarmOfNoDeviceShowsOneWhoseDeviceIsGoneDoesNot)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    CTestDevice device;
    for (const bool gone : {false, true}) {
        CAlarm alarm(gone ? &device : nullptr);
        if (gone)
            alarm.Unbind();
        alarm.ShowAlarm(1);
        alarm.SetText("line 1", nullptr, "line 3");
        EXPECT_EQ(alarm.IsVisible(), !gone);
        std::string lines[3];
        ASSERT_TRUE(alarm.GetLines(lines));
        EXPECT_EQ(lines[0], gone ? "" : "line 1");
        EXPECT_EQ(lines[2], gone ? "" : "line 3");
    }
}

TEST(DataFlowAlarm, WatchdogAndProcessingThreadChangeTheConditionsInTurn)
{
    // The watchdog's tick starts and ends the data-flow condition (writing its
    // text) while the processing thread ends and prints the conditions.
    CManualTimerClock clock;
    SetAlarmTimerClock(&clock);
    TestSurveyContext context;
    context.settings.timerCheckInterval = 5000;
    OpenSurveyScope open;
    auto* dev = new CTestDevice;
    SetAlarmTimerClock(nullptr);
    open.survey->AddDevice(dev);
    ASSERT_EQ(dev->CreatePrinterTraces(), 1);
    CAlarm* alarm = dev->GetAlarmWindow();
    ASSERT_TRUE(clock.WaitForSleepers(1));
    std::atomic<bool> done{false};
    std::thread processing([&] {
        while (!done) {
            EndQualityAlarm(*dev);
            dev->PrintErrorConditions();
        }
    });
    for (int i = 0; i < 300; ++i) {
        if (i % 3 == 0)
            alarm->SetLastDataTime(1000 + i);
        clock.Advance(std::chrono::milliseconds(5000));
        ASSERT_TRUE(clock.WaitForSleepers(1));
    }
    done = true;
    processing.join();
    const std::vector<std::string> marks = open.survey->m_chartPrinter.GetEventMarks();
    EXPECT_FALSE(marks.empty());
    for (const std::string& mark : marks)
        EXPECT_TRUE(mark == "*** Start error condition: Stop data flow from Tester!\n" ||
                    mark == "### Stop error condition: Stop data flow from Tester!\n")
            << mark;
    dev->Destroy();
    delete dev;
}

TEST(LineNumbers, StartStopRecordsWithTheIncrementQuestion)
{
    FixedClock clock;
    TestSurveyContext context;
    context.settings.warningIncrement = 1;
    TempDir dir;
    OpenSurveyScope open;
    CDeviceArray& s = *open.survey;
    const std::string base = dir.File("north.Survey");
    s.m_currentLine.SetLineNumber(7);
    ASSERT_EQ(s.m_currentLine.OpenFile(base, CREATE_ALWAYS, 0), 1);
    std::vector<int> answers = {IDYES, IDNO};
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        EXPECT_EQ(text, "Do you want increment line number?");
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    });
    s.StartLogging();
    s.StartLogging(); // a second start writes nothing
    s.StopLogging();
    s.StartLogging();
    s.StopLogging();
    SetMessageBoxResponder(nullptr);
    EXPECT_EQ(s.GetLineNumber(), 8);
    EXPECT_EQ(ReadAll(base + ".LineNumber"), "START LINE 7 0.00 " + kStamp + "\r\nSTOP  LINE 7 0.00 " + kStamp +
                                                 " \r\nSTART LINE 8 0.00 " + kStamp + "\r\nSTOP  LINE 8 0.00 " +
                                                 kStamp + " \r\n");
    EXPECT_EQ(s.m_currentLine.GetBytesWritten(), static_cast<int>(ReadAll(base + ".LineNumber").size()));

    // Opening again (devices reconfigured) changes nothing, not even the number.
    EXPECT_EQ(s.m_currentLine.OpenFile(base, CREATE_ALWAYS, 1), 1);
    EXPECT_EQ(s.GetLineNumber(), 8);

    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        s.m_currentLine.Serialize(ar);
    }
    const std::vector<std::uint8_t> bytes = f.Detach();
    CLine back;
    {
        CMemFile in(bytes);
        CArchive ar(&in, CArchive::load);
        back.Serialize(ar);
    }
    EXPECT_EQ(back.GetLineNumber(), 8);
    EXPECT_EQ(back.GetBytesWritten(), s.m_currentLine.GetBytesWritten());
    std::vector<std::uint8_t> bad = bytes;
    bad[0] = 2;
    CMemFile in(bad);
    CArchive ar(&in, CArchive::load);
    EXPECT_THROW(back.Serialize(ar), CArchiveException);
}

TEST(LineNumbers, RecordsWrittenFromTwoThreadsStayWhole)
{
    TestSurveyContext context;
    TempDir dir;
    CLine line;
    const std::string base = dir.File("two.Survey");
    ASSERT_EQ(line.OpenFile(base, CREATE_ALWAYS, 1), 1);
    std::thread other([&] {
        for (int i = 0; i < 300; ++i) {
            line.StartLine();
            line.StopLine();
        }
    });
    for (int i = 0; i < 300; ++i) {
        line.SetLineNumber(i);
        line.WriteRecord(i & 1);
    }
    other.join();
    line.Close();
    const std::string text = ReadAll(base + ".LineNumber");
    EXPECT_EQ(line.GetBytesWritten(), static_cast<int>(text.size()));
    int records = 0;
    for (const std::string& l : ReadTextLines(base + ".LineNumber")) {
        EXPECT_TRUE(l.rfind("START LINE ", 0) == 0 || l.rfind("STOP  LINE ", 0) == 0) << l;
        ++records;
    }
    EXPECT_EQ(records, 300 + 600);
}

// Which logged line a time lies in, in the clock of the records' stamps: the
// interpolator's log asks it for every row. In a zone with daylight saving too.
class LineNumbersInZone : public ::testing::TestWithParam<const char*>
{
};
INSTANTIATE_TEST_SUITE_P(Zones, LineNumbersInZone, ::testing::Values("UTC", "America/New_York"));

TEST_P(LineNumbersInZone, ALoggedLineSpansItsStartToItsStopAndAPeriodEndMovesItOn)
{
    ZoneScope zone(GetParam());
    FixedClock clock;
    TempDir dir;
    CLine line;
    ASSERT_EQ(line.OpenFile(dir.File("s.Survey"), CREATE_ALWAYS, 1), 1);
    auto at = [](int h, int m, int s, int ms) { return LocalMs(2021, 5, 12, h, m, s, ms); };
    auto now = [&](double t) { clock.clock.ms = static_cast<long long>(t); };
    line.SetLineNumber(3);
    now(at(13, 50, 0, 0));
    line.StartLine();
    now(at(14, 0, 0, 100));
    line.NewLinePeriod("05_12_21__13__14.", "05/12/21", "13:59:59.870");
    now(at(14, 10, 0, 0));
    line.StopLine();
    // A period end after the line stopped ends nothing and moves nothing.
    now(at(15, 0, 0, 200));
    line.NewLinePeriod("05_12_21__14__15.", "05/12/21", "14:59:59.000");
    EXPECT_EQ(line.GetLastPeriodEndTime(), at(14, 0, 0, 100));
    EXPECT_EQ(line.GetLineNumber(), 4);
    // Logging started again in a later hour: the first device closes the
    // period it last logged in only now, and the line keeps its number.
    now(at(15, 20, 0, 0));
    line.StartLine();
    now(at(15, 20, 0, 300));
    line.NewLinePeriod("05_12_21__14__15.", "05/12/21", "15:10:00.000");
    // Texts that do not read as a time end the period as it is made.
    now(at(16, 0, 0, 50));
    line.NewLinePeriod("x.", "garbled", "text");
    EXPECT_EQ(line.GetLastPeriodEndTime(), at(16, 0, 0, 50));
    struct Case { double t; int line; };
    for (const Case& c : {Case{at(13, 49, 59, 999), -1}, Case{at(13, 50, 0, 0), 3}, Case{at(13, 59, 59, 870), 3},
                          Case{at(13, 59, 59, 871), 4}, Case{at(14, 10, 0, 0), 4}, Case{at(14, 10, 0, 1), -1},
                          Case{at(15, 15, 0, 0), -1}, Case{at(15, 20, 0, 0), 4}, Case{at(16, 0, 0, 50), 4},
                          Case{at(16, 0, 0, 51), 5}, Case{at(23, 0, 0, 0), 5}}) {
        int number = -1;
        EXPECT_EQ(line.GetLineAt(c.t, number), c.line >= 0 ? 1 : 0) << c.t - at(0, 0, 0, 0);
        if (c.line >= 0) {
            EXPECT_EQ(number, c.line) << c.t - at(0, 0, 0, 0);
        }
    }
    // Only the recent lines are kept: the rows asking are seconds old.
    for (int i = 0; i < 70; ++i) {
        now(at(17, 0, i, 0));
        line.StopLine();
        line.StartLine();
    }
    int number = 0;
    EXPECT_EQ(line.GetLineAt(at(13, 50, 0, 0), number), 0);
    EXPECT_EQ(line.GetLineAt(at(17, 1, 9, 0), number), 1);
}

// The next line's START reads the local time of the instant after the
// period's end, as any record's stamp would: after spring forward that is
// 03:00, not a 02:00 that never was.
TEST(LineNumbers, ThePeriodsStartReadsTheLocalTimeOfItsOwnInstant)
{
    ZoneScope zone("America/New_York");
    FixedClock clock;
    // 14 March 2027: 01:59:59.999 EST is followed by 03:00:00.000 EDT.
    const double beforeSpring = LocalMs(2027, 3, 14, 3, 0, 0, 0) - 1;
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* date;
        const char* time;
        double endMs;
        const char* start;
    };
    for (const Case& c : {Case{"03/14/27", "01:59:59.999", beforeSpring, "03/14/27 03:00:00.000"},
                          Case{"03/14/27", "01:59:59.999", unknown, "03/14/27 03:00:00.000"},
                          Case{"12/31/26", "23:59:59.999", unknown, "01/01/27 00:00:00.000"},
                          Case{"garbled", "text", unknown, "garbled text"}}) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        TempDir dir;
        CLine line;
        ASSERT_EQ(line.OpenFile(dir.File("s.Survey"), CREATE_ALWAYS, 1), 1);
        line.StartLine();
        line.NewLinePeriod("p.", c.date, c.time, c.endMs);
        EXPECT_EQ(ReadAll(dir.File("s.Survey.p.LineNumber")), "START LINE 0 0.00 " + kStamp + "\r\n" +
                                                                 std::string("STOP  LINE 0 0.00 ") + c.date + " " +
                                                                 c.time + "\r\n");
        EXPECT_EQ(ReadAll(dir.File("s.Survey.LineNumber")), std::string("START LINE 1 0.00 ") + c.start + "\r\n");
    }
}

// A clock set back just after the hour closes two periods in a moment, and
// their renames end in either order: each line period still closes in the
// order its period ended, and a period without a record holds none up.
TEST(LineNumbers, PeriodsCloseInTheOrderTheyEndedWhicheverRenameComesFirst)
{
    FixedClock clock;
    TempDir dir;
    CLine line;
    const std::string base = dir.File("s.Survey");
    ASSERT_EQ(line.OpenFile(base, CREATE_ALWAYS, 1), 1);
    auto at = [](int h, int m, int s, int ms) { return LocalMs(2021, 5, 12, h, m, s, ms); };
    clock.clock.ms = static_cast<long long>(at(13, 59, 0, 0));
    line.StartLine();
    const std::string started = ReadAll(base + ".LineNumber");
    // 14:00 closes the hour 13; set back to 13:00, the clock closes the hour 14 at once.
    const int first = line.ClaimPeriodEnd(at(14, 0, 0, 0), at(13, 59, 59, 999));
    const int second = line.ClaimPeriodEnd(at(13, 0, 0, 0), at(14, 0, 0, 100));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    auto lineAt = [&](double t) {
        int number = -1;
        return line.GetLineAt(t, number) ? number : -1;
    };
    EXPECT_EQ(lineAt(at(14, 0, 0, 100)), 1);
    EXPECT_EQ(lineAt(at(14, 0, 0, 101)), 2);

    line.NewLinePeriod("05_12_21__14__15.", "05/12/21", "14:00:00.100", at(14, 0, 0, 100), second);
    EXPECT_EQ(ReadAll(base + ".LineNumber"), started);
    line.NewLinePeriod("05_12_21__13__14.", "05/12/21", "13:59:59.999", at(13, 59, 59, 999), first);
    EXPECT_EQ(ReadAll(dir.File("s.Survey.05_12_21__13__14.LineNumber")),
              started + "STOP  LINE 0 0.00 05/12/21 13:59:59.999\r\n");
    EXPECT_EQ(ReadAll(dir.File("s.Survey.05_12_21__14__15.LineNumber")),
              "START LINE 1 0.00 05/12/21 14:00:00.000\r\nSTOP  LINE 1 0.00 05/12/21 14:00:00.100\r\n");
    EXPECT_EQ(ReadAll(base + ".LineNumber"), "START LINE 2 0.00 05/12/21 14:00:00.101\r\n");
    struct Case { double t; int line; };
    for (const Case& c : {Case{at(13, 59, 59, 999), 0}, Case{at(14, 0, 0, 0), 1}, Case{at(14, 0, 0, 100), 1},
                          Case{at(14, 0, 0, 101), 2}})
        EXPECT_EQ(lineAt(c.t), c.line) << c.t - at(0, 0, 0, 0);

    const int empty = line.ClaimPeriodEnd(at(15, 0, 0, 0), at(14, 59, 59, 999));
    const int next = line.ClaimPeriodEnd(at(16, 0, 0, 0), at(15, 59, 59, 999));
    line.NewLinePeriod("05_12_21__15__16.", "05/12/21", "15:59:59.999", at(15, 59, 59, 999), next);
    line.PassPeriodEnd(empty);
    EXPECT_EQ(ReadAll(base + ".LineNumber"), "START LINE 3 0.00 05/12/21 16:00:00.000\r\n");
    EXPECT_EQ(line.GetLineNumber(), 3);
}

// A Stop Logging at the hour meets the period end that a writer of the new
// hour's first record claims: in whichever order they come, the line has one
// STOP, and only the stop moves the number on.
TEST(LineNumbers, AStopAtTheHourWritesOneStop)
{
    enum Step { STOP, CLAIM, PERIOD_END };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        std::string closed, open; // the closed period's line file and the new one
        int number, lineAfterTheHour;
    };
    const std::string start = "START LINE 5 0.00  05/12/21 13:50:00.000\r\n";
    const std::string stopAtTheHour = "STOP  LINE 5 0.00  05/12/21 14:00:00.002 \r\n";
    const Case cases[] = {
        {"stopped before a writer met the hour", {STOP, CLAIM, PERIOD_END}, start + stopAtTheHour, "", 5, 5},
        {"stopped between the claim and the period end", {CLAIM, STOP, PERIOD_END}, start + stopAtTheHour, "", 5, 5},
        {"stopped after the period end",
         {CLAIM, PERIOD_END, STOP},
         start + "STOP  LINE 5 0.00 05/12/21 13:59:59.999\r\n",
         "START LINE 6 0.00 05/12/21 14:00:00.000\r\nSTOP  LINE 6 0.00  05/12/21 14:00:00.002 \r\n",
         6,
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixedClock clock;
        TempDir dir;
        CLine line;
        ASSERT_EQ(line.OpenFile(dir.File("s.Survey"), CREATE_ALWAYS, 1), 1);
        auto at = [](int h, int m, int s, int ms) { return LocalMs(2021, 5, 12, h, m, s, ms); };
        line.SetLineNumber(5);
        clock.clock.ms = static_cast<long long>(at(13, 50, 0, 0));
        line.StartLine();
        int turn = 0;
        for (Step step : c.steps) {
            if (step == STOP) {
                clock.clock.ms = static_cast<long long>(at(14, 0, 0, 2));
                line.StopLine();
            } else if (step == CLAIM) {
                turn = line.ClaimPeriodEnd(at(14, 0, 0, 0), at(13, 59, 59, 999));
                EXPECT_EQ(turn, 1);
            } else {
                line.NewLinePeriod("05_12_21__13__14.", "05/12/21", "13:59:59.999", at(13, 59, 59, 999), turn);
            }
        }
        EXPECT_EQ(ReadAll(dir.File("s.Survey.05_12_21__13__14.LineNumber")), c.closed);
        EXPECT_EQ(ReadAll(dir.File("s.Survey.LineNumber")), c.open);
        EXPECT_EQ(line.GetLineNumber(), c.number);
        for (const auto& [t, number] :
             {std::pair{at(13, 59, 59, 999), 5}, std::pair{at(14, 0, 0, 1), c.lineAfterTheHour}}) {
            int got = -1;
            EXPECT_EQ(line.GetLineAt(t, got), 1);
            EXPECT_EQ(got, number);
        }
        int after = -1;
        EXPECT_EQ(line.GetLineAt(at(14, 0, 0, 3), after), 0);
    }
}

namespace {
// Line 5 logged from 13:40 to 13:50; the survey's number is then 6, and the
// clock shows 14:10, where logging starts again.
struct RestartedLine
{
    static double At(int h, int m, int s, int ms) { return LocalMs(2021, 5, 12, h, m, s, ms); }
    FixedClock clock;
    TempDir dir;
    CLine line;
    const std::string line5 =
        "START LINE 5 0.00  05/12/21 13:40:00.000\r\nSTOP  LINE 5 0.00  05/12/21 13:50:00.000 \r\n";
    const std::string start6 = "START LINE 6 0.00  05/12/21 14:10:00.000\r\n";
    RestartedLine()
    {
        line.OpenFile(dir.File("s.Survey"), CREATE_ALWAYS, 1);
        line.SetLineNumber(5);
        Now(13, 40);
        line.StartLine();
        Now(13, 50);
        line.StopLine();
        line.SetLineNumber(6);
        Now(14, 10);
    }
    void Now(int h, int m) { clock.clock.ms = static_cast<long long>(At(h, m, 0, 0)); }
    int ClaimTheHour() { return line.ClaimPeriodEnd(At(14, 0, 0, 0), At(13, 59, 59, 999)); }
    void CloseTheHour(int turn)
    {
        line.NewLinePeriod("05_12_21__13__14.", "05/12/21", "13:59:59.999", At(13, 59, 59, 999), turn);
    }
    std::string Closed(const char* hours = "13__14") const
    {
        return ReadAll(dir.File("s.Survey.05_12_21__" + std::string(hours) + ".LineNumber"));
    }
    std::string Current() const { return ReadAll(dir.File("s.Survey.LineNumber")); }
};
} // namespace

// Logging stopped before the hour and started again after it: the period end
// that the first record after the start makes, in whichever order it meets the
// start (and a second stop), leaves the lines logged after the period to the
// current line file, with their numbers and their own times.
TEST(LineNumbers, ALineStartedAfterItsPeriodEndedStaysInTheCurrentFile)
{
    enum Step { START, CLAIM, PERIOD_END, STOP };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        bool stoppedAgain;
    };
    const Case cases[] = {
        {"started before a writer met the hour", {START, CLAIM, PERIOD_END}, false},
        {"started between the claim and the period end", {CLAIM, START, PERIOD_END}, false},
        {"started after the period end", {CLAIM, PERIOD_END, START}, false},
        {"started and stopped again before the period end", {START, CLAIM, STOP, PERIOD_END}, true},
    };
    const std::string stop6 = "STOP  LINE 6 0.00  05/12/21 14:12:00.000 \r\n";
    auto at = RestartedLine::At;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestartedLine r;
        int turn = 0;
        for (Step step : c.steps) {
            if (step == START) {
                r.line.StartLine();
            } else if (step == STOP) {
                r.Now(14, 12);
                r.line.StopLine();
            } else if (step == CLAIM) {
                turn = r.ClaimTheHour();
                EXPECT_EQ(turn, 1);
            } else {
                r.CloseTheHour(turn);
            }
        }
        EXPECT_EQ(r.Closed(), r.line5);
        EXPECT_EQ(r.Current(), r.start6 + (c.stoppedAgain ? stop6 : ""));
        EXPECT_EQ(r.line.GetLineNumber(), 6);
        EXPECT_EQ(r.line.IsStarted(), c.stoppedAgain ? 0 : 1);
        for (const auto& [t, number] : {std::pair{at(13, 45, 0, 0), 5}, std::pair{at(14, 10, 0, 0), 6},
                                        std::pair{at(14, 11, 0, 0), 6}}) {
            int got = -1;
            EXPECT_EQ(r.line.GetLineAt(t, got), 1);
            EXPECT_EQ(got, number);
        }
        int none = -1;
        EXPECT_EQ(r.line.GetLineAt(at(13, 59, 59, 999), none), 0);
        EXPECT_EQ(r.line.GetLineAt(at(14, 0, 0, 0), none), 0);
    }
}

// The clock put on an hour just after the start: the next period end is
// claimed before the first has closed, and only it moves the line on.
TEST(LineNumbers, OnlyAPeriodEndTheLineRanAcrossTakesANumber)
{
    RestartedLine r;
    r.line.StartLine();
    const int first = r.ClaimTheHour();
    const int second = r.line.ClaimPeriodEnd(r.At(15, 0, 0, 0), r.At(14, 59, 59, 999));
    int number = -1;
    EXPECT_EQ(r.line.GetLineAt(r.At(15, 0, 0, 500), number), 1);
    EXPECT_EQ(number, 7);
    r.line.NewLinePeriod("05_12_21__14__15.", "05/12/21", "14:59:59.999", r.At(14, 59, 59, 999), second);
    r.CloseTheHour(first);
    EXPECT_EQ(r.Closed(), r.line5);
    EXPECT_EQ(r.Closed("14__15"), r.start6 + "STOP  LINE 6 0.00 05/12/21 14:59:59.999\r\n");
    EXPECT_EQ(r.Current(), "START LINE 7 0.00 05/12/21 15:00:00.000\r\n");
    EXPECT_EQ(r.line.GetLineNumber(), 7);
}

// The lines started after the period's end leave the closed file only once
// the current file holds them: a full disk keeps them where they were.
TEST(LineNumbers, LinesThatCannotBeCarriedOverStayInTheClosedFile)
{
    RestartedLine r;
    r.line.StartLine();
    const int turn = r.ClaimTheHour();
    {
        FileSizeLimit full(10);
        r.CloseTheHour(turn);
    }
    EXPECT_EQ(r.Closed(), r.line5 + r.start6);
    EXPECT_EQ(r.Current(), "");
    EXPECT_EQ(r.line.GetLineNumber(), 6);
    EXPECT_EQ(r.line.IsStarted(), 1);
}

// A period whose name is taken already stays in the current file, with the
// lines started after it: the file that has that name is left as it is.
TEST(LineNumbers, APeriodThatCannotBeNamedCarriesNothingOutOfAnotherFile)
{
    RestartedLine r;
    const std::string other = "START LINE 1 0.00  05/12/21 13:00:00.000\r\nSTOP  LINE 1 0.00  05/12/21 13:10:00.000 \r\n"
                              "START LINE 2 0.00  05/12/21 13:20:00.000\r\nSTOP  LINE 2 0.00  05/12/21 13:30:00.000 \r\n";
    std::ofstream(r.dir.File("s.Survey.05_12_21__13__14.LineNumber"), std::ios::binary) << other;
    r.line.StartLine();
    r.CloseTheHour(r.ClaimTheHour());
    EXPECT_EQ(r.Closed(), other);
    EXPECT_EQ(r.Current(), r.line5 + r.start6);
    EXPECT_EQ(r.line.GetLineNumber(), 6);
}

TEST(LineNumbers, PeriodEndWithoutAnOpenFileDoesNothing)
{
    TempDir dir;
    CLine line;
    line.NewLinePeriod("05_12_21__13__14.", "05/12/21", "13:59:59.870");
    EXPECT_EQ(line.GetLineNumber(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(ServiceLog, LinesWithAndWithoutTimeAndALockedFile)
{
    FixedClock clock;
    MessageRecorder boxes;
    LoggedSurveyScope open;
    AppendSurveyInfoLine("Device,Alias", 0);
    AppendSurveyInfoLine("", 1);
    AppendSurveyInfoLine("Logging started", 1);
    open.survey->m_serviceLogEnabled = 0;
    AppendSurveyInfoLine("dropped", 0);
    EXPECT_EQ(open.LogLines(), (std::vector<std::string>{"Device,Alias", "", "Logging started,05/12/21,13:45:12"}));

    // Another program holds the file locked.
    const std::string path = open.dir.File("locked.Survey.loginfo.csv");
    const int other = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
    CServiceLog log(open.dir.File("locked.Survey"));
    log.Append("lost 1", 0);
    log.Append("lost 2", 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Warning: Cannot open CSV log file.\nPlease check if other application is using it.\n\n"
                              "Will resume CVS log when file is not locked.");
    EXPECT_EQ(boxes.types[0] & MB_ICONMASK, MB_ICONINFORMATION);
    ::close(other);
    log.Append("kept", 0);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], "CSV log file is unlocked now.\nResuming service information logging.");
    EXPECT_EQ(ReadAll(path), "kept\r\n");
}
