/*
 * Runs the program's commands in-process against a scripted application, then checks what each one
 * leaves in the survey, the settings, the files on disk and the windows. CommandsApp stands where
 * dialogs, the reading of a GPS fix and the start of other programs would be: a test sets its
 * answer fields, calls a command or triggers its menu action, and reads what was recorded. The
 * AppCommands fixture adds a private folder, a survey and a recorder of message boxes. The open
 * survey, the user flags, the clock, the print exports and the environment are shared by the whole
 * process, so the tests that change them set them back.
 */
#include "AppTestSupport.h"
#include "app/dialogs/AboutDlg.h"
#include "app/AppCommands.h"
#include "app/Autostart.h"
#include "app/CommandRules.h"
#include "app/dialogs/CommentDlg.h"
#include "app/DiskSpaceProbe.h"
#include "app/dialogs/LineCfg.h"
#include "app/MainFrame.h"
#include "app/survey/OpenSurvey.h"
#include "app/dialogs/ProgramSettingsDlg.h"
#include "app/dialogs/SurveyAreaDlg.h"
#include "app/survey/UserFlags.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/PrintLibraryExports.h"
#include "devices/recording/PlayBackData.h"
#include "instruments/gps/Gps.h"
#include "instruments/gps/GpsFeed.h"
#include "instruments/timing/TimeSource.h"
#include "ManualClock.h"
#include "map/MapContext.h"
#include "map/MapMeasure.h"
#include "map/MapViewLink.h"
#include "map/MapWnd.h"
#include "map/dialogs/MobDlgs.h"
#include "output/ChartRecorderStandIn.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "app/dialogs/UserFlagsDlg.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "output/Transmitter.h"
#include "platform/Socket.h"
#include "platform/Archive.h"
#include "platform/Paths.h"
#include "platform/ui/StringDecode.h"

#include <QAction>
#include <QFontMetrics>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <spawn.h>
#include <thread>
#include <type_traits>

// POSIX leaves it to the program to declare this variable. The last autostart test hands it to
// posix_spawnp, so that the child gets this process's environment.
extern char** environ;

namespace {

// A device that logs without a data file.
class CCommandDevice : public CDevice
{
    // Pairs with IMPLEMENT_SERIAL, which stands after the unnamed namespace has closed.
    DECLARE_SERIAL(CCommandDevice)
public:
    CCommandDevice() { m_name = "Cmd"; }
    // Reporting success is enough for survey.StartLogging() to return more than zero with this as
    // its one device, which several tests assert before they go on.
    int StartLogging() override { return 1; }
    int StopLogging() override { return 1; }
};

// Takes the GPS's class name without being registered under it.
class CFakeGps : public CCommandDevice
{
public:
    // Returns a descriptor that names the class CGps but gives CDevice as its base and this fake
    // as its type. Code that looks for a GPS by class name therefore finds it, without a real
    // receiver's state behind it. The descriptor is static because callers get its address.
    const CRuntimeClass* GetRuntimeClass() const override
    {
        static const CRuntimeClass rc = {"CGps", sizeof(CFakeGps), 0xFFFF, nullptr, RUNTIME_CLASS(CDevice),
                                         &typeid(CFakeGps)};
        return &rc;
    }
};

// The application with its questions answered from fields. Left alone, the layback, warning and
// man-over-board dialogs answer OK, the GPS has no fix, the viewer starts, and the startup dialog
// is cancelled because no function is set for it. The remaining fields record what the commands
// showed or asked for.
class CommandsApp : public TestApp
{
public:
    // Only the layback warning and the layback dialog write here, in the order they were shown, so
    // one comparison proves both which came and which came first.
    std::vector<std::string> events;
    // warning-once dialog
    int warnAnswer = IDOK;
    // Goes into the dialog's don't-show-again argument, whatever the answer is: 1 stands for a
    // ticked box.
    int warnTick = 0;
    // layback dialog: values shown, and what the operator types
    double shownCable = 0, shownTow = 0;
    // -1 until the layback dialog has run, so that a shown option of 0 can be told from a dialog
    // that never opened.
    int shownMapOption = -1;
    std::string shownLabel;
    int laybackAnswer = IDOK;
    // In the units the dialog shows, not always metres: with feet set, a test types 40 m as 40 *
    // 3.2808. Left at zero, an OK enters zero for both values.
    double typedCable = 0, typedTow = 0;
    // man over board
    int fixReads = 0;
    // 0 makes each read fail and leaves the caller's position untouched; 1 delivers the position
    // 12.5, 55.25 with fixTime.
    int fixResult = 0;
    // Milliseconds on the same scale as the PC clock, because the command compares the two to
    // judge the age of the fix.
    double fixTime = 1000;
    int mobWarning = IDOK;
    std::string mobNote;
    std::function<void()> insideMobWarning; // what the operator does while it is up
    // -1 means that no alarm was opened; the tests for a refused command rely on it, since 0, 0
    // would be a possible wrong position.
    double alarmLon = -1, alarmLat = -1;
    int alarmStartedLogging = -1;
    int alarmsOpened = 0;
    // autostart
    int elevatedStarts = 0;
    std::string elevatedWord;
    // Gets the startup dialog's object in place of the operator and fills in its members; the
    // dialog then counts as confirmed.
    std::function<void(CStartupDlg&)> startup;
    // documents handed to the desktop's viewer
    std::vector<std::string> opened;
    // Set to false to play a desktop that has no program for the document.
    bool viewerStarts = true;

    bool OpenDocument(const std::string& path) override
    {
        opened.push_back(path);
        return viewerStarts;
    }
    int RunWarningOnceDialog(const std::string&, int& dontShowAgain) override
    {
        events.push_back("warn");
        dontShowAgain = warnTick;
        return warnAnswer;
    }
    int RunLaybackDialog(const std::string& label, double& cable, double& tow, int&, int&) override
    {
        // Takes the logging state at the moment the dialog is up. That is how a test sees that
        // logging was stopped before the question and not after it.
        events.push_back(std::string("layback ") + (GetOpenSurvey()->IsLogging() ? "logging" : "stopped"));
        shownLabel = label;
        shownMapOption = GetOpenSurvey()->GetMapOption();
        // The values shown have to be kept before the next lines overwrite them, because cable and
        // tow carry both the old values in and the typed ones out.
        shownCable = cable;
        shownTow = tow;
        cable = typedCable;
        tow = typedTow;
        return laybackAnswer;
    }
    bool realFix = false;
    int ReadGpsLastFix(CDevice* gps, double* lon, double* lat, double* t) override
    {
        // Counts failed reads and real ones too, so that a test can bound the number of retries or
        // prove that the command never got as far as reading.
        ++fixReads;
        // With realFix set, the program's own reading runs against a real CGps and the scripted
        // result is left out.
        if (realFix)
            return CVarnokApp::ReadGpsLastFix(gps, lon, lat, t);
        if (fixResult) {
            *lon = 12.5;
            *lat = 55.25;
            *t = fixTime;
        }
        return fixResult;
    }
    int RunMobWarningDialog(const std::string& note) override
    {
        mobNote = note;
        // Runs after the note is stored and before the answer goes back, so the command is still
        // in progress while this acts; a second key press can be played from here.
        if (insideMobWarning)
            insideMobWarning();
        return mobWarning;
    }
    void OpenMobAlarm(CDevice* gps, const MobPosition& at, int started) override
    {
        alarmLon = at.lon;
        alarmLat = at.lat;
        alarmStartedLogging = started;
        ++alarmsOpened;
        // The program's own alarm still opens after the recording. The rescue window, the flags
        // and the stored position in the tests are therefore real.
        CVarnokApp::OpenMobAlarm(gps, at, started);
    }
    // Claims that the copy started but starts nothing, so no entry is made or removed on its
    // behalf.
    int StartElevatedCopy(const std::string& word, const std::vector<std::string>&) override
    {
        ++elevatedStarts;
        elevatedWord = word;
        return 1;
    }
    // One look instead of a wait: no elevated copy is running that could change the file later.
    // The flag is the state wanted, so with exists false the result is true when the file is
    // absent.
    bool WaitForAutostartEntry(const std::string& path, bool exists) override { return FileExists(path) == exists; }
    int RunStartupDialog(CStartupDlg& dlg) override
    {
        if (!startup)
            return IDCANCEL;
        startup(dlg);
        return IDOK;
    }
};

// Gives each test its own folder, application, survey and message recorder. The survey starts
// empty and is not the open one until a test calls Open().
class AppCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique part of the name over the X characters, so this must be a
        // writable array. The unique folder keeps cases that run side by side apart.
        char tmpl[] = "/tmp/varnok-cmd-XXXXXX";
        m_dir = mkdtemp(tmpl);
        // Only the path is set and no file is made. The file's existence is what later tells that
        // a command saved the survey.
        g_strCurrentSurveyPath = (m_dir / "s.Survey").string();
    }
    void TearDown() override
    {
        // These are globals that outlive the fixture, while the survey is a member destroyed after
        // TearDown. The alarm and the open-survey pointer must be let go first, or the next test
        // would find a dead survey.
        SetManOverBoardPosition(nullptr, 0, 0, 0);
        SetOpenSurvey(nullptr);
        g_bSurveyOpen = 0;
        g_strCurrentSurveyPath.clear();
        std::filesystem::remove_all(m_dir);
    }
    CDevice* Add(CDevice* d, const char* alias)
    {
        d->SetAlias(alias);
        survey.AddDevice(d);
        return d;
    }
    void Open()
    {
        // The pointer and the flag are separate facts to the command rules: a survey without the
        // flag is a plan, for which logging and man over board are not offered.
        SetOpenSurvey(&survey);
        g_bSurveyOpen = 1;
    }
    // A survey with a magnetometer and a GPS whose fix is read, no flags yet.
    void OpenWithAFix()
    {
        GetUserFlags().Reset(); // the program's flags outlive a test
        Add(new CCommandDevice, "M");
        Add(new CFakeGps, "GPS");
        Open();
        app.fixResult = 1;
    }
    // True once something wrote the survey file. It cannot tell a second save from the first, so a
    // test that needs this removes the file in between.
    bool SurveySaved() const { return FileExists(g_strCurrentSurveyPath); }
    // The program's own chart recorder, released with the survey.
    CStandInChartRecorder* GiveSurveyAChartRecorder()
    {
        IChartRecorder* recorder = nullptr;
        MakeStandInChartRecorder(&recorder, nullptr);
        survey.m_recorderObject = recorder;
        // The cast rests on MakeStandInChartRecorder making exactly this type. The pointer is for
        // looking only and must not be used once the survey is gone.
        return static_cast<CStandInChartRecorder*>(recorder);
    }
    // From now on every box answers Yes, and Ctrl+Space comes once, inside the
    // first "Do you want increment line number?"; true once it came.
    const bool& PressManOverBoardInsideTheLineQuestion()
    {
        // Cleared here and returned by reference at the end: the press happens later, inside the
        // command, so a caller that copied the value would always read false.
        m_pressedInLineQuestion = false;
        SetMessageBoxResponder([this](const std::string& text, UINT type) {
            boxes.boxes.push_back({text, type});
            if (text == "Do you want increment line number?" && !m_pressedInLineQuestion) {
                // Set before the command is called, because that command may raise boxes of its
                // own, which come back into this same responder. Otherwise the key could be
                // pressed again at each level.
                m_pressedInLineQuestion = true;
                app.OnManOverBoard();
            }
            // Yes regardless of boxes.answer, which this responder does not consult.
            return IDYES;
        });
        return m_pressedInLineQuestion;
    }

    // Members go in reverse order, so the survey is destroyed before the application that ran
    // commands on it.
    std::filesystem::path m_dir;
    CommandsApp app;
    CDeviceArray survey;
    MessageRecorder boxes;
    bool m_pressedInLineQuestion = false;
};

