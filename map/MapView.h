#pragma once
// The window of a map: shows the picture its map engine draws, keeps it alive
// on two drawing threads (new fixes, full redraws), runs zoom, pan, fit and
// centre commands on a one-shot worker, and turns menus, keys, mouse and the
// context menu into map and route commands.
//
// Threads: the drawing threads paint into the view's working surface under
// drawLock and hand a finished copy to the paint handler (its own small
// lock), then post an update; they never touch the widget. The worker runs
// one map operation under the map's mapLock. RedrawView, GetDrawLock,
// GetClientRect and ShowPicture may be called from any thread; everything
// else runs on the UI thread. Stop flags, pictureValid and the map pointer
// are atomic.
#include "display/DocumentFrameView.h"
#include "map/MapViewLink.h"
#include "map/MapWnd.h"
#include "platform/Sync.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CCloneSource;
class CCloneWnd;
class CNavHelpDlg;
class CPluginDigitWindow;
class QMenu;
class QLabel;

// Commands of the map view.
namespace mapcmd {
constexpr int ZOOM_IN_XY = 32802, ZOOM_OUT_XY = 32803, ZOOM_IN_X = 32799, ZOOM_OUT_X = 32798;
constexpr int ZOOM_IN_Y = 32800, ZOOM_OUT_Y = 32801;
constexpr int PAN_EAST = 32834, PAN_WEST = 32835, PAN_NORTH = 32836, PAN_SOUTH = 32837;
constexpr int FIT_ALL_ROUTES = 32929, FIT_ACTIVE_ROUTE = 32925, TOGGLE_ORIENTATION = 32893;
constexpr int AUTO_SCROLL = 32804, DISPLAY = 32788, HIDE_TRACK = 32842, SHOW_TRACK = 32843;
constexpr int MEASURE = 32916, ADD_PLAN_ELEMENTS = 32817, TRACK_PLOTS = 32827, CLONE_VIEW = 32907;
constexpr int SAVE_LAYOUT = 125, SURVEY_ROUTES = 32892, SELECT_CLOSEST_ROUTE = 32896;
constexpr int NEXT_ROUTE = 32910, PREVIOUS_ROUTE = 32913, SET_ROUTE = 118, STOP_ROUTE = 122;
constexpr int REVERSE_ROUTE = 123, CROSS_TRACK = 117, MAP_FLAG = 32824, EDIT_MAP_FLAG = 32935;
constexpr int GPS_FLAG = 32854, FISH_FLAG = 32852, USER_FLAGS = 32822, MINI_WINDOW = 32859;
constexpr int REMOVE_MINI_WINDOWS = 32863, HORIZON = 32963, AUTO_LOGGING = 32856;
constexpr int UNITS_FEET = 32848, UNITS_METERS = 32847, MOUSE_HELP = 32903, NOTHING = 32858;
} // namespace mapcmd

// One entry of the map window's menu bar: the top-level menu it goes in
// ("&File", "&Configure", "&View", "&Flags", "&Help"), 0 for a separator.
struct MapMenuEntry
{
    const char* menu;
    int id;
    const char* text;
};
const std::vector<MapMenuEntry>& MapMenuEntries();

// The orientation shown at the end of the main window's title while
// automatic logging is on: the title without a former suffix, then the new one.
std::string AutologTitle(const std::string& title, int enabled, int source);

class CMapView : public QWidget, public CDocumentFrameView<CMapView, CMapViewLink>
{
    Q_OBJECT

public:
    explicit CMapView(QWidget* parent = nullptr);
    ~CMapView() override;

    // Binds to the pending survey-plan map, else to the open survey's active
    // display of its selected device; nothing without one.
    void OnInitialUpdate();
    // Binds to this map and starts the threads (the drawing thread only for a
    // map with a device).
    void Bind(CMapWnd* map);
    CMapWnd* GetMap() const { return m_map.load(); }
    // Stops the threads and the worker (bounded), closes owned windows, saves
    // the map's look and lets go of the map (a survey-plan map is freed).
    void OnDestroy();

    // One menu, key or context-menu command; false when it is not the view's.
    bool RunCommand(int id);
    // The plan file in place of the map's plan, drawn; one that cannot be
    // read is told to the operator.
    void ShowPlanFile(const std::string& path);
    // The command a key runs, or 0.
    static int CommandForKey(int key, Qt::KeyboardModifiers modifiers);
    // Enabled and checked states of a menu command.
    bool IsCommandEnabled(int id) const;
    bool IsCommandChecked(int id) const;
    // Starts the worker for one map operation; false (dropped) while one runs.
    bool QueueMapCommand(CMapWnd::Operation op);
    // Waits for a running map operation to end (traced when it is slow) and
    // joins the worker.
    void WaitForWorker();

    void ScaleChildWindows();
    void UpdateAutologTitle();
    // Null: every clone's rectangle goes to the map's saved list and the clone
    // closes; else that clone leaves the list.
    void CloseCloneWindows(CCloneWnd* clone = nullptr) override;
    void StopPluginWindows() override;
    CCloneWnd* OnCloneView();
    CPluginDigitWindow* OnMiniWindow();
    const std::vector<QPointer<CCloneWnd>>& GetCloneWindows() const { return cloneWindows; }

