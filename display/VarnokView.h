#pragma once
// The chart window's view: shows one CSlotWnd, draws it on two threads of its
// own (new samples, full redraws) into an off-screen surface, and turns keys,
// wheel, mouse drags and the context menu into slot-window commands.
//
// Threads: the new-data and redraw threads draw into the surface under the
// drawing lock and post a queued update; the paint handler only copies the
// surface (and draws the drag line over it). The threads wait (for lines,
// requests, the display's gates) outside the lock and hold it only while the
// ring is written or read and the surface drawn, so a paint never waits for
// a device. The UI thread takes the drawing
// lock for layout changes (size, borders, properties). The stop flags, the
// incremental-valid flag and the display pointer are atomic. The auto-centre
// tick runs on its timer thread and only sets flags and the redraw event.
#include "display/ChartViewBase.h"
#include "display/DocumentFrameView.h"
#include "platform/PeriodicTimer.h"
#include "platform/Sync.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CCloneSource;
class CDeviceArray;
class QMenu;
class CCloneWnd;
class CPluginDigitWindow;
class CPluginHorizonWindow;
class CHorizonDlg;
class CSampleRing;
class CSlot;
class CSlotWnd;

// Commands of the chart view.
constexpr int ID_SLOT_NEXT = 32776;
constexpr int ID_SLOT_PREV = 32789;
constexpr int ID_SLOT_ZOOM_OUT = 32777;
constexpr int ID_SLOT_ZOOM_IN = 32778;
constexpr int ID_WINDOW_ZOOM_OUT = 32791;
constexpr int ID_WINDOW_ZOOM_IN = 32793;
constexpr int ID_EVERY_ZOOM_OUT = 32792;
constexpr int ID_EVERY_ZOOM_IN = 32794;
constexpr int ID_SLOT_CENTER = 32779;
constexpr int ID_WINDOW_CENTER = 32782;
constexpr int ID_EVERY_CENTER = 32781;
constexpr int ID_DISPLAY_SLOTS = 32788;
constexpr int ID_SLOT_SETTINGS = 32826;
constexpr int ID_ASK_GPS_FLAG = 32854;
constexpr int ID_ASK_FISH_FLAG = 32852;
constexpr int ID_LIST_FLAGS = 32822;
constexpr int ID_SAVE_SLOTS = 124;
constexpr int ID_WINDOW_PROPERTIES = 242;

// The chart window's own menu entries in menu order (0 is a separator), and the
// text of one of them: the arrow keys named follow the layout.
const std::vector<int>& ChartMenuCommands();
std::string ChartMenuText(int id, bool verticalLayout);

// Channel values at a time, interpolated between the two ring records around
// it (newest first); values the ring lacks stay 0.0. 1 when a pair was found.
int InterpolateAtTime(CSampleRing* ring, double timeMs, double values[4], int* newer = nullptr,
                      int* older = nullptr);
// Where a GPS flag at a time goes on the plotted GPS track: the first two
// values interpolated between the records around it. None where either
// record says the receiver had no fix (a quality of 0 in the third value).
enum class GpsTrackPlace
{
    Found,
    NoRecords, // no two records around the time
    NoFix,
};
GpsTrackPlace GpsTrackPositionAt(CSampleRing* track, double timeMs, double& x, double& y);
// The auto-centre period, capped so that no setting wraps or never fires: 0 when off.
long long AutoCenterPeriodMs(int minutes);

class CVarnokView : public QWidget, public CDocumentFrameView<CVarnokView, CChartViewBase>
{
    Q_OBJECT

public:
    explicit CVarnokView(QWidget* parent = nullptr);
    ~CVarnokView() override;

    // Binds to the survey's selected device's active display; nothing without one.
    void OnInitialUpdate();
    // Binds to this display and starts drawing.
    void Bind(CSlotWnd* display);
    CSlotWnd* GetDisplay() const { return m_display.load(); }
    // Stops drawing, bounded; the display is let go.
    void Unbind();

    // Runs a view command; false when the id is not the view's.
    bool RunCommand(int id);
    // A chart menu entry's text in the shown display's layout.
    std::string MenuText(int id) const;
    // The command a key runs in the current layout, or 0.
    int CommandForKey(int key, Qt::KeyboardModifiers modifiers) const;

