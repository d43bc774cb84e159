// Man over board: the warning and the rescue window as the operator sees them.
#include "../MapTestSupport.h"

#include "devices/DeviceArray.h"
#include "devices/GpsFix.h"
#include "instruments/gps/Gps.h"
#include "instruments/gps/GpsFeed.h"
#include "devices/recording/PlayBackData.h"
#include "devices/recording/ServiceLog.h"
#include "interpolator/geodesy/Geodesy.h"
#include "map/MapContext.h"
#include "map/MapMeasure.h"
#include "map/dialogs/MobDlgs.h"
#include "platform/TimeStamp.h"
#include "platform/ui/UiSeams.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace maptest;

namespace {

const std::string DEG(1, static_cast<char>(176));

struct FixedClock : IClock
{
    std::int64_t seconds = 0;
    void Now(TimeStamp& out) override
    {
        out = {};
        out.time = seconds;
    }
};

// A receiver whose fix is as old as set on the clock.
struct FakeGps : IGpsFixSource
{
    const FixedClock* clock = nullptr;
    double lon = 0, lat = 0;
    double age = 0; // ms
    int answer = 1;
    int sleepMs = 0;
    std::atomic<int> calls{0};
    int GetLastFix(double* x, double* y, double* t, double*) override
    {
        ++calls;
        if (sleepMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        if (!answer)
            return 0;
        *x = lon;
        *y = lat;
        *t = clock->seconds * 1000.0 - age;
        return 1;
    }
};

struct EndContext : CMapContext
{
    int ends = 0, stopLogging = -1;
    void EndManOverBoard(int stop) override
    {
        ++ends;
        stopLogging = stop;
    }
};

// An open survey whose information log is on, in a folder of its own.
struct InfoLog
{
    OpenSurvey open;
    QTemporaryDir dir;
    CServiceLog* log = new CServiceLog(dir.filePath("s").toStdString());
    InfoLog()
    {
        EXPECT_EQ(log->Open(), 1);
        open.survey->m_serviceLog = log;
        open.survey->m_serviceLogEnabled = 1;
    }
    // What the log holds, closed first.
    std::string Text()
    {
        open.survey->m_serviceLog = nullptr;
        delete log;
        log = nullptr;
        std::ifstream in(dir.filePath("s.loginfo.csv").toStdString(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    ~InfoLog()
    {
        open.survey->m_serviceLog = nullptr;
        delete log;
    }
};

class TestMobDlg : public CMobInProgressDlg
{
public:
    double heading = 0;
    int feet = 0;
    bool surveysGps = false; // the GPS of the survey open, not the one set
    double steadyMs = 0;

protected:
    IGpsFixSource* LiveGps() const override { return surveysGps ? CMobInProgressDlg::LiveGps() : gps; }
    double CurrentHeading() const override { return heading; }
    int IsFeet() const override { return feet; }
    double SteadyMs() const override { return steadyMs; }
};

struct MobWindow : ::testing::Test
{
    FixedClock clock;
    EndContext context;
    FakeGps gps;
    QPointer<TestMobDlg> dlg = new TestMobDlg;
    void SetUp() override
    {
        clock.seconds = 1435000000; // 2015: the field model knows the year
        SetPcClock(&clock);
        SetMapContext(&context);
        dlg->mobLon = 10.0;
        dlg->mobLat = 55.0;
        dlg->mobTime = 1435000000.0 * 1000.0;
        dlg->gps = &gps;
        gps.clock = &clock;
        gps.lon = 10.0;
        gps.lat = 55.0;
    }
    void TearDown() override
    {
        delete dlg.data();
        SetMapContext(nullptr);
        SetPcClock(nullptr);
        SetMessageBoxResponder(nullptr);
    }
    // The boat at distance d (metres) on the given bearing from the MOB.
    void BoatAt(double bearing, double d) { Wgs84Direct(dlg->mobLon, dlg->mobLat, bearing, d, gps.lon, gps.lat); }
    // Time goes by, on the clock and on the steady clock alike.
    void Pass(long long seconds)
    {
        clock.seconds += seconds;
        dlg->steadyMs += seconds * 1000.0;
    }
};

} // namespace

TEST(MobBearing, RelativeBearingWordsAndColours)
{
    struct Case
    {
        double trueAz, heading, relative;
        const char* words;
        unsigned colour;
    };
    const Case cases[] = {
        {350, 10, -20, "FORWARD", MOB_RED},  {100, 0, 100, "STARBOARD", MOB_RED}, {200, 0, -160, "AFT", MOB_RED},
        {315, 0, -45, "PORT SIDE", MOB_RED}, {45, 0, 45, "STARBOARD", MOB_RED},   {5, 0, 5, "FORWARD", MOB_BLACK},
        {0, 10, -10, "FORWARD", MOB_BLACK},  {180, 0, 180, "AFT", MOB_RED},       {225, 0, -135, "AFT", MOB_RED},
        {226, 0, -134, "PORT SIDE", MOB_RED}, {135, 0, 135, "AFT", MOB_RED},
    };
    for (const Case& c : cases) {
        const double r = RelativeBearing(c.trueAz, c.heading);
        EXPECT_DOUBLE_EQ(r, c.relative) << c.trueAz << " " << c.heading;
        EXPECT_STREQ(BearingWords(r), c.words) << r;
        EXPECT_EQ(MobBearingColour(r), c.colour) << r;
    }
    EXPECT_EQ(MobDistanceColour(0), MOB_GREEN);
    EXPECT_EQ(MobDistanceColour(50), MOB_BLACK);
    EXPECT_EQ(MobDistanceColour(100), MOB_BLACK);
    EXPECT_EQ(MobDistanceColour(150), MOB_RED);
    EXPECT_EQ(FormatMobDistance(30.48, 1), "100");
    EXPECT_EQ(FormatMobDistance(30.48, 0), "30m");
    EXPECT_EQ(FormatElapsed(25 * 3600), "01:00:00");
    EXPECT_EQ(FormatElapsed(3725), "01:02:05");
    EXPECT_EQ(MobLatitudeText(-1.5).back(), 'S');
    EXPECT_EQ(MobLongitudeText(0.0).back(), 'E');
}

TEST(MobWarning, OkConfirmsAndAbortCancels)
{
    for (bool ok : {true, false}) {
        CMobWarningDlg dlg;
        EXPECT_EQ(dlg.windowTitle(), "Man Over Board!");
        for (int id : {1802, 1803, 1804}) {
            auto* picture = dlg.findChild<QLabel*>(QString::number(id));
            ASSERT_TRUE(picture);
            EXPECT_FALSE(picture->pixmap().isNull());
        }
        EXPECT_EQ(dlg.OkButton()->iconSize(), QSize(128, 128));
        EXPECT_EQ(dlg.AbortButton()->text(), "Abort MOB procedure (press if called by mistake)");
        // what the operator must know first, only when there is something
        dlg.SetNote(ok ? "GPS HAS NO CURRENT FIX." : "");
        QTimer::singleShot(0, &dlg, [&] {
            EXPECT_EQ(dlg.Note()->isVisible(), ok);
            EXPECT_EQ(dlg.Note()->text(), ok ? "GPS HAS NO CURRENT FIX." : "");
            QTest::mouseClick(ok ? dlg.OkButton() : dlg.AbortButton(), Qt::LeftButton);
        });
        EXPECT_EQ(dlg.exec(), ok ? QDialog::Accepted : QDialog::Rejected);
    }
}

TEST_F(MobWindow, ShowsTheRescueEverySecond)
{
    InfoLog log;
    dlg->OnInitDialog();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isModal());
    EXPECT_EQ(dlg->windowTitle(), "Man Over Board - IN PROGRESS");
    EXPECT_TRUE(dlg->Timer()->isActive());
    EXPECT_EQ(dlg->Timer()->interval(), 1000);
    EXPECT_EQ(dlg->ControlText(1812), "OFF THE STARBOARD QUARTER");
    EXPECT_EQ(dlg->ControlText(1424), MobLatitudeText(55.0));
    EXPECT_EQ(dlg->ControlText(1423), MobLongitudeText(10.0));
    EXPECT_EQ(dlg->ControlText(1805), FormatLocalClock(1435000000));
    EXPECT_EQ(log.Text(), "MAN OVER BOARD - EMERGENCY\r\nMOB Latitude:," + MobLatitudeText(55.0) +
                              "\r\nMOB Longitude:," + MobLongitudeText(10.0) + "\r\n\r\n");

    // boat on the dropped position: 0 m in green
    Pass(25 * 3600);
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->ControlText(1807), "0m");
    EXPECT_EQ(dlg->ControlColour(1807), MOB_GREEN);
    EXPECT_EQ(dlg->ControlText(1806), "01:00:00");
    EXPECT_EQ(dlg->ControlText(1811), FormatLocalClock(clock.seconds));

