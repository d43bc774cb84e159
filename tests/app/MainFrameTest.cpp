#include "AppTestSupport.h"
#include "XvfbCase.h"
#include "app/ChildFrame.h"
#include "app/DiskSpaceProbe.h"
#include "app/DocTemplate.h"
#include "app/CommandIds.h"
#include "app/MainFrame.h"
#include "app/survey/OpenSurvey.h"
#include "app/survey/VarnokDoc.h"
#include "devices/Alarm.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/AlarmWnd.h"
#include "display/DataBar.h"
#include "map/dialogs/MobDlgs.h"
#include "platform/Trace.h"

#include <QAction>
#include <QDialog>
#include <QApplication>
#include <QEventLoop>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QPointer>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

class RecordingFrame : public CMainFrame
{
public:
    int placementSaves = 0;
    bool logging = false;

protected:
    bool IsLoggingNow() const override { return logging; }
    void SavePlacement() override { ++placementSaves; }
};

class MainFrameTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(frame.LoadFrame()); }
    // A man-over-board alarm in progress, as the command leaves it.
    QPointer<CMobInProgressDlg> OpenRescue()
    {
        auto* rescue = new CMobInProgressDlg(&frame);
        SetManOverBoardPosition(rescue, 3.0, 52.6, 0);
        rescue->OnInitDialog();
        return rescue;
    }
    void TearDown() override { g_bExitWindows = 0; }
    TestApp app; // constructed only: the frame reads its settings
    RecordingFrame frame;
    MessageRecorder boxes;
};

// An accelerator whose key is also a menu title's mnemonic (Alt+C: "&Comment" and
// "&Configuration") runs its command; every such pair of the menus is pressed.
TEST_F(MainFrameTest, AcceleratorsWinOverMenuMnemonics)
{
    frame.show();
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    std::vector<QAction*> pressed;
    for (QAction* title : frame.menuBar()->actions()) {
        const QKeySequence mnemonic = QKeySequence::mnemonic(title->text());
        if (mnemonic.isEmpty())
            continue;
        for (QAction* a : frame.findChildren<QAction*>()) {
            if (a->shortcut() != mnemonic || a->menu())
                continue;
            a->setEnabled(true); // the key's way is under test, not the command's rule
            int runs = 0;
            const auto c = QObject::connect(a, &QAction::triggered, [&] { ++runs; });
            QTest::keyClick(&frame, mnemonic[0].key(), mnemonic[0].keyboardModifiers());
            QObject::disconnect(c);
            EXPECT_EQ(runs, 1) << a->text().toStdString() << " / " << title->text().toStdString();
            pressed.push_back(a);
        }
    }
    EXPECT_NE(std::find(pressed.begin(), pressed.end(), frame.CommandAction(ID_COMMENT)), pressed.end());
}