// The rescue window the man-over-board command opened; null when none is up.
CMobInProgressDlg* RescueWindow()
{
    // Asks for a visible window, since one that was closed can stay among the top-level widgets
    // until its deferred deletion is carried out.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<CMobInProgressDlg*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// "TERMINATE MOB" answered Yes.
void TerminateRescue(MessageRecorder& boxes)
{
    CMobInProgressDlg* rescue = RescueWindow();
    // In a helper an ASSERT only leaves the helper. The calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(rescue);
    // Keeps the test's own answer: Yes is needed for this one question only, and later boxes
    // should again get what the test chose.
    const int answer = boxes.answer;
    boxes.answer = IDYES;
    rescue->OnOK();
    boxes.answer = answer;
    // A deferred deletion normally waits for an event loop, and none runs between these calls.
    // Sending the events here removes the closed window before the test looks for a rescue window
    // again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Stands outside the unnamed namespace that holds the class.
IMPLEMENT_SERIAL(CCommandDevice, CDevice, 1)

TEST(CommandRules, Table)
{
    // Each state is a copy of open with one thing changed, so a row that differs from its open
    // counterpart points at that one condition. The copies are taken here; changes to open further
    // down do not reach them.
    CommandState none;
    CommandState open;
    open.survey = open.surveyOpen = open.devices = true;
    CommandState logging = open;
    logging.logging = true;
    CommandState locked = open;
    locked.locked = true;
    CommandState printing = open;
    printing.directPrinting = true;
    CommandState plan; // a survey object without the survey-open flag
    plan.survey = true;
    // Both engine fields are set because the wizard needs both: after the table the second one is
    // taken away and the wizard is no longer offered.
    CommandState engine = open;
    engine.engine = true;
    engine.engineFewSensors = true;
    CommandState playback = open;
    playback.playback = true;

    struct Case
    {
        UINT id;
        // The rows point at the states instead of copying them. The loop has to run before engine
        // and open are altered below, or the rows would be judged by the altered states.
        const CommandState* state;
        bool enabled;
    } cases[] = {
        {ID_FILE_NEW, &none, true},           {ID_FILE_NEW, &open, false},
        {ID_FILE_NEW, &plan, true},           {ID_SURVEY_WIZARD, &plan, false},
        {ID_CREATE_SURVEY_PLAN, &none, true}, {ID_PLAYBACK_SURVEY, &plan, false},
        {ID_START_LOGGING, &open, true},      {ID_START_LOGGING, &logging, false},
        {ID_START_LOGGING, &playback, false}, {ID_START_LOGGING, &plan, false},
        {ID_STOP_LOGGING, &open, false},      {ID_STOP_LOGGING, &logging, true},
        {ID_START_PRINTING, &open, true},     {ID_START_PRINTING, &printing, false},
        {ID_PRINTER, &printing, false},       {ID_STOP_PRINTING, &printing, true},
        {ID_STOP_PRINTING, &open, false},     {ID_WINDOWS_PRINTING, &open, false},
        {ID_TERMINATE_SURVEY, &plan, false},  {ID_TERMINATE_SURVEY, &open, true},
        {ID_INPUT_DEVICES, &open, true},      {ID_INPUT_DEVICES, &locked, false},
        {ID_INPUT_DEVICES, &logging, false},  {ID_INPUT_DEVICES, &printing, false},
        {ID_INPUT_DEVICES, &plan, false},     {ID_DISPLAYS_CONFIGURATION, &plan, false},
        {ID_PORTS, &plan, true},              {ID_PORTS, &none, false},
        {ID_LINE_NUMBER, &open, true},        {ID_LINE_NUMBER, &logging, false},
        {ID_COMMENT, &none, false},           {ID_COMMENT, &logging, true},
        {ID_DISPLAY_VIEW, &locked, false},    {ID_DISPLAY_VIEW, &plan, true},
        {ID_INCREMENTAL_LOGGING, &plan, true}, {ID_INCREMENTAL_LOGGING, &logging, false},
        {ID_DEVICE_BUFFERS, &none, true},     {ID_DEVICE_BUFFERS, &plan, false},
        {ID_MAP_COMMDRV_PORTS, &plan, false}, {ID_VIDEO_TITLER, &locked, false},
        {ID_VIDEO_TITLER, &open, true},       {ID_INTERPOLATOR, &logging, false},
        {ID_INTERPOLATOR_WIZARD, &open, false}, {ID_INTERPOLATOR_WIZARD, &engine, true},
        {ID_INTERPOLATOR_LAYBACK, &open, false}, {ID_INTERPOLATOR_LAYBACK, &engine, true},
        {ID_INTERPOLATOR_LAYBACK_MENU128, &engine, false}, {ID_INTERPOLATOR_OUTPUT, &engine, false},
        {ID_INTERPOLATOR_RESET, &engine, true}, {ID_INTERPOLATOR_RESET, &open, false},
        {ID_STATUS_OUTPUT, &none, false},     {ID_STATUS_OUTPUT, &playback, false},
        {ID_STATUS_OUTPUT, &open, true},      {ID_RETRANSMITTERS, &plan, true},
        {ID_ROUTE_ASSESSMENT, &none, true},   {ID_ROUTE_ASSESSMENT, &open, false},
        {ID_SET_GPS_FLAG, &open, false},      {ID_MAN_OVER_BOARD, &open, true},
        {ID_MAN_OVER_BOARD, &plan, false},    {ID_MAN_OVER_BOARD, &none, false},
        {ID_APP_ABOUT, &none, true},          {ID_USER_FLAGS, &locked, true},
        {ID_TOGGLE_ORIENTATION, &none, true}, {ID_TOW_DEPTH, &logging, true},
    };
    // The same command stands in several rows, so the message gives the row's index as well as the
    // command.
    for (const Case& c : cases)
        EXPECT_EQ(GetCommandUpdate(c.id, *c.state).enabled, c.enabled) << c.id << " case " << (&c - cases);

    // The table has man over board enabled for open, so the one setting changed here is what takes
    // it away.
    CommandState mob = open;
    mob.disableMob = true;
    EXPECT_FALSE(GetCommandUpdate(ID_MAN_OVER_BOARD, mob).enabled);
    engine.engineFewSensors = false;
    EXPECT_FALSE(GetCommandUpdate(ID_INTERPOLATOR_WIZARD, engine).enabled);
    engine.engineOutFields = true;
    EXPECT_TRUE(GetCommandUpdate(ID_INTERPOLATOR_OUTPUT, engine).enabled);
    // Three commands that the table shows as refused for open become available, each by its own
    // condition: page printing, route assessment and the GPS flag. The fish flag stays refused
    // until the interpolator is enabled too.
    open.printLibraryReady = open.routesLocked = open.gpsHasDisplay = true;
    EXPECT_TRUE(GetCommandUpdate(ID_WINDOWS_PRINTING, open).enabled);
    EXPECT_TRUE(GetCommandUpdate(ID_ROUTE_ASSESSMENT, open).enabled);
    EXPECT_TRUE(GetCommandUpdate(ID_SET_GPS_FLAG, open).enabled);
    EXPECT_FALSE(GetCommandUpdate(ID_SET_FISH_FLAG, open).enabled);
    open.interpolatorEnabled = true;
    EXPECT_TRUE(GetCommandUpdate(ID_SET_FISH_FLAG, open).enabled);

    // units: checked by the current units, never disabled
    CommandState feet;
    // 1 stands for feet and 0, the default, for metres, which is why none has metres checked.
    feet.units = 1;
    EXPECT_FALSE(GetCommandUpdate(ID_UNITS_METERS, feet).checked);
    EXPECT_TRUE(GetCommandUpdate(ID_UNITS_FEET, feet).checked);
    EXPECT_TRUE(GetCommandUpdate(ID_UNITS_METERS, none).checked);
    EXPECT_TRUE(GetCommandUpdate(ID_UNITS_FEET, feet).enabled);

    // A re-interpolation has the survey: what would change the survey file
    // or the run is not offered; the program's own settings, the survey's
    // end and man over board's demonstration are.
    CommandState replay = open;
    // Everything the listed commands ask for is granted here, so that run differs from it by the
    // re-interpolation alone.
    replay.playback = replay.engine = replay.engineFewSensors = replay.engineOutFields = true;
    replay.routesLocked = true;
    replay.units = 1;
    CommandState run = replay;
    run.reinterpolating = true;
    for (UINT id : {ID_USER_FLAGS, ID_INPUT_DEVICES, ID_DISPLAYS_CONFIGURATION, ID_PORTS, ID_LINE_NUMBER, ID_COMMENT,
                    ID_UNITS_METERS, ID_UNITS_FEET, ID_VIDEO_TITLER, ID_PRINTER, ID_RETRANSMITTERS,
                    ID_INCREMENTAL_LOGGING, ID_INTERPOLATOR, ID_INTERPOLATOR_WIZARD, ID_INTERPOLATOR_LAYBACK,
                    ID_INTERPOLATOR_OUTPUT, ID_INTERPOLATOR_RESET, ID_SURVEY_ROUTES, ID_ROUTE_ASSESSMENT}) {
        // This check keeps the next one honest: a command refused already without the run would
        // pass the refusal for the wrong reason.
        EXPECT_TRUE(GetCommandUpdate(id, replay).enabled) << id;
        EXPECT_FALSE(GetCommandUpdate(id, run).enabled) << id;
    }
    for (UINT id : {ID_TOW_DEPTH, ID_REFRESH_RATE, ID_GPS_BITMAP_SIZE, ID_TOOLTIP_FONT, ID_AUTO_START,
                    ID_ADD_PLAN_ELEMENTS, ID_APP_ABOUT, ID_TERMINATE_SURVEY, ID_MAN_OVER_BOARD, ID_START_PRINTING})
        EXPECT_TRUE(GetCommandUpdate(id, run).enabled) << id;
    EXPECT_TRUE(GetCommandUpdate(ID_UNITS_FEET, run).checked);

    // recent files: no list, no current path (first item only), open survey
    CommandState recent;
    // A fresh state has an empty survey path. With the list present, that holds back the first
    // item only; the second is offered at once, and an open survey then refuses them.
    EXPECT_FALSE(GetCommandUpdate(ID_FILE_MRU_FILE1, recent).enabled);
    recent.recentList = true;
    EXPECT_FALSE(GetCommandUpdate(ID_FILE_MRU_FILE1, recent).enabled);
    EXPECT_TRUE(GetCommandUpdate(ID_FILE_MRU_FILE1 + 1, recent).enabled);
    recent.surveyPathEmpty = false;
    EXPECT_TRUE(GetCommandUpdate(ID_FILE_MRU_FILE1, recent).enabled);
    recent.surveyOpen = true;
    EXPECT_FALSE(GetCommandUpdate(ID_FILE_MRU_FILE1 + 3, recent).enabled);
}

// The menu shows the state of its last refresh, so a command must be judged again when it is
// triggered. The test makes the two disagree and counts how often Start Logging really ran.
TEST_F(AppCommands, AShortcutOfADisabledCommandDoesNotRun)
{
    CMainFrame frame;
    ASSERT_TRUE(frame.LoadFrame());
    app.m_nSurveyUnits = 0;
    Add(new CCommandDevice, "M");
    Open();
    // The flag is set directly instead of through StartLogging(), because only the rule's input
    // matters here.
    survey.m_logging = 1; // Start Logging is disabled now
    frame.UpdateCommandChecks();
    QAction* start = frame.CommandAction(ID_START_LOGGING);
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->shortcut(), QKeySequence("Ctrl+S"));
    // the state changes behind the menu's back: the action is still enabled, the rule is not
    survey.m_logging = 0;
    frame.UpdateCommandChecks();
    survey.m_logging = 1;
    start->trigger();
    // startLogging is the test application's count of the command. It stays at 0 although the
    // action was enabled when triggered.
    EXPECT_EQ(app.startLogging, 0);
    survey.m_logging = 0;
    // No refresh comes before this trigger: the same action runs now simply because the rule
    // allows it again.
    start->trigger();
    EXPECT_EQ(app.startLogging, 1);
    // the units items follow the setting
    frame.CommandAction(ID_UNITS_FEET)->trigger();
    // The check marks are read without another UpdateCommandChecks(), so the command itself has to
    // bring the menu up to date.
    EXPECT_EQ(app.m_nSurveyUnits, 1);
    EXPECT_TRUE(frame.CommandAction(ID_UNITS_FEET)->isChecked());
    EXPECT_FALSE(frame.CommandAction(ID_UNITS_METERS)->isChecked());
    // route assessment follows the survey's routes
    EXPECT_FALSE(app.QueryCommand(ID_ROUTE_ASSESSMENT).enabled);
    // One route, from 10, 55 to 10.1, 55, is all the rule needs. It is asked through
    // QueryCommand(), which reads the live survey.
    survey.m_routes.AddRoute("L1", 10, 55, 10.1, 55);
    EXPECT_TRUE(app.QueryCommand(ID_ROUTE_ASSESSMENT).enabled);
}

// While a re-interpolation runs, F2 and the menu's commands that would change
// the survey neither run nor are offered, even when the run began after the
// menu was last refreshed; the survey file stays as the run found it.
TEST_F(AppCommands, ARunningReinterpolationOffersNoCommandThatWouldChangeTheSurvey)
{
    Add(new CCommandDevice, "M");
    Open();
    // Playback and a started interpolator are the conditions a re-interpolation runs under. They
    // also make the interpolator's commands available, without which their refusal later would
    // prove nothing.
    survey.m_playback = 1;
    survey.m_interpolator.SetOwner(&survey);
    survey.m_interpolator.m_bEnabled = 1;
    ASSERT_EQ(survey.m_interpolator.Start(), 1);
    app.m_nSurveyUnits = 0;
    CMainFrame frame;
    ASSERT_TRUE(frame.LoadFrame());
    frame.show();
    frame.activateWindow();
    // Qt delivers a shortcut only to the active window, so the key press must not be sent before
    // the frame has become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    frame.UpdateCommandChecks();
    const UINT changing[] = {ID_INTERPOLATOR_LAYBACK, ID_UNITS_FEET, ID_INPUT_DEVICES, ID_RETRANSMITTERS,
                             ID_INCREMENTAL_LOGGING, ID_VIDEO_TITLER, ID_INTERPOLATOR, ID_USER_FLAGS};
    // The commands have to be on offer first, and this is also the stale menu that the key press
    // below meets.
    for (UINT id : changing)
        ASSERT_TRUE(frame.CommandAction(id)->isEnabled()) << id;

    survey.m_reinterpolating = 1; // the menu has not been refreshed since
    // The F2 action is still enabled here. The empty event list shows that the rule was asked
    // again at the moment of the key, and the missing file that nothing was saved.
    QTest::keyClick(&frame, Qt::Key_F2);
    EXPECT_TRUE(app.events.empty());
    EXPECT_FALSE(SurveySaved());
    frame.UpdateCommandChecks();
    for (UINT id : changing)
        EXPECT_FALSE(frame.CommandAction(id)->isEnabled()) << id;
    EXPECT_TRUE(frame.CommandAction(ID_UNITS_METERS)->isChecked());
    EXPECT_TRUE(frame.CommandAction(ID_TOW_DEPTH)->isEnabled());

    survey.m_reinterpolating = 0; // and F2 is the layback's key
    frame.UpdateCommandChecks();
    QTest::keyClick(&frame, Qt::Key_F2);
    // Exactly one entry: the earlier F2 was dropped for good and not held until the run ended.
    EXPECT_EQ(app.events, std::vector<std::string>{"layback stopped"});
}

// Lengths held in the current unit are converted by the exact foot of 0.3048 m when the unit
// changes, and choosing the unit already in use must neither convert nor save.
TEST_F(AppCommands, UnitsConvertExactlyAndOnlyOnAChange)
{
    Add(new CCommandDevice, "M");
    Open();
    app.m_nSurveyUnits = 0;
    app.m_dDistanceA = 10.0;
    app.m_dLineSeparation = 100.0;
    // Chosen for a round result: 30.48 / 0.3048 is 100 feet.
    app.m_dGpxRouteInterval = 30.48;
    app.m_dLineMaxSeparation = 2.0;
    // The published cable layback has to follow the unit as well: 25 m becomes about 82.02 ft
    // among the current values, and 25 again on the way back.
    PublishCableLayback(25.0);

    app.OnUnits(0);
    EXPECT_FALSE(SurveySaved()); // meters to meters: nothing at all
    EXPECT_EQ(app.m_dDistanceA, 10.0);

    app.OnUnits(1);
    EXPECT_EQ(app.m_nSurveyUnits, 1);
    EXPECT_DOUBLE_EQ(app.m_dDistanceA, 10.0 / 0.3048);
    EXPECT_DOUBLE_EQ(app.m_dLineSeparation, 100.0 / 0.3048);
    EXPECT_DOUBLE_EQ(app.m_dGpxRouteInterval, 100.0);
    double cable = 0;
    // GetValue() returns 0 when the name was found; the value arrives through the argument.
    ASSERT_EQ(survey.m_currentValues.GetValue("[Cable layback]", cable), 0);
    EXPECT_DOUBLE_EQ(cable, 25.0 * 3.280839895013123);
    EXPECT_TRUE(SurveySaved());

    // Without removing the file, the save made by the change to feet would hide whether choosing
    // feet again saves once more.
    std::filesystem::remove(g_strCurrentSurveyPath);
    app.OnUnits(1);
    EXPECT_FALSE(SurveySaved());
    app.OnUnits(0);
    // 10 / 0.3048 * 0.3048 comes back as 10 within the few last digits that this comparison
    // tolerates, so switching there and back does not wear the settings down.
    EXPECT_DOUBLE_EQ(app.m_dDistanceA, 10.0);
    EXPECT_DOUBLE_EQ(app.m_dLineMaxSeparation, 2.0);
    ASSERT_EQ(survey.m_currentValues.GetValue("[Cable layback]", cable), 0);
    EXPECT_DOUBLE_EQ(cable, 25.0);
}

// While the layback dialog interrupts logging, the map option must read 0, and the operator's
// choice must be back afterwards. When nothing is being logged, the option stays as it is
// throughout.
TEST_F(AppCommands, LaybackChangeHoldsTheMapOptionWhileLoggingIsStopped)
{
    Add(new CCommandDevice, "M");
    // A real GPS with a map display, so that the survey has a map for the option to act on.
    CDevice* gps = Add(new CGps, "NAV");
    gps->AddDisplay(new CMapWnd);
    Open();
    survey.SetMapOption(5);
    ASSERT_GT(survey.StartLogging(), 0);
    // Turns the warning off, so that the command goes straight to the layback dialog.
    app.m_bWarnOnLaybackChange = 0;
    app.OnInterpolatorLayback();
    EXPECT_EQ(app.shownMapOption, 0);
    EXPECT_EQ(survey.GetMapOption(), 5);
    EXPECT_TRUE(survey.IsLogging());

    survey.StopLogging();
    app.OnInterpolatorLayback();
    EXPECT_EQ(app.shownMapOption, 5); // not logging: nothing to hold
}

namespace {

// A view that does nothing but count redraws. It reports a living window, so the map has something
// to redraw, and no document or placement, so nothing else is expected of it.
struct RedrawCountingView : CMapViewLink
{
    int redraws = 0;
    std::recursive_mutex lock;
    void RedrawView() override { ++redraws; }
    std::recursive_mutex& GetDrawLock() override { return lock; }
    bool IsWindowAlive() const override { return true; }
    bool HasDocument() const override { return false; }
    void SetDocumentTitle(const std::string&) override {}
    void CloseFrame() override {}
    bool GetScreenRect(WndRect&) const override { return false; }
    bool GetFramePlacement(WindowPlacementRecord&) const override { return false; }
    bool ApplyFramePlacement(const WindowPlacementRecord&) override { return false; }
};

} // namespace

// Each of these changes alters what the maps draw, so each must cost exactly one redraw; the
// running count is checked after every step so that neither a missing nor a double redraw goes
// unseen.
TEST_F(AppCommands, UnitsUserFlagsAndManOverBoardRedrawTheMaps)
{
    CDevice* gps = Add(new CGps, "NAV");
    auto* map = new CMapWnd;
    gps->AddDisplay(map);
    Open();
    RedrawCountingView view;
    map->SetView(&view);
    // Stands for drawing surfaces that are already prepared. Finding it back at 0 shows that the
    // map dropped them, so the redraw cannot reuse old content.
    map->surfacesReady.store(1);
    app.OnUnits(1);
    EXPECT_EQ(view.redraws, 1);
    EXPECT_EQ(map->surfacesReady.load(), 0);
    app.OnUnits(0);
    EXPECT_EQ(view.redraws, 2);

    // Queued before the command, because the dialog blocks inside it: the timer fires in the
    // dialog's own event loop and confirms it there.
    QTimer::singleShot(0, [] {
        if (auto* dlg = qobject_cast<CUserFlagsDlg*>(QApplication::activeModalWidget()))
            dlg->accept();
    });
    EXPECT_EQ(RunUserFlagsCommand(0), IDOK);
    EXPECT_EQ(view.redraws, 3);
    map->surfacesReady.store(1);
    SetManOverBoardState(1, 0);
    EXPECT_EQ(view.redraws, 4);
    EXPECT_EQ(map->surfacesReady.load(), 0);
    // The view is a local of this test, while the map lives on with the survey. The link has to be
    // cut before the view goes.
    map->SetView(nullptr);
}

// A map takes the program's settings by itself: nothing here hands the coordinate format or the
// font switch to it.
TEST_F(AppCommands, MapsTakeTheProgramsCoordinateFormatAndFontSwitch)
{
    app.m_nUserFlagFormat = 2;
    // Both settings stand before the map is constructed, since the font descriptions are examined
    // straight after that.
    app.m_bWindows98FontProblem = 1;
    CMapWnd map;
    EXPECT_TRUE(map.annotationFontDesc.face.empty());
    EXPECT_EQ(map.plotFontDesc.size, 80);
    map.SetMapArea({0, 0, 400, 400});
    std::string text;
    map.FormatCornerPosition(text, 0);
    // The double quote is the mark for seconds of arc, so finding it shows that the corner is
    // written in degrees, minutes and seconds.
    EXPECT_NE(text.find('"'), std::string::npos) << text;
    PrintSlotDesc slot{};
    // FillPrintSlots() takes the address of a pointer and so can move it. A separate variable is
    // passed, and the result is read from slot itself.
    PrintSlotDesc* records = &slot;
    map.FillPrintSlots(&records);
    EXPECT_EQ(slot.format, 2);
    // The traces hung on the slot are left to the caller, here the test, to delete.
    for (PrintTraceDesc* t : slot.traces)
        delete t;
}

// A new layback entered while logging stops the logging, asks, stores the values and starts
// logging again. The test also follows the warning that can come before, with its box ticked and
// with Cancel.
TEST_F(AppCommands, LaybackChangeWhileLoggingRestartsLogging)
{
    Add(new CCommandDevice, "M");
    Open();
    // The total comes first and the tow point's offset second: 30 and 5 leave 25 m of cable, which
    // is what the dialog has to show, as about 82.02 ft.
    survey.m_interpolator.SetLayback(30.0, 5.0);
    ASSERT_GT(survey.StartLogging(), 0);
    app.m_bWarnOnLaybackChange = 0;
    app.m_nSurveyUnits = 1;
    // Typed in feet for 40 m of cable and a 2 m offset. Converted back they add up to a total
    // layback of 42 m.
    app.typedCable = 3.280839895013123 * 40.0;
    app.typedTow = 3.280839895013123 * 2.0;

    app.OnInterpolatorLayback();
    EXPECT_EQ(app.events, (std::vector<std::string>{"layback stopped"})); // no question, logging stopped first
    EXPECT_EQ(app.shownLabel, "(f)");
    EXPECT_DOUBLE_EQ(app.shownCable, 25.0 * 3.280839895013123);
    EXPECT_DOUBLE_EQ(app.shownTow, 5.0 * 3.280839895013123);
    EXPECT_DOUBLE_EQ(survey.m_interpolator.GetTotalLayback(), 42.0);
    EXPECT_DOUBLE_EQ(survey.m_interpolator.GetTowPointOffset(), 2.0);
    EXPECT_DOUBLE_EQ(survey.m_interpolator.m_dCableLayback, 42.0); // stored, not only live
    EXPECT_DOUBLE_EQ(survey.m_interpolator.m_dGpsTowDistance, 2.0);
    EXPECT_TRUE(survey.IsLogging());
    EXPECT_TRUE(SurveySaved());

    // with the warning on and its box ticked, the next change asks no more
    app.events.clear();
    app.m_bWarnOnLaybackChange = 1;
    app.warnTick = 1;
    app.OnInterpolatorLayback();
    app.OnInterpolatorLayback();
    // Two changes but one warning: the tick given with the first answer turned the setting off
    // before the second change asked.
    EXPECT_EQ(app.events, (std::vector<std::string>{"warn", "layback stopped", "layback stopped"}));
    EXPECT_EQ(app.m_bWarnOnLaybackChange, 0);

    // Cancel at the question leaves logging and layback alone
    app.events.clear();
    app.m_bWarnOnLaybackChange = 1;
    app.warnTick = 0;
    app.warnAnswer = IDCANCEL;
    app.OnInterpolatorLayback();
    // The dialog's entry is missing, so Cancel left the command before logging was stopped.
    EXPECT_EQ(app.events, (std::vector<std::string>{"warn"}));
    EXPECT_TRUE(survey.IsLogging());
    survey.StopLogging();
}

TEST_F(AppCommands, ManOverBoard)
{
    // Follows one survey through the command's outcomes in turn: no GPS, no fix, a full alarm, an
    // alarm while one is open, its end, a lost fix, Cancel, and the function switched off. Later
    // steps depend on the flag and the cleared position left by earlier ones.
    GetUserFlags().Reset(); // the program's flags outlive a test
    Add(new CCommandDevice, "M");
    Open();
    app.OnManOverBoard();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "!! NO GPS IS CONFIGURED. MOB FUNCTION IS NOT AVAILABLE !!");
    EXPECT_EQ(boxes.boxes[0].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONSTOP));

    // a GPS whose fix cannot be read and no position from an earlier alarm:
    // the operator is told, and no alarm, logging or flag stands at 0, 0
    boxes.boxes.clear();
    Add(new CFakeGps, "GPS");
    app.OnManOverBoard();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "!! GPS HAS NO FIX YET. MOB FUNCTION IS NOT AVAILABLE !!");
    EXPECT_EQ(boxes.boxes[0].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONSTOP));
    EXPECT_EQ(app.alarmLon, -1.0); // no alarm opened
    EXPECT_FALSE(survey.IsLogging());
    EXPECT_EQ(GetUserFlags().GetCount(), 0);
    EXPECT_EQ(GetManOverBoardPosition(nullptr, nullptr, nullptr), 0);
    // The read is tried again when it fails, but within bounds: at least once and at most a
    // hundred times.
    EXPECT_GE(app.fixReads, 1);
    EXPECT_LE(app.fixReads, 100);

    // a fix read: the alarm opens there, starts logging and flags it
    boxes.boxes.clear();
    app.fixResult = 1;
    app.OnManOverBoard();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(app.alarmLon, 12.5);
    EXPECT_EQ(app.alarmLat, 55.25);
    // Logging was off when the alarm opened, so the alarm started it and owes the stop; the rescue
    // window carries the same duty in stopLoggingAtEnd.
    EXPECT_EQ(app.alarmStartedLogging, 1);
    EXPECT_TRUE(survey.IsLogging());
    ASSERT_EQ(GetUserFlags().GetCount(), 1);
    EXPECT_EQ(GetUserFlags().GetAt(0)->longitude, 12.5);
    double lon = -1, lat = -1, t = -1;
    EXPECT_EQ(GetManOverBoardPosition(&lon, &lat, &t), 1);
    EXPECT_EQ(lat, 55.25);

    // while an alarm is open the command does nothing
    const int reads = app.fixReads;
    app.OnManOverBoard();
    EXPECT_EQ(app.fixReads, reads);

    // the rescue window is open; "TERMINATE MOB" with Yes ends the emergency
    // and stops the logging that the alarm started
    ASSERT_TRUE(RescueWindow());
    EXPECT_EQ(RescueWindow()->stopLoggingAtEnd, 1);
    TerminateRescue(boxes);
    EXPECT_EQ(GetManOverBoardPosition(nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(survey.IsLogging());
    boxes.boxes.clear();

    // the fix cannot be read now: the earlier incident's position is no
    // place for a new one; the operator is told and nothing starts
    app.fixResult = 0;
    app.alarmLon = app.alarmLat = -1;
    app.OnManOverBoard();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "!! GPS HAS NO FIX YET. MOB FUNCTION IS NOT AVAILABLE !!");
    EXPECT_EQ(app.alarmLon, -1.0);
    // The one flag is that of the finished alarm: ending a rescue keeps its flag, and the refused
    // attempt adds none.
    EXPECT_EQ(GetUserFlags().GetCount(), 1);
    EXPECT_EQ(GetManOverBoardPosition(nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(survey.IsLogging());
    EXPECT_FALSE(RescueWindow());
    // Cancel at the warning ends a new one
    boxes.boxes.clear();
    app.fixResult = 1;
    // The fix is readable this time, so only the operator's Cancel can be what keeps the alarm
    // from opening.
    app.mobWarning = IDCANCEL;
    app.OnManOverBoard();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(app.alarmLon, -1.0);
    EXPECT_EQ(GetManOverBoardPosition(nullptr, nullptr, nullptr), 0);
    app.mobWarning = IDOK;
    GetUserFlags().Clear();

    app.m_bDisableMOB = 1;
    app.fixReads = 0;
    app.OnManOverBoard();
    // The setting is looked at before the GPS: with the function disabled not even a read is
    // tried.
    EXPECT_EQ(app.fixReads, 0);
}

// The same refusals and the same alarm with the program's own reading of a real CGps, fed with
// sentences. The scripted fix would hide a receiver that reports zeros while it has no position.
TEST_F(AppCommands, ManOverBoardWithARealGpsBeforeAndAfterItsFirstFix)
{
    GetUserFlags().Reset();
    auto* gps = new CGps;
    Add(gps, "GPS");
    Open();
    app.realFix = true;
    app.OnManOverBoard();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "!! GPS HAS NO FIX YET. MOB FUNCTION IS NOT AVAILABLE !!");
    // the receiver says it has no fix: its sentence places nothing
    ASSERT_EQ(FeedGpsSentence(*gps, "$GPGGA,123519,0000.0000,N,00000.0000,E,0,00,99.9,,M,,M,,", 1000), 1);
    boxes.boxes.clear();
    app.OnManOverBoard();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "!! GPS HAS NO FIX YET. MOB FUNCTION IS NOT AVAILABLE !!");
    EXPECT_EQ(app.alarmLon, -1.0);
    EXPECT_FALSE(survey.IsLogging());
    EXPECT_EQ(GetUserFlags().GetCount(), 0);

    // Stamped with the present time, because the command weighs the fix's age against the clock.
    // The flag must then hold exactly this time, not the time of the command.
    TimeStamp now;
    GetTimeStamp(now);
    const double fixTime = TimeStampToMs(now);
    ASSERT_EQ(FeedGpsSentence(*gps, kGpsFixSentence, fixTime), 1);
    boxes.boxes.clear();
    app.OnManOverBoard();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_NEAR(app.alarmLon, kGpsFixLon, 1e-9);
    EXPECT_NEAR(app.alarmLat, kGpsFixLat, 1e-9);
    ASSERT_EQ(GetUserFlags().GetCount(), 1);
    EXPECT_NEAR(GetUserFlags().GetAt(0)->latitude, kGpsFixLat, 1e-9);
    EXPECT_EQ(GetUserFlags().GetAt(0)->time, fixTime);
    // the rescue window follows that GPS while the survey has it, and its
    // close ends the alarm
    CMobInProgressDlg* rescue = RescueWindow();
    ASSERT_TRUE(rescue);
    rescue->UpdateDisplay();
    // The GPS has had no other position since the alarm was marked, so the distance shown is zero.
    EXPECT_EQ(rescue->ControlText(1807), "0m");
    // Destroys the window without its question, as a program that is closing would. The alarm must
    // end with it, or its position would stay set with no window to clear it.
    delete rescue;
    EXPECT_EQ(GetManOverBoardPosition(nullptr, nullptr, nullptr), 0);
    GetUserFlags().Clear();
    survey.StopLogging();
}

