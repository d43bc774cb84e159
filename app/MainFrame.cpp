#include "MainFrame.h"

#include "OpenSurvey.h"
#include "RecentFileList.h"
#include "VarnokApp.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/DataBar.h"
#include "display/WndPlacement.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "platform/DynLib.h"
#include "platform/NumberText.h"
#include "platform/Trace.h"
#include "platform/ui/StringDecode.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

CMainFrame* g_pMainFrame = nullptr;

const char kReady[] = "Ready";
const char kNoPos[] = "no pos";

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

std::string TimeText(time_t now, const char* format)
{
    struct tm tmv{};
    localtime_r(&now, &tmv);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, format, &tmv);
    return std::string(buf, n);
}

std::string CoordinateText(double v, int mode)
{
    if (mode == 1 || mode == 2)
        return FormatCoordinate(v, mode);
    return FormatFixed(v, 6);
}

long long FreeMemoryKb()
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    long long value = 0;
    std::string unit;
    while (in >> key >> value >> unit)
        if (key == "MemAvailable:")
            return value;
    struct sysinfo si{};
    if (::sysinfo(&si) == 0)
        return static_cast<long long>(si.freeram) * si.mem_unit / 1024;
    return 0;
}

} // namespace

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

std::string FormatDiskPane(unsigned long long freeMb, const std::string& where)
{
    char buf[600];
    std::snprintf(buf, sizeof buf, "%llu Mb Free on %s", freeMb, where.c_str());
    return buf;
}

std::string DiskPaneFolder(const std::string& surveyPath)
{
    // Network shares ("\\server") and Windows drive paths have no file system
    // here: like a path without a drive they report the current folder.
    if (surveyPath.size() >= 2 && surveyPath[0] == '/') {
        std::string folder = surveyPath;
        struct stat st{};
        while (!folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            const size_t p = folder.find_last_of('/');
            folder = p == 0 || p == std::string::npos ? "/" : folder.substr(0, p);
            if (folder == "/")
                break;
        }
        return folder.empty() ? "/" : folder;
    }
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/");
}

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
    m_pPaneTimer = new QTimer(bar);
    m_pPaneTimer->setInterval(1000);
    connect(m_pPaneTimer, &QTimer::timeout, this, &CMainFrame::UpdatePanes);
    m_pPaneTimer->start();
    UpdatePanes();
    return TRUE;
}

QAction* CMainFrame::AddCommand(QMenu* menu, UINT id, const QString& text, const QString& prompt)
{
    QAction* a = menu->addAction(text);
    a->setStatusTip(prompt);
    a->setData(id);
    m_commands[id] = a;
    return a;
}

void CMainFrame::CreateMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    AddSurveyCommands(file);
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
    QMenu* setup = menuBar()->addMenu(tr("&Configuration"));
    connect(AddCommand(setup, ID_INPUT_DEVICES, tr("&Input Devices"), tr("Add, configure and remove instruments")),
            &QAction::triggered, this, &CMainFrame::OnInputDevices);
    connect(AddCommand(setup, ID_DISPLAYS_CONFIGURATION, tr("&Displays configuration"),
                       tr("Display and printer slots of the instruments")),
            &QAction::triggered, this, &CMainFrame::OnDisplaysConfiguration);
    connect(AddCommand(setup, ID_PORTS, tr("Ports"), tr("Ports of all serial instruments")), &QAction::triggered,
            this, &CMainFrame::OnPorts);
    connect(AddCommand(setup, ID_INCREMENTAL_LOGGING, tr("Incremental Logging..."),
                       tr("Close the data files on hour boundaries")),
            &QAction::triggered, this, &CMainFrame::OnIncrementalLogging);
    QMenu* window = menuBar()->addMenu(tr("&Window"));
    connect(AddCommand(window, ID_WINDOW_NEXT, tr("Next &Window"), tr("Activate the next window")),
            &QAction::triggered, this, &CMainFrame::OnWindowNext);

    for (QMenu* m : {file, view, setup, window}) {
        connect(m, &QMenu::aboutToShow, this, [this] {
            UpdateCommandChecks();
            OnInitMenuPopup();
        });
        connect(m, &QMenu::hovered, this, [this] { OnMenuSelect(0, true); });
        connect(m, &QMenu::aboutToHide, this, &CMainFrame::OnMenuClosedLater);
    }
    UpdateCommandChecks();
}

