#include "AppTestSupport.h"
#include "XvfbCase.h"
#include "app/update/FtpServerFixture.h"
#include "app/DateText.h"
#include "app/MainFrame.h"
#include "app/dialogs/SurveyDialogs.h"
#include "app/RecentFileList.h"
#include "app/survey/OpenSurvey.h"
#include "instruments/gps/GpsFieldNames.h"
#include "instruments/timing/TimeSource.h"
#include "output/chartprinter/ParallelPortPins.h"
#include "platform/DynLib.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Trace.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

class AppStartup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // a private place for the single-instance socket of this test program
        m_runtime = std::filesystem::temp_directory_path() / ("varnok-run-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_runtime);
        setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        // the all-users autostart folder of an elevated start
        setenv("XDG_CONFIG_DIRS", (m_runtime / "xdg").c_str(), 1);
        SetTraceSink([this](const std::string& t) { m_trace += t; });
    }
    void TearDown() override
    {
        SetTraceSink(nullptr);
        SetTraceEnabled(false);
        unsetenv("XDG_CONFIG_DIRS");
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        std::filesystem::remove_all(m_runtime);
    }
    // InitInstance then ExitInstance, as the program runs them.
    BOOL Start(TestApp& app, const std::string& commandLine)
    {
        app.SetCommandLine(commandLine);
        const BOOL ok = app.InitInstance();
        m_frameVisibleAfterStart = app.m_pMainWnd && app.m_pMainWnd->isVisible();
        if (app.m_pMainWnd) {
            m_frameMaximisedAfterStart = app.m_pMainWnd->isMaximized();
            m_frameNormalAfterStart = app.m_pMainWnd->normalGeometry();
        }
        m_driverReadyAfterStart = app.m_commDrv.IsReady();
        app.ExitInstance();
        return ok;
    }

    std::filesystem::path m_runtime;
    std::string m_trace;
    bool m_frameVisibleAfterStart = false;
    bool m_frameMaximisedAfterStart = false;
    QRect m_frameNormalAfterStart;
    int m_driverReadyAfterStart = 0;
    MessageRecorder m_boxes;
};

TEST_F(AppStartup, SettingsPathUnderTheMakerAndProductFolders)
{
    std::string path;
    ASSERT_EQ(CVarnokApp::BuildAppDataPath(path, "varnok", "varnok.ini"), 0);
    EXPECT_EQ(path, JoinPath(GetCommonAppDataFolder(), "Tervanik/varnok/varnok.ini"));
    EXPECT_TRUE(std::filesystem::is_directory(FolderOf(path)));
}

TEST_F(AppStartup, NormalStartShowsTheMainWindow)
{
    TestApp app;
    // Standard output is not the trace: a start prints nothing there.
    testing::internal::CaptureStdout();
    const BOOL started = Start(app, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(started);
    EXPECT_NE(m_trace.find("New priority class is 0x"), std::string::npos);
    EXPECT_TRUE(m_frameVisibleAfterStart);
    EXPECT_EQ(GetAppProfilePath(), JoinPath(GetCommonAppDataFolder(), "Tervanik/varnok/varnok.ini"));
    // the program's own icon, not the toolkit's, on every window and in the open-survey question
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(32, 32).isNull());
    COpenFileAsDlg openAs;
    auto* shown = openAs.findChild<QLabel*>("programIcon");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->pixmap().toImage(), icon.pixmap(32, 32).toImage());
    EXPECT_EQ(openAs.windowIcon().cacheKey(), icon.cacheKey());
    EXPECT_FALSE(app.IsAutomationStart());
    EXPECT_EQ(app.m_arBoat.size(), 108u);
    EXPECT_EQ(app.m_arNorthArrow.size(), 36u);
    EXPECT_EQ(app.m_strTitleText, app.m_strVersion + " NT PRINTREX " + app.m_strBuildDate);
    EXPECT_TRUE(app.m_pcre.IsLoaded()); // PCRE2 is installed here
    EXPECT_EQ(m_driverReadyAfterStart, FileExists(MapLibraryName("cdrvxd32.dll")) ? 1 : 0);
    EXPECT_FALSE(app.m_commDrv.HasLibrary()); // unloaded at exit
    // libraries that are not there take their missing paths
    const bool haveOstrix = FileExists(MapLibraryName("Ostrix.dll"));
    EXPECT_NE(m_trace.find(haveOstrix ? "Loaded OstrixDLL...\n" : "Can not load OstrixDLL\n"), std::string::npos);
    // the print server registers quietly when its library is there
    EXPECT_EQ(m_boxes.Saw("Failed to load kalvprnt.dll"), !FileExists(MapLibraryName("kalvprnt.dll")));
    EXPECT_FALSE(m_boxes.Saw("Cannot load pcre.dll! Some devices may not work properly.\n\nPlease re-install Varnok!\n"));
    EXPECT_TRUE(app.openExisting.empty());
    EXPECT_EQ(IsTimeCardInUse(), 0); // no time card here
    EXPECT_EQ(g_bWindowClassRegistered, FALSE);  // unregistered at exit
}

