// The open survey: its survey-wide steps, the start of a run, and the
// program-wide accessors that read it.
#include "DeviceTestSupport.h"

#include "devices/Alarm.h"
#include "devices/links/CommDrvService.h"
#include "devices/PrinterClient.h"
#include "devices/PrintLibraryExports.h"
#include "display/DisplayArray.h"
#include "output/ChartRecorder.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "output/Transmitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <type_traits>

namespace {

// Shared by every CRunDevice and filled in call order, so the tests that compare it clear it
// first.
std::vector<std::string> g_events;

// Records its start and its destruction; a start result can be set.
class CRunDevice : public CTestDevice
{
public:
    // 1 reports a successful start; a test sets 0 to make this device fail, and its start is still
    // recorded.
    int startResult = 1;
    int Start() override
    {
        // The event gets the suffix " early" when no survey is open or when the titler's line
        // number differs from the survey's. With both at 12 device A records "start A", so a plain
        // event list also proves that the titler was set first.
        CDeviceArray* s = GetDeviceArray();
        g_events.push_back("start " + m_alias + (s && s->m_titler.GetLineNumber() == s->GetLineNumber() ? "" : " early"));
        return startResult;
    }
    int Destroy() override
    {
        g_events.push_back("destroy " + m_alias);
        return CTestDevice::Destroy();
    }
};

// Stands for the GPS receiver, known to the survey only by its class name.
class CRunGps : public CRunDevice
{
public:
    static const CRuntimeClass classRunGps;
    // Without this override the device would report its base's class record, and nothing would
    // mark it as the GPS for CloseDevices.
    const CRuntimeClass* GetRuntimeClass() const override { return &classRunGps; }
};
// The record says "CGps" although the C++ type is CRunGps, so a search by class name finds this
// device.
const CRuntimeClass CRunGps::classRunGps = {"CGps", sizeof(CRunGps), 1, nullptr, RUNTIME_CLASS(CTestDevice),
                                           &typeid(CRunGps)};

// Makes a device of type T, names it and hands it to the survey, whose close destroys it. The
// returned pointer is for the test's own access; a caller may delete the device only after
// RemoveAt has taken it out of the list.
template <typename T = CRunDevice>
T* Add(CDeviceArray& survey, const std::string& alias)
{
    auto* d = new T;
    d->SetAlias(alias);
    survey.AddDevice(d);
    return d;
}

// Serial output on a COM port with nothing behind it.
CTransmitter* FailingTransmitter()
{
    auto* t = new CTransmitter;
    // The port argument counts from zero: 150 - 1 passes 149, and the error text names COM150.
    t->Assign(150 - 1, 9600, "", 9999, 0, 1, 0, {"A"});
    t->m_enabled = 1;
    return t;
}

// One result answers both Start and Stop, 0 for success and -1 for failure, so a test can start
// well and then make the stop fail.
struct Recorder : IChartRecorder
{
    int result = 0;
    int CreateChannel(const std::string&, int, int, int, double, int, IRecorderChannel**) override { return -1; }
    int Start(int) override { return result; }
    int Stop() override { return result; }
};

} // namespace

// With no survey open each accessor has to give a fixed answer instead of reading through a null
// survey: 0 for flags, headings and sizes, -1 for the file version and an empty path.
TEST(SurveyAccessors, NeutralWithoutASurvey)
{
    TestSurveyContext context;
    ASSERT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_EQ(IsPlaybackMode(), 0);
    EXPECT_EQ(IsSurveyLogging(), 0);
    EXPECT_EQ(GetSurveyFileVersion(), -1);
    EXPECT_EQ(GetCurrentHeading(), 0.0);
    EXPECT_EQ(GetTotalLayback(), 0.0);
    EXPECT_EQ(HasCableDevice(), 0);
    EXPECT_EQ(HasEventMarkDevice(), 0);
    EXPECT_EQ(StopChartPrinterIfRunning(), 0);
    EXPECT_EQ(IsInterpolatorRunning(), 0);
    EXPECT_EQ(GetInterpolatorOutputSize(), 0);
    EXPECT_EQ(SetInterpolatorMasterClockActive(1), 0);
    EXPECT_EQ(MakeSurveyRelativePath("C:\\a\\b.dat"), "");
    AppendSurveyInfoLine("nowhere", 0); // nothing to write to, no crash
    // The refresh rate comes from the settings and not from the survey, so it is available here
    // too: choice 4 gives 40 ms.
    context.settings.maxDisplayRefreshRate = 4;
    EXPECT_EQ(GetMaxRefreshRate(0), 40);
}

TEST(SurveyAccessors, RefreshRateChoicesMapToIntervals)
{
    TestSurveyContext context;
    // Choices 1, 4 and 6 give 5, 40 and 1000 ms. The values 0 and 7 lie outside the choices and
    // give -1, which sets no interval.
    const struct
    {
        int choice, display, interpolator;
    } cases[] = {{1, 5, 5}, {4, 40, 40}, {6, 1000, 1000}, {0, -1, -1}, {7, -1, -1}};
    for (const auto& c : cases) {
        context.settings.maxDisplayRefreshRate = c.choice;
        // The argument of GetMaxRefreshRate picks the setting: 0 reads the display's choice and 1
        // the interpolator's.
        context.settings.maxInterpolatorRefreshRate = c.choice;
        EXPECT_EQ(GetMaxRefreshRate(0), c.display) << c.choice;
        EXPECT_EQ(GetMaxRefreshRate(1), c.interpolator) << c.choice;
    }
    OpenSurveyScope open;
    open.survey->m_playback = 1;
    EXPECT_EQ(GetMaxRefreshRate(0), -1); // playback draws as fast as it can
}

