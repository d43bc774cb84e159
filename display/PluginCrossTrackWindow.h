#pragma once
// The cross-track indicator mini window of a map: the indicator itself lives in
// the cross-track library, bound by name at construction; the window feeds it
// GPS positions with time, heading and units, starts logging when the vessel
// enters the line, finishes the line (logging, route coverage and state) when
// the library or the operator ends it, and carries the navigation bar with the
// route buttons.
//
// Threads: OnData/OnPosition run on the display's pump thread under the plug-in
// list lock; everything else on the UI thread. Tracking, the end-line request,
// the route option and the units are atomics; the position record is guarded
// by its own lock (pump thread and route changes). What the pump thread decides
// for the UI (start or stop logging, route buttons, route state) is queued to
// the UI thread: waiting there could deadlock with the display's mutex.
#include "display/PluginDataWindow.h"
#include "drivers/skelder/SkelderApi.h"
#include "platform/DynLib.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CNavDialogBar;
class CPluginCrossTrack;

// The owner-drawn indicator area: the library paints it, gets its keys and size.
class CCrossTrackArea : public QWidget
{
    Q_OBJECT
public:
    CCrossTrackArea(CPluginCrossTrack* owner, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    CPluginCrossTrack* m_owner;
};

class CPluginCrossTrack : public CPluginDataWindow
{
    DECLARE_SERIAL(CPluginCrossTrack)

public:
    static constexpr const char* TITLE = "Cross track indicator";
    static constexpr const char* MISSING_LIBRARY =
        "This project needs Skelder.dll, which is missing.\nPlease check your installation or re-install Varnok!";

    CPluginCrossTrack();
    // Joins the display's list.
    explicit CPluginCrossTrack(CPluginList* list);
    ~CPluginCrossTrack() override;

    // The library file every new window loads ("Skelder.dll"); tests point it elsewhere.
    static std::string& DefaultLibraryFile();

    // 1 bound, -1 failed (GetErrorText says why).
    int LoadLibrary(const std::string& fileName);
    void FreeLibrary();
    int IsLoaded() const { return m_loaded; }
    int GetIndicator() const { return m_indicator; }
    const std::string& GetErrorText() const { return m_errorText; }

    // Opens the window in `view` at `rect` (client coordinates, docked unless the
    // floating flag is set); 0 without library or indicator.
    int Create(QWidget* view, const QRect& rect);
    int CreateInView(void* view) override;

    void OnData(const double* values, int count) override;
    // One GPS position (longitude, latitude first), time in ms since 1970.
    virtual void OnPosition(const double* values, double timeMs, int count);

    // The active route; returns its forward azimuth in degrees 0..360.
    double SetRouteSegment(double startLon, double startLat, double endLon, double endLat, const std::string& name);
    void RequestLineEnd();
    void SetRouteOption(int option);
    void SetDisplayUnits(int units);

    int Start() override; // as "Resume"
    int Stop() override;  // as "Pause", and no line
    void DestroyWindow() override;
    void Serialize(CArchive& ar) override;

    void Paint(QPainter& p, const QRect& client) override;
    bool FillMenu(QMenu& menu) override;
    void OnDoubleClick() override;

    // Commands of the menu.
    void OnResume();
    void OnPause();
    void OnShowToolbar();
    void OnInstalledLayouts();
    void OnLoadLayout();
    void OnSaveLayout();
    // The indicator area's input.
    void DrawIndicator(QPainter& p);
    void OnAreaResized(int width, int height);
    void OnKeyDown(int key, int repeat, int flags);
    // 1 the first extra mouse button, 2 the second.
    void OnExtraButton(int button);

    int IsTracking() const { return m_tracking; }
    int IsLineEndRequested() const { return m_endLineRequest; }
    int IsToolbarShown() const { return m_toolbarShown; }
    CNavDialogBar* GetNavBar() const { return m_navBar; }
    CCrossTrackArea* GetArea() const { return m_area; }
    // A copy of the position record (its lock held).
    CrossTrackPosition GetRecord() const;
    // The survey-file part kept from a load without the library (marker included).
    const std::vector<char>& GetKeptPart() const { return m_keptPart; }
    int m_crossTrackSchemaRead = 0;

    // Stand-ins for the file dialogs in tests: the chosen path, empty for Cancel.
    std::function<std::string()> m_askOpenPath;
    std::function<std::string(std::string& description)> m_askSavePath;

private:
    void Construct();
    void LayOut();
    void SetRouteButtons(bool enable);
    // Runs fn on the UI thread; dropped when this window is gone by then.
    void PostToUi(std::function<void()> fn);
    void StartLoggingOnLineEntry(const CrossTrackPosition& record);
    void UpdateRouteCoverage(const CrossTrackPosition& record);
    static void FinishLine(const std::string& route, double coverage);

    HMODULE m_library = nullptr;
    int m_loaded = 0;
    std::string m_errorText = "Can not start Cross Track indicator";
    std::string m_libraryFile;
    std::string m_layoutFile;
    int m_indicator = 0;
    std::atomic<int> m_tracking{0};
    std::atomic<int> m_endLineRequest{0};
    std::atomic<int> m_routeOption{0};
    std::atomic<int> m_units{0};
    mutable std::mutex m_recordLock;
    CrossTrackPosition m_record{};
    CNavDialogBar* m_navBar = nullptr;
    CCrossTrackArea* m_area = nullptr;
    int m_toolbarShown = 1;
    bool m_editing = false;
    std::vector<char> m_keptPart;
    std::unique_ptr<QObject> m_uiContext;

    struct Functions
    {
        PFN_NewCrossIndicator newIndicator = nullptr;
        PFN_InitCrossIndicator init = nullptr;
        PFN_DeleteCrossIndicator remove = nullptr;
        PFN_AddPositionToCrossIndicator addPosition = nullptr;
        PFN_DrawCrossTrack draw = nullptr;
        PFN_EditCrossTrack edit = nullptr;
        PFN_CrossTrackKeyDown keyDown = nullptr;
        PFN_SetupCrossIndicatorLine setupLine = nullptr;
        PFN_SizeCrossIndicator size = nullptr;
        PFN_SetupLineWithAzimuth setupAzimuth = nullptr;
        PFN_SaveCrossTrackParams save = nullptr;
        PFN_LoadCrossTrackParams load = nullptr;
        PFN_SerializeCrossIndicator serialize = nullptr;
        PFN_SetNoLine noLine = nullptr;
        PFN_SetUnits setUnits = nullptr;
    } m_fn;
};

// Forward azimuth of a segment on WGS-84 in degrees, brought into 0..360.
double CrossTrackAzimuth(double startLon, double startLat, double endLon, double endLat);

// The cross-track windows on a display's list.
std::vector<CPluginCrossTrack*> CrossTrackWindows(const CPluginList& list);

// The map view's toggle: removes the list's cross-track window when it has one
// (0), else opens one docked in `owner` (1); -1 with the library missing, after
// the information box.
int ToggleCrossTrackWindow(QWidget* owner, CPluginList& list);
