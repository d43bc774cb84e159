/*
 * Builds the program's main window and keeps its menus, status bar panes and data bar in step with
 * the survey. Menu commands are registered by id in two maps, one for the action and one for the
 * handler, and Dispatch asks the application's rule again before it runs a handler. OnIdle drives
 * the refresh, from a one-second timer and from the event loop about to sleep. Messages posted by
 * other parts arrive in HandleMessage, which drops those meant for a survey that is no longer
 * open. Closing goes through closeEvent, whether the user or the unattended close starts it.
 */
#include "MainFrame.h"

#include "display/VarnokView.h"
#include "map/MapView.h"

#include <QMdiSubWindow>

#include "AppCommands.h"
#include "DiskSpaceProbe.h"
#include "app/survey/OpenSurvey.h"
#include "RecentFileList.h"
#include "VarnokApp.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/DataBar.h"
#include "display/DataBarSource.h"
#include "display/SlotWnd.h"
#include "display/WndPlacement.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "map/MapWnd.h"
#include "platform/NumberText.h"
#include "platform/Profile.h"
#include "platform/Trace.h"
#include "platform/ui/StringDecode.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMessageBox>
#include <QPushButton>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by the constructor and cleared by the destructor, so Instance() gives nullptr before the
// frame exists and after it is gone.
CMainFrame* g_pMainFrame = nullptr;

const char kReady[] = "Ready";
const char kNoPos[] = "no pos";
// How often a posted command looks again whether the box it waits for is gone.
constexpr int kPostedCommandRetryMs = 100;

// The id is how CreateStatusBar finds a pane's index again; the initial text stands until
// something writes the pane, which for Lon and Lat is the first ShowStatusPosition.
struct PaneDef
{
    UINT id;
    const char* initial;
};
// After the prompt pane, in this order.
const PaneDef kPanes[] = {
    {ID_INDICATOR_PRINTING, "Printing"}, {ID_INDICATOR_LON, "Lon"},       {ID_INDICATOR_LAT, "Lat"},
    {ID_INDICATOR_LINE, "Line"},         {ID_INDICATOR_UNITS, "meters"},  {ID_INDICATOR_DATE, "Date"},
    {ID_INDICATOR_TIME, "Time"},         {ID_INDICATOR_DISK, "Disk"},     {ID_INDICATOR_MEM, "mem"},
    {ID_INDICATOR_LOGGING, "No logging"},
};

// Formats in local time. strftime returns 0 when the text does not fit the buffer, and the result
// is then an empty string.
std::string TimeText(time_t now, const char* format)
{
    struct tm tmv{};
    localtime_r(&now, &tmv);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, format, &tmv);
    return std::string(buf, n);
}

// Modes 1 and 2 are passed on to FormatCoordinate; every other value, 0 included, gives decimal
// degrees with 6 places.
std::string CoordinateText(double v, int mode)
{
    if (mode == 1 || mode == 2)
        return FormatCoordinate(v, mode);
    return FormatFixed(v, 6);
}

} // namespace

// The minutes count only in mode 1, where 0 or less reads "Print in <1min" and 5 reads "Print in 5
// min.". Any mode other than 1 and 2 reads as off.
std::string FormatPrintingPane(int mode, int minutes)
{
    if (mode == 1) {
        if (minutes < 1)
            return "Print in <1min";
        char buf[48];
        std::snprintf(buf, sizeof buf, "Print in %d min.", minutes);
        return buf;
    }
    if (mode == 2)
        return "Print on flag";
    return "Printing OFF";
}

std::string FormatLinePane(bool haveSurvey, int line)
{
    if (!haveSurvey)
        return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "Line %d", line);
    return buf;
}

std::string FormatUnitsPane(int surveyUnits) { return surveyUnits == 1 ? "feet" : "meters"; }

std::string FormatDatePane(time_t now) { return TimeText(now, "%m/%d/%y"); }

std::string FormatTimePane(time_t now) { return TimeText(now, "%X"); }

std::string FormatLoggingPane(bool logging) { return logging ? "LOGGING" : "Logging OFF"; }

std::string FormatMemPane(long long freeKb)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "Mem Free %lld Kb", freeKb);
    return buf;
}

// Takes MemAvailable when the file has it. Otherwise it adds free, buffers and cached memory:
// 1000, 200 and 3000 give 4200. A file that cannot be opened gives 0.
long long AvailableMemoryKb(const std::string& meminfoPath)
{
    std::FILE* f = std::fopen(meminfoPath.c_str(), "re");
    if (!f)
        return 0;
    // The -1 tells a missing MemAvailable line from one that says 0; only the missing one leads to
    // the sum.
    long long available = -1, free = 0, buffers = 0, cached = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        char key[64];
        long long kb = 0;
        // The width 63 leaves room for the terminating zero in key. A line without a colon and a
        // number is skipped, and the unit after the number is ignored.
        if (std::sscanf(line, "%63[^:]: %lld", key, &kb) != 2)
            continue;
        const std::string k = key;
        if (k == "MemAvailable")
            available = kb;
        else if (k == "MemFree")
            free = kb;
        else if (k == "Buffers")
            buffers = kb;
        else if (k == "Cached")
            cached = kb;
    }
    std::fclose(f);
    return available >= 0 ? available : free + buffers + cached;
}

// The buffer holds 599 characters and the terminator; a longer folder name is cut off at the end,
// not written past it.
std::string FormatDiskPane(unsigned long long freeMb, const std::string& where)
{
    char buf[600];
    std::snprintf(buf, sizeof buf, "%llu Mb Free on %s", freeMb, where.c_str());
    return buf;
}

// Finds the nearest existing folder at or above the survey path, since the survey's own folder or
// file may not be there yet. With only /data/surveys present, "/data/surveys/new/a.dat" loses
// "a.dat", then "new", and gives "/data/surveys".
std::string DiskPaneFolder(const std::string& surveyPath)
{
    // Network shares ("\\server") and Windows drive paths have no file system
    // here: like a path without a drive they report the current folder.
    if (surveyPath.size() >= 2 && surveyPath[0] == '/') {
        std::string folder = surveyPath;
        struct stat st{};
        while (!folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            const size_t p = folder.find_last_of('/');
            // A slash at position 0 means the parent is the root; substr(0, 0) would give an empty
            // string instead of "/".
            folder = p == 0 || p == std::string::npos ? "/" : folder.substr(0, p);
            if (folder == "/")
                break;
        }
        return folder.empty() ? "/" : folder;
    }
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/");
}