// No reads are timed here. The rate is checked through the interval that the processing client
// passes on when it creates its device client.
TEST(ProcessingThread, ReadsAtMostAsOftenAsTheInterpolatorRefreshRateAllows)
{
    struct PacedDevice : CTestDevice
    {
        // -2 differs from every expected interval (40, 1000 and -1), so a client that is never
        // created shows up as a failure.
        int interval = -2;
        CDeviceClient* CreateDeviceClient(int minIntervalMs) override
        {
            interval = minIntervalMs;
            return CTestDevice::CreateDeviceClient(minIntervalMs);
        }
    };
    TestSurveyContext context;
    OpenSurveyScope open;
    for (const auto& [choice, interval] : {std::pair{4, 40}, {6, 1000}, {0, -1}}) {
        context.settings.maxInterpolatorRefreshRate = choice;
        // Choice 1 would give 5 ms, which no row expects, so reading the wrong setting fails the
        // test.
        context.settings.maxDisplayRefreshRate = 1; // not the display's
        PacedDevice dev;
        CPrinterClient processing;
        ASSERT_EQ(processing.Start(&dev), 1);
        // Stopping first means that the client is done with the device before its interval is read
        // and before the device goes out of scope.
        processing.Stop();
        EXPECT_EQ(dev.interval, interval) << choice;
    }
}

TEST(SurveyRun, StartingTheDevicesStartsTheInterpolatorAndTheStatusOutputForThisSurvey)
{
    OpenSurveyScope open;
    CDeviceArray other;
    // Both parts are first given a wrong owner, so the checks below pass only if StartAllDevices
    // sets the owner itself.
    open.survey->m_interpolator.SetOwner(&other);
    open.survey->m_statusOutput.SetOwner(&other);
    EXPECT_EQ(open.survey->StartAllDevices(), 1);
    EXPECT_EQ(open.survey->m_interpolator.GetOwner(), open.survey);
    EXPECT_EQ(open.survey->m_statusOutput.GetOwner(), open.survey);
}

TEST(SurveyAccessors, SurveyStateAndRelativePaths)
{
    OpenSurveyScope open;
    EXPECT_EQ(GetSurveyFileVersion(), 13);
    // The folder part is cut at a backslash even though the survey folder uses slashes:
    // "C:\a\b.dat" leaves "b.dat", which is joined to "/d/s". A bare name gives the same path.
    open.survey->m_surveyFolder = "/d/s";
    EXPECT_EQ(MakeSurveyRelativePath("C:\\a\\b.dat"), "/d/s/b.dat");
    EXPECT_EQ(MakeSurveyRelativePath("b.dat"), "/d/s/b.dat");
}

TEST(SurveyAccessors, CableLaybackFollowsTheUnits)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    // With surveyUnits 1 the published 10 m are stored in feet: 10 / 0.3048 = 32.808.
    // ConvertCableLayback(0) then turns the stored value itself back into metres, so 10.0 returns
    // without a new publish.
    context.settings.surveyUnits = 1;
    PublishCableLayback(10.0);
    double v = 0;
    ASSERT_EQ(open.survey->m_currentValues.GetValue("[Cable layback]", v), 0);
    EXPECT_NEAR(v, 32.80839895013123, 1e-9);
    ConvertCableLayback(0);
    open.survey->m_currentValues.GetValue("[Cable layback]", v);
    EXPECT_NEAR(v, 10.0, 1e-9);
}

TEST(DeviceArray, CompactRemovesEmptyEntriesAndRenumbers)
{
    OpenSurveyScope open;
    CDeviceArray& s = *open.survey;
    Add(s, "A");
    Add(s, "B");
    CDevice* c = Add(s, "C");
    EXPECT_EQ(s.CompactDevices(), 0);
    // Setting the entry to null leaves the survey with no pointer to B, so the test takes
    // ownership first; otherwise the device would leak.
    std::unique_ptr<CDevice> b(s.m_devices[1]);
    s.m_devices[1] = nullptr;
    EXPECT_EQ(s.CompactDevices(), 1);
    ASSERT_EQ(s.GetDeviceCount(), 2);
    // C moves from position 2 to 1 and its own index has to follow. Position 2 is then past the
    // end and yields null.
    EXPECT_EQ(c->GetIndex(), 1);
    EXPECT_EQ(s.GetDevice(1), c);
    EXPECT_EQ(s.GetDevice(2), nullptr);
}

TEST(DeviceArray, StopLoggingIncrementsTheLineUnlessDeclined)
{
    TestSurveyContext context;
    const struct
    {
        int warn, answer, line;
    } cases[] = {{0, IDNO, 8}, {1, IDYES, 8}, {1, IDNO, 7}};
    for (const auto& c : cases) {
        OpenSurveyScope open;
        context.settings.warningIncrement = c.warn;
        std::vector<std::string> asked;
        SetMessageBoxResponder([&](const std::string& t, UINT) {
            asked.push_back(t);
            return c.answer;
        });
        open.survey->m_currentLine.SetLineNumber(7);
        open.survey->StopLogging();
        // The responder holds references to this pass's locals, so it is removed before they go
        // out of scope.
        SetMessageBoxResponder(nullptr);
        EXPECT_EQ(open.survey->GetLineNumber(), c.line) << c.warn << " " << c.answer;
        EXPECT_EQ(asked, c.warn ? std::vector<std::string>{"Do you want increment line number?"}
                                : std::vector<std::string>{});
        EXPECT_EQ(open.survey->IsLogging(), 0);
    }
}

