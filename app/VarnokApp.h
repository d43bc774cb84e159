#pragma once
// The application object: start-up and shut-down, the command line, the loaded
// optional libraries, the vehicle outlines and the program-wide state that is
// not part of a survey. The settings are its members (CAppSettings).
#include "AppInterpolatorHost.h"
#include "AppMagHost.h"
#include "AppMapContext.h"
#include "AppSettings.h"
#include "CommandRules.h"
#include "CommandLine.h"
#include "app/survey/SurveyAccessors.h"
#include "devices/links/CommDrvService.h"
#include "instruments/configurable/PcreDynWrapper.h"
#include "platform/DynLib.h"

#include <QFont>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CSurveyLines;

class CBufferSizesDlg;
class CmapImport;
class CDevice;
class CDeviceArray;
class CStartupDlg;
class CTransmitter;
class CMainFrame;
class CMultiDocTemplate;
class CRecentFileList;
class CSingleInstance;

// Program-wide values of the application shell.
extern BOOL g_bWindowClassRegistered;
extern BOOL g_bWin9x;
extern HMODULE g_hPrintServer;

// The window class whose name the single-instance rule goes by.
constexpr char VARNOK_WINDOW_CLASS[] = "VarnokClass";

// Where a man-over-board alarm is marked: the fix's position and time, its
// age at the alarm (ms, GpsFixAgeMs) and the time dropped.
struct MobPosition
{
    double lon = 0, lat = 0;
    double fixTimeMs = 0;
    double fixAgeMs = 0;
    double droppedMs = 0;
};

class CVarnokApp : public CAppSettings
{
public:
    CVarnokApp();
    ~CVarnokApp() override;
    CVarnokApp(const CVarnokApp&) = delete;
    CVarnokApp& operator=(const CVarnokApp&) = delete;

    // The label font and the start-up reading belong to the application's user flags.
    void ApplyFlagFontText(const std::string& text) override;
    std::string GetFlagFontText() const override;
    void OnUserFlagSettingsRead() override;

    // The command line after the program name, as one text.
    void SetCommandLine(const std::string& commandLine) { m_strCmdLine = commandLine; }
    // Asked by start-up before it opens the survey and again before it starts
    // logging: true when the program is to end instead (a termination came
    // while it started). Start-up then goes no further and still returns TRUE:
    // the frame is there and closes as its close box closes it.
    void SetEndRequestCheck(std::function<bool()> check) { m_endRequested = std::move(check); }
    bool IsEndRequested() const { return m_endRequested && m_endRequested(); }

    // Start-up; FALSE ends the program (ExitInstance still runs).
    virtual BOOL InitInstance();
    // Shut-down; the program's exit code.
    virtual int ExitInstance();

    // <common application data>/Tervanik/<folder>/<file>; 0, or -1 when the
    // system folder cannot be obtained.
    static int BuildAppDataPath(std::string& path, const std::string& folder, const std::string& file);
    // 1 when no other copy runs; 0 when one was found and asked to come to the front.
    int FindRunningInstance();
    void OpenDebugConsole();
    void LoadVehicleSymbols();

    // Version information and the update check. CheckForUpdates runs on the UI
    // thread (mode 0, start-up; 1 when the user chose to download) or inside
    // the background check (mode 2), which writes only the two remembered dates.
    virtual void InitVersionInfo();
    virtual int CheckForUpdates(int mode);
    void StartUpdateCheckThread();
    // Ends the background check within about 100 ms and waits for it.
    void StopUpdateCheckThread();

    virtual void OnStartLogging();

    // --- the survey life cycle (UI thread)
    // 0 when the operator declined a question, else 1 (also with no survey).
    virtual int CloseSurvey(int ask);
    virtual void OpenExistingSurvey(int recentIndex);
    virtual int NewSurveyFromTemplate(const std::string& templatePath);
    void OnStartNewSurvey();
    int NewSurveyFromLastHardware();
    int NewSurveyFromOtherSurvey();
    int NewSurveyWithPortAdjustment();
    int NewSurveyWithoutHardware();
    void OnContinueExistingSurvey();
    void OnOpenRecentFile(UINT id);
    void OnPlayBackSurvey();
    void OnTerminateSurvey() { CloseSurvey(1); }
    // The program's end: a man-over-board alarm in progress ends with it, once
    // the operator agrees (asked first; No keeps the program and the rescue)
    // or unasked when nobody is there to answer; then the survey closes as
    // CloseSurvey(1) does. 0 when the program stays.
    int CloseForExit();
    void SaveSurveyAndDefaults();
    // "<settings folder>/Default.hrw"; empty when the settings folder cannot be made.
    static std::string GetDefaultHardwareFile();
    void SetMainWindowTitle(const std::string& title);
    std::string GetMainWindowTitle() const;