    // 150 m east of the MOB heading north: the MOB lies west, on the port side
    BoatAt(90.0, 150.0);
    dlg->heading = 0;
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->ControlText(1807), "150m");
    EXPECT_EQ(dlg->ControlColour(1807), MOB_RED);
    EXPECT_EQ(dlg->ControlText(1808), "270" + DEG + "T");
    ASSERT_EQ(dlg->haveDeclination, 1);
    double faz = 0, baz = 0, s = 0;
    Wgs84Inverse(10.0, 55.0, gps.lon, gps.lat, faz, baz, s);
    char magnetic[32];
    std::snprintf(magnetic, sizeof magnetic, "%.0f%sM", WrapAzimuth(baz - dlg->declination), DEG.c_str());
    EXPECT_EQ(dlg->ControlText(1809), magnetic);
    EXPECT_EQ(dlg->ControlText(1810), "-90" + DEG);
    EXPECT_EQ(dlg->ControlText(1812), "PORT SIDE");
    EXPECT_EQ(dlg->ControlColour(1810), MOB_RED);
    EXPECT_EQ(dlg->ControlText(1425), MobLatitudeText(gps.lat));

    // 30.48 m in feet, no heading
    BoatAt(0.0, 30.48);
    dlg->feet = 1;
    dlg->heading = 9999;
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->ControlText(1807), "100");
    EXPECT_EQ(dlg->ControlText(1810), "N/A");
    EXPECT_EQ(dlg->ControlText(1812), "N/A");
}