// Without a window manager nothing hands a window that opens the keys: the
// main window takes them, and the operator's first key reaches its commands.
TEST_F(AppStartup, TheMainWindowHasTheKeysOnceItOpens)
{
    if (!OnX11()) {
        RunCaseOnXvfb();
        return;
    }
    TestApp app;
    ASSERT_TRUE(StartsShown(app));
    QWidget* frame = app.m_pMainWnd;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return frame->isActiveWindow() && XInputFocus() == frame->winId(); }, 10000));
    int runs = 0;
    QAction* command = frame->addAction("Ctrl+Shift+F12");
    command->setShortcut(QKeySequence("Ctrl+Shift+F12"));
    QObject::connect(command, &QAction::triggered, [&runs] { ++runs; });
    EXPECT_TRUE(PressKeyAsTheKeyboard(0xffc9 /* F12 */, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 10000));
    app.ExitInstance();
}

// Whatever the screen, a first start uses it: maximised, and nearly the whole
// work area when the window is restored. A stored placement still wins.
TEST_F(AppStartup, WithoutAStoredPlacementTheFrameTakesTheWorkArea)
{
    std::string ini;
    ASSERT_EQ(CVarnokApp::BuildAppDataPath(ini, "varnok", "varnok.ini"), 0);
    {
        CProfileFile settings(ini);
        for (const char* key : {"left", "right", "top", "bottom", "showCmd"})
            settings.WriteString("WNDPOS", key, "0");
        settings.Save();
    }
    {
        TestApp app;
        ASSERT_TRUE(Start(app, ""));
    }
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(m_frameMaximisedAfterStart);
    EXPECT_TRUE(area.contains(m_frameNormalAfterStart));
    EXPECT_GE(m_frameNormalAfterStart.width(), area.width() * 9 / 10);
    EXPECT_GE(m_frameNormalAfterStart.height(), area.height() * 9 / 10);

    {
        CProfileFile settings(ini);
        for (auto [key, value] : {std::pair{"showCmd", "1"}, {"left", "40"}, {"top", "30"}, {"right", "840"},
                                  {"bottom", "630"}})
            settings.WriteString("WNDPOS", key, value);
        settings.Save();
    }
    TestApp app;
    ASSERT_TRUE(Start(app, ""));
    EXPECT_FALSE(m_frameMaximisedAfterStart);
    EXPECT_EQ(m_frameNormalAfterStart, QRect(40, 30, 800, 600));
}

// varnok.ini kept as a link into a dotfiles folder: the run makes the file
// where the link points and keeps the link. A link into a folder that is not
// there: the run says so once, naming the file and the reason, though the
// settings and the recent-file list are both written at exit, and puts it on
// standard error for the session's log; an exit that asks no questions
// (autoclose) has nobody to click a box and says it there only.
TEST_F(AppStartup, SettingsAreSavedThroughALinkOrTheOperatorIsToldOnceWhyNot)
{
    namespace fs = std::filesystem;
    std::string ini;
    ASSERT_EQ(CVarnokApp::BuildAppDataPath(ini, "varnok", "varnok.ini"), 0);
    const fs::path dots = m_runtime / "dots";
    fs::create_directories(dots);
    fs::remove(ini);
    fs::create_symlink(dots / "varnok.ini", ini);
    // named where the write failed: the file the link leads to, not the link
    const std::string told = "Settings file could not be written:\n" + (dots / "gone" / "varnok.ini").string() +
                             "\nNo such file or directory";
    const auto toldCount = [&] {
        return std::count_if(m_boxes.boxes.begin(), m_boxes.boxes.end(), [](const MessageRecorder::Box& b) {
            return b.text.rfind("Settings file could not be written", 0) == 0;
        });
    };
    {
        TestApp app;
        ASSERT_TRUE(Start(app, ""));
    }
    EXPECT_TRUE(fs::is_symlink(ini));
    EXPECT_TRUE(fs::is_regular_file(dots / "varnok.ini"));
    EXPECT_TRUE(CProfileFile(ini).HasKey("DATABAR", "Font"));
    EXPECT_EQ(toldCount(), 0);

    fs::remove(ini);
    fs::create_symlink(dots / "gone" / "varnok.ini", ini);
    for (const char* commandLine : {"", "autoclose"}) {
        SCOPED_TRACE(commandLine);
        m_boxes.boxes.clear();
        m_trace.clear();
        TestApp app;
        app.m_nPreviewPages = 2;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Start(app, commandLine));
        const std::string errors = testing::internal::GetCapturedStderr();
        const bool quiet = *commandLine != 0;
        EXPECT_EQ(toldCount(), quiet ? 0 : 1);
        if (!quiet) {
            EXPECT_TRUE(m_boxes.Saw(told));
        }
        EXPECT_NE(errors.find(told), std::string::npos);
        EXPECT_FALSE(fs::exists(dots / "gone"));
    }
    fs::remove(ini);
}