TEST_F(MainFrameTest, TenPanesInOrderWithTheirTexts)
{
    const UINT ids[] = {0, 112, 110, 111, 107, 113, 105, 106, 108, 109, 114};
    ASSERT_EQ(frame.GetPaneCount(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(frame.GetPaneId(i), ids[i]) << i;
    EXPECT_EQ(frame.m_nPrintingPane, 1);
    EXPECT_EQ(frame.m_nLoggingPane, 10);
    // without a survey
    EXPECT_EQ(frame.GetPaneText(0), "Ready");
    EXPECT_EQ(frame.GetPaneText(frame.m_nPrintingPane), "Printing OFF");
    EXPECT_EQ(frame.GetPaneText(frame.m_nLonPane), "Lon");
    EXPECT_EQ(frame.GetPaneText(frame.m_nLatPane), "Lat");
    EXPECT_EQ(frame.GetPaneText(frame.m_nLinePane), "");
    EXPECT_EQ(frame.GetPaneText(frame.m_nUnitsPane), "meters");
    EXPECT_EQ(frame.GetPaneText(frame.m_nLoggingPane), "Logging OFF");
    EXPECT_EQ(frame.GetPaneText(frame.m_nDatePane), FormatDatePane(std::time(nullptr)));
    EXPECT_EQ(frame.GetPaneText(frame.m_nMemPane).rfind("Mem Free ", 0), 0u);
    EXPECT_NE(frame.GetPaneText(frame.m_nMemPane).find(" Kb"), std::string::npos);
    // the file system answers on a worker; the pane shows its last answer
    for (int i = 0; i < 200 && frame.GetPaneText(frame.m_nDiskPane).find(" Mb Free on /") == std::string::npos; ++i) {
        usleep(5000);
        frame.UpdatePanes();
    }
    EXPECT_NE(frame.GetPaneText(frame.m_nDiskPane).find(" Mb Free on /"), std::string::npos);

    app.m_nSurveyUnits = 1;
    frame.logging = true;
    frame.UpdatePanes();
    EXPECT_EQ(frame.GetPaneText(frame.m_nUnitsPane), "feet");
    EXPECT_EQ(frame.GetPaneText(frame.m_nLoggingPane), "LOGGING");
}

// A data flow makes idle moments many times a second: the disk pane's file
// system question is asked once a second (the pane timer), not at each.
TEST_F(MainFrameTest, TheDiskPaneAsksTheFileSystemOnceASecond)
{
    auto queries = std::make_shared<std::atomic<int>>(0);
    frame.SetDiskProbe(std::make_unique<CDiskSpaceProbe>([queries](const std::string& path) {
        ++*queries;
        return CDiskSpaceProbe::QueryFileSystem(path);
    }));
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, [] {});
    busy.start(20);
    // A running event loop goes idle (blocks) between the timer's events.
    QEventLoop loop;
    QTimer::singleShot(2500, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_GE(queries->load(), 1);
    EXPECT_LE(queries->load(), 4);
    // The pane shows the answer.
    EXPECT_NE(frame.GetPaneText(frame.m_nDiskPane).find(" Mb Free on /"), std::string::npos);
}

TEST(MainFramePanes, TextsOfThePanes)
{
    EXPECT_EQ(FormatPrintingPane(0, 0), "Printing OFF");
    EXPECT_EQ(FormatPrintingPane(1, 7), "Print in 7 min.");
    EXPECT_EQ(FormatPrintingPane(1, 0), "Print in <1min");
    EXPECT_EQ(FormatPrintingPane(2, 3), "Print on flag");
    EXPECT_EQ(FormatLinePane(true, 12), "Line 12");
    EXPECT_EQ(FormatMemPane(123456), "Mem Free 123456 Kb");
    EXPECT_EQ(FormatDiskPane(2048, "/data"), "2048 Mb Free on /data");
    // 2024-03-05 14:07:09 UTC in whatever zone: the date has the two-digit form
    EXPECT_EQ(FormatDatePane(1709647629).size(), 8u);
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    EXPECT_EQ(DiskPaneFolder(""), cwd);
    EXPECT_EQ(DiskPaneFolder("\\\\server\\share\\s.Survey"), cwd); // a network share: current folder
    EXPECT_EQ(DiskPaneFolder("C:\\data\\s.Survey"), cwd);
    EXPECT_EQ(DiskPaneFolder("/tmp/no-such-folder/s.Survey"), "/tmp");
    EXPECT_EQ(MountPointOf("/"), "/");
}

// "Mem Free" is what programs can still have: a warm page cache is no shortage.
TEST(MainFramePanes, MemPaneCountsTheMemoryProgramsCanHave)
{
    const std::string dir = ::testing::TempDir();
    const struct
    {
        const char* name;
        const char* text;
        long long kb;
    } cases[] = {
        {"warm", "MemTotal:       24682132 kB\nMemFree:          207872 kB\nMemAvailable:   22020096 kB\n"
                 "Buffers:           45260 kB\nCached:         20877144 kB\n",
         22020096},
        // a kernel that does not report it: free, buffers and page cache
        {"old", "MemTotal: 1000000 kB\nMemFree: 1000 kB\nBuffers: 200 kB\nCached: 3000 kB\nSwapCached: 50 kB\n", 4200},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/meminfo-" + c.name;
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(c.text, f);
        std::fclose(f);
        EXPECT_EQ(AvailableMemoryKb(path), c.kb) << c.name;
        std::remove(path.c_str());
    }
    EXPECT_EQ(AvailableMemoryKb(dir + "/no-such-meminfo"), 0);

    // the pane shows this computer's own figure
    TestApp app;
    CMainFrame frame;
    ASSERT_TRUE(frame.LoadFrame());
    const long long before = AvailableMemoryKb();
    frame.UpdatePanes();
    const long long after = AvailableMemoryKb();
    long long shown = -1;
    ASSERT_EQ(std::sscanf(frame.GetPaneText(frame.m_nMemPane).c_str(), "Mem Free %lld Kb", &shown), 1);
    EXPECT_GE(shown, std::min(before, after) * 9 / 10);
    EXPECT_LE(shown, std::max(before, after) * 11 / 10);
}

TEST_F(MainFrameTest, LoggingColourOnlyWithoutLightBar)
{
    app.m_bShowLightBar = 0;
    frame.logging = true;
    frame.UpdatePanes();
    EXPECT_EQ(frame.statusBar()->palette().color(QPalette::Window), QColor(0, 255, 0));
    frame.logging = false;
    frame.UpdatePanes();
    EXPECT_EQ(frame.statusBar()->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));

    app.m_bShowLightBar = 1;
    frame.logging = true;
    frame.UpdatePanes();
    EXPECT_NE(frame.statusBar()->palette().color(QPalette::Window), QColor(0, 255, 0));
}

TEST_F(MainFrameTest, StatusPosition)
{
    frame.ShowStatusPosition(12.5, -3.25, TRUE);
    EXPECT_EQ(frame.GetPaneText(frame.m_nLonPane), "12.500000");
    EXPECT_EQ(frame.GetPaneText(frame.m_nLatPane), "-3.250000");
    frame.UpdatePanes(); // kept by the timer's refresh
    EXPECT_EQ(frame.GetPaneText(frame.m_nLonPane), "12.500000");
    frame.ShowStatusPosition(1, 2, FALSE);
    EXPECT_EQ(frame.GetPaneText(frame.m_nLonPane), "no pos");
    EXPECT_EQ(frame.GetPaneText(frame.m_nLatPane), "no pos");
}

TEST_F(MainFrameTest, WorkerMessages)
{
    ASSERT_EQ(GetMainWindowHandle(), frame.GetSafeHwnd());
    // a disk-write failure without a survey does nothing
    ASSERT_TRUE(SendMessage(frame.GetSafeHwnd(), WM_USER + 1, 1, 0));
    EXPECT_TRUE(boxes.boxes.empty());

    const char* texts[] = {"Printer is out of paper", "Printer is not on line",
                           "Could not allocate memory for printer buffer",
                           "Could not open parallel port for printer. Check if ZarazeD28 is properly installed.",
                           "Printer can not handle this Chart speed.\nPlease reduce chart speed under printer settings"};
    for (WPARAM code = 0; code <= 6; ++code)
        ASSERT_TRUE(SendMessage(frame.GetSafeHwnd(), WM_USER + 100, code, 0));
    ASSERT_EQ(boxes.boxes.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(boxes.boxes[i].text, texts[i]);
        EXPECT_EQ(boxes.boxes[i].type, MB_OK); // plain, no icon
    }

    // posted from a worker thread: delivered on the UI thread
    std::thread t([&] { PostMainWindowMessage(WM_USER + 100, 2, 0); });
    t.join();
    QApplication::processEvents();
    ASSERT_EQ(boxes.boxes.size(), 6u);
    EXPECT_EQ(boxes.boxes.back().text, "Printer is not on line");
}

// The end of a re-interpolation posts Terminate Survey from its worker. A
// command's box up then (man over board's warning, say) belongs to a command
// that holds the survey: the survey closes once the box is answered, not
// under it.
TEST_F(MainFrameTest, ACommandAWorkerPostsWaitsForTheBoxThatIsUp)
{
    CDeviceArray survey;
    SetOpenSurvey(&survey);
    g_bSurveyOpen = 1;
    int closesUnderTheBox = -1;
    QDialog box(&frame);
    QTimer::singleShot(0, &box, [&] {
        std::thread worker([&] { PostMainWindowMessage(WM_COMMAND, ID_TERMINATE_SURVEY, survey.GetSurveyNumber()); });
        worker.join();
        QCoreApplication::sendPostedEvents();
        closesUnderTheBox = app.closeSurveyCalls;
        box.accept();
    });
    box.exec();
    EXPECT_EQ(closesUnderTheBox, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.closeSurveyCalls == 1; }, 10000));
    g_bSurveyOpen = 0;
    SetOpenSurvey(nullptr);
}

