#include "AppTestSupport.h"
#include "XvfbCase.h"
#include "app/MainFrame.h"
#include "display/DataBar.h"
#include "devices/Alarm.h"
#include "devices/DeviceArray.h"
#include "instruments/gps/Gps.h"
#include "instruments/timing/TimeSource.h"
#include "output/ChartRecorderStandIn.h"
#include "output/dialogs/LightBarWnd.h"

#include <QApplication>

#include <QGuiApplication>
#include <QMdiArea>
#include <QMenuBar>
#include <QStatusBar>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

TEST(ChartRecorderStandIn, TheProgramMakesOneSoEveryDeviceGetsARecordingChannel)
{
    TestApp app;
    app.m_nBarPosition = 3;
    app.m_bDisableMOB = 1;
    CDeviceArray survey;
    ASSERT_EQ(survey.LoadPrinterObject(), 1);
    auto* bar = dynamic_cast<CStandInLightBar*>(survey.m_lightBarInterface);
    ASSERT_NE(bar, nullptr);
    // the settings reach the bar, which shows itself; the recorder runs on the program's clock
    EXPECT_EQ(bar->GetPosition(), 3);
    EXPECT_EQ(bar->IsManOverBoardDisabled(), 1);
    EXPECT_EQ(bar->IsShown(), 1);
    auto* recorder = static_cast<CStandInChartRecorder*>(survey.m_recorderObject);
    EXPECT_EQ(recorder->GetClock(), &GetTimeStamp);

    auto* gps = new CGps;
    gps->SetAlias("NAV");
    survey.AddDevice(gps);
    ASSERT_EQ(gps->CreateRecorderChannel(), 1);
    auto* channel = dynamic_cast<CStandInRecorderChannel*>(gps->GetRecorderChannel());
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetAlias(), "NAV");
    EXPECT_EQ(channel->IsGps(), 1);

    // the quality checks that need a channel now reach it
    gps->m_minQc = 1;
    const double bad[8] = {11.5, 48.1, 0, 8, 500, 120000, 0, 0};
    const double good[8] = {11.5, 48.1, 2, 8, 500, 120001, 0, 0};
    gps->CheckQuality(0, 8, bad);
    EXPECT_EQ(channel->GetState(), 1);
    gps->CheckQuality(0, 8, good);
    EXPECT_EQ(channel->GetState(), 0);

    // every sample, from several threads at once; the status line and bad data
    std::thread other([&] {
        for (int i = 0; i < 500; ++i)
            channel->AddSample(i, 8, good);
    });
    for (int i = 0; i < 500; ++i)
        channel->AddSample(i, 8, good);
    other.join();
    EXPECT_EQ(channel->GetSampleCount(), 1000);
    IRecorderStatus* status = nullptr;
    ASSERT_GE(channel->GetStatus(&status), 0);
    status->SetText("12 kB");
    EXPECT_EQ(channel->GetStatusText(), "");
    status->Update();
    status->Release();
    EXPECT_EQ(channel->GetStatusText(), "12 kB");
    channel->SetBadData(1);
    EXPECT_EQ(channel->GetBadData(), 1);

    // recording and the light bar follow the survey
    ASSERT_NE(survey.m_recorderObject, nullptr);
    EXPECT_GE(survey.m_recorderObject->Start(500), 0);
    EXPECT_TRUE(recorder->IsRunning());
    EXPECT_GT(recorder->GetStartTime(), 0);
    bar->SetLogging(1);
    EXPECT_EQ(bar->IsLogging(), 1);
    bar->SetPosition(5);
    gps->ReleaseRecorderChannel();
    survey.ReleasePrinterObject();
    EXPECT_EQ(app.m_nBarPosition, 5); // the bar's place is kept for the next run
}

TEST(ChartRecorderStandIn, WithTheLightBarOffNoRecorderIsMade)
{
    TestApp app;
    app.m_bShowLightBar = 0;
    CDeviceArray survey;
    EXPECT_EQ(survey.LoadPrinterObject(), 0);
    EXPECT_EQ(survey.m_recorderObject, nullptr);
}