// The clock set forward an hour, or back, during the rescue moves the time
// now; the time elapsed goes on from the alarm as the steady clock runs.
TEST_F(MobWindow, TheTimeElapsedDoesNotJumpWithTheClock)
{
    clock.seconds += 2; // the window opens two seconds after the fix dropped
    dlg->OnInitDialog();
    const struct
    {
        long long clockStep, steadySeconds;
        const char* elapsed;
    } steps[] = {{0, 0, "00:00:02"}, {3600, 38, "00:00:40"}, {0, 20, "00:01:00"}, {-7200, 5, "00:01:05"}};
    for (const auto& step : steps) {
        clock.seconds += step.clockStep;
        Pass(step.steadySeconds);
        dlg->UpdateDisplay();
        EXPECT_EQ(dlg->ControlText(1806), step.elapsed) << step.clockStep;
        EXPECT_EQ(dlg->ControlText(1811), FormatLocalClock(clock.seconds));
    }
}

TEST_F(MobWindow, OutsideTheFieldModelTheMagneticAzimuthIsNotKnown)
{
    clock.seconds = 1797000000; // 2026
    dlg->OnInitDialog();
    BoatAt(90.0, 500.0);
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->ControlText(1808), "270" + DEG + "T");
    EXPECT_EQ(dlg->ControlText(1809), "N/A");
}

TEST_F(MobWindow, AHeldFixLockKeepsTheOldPositionWithinTheBudget)
{
    dlg->OnInitDialog();
    BoatAt(45.0, 60.0);
    dlg->UpdateDisplay();
    const double lon = dlg->boatLon, lat = dlg->boatLat;
    EXPECT_EQ(lon, gps.lon);

    // every try waits for the lock and fails, as a lock held elsewhere makes it
    gps.answer = 0;
    gps.sleepMs = 40;
    gps.calls = 0;
    gps.lon = 0;
    dlg->fixBudgetMs = 150;
    const auto start = std::chrono::steady_clock::now();
    dlg->UpdateDisplay();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_LT(gps.calls.load(), 100);
    EXPECT_GE(gps.calls.load(), 1);
    EXPECT_EQ(dlg->boatLon, lon);
    EXPECT_EQ(dlg->boatLat, lat);
    EXPECT_EQ(dlg->ControlText(1807), "60m");

    // the GPS gone with its survey: the boat is no longer known
    dlg->gps = nullptr;
    clock.seconds += 5;
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->boatLon, lon);
    EXPECT_EQ(dlg->ControlText(1425), "UNKNOWN - GPS HAS NO FIX");
    EXPECT_EQ(dlg->ControlText(1807), "N/A");
    EXPECT_EQ(dlg->ControlText(1811), FormatLocalClock(clock.seconds));
}

