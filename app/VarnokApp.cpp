#include "display/VarnokView.h"
#include "VarnokApp.h"
#include "map/MapView.h"

#include "Autostart.h"
#include "DocTemplate.h"
#include "map/gis/GisLibrary.h"
#include "MainFrame.h"
#include "app/survey/OpenSurvey.h"
#include "RecentFileList.h"
#include "app/survey/SurveyAccessors.h"
#include "app/survey/UserFlags.h"
#include "VehicleSymbols.h"
#include "app/AppRouteContext.h"
#include "app/dialogs/LineCfg.h"
#include "devices/Alarm.h"
#include "devices/recording/Line.h"
#include "display/AlarmWnd.h"
#include "devices/recording/StringDeviceInterface.h"
#include "devices/DeviceArray.h"
#include "devices/PrintLibrary.h"
#include "display/WndPlacement.h"
#include "display/SlotWnd.h"
#include "display/dialogs/DisplayCfg.h"
#include "instruments/timing/TimeSource.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "magnetometers/dialogs/MagCfg.h"
#include "output/ChartRecorderStandIn.h"
#include "output/Titler.h"
#include "output/dialogs/LightBarWnd.h"
#include "output/dialogs/TiltlerCfg.h"
#include "output/chartprinter/Printer.h"
#include "output/dialogs/PrinterCfg.h"
#include "output/dialogs/PrintrexCfgDlg.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/SingleInstance.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QIcon>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>

#ifndef VARNOK_VERSION
#define VARNOK_VERSION "1.0"
#endif

BOOL g_bWindowClassRegistered = FALSE;
BOOL g_bWin9x = FALSE;
HMODULE g_hPrintServer = nullptr;

namespace {

CVarnokApp* g_pApp = nullptr;

constexpr UINT IDR_CHARTTYPE = 129;
constexpr UINT IDR_MAPTYPE = 130;
constexpr int kMaxRecentFiles = 16;

// Closing the trace console (hang-up) or Ctrl+C ends the console, never the program.
extern "C" void OnConsoleSignal(int)
{
    SetTraceEnabled(false);
}

} // namespace

CVarnokApp* GetVarnokApp() { return g_pApp; }

CVarnokApp::CVarnokApp()
{
    g_pApp = this;
    SetSurveyContext(&m_surveyContext);
    SetMagHost(&m_magHost);
    SetInterpolatorHost(&m_interpolatorHost);
    InstallMagnetometerDialogs();
    SetChartContext(&m_chartContext);
    SetMapContext(&m_mapContext);
    SetRouteDialogContext(&GetAppRouteContext());
    SetT70ChannelDefaults(&m_T7xCalibration[0][0]);
    SetAlarmViewFactory([](CAlarm* alarm) { return new CAlarmView(alarm, GetMainWindow()); });
    // the chart recorder and light bar are our own stand-in (no outside component here)
    SetChartRecorderFactory(MakeStandInChartRecorder);
    SetLightBarViewFactory(
        [](CStandInLightBar& bar) -> ILightBarView* { return new CLightBarWnd(bar, GetMainWindow()); });
    SetLineDialogRunner(RunLineCfgDialog);
    SetTitlerDialogRunner(RunTiltlerCfgDialog);
    SetPrinterLayoutDialogRunner(RunPrinterCfgDialog);
    SetPrintrexDialogRunner(RunPrintrexCfgDialog);
    SetPlaybackClockSource({GetPlaybackPositionTime, [] { return ::GetPlaybackSpeedFactor(); }});
    // The user's settings file from the start, so nothing that runs before
    // InitInstance (or without it) writes beside the program; the class
    // library's profile named after the program only when that path cannot be built.
    std::string iniPath;
    if (BuildAppDataPath(iniPath, "varnok", "varnok.ini") != 0)
        iniPath = JoinPath(GetProgramFolder(), "varnok.INI");
    SetAppProfilePath(iniPath);
}

CVarnokApp::~CVarnokApp()
{
    StopUpdateCheckThread();
    delete m_pMainWnd;
    m_pMainWnd = nullptr;
    if (g_pApp == this) {
        SetAlarmViewFactory(nullptr);
        SetChartRecorderFactory(nullptr);
        SetLightBarViewFactory(nullptr);
        SetLineDialogRunner(nullptr);
        SetTitlerDialogRunner(nullptr);
        SetPrinterLayoutDialogRunner(nullptr);
        SetPrintrexDialogRunner(nullptr);
        SetPlaybackClockSource({});
        SetSurveyContext(nullptr);
        SetMagHost(nullptr);
        SetInterpolatorHost(nullptr);
        SetChartContext(nullptr);
        SetMapContext(nullptr);
        SetRouteDialogContext(nullptr);
        SetT70ChannelDefaults(nullptr);
        g_pApp = nullptr;
    }
}