    // Route commands.
    void OnSelectClosestRoute();
    int ActivateAdjacentRoute(int direction);
    void OnSetRoute();
    void ApplyActiveRoute(const double ends[4], const std::string& name);
    void OnReverseRoute();
    void OnStopRoute();
    // Flags.
    void OnSetMapFlag();
    void OnSetEditMapFlag();
    void OnSetGpsFlag();
    void OnSetFishFlag();
    void OnAutoLogging();
    void OnTrackPlots();
    void OnMouseHelp();
    void OnSaveLayout();
    int SaveLayoutTo(const std::string& path);

    // The context menu for a click at a client point; null when none is shown.
    // The caller runs and deletes it.
    QMenu* BuildContextMenu(const QPoint& clientPos);

    // --- CMapViewLink
    void RedrawView() override;
    std::recursive_mutex& GetDrawLock() override { return drawLock; }
    bool IsWindowAlive() const override { return m_alive.load() != 0; }
    void SetDocumentTitle(const std::string& title) override;
    void CloseFrame() override;
    bool ApplyFramePlacement(const WindowPlacementRecord& placement) override;
    bool GetClientRect(WndRect& rect) const override;
    void ShowPicture(const QImage& picture) override;
    void* GetPluginParent() override { return static_cast<QWidget*>(this); }
    int SetIndicatorRoute(double startLon, double startLat, double endLon, double endLat,
                          const std::string& name) override;
    void StopIndicators() override;

    // --- for tests
    QImage GrabPicture() const;
    int IsPictureValid() const { return pictureValid.load(); }
    bool AreThreadsRunning() const { return m_drawThread.joinable() || m_redrawThread.joinable(); }
    std::string GetToolTipText() const { return m_toolTipText; }
    const WndRect& GetLastClientRect() const { return lastClientRect; }
    int GetCursorMode() const { return cursorMode; }
    int IsChordHandled() const { return chordHandled; }
    const std::string& GetPendingRouteName() const { return pendingRouteName; }
    CNavHelpDlg* GetNavHelp() const { return navHelp; }
    // The mouse-help window closes.
    void ForgetNavHelp(CNavHelpDlg* help)
    {
        if (navHelp == help)
            navHelp = nullptr;
    }
    int GetFullRedrawCount() const { return m_fullRedraws.load(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void DrawThread();
    void RedrawThread();
    void StopThreads();
    // Joins thread once done() holds, waking it with wake() meanwhile.
    static void FinishThread(std::thread& thread, const std::function<bool()>& done, const char* name,
                             const std::function<void()>& wake);
    void PostUpdate();
    // Under drawLock: the working surface at the client size, and its copy
    // handed to the paint handler.
    QPainter* BeginSurface();
    void Publish();
    void OnLButtonUp(const QPoint& pt, Qt::KeyboardModifiers mods, Qt::MouseButtons buttons);
    void OnRButtonUp(const QPoint& pt, Qt::MouseButtons buttons);
    void OnMouseMove(const QPoint& pt, Qt::KeyboardModifiers mods, Qt::MouseButtons buttons);
    void SetToolTipText(const std::string& text, const QPoint& at);
    void AddFlagAt(double lon, double lat, double timeMs, const std::string& text, int nameOnly);
    void RedrawAfterChange();

    // Fields of the view.
    int cursorMode = 0;
    std::string m_toolTipText;
    QLabel* toolTip = nullptr;
    std::atomic<int> stopDrawThread{0};
    std::atomic<int> stopRedrawThread{0};
    std::thread m_drawThread;
    std::thread m_redrawThread;
    std::thread m_worker;
    CEvent redrawEvent{true, false};
    CEvent m_stopEvent{true, false};
    std::atomic<int> pictureValid{0};
    std::recursive_mutex drawLock;
    std::atomic<CMapWnd*> m_map{nullptr};
    WndRect lastClientRect{-1, -1, -1, -1};
    int lastMouseX = -1000, lastMouseY = -1000;
    int chordHandled = 0;
    CNavHelpDlg* navHelp = nullptr;
    double pendingRouteEnds[4] = {-9999.0, -9999.0, -9999.0, -9999.0};
    std::string pendingRouteName;
    std::vector<QPointer<CCloneWnd>> cloneWindows;

    // Surfaces: the working one the threads paint (drawLock) and the shown copy.
    QImage m_work;
    mutable std::mutex m_showLock;
    QImage m_shown;
    std::atomic<int> m_clientW{0}, m_clientH{0};
    std::atomic<int> m_updatePosted{0};
    std::atomic<int> m_drawDone{1}, m_redrawDone{1};
    std::atomic<int> m_fullRedraws{0};
    std::atomic<int> m_alive{0};
    bool m_ownPaint = false;
    bool m_initialised = false;
    bool m_planMap = false;
    bool m_destroyed = false;
    bool m_mapClosing = false;
    std::shared_ptr<CCloneSource> m_cloneSource;
};

// Every open map view, in window order (UI thread).
std::vector<CMapView*> AllMapViews();
// The survey's "apply to every map" commands: 0 toggle orientation, 1 select
// closest route, 2 next route, 3 previous route, 4 reverse route, 5 stop
// route, 6 fit all routes, 7 fit active route.
void RunOnEveryMapView(int command);
// A plan file just made, shown on every open map (UI thread).
void ShowPlanOnEveryMapView(const std::string& path);