    // --- the dialogs the life cycle runs; tests answer them
    // The open-survey-as dialog on path with choice preset; IDOK or IDCANCEL.
    virtual int RunOpenFileAsDlg(const std::string& path, int& choice);
    // The new-survey file dialog (refuses existing names); IDOK and the full path.
    virtual int RunNewSurveyFileDialog(const std::string& initialFolder, std::string& path);
    // The standard open dialog for a survey file.
    virtual int RunOpenSurveyFileDialog(const std::string& initialFolder, std::string& path);
    virtual int RunNewSurveyChoiceDlg(int& choice);
    // The survey information of a new survey; IDOK when confirmed.
    virtual int RunSurveyInfoDialog(const std::string& surveyPath);
    // The device configuration of the open survey; 0 when the operator
    // cancelled (then closing the survey is offered), else 1.
    virtual int ConfigureSurveyDevices(CDeviceArray& survey);
    // The connection parameters of the survey's serial devices.
    virtual void RunPortsCommand();
    // "Incremental Logging...": the survey's two settings through their dialog, then both files saved.
    virtual void OnIncrementalLogging();
    // The user-flags dialog in its closing mode; IDOK when confirmed.
    virtual int RunUserFlagsCloseDialog();
    // "&User flags...": the flag list on a copy of the flags and their settings.
    void OnUserFlags();

    // --- application and survey configuration commands (UI thread)
    // The facts the update rules read, and one command's rule now.
    CommandState GetCommandState() const;
    CommandUpdate QueryCommand(UINT id) const;
    void OnStopLogging();
    void OnStartDirectPrinting();
    void OnStopDirectPrinting();
    void OnPrinterSetup();
    void OnCenterAllTraces();
    // 0 meters, 1 feet.
    void OnUnits(int units);
    void OnInterpolatorLayback();
    // 0 the configuration, 1 the wizard.
    void OnInterpolatorSetup(int wizard);
    void OnInterpolatorOutput();
    void OnInterpolatorReset();
    void OnStatusOutput();
    void OnManOverBoard();
    void OnMapCommand(int command);
    void OnPdfManual();
    void OnInputDevices();
    void OnVideoTitler();
    void OnRetransmitters();
    void OnRouteAssessment();
    void OnSurveyRoutes();
    // 1 when the dialog wrote a plan file, which every open map then shows.
    int OnAddPlanElements();
    virtual int RunPlanImportDialog(CmapImport& dlg);
    void OnDeviceBuffersAndSettings();
    void ToggleAutoStart();
    void OnMapCommDrvPorts();
    // The survey's line-number dialog; the titler follows the line in force.
    void OnLineNumber();
    // The comment dialog on the survey's comment file, whose name OK keeps.
    void OnComment();
    // Commands of subsystems that come later: each calls the named service.
    void OnSurveyWizard(int gps);
    // Build the survey from the remembered wizard answers: 1 done, 0 when no
    // survey object could be made.
    int NewSurveyFromWizard();
    // A GPS survey along a copy of the routes.
    int NewGpsSurveyFromWizard(const CSurveyLines& routes);
    void OnCreateSurveyPlan();
    void OnWindowsPrinting();
    void OnTowDepth();
    void OnRefreshRate();
    void OnGpsBitmapSize();
    void OnTooltipFont();
    void OnAbout();

    // --- dialogs and outside services the commands use; tests answer them
    virtual int RunWarningOnceDialog(const std::string& text, int& dontShowAgain);
    // Cable out and GPS-to-winch distance in the shown units; IDOK.
    virtual int RunLaybackDialog(const std::string& unitLabel, double& cableOut, double& towPointOffset, int& nextLine,
                                 int& warn);
    // The GPS device's last fix; 1 when read.
    virtual int ReadGpsLastFix(CDevice* gps, double* lon, double* lat, double* timeMs);
    // The warning with what the operator must know first (empty: nothing).
    virtual int RunMobWarningDialog(const std::string& note);
    virtual void OpenMobAlarm(CDevice* gps, const MobPosition& at, int startedLogging);
    // Edits copies of the re-transmitters; IDOK.
    virtual int RunTransmittersDialog(std::vector<CTransmitter*>& copies, const std::vector<std::string>& aliases);
    virtual int RunIncrementalLogDialog(int& enabled, int& period);
    virtual int RunBufferSizesDialog(CBufferSizesDlg& dlg);
    virtual int RunStartupDialog(CStartupDlg& dlg);
    // The font dialog with colours; IDOK with the choice (or its default choice).
    struct FontChoice
    {
        std::string face;
        int height = 0;
        int weight = 0;
        int width = 0;
        int italic = 0;
        int textColour = 0;
        int backColour = 0;
        bool useDefault = false;
    };
    virtual int RunChooseFontDialog(FontChoice& choice);
    // CreateAutostartShortcut and IsUserAdmin, as the command asks them.
    virtual int CreateStartupEntry(int type, int autoClose, int autoLog, int autoStart, std::string& path);
    virtual int IsAdministrator() const;
    // Starts this program as root with word; 1 when started.
    virtual int StartElevatedCopy(const std::string& word, const std::vector<std::string>& options);
    // Waits (bounded) until path exists (exists) or is gone; true when it came to pass.
    virtual bool WaitForAutostartEntry(const std::string& path, bool exists);
    // Opens a document in the desktop's viewer; false when that failed.
    virtual bool OpenDocument(const std::string& path);