void CMainFrame::AddSurveyCommands(QMenu* file)
{
    struct Command
    {
        UINT id;
        const char* text;
        const char* prompt;
        QKeySequence key;
        void (CVarnokApp::*handler)();
    } commands[] = {
        {ID_FILE_NEW, "&Start New Survey", "Create a new survey", QKeySequence("Ctrl+N"), &CVarnokApp::OnStartNewSurvey},
        {ID_CONTINUE_SURVEY, "&Continue Existing Survey", "Open a survey and go on with it", QKeySequence("Ctrl+C"),
         &CVarnokApp::OnContinueExistingSurvey},
        {ID_USER_FLAGS, "&User flags...", "List, edit, load, save and export the user flags", QKeySequence(),
         &CVarnokApp::OnUserFlags},
        {ID_PLAYBACK_SURVEY, "&Play back survey", "Play a recorded survey back", QKeySequence(),
         &CVarnokApp::OnPlayBackSurvey},
        {ID_TERMINATE_SURVEY, "&Terminate Survey", "Stop and close the survey", QKeySequence("Ctrl+T"),
         &CVarnokApp::OnTerminateSurvey},
    };
    for (const Command& c : commands) {
        QAction* a = AddCommand(file, c.id, tr(c.text), tr(c.prompt));
        a->setShortcut(c.key);
        const auto handler = c.handler;
        connect(a, &QAction::triggered, this, [handler] {
            if (CVarnokApp* app = GetVarnokApp())
                (app->*handler)();
        });
    }
    file->addSeparator();
    m_pRecentSeparator = file->addSeparator();
    connect(file, &QMenu::aboutToShow, this, [this, file] { UpdateRecentFiles(file); });
}

void CMainFrame::UpdateRecentFiles(QMenu* file)
{
    for (UINT id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_LAST; ++id)
        if (QAction* a = CommandAction(id)) {
            m_commands.erase(id);
            file->removeAction(a);
            a->deleteLater();
        }
    CVarnokApp* app = GetVarnokApp();
    if (!app || !app->m_pRecentFileList)
        return;
    const CRecentFileList& list = *app->m_pRecentFileList;
    for (int i = 0; i < list.GetSize() && i <= static_cast<int>(ID_FILE_MRU_LAST - ID_FILE_MRU_FILE1); ++i) {
        if (list[i].empty())
            continue;
        const UINT id = ID_FILE_MRU_FILE1 + static_cast<UINT>(i);
        auto* a = new QAction(QString("&%1 %2").arg(i + 1).arg(DecodeCoreText(list[i])), file);
        a->setData(id);
        file->insertAction(m_pRecentSeparator, a);
        m_commands[id] = a;
        a->setEnabled(app->IsSurveyCommandEnabled(id));
        connect(a, &QAction::triggered, this, [id] {
            if (CVarnokApp* app = GetVarnokApp())
                app->OnOpenRecentFile(id);
        });
    }
}

QAction* CMainFrame::CommandAction(UINT id) const
{
    auto it = m_commands.find(id);
    return it == m_commands.end() ? nullptr : it->second;
}

void CMainFrame::UpdateCommandChecks()
{
    CVarnokApp* app = GetVarnokApp();
    if (QAction* a = CommandAction(ID_VIEW_STATUS_BAR))
        a->setChecked(!statusBar()->isHidden());
    if (QAction* a = CommandAction(ID_VIEW_DATABAR))
        a->setChecked(m_pDataBar && !m_pDataBar->isHidden());
    if (QAction* a = CommandAction(ID_VIEW_LIGHTBAR))
        a->setChecked(app && app->m_bShowLightBar);
    for (UINT id : {ID_FILE_NEW, ID_CONTINUE_SURVEY, ID_PLAYBACK_SURVEY, ID_TERMINATE_SURVEY})
        if (QAction* a = CommandAction(id))
            a->setEnabled(app && app->IsSurveyCommandEnabled(id));
    CDeviceArray* survey = GetOpenSurvey();
    if (QAction* a = CommandAction(ID_INPUT_DEVICES))
        a->setEnabled(survey && !survey->m_passwordRefused && !survey->IsLogging() &&
                      !survey->GetChartPrinterState());
    if (QAction* a = CommandAction(ID_DISPLAYS_CONFIGURATION))
        a->setEnabled(survey && survey->GetDeviceCount() > 0);
    if (QAction* a = CommandAction(ID_PORTS))
        a->setEnabled(survey != nullptr);
    if (QAction* a = CommandAction(ID_INCREMENTAL_LOGGING))
        a->setEnabled(survey && !survey->IsLogging());
}