TEST(DeviceArray, RecorderStartsAndStopsOnlyWithTheOutsideObject)
{
    OpenSurveyScope open;
    MessageRecorder boxes;
    CDeviceArray& s = *open.survey;
    // Without a recorder object a start reports 0 and a stop reports 1, as there is nothing to
    // stop. Neither shows a message box.
    EXPECT_EQ(s.StartRecorder(), 0);
    EXPECT_EQ(s.StopRecorder(), 1);
    EXPECT_TRUE(boxes.texts.empty());

    Recorder recorder;
    s.m_recorderObject = &recorder;
    EXPECT_EQ(s.StartRecorder(), 1);
    recorder.result = -1;
    EXPECT_EQ(s.StopRecorder(), 0);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Failed to stop recording"});
    // The stop failed, so the recorder still counts as running.
    EXPECT_EQ(s.IsRecorderRunning(), 1);
    // The recorder was declared after the survey scope and is destroyed before it, so the survey
    // must let go of the pointer first.
    s.m_recorderObject = nullptr;
}

TEST(DeviceArray, CloseDestroysTheGpsFirstThenTheRestInOrder)
{
    g_events.clear();
    {
        OpenSurveyScope open;
        Add(*open.survey, "A");
        // The GPS is added second, so its place at the front of the expected events cannot come
        // from the list order.
        Add<CRunGps>(*open.survey, "GPS");
        Add(*open.survey, "B");
        // The events are compared only after the scope has ended as well, so a device destroyed a
        // second time by the scope's own close would show up in the list.
        open.survey->CloseDevices();
        EXPECT_EQ(open.survey->GetDeviceCount(), 0);
    }
    EXPECT_EQ(g_events, (std::vector<std::string>{"destroy GPS", "destroy A", "destroy B"}));
}

TEST(DeviceArray, HeadingsWithoutGpsOrGyro)
{
    OpenSurveyScope open;
    double gps = 0, gyro = 0;
    // 99999 marks a heading that no device supplied, while the returned heading falls back to 0.0.
    // A caller has to look at the outputs to tell a missing heading from due north.
    EXPECT_EQ(open.survey->GetGpsAndGyroHeading(&gps, &gyro), 0.0);
    EXPECT_EQ(gps, 99999);
    EXPECT_EQ(gyro, 99999);
}

// The map's and the cross-track window's threads read the headings while the
// operator adds and removes devices.
TEST(DeviceArray, HeadingsAreReadWhileDevicesComeAndGo)
{
    OpenSurveyScope open;
    std::atomic<bool> done{false};
    // The values read are not checked. The loop is there so that walks over the device list
    // overlap with AddDevice and RemoveAt.
    std::thread reader([&] {
        while (!done) {
            double gps = 0, gyro = 0;
            open.survey->GetGpsAndGyroHeading(&gps, &gyro);
        }
    });
    for (int i = 0; i < 300; ++i) {
        CRunDevice* d = Add(*open.survey, "D" + std::to_string(i));
        // Odd devices stay and even ones go, so 300 passes leave 150. The delete comes after
        // RemoveAt, when the survey no longer lists the device; the other way round the reader
        // could follow a freed pointer.
        if (i % 2)
            continue;
        open.survey->RemoveAt(d->GetIndex());
        delete d;
    }
    done = true;
    reader.join();
    EXPECT_EQ(open.survey->GetDeviceCount(), 150);
}

TEST(DeviceArray, GpsTimeOffsetBeyondHalfAnHourKeepsItsValue)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    double values[6] = {0, 0, 0, 0, 0, 100000.0}; // GPS 10:00:00
    const double pc = 11 * 3600000.0 + 0.5;       // PC 11:00:00.0005, 1970-01-01 UTC
    open.survey->SetGpsTimeOffset(values, pc);
    EXPECT_EQ(open.survey->GetGpsTimeOffset(), 0.0); // only with the serial driver's clock
    context.commDrvReady = 1;
    open.survey->SetGpsTimeOffset(values, pc);
    // The PC's 39600000.5 ms less the GPS's 36000000 ms is 3600000.5 ms. The half millisecond is
    // dropped, and the full hour is kept rather than wrapped or cut to half an hour.
    EXPECT_EQ(open.survey->GetGpsTimeOffset(), 3600000.0);
}

TEST(SurveyRun, EmptySurveyStartsEverythingElseAndSucceeds)
{
    OpenSurveyScope open;
    MessageRecorder boxes;
    // Two failing outputs show that the first failure does not end the loop: each gets its own
    // box. The result stays 1, because a failed transmitter does not count as a failed device.
    open.survey->m_transmitters.push_back(FailingTransmitter());
    open.survey->m_transmitters.push_back(FailingTransmitter());
    EXPECT_EQ(open.survey->StartAllDevices(), 1);
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Transmitter: Error opening COM150", "Transmitter: Error opening COM150"}));
    EXPECT_EQ(boxes.types[0] & MB_ICONINFORMATION, MB_ICONINFORMATION);
}