void CVarnokApp::ApplyFlagFontText(const std::string& text) { GetUserFlags().ParseLabelFont(text); }

std::string CVarnokApp::GetFlagFontText() const { return GetUserFlags().FormatLabelFont(); }

void CVarnokApp::OnUserFlagSettingsRead()
{
    SetDegreeCharacter(m_nDegreeSymbol);
    CUserFlags& flags = GetUserFlags();
    if (!flags.GetTextInterface()) {
        auto* textInterface = new CStringDeviceInterface("Flags", "flag", 2000, 100);
        if (textInterface->HasRing())
            flags.SetTextInterface(textInterface);
        else
            delete textInterface;
    }
    flags.LoadText(m_strUserFlagFile, 0, 1);
}

int CVarnokApp::BuildAppDataPath(std::string& path, const std::string& folder, const std::string& file)
{
    return ::BuildAppDataPath(path, folder, file);
}

int CVarnokApp::FindRunningInstance()
{
    if (!m_pSingleInstance)
        m_pSingleInstance = std::make_unique<CSingleInstance>(VARNOK_WINDOW_CLASS);
    return m_pSingleInstance->SignalRunningCopy() ? 0 : 1;
}

void CVarnokApp::BringToFront()
{
    if (!m_pMainWnd || !m_pMainWnd->isVisible())
        return;
    // back to the size it had before it was minimised: a maximised window stays maximised
    if (m_pMainWnd->isMinimized())
        m_pMainWnd->setWindowState(m_pMainWnd->windowState() & ~Qt::WindowMinimized);
    QWidget* popup = QApplication::activeModalWidget();
    QWidget* w = popup ? popup : m_pMainWnd;
    w->raise();
    // Without a window manager nothing keeps the windows that stay on top (the
    // light bar) above the one just raised: raise them again, or it covers
    // them until they are shown anew.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            top->raise();
    w->activateWindow();
}

void CVarnokApp::OpenDebugConsole()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    SetTraceEnabled(true);
    struct sigaction sa{};
    sa.sa_handler = &OnConsoleSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

void CVarnokApp::LoadVehicleSymbols()
{
    const std::string folder = m_strProgramFolder.empty() ? GetProgramFolder() : m_strProgramFolder;
    m_arBoat = LoadVehicleOutline(folder, VehicleSymbol::Boat);
    m_arPlane = LoadVehicleOutline(folder, VehicleSymbol::Plane);
    m_arTruck = LoadVehicleOutline(folder, VehicleSymbol::Truck);
    m_arNorthArrow = LoadVehicleOutline(folder, VehicleSymbol::NorthArrow);
}