TEST_F(AppStartup, VersionCheckReadsTheServerOnlyInTheBackground)
{
    LoopbackFtpServer server;
    server.Put("/pub/mag/Software/varnok-beta.txt", "Varnok 3.44b\r\n02/01/2018\r\nhttp://127.0.0.1/b\r\n");
    server.Put("/pub/mag/Software/varnok-released.txt", "Varnok 3.44\r\n01/20/2018\r\nhttp://127.0.0.1/r\r\n");
    UpdateServerSeams seams(server);
    const auto useServer = [](int type) {
        return [type](TestApp& a) {
            a.m_nVersionCheckType = type;
            a.m_strFtpSite = "ftp://127.0.0.1/pub/mag/Software/";
            a.m_tLatestBetaDate = a.m_tLatestReleasedDate = DateTextToSeconds("01/01/98", "00:00:00", 1);
        };
    };

    TestApp off;
    off.settings = useServer(3);
    ASSERT_TRUE(Start(off, ""));
    EXPECT_EQ(server.Connections(), 0);

    // remembered dates older than the build: no question at start-up, the
    // background check reads both files and the dates reach the settings file
    TestApp checking;
    checking.settings = useServer(0);
    ASSERT_TRUE(checking.InitInstance());
    const double beta = DateTextToSeconds("02/01/2018", "00:00:00", 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (checking.m_tLatestBetaDate.load() != beta && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    checking.ExitInstance();
    EXPECT_EQ(checking.m_tLatestBetaDate.load(), beta);
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_TRUE(m_boxes.boxes.empty());
    CProfileFile ini(GetAppProfilePath());
    EXPECT_EQ(ini.GetString("Update check data", "Date of latest beta on FTP", ""), "02/01/18");
    EXPECT_EQ(ini.GetString("Update check data", "Date of latest released on FTP", ""), "01/20/18");
}

TEST_F(AppStartup, HelpShowsOptionsAndEndsWithoutMainWindow)
{
    TestApp app;
    EXPECT_FALSE(Start(app, "autostart help"));
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, CommandLineHelpText());
    EXPECT_EQ(m_boxes.boxes[0].type, MB_OK | MB_ICONINFORMATION);
    EXPECT_TRUE(app.openExisting.empty());
}

TEST_F(AppStartup, ElevateBeatsHelpAndEndsSilently)
{
    TestApp app;
    EXPECT_FALSE(Start(app, "help elevate autostart"));
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_TRUE(m_boxes.boxes.empty());
    // the entry for all users, with the words that came after "elevate"
    std::ifstream in(m_runtime / "xdg" / "autostart" / "varnok.desktop");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\" autostart\n"), std::string::npos) << text;
}

TEST_F(AppStartup, ElevateDeleteRemovesOnlyTheProgramsOwnEntry)
{
    const std::filesystem::path system = m_runtime / "xdg";
    std::filesystem::create_directories(system / "autostart");
    const std::string entry = (system / "autostart" / "varnok.desktop").string();
    std::ofstream(entry) << "[Desktop Entry]\n";
    // the shared settings file may name any file: it is not the one deleted
    const std::string other = (m_runtime / "precious.txt").string();
    std::ofstream(other) << "keep";
    ::setenv("XDG_CONFIG_DIRS", system.c_str(), 1);
    TestApp app;
    app.settings = [&](TestApp& a) { a.m_strStartUpShortCut = other; };
    EXPECT_FALSE(Start(app, "elevate_delete"));
    EXPECT_FALSE(FileExists(entry));
    EXPECT_TRUE(FileExists(other));
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_TRUE(m_boxes.boxes.empty());
}