TEST(ChartRecorderStandIn, TheLightBarWindowShowsLoggingAndOneLightPerChannel)
{
    TestApp app;
    app.m_bDisableMOB = 0;
    CDeviceArray survey;
    ASSERT_EQ(survey.LoadPrinterObject(), 1);
    auto* bar = dynamic_cast<CStandInLightBar*>(survey.m_lightBarInterface);
    ASSERT_NE(bar, nullptr);
    auto* wnd = dynamic_cast<CLightBarWnd*>(bar->GetView());
    ASSERT_NE(wnd, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(wnd->isVisible());
    EXPECT_EQ(wnd->GetLoggingText(), "NOT LOGGING");
    // at the screen's top right, clear of the main window's first menus
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(wnd->frameGeometry().right(), screen.right());
    EXPECT_EQ(wnd->frameGeometry().top(), screen.top());

    auto* gps = new CGps;
    gps->SetAlias("NAV");
    survey.AddDevice(gps);
    ASSERT_EQ(gps->CreateRecorderChannel(), 1);
    survey.StartLogging();
    QApplication::processEvents();
    EXPECT_EQ(wnd->GetLoggingText(), "LOGGING");
    ASSERT_EQ(wnd->GetLightTexts(), QStringList{"NAV"});
    EXPECT_EQ(wnd->frameGeometry().right(), screen.right()); // grown to the left

    const double fix[8] = {11.5, 48.1, 2, 8, 500, 120001, 0, 0};
    gps->GetRecorderChannel()->AddSample(1, 8, fix);
    bar->Refresh();
    QApplication::processEvents();
    EXPECT_EQ(wnd->GetLightColour(0), QColor(0, 200, 0));
    gps->GetRecorderChannel()->SetState(1); // a quality alarm
    bar->Refresh();
    QApplication::processEvents();
    EXPECT_EQ(wnd->GetLightColour(0), QColor(220, 0, 0));

    survey.StopLogging();
    gps->ReleaseRecorderChannel();
    QApplication::processEvents();
    EXPECT_EQ(wnd->GetLoggingText(), "NOT LOGGING");
    EXPECT_TRUE(wnd->GetLightTexts().isEmpty());
    survey.ReleasePrinterObject(); // the window goes with its bar
}

namespace {

// The survey's light-bar window, made when the survey loads its recorder.
CLightBarWnd* LoadLightBar(CDeviceArray& survey)
{
    if (survey.LoadPrinterObject() != 1)
        return nullptr;
    auto* bar = dynamic_cast<CStandInLightBar*>(survey.m_lightBarInterface);
    return bar ? dynamic_cast<CLightBarWnd*>(bar->GetView()) : nullptr;
}

} // namespace

// The data-flow watchdog tells the light: a device whose data stopped shows red
// however good its last sample was, and green again once data comes back.
TEST(ChartRecorderStandIn, AStoppedDevicesLightTurnsRedUntilItsDataReturns)
{
    TestApp app;
    app.m_nTimerCheckInterval = 5000;
    CManualTimerClock clock;
    CDeviceArray survey;
    CLightBarWnd* wnd = LoadLightBar(survey);
    ASSERT_NE(wnd, nullptr);
    SetAlarmTimerClock(&clock);
    auto* gps = new CGps;
    SetAlarmTimerClock(nullptr);
    gps->SetAlias("GPS");
    survey.AddDevice(gps);
    ASSERT_EQ(gps->CreateRecorderChannel(), 1);
    CAlarm* alarm = gps->GetAlarmWindow();
    ASSERT_NE(alarm, nullptr);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    auto tick = [&] {
        clock.Advance(std::chrono::milliseconds(5000));
        ASSERT_TRUE(clock.WaitForSleepers(1));
    };
    auto lightIs = [&](const QColor& colour) {
        return QTest::qWaitFor([&] { return wnd->GetLightColour(0) == colour; }, 10000);
    };
    const QColor green(0, 200, 0), red(220, 0, 0);

    // a good fix, and the watchdog sees the data flow
    const double fix[8] = {11.5, 48.1, 2, 8, 500, 120001, 0, 0};
    auto sample = [&](double time) {
        gps->CheckQuality(time, 8, fix);
        ASSERT_TRUE(gps->AddRecorderSample(time, 8, fix));
        alarm->SetLastDataTime(time);
    };
    sample(1000);
    tick();
    sample(6000);
    tick();
    EXPECT_EQ(alarm->IsFlowStopped(), 0);
    EXPECT_TRUE(lightIs(green));

    // the data stops: the next tick finds nothing new
    tick();
    ASSERT_EQ(alarm->IsFlowStopped(), 1);
    EXPECT_TRUE(lightIs(red));
    tick();
    EXPECT_TRUE(lightIs(red));

    // data again: the light returns with it
    sample(21000);
    tick();
    EXPECT_EQ(alarm->IsFlowStopped(), 0);
    EXPECT_TRUE(lightIs(green));
    survey.ReleasePrinterObject();
}

// The bar starts whole on the screen, however wrong the first guess of its
// width, and keeps off the main window's controls: over the main window it
// stays within its window area.
TEST(ChartRecorderStandIn, TheLightBarKeepsWholeOnTheScreenAndOffTheMainWindowsControls)
{
    const QRect area(0, 0, 1280, 800);
    const QRect maximised(0, 0, 1280, 800);    // a maximised main window
    const QRect windowArea(0, 109, 1280, 668); // below its menus and data bar, above its status bar
    const struct
    {
        QRect bar;
        QRect frame, windows;
        QPoint kept;
    } cases[] = {
        {{1258, 0, 229, 26}, {}, {}, {1051, 0}},                 // placed by a width not yet laid out
        {{1051, 0, 229, 46}, maximised, windowArea, {1051, 109}},       // over the menus and data bar: below them
        {{1051, 760, 229, 46}, maximised, windowArea, {1051, 731}},     // over the status bar: above it
        {{600, 300, 229, 46}, maximised, windowArea, {600, 300}},       // where the user put it
        {{600, 300, 229, 46}, {0, 0, 500, 400}, {}, {600, 300}}, // beside a main window
        {{-30, 790, 229, 46}, {}, {}, {0, 754}},                 // over the bottom left corner
        {{200, 0, 1400, 26}, {}, {}, {0, 0}},                    // wider than the screen: its start shows
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLightBarWnd::KeptPlace(c.bar, area, c.frame, c.windows), c.kept) << c.bar.x() << "," << c.bar.y();

    TestApp app;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget frame;
    frame.setGeometry(screen.right() - 500, screen.top() + 40, 500, 300);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    frame.move(screen.right() + 1 - frame.frameGeometry().width(), screen.top());
    const QRect outer = frame.frameGeometry();
    const QRect frameTitle(outer.left(), outer.top(), outer.width(), frame.geometry().top() - outer.top());
    ASSERT_FALSE(frameTitle.isEmpty());
    SetLightBarViewFactory([&frame](CStandInLightBar& bar) -> ILightBarView* { return new CLightBarWnd(bar, &frame); });
    CDeviceArray survey;
    CLightBarWnd* wnd = LoadLightBar(survey);
    ASSERT_NE(wnd, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd));
    auto kept = [&] {
        const QRect r = wnd->frameGeometry();
        return screen.contains(r) && !r.intersects(frameTitle);
    };
    EXPECT_TRUE(QTest::qWaitFor(kept, 5000)) << wnd->frameGeometry().x() << "," << wnd->frameGeometry().y();
    EXPECT_EQ(wnd->frameGeometry().right(), frame.geometry().right());
    // pushed half off the screen, it comes back
    wnd->move(screen.right() - 20, screen.top() + 200);
    EXPECT_TRUE(QTest::qWaitFor(kept, 5000)) << wnd->frameGeometry().x();
    survey.ReleasePrinterObject();
}