// Climbs from the folder for as long as the parent is on the same device, and stops at the last
// folder before the device number changes. With a disk mounted on /data, "/data/a/b" gives
// "/data". A folder that cannot be examined is returned unchanged.
std::string MountPointOf(const std::string& folder)
{
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0)
        return folder;
    std::string cur = folder;
    while (cur != "/") {
        const size_t p = cur.find_last_of('/');
        const std::string parent = p == 0 || p == std::string::npos ? "/" : cur.substr(0, p);
        struct stat pst{};
        if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev)
            break;
        cur = parent;
    }
    return cur;
}

// An unknown code gives an empty text, which OnChartPrinterError takes as nothing to show.
std::string ChartPrinterErrorText(WPARAM code)
{
    switch (code) {
    case 1: return "Printer is out of paper";
    case 2: return "Printer is not on line";
    case 3: return "Could not allocate memory for printer buffer";
    case 4: return "Could not open parallel port for printer. Check if ZarazeD28 is properly installed.";
    case 5: return "Printer can not handle this Chart speed.\nPlease reduce chart speed under printer settings";
    default: return {};
    }
}

CMainFrame::CMainFrame()
{
    setWindowTitle(QStringLiteral("Varnok"));
    setObjectName(QStringLiteral("VarnokClass"));
    g_pMainFrame = this;
}

// The registered message handler captures this frame, so it has to be unregistered here. The
// shared handle and the instance pointer are cleared only if they still belong to this frame, so
// that another frame's entries are left alone.
CMainFrame::~CMainFrame()
{
    if (m_hWnd != NULL_HWND) {
        if (GetMainWindowHandle() == m_hWnd)
            SetMainWindowHandle(NULL_HWND);
        UnregisterMessageTarget(m_hWnd);
    }
    if (g_pMainFrame == this)
        g_pMainFrame = nullptr;
}

CMainFrame* CMainFrame::Instance() { return g_pMainFrame; }

// The message target is registered last, when the menus, panes and data bar that the handlers use
// are in place. An early FALSE leaves the frame without a registered handle, which the destructor
// allows for.
BOOL CMainFrame::LoadFrame()
{
    m_pMdiArea = new QMdiArea(this);
    setCentralWidget(m_pMdiArea);
    CreateMenus();
    if (!CreateStatusBar())
        return FALSE;
    m_pDataBar = new CDataBar;
    if (!m_pDataBar->Create(this, IDD_DATABAR, 0, AFX_IDW_DATA_BAR, 1))
        return FALSE;
    CVarnokApp* app = GetVarnokApp();
    if (app && !app->m_bShowDataBar)
        m_pDataBar->hide();

    m_hWnd = RegisterMessageTarget([this](UINT msg, WPARAM w, LPARAM l) { HandleMessage(msg, w, l); });
    SetMainWindowHandle(m_hWnd);
    resize(1024, 700);
    return TRUE;
}

// Pane 0 is the prompt; it takes the stretch and so all the width the others leave. The rest are
// permanent widgets, which Qt keeps at the right-hand side, and follow in the order of kPanes.
BOOL CMainFrame::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    if (!bar)
        return FALSE;
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(true);
    auto* prompt = new QLabel(QString::fromLatin1(kReady), bar);
    prompt->setObjectName(QStringLiteral("pane0"));
    bar->addWidget(prompt, 1);
    m_panes.push_back({ID_SEPARATOR, prompt});
    for (const auto& def : kPanes) {
        auto* label = new QLabel(QString::fromLatin1(def.initial), bar);
        label->setObjectName(QStringLiteral("pane%1").arg(def.id));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setAlignment(Qt::AlignCenter);
        bar->addPermanentWidget(label);
        m_panes.push_back({def.id, label});
    }
    // The indexes are looked up by id, so entries of kPanes can be moved without touching the code
    // that writes the panes.
    for (int i = 0; i < static_cast<int>(m_panes.size()); ++i) {
        switch (m_panes[i].id) {
        case ID_INDICATOR_DATE: m_nDatePane = i; break;
        case ID_INDICATOR_TIME: m_nTimePane = i; break;
        case ID_INDICATOR_LINE: m_nLinePane = i; break;
        case ID_INDICATOR_DISK: m_nDiskPane = i; break;
        case ID_INDICATOR_MEM: m_nMemPane = i; break;
        case ID_INDICATOR_LON: m_nLonPane = i; break;
        case ID_INDICATOR_LAT: m_nLatPane = i; break;
        case ID_INDICATOR_PRINTING: m_nPrintingPane = i; break;
        case ID_INDICATOR_LOGGING: m_nLoggingPane = i; break;
        case ID_INDICATOR_UNITS: m_nUnitsPane = i; break;
        default: break;
        }
    }
    m_diskProbe = std::make_unique<CDiskSpaceProbe>();
    m_pPaneTimer = new QTimer(bar);
    m_pPaneTimer->setInterval(1000);
    // Two sources drive OnIdle. The timer forces a full refresh every 1000 ms even when nothing
    // happens; the dispatcher's signal comes each time the loop is about to wait, which can be
    // very often, so that call is not forced and OnIdle may skip it.
    connect(m_pPaneTimer, &QTimer::timeout, this, [this] { OnIdle(true); });
    m_pPaneTimer->start();
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { OnIdle(false); });
    UpdatePanes();
    return TRUE;
}

// Records the action under its id, which is how CommandAction and UpdateCommandChecks reach it. An
// id added twice would leave only the later action in the map. The caller connects the trigger.
QAction* CMainFrame::AddCommand(QMenu* menu, UINT id, const QString& text, const QString& prompt)
{
    QAction* a = menu->addAction(text);
    a->setStatusTip(prompt);
    a->setData(id);
    m_commands[id] = a;
    return a;
}

namespace {

using AppHandler = std::function<void(CVarnokApp&)>;

// Wraps a member function of the application, so that the menu tables can hold such functions and
// lambdas in the same handler field.
AppHandler Call(void (CVarnokApp::*fn)())
{
    return [fn](CVarnokApp& app) { (app.*fn)(); };
}

} // namespace