void CMainFrame::OnInputDevices()
{
    if (CDeviceArray* survey = GetOpenSurvey())
        survey->ConfigureDevices();
}

void CMainFrame::OnDisplaysConfiguration()
{
    if (CDeviceArray* survey = GetOpenSurvey())
        survey->ShowDeviceConfig();
}

void CMainFrame::OnPorts()
{
    if (CVarnokApp* app = GetVarnokApp())
        app->RunPortsCommand();
}

void CMainFrame::OnIncrementalLogging()
{
    if (CVarnokApp* app = GetVarnokApp())
        app->OnIncrementalLogging();
}

std::string CMainFrame::GetPaneText(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_panes.size()))
        return {};
    return m_panes[index].label->text().toStdString();
}

UINT CMainFrame::GetPaneId(int index) const
{
    return index >= 0 && index < static_cast<int>(m_panes.size()) ? m_panes[index].id : 0;
}

int CMainFrame::GetPaneCount() const { return static_cast<int>(m_panes.size()); }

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

void CMainFrame::SavePlacement() { CWndPlacement().SaveToProfile("WNDPOS", this); }

void CMainFrame::SetLoggingColour(bool logging)
{
    QStatusBar* bar = statusBar();
    QPalette pal = bar->palette();
    const QColor colour = logging ? QColor(0, 255, 0) : QApplication::palette().color(QPalette::Button);
    if (pal.color(QPalette::Window) == colour && bar->autoFillBackground())
        return;
    pal.setColor(QPalette::Window, colour);
    bar->setPalette(pal);
    bar->setAutoFillBackground(true);
}

void CMainFrame::UpdatePanes()
{
    if (m_panes.empty())
        return;
    CVarnokApp* app = GetVarnokApp();
    const time_t now = std::time(nullptr);

    int mode = 0, minutes = 0;
    void* page = nullptr;
    void* array = nullptr;
    if (app && app->m_hOstrix && GetSurveyPrintHandles(&page, &array) && page && array) {
        using IsContPrintingFn = int (*)(void*, int*, int*);
        if (auto fn = GetProc<IsContPrintingFn>(app->m_hOstrix, "IsContPrinting"))
            fn(page, &mode, &minutes);
    }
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
    if (m_pDataBar)
        m_pDataBar->UpdateValues();

    const std::string folder = DiskPaneFolder(g_strCurrentSurveyPath);
    unsigned long long freeMb = 0;
    struct statvfs vfs{};
    if (::statvfs(folder.c_str(), &vfs) == 0)
        freeMb = (static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize) >> 20;
    SetPaneText(m_nDiskPane, FormatDiskPane(freeMb, MountPointOf(folder)));
    SetPaneText(m_nMemPane, FormatMemPane(FreeMemoryKb()));

    const bool logging = IsLoggingNow();
    SetPaneText(m_nLoggingPane, FormatLoggingPane(logging));
    // the light bar shows the logging state when it is on; otherwise the status bar does
    if (app && !app->m_bShowLightBar)
        SetLoggingColour(logging);
}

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

void CMainFrame::HandleMessage(UINT msg, WPARAM wParam, LPARAM /*lParam*/)
{
    if (msg == WM_DISK_WRITE_FAILED)
        OnDiskWriteFailed();
    else if (msg == WM_CHART_PRINTER_ERROR)
        OnChartPrinterError(wParam);
}

void CMainFrame::OnDiskWriteFailed()
{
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

void CMainFrame::OnMenuClosedLater()
{
    // a menu hides before the next one opens when the user moves along the bar
    QTimer::singleShot(0, this, [this] {
        if (!QApplication::activePopupWidget())
            OnMenuSelect(0xFFFF, false);
    });
}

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
    const bool show = m_pDataBar->isHidden();
    m_pDataBar->setVisible(show);
    if (CVarnokApp* app = GetVarnokApp())
        app->m_bShowDataBar = show ? 1 : 0;
    UpdateCommandChecks();
}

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

bool CMainFrame::OnClose()
{
    // the placement is kept even when a close question is answered with Cancel
    SavePlacement();
    CVarnokApp* app = GetVarnokApp();
    return !app || app->CloseSurvey(1) != 0;
}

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
    emit FrameClosed();
}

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
    QMainWindow::mousePressEvent(event);
}