BOOL CVarnokApp::InitInstance()
{
    // The settings file first: every profile read and write goes to it.
    std::string iniPath;
    if (BuildAppDataPath(iniPath, "varnok", "varnok.ini") == 0)
        SetAppProfilePath(iniPath);

    m_commDrv.LoadDriver("cdrvxd32.dll");
    SetCommDrvClock(&GetCommDrvTimeStamp);
    m_pcre.Load("pcre.dll");

    LoadSettings();
    OnSettingsLoaded();

    InitVersionInfo();
    if (m_nVersionCheckType != 3) {
        if (CheckForUpdates(0) != 0)
            return FALSE;
        StartUpdateCheckThread();
    }

    const CommandLineFlags flags = ParseCommandLine(m_strCmdLine);
    m_bAutoClose = flags.autoclose;
    m_bAutoStart = flags.autostart;
    m_bAutoLog = flags.autolog;
    m_bOpenFile = flags.openFile;
    m_strOpenFilePath = flags.filePath;
    switch (GetCommandLineAction(flags)) {
    case CommandLineAction::Help:
        AfxMessageBox(CommandLineHelpText(), MB_OK | MB_ICONINFORMATION);
        return FALSE;
    case CommandLineAction::Elevate: {
        // Elevation runs with root's settings, so the options come as the
        // entry's own words after "elevate".
        std::string path;
        CreateAutostartShortcut(0, flags.autoclose, flags.autolog, flags.autostart, path);
        return FALSE;
    }
    case CommandLineAction::ElevateDelete: {
        // Only the entry this program makes, never a path from a settings file.
        const std::string path = AutostartEntryPath(0);
        if (!path.empty())
            std::remove(path.c_str());
        return FALSE;
    }
    case CommandLineAction::Continue: break;
    }

    m_strProgramFolder = GetProgramFolder();
    // Every window, dialog and the task bar take the program's own icon.
    QApplication::setWindowIcon(QIcon(QString::fromStdString(ProgramIconFile())));

    m_hOstrix = LoadLibrary("Ostrix.dll");
    Trace(m_hOstrix ? "Loaded OstrixDLL...\n" : "Can not load OstrixDLL\n");
    if (m_hOstrix)
        SetPrintExportResolver([h = m_hOstrix](const char* name) { return GetProcAddress(h, name); });

    m_strTitleText = m_strVersion + " " + "NT " + "PRINTREX" + " " + m_strBuildDate;

    g_bWin9x = FALSE;
    SetTimeCardInUse(1);

    if (!m_pSingleInstance)
        m_pSingleInstance = std::make_unique<CSingleInstance>(VARNOK_WINDOW_CLASS);
    if (!m_bAllowMultipleCopies && !FindRunningInstance()) {
        m_bEndingForOtherCopy = true;
        AfxMessageBox("Varnok program is already running. Stop.", MB_OK | MB_ICONINFORMATION);
        return FALSE;
    }

    // The window class: the name other copies find this one by.
    bool registered = m_pSingleInstance->Register([this] { BringToFront(); });
    if (!registered && m_pSingleInstance->IsRunningCopy()) {
        if (!m_bAllowMultipleCopies) {
            // another copy came up in the meantime
            m_pSingleInstance->SignalRunningCopy();
            m_bEndingForOtherCopy = true;
            AfxMessageBox("Varnok program is already running. Stop.", MB_OK | MB_ICONINFORMATION);
            return FALSE;
        }
        registered = true; // the first copy answers for all of them
    }
    if (!registered) {
        AfxMessageBox("Varnok Class Registration Failed.Try rebooting your computer", MB_OK);
        return FALSE;
    }
    g_bWindowClassRegistered = TRUE;
    SetOpenSurvey(nullptr);

    // The print server registers its chart-recorder object at every start.
    g_hPrintServer = LoadLibrary("kalvprnt.dll");
    if (!g_hPrintServer) {
        AfxMessageBox("Failed to load kalvprnt.dll", MB_OK);
    } else {
        using RegisterFn = long (*)();
        auto reg = GetProc<RegisterFn>(g_hPrintServer, "DllRegisterServer");
        if (!reg)
            AfxMessageBox("GetProcAddress() Failed.Can not use kalvprnt.dll", MB_OK);
        else if (reg() < 0)
            AfxMessageBox("DLLRegisterServer() Failed.Can not use kalvprnt.dll", MB_OK);
    }

    m_pRecentFileList = std::make_unique<CRecentFileList>("Recent File List", "File%d",
                                                          std::clamp(m_nHistoryFiles, 0, kMaxRecentFiles));
    m_pRecentFileList->ReadList();
    m_nPreviewPages = GetProfileInt("Settings", "PreviewPages", 0);
    if (!g_strCurrentSurveyPath.empty() && FileExists(g_strCurrentSurveyPath))
        m_pRecentFileList->Add(g_strCurrentSurveyPath);

    LoadVehicleSymbols();

    m_pChartTemplate = std::make_unique<CMultiDocTemplate>(IDR_CHARTTYPE);
    m_pChartTemplate->SetViewFactory([](CVarnokDoc*) -> QWidget* { return new CVarnokView; });
    SetSlotWndConfigureRunner(RunDisplayCfg);
    m_pMapTemplate = std::make_unique<CMultiDocTemplate>(IDR_MAPTYPE);
    m_pMapTemplate->SetViewFactory([](CVarnokDoc*) -> QWidget* { return new CMapView; });

    auto* frame = new CMainFrame;
    if (!frame->LoadFrame()) {
        delete frame;
        return FALSE;
    }
    m_pMainWnd = frame;

    const ClassLibrarySwitches sw = ParseClassLibrarySwitches(m_strCmdLine);
    if (sw.embedding || sw.automation) {
        // Started for automation: the window stays hidden and nothing below runs.
        m_bRunAutomated = true;
        return TRUE;
    }

    if (!CWndPlacement().RestoreFromProfile("WNDPOS", m_pMainWnd))
        frame->ShowOnWorkArea();
    m_pMainWnd->update();
    // Without a window manager a window that opens gets no keys: the
    // operator's first keys would go nowhere until a click.
    m_pMainWnd->activateWindow();

    if (m_bConsoleWindow)
        OpenDebugConsole();

    if (!OpenTimeCard() && !g_bWin9x) {
        if (m_bDisplayWdjWarning)
            AfxMessageBox("wdj driver not loaded.\n Will use DIVI28 if possible.\n(You can safely ignore this message.)",
                          MB_OK);
        SetTimeCardInUse(0);
    }

    if (!SetPriorityClass(m_nVarnokPriority ? NORMAL_PRIORITY_CLASS : HIGH_PRIORITY_CLASS))
        Trace("Can not change priority.");
    Trace("New priority class is 0x%x\n", static_cast<unsigned>(GetPriorityClass()));

    if (!m_pcre.IsLoaded())
        AfxMessageBox("Cannot load pcre.dll! Some devices may not work properly.\n\nPlease re-install Varnok!\n",
                      MB_OK | MB_ICONWARNING);

    if (m_bUseGdal && InitGdal(JoinPath(m_strProgramFolder, "gdal18.dll")) < 0)
        AfxMessageBox("WARNING: CANNOT LOAD OR INITIALIZE GDAL18.DLL\n GDAL/ OGR FUNCTIONS ARE NOT AVAILABLE",
                      MB_OK | MB_ICONWARNING);

    // A program to end before its start is through opens nothing more: a line
    // started here would only be stopped again at once.
    const auto endRequested = [this] { return IsEndRequested(); };
    // A copy started for a survey that another copy has open ends, as a second
    // copy of the program does: it was said why.
    if (m_bAutoStart && !endRequested()) {
        OpenExistingSurvey(0);
        if (m_bSurveyOpenElsewhere) {
            m_bEndingForOtherCopy = true;
            return FALSE;
        }
        if (m_bAutoLog && !endRequested())
            OnStartLogging();
    }

    if (m_bOpenFile && !endRequested()) {
        int choice = m_nDefaultDblclickAction;
        if (RunOpenFileAsDlg(m_strOpenFilePath, choice) == IDOK) {
            m_nDefaultDblclickAction = choice;
            if (choice == 0) {
                g_strCurrentSurveyPath = m_strOpenFilePath;
                m_strNewSurveyPath = m_strOpenFilePath;
                OpenExistingSurvey(0);
                if (m_bSurveyOpenElsewhere) {
                    m_bEndingForOtherCopy = true;
                    return FALSE;
                }
                m_pRecentFileList->Add(m_strOpenFilePath);
            } else if (choice == 1) {
                NewSurveyFromTemplate(m_strOpenFilePath);
            }
        }
    }
    return TRUE;
}