// The receiver lost its fix 87 s before the key: the person is marked where
// the boat was last known to be, the operator is told that this is the last
// fix and how old it is, and the rescue counts from the key. A fix of two
// seconds ago is the position of now and needs no word. A fix from ten
// minutes ahead (the clock set back during an outage) is no position of now.
TEST_F(AppCommands, ManOverBoardAtAnOldFixSaysSoAndCountsFromTheKey)
{
    ManualClock clock;
    // The clock is a local that the program now reads through a pointer, so it has to be taken
    // back before the test returns. Held still, it makes every age exact.
    SetPcClock(&clock);
    OpenWithAFix();
    const long long key = clock.ms.load();
    struct Case
    {
        // Milliseconds between the fix and the key; negative when the fix lies ahead of the clock.
        double age;
        std::string note;
        // The time the rescue counts from: the key's for an old fix or one from ahead, and the
        // fix's own for a current one, here two seconds before the key.
        double dropped;
    };
    const Case cases[] = {
        {87000, "GPS HAS NO CURRENT FIX.\nMOB IS MARKED AT THE LAST FIX OF " + FormatLocalClock(key / 1000 - 87) +
                    " (00:01:27 OLD)",
         static_cast<double>(key)},
        {2000, "", static_cast<double>(key - 2000)},
        // the clock was set back ten minutes after the fix
        {-600000,
         "GPS HAS NO CURRENT FIX.\nMOB IS MARKED AT THE LAST FIX OF " + FormatLocalClock(key / 1000 + 600) +
             " (00:10:00 AHEAD OF THE CLOCK)",
         static_cast<double>(key)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        // For the last case, key - (-600000) puts the fix ten minutes after the key.
        app.fixTime = static_cast<double>(key) - c.age;
        app.OnManOverBoard();
        EXPECT_EQ(app.mobNote, c.note);
        EXPECT_EQ(app.alarmLat, 55.25);
        CMobInProgressDlg* rescue = RescueWindow();
        ASSERT_TRUE(rescue);
        EXPECT_EQ(rescue->mobTime, c.dropped);
        EXPECT_EQ(rescue->ControlText(1805), FormatLocalClock(static_cast<long long>(c.dropped / 1000)));
        // The window repeats the note from the words LAST FIX on, for example with (00:01:27 OLD)
        // at its end, and leaves the line empty for a current fix.
        EXPECT_EQ(rescue->ControlText(1813), c.note.empty() ? "" : c.note.substr(c.note.find("LAST FIX")));
        double lon = 0, lat = 0, t = 0;
        ASSERT_EQ(GetManOverBoardPosition(&lon, &lat, &t), 1);
        EXPECT_EQ(lon, 12.5);
        // the flag keeps the position with the time it was had
        ASSERT_GE(GetUserFlags().GetCount(), 1);
        // The flags pile up over the cases, so the newest one is looked at. It keeps the time of
        // the fix even where the rescue counts from the key.
        EXPECT_EQ(GetUserFlags().GetAt(GetUserFlags().GetCount() - 1)->time, app.fixTime);
        TerminateRescue(boxes);
    }
    SetPcClock(nullptr);
    GetUserFlags().Clear();
}

// Ctrl+Space comes inside every box of the command too (the key filter of the
// main frame takes it there): pressed once more in each, it raises no second
// question, box or alarm.
TEST_F(AppCommands, ManOverBoardKeyInsideTheCommandsOwnBoxesRaisesNothingMore)
{
    GetUserFlags().Reset();
    Add(new CCommandDevice, "M");
    Open();
    bool pressed = false;
    // Presses once in each run. The mark is set before the call, since a box raised by the second
    // press would come back here and press again without end.
    auto keyOnce = [&] {
        if (!pressed) {
            pressed = true;
            app.OnManOverBoard();
        }
    };
    SetMessageBoxResponder([&](const std::string& text, UINT type) {
        boxes.boxes.push_back({text, type});
        keyOnce();
        return IDYES;
    });
    // Runs the command with one more press inside it. The check at the end makes sure that the
    // press really came, so that a count of one is not just the result of a run without it.
    auto run = [&](const char* where) {
        SCOPED_TRACE(where);
        pressed = false;
        boxes.boxes.clear();
        app.alarmsOpened = 0;
        app.OnManOverBoard();
        EXPECT_TRUE(pressed);
    };
    run("no GPS");
    EXPECT_EQ(boxes.boxes.size(), 1u);

    Add(new CFakeGps, "GPS");
    run("no fix");
    EXPECT_EQ(boxes.boxes.size(), 1u);

    survey.m_playback = 1;
    app.fixResult = 1;
    // The playback question is answered Yes, so the command goes on to the warning. Cancel there
    // ends it without an alarm, and the question is the only box.
    app.mobWarning = IDCANCEL;
    run("playback question");
    EXPECT_EQ(boxes.boxes.size(), 1u);
    survey.m_playback = 0;

    app.mobWarning = IDOK;
    // The warning is scripted and does not pass through the message boxes, so the press has to be
    // placed inside it separately.
    app.insideMobWarning = keyOnce;
    run("warning");
    EXPECT_EQ(app.alarmsOpened, 1);
    EXPECT_EQ(GetUserFlags().GetCount(), 1);
    TerminateRescue(boxes);
    // The function refers to locals of this test, while the application outlives the test body.
    app.insideMobWarning = nullptr;
    GetUserFlags().Clear();
}

// Stop Logging asked "Do you want increment line number?" and the key came
// while it waited: the rescue's track is recorded, so the stop does not end
// that logging (devices, line and interpolator go on). The alarm did not
// start it, so its end leaves it too; the operator's next stop ends it.
TEST_F(AppCommands, AStopWaitingWhenTheAlarmBeganLeavesTheRescueLogging)
{
    OpenWithAFix();
    survey.m_interpolator.SetOwner(&survey);
    survey.m_interpolator.m_bEnabled = 1;
    ASSERT_EQ(survey.m_interpolator.Start(), 1);
    // Makes a stop ask about the line number, which is the moment the key needs.
    app.m_bWarningIncrement = 1;
    app.CVarnokApp::OnStartLogging(); // the command itself, not the test app's record of it
    ASSERT_TRUE(survey.IsLogging());
    ASSERT_NE(survey.m_interpolator.m_pLogFile, nullptr);
    // Kept to show that the Yes given to the interrupted stop did not move the line on; only the
    // second stop does.
    const int line = survey.GetLineNumber();
    const bool& pressed = PressManOverBoardInsideTheLineQuestion();
    app.OnStopLogging();
    ASSERT_TRUE(pressed);
    EXPECT_EQ(GetManOverBoardPosition(nullptr, nullptr, nullptr), 1);
    // Logging was still on while the stop waited for its answer, so the alarm did not start it and
    // will not end it either.
    EXPECT_EQ(app.alarmStartedLogging, 0);
    EXPECT_TRUE(survey.IsLogging());
    EXPECT_TRUE(survey.m_currentLine.IsStarted());
    EXPECT_EQ(survey.GetLineNumber(), line);
    EXPECT_NE(survey.m_interpolator.m_pLogFile, nullptr);

    boxes.answer = IDYES;
    TerminateRescue(boxes);
    EXPECT_TRUE(survey.IsLogging());
    app.OnStopLogging();
    EXPECT_FALSE(survey.IsLogging());
    // The key comes only once per arrangement, so this time the question is simply answered Yes,
    // and line and interpolator file are closed as usual.
    EXPECT_EQ(survey.GetLineNumber(), line + 1);
    EXPECT_EQ(survey.m_interpolator.m_pLogFile, nullptr);
    GetUserFlags().Clear();
}

// TERMINATE MOB ends the logging its alarm started and asks "Do you want
// increment line number?"; the key came while that waited. The second alarm
// finds the survey logging and keeps it for its own rescue: the answer stops
// nothing, and the second alarm's end is what stops it. The chart recorder
// stands at the second alarm throughout.
TEST_F(AppCommands, ASecondAlarmInsideTheFirstAlarmsEndQuestionKeepsTheLoggingAndEndsIt)
{
    OpenWithAFix();
    // Taken before the alarms, so that the recorder can be asked for its state at each stage.
    const CStandInChartRecorder* standIn = GiveSurveyAChartRecorder();
    app.m_bWarningIncrement = 1;
    app.OnManOverBoard();
    ASSERT_EQ(app.alarmStartedLogging, 1);
    const int line = survey.GetLineNumber();
    const bool& pressed = PressManOverBoardInsideTheLineQuestion();
    // Ends the first alarm. Its stop asks about the line, the key opens the second alarm inside
    // that question, and only then does the first end get its Yes.
    TerminateRescue(boxes);
    ASSERT_TRUE(pressed);
    EXPECT_EQ(app.alarmsOpened, 2);
    EXPECT_EQ(GetManOverBoardPosition(nullptr, nullptr, nullptr), 1);
    // This is the second alarm's window; the first one was removed within TerminateRescue().
    EXPECT_TRUE(RescueWindow());
    EXPECT_EQ(GetUserFlags().GetCount(), 2);
    EXPECT_TRUE(survey.IsLogging());
    EXPECT_TRUE(survey.m_currentLine.IsStarted());
    EXPECT_EQ(survey.GetLineNumber(), line);
    EXPECT_EQ(standIn->GetManOverBoardState(), 1);

    TerminateRescue(boxes);
    EXPECT_EQ(GetManOverBoardPosition(nullptr, nullptr, nullptr), 0);
    // The duty to stop passed to the second alarm, although it found logging already on. Without
    // that, logging would run on after both rescues had ended.
    EXPECT_FALSE(survey.IsLogging());
    EXPECT_FALSE(survey.m_currentLine.IsStarted());
    EXPECT_EQ(survey.GetLineNumber(), line + 1);
    EXPECT_EQ(standIn->GetManOverBoardState(), 0);
    GetUserFlags().Clear();
}

// The chart recorder of the print server hears when an alarm begins and ends,
// in playback's demonstration as well.
TEST_F(AppCommands, TheChartRecorderIsToldWhenAnAlarmBeginsAndEnds)
{
    OpenWithAFix();
    const CStandInChartRecorder* standIn = GiveSurveyAChartRecorder();
    // Needed in the second round only, where playback asks before it demonstrates the alarm;
    // TerminateRescue() gives its own Yes.
    boxes.answer = IDYES; // the playback's question
    for (int playback : {0, 1}) {
        SCOPED_TRACE(playback);
        survey.m_playback = playback;
        EXPECT_EQ(standIn->GetManOverBoardState(), 0);
        app.OnManOverBoard();
        EXPECT_EQ(standIn->GetManOverBoardState(), 1);
        TerminateRescue(boxes);
        EXPECT_EQ(standIn->GetManOverBoardState(), 0);
    }
    survey.m_playback = 0;
    GetUserFlags().Clear();
}

// The end of an alarm stops only the logging the alarm started: not one the
// operator stopped and started again during the rescue, nor that of the
// survey continued since, whose line would close and move on for nothing.
TEST_F(AppCommands, TheAlarmsEndStopsOnlyTheLoggingItStarted)
{
    OpenWithAFix();
    app.OnManOverBoard();
    ASSERT_EQ(app.alarmStartedLogging, 1);
    ASSERT_TRUE(survey.IsLogging());
    app.OnStopLogging();
    // From here the logging is the operator's. It looks the same to anyone who only asks whether
    // the survey is logging, so the alarm has to know which start was its own.
    app.CVarnokApp::OnStartLogging();
    // Read after the restart, because the stop before it may have changed the number.
    const int line = survey.GetLineNumber();
    TerminateRescue(boxes);
    EXPECT_TRUE(survey.IsLogging());
    EXPECT_EQ(survey.GetLineNumber(), line);
    app.OnStopLogging();

    // the survey closed and continued under the rescue window
    app.OnManOverBoard();
    ASSERT_EQ(app.alarmStartedLogging, 1);
    CDeviceArray continued;
    continued.AddDevice(new CCommandDevice);
    // The first survey is still logging for the alarm when another takes its place as the open
    // one; the alarm's end must not act on whichever survey happens to be open.
    SetOpenSurvey(&continued);
    continued.StartLogging();
    TerminateRescue(boxes);
    EXPECT_TRUE(continued.IsLogging());
    continued.StopLogging();
    // The second survey is a local, so the global pointer must leave it before the test ends. The
    // first one's logging, left on by the alarm, is stopped by hand.
    SetOpenSurvey(&survey);
    survey.StopLogging();
    GetUserFlags().Clear();
}

// The alarm's logging goes on when the search leaves the survey area: the
// automatic stop waits for the end of the alarm.
TEST_F(AppCommands, LeavingTheSurveyAreaDuringAnAlarmKeepsTheLogging)
{
    OpenWithAFix();
    app.OnManOverBoard();
    ASSERT_TRUE(survey.IsLogging());
    // The automatic stop as it comes when the area is left; the same call after the alarm does
    // stop the logging, so here it was the alarm alone that held it back.
    GetMapContext().RunAutoLogging(0, 0);
    EXPECT_TRUE(survey.IsLogging());
    TerminateRescue(boxes);
    EXPECT_FALSE(survey.IsLogging());
    survey.StartLogging();
    GetMapContext().RunAutoLogging(0, 0);
    EXPECT_FALSE(survey.IsLogging());
    GetUserFlags().Clear();
}

// The demonstration in playback leaves the recorded survey as it was: no
// START or STOP in its line file, no logging (so no LOGGING on the light bar),
// no flag in its flags file; the rescue window shows the alarm as it would.
TEST_F(AppCommands, ManOverBoardInPlaybackWritesNothingIntoTheSurvey)
{
    OpenWithAFix();
    survey.m_playback = 1;
    const std::string base = (m_dir / "played").string();
    ASSERT_EQ(survey.m_currentLine.OpenFile(base, 4 /* open always */, 0), 1);
    const std::string lineFile = survey.m_currentLine.GetFileName();
    // Reads the file whole and in binary, so that the comparison at the end covers every byte.
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = read(lineFile);
    boxes.answer = IDYES; // "IT DEMONSTRATES EMERGENCY HANDLING"
    app.OnManOverBoard();
    EXPECT_TRUE(boxes.Saw(
        "THIS IS MAN OVER BOARD (MOB) FUNCTION CALLED IN PLAYBACK MODE.\nIT DEMONSTRATES EMERGENCY HANDLING. PLEASE "
        "FAMILIARIZE YOURSELF WITH IT.\n"));
    ASSERT_TRUE(RescueWindow());
    EXPECT_EQ(GetManOverBoardPosition(nullptr, nullptr, nullptr), 1);
    // Nothing was started for the demonstration, so its end has nothing to stop and writes no STOP
    // either.
    EXPECT_EQ(app.alarmStartedLogging, 0);
    EXPECT_FALSE(survey.IsLogging());
    EXPECT_FALSE(survey.m_currentLine.IsStarted());
    EXPECT_EQ(GetUserFlags().GetCount(), 0);
    TerminateRescue(boxes);
    EXPECT_EQ(read(lineFile), before);
    survey.m_currentLine.Close();
}

// In playback the demonstration judges the fix's age in the recording's time
// at the moment played. At x10 a fix played five seconds ago is 50 recorded
// seconds old, one played half a second ago 5 s; and a fix of a later line
// played before is no position of the moment played at all.
TEST_F(AppCommands, ManOverBoardInPlaybackAgesTheFixInTheRecordedTime)
{
    ManualClock clock;
    SetPcClock(&clock);
    OpenWithAFix();
    survey.m_playback = 1;
    boxes.answer = IDYES; // "IT DEMONSTRATES EMERGENCY HANDLING"
    // A record every 10 s of 10:00:00 .. 10:00:50 (line 1), 10:10:00 and 10:10:10 (line 2).
    std::string data;
    // The recording needs both lines: the first gives ages within one line, the second a fix from
    // ten minutes later that must not count when the first is played again.
    for (const char* time : {"10:00:00", "10:00:10", "10:00:20", "10:00:30", "10:00:40", "10:00:50", "10:10:00",
                             "10:10:10"})
        data += std::string("$GPGGA 12/17/26 ") + time + ".000\r\n";
    const std::string lines = "START LINE 1 0.00 12/17/26 10:00:00.000\r\nSTOP  LINE 1 0.00 12/17/26 10:00:50.000\r\n"
                              "START LINE 2 0.00 12/17/26 10:10:00.000\r\nSTOP  LINE 2 0.00 12/17/26 10:10:10.000\r\n";
    std::ofstream((m_dir / "s.GPS.G").string(), std::ios::binary) << data;
    std::ofstream((m_dir / "s.lin").string(), std::ios::binary) << lines;
    // Plays against the manual clock: each delay moves the clock on instead of sleeping. Fifty
    // recorded seconds at speed 10 take exactly five seconds of that clock and next to no real
    // time.
    struct PacedEngine : CPlayBackData
    {
        ManualClock* clock = nullptr;
        PacedEngine() : CPlayBackData(2) { m_minFeedInterval = 0; }
        void Delay(int ms) override { clock->ms += ms; }
    };
    auto* played = new PacedEngine; // the survey's, as the playback window is
    survey.m_playbackDialog = played;
    PacedEngine& engine = *played;
    engine.clock = &clock;
    ASSERT_EQ(engine.AddFile((m_dir / "s.GPS.G").string(), 0, PLAYBACK_KIND_GPS), 1);
    ASSERT_EQ(engine.SortRecords(), 1);
    ASSERT_EQ(engine.LoadLines((m_dir / "s.lin").string()), 1);
    engine.SetSpeed(10);

    // The clock at the first record. The fix times below are offsets from it, and ten times such
    // an offset is the recorded time since 10:00:00.
    const long long lineStart = clock.ms.load();
    // Plays the first line to its end, so the moment played is 10:00:50.
    engine.Play(0, -1); // five seconds of the clock
    // The time dropped is the fix's only for a fix current both in the
    // recording and on the clock (a playback that stood since fed it).
    const struct
    {
        // A fix at offset 0 is recorded 10:00:00 and so 50 s old. One at 4500 ms is 10:00:45, 5 s
        // old and current. One at 5000 ms is as new as the moment played, but the clock has gone
        // on for 17 minutes since.
        long long fixAt, stoodMs;
        std::string note;
        bool droppedAtFix;
    } cases[] = {{lineStart, 0,
                  "GPS HAS NO CURRENT FIX.\nMOB IS MARKED AT THE LAST FIX OF 10:00:00 (00:00:50 OLD)",
                  false},
                 {lineStart + 4500, 0, "", true},
                 {lineStart + 5000, 17 * 60 * 1000, "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixAt - lineStart);
        // The waits add up over the cases; only the last one has any, so the first two are judged
        // at the moment playback stopped.
        clock.ms += c.stoodMs;
        app.fixTime = static_cast<double>(c.fixAt);
        app.OnManOverBoard();
        EXPECT_EQ(app.mobNote, c.note);
        ASSERT_TRUE(RescueWindow());
        // Only the second case counts from the fix. In the third the recording calls the fix
        // current, so there is no note, yet the rescue counts from the key because the clock has
        // moved on.
        EXPECT_EQ(RescueWindow()->mobTime, c.droppedAtFix ? app.fixTime : static_cast<double>(clock.ms.load()));
        TerminateRescue(boxes);
    }
    // a re-interpolation tells neither the fix's age nor when it was had
    survey.m_reinterpolating = 1;
    app.OnManOverBoard();
    EXPECT_EQ(app.mobNote, "GPS HAS NO CURRENT FIX.\nMOB IS MARKED AT THE LAST FIX (AGE UNKNOWN)");
    ASSERT_TRUE(RescueWindow());
    EXPECT_EQ(RescueWindow()->ControlText(1813), "LAST FIX (AGE UNKNOWN)");
    TerminateRescue(boxes);
    survey.m_reinterpolating = 0;

    // Plays the second line, which leaves a fix recorded at 10:10:10.
    engine.Play(1, -1);
    app.fixTime = static_cast<double>(clock.ms.load()); // the fix of 10:10:10
    clock.ms += 3000;
    // Going back puts the moment played at 10:00:50, before that fix. On the clock the fix is only
    // seconds old, so an age taken from the clock alone would wrongly accept it.
    engine.Play(0, -1); // line 1 again
    boxes.boxes.clear();
    app.alarmsOpened = 0;
    app.OnManOverBoard();
    EXPECT_TRUE(boxes.Saw("!! GPS HAS NO FIX YET. MOB FUNCTION IS NOT AVAILABLE !!"));
    EXPECT_EQ(app.alarmsOpened, 0);
    EXPECT_FALSE(RescueWindow());

    SetPcClock(nullptr);
    GetUserFlags().Clear();
}

TEST(ManOverBoard, AFixLockThatIsNeverFreeEndsWithinTheBudget)
{
    // The limits are 100 tries and 200 ms. At 50 ms a read the tries alone would take 5 s, so
    // ending in under 3 s shows that the time budget stopped them, after about four reads.
    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    double lon = 0, lat = 0, t = 0;
    // each read waits for the fix lock, as a held lock makes it do
    const int r = ReadLastFixBounded(
        [&](double*, double*, double*) {
            ++calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return 0;
        },
        100, 200, &lon, &lat, &t);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r, 0);
    EXPECT_LT(calls, 100);
    EXPECT_LT(took, std::chrono::seconds(3));
    calls = 0;
    // The budget is wide here, and the third read succeeds: the result is passed on at once
    // without using up the tries.
    EXPECT_EQ(ReadLastFixBounded([&](double*, double*, double*) { return ++calls == 3; }, 100, 10000, &lon, &lat, &t), 1);
    EXPECT_EQ(calls, 3);
}

TEST_F(AppCommands, RetransmitterSwapUnderConcurrentSends)
{
    // Eight writer threads forward while the list is replaced: each record
    // reaches a live, open transmitter (a UDP sink here) or none.
    std::vector<CDevice*> devices;
    // The aliases D0 to D7 are what the transmitters select their devices by.
    for (int i = 0; i < 8; ++i)
        devices.push_back(Add(new CCommandDevice, ("D" + std::to_string(i)).c_str()));
    // Port 0 lets the system pick a free one, which is then read back, so that runs side by side
    // do not collide.
    auto rx = UdpOpen(MakeInAddr("0.0.0.0"), 0, false);
    ASSERT_TRUE(rx);
    const std::uint16_t port = rx->LocalPort();
    // Makes a transmitter for every second device: 0 takes D0, D2, D4 and D6, and 1 takes the
    // others. Two of them together serve each writer once.
    auto make = [port](int odd) {
        std::vector<std::string> aliases;
        for (int i = odd; i < 8; i += 2)
            aliases.push_back("D" + std::to_string(i));
        auto* t = new CTransmitter;
        t->Assign(0, 9600, "127.0.0.1", port, CTransmitter::NET_UDP, 0, 1, aliases);
        t->m_enabled = 1;
        return t;
    };
    std::vector<CTransmitter*> first = {make(0), make(1)};
    // The survey holds the new transmitters from here on; the test deletes only those left in the
    // list at its end.
    ASSERT_EQ(SwapTransmitters(survey, first), 1);
    // Both are atomic because the writers and this thread use them at the same time.
    std::atomic<bool> stop{false};
    std::atomic<int> sends{0};
    auto send = [&stop, &sends](CDevice* d) {
        // a line now and then, as instruments send them
        while (!stop.load()) {
            // Six bytes: the four visible characters, carriage return and line feed. The receiving
            // end checks for the same number.
            d->ForwardRawData("$X,1\r\n", 6);
            ++sends;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    std::vector<std::thread> threads;
    for (CDevice* d : devices)
        threads.emplace_back(send, d);
    int swapped = 0;
    // Enough exchanges for a swap to meet a send in progress, with the writers given up to about a
    // tenth of a second of progress between two swaps.
    for (int round = 0; round < 30; ++round) {
        std::vector<CTransmitter*> fresh = {make(0), make(1)};
        swapped += SwapTransmitters(survey, fresh);
        // let the senders reach the new list before the next swap
        for (int target = sends.load() + 16, i = 0; sends.load() < target && i < 1000; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(swapped, 30);
    // The writers have to end before the counters are read and the transmitters deleted, since
    // they may still be inside a send.
    stop = true;
    for (std::thread& t : threads)
        t.join();
    // Any message box in this test means a swap that did not go through, so its text is reported
    // as a failure.
    for (const auto& box : boxes.boxes)
        ADD_FAILURE() << box.text;
    // Back at zero: no pass kept its place in the list and no swap left the list marked as
    // closing, which would shut out later sends or swaps.
    EXPECT_EQ(survey.m_transmitterUsers.load(), 0);
    EXPECT_EQ(survey.m_transmittersClosing.load(), 0);
    ASSERT_EQ(survey.m_transmitters.size(), 2u);
    char buf[16];
    // Waits up to two seconds for one datagram and shows that records really went out, not merely
    // that nothing broke.
    EXPECT_EQ(rx->Read(buf, sizeof buf, 2000), 6);
    for (CTransmitter* t : survey.m_transmitters) {
        t->Close();
        delete t;
    }
    // Emptied after the deletes, so that the survey is not left with pointers to freed
    // transmitters.
    survey.m_transmitters.clear();
}

// A swap must wait until no sender is using the old list. When that does not happen in time, it
// gives up, tells the operator and leaves the old list in service.
TEST_F(AppCommands, RetransmitterSwapTimesOutWhileAPassRuns)
{
    auto* old = new CTransmitter;
    survey.m_transmitters = {old};
    survey.m_transmitterUsers = 1; // a pass that does not leave
    std::vector<CTransmitter*> fresh = {new CTransmitter};
    EXPECT_EQ(SwapTransmitters(survey, fresh, 3), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Timeout: Cannot set new transmitters");
    EXPECT_EQ(survey.m_transmitters, std::vector<CTransmitter*>{old});
    // The closing mark has to be taken back after the failure too, or the old transmitters would
    // stay in the list without being used.
    EXPECT_EQ(survey.m_transmittersClosing.load(), 0);
    survey.m_transmitterUsers = 0;
    delete old;
    survey.m_transmitters.clear();
}

TEST(Autostart, ArgumentsAndEntryInAPrivateFolder)
{
    EXPECT_EQ(AutostartArguments(0, 0, 0), "");
    // The flags stand for closing, logging and survey start, in that order; each adds its word and
    // a blank after it.
    EXPECT_EQ(AutostartArguments(1, 0, 1), "autoclose autostart ");
    EXPECT_EQ(AutostartArguments(1, 1, 1), "autoclose autolog autostart ");

    char tmpl[] = "/tmp/varnok-xdg-XXXXXX";
    const std::string home = mkdtemp(tmpl);
    // Copied into a string, because the text getenv returns may be gone after the variable is
    // changed. An empty copy is later treated as a variable that was not set.
    const std::string saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    // A link planted beside the entry is neither followed nor made the entry.
    std::filesystem::create_directories(home + "/autostart");
    std::ofstream(home + "/victim", std::ios::binary) << "keep\n";
    std::filesystem::create_symlink(home + "/victim", home + "/autostart/varnok.desktop.tmp");
    std::string path = "unchanged";
    // Type 1 is the current user's entry. The flags close, do not log and start the survey, so the
    // Exec line must read autoclose autostart.
    ASSERT_EQ(CreateAutostartShortcut(1, 1, 0, 1, path), 0);
    EXPECT_EQ(path, home + "/autostart/varnok.desktop");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    std::ifstream victim(home + "/victim", std::ios::binary);
    // The planted link sits at the entry's name with .tmp added. Had the writing gone through it,
    // this file would hold the entry's text.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep\n");
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Exec=\"" + GetRunningProgramFile() + "\" autoclose autostart\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Comment=Varnok shortcut\n"), std::string::npos);
    // the entry shows the program's icon, shipped beside the program
    EXPECT_NE(text.find("Icon=" + ProgramIconFile() + "\n"), std::string::npos) << text;
    EXPECT_TRUE(FileExists(ProgramIconFile()));

    ::setenv("XDG_CONFIG_HOME", "relative/folder", 1);
    path = "unchanged";
    // The variable counts only as an absolute path. A relative one makes no entry, and the
    // caller's path must keep its old value.
    EXPECT_EQ(CreateAutostartShortcut(1, 0, 0, 0, path), -1);
    EXPECT_EQ(path, "unchanged");
    if (saved.empty())
        ::unsetenv("XDG_CONFIG_HOME");
    else
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    std::filesystem::remove_all(home);
}

TEST_F(AppCommands, AutostartOnAndOffForTheCurrentUser)
{
    // The variable is the process's own, so it is kept and put back at the end; until then the
    // user's autostart folder lies in this test's folder.
    const std::string saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    // No entry is stored, so the first toggle turns the feature on.
    app.m_strStartUpShortCut.clear();
    app.startup = [](CStartupDlg& dlg) {
        dlg.m_nType = 1;
        dlg.m_bAutoClose = 1;
        dlg.m_bAutoLogging = 1;
        dlg.m_bAutoStartSurvey = 0;
    };
    app.ToggleAutoStart();
    const std::string entry = (m_dir / "autostart" / "varnok.desktop").string();
    EXPECT_EQ(app.m_strStartUpShortCut, entry);
    EXPECT_TRUE(FileExists(entry));
    EXPECT_EQ(app.m_bAutoClose, 1);
    EXPECT_TRUE(boxes.boxes.empty());

    // off: the question, then the entry removed whatever the setting names
    app.m_strStartUpShortCut = (m_dir / "other.txt").string();
    std::ofstream(app.m_strStartUpShortCut) << "x";
    app.ToggleAutoStart();
    EXPECT_FALSE(FileExists(entry));
    EXPECT_TRUE(FileExists((m_dir / "other.txt").string()));
    EXPECT_TRUE(app.m_strStartUpShortCut.empty());
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text, "Varnok auto start feature has been removed");
    EXPECT_EQ(app.elevatedStarts, 0);

    // the entry a link into a folder that is not there: the box names where it leads
    const std::string gone = (m_dir / "dots" / "gone" / "varnok.desktop").string();
    // A link whose target folder does not exist makes writing the entry fail. The link itself is
    // kept, and the setting stays empty because nothing was created.
    std::filesystem::create_symlink(gone, entry);
    app.ToggleAutoStart();
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(boxes.boxes[2].text, "Cannot create start up shortcut:\n" + gone +
                                       "\n\nPlease check if you have permissions or use current user");
    EXPECT_TRUE(app.m_strStartUpShortCut.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(entry));
    if (saved.empty())
        ::unsetenv("XDG_CONFIG_HOME");
    else
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST_F(AppCommands, AutostartForAllUsersGoesThroughTheElevatedCopyWhenRefused)
{
    // the system folder refuses this user, who is no administrator
    struct RefusedApp : CommandsApp
    {
        std::string entry;
        int CreateStartupEntry(int type, int, int, int, std::string& path) override
        {
            EXPECT_EQ(type, 0);
            // The path is filled in even though access is refused, so the caller knows which entry
            // to wait for once the elevated copy has been started.
            path = entry;
            return AUTOSTART_ACCESS_DENIED;
        }
        int IsAdministrator() const override { return 0; }
    } refused;
    refused.entry = (m_dir / "varnok.desktop").string();
    refused.startup = [](CStartupDlg& dlg) {
        dlg.m_nType = 0;
        dlg.m_bAutoStartSurvey = 1;
    };
    refused.ToggleAutoStart();
    // The start was reported as successful, but the entry never appeared. Success therefore has to
    // be judged by the file and not by the start.
    EXPECT_EQ(refused.elevatedStarts, 1);
    EXPECT_EQ(refused.elevatedWord, "elevate");
    // the elevated copy never made it: autostart stays off, and nothing was shown
    EXPECT_TRUE(refused.m_strStartUpShortCut.empty());
    EXPECT_TRUE(boxes.boxes.empty());

    // turning off for all users starts the elevated copy even when this copy could delete
    const std::filesystem::path system = m_dir / "system";
    std::filesystem::create_directories(system / "autostart");
    const std::string entry = (system / "autostart" / "varnok.desktop").string();
    std::ofstream(entry) << "x";
    ::setenv("XDG_CONFIG_DIRS", system.c_str(), 1);
    refused.m_strStartUpShortCut = entry;
    refused.ToggleAutoStart();
    ::unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(refused.elevatedStarts, 2);
    EXPECT_EQ(refused.elevatedWord, "elevate_delete");
    // The faked elevated start removes nothing, so the file is gone because this copy removed it
    // as well.
    EXPECT_FALSE(FileExists(entry));
    EXPECT_TRUE(refused.m_strStartUpShortCut.empty());
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text, "Varnok auto start feature has been removed");
}

// DoDataExchange(false) fills the edits from the members, and true reads them back and checks
// them. A refusal must return false and show a box, since that is what keeps the dialog open.
TEST(ProgramSettingsDialogs, BufferSizeRangesKeepTheDialogOpen)
{
    MessageRecorder boxes;
    CBufferSizesDlg dlg;
    dlg.m_buffers.fill(2000);
    dlg.m_nHistoryFiles = 4;
    dlg.DoDataExchange(false);
    struct Case
    {
        int field; // -1: the history count
        const char* text;
        bool accepted;
    } cases[] = {
        {CBufferSizesDlg::DEVICE, "999", false}, {CBufferSizesDlg::QRDM, "100001", false},
        {CBufferSizesDlg::GPS, "12x", false},     {-1, "0", false},
        {-1, "17", false},                        {CBufferSizesDlg::T70, "1000", true},
        {CBufferSizesDlg::GR820, "100000", true}, {-1, "16", true},
    };
    for (const Case& c : cases) {
        // Puts good values everywhere before each case, so that only the field under test can be
        // the reason for a refusal.
        dlg.m_buffers.fill(2000);
        dlg.DoDataExchange(false);
        (c.field < 0 ? dlg.m_historyEdit : dlg.m_edits[c.field])->setText(c.text);
        boxes.boxes.clear();
        EXPECT_EQ(dlg.DoDataExchange(true), c.accepted) << c.text;
        // A box exactly when the value was refused: neither a silent refusal nor a complaint about
        // a good value.
        EXPECT_EQ(boxes.boxes.empty(), c.accepted) << c.text;
    }
    EXPECT_EQ(dlg.m_nHistoryFiles, 16);
    dlg.m_edits[CBufferSizesDlg::DEVICE]->setText("999");
    boxes.boxes.clear();
    dlg.DoDataExchange(true);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Enter an integer between 1000 and 100000.");
}

// Follows the settings in both directions: what the dialog is given on opening, and what the
// application holds after OK.
TEST_F(AppCommands, ProgramSettingsAreStoredOnOk)
{
    struct SettingsApp : CommandsApp
    {
        int RunBufferSizesDialog(CBufferSizesDlg& dlg) override
        {
            EXPECT_EQ(dlg.m_buffers[CBufferSizesDlg::GPS], 7200);
            // The setting and the dialog say opposite things: the stored 0 of do-not-configure is
            // shown as 1, and the 0 entered below is stored as 1.
            EXPECT_EQ(dlg.m_bConfigureT70, 1);
            dlg.m_buffers[CBufferSizesDlg::GPS] = 5000;
            dlg.m_buffers[CBufferSizesDlg::QRDM] = 3000;
            dlg.m_bConfigureT70 = 0;
            dlg.m_nPriority = 1;
            dlg.m_bDisableMob = 1;
            return IDOK;
        }
    } settings;
    settings.m_nGPSMaxSample = 7200;
    settings.m_bDoNotConfigureT70 = 0;
    settings.OnDeviceBuffersAndSettings();
    EXPECT_EQ(settings.m_nGPSMaxSample, 5000);
    EXPECT_EQ(settings.m_nQRDMMaxSample, 3000);
    EXPECT_EQ(settings.m_bDoNotConfigureT70, 1);
    EXPECT_EQ(settings.m_nVarnokPriority, 1);
    EXPECT_EQ(settings.m_bDisableMOB, 1);
}

// The defaults button only fills in the controls, so the operator still has to confirm, and the
// two hint buttons each show an information box.
TEST(ProgramSettingsDialogs, StartupDefaultsAndLinuxHints)
{
    MessageRecorder boxes;
    CStartupDlg dlg;
    dlg.DoDataExchange(false);
    dlg.findChild<QPushButton*>("defaults")->click();
    EXPECT_EQ(dlg.m_type->currentIndex(), 0);
    EXPECT_TRUE(dlg.m_autoClose->isChecked() && dlg.m_autoStartSurvey->isChecked() && dlg.m_autoLogging->isChecked());
    EXPECT_EQ(dlg.result(), 0); // still open
    dlg.findChild<QPushButton*>("login")->click();
    dlg.findChild<QPushButton*>("devices")->click();
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
}

namespace {

// Stands for an operator who confirms the point dialog with the fields' values. The name is empty
// unless a test sets one.
class ScriptedAreaDlg : public CSurveyAreaDlg
{
public:
    double lon = 0, lat = 0;
    std::string name;
    int RunPointDialog(double& x, double& y, std::string& n) override
    {
        x = lon;
        y = lat;
        n = name;
        return IDOK;
    }
};

std::string Cell(const CSurveyAreaDlg& dlg, int row, int column)
{
    return dlg.m_list->topLevelItem(row)->text(column).toStdString();
}

} // namespace

TEST(SurveyArea, PointsAreNamedAndFormatted)
{
    ScriptedAreaDlg dlg;
    // Points are stored flat, longitude before latitude, so eight numbers are four points with one
    // name each; point n starts at index 2 * n.
    dlg.m_points = {1, 2, 3, 4, 5, 6, 7, 8};
    dlg.m_names = {"a", "b", "c", "d"};
    dlg.FillList();
    dlg.lon = 12.5;
    dlg.lat = -12.5;
    dlg.OnAdd();
    ASSERT_EQ(dlg.m_names.size(), 5u);
    // No name was entered, so the new point takes its number in the list, 5.
    EXPECT_EQ(dlg.m_names[4], "5");
    EXPECT_EQ(Cell(dlg, 4, 1), "12.50000000");
    EXPECT_EQ(dlg.m_list->currentItem(), dlg.m_list->topLevelItem(0));

    dlg.m_formatBox->setCurrentIndex(1);
    dlg.FillList();
    EXPECT_EQ(dlg.FormatByMode(12.5), FormatCoordinate(12.5, 1));
    // The formatted text is in the core's encoding, so the list's cell is compared with the
    // decoded text and not with the raw one.
    EXPECT_EQ(Cell(dlg, 4, 1), DecodeCoreText(FormatCoordinate(12.5, 1)).toStdString());
    dlg.m_formatBox->setCurrentIndex(2);
    dlg.FillList();
    EXPECT_EQ(dlg.FormatByMode(12.5), FormatCoordinate(12.5, 2));

    // Edit keeps the position in the list; Remove takes the first selected row
    dlg.m_list->setCurrentItem(dlg.m_list->topLevelItem(1));
    dlg.name = "renamed";
    dlg.OnEdit();
    EXPECT_EQ(dlg.m_names[1], "renamed");
    // Index 2 is the longitude of the second point, so the edit replaced that point where it
    // stands and added none.
    EXPECT_EQ(dlg.m_points[2], 12.5);
    dlg.m_list->setCurrentItem(dlg.m_list->topLevelItem(0));
    dlg.OnRemove();
    EXPECT_EQ(dlg.m_names, (std::vector<std::string>{"renamed", "c", "d", "5"}));
    // No row is selected by hand between these calls, so each removal has to leave a selection for
    // the next one to work on.
    for (int i = 0; i < 4; ++i)
        dlg.OnRemove();
    EXPECT_TRUE(dlg.m_names.empty());
    EXPECT_TRUE(dlg.m_points.empty());
    EXPECT_EQ(dlg.m_list->topLevelItemCount(), 0);
    dlg.OnRemove(); // nothing left: nothing happens
}

TEST(SurveyArea, AutoLoggingControlsFollowTheChoices)
{
    CStartAutoLoggingDlg dlg;
    // no interpolator: only GPS, and a stored fish source selects nothing
    dlg.m_source = 1;
    dlg.m_enabled = 1;
    QTimer::singleShot(0, &dlg, [&] {
        EXPECT_EQ(dlg.m_positions->count(), 1);
        // -1 is no selection: the fish is not in the list, and the GPS is not quietly chosen in
        // its place.
        EXPECT_EQ(dlg.m_positions->currentIndex(), -1);
        EXPECT_FALSE(dlg.m_resetBox->isEnabled());
        dlg.accept();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // OK with nothing selected keeps the stored source.
    EXPECT_EQ(dlg.m_source, 1);

    CStartAutoLoggingDlg running;
    running.m_interpolatorRunning = 1;
    QTimer::singleShot(0, &running, [&] {
        EXPECT_EQ(running.m_positions->count(), 2);
        // With the interpolator running both sources are listed, but the controls stay off until
        // automatic logging is enabled by its box.
        EXPECT_FALSE(running.m_positions->isEnabled());
        EXPECT_FALSE(running.m_resetBox->isEnabled());
        running.m_enabledBox->click();
        EXPECT_TRUE(running.m_positions->isEnabled());
        EXPECT_TRUE(running.m_resetBox->isEnabled());
        running.m_positions->setCurrentIndex(1);
        // Called by hand after the selection is set from code. The reset box goes with the first
        // source only and has to go off for the second.
        running.OnSourceChanged();
        EXPECT_FALSE(running.m_resetBox->isEnabled());
        running.accept();
    });
    EXPECT_EQ(running.DoModal(), IDOK);
    EXPECT_EQ(running.m_enabled, 1);
    EXPECT_EQ(running.m_source, 1);
}

TEST(DiskPane, AStuckFileSystemNeverHoldsTheCaller)
{
    // Holds the first probe for as long as the test wants. The shared future is copied into the
    // probe's function, so the waiting side has a handle of its own.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Declared outside the inner block: the probe is destroyed before this counter, which its
    // function still uses, and the count is read after that.
    std::atomic<int> calls{0};
    {
        CDiskSpaceProbe probe([released, &calls](const std::string& path) {
            if (++calls == 1)
                released.wait(); // a dead mount
            CDiskSpaceProbe::Answer a;
            a.valid = true;
            a.freeMb = 7;
            a.where = path;
            return a;
        });
        probe.Request("/dead");
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i)
            probe.Request("/other");
        // The first question still hangs, so there is no answer yet, and a hundred more requests
        // plus this look must have come back within a second.
        EXPECT_FALSE(probe.Last().valid);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        release.set_value();
        // Polls for up to 2.5 s, since the answer comes from another thread some time after the
        // release.
        for (int i = 0; i < 500 && probe.Last().where != "/other"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(probe.Last().where, "/other");
        EXPECT_EQ(probe.Last().freeMb, 7u);
    }
    // A hundred and one requests were made. One call was stuck and the others shared at most two
    // more.
    EXPECT_LE(calls.load(), 3); // waiting requests fold into one
}

// The stored width is the average character width wanted, so the stretch is that width against the
// face's natural one, in percent. Zero means the natural width.
TEST(TooltipFont, TheStoredWidthStretchesTheFace)
{
    CAppSettings s;
    s.m_szTooltipFace = "DejaVu Sans";
    s.m_nTooltipHeight = -20;
    s.m_nTooltipWidth = 0;
    const QFont natural = s.MakeTooltipFont();
    const int average = QFontMetrics(natural).averageCharWidth();
    ASSERT_GT(average, 0);
    // Measured from the font itself, so that twice the average gives 200 whatever face the machine
    // really supplies.
    s.m_nTooltipWidth = 2 * average;
    EXPECT_EQ(s.MakeTooltipFont().stretch(), 200);
    s.m_nTooltipWidth = 0;
    EXPECT_EQ(s.MakeTooltipFont().stretch(), natural.stretch());
}

// UpdatePanes() is called only before the stop. Afterwards the pane and the menu are read as they
// are, so the command itself must refresh both instead of leaving that to a later round.
TEST_F(AppCommands, TheLoggingPaneFollowsACommandAtOnce)
{
    CMainFrame frame;
    ASSERT_TRUE(frame.LoadFrame());
    Add(new CCommandDevice, "M");
    Open();
    ASSERT_GT(survey.StartLogging(), 0);
    frame.UpdatePanes();
    EXPECT_EQ(frame.GetPaneText(frame.m_nLoggingPane), "LOGGING");
    frame.UpdateCommandChecks();
    frame.CommandAction(ID_STOP_LOGGING)->trigger();
    EXPECT_FALSE(survey.IsLogging());
    EXPECT_EQ(frame.GetPaneText(frame.m_nLoggingPane), "Logging OFF");
    EXPECT_FALSE(frame.CommandAction(ID_STOP_LOGGING)->isEnabled());
}

namespace {

template <typename Declared, typename Fn>
void* Bind(Fn* fake)
{
    // The cast below hides every difference in parameters or result, and a call through the wrong
    // type is undefined. This check turns a changed declaration into a build error.
    static_assert(std::is_same_v<Declared, Fn*>, "a fake export must have the declared type");
    return reinterpret_cast<void*>(fake);
}

// The printing library's exports as the page printing command calls them.
struct FakePrintLibrary
{
    static inline std::vector<std::string> calls;
    static inline int printing = 0;
    // Leaves no entry in the list, because the menu and the panes ask it as well and would disturb
    // the order of calls under test. Zero minutes is what the pane shows as <1min.
    static int IsContPrinting(void*, int* mode, int* minutes)
    {
        *mode = printing ? 1 : 0;
        *minutes = 0;
        return printing;
    }
    static int StopContPrinting(void*)
    {
        calls.push_back("stop");
        // Later questions about the state must see the stop, or the command's next run would ask
        // again.
        printing = 0;
        return 1;
    }
    static void SetSurveyAndVersion(void*, const char* survey, const char* title)
    {
        calls.push_back(std::string("survey ") + FileNameOf(survey) + " " + title);
    }
    static void SetSurveyLine(void*, const char* line, int logging)
    {
        calls.push_back(std::string("line ") + line + " " + std::to_string(logging));
    }
    static void SetAutoconfigFunction(void*, PrintAutoconfigureCallback) { calls.push_back("autoconfig"); }
    static int ConfigurePrinterPage(const char* file, void*, void*, int reset, PrintAddFlagCallback,
                                    PrintListFlagsCallback, void*)
    {
        calls.push_back(std::string("configure ") + file + " " + std::to_string(reset));
        return 1;
    }
    static int GetPageFileName(char* buffer, int size, void*)
    {
        std::snprintf(buffer, static_cast<size_t>(size), "%s", "layout.pg");
        return 1;
    }
    static void PrintLastPage(void*) { calls.push_back("last page"); }
    // Plays the lookup of an export by its name. A name that is not in the table gives null, as an
    // export the library does not have.
    static void* Resolve(const char* name)
    {
        // Inside this struct a bare name means the fake and a name with leading colons the
        // library's declaration, so each row checks one against the other.
        const std::pair<const char*, void*> table[] = {
            {"IsContPrinting", Bind<decltype(&::IsContPrinting)>(&IsContPrinting)},
            {"StopContPrinting", Bind<decltype(&::StopContPrinting)>(&StopContPrinting)},
            {"SetSurveyAndVersion", Bind<decltype(&::SetSurveyAndVersion)>(&SetSurveyAndVersion)},
            {"SetSurveyLine", Bind<decltype(&::SetSurveyLine)>(&SetSurveyLine)},
            {"SetAutoconfigFunction", Bind<decltype(&::SetAutoconfigFunction)>(&SetAutoconfigFunction)},
            {"ConfigurePrinterPage", Bind<decltype(&::ConfigurePrinterPage)>(&ConfigurePrinterPage)},
            {"GetPageFileName", Bind<decltype(&::GetPageFileName)>(&GetPageFileName)},
            {"PrintLastPage", Bind<decltype(&::PrintLastPage)>(&PrintLastPage)},
        };
        for (const auto& [n, fn] : table)
            if (std::strcmp(n, name) == 0)
                return fn;
        return nullptr;
    }
};

} // namespace

// The command stops a running print job after a question, prepares the page and opens the page
// editor; the file name the editor ends with becomes the survey's. The menu text and the pane must
// follow the state of the printing.
TEST_F(AppCommands, WindowsPrintingRunsThePageEditorAndKeepsItsFile)
{
    CMainFrame frame;
    ASSERT_TRUE(frame.LoadFrame());
    SetPrintExportResolver(&FakePrintLibrary::Resolve);
    FakePrintLibrary::calls.clear();
    // Only their addresses matter: they stand for a page and an interface array that exist. The
    // fakes never look at what is behind them.
    int page = 0, array = 0;
    survey.m_page = &page;
    survey.m_interfaceArray = &array;
    survey.m_pageFileName = "old.pg";
    survey.m_currentLine.SetLineNumber(12);
    app.m_strTitleText = "V1";
    Open();

    // running: the question; No leaves everything as it was
    FakePrintLibrary::printing = 1;
    frame.UpdateCommandChecks();
    EXPECT_TRUE(frame.CommandAction(ID_WINDOWS_PRINTING)->isEnabled());
    EXPECT_EQ(frame.CommandAction(ID_WINDOWS_PRINTING)->text(), "Stop Pa&ge Printing...");
    frame.UpdatePanes();
    EXPECT_EQ(frame.GetPaneText(frame.m_nPrintingPane), "Print in <1min");
    boxes.answer = IDNO;
    app.OnWindowsPrinting();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    // After No not even the stop may have been called.
    EXPECT_TRUE(FakePrintLibrary::calls.empty());

    boxes.answer = IDYES;
    app.OnWindowsPrinting();
    // The order counts: the stop comes first, and the survey, line and autoconfigure function are
    // given before the editor opens. 12 0 is the line number with logging off.
    EXPECT_EQ(FakePrintLibrary::calls, (std::vector<std::string>{"stop", "survey s.Survey V1", "line 12 0",
                                                                 "autoconfig", "configure old.pg 1"}));
    // The name comes from the library after the editor has closed and replaces old.pg.
    EXPECT_EQ(survey.m_pageFileName, "layout.pg");

    // not running: no question
    boxes.boxes.clear();
    FakePrintLibrary::calls.clear();
    app.OnWindowsPrinting();
    EXPECT_TRUE(boxes.boxes.empty());
    // The same calls without the stop.
    EXPECT_EQ(FakePrintLibrary::calls.size(), 4u);
    frame.UpdateCommandChecks();
    EXPECT_EQ(frame.CommandAction(ID_WINDOWS_PRINTING)->text(), "Start Pa&ge Printing...");
    frame.UpdatePanes();
    EXPECT_EQ(frame.GetPaneText(frame.m_nPrintingPane), "Printing OFF");
    // The resolver is shared by the process, and the two handles point at locals of this test, so
    // both are taken back before the survey is torn down.
    SetPrintExportResolver(nullptr);
    survey.m_page = survey.m_interfaceArray = nullptr;
}

TEST_F(AppCommands, AnOpenedSurveyGivesItsPageWhatThePreviewWould)
{
    // A page read with the survey may print on a flag before any preview.
    SetPrintExportResolver(&FakePrintLibrary::Resolve);
    FakePrintLibrary::calls.clear();
    int page = 0, array = 0;
    survey.m_page = &page;
    survey.m_interfaceArray = &array;
    survey.m_currentLine.SetLineNumber(12);
    app.m_strTitleText = "V1";
    Open();
    AttachSurveyFiles(survey, g_strCurrentSurveyPath, 4, 0);
    // The page gets its survey, line and autoconfigure function on opening, and no entry for the
    // editor, which opening a survey must not show.
    EXPECT_EQ(FakePrintLibrary::calls, (std::vector<std::string>{"survey s.Survey V1", "line 12 0", "autoconfig"}));
    SetPrintExportResolver(nullptr);
    survey.m_page = survey.m_interfaceArray = nullptr;
}

TEST_F(AppCommands, ClosingASurveyWhosePagesPrintStopsThemAndPrintsTheLastPage)
{
    SetPrintExportResolver(&FakePrintLibrary::Resolve);
    int page = 0, array = 0;
    for (int printing : {0, 1}) {
        FakePrintLibrary::calls.clear();
        FakePrintLibrary::printing = printing;
        // Made with new, and the test does not delete it: after CloseSurvey() it is no longer the
        // open survey and is not touched again.
        auto* closing = new CDeviceArray;
        closing->m_page = &page;
        closing->m_interfaceArray = &array;
        SetOpenSurvey(closing);
        g_bSurveyOpen = 1;
        // The qualified name runs the program's own closing, past any override of the test
        // application.
        EXPECT_EQ(app.CVarnokApp::CloseSurvey(0), 1);
        EXPECT_EQ(GetOpenSurvey(), nullptr);
        // The last page is printed only where pages were printing, and after the stop. A survey
        // that was not printing calls neither.
        const std::vector<std::string> expected =
            printing ? std::vector<std::string>{"stop", "last page"} : std::vector<std::string>{};
        EXPECT_EQ(FakePrintLibrary::calls, expected) << printing;
    }
    SetPrintExportResolver(nullptr);
}

TEST_F(AppCommands, AboutShowsTheSurveyTimesAndStoresTheCheckChoice)
{
    app.m_strTitleText = "1.0 NT PRINTREX";
    app.m_nVersionCheckType = 3;
    // Opens the dialog once. The timer is queued first, because OnAbout() does not return until
    // the dialog is closed; the checks therefore run inside the dialog's event loop.
    auto run = [&](bool expectTimes, int choose) {
        QTimer::singleShot(0, [&, expectTimes, choose] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            auto* about = static_cast<CAboutDlg*>(dlg);
            EXPECT_EQ(about->m_title->text(), "1.0 NT PRINTREX");
            EXPECT_EQ(about->m_createdLabel->isVisibleTo(about), expectTimes);
            EXPECT_EQ(about->m_checkType->currentIndex(), 3);
            if (expectTimes) {
                EXPECT_EQ(about->m_created->text(), "01/02/26");
            }
            about->m_checkType->setCurrentIndex(choose);
            // Choosing 3 cancels the dialog, any other choice confirms it. So the first run has to
            // store 1, and the second leaves 3 in place.
            choose == 3 ? about->reject() : about->accept();
        });
        app.OnAbout();
    };
    run(false, 1);
    EXPECT_EQ(app.m_nVersionCheckType, 1);
    app.m_nVersionCheckType = 3;
    survey.m_createdText = "01/02/26";
    Open();
    run(true, 3);
    EXPECT_EQ(app.m_nVersionCheckType, 3);
}

// A chosen font is stored in the settings and built at once. The answer to use the default must
// bring back every default value, whatever else the dialog returned.
TEST_F(AppCommands, TooltipFontTakesTheChoiceOrTheDefault)
{
    struct FontApp : CommandsApp
    {
        FontChoice answer;
        int RunChooseFontDialog(FontChoice& c) override
        {
            // The dialog has to open with the font now in use, so the choice handed in is compared
            // with the setting before it is replaced.
            EXPECT_EQ(c.height, m_nTooltipHeight);
            c = answer;
            return IDOK;
        }
    } app2;
    app2.answer = {"DejaVu Serif", -30, 700, 0, 1, 0xFF, 0xFFFFFF, false};
    app2.OnTooltipFont();
    EXPECT_EQ(app2.m_szTooltipFace, "DejaVu Serif");
    EXPECT_EQ(app2.m_crTooltipColor, 0xFF);
    // A negative height is a size in pixels, so -30 gives a font of 30 pixels.
    EXPECT_EQ(app2.m_tooltipFont.pixelSize(), 30);
    EXPECT_TRUE(app2.m_tooltipFont.italic());
    // The face, height and colours of the first answer are still in it, so the checks show that
    // the switch outweighs them.
    app2.answer.useDefault = true;
    app2.OnTooltipFont();
    EXPECT_EQ(app2.m_nTooltipHeight, -19);
    EXPECT_EQ(app2.m_nTooltipWeight, 400);
    EXPECT_EQ(app2.m_crTooltipColor, 0);
    EXPECT_EQ(app2.m_crTooltipBackground, 0xE1FFFF);
    EXPECT_EQ(app2.m_szTooltipFace, CAppSettings().m_szTooltipFace);
}

namespace {

// Answers the next modal dialog when it is a T, else refuses it so that the test cannot hang.
template <class T, class F>
void AnswerNext(F answer)
{
    // Has to be called before the command that opens the dialog: the timer fires once, in that
    // dialog's event loop, while the command waits for the dialog to close.
    QTimer::singleShot(0, [answer] {
        QWidget* w = QApplication::activeModalWidget();
        if (auto* dlg = qobject_cast<T*>(w)) {
            answer(*dlg);
            return;
        }
        ADD_FAILURE() << "another dialog was shown";
        // A dialog of another kind is closed after the failure is noted, because nobody else would
        // end its event loop.
        if (auto* other = qobject_cast<QDialog*>(w))
            other->reject();
    });
}

} // namespace

TEST_F(AppCommands, LineNumberAndCommentRunTheirDialogsFromTheMenu)
{
    CMainFrame frame;
    ASSERT_TRUE(frame.LoadFrame());
    Add(new CCommandDevice, "M");
    Open();
    frame.UpdateCommandChecks();
    AnswerNext<CLineCfg>([](CLineCfg& dlg) {
        dlg.GetEdit()->setText("42");
        dlg.accept();
    });
    frame.CommandAction(ID_LINE_NUMBER)->trigger();
    EXPECT_EQ(survey.m_currentLine.GetLineNumber(), 42);
    // The line number is kept in two places, the current line and the video titler, and the
    // command has to change both.
    EXPECT_EQ(survey.m_titler.GetLineNumber(), 42);

    const std::string file = (m_dir / "s.Survey.COMMENT").string();
    AnswerNext<CCommentDlg>([file](CCommentDlg& dlg) {
        dlg.GetFileEdit()->setText(QString::fromStdString(file));
        dlg.GetCommentEdit()->setPlainText("net snagged");
        dlg.accept();
    });
    frame.CommandAction(ID_COMMENT)->trigger();
    EXPECT_EQ(survey.m_commentFileName, file); // OK keeps the chosen file
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("net snagged"), std::string::npos);

    // the flag list has one item, in the File menu
    int flagItems = 0;
    // Looks through every top menu and not only File, so that a second copy of the item elsewhere
    // is found as well.
    for (QAction* m : frame.menuBar()->actions())
        if (m->menu())
            for (QAction* a : m->menu()->actions())
                flagItems += a->text() == "&User flags...";
    EXPECT_EQ(flagItems, 1);
}

TEST_F(AppCommands, PdfManualOpensTheManualTheBuildWroteBesideTheProgram)
{
    CMainFrame frame;
    ASSERT_TRUE(frame.LoadFrame());
    frame.UpdateCommandChecks();
    QAction* help = nullptr;
    // Finds the menu and the item by the texts the operator sees. Pointers stay null when one is
    // missing, and the assertions stop there.
    for (QAction* m : frame.menuBar()->actions())
        if (m->text() == "&Help")
            help = m;
    ASSERT_NE(help, nullptr);
    QAction* manual = nullptr;
    for (QAction* a : help->menu()->actions())
        if (a->text() == "PDF manual")
            manual = a;
    ASSERT_NE(manual, nullptr);
    ASSERT_TRUE(manual->isEnabled());
    manual->trigger();
    const std::string expected = JoinPath(GetProgramFolder(), "varnok.pdf");
    EXPECT_EQ(app.opened, std::vector<std::string>{expected});
    EXPECT_TRUE(boxes.boxes.empty());
    // The path handed to the viewer must also exist, which shows that the build put the manual
    // beside the program under test.
    ASSERT_TRUE(FileExists(expected));

    // Without a viewer the warning names the file, to be opened by hand.
    app.viewerStarts = false;
    manual->trigger();
    EXPECT_TRUE(boxes.Saw("Failed to start a PDF viewer. Please check:\n\t1. A PDF viewer is installed.\n\t2. File " +
                          expected + " exists."));
}

TEST_F(AppCommands, InputDevicesWithNoDeviceLeftSavesAndSaysSo)
{
    Open();
    // Closes the device dialog without adding anything, from within its own event loop.
    QTimer::singleShot(0, [] {
        if (QWidget* dlg = QApplication::activeModalWidget())
            static_cast<QDialog*>(dlg)->reject();
    });
    app.OnInputDevices();
    EXPECT_TRUE(boxes.Saw("No devices have been created. Please add new device in order to start a survey"));
    // Saved although the dialog was left by Cancel, and the survey stays open without devices.
    EXPECT_TRUE(SurveySaved());
    EXPECT_EQ(GetOpenSurvey(), &survey);
}

TEST_F(AppCommands, IncrementalLoggingSavesAfterCancelTooAndShowsABadPeriodAsTheLast)
{
    struct IncrementalApp : CommandsApp
    {
        int shownPeriod = -1;
        int answer = IDCANCEL;
        int RunIncrementalLogDialog(int& enabled, int& period) override
        {
            shownPeriod = period;
            // Written even when the answer is Cancel. The command must keep these values away from
            // the survey until the dialog is confirmed.
            enabled = 1;
            period = 2;
            return answer;
        }
    } inc;
    Open();
    // Beyond the last period; the dialog has to be shown 6, the last one, instead of the stored 9.
    survey.m_incrementalPeriod = 9;
    inc.OnIncrementalLogging();
    EXPECT_EQ(inc.shownPeriod, 6);
    EXPECT_EQ(survey.m_incrementalLogging, 0);
    // The save follows the dialog whatever the answer was.
    EXPECT_TRUE(SurveySaved());
    inc.answer = IDOK;
    inc.OnIncrementalLogging();
    EXPECT_EQ(survey.m_incrementalLogging, 1);
    EXPECT_EQ(survey.m_incrementalPeriod, 2);
}

// The wait watches the elevated copy as well as the file: once the copy has ended without making
// the entry, waiting longer cannot help.
TEST(Autostart, TheWaitForTheElevatedCopyEndsWhenTheCopyDoes)
{
    TestApp app;
    pid_t pid = 0;
    char arg0[] = "true";
    char* argv[] = {arg0, nullptr};
    // The program true ends at once and makes nothing. It is a real child process, so the wait can
    // notice its end.
    ASSERT_EQ(posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ), 0);
    app.m_elevatedPid = pid;
    const auto start = std::chrono::steady_clock::now();
    // a refused password: the copy ends without making the entry
    EXPECT_FALSE(app.WaitForAutostartEntry("/tmp/varnok-no-such-entry.desktop", true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Cleared once the child has been seen to end, since its number may be given to another
    // process afterwards.
    EXPECT_EQ(app.m_elevatedPid, 0);
    // No copy is left to wait for, and the wanted state, no such file, holds already.
    EXPECT_TRUE(app.WaitForAutostartEntry("/tmp/varnok-no-such-entry.desktop", false));
}

TEST_F(AppCommands, TheVideoTitlerCommandSavesOnlyAConfirmedSetting)
{
    Open();
    // The runner's result says whether the dialog was confirmed: 0 must leave the survey file
    // unwritten.
    SetTitlerDialogRunner([](int&, int&) { return 0; });
    app.OnVideoTitler();
    EXPECT_FALSE(SurveySaved());
    SetTitlerDialogRunner([](int& enabled, int& port) {
        enabled = 0;
        port = 4;
        return 1;
    });
    app.OnVideoTitler();
    EXPECT_TRUE(SurveySaved());
    EXPECT_EQ(survey.m_titler.m_portIndex, 4);
    // The runner is shared by the process, so the next test gets the usual one back.
    SetTitlerDialogRunner(nullptr);
}

TEST(Titler, AFailedStartBringsTheSettingsBackUntilTheTitlerRuns)
{
    struct Titler : CTitler
    {
        int starts = 0;
        int dialogs = 0;
        // The first start fails and every later one succeeds.
        int Start() override { return ++starts > 1; }
        // OK with a port that fails twice, then corrected
        int Configure() override { return ++dialogs == 3 ? Start() : 0; }
    } titler;
    EXPECT_EQ(StartTitler(titler), 1);
    EXPECT_EQ(titler.dialogs, 3);
    // The first start fails, two rounds of the dialog end without a running titler, and the third
    // starts it. That makes three dialogs and two starts, and the loop ends there.
    EXPECT_EQ(titler.starts, 2);
}