TEST(SurveyRun, AFailingDeviceDoesNotStopTheOthers)
{
    g_events.clear();
    OpenSurveyScope open;
    open.survey->m_currentLine.SetLineNumber(12);
    // A comes first and fails, so "start B" in the events proves that the loop goes on. The one
    // failure is still enough to make the overall result 0.
    Add(*open.survey, "A")->startResult = 0;
    Add(*open.survey, "B");
    EXPECT_EQ(open.survey->StartAllDevices(), 0);
    // The titler shows the line number before any device starts.
    EXPECT_EQ(g_events, (std::vector<std::string>{"start A", "start B"}));
    EXPECT_EQ(open.survey->m_titler.GetLineNumber(), 12);
}

TEST(DeviceArray, AlarmWindowsStopAndRearm)
{
    OpenSurveyScope open;
    CDevice* a = Add(*open.survey, "A");
    ASSERT_NE(a->GetAlarmWindow(), nullptr);
    a->GetAlarmWindow()->StartWatchdog();
    // Stopping does two things to the window: it ends the running watchdog and marks the window as
    // closing. Rearming has to take that mark away again.
    open.survey->StopAlarmTimers();
    EXPECT_FALSE(a->GetAlarmWindow()->IsWatchdogRunning());
    EXPECT_TRUE(a->GetAlarmWindow()->IsClosing());
    open.survey->RearmAlarmWindows();
    EXPECT_FALSE(a->GetAlarmWindow()->IsClosing());
}

namespace {

// Two 1.1 km routes running north, about 70 m apart.
CSurveyLines TwoRoutes()
{
    CSurveyLines lines;
    // Each end is given as longitude, then latitude. 0.01 degrees of latitude is about 1.1 km;
    // 0.001 degrees of longitude at 50 north is 111.3 km x 0.001 x cos 50, about 72 m.
    lines.AddRoute("L1", 10.0, 50.0, 10.0, 50.01);
    lines.AddRoute("L2", 10.001, 50.0, 10.001, 50.01);
    return lines;
}

} // namespace

TEST(SurveyRoutes, LockedOperationsReachTheSurveysRoutes)
{
    OpenSurveyScope open;
    CDeviceArray& s = *open.survey;
    std::string name;
    double sLon = 0, sLat = 0, eLon = 0, eLat = 0, a = 0, b = 0;
    // Without an active route the call returns 0 but still writes a placeholder into the name, so
    // callers have to go by the return value and not by an empty name.
    EXPECT_EQ(s.GetRouteName(name), 0);
    EXPECT_EQ(name, "NO_PLANNED_ROUTE");
    EXPECT_EQ(s.GetLockedLineFlag(), 0);
    EXPECT_EQ(s.LockedGetBoundingBox(sLon, sLat, a, b), -1);

    s.LockedCopyLines(TwoRoutes());
    // The value follows the number of routes held: 0 before the copy and 2 after it.
    EXPECT_EQ(s.GetLockedLineFlag(), 2);
    EXPECT_EQ(s.GetLockedCounter(), 1);

    // Looking does not activate; taking does.
    EXPECT_EQ(s.LockedFindRouteAt(10.001, 50.0005, sLon, sLat, eLon, eLat, name, 20.0, 1), 1);
    // The point lies on L2's meridian, 0.0005 degrees or about 55 m north of its start, while L1
    // is about 70 m to the west. The last argument was 1, so the route is reported but not made
    // active.
    EXPECT_EQ(name, "L2");
    EXPECT_EQ(s.GetRouteName(name), 0);
    EXPECT_EQ(s.LockedFindRouteAt(10.001, 50.0005, sLon, sLat, eLon, eLat, name, 20.0, 0), 1);
    EXPECT_EQ(s.GetRouteName(name), 1);
    EXPECT_EQ(name, "L2");
    ASSERT_EQ(s.LockedGetActiveRouteEnds(sLon, sLat, eLon, eLat, name), 1);
    EXPECT_DOUBLE_EQ(sLat, 50.0);
    EXPECT_DOUBLE_EQ(eLat, 50.01);
    double azimuth = -1;
    ASSERT_EQ(s.LockedGetActiveRouteAzimuth(azimuth), 1);
    EXPECT_NEAR(azimuth, 0.0, 0.01);
    // Reversing swaps the two ends, so the start latitude goes from 50.0 to 50.01. The azimuth was
    // read before this, while the route still ran north.
    s.LockedReverseActiveRoute();
    s.LockedGetActiveRouteEnds(sLon, sLat, eLon, eLat, name);
    EXPECT_DOUBLE_EQ(sLat, 50.01);

    // A covered route is done once deactivated; an unknown name changes nothing.
    EXPECT_EQ(s.LockedSetRouteCoverage("L9", 90.0), -1);
    // Coverage has to be set before the route is deactivated, since it is the deactivation that
    // turns a covered route into a done one. L9 matched nothing, so the count at the end of the
    // test is 1.
    s.LockedSetRouteCoverage("L2", 90.0);
    s.LockedDeactivateRoute("L2");
    EXPECT_EQ(s.GetRouteName(name), 0);
    EXPECT_EQ(name, "NO_PLANNED_ROUTE");

    // The walk in name order, and a copy taken out.
    CSurveyLine line;
    std::vector<std::string> walked;
    // The position of the walk is kept in the survey and not by the caller, so a rewind has to
    // come first. LockedListRoutes returns 0 for each route and another value after the last.
    s.LockedRewindRoutes();
    while (s.LockedListRoutes(line, name) == 0)
        walked.push_back(name);
    EXPECT_EQ(walked, (std::vector<std::string>{"L1", "L2"}));
    CSurveyLines out;
    s.LockedGetLines(out);
    EXPECT_EQ(out.CountByState(CSurveyLine::STATE_DONE), 1);
}