// Turns a table into menu entries. An entry with id 0, written {} in the tables, becomes a
// separator. Everything else gets its handler stored under its id, so that a click and a shortcut
// both end in Dispatch.
void CMainFrame::AddAppCommands(QMenu* menu, const std::vector<MenuCommandDef>& commands)
{
    for (const MenuCommandDef& c : commands) {
        if (c.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* a = AddCommand(menu, c.id, tr(c.text), tr(c.prompt));
        if (c.key && *c.key)
            a->setShortcut(QKeySequence(QString::fromLatin1(c.key)));
        // UpdateCommandChecks sets a check mark only on checkable actions, so the two unit
        // commands must be made checkable here to show which one is in use.
        if (c.id == ID_UNITS_METERS || c.id == ID_UNITS_FEET)
            a->setCheckable(true);
        const UINT id = c.id;
        m_handlers[id] = c.handler;
        // Only the id is captured; the handler is looked up when the command is triggered, so a
        // replaced or erased entry takes effect at once.
        connect(a, &QAction::triggered, this, [this, id] { Dispatch(id); });
    }
}

// Gives nullptr when no subwindow is active and also when the active one holds another kind of
// view. Callers use that to choose between chart and map.
CVarnokView* CMainFrame::ActiveChartView() const
{
    QMdiSubWindow* active = m_pMdiArea ? m_pMdiArea->activeSubWindow() : nullptr;
    return active ? qobject_cast<CVarnokView*>(active->widget()) : nullptr;
}

CMapView* CMainFrame::ActiveMapView() const
{
    QMdiSubWindow* active = m_pMdiArea ? m_pMdiArea->activeSubWindow() : nullptr;
    return active ? qobject_cast<CMapView*>(active->widget()) : nullptr;
}

// Chooses whose values the data bar shows. A chart gives its display with the limit left at -1; a
// map gives itself and its device's channel count, but only once it has a device. In all other
// cases the source is set to nullptr, so the bar does not keep pointing at a view that is no
// longer current.
void CMainFrame::FeedDataBar()
{
    // The current window, not the keyboard focus: the bar shows values from
    // the start and while a dialog or the menu has the keys. A view taking the
    // focus is the current window, so its own focus hook agrees.
    QMdiSubWindow* current = m_pMdiArea ? m_pMdiArea->currentSubWindow() : nullptr;
    QWidget* view = current ? current->widget() : nullptr;
    CDisplay* source = nullptr;
    int limit = -1;
    if (auto* chart = qobject_cast<CVarnokView*>(view)) {
        source = chart->GetDisplay();
    } else if (auto* mapView = qobject_cast<CMapView*>(view)) {
        CMapWnd* map = mapView->GetMap();
        if (map && map->GetDevice()) {
            source = map;
            limit = map->GetDevice()->GetChannelCount();
        }
    }
    SetDataBarSource(source);
    SetDataBarCellLimit(limit);
}

void CMainFrame::RunChartViewCommand(int id)
{
    if (CVarnokView* view = ActiveChartView())
        view->RunCommand(id);
}

// The common path of the table commands, for clicks, shortcuts and posted commands. A command is
// dropped silently when there is no application, no usable handler or the rule says no. After the
// handler, a forced OnIdle shows its effect without waiting for the timer.
void CMainFrame::Dispatch(UINT id)
{
    CVarnokApp* app = GetVarnokApp();
    const auto it = m_handlers.find(id);
    // an accelerator may arrive before the menu was refreshed: ask the rule again
    if (!app || it == m_handlers.end() || !it->second || !app->QueryCommand(id).enabled)
        return;
    // a copy: the handler may rebuild the recent surveys' entries
    const std::function<void(CVarnokApp&)> handler = it->second;
    handler(*app);
    OnIdle(true);
}

// Builds all menus once. Commands from the tables go through Dispatch. The chart's and the map's
// own entries are added to the same menus as hidden actions and kept in separate lists, because
// their state comes from the active view and not from the application's rules.
void CMainFrame::CreateMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    // The fields of each entry are the id, the menu text, the status bar prompt, the shortcut
    // (empty for none) and the handler.
    AddAppCommands(file, {
        {ID_FILE_NEW, "&Start New Survey", "Create a new survey", "Ctrl+N", Call(&CVarnokApp::OnStartNewSurvey)},
        {ID_CONTINUE_SURVEY, "&Continue Existing Survey", "Open a survey and go on with it", "Ctrl+C",
         Call(&CVarnokApp::OnContinueExistingSurvey)},
        {ID_SURVEY_WIZARD, "Survey Wizard...", "Set up a survey step by step", "",
         [](CVarnokApp& a) { a.OnSurveyWizard(0); }},
        {ID_GPS_SURVEY_WIZARD, "GPS/Dravik Survey Wizard...", "Set up a GPS survey step by step", "",
         [](CVarnokApp& a) { a.OnSurveyWizard(1); }},
        {ID_CREATE_SURVEY_PLAN, "C&reate survey plan...", "Draw a survey plan on a map", "",
         Call(&CVarnokApp::OnCreateSurveyPlan)},
        {ID_PLAYBACK_SURVEY, "&Play back survey", "Play a recorded survey back", "", Call(&CVarnokApp::OnPlayBackSurvey)},
        {ID_USER_FLAGS, "&User flags...", "List, edit, load, save and export the user flags", "", Call(&CVarnokApp::OnUserFlags)},
        {ID_ADD_PLAN_ELEMENTS, "&Add plan elements....", "Import plan elements into the map", "",
         [this](CVarnokApp& a) {
             // an active map view takes the command first, so it shows the new plan
             if (CMapView* map = ActiveMapView())
                 map->RunCommand(mapcmd::ADD_PLAN_ELEMENTS);
             else
                 a.OnAddPlanElements();
         }},
        {},
        {ID_START_LOGGING, "&Start Logging", "Start recording data", "Ctrl+S", Call(&CVarnokApp::OnStartLogging)},
        {ID_STOP_LOGGING, "&Stop Logging", "Stop recording data", "Ctrl+E", Call(&CVarnokApp::OnStopLogging)},
        {ID_START_PRINTING, "Start direct &Printing", "Start the chart printer", "Ctrl+P",
         Call(&CVarnokApp::OnStartDirectPrinting)},
        {ID_STOP_PRINTING, "Stop direct &Printing", "Stop the chart printer", "Ctrl+L",
         Call(&CVarnokApp::OnStopDirectPrinting)},
        {ID_WINDOWS_PRINTING, "Start Pa&ge Printing...", "Lay out and print pages", "Ctrl+W",
         Call(&CVarnokApp::OnWindowsPrinting)},
        {ID_TERMINATE_SURVEY, "&Terminate Survey", "Stop and close the survey", "Ctrl+T",
         Call(&CVarnokApp::OnTerminateSurvey)},
    });
    file->addSeparator();
    // The recent surveys are inserted before this second separator, so they stand between the two.
    // While there are none, Qt shows neighbouring separators as one.
    m_pRecentSeparator = file->addSeparator();
    // Connected before the common aboutToShow handler below. Slots run in the order of connection,
    // so the recent entries exist by the time UpdateCommandChecks sets their state.
    connect(file, &QMenu::aboutToShow, this, [this, file] { UpdateRecentFiles(file); });
    connect(AddCommand(file, ID_APP_EXIT, tr("E&xit Program"), tr("Close the survey and end the program")),
            &QAction::triggered, this, &CMainFrame::OnAppExit);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    QAction* status = AddCommand(view, ID_VIEW_STATUS_BAR, tr("&Status Bar"), tr("Show or hide the status bar"));
    QAction* data = AddCommand(view, ID_VIEW_DATABAR, tr("Data Bar"), tr("Show or hide the data bar"));
    QAction* light = AddCommand(view, ID_VIEW_LIGHTBAR, tr("Light bar"), tr("Switch the light bar on or off"));
    for (QAction* a : {status, data, light})
        a->setCheckable(true);
    connect(status, &QAction::triggered, this, &CMainFrame::OnViewStatusBar);
    connect(data, &QAction::triggered, this, &CMainFrame::OnViewDataBar);
    connect(light, &QAction::triggered, this, &CMainFrame::OnViewLightBar);
    AddAppCommands(view, {
        {ID_DISPLAY_VIEW, "&Display (Slots)", "Show the instruments' displays", "",
         [this](CVarnokApp&) { RunChartViewCommand(ID_DISPLAY_SLOTS); }},
        {ID_SET_GPS_FLAG, "Set GPS Flag", "Flag the boat's position", "F11",
         [this](CVarnokApp&) {
             if (CMapView* map = ActiveMapView())
                 map->RunCommand(mapcmd::GPS_FLAG);
             else
                 RunChartViewCommand(ID_ASK_GPS_FLAG);
         }},
        {ID_SET_FISH_FLAG, "Set FISH Flag", "Flag the fish's position", "F12",
         [this](CVarnokApp&) {
             if (CMapView* map = ActiveMapView())
                 map->RunCommand(mapcmd::FISH_FLAG);
             else
                 RunChartViewCommand(ID_ASK_FISH_FLAG);
         }},
    });

    // The chart window's own entries, shown while one is active (its menu merged in).
    m_chartActions.clear();
    for (int id : ChartMenuCommands()) {
        QAction* a = id ? view->addAction(QString::fromStdString(ChartMenuText(id, false))) : view->addSeparator();
        a->setVisible(false);
        // An id of 0 is a separator and needs no handler. The view is looked up again at each
        // trigger, so the command goes to the chart that is active then.
        if (id)
            connect(a, &QAction::triggered, this, [this, id] { RunChartViewCommand(id); });
        m_chartActions.push_back({id, a});
    }

    QMenu* setup = menuBar()->addMenu(tr("&Configuration"));
    AddAppCommands(setup, {
        {ID_INPUT_DEVICES, "&Input Devices", "Add, configure and remove instruments", "", Call(&CVarnokApp::OnInputDevices)},
        {ID_DISPLAYS_CONFIGURATION, "&Displays configuration", "Display and printer slots of the instruments", "",
         [](CVarnokApp&) {
             if (CDeviceArray* survey = GetOpenSurvey())
                 survey->ShowDeviceConfig();
         }},
        {ID_PORTS, "Ports", "Ports of all serial instruments", "", Call(&CVarnokApp::RunPortsCommand)},
        {ID_LINE_NUMBER, "&Line Number", "Set the next line number", "Alt+L", Call(&CVarnokApp::OnLineNumber)},
        {ID_COMMENT, "&Comment", "Write a comment into the survey", "Alt+C", Call(&CVarnokApp::OnComment)},
        {ID_UNITS_METERS, "Meters", "Lengths in meters", "", [](CVarnokApp& a) { a.OnUnits(0); }},
        {ID_UNITS_FEET, "Feet", "Lengths in feet", "", [](CVarnokApp& a) { a.OnUnits(1); }},
        {},
        {ID_VIDEO_TITLER, "&Video Titler", "Set up the video titler", "", Call(&CVarnokApp::OnVideoTitler)},
        {ID_PRINTER, "&Printer", "Set up the chart printer", "", Call(&CVarnokApp::OnPrinterSetup)},
        {ID_CENTER_ALL_TRACES, "Center All Traces", "Re-centre every printer trace", "",
         Call(&CVarnokApp::OnCenterAllTraces)},
        {ID_STATUS_OUTPUT, "&Status", "Set up the status output", "", Call(&CVarnokApp::OnStatusOutput)},
        {ID_RETRANSMITTERS, "&Re-transmitters", "Forward raw data to other programs", "",
         Call(&CVarnokApp::OnRetransmitters)},
        {ID_INCREMENTAL_LOGGING, "Incremental Logging...", "Start new data files periodically", "",
         Call(&CVarnokApp::OnIncrementalLogging)},
        {},
        {ID_INTERPOLATOR, "&Interpolator", "Set up the position interpolator", "",
         [](CVarnokApp& a) { a.OnInterpolatorSetup(0); }},
        {ID_INTERPOLATOR_WIZARD, "Interpolator &wizard", "Set up the interpolator step by step", "",
         [](CVarnokApp& a) { a.OnInterpolatorSetup(1); }},
        {ID_INTERPOLATOR_LAYBACK, "Interpolator &layback...", "Change the cable layback", "F2",
         Call(&CVarnokApp::OnInterpolatorLayback)},
        {ID_INTERPOLATOR_OUTPUT, "Interpolator &output...", "Set up the interpolator's output", "",
         Call(&CVarnokApp::OnInterpolatorOutput)},
        {ID_INTERPOLATOR_RESET, "Interpolator reset", "Reset the running interpolator", "",
         Call(&CVarnokApp::OnInterpolatorReset)},
        {ID_TOW_DEPTH, "Tow depth estimation...", "Estimate the tow depth", "", Call(&CVarnokApp::OnTowDepth)},
        {},
        {ID_DEVICE_BUFFERS, "Device buffers and settings...", "Buffer sizes and program settings", "",
         Call(&CVarnokApp::OnDeviceBuffersAndSettings)},
        {ID_MAP_COMMDRV_PORTS, "Map COMM/DRV ports", "Map the real-time serial driver's ports", "",
         Call(&CVarnokApp::OnMapCommDrvPorts)},
        {ID_REFRESH_RATE, "Maximum refresh &rate...", "Limit the display refresh rates", "",
         Call(&CVarnokApp::OnRefreshRate)},
        {ID_AUTO_START, "Varnok Auto Start", "Start the program at log-in", "", Call(&CVarnokApp::ToggleAutoStart)},
        {ID_GPS_BITMAP_SIZE, "GPS window bitmap size", "Size of the map window's picture", "",
         Call(&CVarnokApp::OnGpsBitmapSize)},
        {ID_TOOLTIP_FONT, "Tooltip font...", "Font of the tool-tips", "", Call(&CVarnokApp::OnTooltipFont)},
    });

    QMenu* map = menuBar()->addMenu(tr("&Map"));
    AddAppCommands(map, {
        {ID_SURVEY_ROUTES, "Survey &Routes...", "Edit the survey routes", "", Call(&CVarnokApp::OnSurveyRoutes)},
        {ID_ROUTE_ASSESSMENT, "&Route Assessment...", "Assess the survey routes", "",
         Call(&CVarnokApp::OnRouteAssessment)},
        {},
        {ID_TOGGLE_ORIENTATION, "Toggle Orientation", "North up or course up", "Ctrl+O",
         [](CVarnokApp& a) { a.OnMapCommand(0); }},
        {ID_SELECT_CLOSEST_ROUTE, "Select closest route", "Activate the closest route", "Ctrl+R",
         [](CVarnokApp& a) { a.OnMapCommand(1); }},
        {ID_NEXT_ROUTE, "Next Route", "Activate the next route", "Alt+Ctrl+N", [](CVarnokApp& a) { a.OnMapCommand(2); }},
        {ID_PREVIOUS_ROUTE, "Previous Route", "Activate the previous route", "Alt+Ctrl+P",
         [](CVarnokApp& a) { a.OnMapCommand(3); }},
        {ID_FIT_ALL_ROUTES, "Fit all routes", "Show every route", "Alt+F", [](CVarnokApp& a) { a.OnMapCommand(6); }},
        {ID_FIT_ACTIVE_ROUTE, "Fit active route", "Show the active route", "Ctrl+F",
         [](CVarnokApp& a) { a.OnMapCommand(7); }},
        {},
        {ID_MAN_OVER_BOARD, "MAN OVER BOARD (Ctrl + Space)", "Mark a person over board and start the alarm",
         "Ctrl+Space", Call(&CVarnokApp::OnManOverBoard)},
    });

    // The map window's own entries, shown while one is active.
    m_mapActions.clear();
    for (const MapMenuEntry& e : MapMenuEntries()) {
        const std::string where = e.menu;
        // Each map entry names its menu by text; "&Configure" stands for the Configuration menu,
        // and a name not tested here ends up in the Map menu.
        QMenu* into = where == "&File" ? file : where == "&Configure" ? setup : where == "&View" ? view : map;
        QAction* a = e.id ? into->addAction(QString::fromUtf8(e.text)) : into->addSeparator();
        a->setVisible(false);
        if (e.id == mapcmd::AUTO_SCROLL || e.id == mapcmd::MEASURE)
            a->setCheckable(true);
        if (const int id = e.id)
            connect(a, &QAction::triggered, this, [this, id] {
                // Asked at trigger time, because the map window that was active when the menu was
                // built or opened may be closed by now.
                if (CMapView* m = ActiveMapView())
                    m->RunCommand(id);
            });
        m_mapActions.push_back({e.id, a});
    }

    QMenu* window = menuBar()->addMenu(tr("&Window"));
    connect(AddCommand(window, ID_WINDOW_NEXT, tr("Next &Window"), tr("Activate the next window")),
            &QAction::triggered, this, &CMainFrame::OnWindowNext);
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    AddAppCommands(help, {
        {ID_APP_ABOUT, "&About varnok...", "Program version and update checks", "", Call(&CVarnokApp::OnAbout)},
        {ID_PDF_MANUAL, "PDF manual", "Open the manual", "", Call(&CVarnokApp::OnPdfManual)},
    });

    // A menu about to show gets fresh states first, and then the prompt pane gets the whole bar.
    // The panes come back through OnMenuClosedLater once no menu is open.
    for (QMenu* m : {file, view, setup, map, window, help}) {
        connect(m, &QMenu::aboutToShow, this, [this] {
            UpdateCommandChecks();
            OnInitMenuPopup();
        });
        connect(m, &QMenu::hovered, this, [this] { OnMenuSelect(0, true); });
        connect(m, &QMenu::aboutToHide, this, &CMainFrame::OnMenuClosedLater);
    }
    // Qt finds Alt+C both as "&Comment"'s key and as the mnemonic of "&Configuration",
    // calls it ambiguous and runs neither. Keys are translated before menus see them,
    // so such an accelerator is taken before the shortcut map is asked.
    m_mnemonicAccelerators.clear();
    // Pairs each menu title's mnemonic with a command that uses the same key. With the titles as
    // written, Alt+C from "&Configuration" finds "&Comment" and Alt+F from "&File" finds "Fit
    // active route"'s neighbour "Fit all routes", so these keys run the command and do not open
    // the menu.
    for (QAction* title : menuBar()->actions()) {
        const QKeySequence mnemonic = QKeySequence::mnemonic(title->text());
        if (mnemonic.isEmpty())
            continue;
        for (const auto& [id, action] : m_commands)
            if (action->shortcut() == mnemonic)
                m_mnemonicAccelerators[mnemonic[0].toCombined()] = action;
    }
    // Also for man over board's key in the program's other windows.
    qApp->installEventFilter(this);
    UpdateCommandChecks();
}