// Over a main window the bar first stands at the bottom right of its window
// area: the menus, every cell of the data bar and the status bar stay in sight.
TEST(ChartRecorderStandIn, TheLightBarHidesNoControlOfTheMainWindow)
{
    TestApp app;
    CMainFrame frame;
    ASSERT_TRUE(frame.LoadFrame());
    frame.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    SetLightBarViewFactory([&frame](CStandInLightBar& bar) -> ILightBarView* { return new CLightBarWnd(bar, &frame); });
    CDeviceArray survey;
    CLightBarWnd* wnd = LoadLightBar(survey);
    SetLightBarViewFactory(nullptr);
    ASSERT_NE(wnd, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd));
    // what the user sees of a control: a cell past the data bar's last row is cut off
    const auto onScreen = [](const QWidget* w) {
        const QRect seen = w->visibleRegion().boundingRect();
        return QRect(w->mapToGlobal(seen.topLeft()), seen.size());
    };
    std::vector<const QWidget*> controls = {frame.menuBar(), frame.statusBar()};
    for (int i = 0; i < CDataBar::CELLS; ++i)
        if (const CDataBarStatic* cell = frame.DataBar()->GetCell(i); cell && cell->isVisible())
            controls.push_back(cell);
    ASSERT_GT(controls.size(), 2u);
    const auto hidesNone = [&] {
        const QRect bar = wnd->frameGeometry();
        return std::none_of(controls.begin(), controls.end(),
                            [&](const QWidget* c) { return bar.intersects(onScreen(c)); });
    };
    EXPECT_TRUE(QTest::qWaitFor(hidesNone, 5000)) << wnd->frameGeometry().x() << "," << wnd->frameGeometry().y();
    // at the bottom right of the window area, right above the status bar
    const QWidget* area = frame.MdiArea()->viewport();
    const QPoint corner = area->mapToGlobal(QPoint(area->width() - 1, area->height() - 1));
    const QRect first = wnd->frameGeometry();
    EXPECT_EQ(first.bottom(), corner.y());
    EXPECT_LT(first.bottom(), frame.statusBar()->mapToGlobal(QPoint(0, 0)).y());
    // its right edge as near as its frame, unknown before it first shows, lets it
    EXPECT_LE(std::abs(first.right() - corner.x()), first.width() - wnd->width())
        << first.right() << " " << corner.x();
    // and where it stood in the way, it goes back into the window area
    wnd->move(frame.geometry().right() - wnd->width(), frame.geometry().top());
    EXPECT_TRUE(QTest::qWaitFor(hidesNone, 5000)) << wnd->frameGeometry().x() << "," << wnd->frameGeometry().y();
    survey.ReleasePrinterObject();
}

