#pragma once
// Program-wide state that device code reads but the application owns: the
// open survey and the settings values devices go by. The application installs
// its context at start-up; tests install their own. Without one, every value
// is the setting's default.
//
// Threads: the open-survey pointer and the installed context are read by any
// thread; both are replaced on the UI thread only, while no worker runs.
#include "platform/WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

class CCommDrvService;
class CDeviceArray;
struct UserFlagsRecord;
struct WindowPlacementRecord;
class CDeviceInterfaceBase;
class CPlayBackData;
struct PrintSlotDesc;

// Device families whose buffer sizes are settings.
enum MaxSampleKind
{
    MAXSAMPLE_QRDM,
    MAXSAMPLE_EM61,
    MAXSAMPLE_ANALOG,
    MAXSAMPLE_DEVICE,
    MAXSAMPLE_GPS,
    MAXSAMPLE_GR800,
    MAXSAMPLE_GR820,
    MAXSAMPLE_PPS,
    MAXSAMPLE_T41,
    MAXSAMPLE_T70,
    MAXSAMPLE_TRIGGER,
    MAXSAMPLE_KINDS
};

// The settings values devices and the survey read, with their defaults.
struct SurveySettings
{
    int maxSample[MAXSAMPLE_KINDS] = {2000, 2000, 2000, 2000, 7200, 2000, 2000, 2000, 2000, 18000, 2000};
    int defaultSlotDuration = 120;
    int newSurveyChoice = 1; // "New Survey start default"
    double mFilterParameter = -1.0;
    double spikeFilterParameter = 1.0;
    int maxDisplayRefreshRate = 2;
    int maxInterpolatorRefreshRate = 0;
    double interpolatorStartDistance = 10.0; // metres the vessel moves before positions
    int warningIncrement = 0;
    int timerCheckInterval = 5000; // ms between data-flow checks
    int showLightBar = 1;
    int barPosition = 1;
    int disableMob = 0; // "Disable MOB"
    int passwordProtection = 0;
    int disableNoPrinterWarning = 0;
    int surveyUnits = 0; // 0 metres, 1 feet
    // The user-flags file settings a survey file carries.
    std::string userFlagFile;
    int userFlagColor = 0;
    int userFlagAppendMode = 0;
    int userFlagAutosaveMode = 1;
    int checkGpsChecksum = 1; // "CHECK GPGGA CHECKSUM"
    int keithleyIntDevice = 0; // the trigger's pulse times come from the time card
    int userFlagFormat = 0; // coordinate display mode of the flags
    double playbackScreenInterval = 10.0; // "Playback screen interval, ms"
};

// The printer the program holds for pages (the survey wizard's choice): the
// DEVMODE and DEVNAMES blocks in their Windows layout and the print-file name;
// empty when it holds none.
struct StoredPrinter
{
    std::vector<std::uint8_t> devMode, devNames;
    std::string printFileName;
};

class CSurveyContext
{
public:
    virtual ~CSurveyContext() = default;
    virtual SurveySettings GetSettings() const { return {}; }
    // The light bar hands its position back when it is released.
    virtual void StoreBarPosition(int /*position*/) {}
    // A loaded GPS record carries its checksum choice into the program setting.
    virtual void SetCheckGpsChecksum(int /*on*/) {}
    // The "no printers" warning's "Don't show this warning again" box.
    virtual void SetDisableNoPrinterWarning(int /*on*/) {}
    // A copy of the printer the program holds; each survey page loads it.
    virtual StoredPrinter GetStoredPrinter() const { return {}; }
    // 1 while a man-over-board alarm is in progress.
    virtual int IsManOverBoardInProgress() const { return 0; }
    // Set around an open that must come up in playback.
    virtual int GetPlayBackRequest() const { return 0; }
    // The survey file path of this program run ("File1" at start-up).
    virtual std::string GetCurrentSurveyPath() const { return {}; }
    virtual std::string GetProgramTitle() const { return "Varnok"; }
    // The application's real-time serial driver service; null when there is none.
    virtual CCommDrvService* GetCommDrvService() const { return nullptr; }
    // 1 while that service is ready (its clock then stamps the data).
    virtual int IsCommDrvReady() const;
    // Set while a new survey takes another survey's hardware with port
    // adjustment: devices then open nothing.
    virtual int IsAdjustingPorts() const { return 0; }
    // The remembered port and baud index of an instrument kind ("GPS", "Gyro",
    // "Ore", "Cable", "Helvo12", the pattern and pre-configured devices
    // "Pattern" and "PreConf", and the magnetometers "KT41", "KT70",
    // "KT27X", "KT76"), and storing new ones.
    virtual void GetKindPortDefaults(const std::string& /*kind*/, int& port, int& baud) const
    {
        port = 1;
        baud = 6;
    }
    virtual void SetKindPortDefaults(const std::string& /*kind*/, int /*port*/, int /*baud*/) {}
    // The port-taken question (message, then question); IDYES or another
    // answer. dontAskAgain receives the dialog's "Don't ask this question
    // again for this survey." choice.
    virtual int AskPortTaken(const std::string& message, const std::string& question, int& dontAskAgain);