// Sits on the whole application, so it sees every event and first lets through all but key presses
// and their shortcut override. In another window it handles the man over board key alone; in the
// frame it handles the keys collected in m_mnemonicAccelerators. Returning true keeps the key from
// the widget it was meant for.
bool CMainFrame::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() != QEvent::ShortcutOverride && e->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, e);
    // Qt hands a key to the native window object before the widget. Only the widget's turn is
    // used, so one press is not answered twice.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return QMainWindow::eventFilter(watched, e);
    auto* key = static_cast<QKeyEvent*>(e);
    // Man over board answers its key whichever of the program's windows has
    // it: a box or another window, where the frame's own shortcut is not seen
    // (a modal box even holds the shortcuts of every other window back).
    if (widget->window() != this) {
        QAction* mob = CommandAction(ID_MAN_OVER_BOARD);
        if (!mob || mob->shortcut().isEmpty() || key->keyCombination() != mob->shortcut()[0])
            return QMainWindow::eventFilter(watched, e);
        // Accepting the override makes Qt send the key as an ordinary press instead of a shortcut;
        // the command runs on that press. Automatic repeats are swallowed without triggering, so a
        // key held down raises the alarm once.
        e->accept();
        if (e->type() == QEvent::KeyPress && !key->isAutoRepeat() && mob->isEnabled())
            mob->trigger();
        return true;
    }
    const auto it = m_mnemonicAccelerators.find(key->keyCombination().toCombined());
    if (it == m_mnemonicAccelerators.end())
        return QMainWindow::eventFilter(watched, e);
    if (e->type() == QEvent::ShortcutOverride) {
        // accepted: the key comes as a key press, which runs the command
        e->accept();
        return true;
    }
    // A disabled command still swallows its key, so the key does not go on to open the menu with
    // the same mnemonic.
    if (!key->isAutoRepeat() && it->second->isEnabled())
        it->second->trigger();
    return true;
}