int CVarnokApp::ExitInstance()
{
    DeleteOpenSurvey();
    if (g_bWindowClassRegistered) {
        if (m_pSingleInstance)
            m_pSingleInstance->Unregister();
        g_bWindowClassRegistered = FALSE;
    }
    if (g_hPrintServer) {
        FreeLibrary(g_hPrintServer);
        g_hPrintServer = nullptr;
    }
    if (IsGdalLoaded())
        ShutdownGdal();
    CloseTimeCard();
    // the background update check may still store its dates
    StopUpdateCheckThread();
    const bool writeSettings = !m_bEndingForOtherCopy;
    // A close that asks no questions has nobody to click a box away either.
    m_bQuietSaveFailures = m_bAutoClose != 0;
    if (writeSettings)
        SaveSettings();
    SetCommDrvClock(nullptr);
    m_commDrv.Unload();
    m_devMode.clear();
    m_devNames.clear();
    m_strPrintFileName.clear();
    if (m_hOstrix) {
        SetPrintExportResolver(nullptr);
        FreeLibrary(m_hOstrix);
        m_hOstrix = nullptr;
    }
    // the class library's own exit: the recent-file list
    auto sayIfNotWritten = [this](bool written) {
        if (!written) {
            const int err = errno;
            SaySettingsNotWritten(GetAppProfilePath(), err);
        }
    };
    if (m_pRecentFileList && writeSettings)
        sayIfNotWritten(m_pRecentFileList->WriteList());
    if (m_nPreviewPages != 0 && writeSettings)
        sayIfNotWritten(WriteProfileInt("Settings", "PreviewPages", m_nPreviewPages));
    if (m_elevatedPid > 0)
        ::waitpid(m_elevatedPid, nullptr, WNOHANG);
    return 0;
}