// What a worker posts for a survey acts on that survey alone: the close a
// finished re-interpolation posts, waiting behind a box while its survey
// closes and another opens, and a failed write of a survey closed since, are
// dropped.
TEST_F(MainFrameTest, AWorkersPostForASurveyNoLongerOpenIsDropped)
{
    std::string trace;
    SetTraceSink([&](const std::string& text) { trace += text; });
    auto first = std::make_unique<CDeviceArray>();
    CDeviceArray second;
    ASSERT_NE(first->GetSurveyNumber(), second.GetSurveyNumber());
    SetOpenSurvey(first.get());
    g_bSurveyOpen = 1;
    QDialog box(&frame);
    QTimer::singleShot(0, &box, [&] {
        std::thread worker([&] { PostMainWindowMessage(WM_COMMAND, ID_TERMINATE_SURVEY, first->GetSurveyNumber()); });
        worker.join();
        QCoreApplication::sendPostedEvents();
        SetOpenSurvey(&second); // the survey closed and another opened under the box
        first.reset();
        box.accept();
    });
    box.exec();
    EXPECT_TRUE(QTest::qWaitFor([&] { return trace.find("dropped") != std::string::npos || app.closeSurveyCalls > 0; },
                                10000));
    EXPECT_EQ(app.closeSurveyCalls, 0);

    trace.clear();
    LPARAM gone = 0;
    {
        CDeviceArray closed;
        gone = closed.GetSurveyNumber();
    }
    std::thread writer([&] { PostMainWindowMessage(WM_USER + 1, 1, gone); });
    writer.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return trace.find("dropped") != std::string::npos || !boxes.boxes.empty(); },
                                10000));
    EXPECT_TRUE(boxes.boxes.empty());
    SetTraceSink(nullptr);
    g_bSurveyOpen = 0;
    SetOpenSurvey(nullptr);
}