TEST(SurveyRoutes, MapThreadsReadWhileTheRoutesAreReplaced)
{
    OpenSurveyScope open;
    CDeviceArray& s = *open.survey;
    const CSurveyLines routes = TwoRoutes();
    std::atomic<bool> stop{false};
    // With 0 as its last argument the lookup also activates a route, so this thread changes the
    // survey's state while the main thread replaces the whole set. A replacement may fall in the
    // middle of a walk, so the names are not checked.
    std::thread map([&] {
        std::string name;
        double v[4];
        CSurveyLine line;
        while (!stop) {
            s.LockedFindRouteAt(10.0, 50.0005, v[0], v[1], v[2], v[3], name, 20.0, 0);
            s.GetRouteName(name);
            s.LockedRewindRoutes();
            while (s.LockedListRoutes(line, name) == 0) {
            }
        }
    });
    // A copy taken out meanwhile (the survey writer) holds one whole set or the other.
    CSurveyLines three = TwoRoutes();
    three.AddRoute("L3", 10.002, 50.0, 10.002, 50.01);
    // A first set must be in place before the writer starts; otherwise a copy with 0 routes would
    // count as torn.
    s.LockedCopyLines(routes);
    std::atomic<int> torn{0};
    std::thread writer([&] {
        while (!stop) {
            CSurveyLines out;
            s.LockedGetLines(out);
            // 2 and 3 are the sizes of the two complete sets. Another count would mean that the
            // copy overlapped a replacement.
            const std::size_t n = out.routesByName.size();
            if (n != 2 && n != 3)
                ++torn;
        }
    });
    for (int i = 0; i < 300; ++i)
        s.LockedCopyLines(i % 2 ? three : routes);
    stop = true;
    map.join();
    writer.join();
    EXPECT_EQ(torn.load(), 0);
    // The last pass has i = 299, which is odd, so the set of three routes is the one that remains.
    EXPECT_EQ(s.GetLockedLineFlag(), 3);
}

namespace {

struct DriverServiceContext : TestSurveyContext
{
    // Null until a test assigns it, so the accessors can be tried first without a service and then
    // with one. The context only lends the pointer out and does not own it.
    CCommDrvService* service = nullptr;
    CCommDrvService* GetCommDrvService() const override { return service; }
};

} // namespace