    // --- what the survey file reads and writes beside the survey
    // The default hardware file in the settings folder; -1 when there is none.
    virtual int GetDefaultHardwarePath(std::string& /*path*/) const { return -1; }
    // The password prompt with the stored field; IDOK only for the right password.
    virtual int AskSurveyPassword(const std::string& /*stored*/) { return IDCANCEL; }
    // The password set-up dialog; its first text as last taken (clear text).
    virtual std::string SetUpSurveyPassword() { return {}; }
    virtual void GetUserFlags(UserFlagsRecord& record) const;
    virtual void SetUserFlags(const UserFlagsRecord& /*record*/) {}
    virtual void SetSurveyUnits(int /*units*/) {}
    // False when there is no main window.
    virtual bool GetMainWindowPlacement(WindowPlacementRecord& /*placement*/) const { return false; }
    virtual void ApplyMainWindowPlacement(const WindowPlacementRecord& /*placement*/) {}
    // --- the application's user flags
    // Their text data interface for the printing library; null when there is none.
    virtual CDeviceInterfaceBase* GetUserFlagsInterface() const { return nullptr; }
    // Fills the flags' slot of the automatic print layout; 1 when filled.
    virtual int MakeUserFlagsPrintSlot(PrintSlotDesc* /*slot*/) const { return 0; }
    // A survey's flags file and its flag colour, append and autosave modes become
    // the application's; the flags are read from that file.
    virtual void OpenSurveyFlags(const std::string& /*flagsFile*/, int /*colour*/, int /*appendMode*/,
                                 int /*autosaveMode*/)
    {
    }
    // --- playback
    // The playback window with its engine, hidden; null when it cannot be made.
    virtual CPlayBackData* CreatePlaybackDialog(int /*fileCapacity*/) { return nullptr; }
    // Fills and shows the window made above.
    virtual void ShowPlaybackDialog(CPlayBackData* /*dialog*/) {}
    // The modeless wait window "Loading survey log files" and its Cancel.
    virtual void OpenLoadingWindow() {}
    virtual void CloseLoadingWindow() {}
    // 1 once the operator cancelled the wait window; lets the window work meanwhile.
    virtual int IsProgressCancelled() { return 0; }
};

// The port-taken dialog, which the default context asks: IDYES or IDNO.
int AskPortTakenDialog(const std::string& message, const std::string& question, int& dontAskAgain);

// nullptr restores the defaults. The context must outlive its installation.
void SetSurveyContext(CSurveyContext* context);
CSurveyContext& GetSurveyContext();

CDeviceArray* GetOpenSurvey();
// UI thread only, while no worker runs.
void SetOpenSurvey(CDeviceArray* survey);

// --- survey state; neutral answers without a survey
int IsPlaybackMode();
int IsSurveyLogging();
int IsReinterpolating();
int GetSurveyFileVersion();
double GetCurrentHeading();
double GetTotalLayback();
int GetAutoCentralMeridian();
void SetAutoCentralMeridian(int value);
int GetPlayBackRequest();
int GetNewSurveyChoice();
int IsProgressCancelled();

// --- devices of the survey
// The last fix of the survey's first GPS: 1 and the values; 0 without a
// survey or a GPS, before its first fix, or when its fix is not had within
// 1000 ms.
int GetGpsPosition(double* lon, double* lat, double* timeMs, double* utcSeconds = nullptr);
// The age (ms, GpsFixAgeMs) of that fix: 1 and the age, or 0 as above.
int GetGpsFixAge(double* ageMs);
// The survey's first GPS decides whether the text is one of its position
// sentences; 0 without a survey or a GPS.
int IsGpsPositionSentence(const char* text);
int HasCableDevice();
int HasGpsDevice();
int HasEventMarkDevice();
void SetSurveyDisplayRate(double x);
int SetGpsDisplayModeAll();
int StopChartPrinterIfRunning();
int StartChartPrinterIfIdle();

// --- the interpolation engine; 0 without one
int IsInterpolatorRunning();
int GetInterpolatedPosition(double time, double* a, double* b, double* c, double* d, int kind);
// The towed point (longitude, latitude) at a flag's time; 1 when the running engine has one.
int GetInterpolatedFishPosition(double time, double* lon, double* lat);
int GetInterpolatedSensorPosition(double time, double* lon, double* lat, double* c, double* d);
long long GetInterpolatorOutputSize();
int SetInterpolatorMasterClockActive(int active);

// Cable layback in the survey's current-values table ("[Cable layback]").
void PublishCableLayback(double meters);
void ConvertCableLayback(int newUnits);

// The path's file name placed in the open survey's folder; empty without a
// survey (or when the survey's folder is not known).
std::string MakeSurveyRelativePath(const std::string& path);

// Appends a line to the survey's service log (flag: prefix the time).
void AppendSurveyInfoLine(const std::string& text, int flag);

// --- buffer sizes from the settings
int GetQrdmMaxSample();
int GetEm61MaxSample();
int GetAnalogMaxSample();
int GetDeviceMaxSample();
int GetGpsMaxSample();
int GetGr800MaxSample();
int GetGr820MaxSample();
int GetPpsMaxSample();
int GetT41MaxSample();
int GetT70MaxSample();
int GetTriggerMaxSample();
int GetDefaultSlotDuration();
// Minimum interval between updates in ms for displays (0) or the interpolator
// (1); -1 for no limit.
int GetMaxRefreshRate(int which);