// An incident whose boat has no fix yet: the dropped position stays, the boat's
// is unknown and no distance or bearing is worked out from 0, 0.
TEST_F(MobWindow, BeforeTheBoatsFirstFixItsPositionIsUnknown)
{
    gps.answer = 0;
    dlg->fixBudgetMs = 50;
    dlg->heading = 0;
    dlg->OnInitDialog();
    Pass(65);
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->ControlText(1424), MobLatitudeText(55.0));
    EXPECT_EQ(dlg->ControlText(1423), MobLongitudeText(10.0));
    EXPECT_EQ(dlg->ControlText(1425), "UNKNOWN - GPS HAS NO FIX");
    EXPECT_EQ(dlg->ControlText(1426), "UNKNOWN - GPS HAS NO FIX");
    for (int id : {1807, 1808, 1809, 1810, 1812})
        EXPECT_EQ(dlg->ControlText(id), "N/A") << id;
    EXPECT_EQ(dlg->ControlText(1806), "00:01:05"); // the clock goes on
    EXPECT_EQ(dlg->ControlText(1811), FormatLocalClock(clock.seconds));

    // the first fix brings the boat, its distance and bearings
    gps.answer = 1;
    BoatAt(90.0, 150.0);
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->ControlText(1425), MobLatitudeText(gps.lat));
    EXPECT_EQ(dlg->ControlText(1807), "150m");
    EXPECT_EQ(dlg->ControlText(1808), "270" + DEG + "T");
    EXPECT_EQ(dlg->ControlText(1812), "PORT SIDE");
}

TEST_F(MobWindow, TerminateAsksAndOnYesEndsTheEmergency)
{
    std::vector<std::pair<std::string, UINT>> asked;
    int answer = IDNO;
    SetMessageBoxResponder([&](const std::string& text, UINT type) {
        asked.emplace_back(text, type);
        return answer;
    });
    dlg->stopLoggingAtEnd = 1;
    dlg->OnInitDialog();
    auto* terminate = dlg->findChild<QPushButton*>("1");
    ASSERT_TRUE(terminate);
    EXPECT_EQ(terminate->text(), "TERMINATE MOB");
    QTest::mouseClick(terminate, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "ARE YOU READY TO TERMINATE MOB OPERATION?");
    EXPECT_EQ(asked[0].second, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->Timer()->isActive());

    // the title bar's close asks too
    dlg->close();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(dlg->isVisible());

    answer = IDYES;
    QTest::mouseClick(terminate, Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(context.ends, 1);
    EXPECT_EQ(context.stopLogging, 1);
}

// A receiver that reports quality 0, or says nothing, leaves its last fix in
// place: the boat was there, it is not there now. Past five seconds the window
// shows that fix as not current, with its time, and works out nothing from it;
// so does it a fix from ahead of the clock, which was set back since.
TEST_F(MobWindow, ABoatFixNoLongerConfirmedIsNotCurrentAndGivesNoDistance)
{
    dlg->heading = 0;
    dlg->OnInitDialog();
    BoatAt(90.0, 150.0);
    const struct
    {
        double age;
        bool current;
    } cases[] = {{0, true},     {5000, true}, {6000, false}, {87000, false}, {0, true},
                 {-600000, false}, {-3600000, false}, {-1000, true}}; // ahead: the clock set back
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        gps.age = c.age;
        dlg->UpdateDisplay();
        if (c.current) {
            EXPECT_EQ(dlg->ControlText(1425), MobLatitudeText(gps.lat));
            EXPECT_EQ(dlg->ControlText(1426), MobLongitudeText(gps.lon));
            EXPECT_EQ(dlg->ControlText(1807), "150m");
            EXPECT_EQ(dlg->ControlText(1812), "PORT SIDE");
            continue;
        }
        const long long fixSeconds = clock.seconds - static_cast<long long>(c.age / 1000);
        EXPECT_EQ(dlg->ControlText(1425), MobLatitudeText(gps.lat) + "  NOT CURRENT");
        EXPECT_EQ(dlg->ControlText(1426), MobLongitudeText(gps.lon) + "  FIX OF " + FormatLocalClock(fixSeconds));
        EXPECT_EQ(dlg->ControlColour(1425), MOB_RED);
        for (int id : {1807, 1808, 1809, 1810, 1812})
            EXPECT_EQ(dlg->ControlText(id), "N/A") << id;
        EXPECT_EQ(dlg->ControlText(1811), FormatLocalClock(clock.seconds)); // the clock goes on
    }
}