TEST(SurveyAccessors, SerialDriverAccessorsNeedTheServiceAndASurveysTimeBase)
{
    DriverServiceContext context;
    CommDrvPortRecord record;
    TimeStamp stamp;
    std::int64_t f = 0, ref = 0, base = 0;
    // A braced list is evaluated from left to right, so the four accessors run in this order and
    // their results can be compared in one go.
    const auto all = [&] {
        return std::vector<int>{GetCommDrvPortRecord(1, record), GetCommDrvTimeStamp(stamp),
                                GetCommDrvTimeBase(f, ref, base), SetCommDrvTimeCorrection(5)};
    };
    EXPECT_EQ(all(), (std::vector<int>{0, 0, 0, 0}));

    // The driver library is missing: no port is a driver port and no driver
    // clock runs, but a survey still sets the time base.
    CCommDrvService service;
    context.service = &service;
    EXPECT_EQ(all(), (std::vector<int>{0, 0, 0, 0}));
    OpenSurveyScope open;
    // The open survey is enough for the last two calls, which now return 1. The port record and
    // the time stamp come from the driver itself and stay at 0.
    EXPECT_EQ(all(), (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(f, 1000000);
}

namespace {

// A chart display whose slots name themselves.
class CNamedSlotsDisplay : public CDisplay
{
public:
    // The prefix and a number from 1 make the slot names: "A" with 2 slots gives A1 and A2. A
    // count of 0 makes a display that adds nothing to the layout.
    CNamedSlotsDisplay(std::string prefix, int slots) : m_prefix(std::move(prefix)), m_slots(slots) {}
    int GetSlotCount() override { return m_slots; }
    // The caller must pass at least as many records as GetSlotCount reports. Each trace is
    // allocated here and handed over in the record; the display keeps no pointer to it.
    int FillPrintSlots(PrintSlotDesc** records) override
    {
        for (int i = 0; i < m_slots; ++i) {
            std::snprintf(records[i]->name, sizeof records[i]->name, "%s%d", m_prefix.c_str(), i + 1);
            records[i]->traceCount = 1;
            records[i]->traces[0] = new PrintTraceDesc;
            records[i]->traces[0]->Init();
        }
        return m_slots;
    }

private:
    std::string m_prefix;
    int m_slots;
};

// The fake exports are plain functions without an object, so they take their input from these
// globals and report through them. FakePrintLibrary clears the two lists, but g_pageSlots is left
// to each test.
std::vector<std::string> g_layout;
void* g_layoutPage = nullptr;
int g_pageSlots = 0;
// Only the addresses of these two count. They stand for the page and the array, so a fake can tell
// whether it was given the right one.
int g_page, g_array;
std::vector<std::string> g_printCalls;

// The printing library's exports that the page set-up and the close reach,
// each defined with the type the program binds it by.
void* FakeGetPage(int*) { return &g_page; }
void* FakeCreateArray() { return &g_array; }
int FakeTotalSlots(void*) { return g_pageSlots; }
// Each slot is written as its name and trace count, with marker details only when markerKind is
// not 0: a plain slot gives "A1/1", the flags column "Flags/1 marker 1 digits 6 format 2".
int FakeAutoconfigure(int count, PrintSlotDesc** d, void* page, void*)
{
    g_layoutPage = page;
    for (int i = 0; i < count; ++i)
        g_layout.push_back(std::string(d[i]->name) + "/" + std::to_string(d[i]->traceCount) +
                           (d[i]->markerKind ? " marker " + std::to_string(d[i]->markerKind) + " digits " +
                                                   std::to_string(d[i]->digits) + " format " +
                                                   std::to_string(d[i]->format)
                                             : std::string()));
    return 1;
}
int FakeGetPageFileName(char* buffer, int size, void* page)
{
    g_printCalls.push_back(std::string("name ") + (page == &g_page ? "page" : "?"));
    const char name[] = "survey.page";
    // The name has 11 characters and needs a twelfth byte for its terminator, so a size of 11 or
    // less is refused and 12 is enough.
    if (!buffer || size <= static_cast<int>(sizeof name - 1))
        return -1;
    std::memcpy(buffer, name, sizeof name);
    return 1;
}
int FakeGetPrintedPages(void* page) { return page == &g_page ? 7 : 0; }
void FakeDeleteMagPage(void* page) { g_printCalls.push_back(std::string("delete ") + (page == &g_page ? "page" : "?")); }
void FakeDeleteArray(void* a) { g_printCalls.push_back(std::string("delete ") + (a == &g_array ? "array" : "?")); }

// Compares the type the program declares for the export with the fake's type at build time. The
// cast to void* erases the type, so without this check a changed signature would show only as a
// bad call at run time.
template <typename Declared, typename Fn>
void* Bind(Fn* fake)
{
    static_assert(std::is_same_v<Declared, Fn*>, "a fake export must have the declared type");
    return reinterpret_cast<void*>(fake);
}
// Expands to an if with a return, so it needs a string n in scope and a function that returns
// void*. The name is used twice: as the text to compare and, through ::, as the declared function
// whose type is checked.
#define FAKE_EXPORT(name, fake)                                                                                        \
    if (n == #name)                                                                                                    \
    return Bind<decltype(&::name)>(&fake)

struct FakePrintLibrary
{
    // The resolver applies to the whole program until the destructor removes it. Tests declare
    // this object before the survey, so it is destroyed after it and the survey's close still
    // finds the fakes. Names not listed resolve to null.
    FakePrintLibrary()
    {
        g_layout.clear();
        g_printCalls.clear();
        SetPrintExportResolver([](const char* name) -> void* {
            const std::string n = name;
            FAKE_EXPORT(GetMagPageWithWarning, FakeGetPage);
            FAKE_EXPORT(CreateNewIntefaceArray, FakeCreateArray);
            FAKE_EXPORT(GetTotalPrintSlots, FakeTotalSlots);
            FAKE_EXPORT(Autoconfigure, FakeAutoconfigure);
            FAKE_EXPORT(GetPageFileName, FakeGetPageFileName);
            FAKE_EXPORT(GetPrintedPages, FakeGetPrintedPages);
            FAKE_EXPORT(DeleteMagPage, FakeDeleteMagPage);
            FAKE_EXPORT(DeleteInterfaceArray, FakeDeleteArray);
            return nullptr;
        });
    }
    ~FakePrintLibrary() { SetPrintExportResolver(nullptr); }
};

} // namespace

TEST(DeviceArray, PrintLayoutTakesEveryChartSlotInDeviceOrder)
{
    FakePrintLibrary library;
    MessageRecorder boxes;
    OpenSurveyScope open;
    Add(*open.survey, "A")->GetDisplays().Add(new CNamedSlotsDisplay("A", 2));
    CDevice* b = Add(*open.survey, "B");
    // This display has no slots and sits between two that have some, so the layout has to pass
    // over it and go on to C1.
    b->GetDisplays().Add(new CNamedSlotsDisplay("B", 0));
    b->GetDisplays().Add(new CNamedSlotsDisplay("C", 1));
    // A page with 0 slots has no layout to lose, so the layout is made without a question.
    g_pageSlots = 0;
    EXPECT_EQ(open.survey->AutoconfigurePrintLayout(600, 1), 0);
    EXPECT_EQ(g_layout, (std::vector<std::string>{"A1/1", "A2/1", "C1/1"}));
    EXPECT_EQ(g_layoutPage, open.survey->m_page);
    EXPECT_TRUE(boxes.texts.empty());

    // The user flags' marker column comes first when the application has one.
    struct FlagsContext : TestSurveyContext
    {
        int MakeUserFlagsPrintSlot(PrintSlotDesc* slot) const override
        {
            std::strcpy(slot->name, "Flags");
            slot->traceCount = 1;
            slot->traces[0] = new PrintTraceDesc;
            slot->traces[0]->Init();
            return 1;
        }
    } flagsContext;
    // The context fills in only the name and one trace. The survey adds marker kind 1 and the 6
    // digits, and takes format 2 from this setting.
    flagsContext.settings.userFlagFormat = 2;
    g_layout.clear();
    EXPECT_EQ(open.survey->AutoconfigurePrintLayout(600, 1), 0);
    EXPECT_EQ(g_layout, (std::vector<std::string>{"Flags/1 marker 1 digits 6 format 2", "A1/1", "A2/1", "C1/1"}));

    // A page that has a layout is replaced only when the user agrees.
    g_layout.clear();
    // With 4 slots on the page the question appears. An answer other than Yes gives -1, and the
    // library's Autoconfigure is not called.
    g_pageSlots = 4;
    EXPECT_EQ(open.survey->AutoconfigurePrintLayout(600, 1), -1); // the recorder answers OK, not Yes
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(g_layout.empty());
}

TEST(DeviceArray, ClosingKeepsThePageFileNameAndPrintedPages)
{
    FakePrintLibrary library;
    OpenSurveyScope open;
    ASSERT_EQ(open.survey->BindPrintLibrary(), 1);
    ASSERT_EQ(open.survey->m_page, &g_page);
    EXPECT_EQ(open.survey->ReleasePrintLibrary(), 1);
    EXPECT_EQ(open.survey->m_pageFileName, "survey.page");
    EXPECT_EQ(open.survey->m_printedPages, 7);
    // The file name has to be read while the page still exists, so it comes before both deletions.
    // The two pointers are null afterwards, which leaves nothing for a later close to delete.
    EXPECT_EQ(g_printCalls, (std::vector<std::string>{"name page", "delete page", "delete array"}));
    EXPECT_EQ(open.survey->m_page, nullptr);
    EXPECT_EQ(open.survey->m_interfaceArray, nullptr);
}

namespace {
// The flag works both ways: 0 on entry lets the warning appear, and 1 on return asks for it to
// stay off. The null result means that there is no page.
void* NoPrinterTicked(int* dontWarn)
{
    if (dontWarn && *dontWarn == 0)
        *dontWarn = 1; // the warning was shown and its box ticked
    return nullptr;
}
} // namespace

TEST(DeviceArray, NoPrinterWarningTickedStaysOffAndLeavesNoArray)
{
    struct Context : TestSurveyContext
    {
        // Updates the setting as well as recording the call, because the second bind below has to
        // find the new value.
        void SetDisableNoPrinterWarning(int on) override
        {
            stored.push_back(on);
            settings.disableNoPrinterWarning = on;
        }
        std::vector<int> stored;
    } context;
    SetPrintExportResolver([](const char* name) -> void* {
        const std::string n = name;
        FAKE_EXPORT(GetMagPageWithWarning, NoPrinterTicked);
        FAKE_EXPORT(CreateNewIntefaceArray, FakeCreateArray);
        return nullptr;
    });
    {
        // The inner scope closes the survey while the resolver is still installed.
        OpenSurveyScope open;
        EXPECT_EQ(open.survey->BindPrintLibrary(), -1);
        EXPECT_EQ(open.survey->m_interfaceArray, nullptr);
        EXPECT_EQ(context.stored, std::vector<int>{1});
        // The setting is 1 by now, so the fake leaves the flag alone and the list of stored values
        // keeps its single entry.
        EXPECT_EQ(open.survey->BindPrintLibrary(), -1);
        EXPECT_EQ(context.stored, std::vector<int>{1}); // not asked again, nothing to store
    }
    SetPrintExportResolver(nullptr);
}

namespace {

// Points at the flag that the survey passed in. That flag has to outlive the bind call, since the
// notice may write to it at any time until the survey releases the library.
int* g_noticeBox = nullptr;
void* NoticeLater(int* dontWarn)
{
    g_noticeBox = dontWarn; // the notice is still to come
    return &g_page;
}

std::vector<std::string> g_loaded;
// Records the path, page, devMode and devNames, separated by bars. The blocks carry no terminator,
// so fixed lengths of 4 and 3 bytes are read and a test must supply at least that many; a null
// block is written as "null".
int FakeLoadPrinterSettings(const char* path, void* page, void* devMode, void* devNames)
{
    const auto block = [](void* p, std::size_t n) {
        return p ? std::string(static_cast<const char*>(p), n) : std::string("null");
    };
    g_loaded.push_back(std::string(path) + "|" + (page == &g_page ? "page" : "?") + "|" + block(devMode, 4) + "|" +
                       block(devNames, 3));
    return 1;
}
void FakeSetPrintFileName(void* page, const char* name)
{
    g_loaded.push_back(std::string("file ") + (page == &g_page ? "page " : "? ") + name);
}

struct PrinterContext : TestSurveyContext
{
    void SetDisableNoPrinterWarning(int on) override
    {
        stored.push_back(on);
        settings.disableNoPrinterWarning = on;
    }
    // Reads the member on every call, so a test can change the printer between two loads of the
    // same survey.
    StoredPrinter GetStoredPrinter() const override { return printer; }
    std::vector<int> stored;
    StoredPrinter printer;
};

} // namespace

TEST(DeviceArray, ANoticeClosedWhileTheSurveyRunsKeepsItsBoxForTheNextSurveys)
{
    PrinterContext context;
    SetPrintExportResolver([](const char* name) -> void* {
        const std::string n = name;
        FAKE_EXPORT(GetMagPageWithWarning, NoticeLater);
        FAKE_EXPORT(CreateNewIntefaceArray, FakeCreateArray);
        return nullptr;
    });
    {
        OpenSurveyScope open;
        ASSERT_EQ(open.survey->BindPrintLibrary(), 1);
        ASSERT_NE(g_noticeBox, nullptr);
        EXPECT_EQ(*g_noticeBox, 0);
        EXPECT_TRUE(context.stored.empty());
        *g_noticeBox = 1; // ticked and closed while the survey runs
        // The flag was 0 when the bind returned and the tick came later, so the release is the
        // point where the setting gets stored.
        open.survey->ReleasePrintLibrary();
        EXPECT_EQ(context.stored, std::vector<int>{1});
    }
    SetPrintExportResolver(nullptr);
    // The flag belonged to the survey that has just closed, so the pointer is cleared instead of
    // being left dangling.
    g_noticeBox = nullptr;
}

namespace {

// The page exports a survey's page layout goes through, recording what it loads.
void* PageLayoutExports(const char* name)
{
    // The exports that read the page's file name and delete the page are not in this list and
    // resolve to null, so the survey has to close without them.
    const std::string n = name;
    FAKE_EXPORT(GetMagPageWithWarning, FakeGetPage);
    FAKE_EXPORT(CreateNewIntefaceArray, FakeCreateArray);
    FAKE_EXPORT(LoadPrinterSettings, FakeLoadPrinterSettings);
    FAKE_EXPORT(SetPrintFileName, FakeSetPrintFileName);
    return nullptr;
}

} // namespace

TEST(DeviceArray, TheProgramsPrinterAndPrintFileReachThePage)
{
    PrinterContext context;
    SetPrintExportResolver(PageLayoutExports);
    {
        OpenSurveyScope open;
        ASSERT_EQ(open.survey->BindPrintLibrary(), 1);
        open.survey->m_pageFileName = "bay.Survey.page";
        // The resolver does not clear this list as FakePrintLibrary does with its own, so it is
        // emptied before each load that is compared.
        g_loaded.clear();
        // None held: the file's own printer.
        ASSERT_EQ(open.survey->LoadPrintLayout(), 1);
        EXPECT_EQ(g_loaded, std::vector<std::string>{"bay.Survey.page|page|null|null"});
        // The wizard's choice: its two blocks and its file.
        context.printer = {{'M', 'O', 'D', 'E'}, {'N', 'M', 'S'}, "/data/bay.pdf"};
        g_loaded.clear();
        ASSERT_EQ(open.survey->LoadPrintLayout(), 1);
        // The 4 and 3 bytes of the two blocks arrive in the load call itself. The print file is
        // set by a separate call after it, so it is the second entry.
        EXPECT_EQ(g_loaded,
                  (std::vector<std::string>{"bay.Survey.page|page|MODE|NMS", "file page /data/bay.pdf"}));
    }
    SetPrintExportResolver(nullptr);
}

TEST(DeviceArray, APageFileNotWhereTheSurveyNamesItIsFoundBesideTheSurvey)
{
    PrinterContext context;
    SetPrintExportResolver(PageLayoutExports);
    // mkdtemp writes the final name over the six X characters, so it needs a writable array and
    // not a string literal.
    char folder[] = "/tmp/varnok-page-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string beside = std::string(folder) + "/bay.Survey.page";
    // The temporary stream is closed at the end of this statement, so the file exists before a
    // layout is loaded.
    std::ofstream(beside) << "page";
    {
        OpenSurveyScope open;
        ASSERT_EQ(open.survey->BindPrintLibrary(), 1);
        open.survey->m_surveyFolder = folder;
        // Named without a folder, or in a folder of the computer it came from.
        for (const char* stored : {"bay.Survey.page", "C:\\Surveys\\bay.Survey.page", "/gone/bay.Survey.page"}) {
            open.survey->m_pageFileName = stored;
            g_loaded.clear();
            ASSERT_EQ(open.survey->LoadPrintLayout(), 1);
            EXPECT_EQ(g_loaded, std::vector<std::string>{beside + "|page|null|null"}) << stored;
            // The path that was found replaces the stored name, which is why each round sets the
            // name afresh. For the Windows path only "bay.Survey.page" after the last backslash is
            // looked up in the survey folder.
            EXPECT_EQ(open.survey->m_pageFileName, beside);
        }
        // Nothing there either: the name stays as the survey gives it.
        open.survey->m_pageFileName = "/gone/other.page";
        g_loaded.clear();
        // A search that finds nothing does not stop the load: the library is still called, with
        // the unchanged name, and its answer of 1 decides the result.
        ASSERT_EQ(open.survey->LoadPrintLayout(), 1);
        EXPECT_EQ(g_loaded, std::vector<std::string>{"/gone/other.page|page|null|null"});
    }
    SetPrintExportResolver(nullptr);
    // The survey is closed by now, so nothing uses the folder any more.
    std::filesystem::remove_all(folder);
}