TEST_F(AppStartup, AutostartAndAutolog)
{
    TestApp both;
    ASSERT_TRUE(Start(both, "autostart autolog"));
    EXPECT_EQ(both.openExisting, std::vector<int>{0});
    EXPECT_EQ(both.startLogging, 1);

    TestApp alone;
    ASSERT_TRUE(Start(alone, "autolog"));
    EXPECT_TRUE(alone.openExisting.empty());
    EXPECT_EQ(alone.startLogging, 0);
}

// A program asked to end while it starts (a shutdown signal) begins nothing
// more: no survey, no line started only to be stopped at once, no open-file
// question. The frame is up all the same, for the close that follows.
TEST_F(AppStartup, AnEndRequestedWhileStartingOpensAndLogsNothingMore)
{
    struct EndsWhileOpening : TestApp
    {
        bool ended = false;
        void OpenExistingSurvey(int index) override
        {
            TestApp::OpenExistingSurvey(index);
            ended = true;
        }
    };
    {
        EndsWhileOpening app;
        app.SetEndRequestCheck([&app] { return app.ended; });
        ASSERT_TRUE(Start(app, "autostart autolog"));
        EXPECT_EQ(app.openExisting, std::vector<int>{0});
        EXPECT_EQ(app.startLogging, 0);
    }
    for (const char* commandLine : {"autostart autolog", "file /t.Survey"}) {
        SCOPED_TRACE(commandLine);
        TestApp app;
        app.SetEndRequestCheck([] { return true; });
        ASSERT_TRUE(Start(app, commandLine));
        EXPECT_TRUE(m_frameVisibleAfterStart);
        EXPECT_TRUE(app.openExisting.empty());
        EXPECT_EQ(app.startLogging, 0);
        EXPECT_EQ(app.dialogCalls, 0);
    }
}

TEST_F(AppStartup, FileContinuesThatSurveyWithChoiceZero)
{
    TestApp app;
    app.settings = [](TestApp& a) { a.m_nDefaultDblclickAction = 1; };
    app.dialogAnswer = IDOK;
    app.dialogChoiceOut = 0;
    ASSERT_TRUE(Start(app, "autostart file \"/surveys/my survey.Survey\""));
    EXPECT_EQ(app.dialogPath, "/surveys/my survey.Survey");
    EXPECT_EQ(app.dialogChoiceIn, 1);
    EXPECT_EQ(app.m_nDefaultDblclickAction, 0);
    EXPECT_EQ(g_strCurrentSurveyPath, "/surveys/my survey.Survey");
    EXPECT_EQ(app.openExisting, std::vector<int>{0}); // once: the autostart before "file" was cancelled
    EXPECT_EQ((*app.m_pRecentFileList)[0], "/surveys/my survey.Survey");
    EXPECT_EQ(GetProfileString("Recent File List", "File1"), "/surveys/my survey.Survey");
    g_strCurrentSurveyPath.clear();
}

TEST_F(AppStartup, FileAsTemplateWithChoiceOne)
{
    TestApp app;
    app.dialogAnswer = IDOK;
    app.dialogChoiceOut = 1;
    ASSERT_TRUE(Start(app, "file /t.Survey"));
    EXPECT_EQ(app.fromTemplate, std::vector<std::string>{"/t.Survey"});
    EXPECT_TRUE(app.openExisting.empty());

    TestApp cancelled;
    cancelled.settings = [](TestApp& a) { a.m_nDefaultDblclickAction = 1; };
    ASSERT_TRUE(Start(cancelled, "file /t.Survey"));
    EXPECT_EQ(cancelled.dialogCalls, 1);
    EXPECT_EQ(cancelled.m_nDefaultDblclickAction, 1);
    EXPECT_TRUE(cancelled.fromTemplate.empty());
}

TEST_F(AppStartup, AutomationStartStaysHiddenAndSkipsTheRest)
{
    TestApp app;
    app.settings = [](TestApp& a) {
        a.m_bConsoleWindow = 1;
        a.m_bDisplayWdjWarning = 1;
    };
    ASSERT_TRUE(Start(app, "autostart autolog /Automation"));
    EXPECT_TRUE(app.IsAutomationStart());
    ASSERT_NE(app.m_pMainWnd, nullptr);
    EXPECT_FALSE(m_frameVisibleAfterStart);
    EXPECT_FALSE(IsTraceEnabled());                 // no console
    EXPECT_FALSE(m_boxes.Saw("wdj driver not loaded.\n Will use DIVI28 if possible.\n(You can safely ignore this message.)"));
    EXPECT_TRUE(app.openExisting.empty());          // no autostart
    EXPECT_EQ(app.startLogging, 0);
}