TEST_F(MainFrameTest, DataBarAndLightBarToggles)
{
    app.m_bShowDataBar = 1;
    ASSERT_NE(frame.DataBar(), nullptr);
    EXPECT_EQ(frame.DataBar()->GetBarId(), 59394u);
    EXPECT_EQ(frame.dockWidgetArea(frame.DataBar()), Qt::TopDockWidgetArea);
    EXPECT_FALSE(frame.DataBar()->isHidden());
    frame.CommandAction(ID_VIEW_DATABAR)->trigger();
    EXPECT_TRUE(frame.DataBar()->isHidden());
    EXPECT_EQ(app.m_bShowDataBar, 0);
    EXPECT_FALSE(frame.CommandAction(ID_VIEW_DATABAR)->isChecked());
    frame.CommandAction(ID_VIEW_DATABAR)->trigger();
    EXPECT_FALSE(frame.DataBar()->isHidden());
    EXPECT_EQ(app.m_bShowDataBar, 1);
    EXPECT_TRUE(frame.CommandAction(ID_VIEW_DATABAR)->isChecked());

    app.m_bShowLightBar = 1;
    frame.CommandAction(ID_VIEW_LIGHTBAR)->trigger();
    EXPECT_EQ(app.m_bShowLightBar, 0);
    EXPECT_FALSE(frame.CommandAction(ID_VIEW_LIGHTBAR)->isChecked());
    frame.CommandAction(ID_VIEW_LIGHTBAR)->trigger();
    EXPECT_EQ(app.m_bShowLightBar, 1);

    frame.CommandAction(ID_VIEW_STATUS_BAR)->trigger();
    EXPECT_TRUE(frame.statusBar()->isHidden());
}