// A position dropped from a fix that was not current says so, with its time
// and its age; one from a current fix needs no word.
TEST_F(MobWindow, APositionDroppedFromAnOldFixSaysSo)
{
    auto* note = dlg->findChild<QLabel*>("1813");
    ASSERT_TRUE(note);
    dlg->mobFixTime = dlg->mobTime;
    dlg->mobFixAge = 5000;
    dlg->OnInitDialog();
    EXPECT_FALSE(note->isVisible());

    QPointer<TestMobDlg> old = new TestMobDlg;
    old->mobTime = dlg->mobTime + 87000.0; // the key, 87 s after the fix
    old->mobFixTime = dlg->mobTime;
    old->mobFixAge = 87000;
    old->OnInitDialog();
    EXPECT_TRUE(old->findChild<QLabel*>("1813")->isVisible());
    EXPECT_EQ(old->ControlText(1813), "LAST FIX OF " + FormatLocalClock(1435000000) + " (00:01:27 OLD)");
    EXPECT_EQ(old->ControlColour(1813), MOB_RED);
    EXPECT_EQ(old->ControlText(1805), FormatLocalClock(1435000087));
    delete old.data();
}

// A playback stamps each sample when it feeds it, and the recording's time
// ages a fix. At x10 a fix played 3 s before the end of the play is 30 recorded
// seconds old: not current. One played at the end is the boat's position at
// the moment played, also after the playback has stood for 17 minutes.
TEST_F(MobWindow, InPlaybackTheRecordingsTimeAgesTheFix)
{
    OpenSurvey open;
    open.survey->m_playback = 1;
    QTemporaryDir dir;
    const std::string file = dir.filePath("s.GPS.G").toStdString();
    std::ofstream(file, std::ios::binary) << "$GPGGA 12/17/26 10:00:00.000\r\n$GPGGA 12/17/26 10:00:30.000\r\n";
    struct PacedEngine : CPlayBackData
    {
        FixedClock* clock = nullptr;
        PacedEngine() : CPlayBackData(1) { m_minFeedInterval = 0; }
        void Delay(int ms) override { clock->seconds += ms / 1000; }
    };
    auto* engine = new PacedEngine; // the survey's, as the playback window is
    open.survey->m_playbackDialog = engine;
    engine->clock = &clock;
    ASSERT_EQ(engine->AddFile(file, 0, PLAYBACK_KIND_GPS), 1);
    ASSERT_EQ(engine->SortRecords(), 1);
    engine->SetSpeed(10);
    engine->Play(-1, -1);
    dlg->heading = 0;
    dlg->OnInitDialog();
    BoatAt(90.0, 150.0);

    gps.age = 3000;
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->ControlText(1425), MobLatitudeText(gps.lat) + "  NOT CURRENT");
    // named by its time in the recording, not by the moment it was fed
    EXPECT_EQ(dlg->ControlText(1426), MobLongitudeText(gps.lon) + "  FIX OF 10:00:00");
    EXPECT_EQ(dlg->ControlText(1807), "N/A");

    clock.seconds += 17 * 60;
    gps.age = 17 * 60 * 1000.0;
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->ControlText(1807), "150m");
    EXPECT_EQ(dlg->ControlText(1425), MobLatitudeText(gps.lat));
}

// A re-interpolation runs the recording through unpaced: nothing tells when
// in the recording a fix it fed was had, and the moment of the clock it was
// fed at names a moment the recording never had. Such a fix goes by no time.
TEST_F(MobWindow, WhileReinterpolatingAFixIsNamedByNoTime)
{
    OpenSurvey open;
    open.survey->m_playback = 1;
    open.survey->m_reinterpolating = 1;
    dlg->mobFixTime = dlg->mobTime;
    dlg->mobFixAge = GpsFixAgeMs(dlg->mobFixTime);
    dlg->OnInitDialog();
    EXPECT_EQ(dlg->ControlText(1813), "LAST FIX (AGE UNKNOWN)");
    BoatAt(90.0, 150.0);
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->ControlText(1425), MobLatitudeText(gps.lat) + "  NOT CURRENT");
    EXPECT_EQ(dlg->ControlText(1426), MobLongitudeText(gps.lon));
    EXPECT_EQ(dlg->ControlColour(1426), MOB_RED);
    EXPECT_EQ(dlg->ControlText(1807), "N/A");
}

