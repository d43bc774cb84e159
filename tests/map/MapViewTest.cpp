// The map view: its drawing threads and command worker, closing, clones,
// child-window scaling, keys, mouse gestures, the context menu, route and
// flag commands, and the small map dialogs.
#include "MapTestSupport.h"
#include "RouteTestSupport.h"

#include "devices/DeviceClient.h"
#include "display/ChartContext.h"
#include "display/CloneWnd.h"
#include "display/PluginWnd.h"
#include "display/dialogs/FlagTextDlg.h"
#include "display/dialogs/HorizonDlg.h"
#include "instruments/gps/Gps.h"
#include "instruments/gps/GpsFeed.h"
#include "map/MapContext.h"
#include "map/MapView.h"
#include "map/dialogs/GPSBitmapSizeDlg.h"
#include "map/dialogs/GpsOnTrackDlgs.h"
#include "map/dialogs/GpsPlotCfg.h"
#include "map/dialogs/NavHelpDlg.h"
#include "ManualClock.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace maptest;
using namespace routetest;

namespace {

template <class Fn>
bool WaitFor(Fn fn, int limitMs = 5000)
{
    for (int waited = 0; waited < limitMs; waited += 5) {
        if (fn())
            return true;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fn();
}

// A GPS client that hands out fixes walking east from the route origin.
class CTrackClient : public CDeviceClient
{
public:
    std::atomic<int> available{0};
    std::atomic<int> handed{0};
    int ProcessData(CSampleRing* ring) override
    {
        if (!ring || available.load() <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        }
        --available;
        const int n = ++handed;
        SampleRecord r;
        r.Init(ring->GetValuesPerSample());
        r.time = 1000.0 * n;
        const Geo g = At(20.0 * n, 5.0 * n);
        r.values[0] = g.lon;
        r.values[1] = g.lat;
        ring->Push(r);
        return 1;
    }
    int GetPendingBytes() override { return available.load(); }
    double GetLineDelay() override { return 0; }
};

class CTrackDevice : public CDevice
{
public:
    CTrackClient* client = nullptr;
    CTrackDevice()
    {
        SetAlias("GPS");
        m_channelCount = 2;
        m_maxSamples = 64;
    }
    CDeviceClient* CreateDeviceClient(int) override
    {
        client = new CTrackClient;
        client->Attach(this);
        return client;
    }
};

// What the view asks of the program, recorded.
struct ViewContext : CMapContext
{
    std::string title = "Varnok - survey";
    CMapWnd* pending = nullptr;
    std::vector<CMapWnd*> closedPlans;
    int savedDefaults = 0;
    int autoLogAnswer = 0, autoLogSource = 0, autoLogEnabled = 0;
    std::string planFile;
    int appCommandResult = 0; // 1: the program put what the command made on every map itself
    ViewContext() { SetMapContext(this); }
    std::string GetPlanFileName() const override { return planFile; }
    int RunAppCommand(int) override { return appCommandResult; }
    ~ViewContext() override { SetMapContext(nullptr); }
    CMapWnd* TakePendingPlanMap() override { return std::exchange(pending, nullptr); }
    bool GetMainWindowTitle(std::string& t) const override
    {
        t = title;
        return true;
    }
    void SetMainWindowTitle(const std::string& t) override { title = t; }
    void SaveMapDefaults(const CMapWnd&) override { ++savedDefaults; }
    void ClosePlanMap(CMapWnd* map) override
    {
        closedPlans.push_back(map);
        delete map;
    }
    int RunAutoLoggingDialog(int& source, int& enabled, int&) override
    {
        if (!autoLogAnswer)
            return 0;
        source = autoLogSource;
        enabled = autoLogEnabled;
        return 1;
    }
};

struct FlagContext : CChartContext
{
    struct Flag
    {
        int kind;
        double x, y, t;
        std::string label;
        int nameOnly;
    };
    std::vector<Flag> flags;
    CSampleRing* track = nullptr; // the plotted GPS track, when a test gives one
    FlagContext() { SetChartContext(this); }
    ~FlagContext() override { SetChartContext(nullptr); }
    CSampleRing* GetGpsTrackStore() const override { return track; }
    int AddFlag(int kind, double x, double y, double t, const std::string& label, const double*, int nameOnly) override
    {
        flags.push_back({kind, x, y, t, label, nameOnly});
        return 1;
    }
};

// A survey with a replayed GPS and its map shown in a view of a fixed size.
struct ShownMap
{
    ViewContext context;
    OpenSurvey open;
    CTrackDevice* gps = new CTrackDevice;
    CMapWnd* map = new CMapWnd;
    std::unique_ptr<CMapView> view = std::make_unique<CMapView>();

    explicit ShownMap(int w = 400, int h = 300)
    {
        open.survey->AddDevice(gps);
        gps->GetDisplays().Add(map);
        map->Attach(gps);
        map->viewWidthM = map->viewHeightM = 2000.0;
        map->keepAspect = 0;
        view->resize(w, h);
        view->Bind(map);
    }
    ~ShownMap() { view.reset(); }
    void Feed(int n) { gps->client->available += n; }
    bool Drawn(int fixes)
    {
        return WaitFor([&] { return gps->client->handed.load() >= fixes && view->IsPictureValid(); });
    }
    // The worker has finished the queued operation.
    bool Idle()
    {
        return WaitFor([&] {
            std::lock_guard g(map->operationLock);
            return map->pendingOperation == nullptr;
        });
    }
    void Routes(const CSurveyLines& lines) { open.survey->LockedCopyLines(lines); }
    // The first picture is up (the surfaces have the view's size), a map fed
    // a fix has been centred on it, and the map no longer follows the boat:
    // screen positions stay where a test put them. A picture from before the
    // first fix counts as up until that fix is drawn, and the fix centres the
    // map whether it follows the boat or not.
    void Settle()
    {
        ASSERT_TRUE(WaitFor([&] {
            if (!view->IsPictureValid())
                return false;
            std::lock_guard g(map->mapLock);
            return !(gps->client && gps->client->handed.load() > 0 && map->centreOnFirstFix);
        }));
        std::lock_guard g(map->mapLock);
        map->SetAutoScroll(0);
    }
};

int CountNonWhite(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
    return n;
}

std::vector<std::string> MenuTexts(QMenu& menu)
{
    std::vector<std::string> texts;
    for (QAction* a : menu.actions())
        if (!a->isSeparator())
            texts.push_back(a->text().toStdString());
    return texts;
}

QAction* Find(QMenu& menu, const std::string& prefix)
{
    for (QAction* a : menu.actions())
        if (a->text().toStdString().rfind(prefix, 0) == 0)
            return a;
    return nullptr;
}

} // namespace

TEST(MapView, AutologTitleSuffixCycles)
{
    struct Case
    {
        std::string title;
        int enabled, source;
        std::string expected;
    };
    const Case cases[] = {
        {"Varnok - a", 1, 0, "Varnok - a [AUTOLOGGING ON (GPS)]"},
        {"Varnok - a [AUTOLOGGING ON (GPS)]", 1, 1, "Varnok - a [AUTOLOGGING ON (FISH)]"},
        {"Varnok - a [AUTOLOGGING ON (FISH)]", 0, 1, "Varnok - a"},
        {"Varnok - a", 0, 0, "Varnok - a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutologTitle(c.title, c.enabled, c.source), c.expected) << c.title;

    // Through the view and the auto-logging command.
    ShownMap s;
    EXPECT_EQ(s.context.title, "Varnok - survey");
    s.context.autoLogAnswer = 1;
    s.context.autoLogEnabled = 1;
    s.context.autoLogSource = 1;
    s.view->RunCommand(mapcmd::AUTO_LOGGING);
    EXPECT_EQ(s.context.title, "Varnok - survey [AUTOLOGGING ON (FISH)]");
    EXPECT_EQ(s.map->autoLogSource, 1);
    s.context.autoLogEnabled = 0;
    s.view->RunCommand(mapcmd::AUTO_LOGGING);
    EXPECT_EQ(s.context.title, "Varnok - survey");
    // Cancel changes nothing.
    s.context.autoLogAnswer = 0;
    s.map->autoLogEnabled = 1;
    s.view->RunCommand(mapcmd::AUTO_LOGGING);
    EXPECT_EQ(s.map->autoLogEnabled, 1);
}

TEST(MapView, TrackGrowsAndZoomAndPanChangeThePicture)
{
    ShownMap s;
    s.Feed(1);
    ASSERT_TRUE(s.Drawn(1));
    s.Feed(10);
    ASSERT_TRUE(s.Drawn(11));
    ASSERT_TRUE(WaitFor([&] { return CountNonWhite(s.view->GrabPicture()) > 0; }));
    EXPECT_EQ(s.view->GrabPicture().size(), QSize(400, 300));
    EXPECT_GE(s.view->GetFullRedrawCount(), 1);

    // Keypad + zooms both ways by 2, X one way; the picture is built again.
    const double w = s.map->viewWidthM, h = s.map->viewHeightM;
    QTest::keyClick(s.view.get(), Qt::Key_Plus, Qt::KeypadModifier);
    ASSERT_TRUE(s.Idle());
    EXPECT_DOUBLE_EQ(s.map->viewWidthM, w / 2);
    EXPECT_DOUBLE_EQ(s.map->viewHeightM, h / 2);
    QTest::keyClick(s.view.get(), Qt::Key_X);
    ASSERT_TRUE(s.Idle());
    EXPECT_DOUBLE_EQ(s.map->viewWidthM, w / 4);
    EXPECT_DOUBLE_EQ(s.map->viewHeightM, h / 2);
    QTest::keyClick(s.view.get(), Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(s.Idle());
    EXPECT_DOUBLE_EQ(s.map->viewHeightM, h);
    // Plain + (not the keypad's) is no zoom key.
    QTest::keyClick(s.view.get(), Qt::Key_Plus);
    ASSERT_TRUE(s.Idle());
    EXPECT_DOUBLE_EQ(s.map->viewWidthM, w / 4);

    // Up arrow pans south, so the centre moves south; the map stops following
    // the boat first, or a redraw on a busy machine brings the centre back.
    s.Settle();
    const double lat = s.map->centreLat;
    QTest::keyClick(s.view.get(), Qt::Key_Up);
    ASSERT_TRUE(s.Idle());
    EXPECT_LT(s.map->centreLat, lat);

    // Wheel forward zooms in by 2, back zooms out by 2.
    const double before = s.map->viewWidthM;
    QWheelEvent in(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(s.view.get(), &in);
    ASSERT_TRUE(s.Idle());
    EXPECT_DOUBLE_EQ(s.map->viewWidthM, before / 2);
    QWheelEvent out(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
    QApplication::sendEvent(s.view.get(), &out);
    ASSERT_TRUE(s.Idle());
    EXPECT_DOUBLE_EQ(s.map->viewWidthM, before);
}

TEST(MapView, ASecondCommandIsDroppedWhileTheFirstRuns)
{
    ShownMap s;
    const double w = s.map->viewWidthM;
    {
        // The worker waits for the map lock: the first zoom is still running.
        std::unique_lock hold(s.map->mapLock);
        EXPECT_TRUE(s.view->QueueMapCommand(&CMapWnd::ZoomInXY));
        EXPECT_FALSE(s.view->QueueMapCommand(&CMapWnd::ZoomInXY));
        s.view->RunCommand(mapcmd::ZOOM_IN_XY);
    }
    ASSERT_TRUE(s.Idle());
    EXPECT_DOUBLE_EQ(s.map->viewWidthM, w / 2);
    // Once it is done the next one goes through.
    EXPECT_TRUE(s.view->QueueMapCommand(&CMapWnd::ZoomOutXY));
    ASSERT_TRUE(s.Idle());
    EXPECT_DOUBLE_EQ(s.map->viewWidthM, w);
}

TEST(MapView, ClosingWithTheDrawingEventsResetEndsBothThreads)
{
    ShownMap s;
    s.Feed(3);
    ASSERT_TRUE(s.Drawn(3));
    s.map->ResetDrawEvents();
    s.Feed(5);
    // A running command must finish before the map may go: the worker waits
    // for the map lock that another thread holds for a moment.
    std::atomic<int> held{0};
    std::thread late([&] {
        std::lock_guard hold(s.map->mapLock);
        held = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    while (!held.load())
        std::this_thread::yield();
    ASSERT_TRUE(s.view->QueueMapCommand(&CMapWnd::ZoomInXY));
    const auto start = std::chrono::steady_clock::now();
    s.view->OnDestroy();
    const auto took = std::chrono::steady_clock::now() - start;
    late.join();
    EXPECT_FALSE(s.view->AreThreadsRunning());
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_EQ(s.map->pendingOperation, nullptr);
    EXPECT_EQ(s.map->GetView(), nullptr);
    EXPECT_EQ(s.context.savedDefaults, 1);
    EXPECT_TRUE(s.context.closedPlans.empty()); // a device's map stays
    s.map->SetDrawEvents();
}

// A drawing thread held up past the stop limit (a loaded machine): the view
// goes only once its threads have ended, since the map they reach may be
// freed right after.
TEST(MapView, ClosingWaitsForADrawingThreadSlowerThanTheStopLimit)
{
    struct SlowContext : ViewContext
    {
        std::atomic<int> slow{0}, entered{0}, left{0};
        void PostUiCall(std::function<void()> fn) override
        {
            // The drawing thread hands its picture over here, outside any map lock.
            if (slow.exchange(0)) {
                entered = 1;
                // The pause is the case itself: a drawing held past the
                // view's 5 s stop limit, as on a loaded machine. Nothing
                // waits on it; the close must outlast it.
                std::this_thread::sleep_for(std::chrono::milliseconds(6000));
                left = 1;
            }
            ViewContext::PostUiCall(std::move(fn));
        }
    };
    SlowContext context;
    // A survey plan's map: the view frees it as it closes.
    auto* plan = new CMapWnd;
    context.pending = plan;
    CMapView view;
    view.resize(200, 150);
    view.OnInitialUpdate();
    ASSERT_TRUE(WaitFor([&] { return view.IsPictureValid() != 0; }));
    QCoreApplication::processEvents(); // no picture update left pending
    context.slow = 1;
    view.RedrawView();
    ASSERT_TRUE(WaitFor([&] { return context.entered.load() != 0; }));
    view.OnDestroy();
    EXPECT_EQ(context.left.load(), 1) << "the view let its map go while a drawing thread still ran";
    EXPECT_EQ(context.closedPlans, std::vector<CMapWnd*>{plan});
    EXPECT_FALSE(view.AreThreadsRunning());
}

TEST(MapView, ClosingASurveyPlanViewFreesItsMap)
{
    ViewContext context;
    auto* plan = new CMapWnd;
    context.pending = plan;
    {
        CMapView view;
        view.resize(200, 150);
        view.OnInitialUpdate();
        EXPECT_EQ(view.GetMap(), plan);
        EXPECT_EQ(plan->GetView(), &view);
        ASSERT_TRUE(WaitFor([&] { return view.IsPictureValid() != 0; }));
    }
    ASSERT_EQ(context.closedPlans.size(), 1u);
    EXPECT_EQ(context.closedPlans[0], plan);
    EXPECT_EQ(context.savedDefaults, 1);
}

TEST(MapView, NoSurveyLeavesTheViewEmpty)
{
    ViewContext context;
    CMapView view;
    view.OnInitialUpdate();
    EXPECT_EQ(view.GetMap(), nullptr);
    EXPECT_FALSE(view.AreThreadsRunning());
    EXPECT_TRUE(view.RunCommand(mapcmd::ZOOM_IN_XY)); // found no map: nothing
}

TEST(MapView, DockedWindowsFollowTheViewSize)
{
    ShownMap s(400, 300);
    s.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.view.get()));
    auto* child = new QWidget(s.view.get());
    child->setGeometry(QRect(QPoint(10, 10), QPoint(199, 99)));
    // The last paint knows the old size.
    s.view->repaint();
    ASSERT_TRUE(WaitFor([&] { return s.view->GetLastClientRect().right == 400; }));
    ASSERT_EQ(s.view->GetLastClientRect().right, 400);
    s.view->resize(800, 600);
    EXPECT_EQ(child->geometry(), QRect(QPoint(20, 20), QPoint(399, 199)));
}

TEST(MapView, ThreeClonesRoundTrip)
{
    ShownMap s;
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(s.view->OnCloneView(), nullptr);
    std::vector<QRect> where;
    for (const auto& c : s.view->GetCloneWindows())
        where.push_back(c->geometry());
    s.view->CloseCloneWindows(nullptr);
    EXPECT_TRUE(s.view->GetCloneWindows().empty());
    ASSERT_EQ(s.map->GetCloneRects().size(), 3u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A new view of the map opens them again where they were.
    s.view.reset();
    ASSERT_EQ(s.map->GetCloneRects().size(), 3u);
    s.view = std::make_unique<CMapView>();
    s.view->resize(400, 300);
    s.view->Bind(s.map);
    ASSERT_EQ(s.view->GetCloneWindows().size(), 3u);
    EXPECT_TRUE(s.map->GetCloneRects().empty());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.view->GetCloneWindows()[i]->geometry(), where[i]);
        EXPECT_EQ(s.view->GetCloneWindows()[i]->windowTitle(), "CLONE: GPS WINDOW");
    }
    s.view->CloseCloneWindows(nullptr);
}

TEST(MapViewMouse, ClickCentresAndASmallDragPans)
{
    ShownMap s;
    s.view->show();
    s.Feed(1);
    ASSERT_TRUE(s.Drawn(1));
    s.Settle();
    // A click without moving centres on the point.
    double lon = 0, lat = 0;
    {
        std::lock_guard g(s.map->mapLock);
        ASSERT_EQ(s.map->ScreenToGeo(300, 100), 1);
        lon = s.map->cursorLon;
        lat = s.map->cursorLat;
    }
    QTest::mouseMove(s.view.get(), QPoint(300, 100));
    QTest::mousePress(s.view.get(), Qt::LeftButton, {}, QPoint(300, 100));
    QTest::mouseRelease(s.view.get(), Qt::LeftButton, {}, QPoint(300, 100));
    ASSERT_TRUE(s.Idle());
    EXPECT_NEAR(s.map->centreLon, lon, 1e-9);
    EXPECT_NEAR(s.map->centreLat, lat, 1e-9);

    // Press, move 2 pixels, release: dragged, not centred.
    const double cLon = s.map->centreLon, cLat = s.map->centreLat;
    QTest::mouseMove(s.view.get(), QPoint(100, 100));
    QTest::mousePress(s.view.get(), Qt::LeftButton, {}, QPoint(100, 100));
    QMouseEvent move(QEvent::MouseMove, QPointF(102, 100), QPointF(102, 100), s.view->mapToGlobal(QPointF(102, 100)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s.view.get(), &move);
    EXPECT_EQ(s.view->GetCursorMode(), 11);
    QTest::mouseRelease(s.view.get(), Qt::LeftButton, {}, QPoint(102, 100));
    ASSERT_TRUE(s.Idle());
    EXPECT_EQ(s.view->GetCursorMode(), 0);
    EXPECT_DOUBLE_EQ(s.map->centreLon, cLon);
    EXPECT_DOUBLE_EQ(s.map->centreLat, cLat);
}

// "Measure..." from the menu, a click anchors, the pointer reads distance and
// azimuth, a second click ends it: the line and its read-out go together.
TEST(MapViewMouse, MeasureAnchorsReadsAndEndsWithItsReadOut)
{
    ShownMap s;
    s.view->show();
    s.Feed(1);
    ASSERT_TRUE(s.Drawn(1));
    s.Settle();
    std::unique_ptr<QMenu> menu(s.view->BuildContextMenu(QPoint(100, 100)));
    ASSERT_TRUE(menu);
    QAction* measure = Find(*menu, "Measure...");
    ASSERT_NE(measure, nullptr);
    EXPECT_FALSE(measure->isChecked());
    measure->trigger();
    menu.reset();
    EXPECT_EQ(s.map->measureState, 1);

    QTest::mouseMove(s.view.get(), QPoint(100, 100));
    QTest::mouseClick(s.view.get(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(s.map->measureState, 2);
    QTest::mouseMove(s.view.get(), QPoint(300, 100));
    EXPECT_EQ(s.view->GetToolTipText().rfind("D: ", 0), 0u) << s.view->GetToolTipText();
    EXPECT_NE(s.view->GetToolTipText().find("Az:90"), std::string::npos) << s.view->GetToolTipText(); // due east

    QTest::mouseClick(s.view.get(), Qt::LeftButton, {}, QPoint(300, 100));
    EXPECT_EQ(s.map->measureState, 0);
    EXPECT_EQ(s.view->GetToolTipText(), "");
    menu.reset(s.view->BuildContextMenu(QPoint(100, 100)));
    EXPECT_FALSE(Find(*menu, "Measure...")->isChecked());
}

TEST(MapViewMouse, TwoButtonGestureActivatesARouteOnTheRightRelease)
{
    ShownMap s;
    s.view->show();
    CSurveyLines lines;
    AddAt(lines, "L1", -300, 0, 300, 0);
    AddAt(lines, "L2", -300, 400, 300, 400);
    s.Routes(lines);
    s.Settle();
    std::lock_guard keep(s.map->mapLock); // no command moves the view meanwhile
    s.map->centreLon = ORIGIN_LON;
    s.map->centreLat = ORIGIN_LAT;
    s.map->ZoomInXY();
    int x = 0, y = 0;
    const Geo on = At(0, 400);
    ASSERT_EQ(s.map->GeoToScreen(on.lon, on.lat, x, y), 1);
    const QPoint pt(x, y);
    // Hovering names the route.
    QMouseEvent hover(QEvent::MouseMove, pt, pt, s.view->mapToGlobal(pt), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(s.view.get(), &hover);
    EXPECT_EQ(s.view->GetToolTipText().rfind("L2", 0), 0u) << s.view->GetToolTipText();
    // Left held, right added: the route becomes active and pending.
    QMouseEvent both(QEvent::MouseMove, pt, pt, s.view->mapToGlobal(pt), Qt::NoButton,
                     Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(s.view.get(), &both);
    EXPECT_EQ(s.view->GetToolTipText().rfind("ACTIVATE: L2", 0), 0u) << s.view->GetToolTipText();
    EXPECT_EQ(s.view->GetPendingRouteName(), "L2");
    std::string active;
    EXPECT_EQ(s.open.survey->GetRouteName(active), 1);
    EXPECT_EQ(active, "L2");
    // The right release applies it; the left release does not centre.
    QMouseEvent rightUp(QEvent::MouseButtonRelease, pt, pt, s.view->mapToGlobal(pt), Qt::RightButton,
                        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s.view.get(), &rightUp);
    EXPECT_TRUE(s.view->GetPendingRouteName().empty());
    EXPECT_EQ(s.view->IsChordHandled(), 1);
    QMouseEvent leftUp(QEvent::MouseButtonRelease, pt, pt, s.view->mapToGlobal(pt), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
    QApplication::sendEvent(s.view.get(), &leftUp);
    EXPECT_EQ(s.view->IsChordHandled(), 0);
    std::lock_guard g(s.map->operationLock);
    EXPECT_EQ(s.map->pendingOperation, nullptr); // nothing queued to centre
}

TEST(MapViewMouse, RightClickWithTheLeftHeldTogglesOrientationOnce)
{
    ShownMap s;
    CSurveyLines lines;
    AddAt(lines, "A", -300, 0, 300, 0);
    s.Routes(lines);
    double e[4];
    std::string name;
    // Toggling turns the map to its active route.
    ASSERT_GT(s.open.survey->LockedFindRouteAt(ORIGIN_LON, ORIGIN_LAT, e[0], e[1], e[2], e[3], name, 100.0, 0), 0);
    const int before = s.map->orientation;
    const QPoint pt(50, 50);
    for (int i = 0; i < 2; ++i) {
        QMouseEvent rightUp(QEvent::MouseButtonRelease, pt, pt, s.view->mapToGlobal(pt), Qt::RightButton,
                            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s.view.get(), &rightUp);
    }
    EXPECT_NE(s.map->orientation, before);
    s.map->ToggleOrientation();
    EXPECT_EQ(s.map->orientation, before);
}

TEST(MapViewMenu, ContextMenuRouteEntries)
{
    ShownMap s;
    CSurveyLines lines;
    AddAt(lines, "L1", -300, 0, 300, 0);
    AddAt(lines, "L2", -300, 400, 300, 400);
    s.Routes(lines);
    s.Settle();
    std::unique_lock keep(s.map->mapLock);
    s.map->centreLon = ORIGIN_LON;
    s.map->centreLat = ORIGIN_LAT;
    s.map->ZoomInXY();
    auto screen = [&](double e, double n) {
        int x = 0, y = 0;
        const Geo g = At(e, n);
        s.map->GeoToScreen(g.lon, g.lat, x, y);
        return QPoint(x, y);
    };
    // Nothing active, over L1: "Set Route: L1" before "Survey Routes...".
    std::unique_ptr<QMenu> menu(s.view->BuildContextMenu(screen(0, 0)));
    ASSERT_TRUE(menu);
    auto texts = MenuTexts(*menu);
    const auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
    EXPECT_EQ(at("Set Route: L1") + 1, at("Survey Routes..."));
    EXPECT_EQ(Find(*menu, "Stop Route: "), nullptr);

    // Activate it: over it the menu stops and reverses it but does not set it.
    Find(*menu, "Set Route: L1")->trigger();
    std::string active;
    ASSERT_EQ(s.open.survey->GetRouteName(active), 1);
    ASSERT_EQ(active, "L1");
    menu.reset(s.view->BuildContextMenu(screen(0, 0)));
    texts = MenuTexts(*menu);
    EXPECT_EQ(Find(*menu, "Set Route: "), nullptr);
    EXPECT_EQ(at("Reverse Route: L1") + 1, at("Stop Route: L1"));
    EXPECT_EQ(at("Stop Route: L1") + 1, at("Survey Routes..."));

    // Away from every route: greyed "Route NOT selectable".
    menu.reset(s.view->BuildContextMenu(screen(0, 200)));
    QAction* none = Find(*menu, "Route NOT selectable");
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->isEnabled());
    EXPECT_NE(Find(*menu, "Stop Route: L1"), nullptr);
    EXPECT_NE(Find(*menu, "&Auto Scroll (Midlle Btn)"), nullptr);
    EXPECT_EQ(Find(*menu, "Save GPS view layout"), nullptr);
}

TEST(MapViewCommands, NextRouteOnTheLastRouteSaysSo)
{
    ShownMap s;
    CSurveyLines lines;
    AddAt(lines, "A", -300, 0, 300, 0);
    s.Routes(lines);
    std::vector<std::string> boxes;
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    s.map->prevFixLon = ORIGIN_LON;
    s.map->prevFixLat = ORIGIN_LAT;
    s.view->RunCommand(mapcmd::SELECT_CLOSEST_ROUTE);
    std::string active;
    ASSERT_EQ(s.open.survey->GetRouteName(active), 1);
    EXPECT_EQ(active, "A");
    EXPECT_EQ(s.view->ActivateAdjacentRoute(0), 0);
    EXPECT_EQ(s.view->ActivateAdjacentRoute(1), 0);
    SetMessageBoxResponder(nullptr);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Cannot activate NEXT route!\nLast route reached.");
    EXPECT_EQ(boxes[1], "Cannot activate PREVIOUS route!\nFirst route reached.");
    s.open.survey->GetRouteName(active);
    EXPECT_EQ(active, "A");
}

TEST(MapViewCommands, FitAllRoutesReachesEveryOpenMap)
{
    ShownMap s;
    CSurveyLines lines;
    AddAt(lines, "A", -3000, -1000, 3000, 1000);
    s.Routes(lines);
    auto* second = new CMapWnd;
    s.gps->GetDisplays().Add(second);
    second->Attach(s.gps);
    second->keepAspect = 0;
    CMapView other;
    other.resize(300, 200);
    other.Bind(second);
    RunOnEveryMapView(6);
    ASSERT_TRUE(s.Idle());
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard g(second->operationLock);
        return second->pendingOperation == nullptr;
    }));
    for (CMapWnd* m : {s.map, second}) {
        EXPECT_NEAR(m->centreLon, ORIGIN_LON, 1e-4);
        EXPECT_GT(m->viewWidthM, 6000.0);
    }
    other.OnDestroy();
}

namespace {

// A GPS-only survey (a receiver "NAV" and no magnetometer chart) on a clock
// the test sets, its map shown; the boxes the flag keys show are answered and kept.
struct GpsOnlyMap
{
    struct Clock
    {
        ManualClock clock;
        explicit Clock(long long ms)
        {
            clock.ms = ms;
            SetPcClock(&clock);
        }
        ~Clock() { SetPcClock(nullptr); }
    } time;
    ShownMap shown;
    FlagContext flags;
    CGps* gps = new CGps;
    std::vector<std::string> boxes;
    explicit GpsOnlyMap(long long nowMs) : time(nowMs)
    {
        gps->SetAlias("NAV");
        shown.open.survey->AddDevice(gps);
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            boxes.push_back(text);
            return IDOK;
        });
    }
    ~GpsOnlyMap() { SetMessageBoxResponder(nullptr); }
    // F11, its label dialog given `label` and OK (Cancel when empty); whether it asked.
    bool F11(const std::string& label = "")
    {
        bool asked = false;
        QTimer::singleShot(0, [&asked, label] {
            if (auto* dlg = qobject_cast<CFlagTextDlg*>(QApplication::activeModalWidget())) {
                asked = true;
                if (label.empty()) {
                    dlg->reject();
                    return;
                }
                dlg->LabelEdit()->setText(QString::fromStdString(label));
                dlg->OkButton()->click();
            }
        });
        boxes.clear();
        QTest::keyClick(shown.view.get(), Qt::Key_F11);
        QCoreApplication::processEvents();
        return asked;
    }
};

} // namespace

TEST(MapViewCommands, GpsFlagKeyInAGpsOnlySurveyMakesAMapFlagAtTheFix)
{
    GpsOnlyMap s(124000); // the fix below is of a moment ago
    const std::vector<std::string> noFix{"Can not set GPS flag - the GPS has no fix"};
    // Where there is no position to flag the operator is told so, and asked
    // nothing: before the receiver's first fix, and while its newest word on
    // the track is that it has none (its last fix is then no longer where the
    // boat is).
    const auto expectNoFixSaid = [&] {
        EXPECT_FALSE(s.F11());
        EXPECT_TRUE(s.flags.flags.empty());
        EXPECT_EQ(s.boxes, noFix);
    };
    expectNoFixSaid();

    ASSERT_EQ(FeedGpsSentence(*s.gps, kGpsFixSentence, 123456.0), 1);
    CSampleRing track;
    track.Allocate(4, 8);
    SampleRecord withoutFix;
    withoutFix.Init(8); // QC 0 at 0, 0
    withoutFix.time = 124456.0;
    track.Push(withoutFix);
    s.flags.track = &track;
    expectNoFixSaid();

    s.flags.track = nullptr;
    EXPECT_TRUE(s.F11("buoy"));
    ASSERT_EQ(s.flags.flags.size(), 1u);
    EXPECT_EQ(s.flags.flags[0].kind, 2);
    EXPECT_EQ(s.flags.flags[0].label, "buoy");
    EXPECT_NEAR(s.flags.flags[0].x, kGpsFixLon, 1e-9);
    EXPECT_NEAR(s.flags.flags[0].y, kGpsFixLat, 1e-9);
    EXPECT_EQ(s.flags.flags[0].t, 123456.0);
    EXPECT_TRUE(s.boxes.empty());
    // F12 without a magnetometer: nothing.
    QTest::keyClick(s.shown.view.get(), Qt::Key_F12);
    EXPECT_EQ(s.flags.flags.size(), 1u);
}

// A receiver without a fix reports quality 0 with empty position fields, or
// says nothing at all: its last fix stays, but no longer tells where the boat
// is. Past five seconds F11 says so and asks for no label, as it does for a
// fix from ahead of the clock (set back since).
TEST(MapViewCommands, TheGpsFlagKeyOfAGpsOnlySurveyWantsACurrentFix)
{
    GpsOnlyMap s(1700000000000LL);
    const double fix = static_cast<double>(s.time.clock.ms.load());
    ASSERT_EQ(FeedGpsSentence(*s.gps, kGpsFixSentence, fix), 1);
    // "$GPGGA,hhmmss.00,,,,,0,00,99.9,,M,,M,,*cs", one a second after the fix
    const auto noFixSentences = [&](double untilMs) {
        for (double t = fix + 1000; t <= untilMs; t += 1000) {
            char body[64];
            const int sec = static_cast<int>(t / 1000) % 86400;
            std::snprintf(body, sizeof body, "GPGGA,%02d%02d%02d.00,,,,,0,00,99.9,,M,,M,,", sec / 3600,
                          sec / 60 % 60, sec % 60);
            unsigned sum = 0;
            for (const char* c = body; *c; ++c)
                sum ^= static_cast<unsigned char>(*c);
            char line[96];
            std::snprintf(line, sizeof line, "$%s*%02X", body, sum);
            EXPECT_EQ(FeedGpsSentence(*s.gps, line, t), 0); // no sample, no fix
        }
    };
    const std::string old = "Can not set GPS flag - the GPS has no current fix (last fix 00:00:35 old)";
    const struct
    {
        const char* name;
        double afterMs;
        bool sentences;
        std::string box; // empty: asked for a label
    } cases[] = {{"quality 0, empty position", 35000, true, old},
                 {"silence", 35000, false, old},
                 {"five seconds of quality 0", 5000, true, ""},
                 {"the clock set back ten minutes", -600000, false,
                  "Can not set GPS flag - the GPS has no current fix (last fix 00:10:00 ahead of the clock)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.time.clock.ms = static_cast<long long>(fix + c.afterMs);
        if (c.sentences)
            noFixSentences(fix + c.afterMs);
        EXPECT_EQ(s.F11(), c.box.empty());
        EXPECT_EQ(s.boxes, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
        EXPECT_TRUE(s.flags.flags.empty());
    }
}

TEST(MapViewCommands, MouseHelpOpensOnce)
{
    ShownMap s;
    s.view->RunCommand(mapcmd::MOUSE_HELP);
    CNavHelpDlg* help = s.view->GetNavHelp();
    ASSERT_NE(help, nullptr);
    s.view->RunCommand(mapcmd::MOUSE_HELP);
    EXPECT_EQ(s.view->GetNavHelp(), help);
    help->close();
    EXPECT_EQ(s.view->GetNavHelp(), nullptr);
    EXPECT_EQ(CNavHelpDlg::HelpPicture().size(), QSize(600, 400));
}

TEST(MapDialogs, BitmapSizeLimitsAndAutoSize)
{
    CGPSBitmapSizeDlg dlg;
    dlg.m_bAutoSize = 1;
    dlg.ToControls();
    EXPECT_FALSE(dlg.WidthEdit()->isEnabled());
    EXPECT_FALSE(dlg.HeightEdit()->isEnabled());
    dlg.AutoSizeBox()->click();
    EXPECT_TRUE(dlg.WidthEdit()->isEnabled());
    std::vector<std::string> boxes;
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    struct Case
    {
        const char* width;
        const char* height;
        bool ok;
    };
    const Case cases[] = {{"99", "500", false},      {"100", "100", true},      {"1000000", "1000000", true},
                          {"1000001", "500", false}, {"500", "1000001", false}, {"abc", "500", false}};
    for (const Case& c : cases) {
        dlg.WidthEdit()->setText(c.width);
        dlg.HeightEdit()->setText(c.height);
        EXPECT_EQ(dlg.FromControls(), c.ok) << c.width << " " << c.height;
    }
    SetMessageBoxResponder(nullptr);
    EXPECT_EQ(boxes.size(), 4u);
    EXPECT_EQ(dlg.m_nWidth, 1000000);
    EXPECT_EQ(dlg.m_bAutoSize, 0);
}

TEST(MapDialogs, MapSettingsEnablingRules)
{
    CGpsPlotCfg dlg;
    dlg.m_orientation = 2; // Route UP
    dlg.m_markSymbol = 0;  // Default
    dlg.ToControls();
    EXPECT_FALSE(dlg.AzimuthEdit()->isEnabled());
    EXPECT_FALSE(dlg.ReverseButton()->isEnabled());
    EXPECT_FALSE(dlg.AntiAliasBox()->isEnabled());
    EXPECT_FALSE(dlg.CogButton()->isEnabled());
    EXPECT_FALSE(dlg.BrowseButton()->isEnabled());
    EXPECT_FALSE(dlg.PlotFishBox()->isEnabled()); // no interpolator running
    dlg.OrientationCombo()->setCurrentIndex(3); // Azimuth
    EXPECT_TRUE(dlg.AzimuthEdit()->isEnabled());
    EXPECT_TRUE(dlg.ReverseButton()->isEnabled());
    dlg.MarkCombo()->setCurrentIndex(1); // Boat
    EXPECT_TRUE(dlg.AntiAliasBox()->isEnabled());
    EXPECT_TRUE(dlg.CogButton()->isEnabled());
    dlg.LoadUserMapBox()->click();
    EXPECT_TRUE(dlg.BrowseButton()->isEnabled());

    // Reverse Azimuth: 270 -> 90, 90 -> 270, 180 -> 360.
    for (auto [in, out] : {std::pair{270.0, 90.0}, {90.0, 270.0}, {180.0, 360.0}}) {
        dlg.AzimuthEdit()->setText(QString::number(in));
        dlg.ReverseButton()->click();
        EXPECT_EQ(dlg.AzimuthEdit()->text().toDouble(), out) << in;
    }

    // A locked orientation disables the combo and the azimuth controls.
    CGpsPlotCfg locked;
    locked.m_orientation = 4;
    locked.m_orientationLocked = 1;
    locked.ToControls();
    EXPECT_FALSE(locked.OrientationCombo()->isEnabled());
    EXPECT_FALSE(locked.AzimuthEdit()->isEnabled());
    EXPECT_FALSE(locked.ReverseButton()->isEnabled());
}

TEST(MapDialogs, MapSettingsLockOrientationAbove100Km)
{
    ShownMap s;
    bool locked = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CGpsPlotCfg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        locked = !dlg->OrientationCombo()->isEnabled();
        dlg->reject();
    });
    {
        std::lock_guard g(s.map->mapLock); // the drawing threads read the extent
        s.map->viewWidthM = 150000.0;
        s.map->viewHeightM = 120000.0;
    }
    s.view->RunCommand(mapcmd::DISPLAY);
    EXPECT_TRUE(locked);
}

TEST(MapViewCommands, HorizonOpensDockedOnTheMapAfterItsDialog)
{
    ShownMap s;
    auto answer = [](bool ok) {
        QTimer::singleShot(0, [ok] {
            auto* dlg = qobject_cast<CHorizonDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            ok ? dlg->accept() : dlg->reject();
        });
    };
    answer(false);
    EXPECT_TRUE(s.view->RunCommand(mapcmd::HORIZON));
    EXPECT_EQ(s.map->GetPluginList().GetCount(), 0);
    answer(true);
    EXPECT_TRUE(s.view->RunCommand(mapcmd::HORIZON));
    ASSERT_EQ(s.map->GetPluginList().GetCount(), 1);
    EXPECT_EQ(s.map->GetPluginList().GetWindows()[0]->GetWnd()->parentWidget(), s.view.get()); // docked in the map
}

TEST(MapDialogs, CogPredictorInFeet)
{
    CCogPredictorDlg dlg(true);
    dlg.m_length = 100.0;
    dlg.m_type = 0;
    dlg.ToControls();
    EXPECT_EQ(dlg.UnitLabel()->text(), "f:");
    EXPECT_EQ(dlg.LengthEdit()->text(), "328.083989501312");
    EXPECT_NEAR(dlg.LengthEdit()->text().toDouble(), 328.0839895013123, 1e-9);
    EXPECT_TRUE(dlg.LengthEdit()->isEnabled());
    EXPECT_FALSE(dlg.TimeEdit()->isEnabled());
    ASSERT_TRUE(dlg.FromControls());
    EXPECT_NEAR(dlg.m_length, 100.0, 1e-9);
    dlg.TypeCombo()->setCurrentIndex(1);
    EXPECT_FALSE(dlg.LengthEdit()->isEnabled());
    EXPECT_TRUE(dlg.TimeEdit()->isEnabled());
    dlg.EnabledBox()->click();
    EXPECT_FALSE(dlg.TypeCombo()->isEnabled());
    EXPECT_FALSE(dlg.TimeEdit()->isEnabled());
}

TEST(MapDialogs, PlanFileCheckAsksAboutTheFirstPair)
{
    QTemporaryDir dir;
    auto write = [&](const char* name, const std::string& text) {
        const std::string path = dir.filePath(name).toStdString();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    std::vector<std::string> boxes;
    int answer = IDOK;
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        boxes.push_back(text);
        return answer;
    });
    CGpsPlotCfg dlg;
    EXPECT_EQ(dlg.CheckPlanFile(write("utm.txt", "PEN 1 2 3\r\nUTM -75\r\n4500000 500000\r\n")), 1);
    EXPECT_EQ(boxes.back(), "Your file is in UTM, Central Meridian 75.000W\nFirst Easting / Northing is your file "
                            "4500000.00 500000.00\nPress OK if it is correct");
    answer = IDCANCEL;
    EXPECT_EQ(dlg.CheckPlanFile(write("geo.txt", "\"name\"\n10.5 55.25\n")), 0);
    EXPECT_EQ(boxes.back(), "First Latitude / Longtidude pair in your file 55.250000 10.500000\nPress OK if it is correct");
    EXPECT_EQ(dlg.CheckPlanFile(write("none.txt", "a\nb\nc\n")), 0);
    EXPECT_EQ(boxes.back(), "Cannnot use this file. Please check format");
    EXPECT_EQ(dlg.CheckPlanFile(dir.filePath("missing.txt").toStdString()), 0);
    EXPECT_EQ(boxes.back(), "File Could Not Be Openned.");
    SetMessageBoxResponder(nullptr);
}

TEST(MapViewCommands, RouteUpdateDoesNotWaitForADrawingThreadUnderTheRouteLock)
{
    ShownMap s;
    CSurveyLines lines;
    AddAt(lines, "A", -300, 0, 300, 0);
    s.Routes(lines);
    double e[4];
    std::string name;
    ASSERT_GT(s.open.survey->LockedFindRouteAt(ORIGIN_LON, ORIGIN_LAT, e[0], e[1], e[2], e[3], name, 100.0, 0), 0);
    // A drawing thread holds the map lock and then asks for the route name:
    // updating the maps under the route lock would wait for it forever.
    std::atomic<int> held{0};
    std::string asked;
    std::thread drawer([&] {
        std::lock_guard g(s.map->mapLock);
        held = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.open.survey->GetRouteName(asked);
    });
    while (!held.load())
        std::this_thread::yield();
    EXPECT_EQ(s.open.survey->UpdateRouteDisplays(), 1);
    drawer.join();
    EXPECT_EQ(asked, "A");

    // Reverse Route swaps the active route's ends.
    double before[4], after[4];
    s.open.survey->LockedGetActiveRouteEnds(before[0], before[1], before[2], before[3], name);
    s.view->RunCommand(mapcmd::REVERSE_ROUTE);
    s.open.survey->LockedGetActiveRouteEnds(after[0], after[1], after[2], after[3], name);
    EXPECT_DOUBLE_EQ(after[0], before[2]);
    EXPECT_DOUBLE_EQ(after[2], before[0]);
}

TEST(MapViewMenu, TrackPlotsEntryAndContextPictures)
{
    const auto& entries = MapMenuEntries();
    const auto autoLog = std::find_if(entries.begin(), entries.end(),
                                      [](const MapMenuEntry& e) { return e.id == mapcmd::AUTO_LOGGING; });
    ASSERT_NE(autoLog, entries.end());
    ASSERT_NE(autoLog + 1, entries.end());
    EXPECT_EQ((autoLog + 1)->id, mapcmd::TRACK_PLOTS);
    EXPECT_STREQ((autoLog + 1)->text, "On track &plots");
    EXPECT_STREQ((autoLog + 1)->menu, "&Configure");
    CMapView unbound;
    EXPECT_FALSE(unbound.IsCommandEnabled(mapcmd::TRACK_PLOTS));

    ShownMap s;
    EXPECT_TRUE(s.view->IsCommandEnabled(mapcmd::TRACK_PLOTS));
    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CGpsOnTrackPlotsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        opened = true;
        dlg->reject();
    });
    EXPECT_TRUE(s.view->RunCommand(mapcmd::TRACK_PLOTS));
    EXPECT_TRUE(opened);

    // The zoom and pan entries carry pictures, each its own.
    s.Settle();
    std::unique_ptr<QMenu> menu(s.view->BuildContextMenu(QPoint(200, 150)));
    ASSERT_TRUE(menu);
    std::vector<QImage> pictures;
    for (const char* text : {"Zoom In ( + )", "Zoom Out ( - )", "Pan East (  -> )", "Pan West (  <- )", "Pan North",
                             "Pan South"}) {
        QAction* a = Find(*menu, text);
        ASSERT_NE(a, nullptr) << text;
        ASSERT_FALSE(a->icon().isNull()) << text;
        const QImage picture = a->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        int drawn = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                drawn += qAlpha(picture.pixel(x, y)) > 0;
        EXPECT_GT(drawn, 20) << text;
        for (const QImage& other : pictures)
            EXPECT_NE(picture, other) << text;
        pictures.push_back(picture);
    }
}

// A box one map raises while it loads the plan may outlast another map's
// view: the maps still open get the plan, the closed one is passed by.
TEST(MapView, APlanShownOnEveryMapPassesByAViewClosedWhileAnotherLoads)
{
    ShownMap s;
    auto* second = new CMapWnd;
    s.gps->GetDisplays().Add(second);
    second->Attach(s.gps);
    auto other = std::make_unique<CMapView>();
    other->resize(200, 150);
    other->Bind(second);
    QTemporaryDir dir;
    std::vector<std::string> said;
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        said.push_back(text);
        other.reset();
        return IDOK;
    });
    ShowPlanOnEveryMapView(dir.filePath("none.map").toStdString());
    SetMessageBoxResponder(nullptr);
    EXPECT_EQ(said, (std::vector<std::string>{"Could not load user map file"}));
    EXPECT_EQ(other, nullptr);
}