TEST(MainFrameCreate, DataBarHiddenWhenSettingIsOff)
{
    TestApp app;
    app.m_bShowDataBar = 0;
    CMainFrame frame;
    ASSERT_TRUE(frame.LoadFrame());
    EXPECT_TRUE(frame.DataBar()->isHidden());
    EXPECT_EQ(frame.windowTitle(), "Varnok");
}

TEST_F(MainFrameTest, CancelledCloseKeepsProgramButStoresPlacement)
{
    frame.show();
    app.closeSurveyAnswer = 0;
    EXPECT_FALSE(frame.close());
    EXPECT_EQ(frame.placementSaves, 1);
    EXPECT_EQ(app.closeSurveyCalls, 1);
    EXPECT_FALSE(frame.HasClosed());
    EXPECT_TRUE(frame.isVisible());

    app.closeSurveyAnswer = 1;
    bool ended = false;
    QObject::connect(&frame, &CMainFrame::FrameClosed, [&] { ended = true; });
    EXPECT_TRUE(frame.close());
    EXPECT_EQ(frame.placementSaves, 2);
    EXPECT_TRUE(ended);
}

// A close nobody answers (a termination signal): a dialog or a menu the
// operator left open is answered as Cancel, the close asks no question, and a
// box that comes up on the way is answered by its default button.
TEST_F(MainFrameTest, AnUnattendedCloseAnswersWhatIsUpAndClosesWithoutQuestions)
{
    SetMessageBoxResponder(nullptr); // real boxes, with nobody to click them
    std::vector<int> answers;
    int autoCloseSeen = -1;
    app.onCloseSurvey = [&] {
        autoCloseSeen = app.m_bAutoClose;
        answers.push_back(AfxMessageBox("Do you want increment line number?", MB_ICONQUESTION | MB_YESNO));
    };
    for (const char* leftOpen : {"dialog", "menu"}) {
        SCOPED_TRACE(leftOpen);
        app.closeSurveyCalls = 0;
        app.m_bAutoClose = 0;
        answers.clear();
        RecordingFrame window;
        ASSERT_TRUE(window.LoadFrame());
        window.show();
        QTimer::singleShot(0, &window, [&window] { window.CloseUnattended(); });
        // what the close leaves waiting fails the test instead of hanging it
        QTimer rescue;
        rescue.setInterval(15000);
        QObject::connect(&rescue, &QTimer::timeout, [] {
            ADD_FAILURE() << "still waiting for an answer";
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            else if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                modal->reject();
        });
        rescue.start();
        if (std::string(leftOpen) == "dialog") {
            QDialog dialog(&window);
            EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        } else {
            QMenu menu(&window);
            menu.addAction(QStringLiteral("Chart"));
            EXPECT_EQ(menu.exec(window.mapToGlobal(QPoint(20, 20))), nullptr);
        }
        // the window closes only once the code that opened them went on
        EXPECT_EQ(app.closeSurveyCalls, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.HasClosed(); }, 20000));
        EXPECT_EQ(app.closeSurveyCalls, 1);
        EXPECT_EQ(autoCloseSeen, 1);
        EXPECT_EQ(answers, std::vector<int>{IDYES});
        EXPECT_FALSE(window.isVisible());
    }
}