// Rebuilds the recent entries each time the File menu opens. The old ones leave both maps and the
// menu before the new ones are added, so no map entry is left pointing to a removed action.
void CMainFrame::UpdateRecentFiles(QMenu* file)
{
    for (UINT id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_LAST; ++id)
        if (QAction* a = CommandAction(id)) {
            m_commands.erase(id);
            m_handlers.erase(id);
            file->removeAction(a);
            // Not deleted at once: an action may still be in the middle of its own signal when its
            // entry is replaced.
            a->deleteLater();
        }
    CVarnokApp* app = GetVarnokApp();
    if (!app || !app->m_pRecentFileList)
        return;
    const CRecentFileList& list = *app->m_pRecentFileList;
    // Position and id go together: list index 2 gets the label "&3" and the id ID_FILE_MRU_FILE1 +
    // 2. An empty slot is skipped without moving the later ones up, so the handler's id still
    // names the right entry. The upper bound keeps the ids inside the reserved range.
    for (int i = 0; i < list.GetSize() && i <= static_cast<int>(ID_FILE_MRU_LAST - ID_FILE_MRU_FILE1); ++i) {
        if (list[i].empty())
            continue;
        const UINT id = ID_FILE_MRU_FILE1 + static_cast<UINT>(i);
        auto* a = new QAction(QString("&%1 %2").arg(i + 1).arg(DecodeCoreText(list[i])), file);
        a->setData(id);
        file->insertAction(m_pRecentSeparator, a);
        m_commands[id] = a;
        m_handlers[id] = [id](CVarnokApp& app) { app.OnOpenRecentFile(id); };
        a->setEnabled(app->QueryCommand(id).enabled);
        connect(a, &QAction::triggered, this, [this, id] { Dispatch(id); });
    }
}