TEST_F(AppStartup, ConsoleAndTimeCardWarningFromSettings)
{
    TestApp app;
    app.settings = [](TestApp& a) {
        a.m_bConsoleWindow = 1;
        a.m_bDisplayWdjWarning = 1;
    };
    ASSERT_TRUE(Start(app, ""));
    EXPECT_TRUE(IsTraceEnabled());
    EXPECT_TRUE(m_boxes.Saw("wdj driver not loaded.\n Will use DIVI28 if possible.\n(You can safely ignore this message.)"));
    // Ctrl+C ends the console, not the program
    raise(SIGINT);
    EXPECT_FALSE(IsTraceEnabled());
}

TEST_F(AppStartup, RecentFileListKeepsTheLastSurveyWhenItExists)
{
    const std::string survey = (m_runtime / "last.Survey").string();
    std::ofstream(survey) << "x";
    TestApp app;
    // the settings file of the previous run named this survey
    app.settings = [survey](TestApp& a) {
        a.m_nHistoryFiles = 4;
        g_strCurrentSurveyPath = survey;
    };
    ASSERT_TRUE(Start(app, ""));
    EXPECT_EQ(app.m_pRecentFileList->GetSize(), 4);
    EXPECT_EQ((*app.m_pRecentFileList)[0], survey);
    g_strCurrentSurveyPath.clear();
}

TEST(RecentFiles, NewestFirstWithoutDuplicates)
{
    CRecentFileList list("Recent File List", "File%d", 3);
    list.Add("a");
    list.Add("b");
    list.Add("c");
    list.Add("a");
    EXPECT_EQ(list[0], "a");
    EXPECT_EQ(list[1], "c");
    EXPECT_EQ(list[2], "b");
    list.Add("d");
    EXPECT_EQ(list[2], "c");
    list.Remove(0);
    EXPECT_EQ(list[0], "a");
    EXPECT_EQ(list[2], "");
}

TEST(StaticTables, GpsFieldNamesAndPinTable)
{
    EXPECT_STREQ(g_GpsFieldNames[0], "gpsalt");
    EXPECT_STREQ(g_GpsFieldNames[3], "trackmadegood");
    EXPECT_STREQ(g_GpsFieldNames[13], "checksum");
    const ParallelPortPin& strobe = g_ParallelPortPins[0];
    EXPECT_EQ(strobe.pin, 1);
    EXPECT_STREQ(strobe.name, "strobe");
    EXPECT_EQ(strobe.polarity, 9);
    EXPECT_EQ(strobe.reg, 2);
    EXPECT_STREQ(g_ParallelPortPins[8].name, "print data 7");
    EXPECT_EQ(g_ParallelPortPins[8].mask, 0x80);
    EXPECT_STREQ(g_ParallelPortPins[11].name, "paper end");
    EXPECT_EQ(g_ParallelPortPins[11].mask, 0x20);
    EXPECT_EQ(g_ParallelPortPins[11].reg, 1);
    EXPECT_STREQ(g_ParallelPortPins[24].name, "ground");
    EXPECT_EQ(g_ParallelPortPins[24].direction, 4);
    EXPECT_EQ(g_ParallelPortPins[24].reg, 0);
    BuildParallelPortPinTable(0x378);
    EXPECT_EQ(g_ParallelPortPins[10].reg, 0x379);
    EXPECT_EQ(g_ParallelPortPins[15].reg, 0x37A);
    EXPECT_EQ(g_ParallelPortPins[15].drive, 8);
    BuildParallelPortPinTable(0);
}

} // namespace

TEST(SurveyAccessors, DeviceBufferSizesComeFromTheSettings)
{
    EXPECT_EQ(GetDeviceMaxSample(), 2000); // no application: the settings' defaults
    EXPECT_EQ(GetDefaultSlotDuration(), 120);
    TestApp app;
    app.m_nDeviceMaxSample = 500;
    app.m_nDefaultSlotDuration = 60;
    EXPECT_EQ(GetDeviceMaxSample(), 500);
    EXPECT_EQ(GetDefaultSlotDuration(), 60);
}

TEST_F(AppStartup, PreviewPagesAreReadAndWrittenBack)
{
    TestApp app;
    app.settings = [](TestApp&) { WriteProfileInt("Settings", "PreviewPages", 3); };
    ASSERT_TRUE(Start(app, ""));
    EXPECT_EQ(app.m_nPreviewPages, 3);
    EXPECT_EQ(GetProfileInt("Settings", "PreviewPages", 0), 3);
}
