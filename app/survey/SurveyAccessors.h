#pragma once
// Program-wide facts about the open survey that need the application: the
// device-level ones are declared with the survey context.
#include "devices/SurveyContext.h"
#include "display/ChartContext.h"

#include <string>
#include <vector>

class CUserFlags;
class QWidget;

// The application's "play back request": set around an open that must come up in playback.
void SetPlayBackRequest(int on);

// The context the application installs at start-up: the settings are the
// application object's members.
class CAppSurveyContext : public CSurveyContext
{
public:
    SurveySettings GetSettings() const override;
    void StoreBarPosition(int position) override;
    void SetCheckGpsChecksum(int on) override;
    void SetDisableNoPrinterWarning(int on) override;
    StoredPrinter GetStoredPrinter() const override;
    int GetPlayBackRequest() const override;
    int IsManOverBoardInProgress() const override;
    std::string GetCurrentSurveyPath() const override;
    std::string GetProgramTitle() const override;
    CCommDrvService* GetCommDrvService() const override;
    void GetKindPortDefaults(const std::string& kind, int& port, int& baud) const override;
    void SetKindPortDefaults(const std::string& kind, int port, int baud) override;
    int IsAdjustingPorts() const override;
    int GetDefaultHardwarePath(std::string& path) const override;
    int AskSurveyPassword(const std::string& stored) override;
    std::string SetUpSurveyPassword() override;
    void GetUserFlags(UserFlagsRecord& record) const override;
    void SetUserFlags(const UserFlagsRecord& record) override;
    void SetSurveyUnits(int units) override;
    bool GetMainWindowPlacement(WindowPlacementRecord& placement) const override;
    void ApplyMainWindowPlacement(const WindowPlacementRecord& placement) override;
    CDeviceInterfaceBase* GetUserFlagsInterface() const override;
    int MakeUserFlagsPrintSlot(PrintSlotDesc* slot) const override;
    void OpenSurveyFlags(const std::string& flagsFile, int colour, int appendMode, int autosaveMode) override;
    CPlayBackData* CreatePlaybackDialog(int fileCapacity) override;
    void ShowPlaybackDialog(CPlayBackData* dialog) override;
    void OpenLoadingWindow() override;
    void CloseLoadingWindow() override;
    int IsProgressCancelled() override;
};

// What chart drawing reads of the application: its user flags and their
// colour, and the playback speed.
class CAppChartContext : public CChartContext
{
public:
    std::vector<ChartFlagMark> GetUserFlags() const override;
    COLORREF GetUserFlagColor() const override;
    double GetPlaybackSpeedFactor() const override;
    int IsWindows98FontProblem() const override;
    int IsSlotLayoutSavingAllowed() const override;
    SlotDefaults GetSlotDefaults() const override;
    SlotWindowDefaults GetSlotWindowDefaults() const override;
    int IsFeetUnit() const override;
    void GetDataBarLook(int& fontTenths, COLORREF& text) const override;
    int OpenChartWindow() override;
    void CloseChartFrame(void* view) override;
    CSampleRing* GetGpsTrackStore() const override;
    CTimedMutex* GetGpsTrackLock() const override;
    int HasInterpolatorDevice() const override;
    int GetGpsFixAge(double& ageMs) const override;
    int AddFlag(int kind, double x, double y, double timeMs, const std::string& label, const double* values4,
                int nameOnly) override;
    int GetFlagNameOnly(int kind) const override { return m_flagNameOnly[kind ? 1 : 0]; }
    void SetFlagNameOnly(int kind, int on) override { m_flagNameOnly[kind ? 1 : 0] = on; }
    int ConfigureDisplay(CSlotWnd* display) override;
    void ListFlags() override;

private:
    int m_flagNameOnly[2] = {0, 0};
};

// 1 when a T70 or T41 magnetometer computes a gradient channel; with
// requireEngine set and an engine running, its magnetometer part must be on too.
int HasGradientChannel(int requireEngine);

// The current thread's main window when it has one, else the main frame.
QWidget* GetMainWindow();
// Applies a map command 0 to 7 to every map view; above 7 ends the walk.
void ForEachMapView(int command);

// --- playback dialog; 0 and -1 without one
int GetPlaybackPositionTime(std::string& timeText, std::string& dateText, double& seconds);
double GetPlaybackSpeedFactor();

// --- the real-time serial driver service
CCommDrvService* GetCommDrvService();

// --- man over board
// 1 and the stored position while an alarm window is open; else 0.
int GetManOverBoardPosition(double* lon, double* lat, double* time);
void SetManOverBoardPosition(void* alarmWindow, double lon, double lat, double time);
// The open alarm window given above; null when none.
void* GetManOverBoardWindow();
// Tells the survey's chart recorder the state (1 on, 0 off); with stopLogging,
// stops the logging the alarm started, unless an alarm raised meanwhile keeps it.
void SetManOverBoardState(int state, int stopLogging);
// A survey opened while an alarm is in progress logs for the rescue (not in
// playback), that logging the alarm's.
void LogForAlarmInProgress(CDeviceArray& survey);
// The open survey goes: an alarm raised in its playback, a demonstration,
// ends with it. A live alarm's rescue goes on.
void EndDemonstrationAlarm();

// --- user flags
CUserFlags& GetUserFlags();
int HasUserFlags();
// The name AddFlag gives a flag of this kind, text and list size.
std::string MakeFlagName(int kind, const std::string& text, int flagCount, int textIsName);
int AddFlag(int kind, double lon, double lat, double timeMs, const std::string& text, void* extra, int textIsName);

// --- callbacks handed to the printing library
void AutoconfigureCallback(void* page, int confirm);
// flags: the application's CUserFlags.
int AddFlagCallback(void* flags, int kind, double lon, double lat, double timeSeconds, const char* name,
                    const char* dateText, const char* timeText, int line);

// Starts program with its arguments (never through a shell). With wait set,
// waits for it to end while windows repaint and user input is dropped, and
// stores its exit code. 1 when started, 0 when it could not be.
int RunProgramAndWait(const std::string& program, const std::vector<std::string>& args, int wait, int* exitCode);