    // --- CChartViewBase
    void PostCommand(int id) override;
    void RequestFullRedraw() override;
    void InvalidateView() override;
    void SetCursorShape(int shape) override;
    bool IsWindowAlive() const override { return true; }
    void SetTitle(const std::string& title) override;
    void ApplyFramePlacement(const WindowPlacementRecord& placement) override;
    void SetReferenceRect(const WndRect& rect) override { m_referenceRect = rect; }
    void CloseByProgram() override;
    int StartAutoCenterTimer(int minutes) override;
    bool IsControlDown() const override;
    void SetSlotUnderMouse(CSlot* slot) override { m_slotUnderMouse = slot; }
    std::recursive_mutex* GetDrawingLock() override { return &m_drawLock; }

    // --- for tests and the benchmark
    void SetTimerClock(ITimerClock* clock) { m_timerClock = clock; }
    bool IsAutoCenterRunning() const { return m_autoCenter != nullptr; }
    long long GetAutoCenterPeriod() const { return m_autoCenterPeriod; }
    int IsIncrementalValid() const { return m_incrementalValid.load(); }
    int GetFullRedrawCount() const { return m_fullRedraws.load(); }
    // A copy of what the view shows.
    QImage GrabSurface();
    int GetDraggedBorder() const { return m_draggedBorder; }
    CSlot* GetSlotUnderMouse() const { return m_slotUnderMouse; }
    const WndRect& GetReferenceRect() const { return m_referenceRect; }
    // Plug-in windows follow the view's size (skipped without a reference size).
    void ScalePluginWindows(int width, int height);

    // The flag commands: channel values, position, label, then AddFlag.
    void OnSetGpsFlag();
    void OnSetFishFlag();
    void AskFlagLabel(int kind);
    void OnSaveSlots();
    int SaveSlotsTo(const std::string& path);
    void OnSlotSettings();
    void OnDisplaySlots();

    // --- mini windows and clones (VarnokViewPlugins.cpp)
    CPluginDigitWindow* OnMiniWindow();
    // `run` stands in for exec of the options dialog in tests.
    CPluginHorizonWindow* OnHorizon(const std::function<int(CHorizonDlg&)>& run = {});
    CCloneWnd* OnCloneWindow();
    // Null: every clone's rectangle goes to the display's saved list and the
    // clone closes (survey closing); else the clone leaves the list.
    void RemoveCloneWindow(CCloneWnd* clone) override;
    void StopPluginWindows() override;
    // The clones saved with the display, opened again.
    void OpenSavedClones();
    const std::vector<QPointer<CCloneWnd>>& GetClones() const { return m_clones; }
    void AddPluginCommands(QMenu& menu);
    // Clones stop copying once the view goes.
    void DetachCloneSource();
    // Closes every clone of this view without keeping its place (the display
    // it mirrors is going).
    void CloseClones();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void DrawNewDataThread();
    void RedrawThread();
    void StopThreads();
    void KillAutoCenterTimer();
    void LayoutSurface();
    void PostUpdate();
    int SetFlag(int kind);
    // The position of a flag of the kind at the time; false, the operator
    // told why, when it has none (nothing said without a GPS track or an
    // interpolator device at all, as the commands then offer no flag).
    bool FlagPosition(int kind, double timeMs, double& x, double& y);
    static void SayWhyNoFlag(int kind, GpsTrackPlace place);

    std::atomic<CSlotWnd*> m_display{nullptr};
    std::recursive_mutex m_drawLock;
    QImage m_surface;
    CEvent m_redrawEvent{true, false};
    CEvent m_stopEvent{true, false};
    std::atomic<int> m_stopNewData{0};
    std::atomic<int> m_stopRedraw{0};
    std::atomic<int> m_newDataDone{1};
    std::atomic<int> m_redrawDone{1};
    std::atomic<int> m_incrementalValid{1};
    std::atomic<int> m_fullRedraws{0};
    std::atomic<int> m_updatePosted{0};
    std::thread m_newDataThread;
    std::thread m_redrawThread;
    std::unique_ptr<CPeriodicTimer> m_autoCenter;
    ITimerClock* m_timerClock = nullptr;
    long long m_autoCenterPeriod = 0;
    int m_autoCenterMinutes = 1;
    CSlot* m_slotUnderMouse = nullptr;
    CSlot* m_draggedSlot = nullptr;
    int m_draggedBorder = -1;
    int m_dragLine = -1; // client position of the border drag line
    WndRect m_referenceRect{-1, -1, -1, -1};
    bool m_bound = false;
    bool m_initialised = false;
    std::shared_ptr<CCloneSource> m_cloneSource;
    std::vector<QPointer<CCloneWnd>> m_clones;
};