// Exit Program with a man-over-board alarm in progress asks first whether the
// rescue ends: No keeps the program, its survey and the rescue; Yes closes the
// survey and ends the alarm, and the program's end, which closes every window,
// asks nothing more.
TEST_F(MainFrameTest, ExitWithAnAlarmInProgressAsksFirstAndNoKeepsTheRescue)
{
    frame.show();
    QPointer<CMobInProgressDlg> rescue = OpenRescue();
    boxes.answer = IDNO;
    frame.CommandAction(ID_APP_EXIT)->trigger();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "ARE YOU READY TO TERMINATE MOB OPERATION?");
    EXPECT_EQ(boxes.boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    EXPECT_EQ(app.closeSurveyCalls, 0);
    EXPECT_FALSE(frame.HasClosed());
    ASSERT_FALSE(rescue.isNull());
    EXPECT_TRUE(rescue->isVisible());
    EXPECT_EQ(GetManOverBoardPosition(nullptr, nullptr, nullptr), 1);

    boxes.answer = IDYES;
    frame.CommandAction(ID_APP_EXIT)->trigger();
    EXPECT_EQ(app.closeSurveyCalls, 1);
    EXPECT_TRUE(frame.HasClosed());
    EXPECT_TRUE(rescue.isNull());
    EXPECT_EQ(GetManOverBoardPosition(nullptr, nullptr, nullptr), 0);
    QApplication::closeAllWindows();
    EXPECT_EQ(boxes.boxes.size(), 2u);
}

// A termination signal with an alarm in progress: nobody is there to answer,
// so the program ends without the question, its survey closed (and saved) as
// with any other box up.
TEST_F(MainFrameTest, AnUnattendedCloseEndsAnAlarmInProgressWithoutAQuestion)
{
    SetMessageBoxResponder(nullptr); // real boxes, with nobody to click them
    frame.show();
    QPointer<CMobInProgressDlg> rescue = OpenRescue();
    QTimer waiting;
    waiting.setInterval(15000);
    QObject::connect(&waiting, &QTimer::timeout, [] {
        ADD_FAILURE() << "still waiting for an answer";
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            modal->reject();
    });
    waiting.start();
    QTimer::singleShot(0, &frame, [this] { frame.CloseUnattended(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame.HasClosed(); }, 20000));
    EXPECT_EQ(app.closeSurveyCalls, 1);
    EXPECT_TRUE(rescue.isNull());
    EXPECT_EQ(GetManOverBoardPosition(nullptr, nullptr, nullptr), 0);
    QApplication::closeAllWindows();
}

TEST_F(MainFrameTest, ExitProgramLogsOffOnlyAfterTheProgramClosed)
{
    frame.show();
    g_bExitWindows = 1;
    app.closeSurveyAnswer = 0; // a close question answered with Cancel
    frame.CommandAction(ID_APP_EXIT)->trigger();
    EXPECT_FALSE(frame.HasClosed());
    EXPECT_EQ(app.m_bLogOffAfterExit, 0);
    EXPECT_EQ(frame.placementSaves, 1);

    app.closeSurveyAnswer = 1;
    frame.CommandAction(ID_APP_EXIT)->trigger();
    EXPECT_TRUE(frame.HasClosed());
    EXPECT_EQ(app.m_bLogOffAfterExit, 1);
}

TEST_F(MainFrameTest, ExitProgramWithoutExitWindowsNeverLogsOff)
{
    frame.show();
    frame.CommandAction(ID_APP_EXIT)->trigger();
    EXPECT_TRUE(frame.HasClosed());
    EXPECT_EQ(app.m_bLogOffAfterExit, 0);
}

TEST_F(MainFrameTest, ChildFrameIgnoresCloseUnlessAllowed)
{
    frame.show();
    CMultiDocTemplate chart(129);
    CChildFrame* child = chart.OpenNewWindow(&frame);
    ASSERT_NE(child, nullptr);
    ASSERT_NE(child->GetDocument(), nullptr);
    EXPECT_EQ(child->GetDocument()->GetRuntimeClass(), RUNTIME_CLASS(CVarnokDoc));
    EXPECT_FALSE(child->close());
    EXPECT_TRUE(child->isVisible());
    EXPECT_EQ(frame.MdiArea()->subWindowList().size(), 1);
    child->m_bClosingAllowed = 1;
    EXPECT_TRUE(child->close());
}