TEST(MapView, PlanElementsCommandShowsTheNewPlan)
{
    ShownMap s;
    QTemporaryDir dir;
    const std::string path = dir.filePath("plan.map").toStdString();
    std::ofstream(path, std::ios::binary) << "10 20 A\r\n11 21\r\n\r\n12 22\r\n13 23\r\n";
    {
        std::lock_guard guard(s.map->mapLock);
        s.map->polygonLayers.push_back(std::make_unique<CPolygone>(CPolygone::KIND_PLAN));
        s.map->polygonLayers.back()->Add(1, 1);
    }
    s.context.planFile = path;
    s.view->RunCommand(mapcmd::ADD_PLAN_ELEMENTS);
    ASSERT_EQ(s.map->polygonLayers.size(), 2u); // the old plan went
    EXPECT_EQ(s.map->polygonLayers[0]->points[0]->label, "A");
    EXPECT_EQ(s.map->userMapFile, path);
    EXPECT_EQ(s.map->userMapEnabled, 1);

    std::vector<std::string> said;
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        said.push_back(text);
        return IDOK;
    });
    s.context.planFile = dir.filePath("none.map").toStdString();
    s.view->RunCommand(mapcmd::ADD_PLAN_ELEMENTS);
    EXPECT_EQ(said, (std::vector<std::string>{"Could not load user map file"}));
    EXPECT_EQ(s.map->polygonLayers.size(), 2u);

    // A plan the dialog wrote is on every map already: this one does not read it again.
    said.clear();
    s.context.appCommandResult = 1;
    s.view->RunCommand(mapcmd::ADD_PLAN_ELEMENTS);
    SetMessageBoxResponder(nullptr);
    EXPECT_TRUE(said.empty());
}