// Without a window manager nothing keeps the light bar above the main window: a
// second copy asking this one to the front raised the main window over the bar
// for good. On X11, where the stacking order is the X server's.
TEST(ChartRecorderStandIn, TheLightBarStaysAboveTheMainWindowASecondCopyBringsToTheFront)
{
    if (!OnX11()) {
        RunCaseOnXvfb();
        return;
    }
    // a private place for this program's single-instance socket
    const std::filesystem::path runtime = std::filesystem::temp_directory_path() / "run";
    std::filesystem::create_directories(runtime);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    MessageRecorder boxes;
    TestApp app;
    ASSERT_TRUE(StartsShown(app));
    QWidget* frame = app.m_pMainWnd;
    // the survey goes before the program ends, which unloads the printing library
    auto survey = std::make_unique<CDeviceArray>();
    CLightBarWnd* bar = LoadLightBar(*survey);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar));
    ASSERT_GT(StackPlace(bar), StackPlace(frame));

    ASSERT_TRUE(KnockAsASecondCopy());
    // the main window came to the front, right below the bar
    EXPECT_EQ(StackPlace(frame) + 1, StackPlace(bar))
        << "bar " << StackPlace(bar) << ", main window " << StackPlace(frame);

    survey->ReleasePrinterObject();
    survey.reset();
    app.ExitInstance();
}