// The frame's keys run its commands while a chart or map window has the keys:
// the window's own menu answered Ctrl+W too, and the two owners cancelled out.
TEST_F(MainFrameTest, CommandKeysRunWhileAChildWindowHasTheKeys)
{
    frame.show();
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    CMultiDocTemplate chart(129);
    CChildFrame* child = chart.OpenNewWindow(&frame);
    ASSERT_NE(child, nullptr);
    QWidget* keys = child->widget() ? child->widget() : child;
    keys->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys->hasFocus(); }, 10000));
    QAction* printing = frame.CommandAction(ID_WINDOWS_PRINTING);
    ASSERT_EQ(printing->shortcut(), QKeySequence("Ctrl+W"));
    printing->setEnabled(true); // the key's way is under test, not the command's rule
    int runs = 0;
    const auto c = QObject::connect(printing, &QAction::triggered, [&] { ++runs; });
    QTest::keyClick(keys, Qt::Key_W, Qt::ControlModifier);
    QObject::disconnect(c);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(child->isVisible());
}

// Man over board's key runs the command whichever of the program's windows
// has the keys: the data-quality warning, or a modal box, which holds back
// the shortcuts of every other window.
TEST_F(MainFrameTest, ManOverBoardKeyRunsInEveryWindowOfTheProgram)
{
    frame.show();
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    QAction* mob = frame.CommandAction(ID_MAN_OVER_BOARD);
    ASSERT_EQ(mob->shortcut(), QKeySequence("Ctrl+Space"));
    int runs = 0;
    const auto c = QObject::connect(mob, &QAction::triggered, [&] { ++runs; });
    const auto press = [&](QWidget* window) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        // a window with no focus widget takes the keys itself
        QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        ASSERT_EQ(keys->window(), window);
        mob->setEnabled(true); // the key's way is under test, not the command's rule
        QTest::keyClick(keys, Qt::Key_Space, Qt::ControlModifier);
    };

    CAlarm alarm(nullptr);
    CAlarmWnd warning(&alarm, &frame);
    alarm.SetText("Stop data flow from GPS!", nullptr, nullptr);
    warning.ShowWarning(false);
    warning.activateWindow();
    press(&warning);
    EXPECT_EQ(runs, 1);
    warning.HideWarning();

    QDialog box(&frame);
    auto* ok = new QPushButton("OK", &box);
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    QTimer::singleShot(0, [&] {
        press(&box);
        box.reject();
    });
    box.exec();
    EXPECT_EQ(runs, 2);
    QObject::disconnect(c);
}

// Ctrl+F4 asks the active window to close, as its close box does: a window
// the program lets go (the survey plan) closes, a survey's chart stays. Also
// on X11, whose platform does not give the window menu's Close that key.
TEST_F(MainFrameTest, CtrlF4ClosesTheActiveWindowWhereClosingIsAllowed)
{
    frame.show();
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    CMultiDocTemplate chart(129);
    for (const int allowed : {0, 1}) {
        QPointer<CChildFrame> child = chart.OpenNewWindow(&frame);
        ASSERT_NE(child, nullptr);
        child->setAttribute(Qt::WA_DeleteOnClose);
        child->m_bClosingAllowed = allowed;
        frame.MdiArea()->setActiveSubWindow(child);
        QWidget* keys = child->widget() ? child->widget() : child.data();
        keys->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return keys->hasFocus(); }, 10000));
        QTest::keyClick(keys, Qt::Key_F4, Qt::ControlModifier);
        if (allowed)
            EXPECT_TRUE(QTest::qWaitFor([&] { return child.isNull(); }, 10000));
        else
            EXPECT_TRUE(child && child->isVisible());
    }
    EXPECT_EQ(frame.MdiArea()->subWindowList().size(), 1);
    if (!OnX11())
        RunCaseOnXvfb();
}

TEST_F(MainFrameTest, NextWindowActivatesTheNextChild)
{
    frame.show();
    CMultiDocTemplate chart(129);
    CChildFrame* a = chart.OpenNewWindow(&frame);
    CChildFrame* b = chart.OpenNewWindow(&frame);
    frame.MdiArea()->setActiveSubWindow(a);
    frame.CommandAction(ID_WINDOW_NEXT)->trigger();
    EXPECT_EQ(frame.MdiArea()->activeSubWindow(), b);
}