QAction* CMainFrame::CommandAction(UINT id) const
{
    auto it = m_commands.find(id);
    return it == m_commands.end() ? nullptr : it->second;
}

// Brings every menu entry in line with the present state. Each application command starts from its
// rule and is then narrowed by what only the frame knows: whether it has a handler and which kind
// of window is active. Narrowing can only disable, never enable what the rule refuses.
void CMainFrame::UpdateCommandChecks()
{
    CVarnokApp* app = GetVarnokApp();
    if (QAction* a = CommandAction(ID_VIEW_STATUS_BAR))
        a->setChecked(!statusBar()->isHidden());
    if (QAction* a = CommandAction(ID_VIEW_DATABAR))
        a->setChecked(m_pDataBar && !m_pDataBar->isHidden());
    if (QAction* a = CommandAction(ID_VIEW_LIGHTBAR))
        a->setChecked(app && app->m_bShowLightBar);
    if (!app)
        return;
    // Taken once for the whole pass, so that all commands are judged on the same state.
    const CommandState state = app->GetCommandState();
    for (const auto& [id, action] : m_commands) {
        // The frame handles these four itself; the application's rule would overwrite the check
        // marks set above.
        if (id == ID_VIEW_STATUS_BAR || id == ID_VIEW_DATABAR || id == ID_VIEW_LIGHTBAR || id == ID_WINDOW_NEXT)
            continue;
        const CommandUpdate u = GetCommandUpdate(id, state);
        // a command whose window does not exist yet stays greyed
        const auto handler = m_handlers.find(id);
        // Only an id that is in the map with an empty function is greyed here. An id that is not
        // in it, such as Exit, is connected directly and keeps the rule's answer.
        bool enabled = u.enabled && !(handler != m_handlers.end() && !handler->second);
        // the chart window commands need a chart window to take them
        if (id == ID_DISPLAY_VIEW)
            enabled = enabled && ActiveChartView();
        if (id == ID_SET_GPS_FLAG || id == ID_SET_FISH_FLAG)
            enabled = enabled && (ActiveChartView() || ActiveMapView());
        // Starting, continuing or reopening a survey from the menu is held back while a map window
        // is the active one.
        if (id == ID_FILE_NEW || id == ID_CONTINUE_SURVEY || (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_LAST))
            enabled = enabled && !ActiveMapView();
        action->setEnabled(enabled);
        if (action->isCheckable())
            action->setChecked(u.checked);
    }
    CVarnokView* chart = ActiveChartView();
    // Visibility follows the active window, which gives the effect of a merged menu. The texts are
    // fetched anew because a chart may word an entry by its present state.
    for (const auto& [id, action] : m_chartActions) {
        action->setVisible(chart != nullptr);
        if (chart && id)
            action->setText(QString::fromStdString(chart->MenuText(id)));
    }
    CMapView* mapView = ActiveMapView();
    for (const auto& [id, action] : m_mapActions) {
        action->setVisible(mapView != nullptr);
        if (mapView && id) {
            action->setEnabled(mapView->IsCommandEnabled(id));
            if (action->isCheckable())
                action->setChecked(mapView->IsCommandChecked(id));
        }
    }
    // One entry serves for both starting and stopping page printing, so its wording follows the
    // running state.
    if (QAction* a = CommandAction(ID_WINDOWS_PRINTING); a && state.printLibraryReady)
        a->setText(IsWindowsPrintingRunning() ? tr("Stop Pa&ge Printing...") : tr("Start Pa&ge Printing..."));
}

// Unforced calls do nothing until kIdleRefreshMs has passed since the last refresh; the first call
// gets through because the clock is not valid yet. The force flag is passed on, so only forced
// calls also read disk and memory.
void CMainFrame::OnIdle(bool force)
{
    if (!force && m_idleClock.isValid() && m_idleClock.elapsed() < kIdleRefreshMs)
        return;
    m_idleClock.start();
    UpdatePanes(force);
    UpdateCommandChecks();
}

// Takes ownership and replaces the probe made by CreateStatusBar. With nullptr, UpdatePanes leaves
// the disk pane as it is.
void CMainFrame::SetDiskProbe(std::unique_ptr<CDiskSpaceProbe> probe) { m_diskProbe = std::move(probe); }

std::string CMainFrame::GetPaneText(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_panes.size()))
        return {};
    return m_panes[index].label->text().toStdString();
}

// Gives 0 for an index outside the panes.
UINT CMainFrame::GetPaneId(int index) const
{
    return index >= 0 && index < static_cast<int>(m_panes.size()) ? m_panes[index].id : 0;
}

int CMainFrame::GetPaneCount() const { return static_cast<int>(m_panes.size()); }

// Refuses index 0, since the prompt pane belongs to the menu tips, and any index outside the
// panes.
void CMainFrame::SetPaneText(int index, const std::string& text)
{
    if (index <= 0 || index >= static_cast<int>(m_panes.size()))
        return;
    QLabel* label = m_panes[index].label;
    const QString t = QString::fromStdString(text);
    // the pane is exactly as wide as its text
    const int margin = 2 * label->frameWidth() + 8;
    label->setFixedWidth(label->fontMetrics().horizontalAdvance(t) + margin);
    if (label->text() != t)
        label->setText(t);
    label->setEnabled(true);
}

bool CMainFrame::IsLoggingNow() const { return IsSurveyLogging() != 0; }