    // The elevated copy until it was seen to end (0 none).
    int m_elevatedPid = 0;
    // True after InitInstance when the program was started as an automation server.
    bool IsAutomationStart() const { return m_bRunAutomated; }

    CMainFrame* m_pMainWnd = nullptr;
    HMODULE m_hOstrix = nullptr; // the page printing library, null when not loaded
    CAppSurveyContext m_surveyContext;
    CAppMagHost m_magHost;
    CAppInterpolatorHost m_interpolatorHost;
    CAppChartContext m_chartContext;
    CAppMapContext m_mapContext;
    CPcreDynWrapper m_pcre;
    std::unique_ptr<CMultiDocTemplate> m_pChartTemplate; // 129
    std::unique_ptr<CMultiDocTemplate> m_pMapTemplate;   // 130
    std::unique_ptr<CRecentFileList> m_pRecentFileList;

    // Version information.
    std::string m_strVersion;
    std::string m_strBuildDate;
    std::string m_strTitleText; // handed to the printing library
    bool m_bBeta = false;
    double m_tBuildTime = 0; // on the DateTextToSeconds scale

    // Vehicle outlines: x, y pairs.
    std::vector<double> m_arBoat;
    std::vector<double> m_arPlane;
    std::vector<double> m_arTruck;
    std::vector<double> m_arNorthArrow;


    // Command-line flags.
    BOOL m_bAutoStart = 0;
    BOOL m_bAutoClose = 0;
    BOOL m_bAutoLog = 0;
    BOOL m_bOpenFile = 0;
    std::string m_strOpenFilePath;

    std::string m_strProgramFolder;
    std::string m_strNewSurveyName;
    std::string m_strNewSurveyPath;
    // Wizard answers kept only until the survey is built.
    int m_nWizardGpsSentence = -1;           // GPS pattern the probe matched
    std::string m_strWizardMagSentence;      // a pattern-described magnetometer's sentence
    std::string m_strWizardSlotLayout;       // chart layout template file
    std::vector<std::string> m_saWizardColumns; // interpolator output columns
    // The survey life cycle's program-wide state.
    // Set by the playback thread, read by the UI thread.
    std::atomic<int> m_bReinterpolationCancelled{0};
    std::string m_strReinterpolationKeptFile; // the previous interpolator output
    std::string m_strReinterpolationOutputFile;
    int m_bAdjustingPorts = 0;

    // Stored printer settings (device-mode and device-names blocks) and the
    // file pages print to when the printer's port is a file.
    std::vector<BYTE> m_devMode;
    std::vector<BYTE> m_devNames;
    std::string m_strPrintFileName;

    // The print preview's page count ("Settings", "PreviewPages").
    int m_nPreviewPages = 0;

    // Exit Program asked to log the user off once the program has ended.
    BOOL m_bLogOffAfterExit = 0;

    // The last OpenExistingSurvey found its survey open in another running copy
    // of the program and opened nothing.
    bool m_bSurveyOpenElsewhere = false;

protected:
    // Runs right after the settings were read (before anything uses them).
    virtual void OnSettingsLoaded() {}
    void BringToFront();

    std::string m_strCmdLine;
    std::function<bool()> m_endRequested;
    bool m_bRunAutomated = false;
    // The start ended because another copy runs (or has the survey open): the
    // settings and the recent files are that copy's to write.
    bool m_bEndingForOtherCopy = false;
    std::unique_ptr<CSingleInstance> m_pSingleInstance;
    std::thread m_updateCheckThread;
    std::atomic<bool> m_bStopUpdateCheck{false};
    // The man-over-board command runs: its own boxes take the key too.
    bool m_bManOverBoardRunning = false;
};

// The application object while it exists, else null.
CVarnokApp* GetVarnokApp();