// The area puts a second three-quarter window beside the first, half outside:
// every new window stays whole inside the area.
TEST_F(MainFrameTest, NewWindowsOpenWholeInsideTheArea)
{
    frame.show();
    CMultiDocTemplate chart(129);
    CChildFrame* a = chart.OpenNewWindow(&frame);
    CChildFrame* b = chart.OpenNewWindow(&frame);
    const QRect area(QPoint(0, 0), frame.MdiArea()->viewport()->size());
    for (CChildFrame* c : {a, b})
        EXPECT_TRUE(area.contains(c->geometry())) << c->geometry().x() << "," << c->geometry().y() << " "
                                                  << c->width() << "x" << c->height();
}

TEST_F(MainFrameTest, MenuPromptsTakeTheWholeBarWhileBrowsing)
{
    frame.show();
    QApplication::processEvents();
    EXPECT_EQ(frame.GetSavedPromptWidth(), -1);
    frame.OnInitMenuPopup();
    EXPECT_NE(frame.GetSavedPromptWidth(), -1);
    QStatusTipEvent tip(QStringLiteral("Close the survey and end the program"));
    QApplication::sendEvent(&frame, &tip);
    EXPECT_EQ(frame.GetPaneText(0), "Close the survey and end the program");
    frame.OnMenuSelect(0, true);
    EXPECT_TRUE(frame.IsMenuBrowsing());
    const int saved = frame.GetSavedPromptWidth();
    frame.OnInitMenuPopup(); // a second pop-up keeps the first saved state
    EXPECT_EQ(frame.GetSavedPromptWidth(), saved);
    frame.OnMenuSelect(0xFFFF, false);
    EXPECT_EQ(frame.GetSavedPromptWidth(), -1);
    EXPECT_FALSE(frame.IsMenuBrowsing());
    EXPECT_EQ(frame.GetPaneText(0), "Ready");
    EXPECT_EQ(frame.CommandAction(ID_APP_EXIT)->text(), "E&xit Program");
}

TEST_F(MainFrameTest, ExtendedMouseButtonIsTraced)
{
    std::string traced;
    SetTraceSink([&](const std::string& t) { traced += t; });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::XButton1, Qt::XButton1,
                      Qt::NoModifier);
    QApplication::sendEvent(&frame, &press);
    SetTraceSink(nullptr);
    EXPECT_EQ(traced, "CMainFrame::OnXButtonDown\n");
}

} // namespace

#include "app/LogOff.h"

namespace {

TEST(LogOff, GoesThroughTheInstalledHandler)
{
    int calls = 0;
    SetLogOffHandler([&] { ++calls; });
    RequestLogOff();
    SetLogOffHandler(nullptr);
    EXPECT_EQ(calls, 1);
}

} // namespace

TEST_F(MainFrameTest, ConfigurationCommandsFollowTheSurvey)
{
    auto refresh = [&] { Q_EMIT qobject_cast<QMenu*>(frame.CommandAction(ID_PORTS)->parent())->aboutToShow(); };
    refresh();
    for (UINT id : {ID_INPUT_DEVICES, ID_DISPLAYS_CONFIGURATION, ID_PORTS})
        EXPECT_FALSE(frame.CommandAction(id)->isEnabled()) << id;

    CDeviceArray survey;
    SetOpenSurvey(&survey);
    g_bSurveyOpen = 1;
    refresh();
    EXPECT_TRUE(frame.CommandAction(ID_INPUT_DEVICES)->isEnabled());
    EXPECT_FALSE(frame.CommandAction(ID_DISPLAYS_CONFIGURATION)->isEnabled()); // no devices
    EXPECT_TRUE(frame.CommandAction(ID_PORTS)->isEnabled());
    // its rule lets it through, yet no chart window is there to take it
    EXPECT_TRUE(app.QueryCommand(ID_DISPLAY_VIEW).enabled);
    EXPECT_FALSE(frame.CommandAction(ID_DISPLAY_VIEW)->isEnabled());
    survey.m_logging = 1;
    refresh();
    EXPECT_FALSE(frame.CommandAction(ID_INPUT_DEVICES)->isEnabled());
    survey.m_logging = 0;
    g_bSurveyOpen = 0;
    SetOpenSurvey(nullptr);
}