// Sets the size the window returns to when it is no longer maximized: the screen's free area less
// one fortieth on each side. An area of 1920 by 1040 gives margins of 48 and 26, so 1824 by 988.
void CMainFrame::ShowOnWorkArea()
{
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        const int dx = area.width() / 40, dy = area.height() / 40;
        setGeometry(area.adjusted(dx, dy, -dx, -dy));
    }
    showMaximized();
}

void CMainFrame::SavePlacement()
{
    if (CWndPlacement().SaveToProfile("WNDPOS", this))
        return;
    // Copied before anything else is called, because a later call may change errno and the message
    // would then give the wrong reason.
    const int err = errno;
    if (CVarnokApp* app = GetVarnokApp())
        app->SaySettingsNotWritten(GetAppProfilePath(), err);
}

void CMainFrame::SetLoggingColour(bool logging)
{
    QStatusBar* bar = statusBar();
    QPalette pal = bar->palette();
    const QColor colour = logging ? QColor(0, 255, 0) : QApplication::palette().color(QPalette::Button);
    // Runs at every refresh, so an unchanged colour returns early and the palette is not set
    // again, which would cause a repaint each time. The fill flag is checked too, as the colour
    // does not show without it.
    if (pal.color(QPalette::Window) == colour && bar->autoFillBackground())
        return;
    pal.setColor(QPalette::Window, colour);
    bar->setPalette(pal);
    bar->setAutoFillBackground(true);
}

// Writes every pane except the prompt. The cheap ones are done on each call; disk and memory only
// when systemPanes is set, which OnIdle does for its forced calls.
void CMainFrame::UpdatePanes(bool systemPanes)
{
    if (m_panes.empty())
        return;
    CVarnokApp* app = GetVarnokApp();
    const time_t now = std::time(nullptr);

    int mode = 0, minutes = 0;
    GetWindowsPrintingState(&mode, &minutes);
    SetPaneText(m_nPrintingPane, FormatPrintingPane(mode, minutes));

    // Lon and Lat keep what ShowStatusPosition wrote
    SetPaneText(m_nLonPane, GetPaneText(m_nLonPane));
    SetPaneText(m_nLatPane, GetPaneText(m_nLatPane));

    int line = 0;
    const bool haveSurvey = GetSurveyLineNumber(&line) != FALSE;
    SetPaneText(m_nLinePane, FormatLinePane(haveSurvey, line));
    SetPaneText(m_nUnitsPane, FormatUnitsPane(app ? app->m_nSurveyUnits : 0));
    SetPaneText(m_nDatePane, FormatDatePane(now));
    SetPaneText(m_nTimePane, FormatTimePane(now));
    if (m_pDataBar) {
        FeedDataBar();
        m_pDataBar->UpdateValues();
    }

    // The file system and the free memory are asked once a second, not at
    // every idle moment (each is a system call, many times a second with data).
    if (systemPanes) {
        if (m_diskProbe) {
            // Read before the new request is made, so the pane shows the answer to an earlier one.
            // Until a valid answer exists the pane keeps its text.
            const CDiskSpaceProbe::Answer disk = m_diskProbe->Last();
            if (disk.valid)
                SetPaneText(m_nDiskPane, FormatDiskPane(disk.freeMb, disk.where));
            m_diskProbe->Request(g_strCurrentSurveyPath);
        }
        SetPaneText(m_nMemPane, FormatMemPane(AvailableMemoryKb()));
    }

    const bool logging = IsLoggingNow();
    SetPaneText(m_nLoggingPane, FormatLoggingPane(logging));
    // the light bar shows the logging state when it is on; otherwise the status bar does
    if (app && !app->m_bShowLightBar)
        SetLoggingColour(logging);
}

// The first value goes to the Lon pane and the second to Lat. Without a valid position both read
// "no pos", so an old position does not stay on show. The format follows the user flag setting.
void CMainFrame::ShowStatusPosition(double first, double second, BOOL valid)
{
    if (!valid) {
        SetPaneText(m_nLonPane, kNoPos);
        SetPaneText(m_nLatPane, kNoPos);
        return;
    }
    const CVarnokApp* app = GetVarnokApp();
    const int mode = app ? app->m_nUserFlagFormat : 0;
    SetPaneText(m_nLonPane, CoordinateText(first, mode));
    SetPaneText(m_nLatPane, CoordinateText(second, mode));
}

// A message with lParam 0 is not tied to a survey. Any other value is a survey number: one posted
// for survey 3 is dropped when survey 4, or none, is open.
void CMainFrame::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Posted for a survey that has closed since: it was about that survey
    // alone, and must not act on the one open now (a close posted by a
    // finished re-interpolation would close the playback restarted after it).
    if (lParam != 0) {
        const CDeviceArray* survey = GetOpenSurvey();
        if (!survey || survey->GetSurveyNumber() != lParam) {
            Trace("Message %u for survey %ld dropped: that survey is closed\n", msg, static_cast<long>(lParam));
            return;
        }
    }
    if (msg == WM_DISK_WRITE_FAILED)
        OnDiskWriteFailed();
    else if (msg == WM_CHART_PRINTER_ERROR)
        OnChartPrinterError(wParam);
    else if (msg == WM_COMMAND) {
        // A command a worker posts (the end of a re-interpolation closes the
        // survey) waits while a box is up: the command that opened the box
        // may hold the survey, and goes on with it once the box is answered.
        if (QApplication::activeModalWidget()) {
            // The retry carries the same arguments through the whole method, so the survey number
            // is checked again each time. If the survey was closed while the box was up, the
            // command is dropped. The frame is the timer's context, so a destroyed frame gets no
            // call.
            QTimer::singleShot(kPostedCommandRetryMs, this,
                               [this, wParam, lParam] { HandleMessage(WM_COMMAND, wParam, lParam); });
            return;
        }
        // Straight to the command's rule and handler: the menu item's own
        // enabled state is refreshed only when a menu opens or the loop idles.
        Dispatch(static_cast<UINT>(wParam & 0xFFFF));
    }
}

void CMainFrame::OnDiskWriteFailed()
{
    // A report that arrives after the survey was closed has no logging to stop and shows no box.
    if (!GetOpenSurvey())
        return;
    // stop first: no further writes while the message is up
    StopSurveyLogging();
    AfxMessageBox("Could not write data to disk.\nCheck for disk space!", MB_OK);
}

void CMainFrame::OnChartPrinterError(WPARAM code)
{
    const std::string text = ChartPrinterErrorText(code);
    if (!text.empty())
        AfxMessageBox(text, MB_OK);
}