// The played survey closes under a demonstration: it ends there, once, and
// the window that goes later ends nothing more (by then another alarm may run).
TEST_F(MobWindow, ADemonstrationEndsOnceWithItsPlayback)
{
    OpenSurvey open;
    open.survey->m_playback = 1;
    dlg->OnInitDialog();
    EXPECT_TRUE(dlg->IsDemonstration());
    dlg->EndDemonstration();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(dlg->Timer()->isActive());
    EXPECT_EQ(context.ends, 1);
    EXPECT_EQ(context.stopLogging, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(context.ends, 1);
}

// The re-interpolation's end closes the played survey while the window asks
// whether to terminate: the window may be gone when the question returns, and
// whatever the answer, the demonstration ended once.
TEST_F(MobWindow, ADemonstrationEndedUnderItsOwnQuestionEndsOnce)
{
    OpenSurvey open;
    open.survey->m_playback = 1;
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        QPointer<TestMobDlg> window = answer == IDNO ? dlg.data() : new TestMobDlg;
        window->OnInitDialog();
        context.ends = 0;
        SetMessageBoxResponder([&](const std::string&, UINT) {
            window->EndDemonstration();
            // the question's own event loop runs the deferred deletion
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return answer;
        });
        QTest::mouseClick(window->findChild<QPushButton*>("1"), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
        EXPECT_EQ(context.ends, 1);
    }
}

// The demonstration in playback is no emergency of the recorded survey: its
// information log gets none of the four lines, the window shows as ever.
TEST_F(MobWindow, InPlaybackTheSurveysLogGetsNoEmergency)
{
    InfoLog log;
    log.open.survey->m_playback = 1;
    dlg->OnInitDialog();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->ControlText(1424), MobLatitudeText(55.0));
    EXPECT_EQ(log.Text(), "");
}

// The window follows the GPS of the survey that is open: closed, the boat is
// unknown; the survey continued (a new survey object, a new GPS), the boat,
// its distance and bearing come back with that GPS's fixes.
TEST_F(MobWindow, FollowsTheGpsOfTheSurveyOpenNow)
{
    dlg->surveysGps = true;
    dlg->heading = 0;
    const std::string east = "$GPGGA,120000,5500.000,N,01000.147,E,1,08,0.9,1,M,,M,,";
    auto survey = [&] {
        auto* s = new CDeviceArray;
        auto* g = new CGps;
        g->SetAlias("GPS");
        s->AddDevice(g);
        EXPECT_EQ(FeedGpsSentence(*g, east, clock.seconds * 1000.0), 1);
        return s;
    };
    CDeviceArray* first = survey();
    SetOpenSurvey(first);
    dlg->gps = dynamic_cast<IGpsFixSource*>(first->GetDevice(0));
    dlg->OnInitDialog();
    dlg->UpdateDisplay();
    const std::string distance = dlg->ControlText(1807);
    EXPECT_EQ(distance.back(), 'm');
    EXPECT_EQ(dlg->ControlText(1812), "PORT SIDE");

    // Terminate Survey (the survey object goes only later, so the next one's
    // GPS cannot take its place in memory)
    SetOpenSurvey(nullptr);
    clock.seconds += 30;
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->ControlText(1425), "UNKNOWN - GPS HAS NO FIX");
    EXPECT_EQ(dlg->ControlText(1807), "N/A");

    // Continue Survey
    CDeviceArray* again = survey();
    SetOpenSurvey(again);
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->ControlText(1807), distance);
    EXPECT_EQ(dlg->ControlText(1812), "PORT SIDE");
    EXPECT_EQ(dlg->ControlText(1425), MobLatitudeText(55.0));

    // a playback opened instead: a played position is not where the boat is
    SetOpenSurvey(nullptr);
    CDeviceArray* played = survey();
    played->m_playback = 1;
    SetOpenSurvey(played);
    dlg->UpdateDisplay();
    EXPECT_EQ(dlg->ControlText(1425), "UNKNOWN - GPS HAS NO FIX");
    EXPECT_EQ(dlg->ControlText(1807), "N/A");
    EXPECT_EQ(dlg->ControlText(1812), "N/A");
    // while a demonstration raised in that playback follows it
    QPointer<TestMobDlg> demonstration = new TestMobDlg;
    demonstration->surveysGps = true;
    demonstration->OnInitDialog();
    demonstration->UpdateDisplay();
    EXPECT_EQ(demonstration->ControlText(1425).rfind(MobLatitudeText(55.0), 0), 0u)
        << demonstration->ControlText(1425);
    delete demonstration.data();
    SetOpenSurvey(nullptr);
    delete played;
    delete again;
    delete first;
}