// A saved width of -1 means that no menu is being browsed. Moving from one menu to the next comes
// here again, and the early return then keeps the values saved at the first one.
void CMainFrame::OnInitMenuPopup()
{
    if (m_panes.empty() || m_nSavedPane0Width != -1)
        return;
    QLabel* prompt = m_panes[0].label;
    m_nSavedPane0Id = m_panes[0].id;
    m_nSavedPane0Style = 0;
    m_nSavedPane0Width = prompt->width();
    // the prompt gets the whole bar so that long prompts show whole
    for (size_t i = 1; i < m_panes.size(); ++i)
        m_panes[i].label->hide();
}

// Flags of 0xFFFF without a menu mean that browsing has ended: the hidden panes return, the prompt
// reads "Ready" and the width goes back to -1, which arms OnInitMenuPopup for the next time. Every
// other call only notes that browsing goes on.
void CMainFrame::OnMenuSelect(UINT flags, bool menuInvolved)
{
    if (flags == 0xFFFF && !menuInvolved) {
        if (m_nSavedPane0Width != -1 && !m_panes.empty()) {
            m_panes[0].id = m_nSavedPane0Id;
            for (size_t i = 1; i < m_panes.size(); ++i)
                m_panes[i].label->show();
            m_panes[0].label->setText(QString::fromLatin1(kReady));
        }
        m_nSavedPane0Width = -1;
        m_bMenuBrowsing = 0;
        return;
    }
    m_bMenuBrowsing = 1;
}

// Looks only after control is back in the event loop. If another menu has opened by then, a popup
// is active and the panes stay hidden, which avoids flicker between menus.
void CMainFrame::OnMenuClosedLater()
{
    // a menu hides before the next one opens when the user moves along the bar
    QTimer::singleShot(0, this, [this] {
        if (!QApplication::activePopupWidget())
            OnMenuSelect(0xFFFF, false);
    });
}

// Puts menu prompts into pane 0. Returning true keeps QMainWindow from showing the tip as a
// temporary message, which would cover the prompt label. An empty tip, sent when no entry is
// pointed at, brings back "Ready".
bool CMainFrame::event(QEvent* e)
{
    if (e->type() == QEvent::StatusTip && !m_panes.empty()) {
        const QString tip = static_cast<QStatusTipEvent*>(e)->tip();
        m_panes[0].label->setText(tip.isEmpty() ? QString::fromLatin1(kReady) : tip);
        return true;
    }
    return QMainWindow::event(e);
}

void CMainFrame::OnViewDataBar()
{
    if (!m_pDataBar)
        return;
    // isHidden reports the bar's own setting, so it is also right while the frame itself is not on
    // screen, when isVisible would be false.
    const bool show = m_pDataBar->isHidden();
    m_pDataBar->setVisible(show);
    if (CVarnokApp* app = GetVarnokApp())
        app->m_bShowDataBar = show ? 1 : 0;
    UpdateCommandChecks();
}

// Changes only the setting and the check mark; UpdatePanes reads the setting at its next run.
void CMainFrame::OnViewLightBar()
{
    if (CVarnokApp* app = GetVarnokApp())
        app->m_bShowLightBar = app->m_bShowLightBar ? 0 : 1;
    UpdateCommandChecks();
}

void CMainFrame::OnViewStatusBar()
{
    statusBar()->setVisible(statusBar()->isHidden());
    UpdateCommandChecks();
}

void CMainFrame::OnWindowNext()
{
    if (m_pMdiArea)
        m_pMdiArea->activateNextSubWindow();
}

// True lets the window close. Without an application there is nobody to ask, so it closes.
bool CMainFrame::OnClose()
{
    // the placement is kept even when a close question is answered with Cancel
    SavePlacement();
    CVarnokApp* app = GetVarnokApp();
    return !app || app->CloseForExit() != 0;
}

// Runs the close questions at most once at a time. They can keep an event loop going, and a close
// event that comes in meanwhile, or after the frame has closed, is accepted without asking again.
// FrameClosed is sent only after a yes, and the frame is marked closed before that.
void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (m_bClosed || m_bInClose) {
        event->accept();
        return;
    }
    m_bInClose = true;
    const bool ok = OnClose();
    m_bInClose = false;
    if (!ok) {
        event->ignore();
        return;
    }
    event->accept();
    m_bClosed = true;
    Q_EMIT FrameClosed();
}

// Closes the program with nobody there to answer. It returns at once; the work is done by
// ContinueUnattendedClose, first as soon as the event loop is reached and then every 50 ms. A
// second call reuses the same timer.
void CMainFrame::CloseUnattended()
{
    if (m_bClosed)
        return;
    // Set before the close begins, so that CloseForExit already finds it.
    if (CVarnokApp* app = GetVarnokApp())
        app->m_bAutoClose = 1;
    if (!m_pUnattendedClose) {
        m_pUnattendedClose = new QTimer(this);
        m_pUnattendedClose->setInterval(50);
        connect(m_pUnattendedClose, &QTimer::timeout, this, &CMainFrame::ContinueUnattendedClose);
    }
    // Also ticks inside the event loop of any box the close itself raises.
    m_pUnattendedClose->start();
    QTimer::singleShot(0, this, &CMainFrame::ContinueUnattendedClose);
}

// Deals with one popup or box per call and returns true if there was one. A popup goes first. A
// message box gets its default button; one without a default is still a dialog and is rejected;
// any other modal window is closed.
bool CMainFrame::AnswerWhatIsUp()
{
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        return true;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->defaultButton())
        box->defaultButton()->click();
    else if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
    return true;
}

// Each tick does one thing: stop when the frame is closed, answer what is in the way, or queue the
// close. Ticks go on while close() waits in a box, and those ticks answer the box.
void CMainFrame::ContinueUnattendedClose()
{
    if (m_bClosed) {
        m_pUnattendedClose->stop();
        return;
    }
    // The window cannot close under a modal one: that one is answered first, and
    // the close comes at a later tick, once the code that opened it went on.
    if (AnswerWhatIsUp())
        return;
    // Not from this tick: a timer does not fire again while its own slot runs,
    // and the boxes the close raises need the next ticks.
    QTimer::singleShot(0, this, [this] {
        // Checked again when the queued call runs, since several ticks may each have queued one
        // while an earlier close was still going on.
        if (!m_bClosed && !m_bInClose)
            close();
    });
}

// close() returns only after closeEvent has run, so m_bClosed already holds the outcome. The
// log-off itself is not done here; the application is only told to do it after the exit.
void CMainFrame::OnAppExit()
{
    close();
    // The log-off comes only after the program really ended, never when a close
    // question kept it running.
    if (m_bClosed && g_bExitWindows) {
        if (CVarnokApp* app = GetVarnokApp())
            app->m_bLogOffAfterExit = TRUE;
    }
}

void CMainFrame::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::XButton1 || event->button() == Qt::XButton2)
        Trace("CMainFrame::OnXButtonDown\n");
    // The side buttons are only traced; like every other button they still get the normal
    // handling.
    QMainWindow::mousePressEvent(event);
}
