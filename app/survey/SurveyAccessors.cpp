/*
 * Answers what survey, device and chart code asks of the application, mostly by copying members of
 * the CVarnokApp object or by forwarding to the open survey, the playback dialog and the print
 * library. The application object is fetched afresh inside the calls that need it, and a neutral
 * answer (0, null, an empty or default record) mostly stands in when there is none. The state kept
 * here is the playback request, the man-over-board record, the flag list and the loading window
 * with its poll timer. An alarm publishes its window through SetManOverBoardPosition, and the
 * logging functions find that window again to settle which alarm stops the survey's logging. Flags
 * from the charts and from the printing library both end in the one flag list, with times in
 * milliseconds.
 */
#include "SurveyAccessors.h"
#include "map/MapView.h"

#include "app/dialogs/MagplayDlg.h"
#include "app/MainFrame.h"
#include "app/dialogs/SurveyDialogs.h"
#include "app/survey/UserFlags.h"
#include "app/VarnokApp.h"
#include "devices/DeviceArray.h"
#include "devices/GpsTrackStore.h"
#include "devices/PrintLibraryExports.h"
#include "devices/recording/StringDeviceInterface.h"
#include "devices/UserFlagsRecord.h"
#include "display/SlotWnd.h"
#include "display/VarnokView.h"
#include "display/WndPlacement.h"
#include "app/ChildFrame.h"
#include "app/DocTemplate.h"
#include "magnetometers/T41Mag.h"
#include "magnetometers/T70Mag.h"
#include "map/dialogs/MobDlgs.h"
#include "output/ChartRecorder.h"
#include "platform/Process.h"
#include "platform/ui/BoxOrder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QEvent>

#include <atomic>
#include <ctime>
#include <mutex>
#include <new>

namespace {
// Atomic, so setting and reading need no lock even across threads. Reading does not use the
// request up: it stands until it is set again, so whoever sets it for an open must also clear it.
std::atomic<int> g_playBackRequest{0};
}

void SetPlayBackRequest(int on) { g_playBackRequest.store(on); }

// Builds a snapshot: a setting changed afterwards shows only in the next call's result. A new
// setting reaches the survey code only once it is copied here; without the application object the
// record goes back as SurveySettings constructs it.
SurveySettings CAppSurveyContext::GetSettings() const
{
    SurveySettings s;
    const CVarnokApp* app = GetVarnokApp();
    if (!app)
        return s;
    // The slots are picked by the MAXSAMPLE_ constants, not by position, so the order of these
    // lines is free, but each limit must be stored under its own constant.
    s.maxSample[MAXSAMPLE_QRDM] = app->m_nQRDMMaxSample;
    s.maxSample[MAXSAMPLE_EM61] = app->m_nEM61MaxSample;
    s.maxSample[MAXSAMPLE_ANALOG] = app->m_nAnalogMaxSample;
    s.maxSample[MAXSAMPLE_DEVICE] = app->m_nDeviceMaxSample;
    s.maxSample[MAXSAMPLE_GPS] = app->m_nGPSMaxSample;
    s.maxSample[MAXSAMPLE_GR800] = app->m_nGR800MaxSample;
    s.maxSample[MAXSAMPLE_GR820] = app->m_nGR820MaxSample;
    s.maxSample[MAXSAMPLE_PPS] = app->m_nPPSMaxSample;
    s.maxSample[MAXSAMPLE_T41] = app->m_nT41MaxSample;
    s.maxSample[MAXSAMPLE_T70] = app->m_nT70MaxSample;
    s.maxSample[MAXSAMPLE_TRIGGER] = app->m_nTriggerMaxSample;
    s.keithleyIntDevice = app->m_bKeithleyIntDevice;
    s.defaultSlotDuration = app->m_nDefaultSlotDuration;
    s.newSurveyChoice = app->m_nNewSurveyStartDefault;
    s.mFilterParameter = app->m_dMFilterParameter;
    s.spikeFilterParameter = app->m_dSpikeFilterParameter;
    s.maxDisplayRefreshRate = app->m_nMaxDisplayRefreshRate;
    s.maxInterpolatorRefreshRate = app->m_nMaxInterpolatorRefreshRate;
    s.interpolatorStartDistance = app->m_dInterpolatorStartDistance;
    s.warningIncrement = app->m_bWarningIncrement;
    s.timerCheckInterval = app->m_nTimerCheckInterval;
    s.showLightBar = app->m_bShowLightBar;
    s.barPosition = app->m_nBarPosition;
    s.disableMob = app->m_bDisableMOB;
    s.passwordProtection = app->m_bPasswordProtection;
    s.disableNoPrinterWarning = app->m_bDisableNoPrinterWarning;
    s.surveyUnits = app->m_nSurveyUnits;
    s.userFlagFile = app->m_strUserFlagFile;
    s.userFlagColor = app->m_crUserFlagColor;
    s.userFlagAppendMode = app->m_bUserFlagAppendMode;
    s.userFlagAutosaveMode = app->m_bUserFlagAutosaveMode;
    s.checkGpsChecksum = app->m_bCheckGpggaChecksum;
    s.playbackScreenInterval = app->m_dPlaybackScreenInterval;
    s.userFlagFormat = app->m_nUserFlagFormat;
    return s;
}

// Writes the member that GetSettings copies into checkGpsChecksum, so the next snapshot carries
// the change while those already taken keep the old value.
void CAppSurveyContext::SetCheckGpsChecksum(int on)
{
    if (CVarnokApp* app = GetVarnokApp())
        app->m_bCheckGpggaChecksum = on;
}

void CAppSurveyContext::SetDisableNoPrinterWarning(int on)
{
    if (CVarnokApp* app = GetVarnokApp())
        app->m_bDisableNoPrinterWarning = on;
}

StoredPrinter CAppSurveyContext::GetStoredPrinter() const
{
    StoredPrinter printer;
    if (const CVarnokApp* app = GetVarnokApp()) {
        printer.devMode = app->m_devMode;
        printer.devNames = app->m_devNames;
        printer.printFileName = app->m_strPrintFileName;
    }
    return printer;
}

int CAppSurveyContext::IsAdjustingPorts() const
{
    const CVarnokApp* app = GetVarnokApp();
    return app ? app->m_bAdjustingPorts : 0;
}

// The path is overwritten in either case: on -1 the caller's string is left empty, not as it was.
int CAppSurveyContext::GetDefaultHardwarePath(std::string& path) const
{
    path = CVarnokApp::GetDefaultHardwareFile();
    return path.empty() ? -1 : 0;
}

// The comparison is the dialog's work: it needs the stored text before DoModal starts, and its
// result is handed on unchanged.
int CAppSurveyContext::AskSurveyPassword(const std::string& stored)
{
    CPasswordProtect dlg(GetMainWindow());
    dlg.m_strExpected = stored;
    return dlg.DoModal();
}

std::string CAppSurveyContext::SetUpSurveyPassword()
{
    CPasswordCfg dlg(GetMainWindow());
    dlg.DoModal();
    return dlg.m_strPassword;
}

// The leading :: is needed: inside the class the plain name finds this method, which takes a
// record, and not the global function that returns the list.
void CAppSurveyContext::GetUserFlags(UserFlagsRecord& record) const { ::GetUserFlags().Store(record); }

void CAppSurveyContext::SetUserFlags(const UserFlagsRecord& record) { ::GetUserFlags().Load(record); }

void CAppSurveyContext::SetSurveyUnits(int units)
{
    if (CVarnokApp* app = GetVarnokApp())
        app->m_nSurveyUnits = units;
}

// The placement is written only when true is returned; on false the caller's record keeps what it
// held.
bool CAppSurveyContext::GetMainWindowPlacement(WindowPlacementRecord& placement) const
{
    const CVarnokApp* app = GetVarnokApp();
    if (!app || !app->m_pMainWnd)
        return false;
    CWndPlacement wp;
    wp.Store(app->m_pMainWnd);
    placement = wp.m_wp;
    return true;
}

void CAppSurveyContext::ApplyMainWindowPlacement(const WindowPlacementRecord& placement)
{
    const CVarnokApp* app = GetVarnokApp();
    if (!app || !app->m_pMainWnd)
        return;
    CWndPlacement wp;
    wp.m_wp = placement;
    wp.RestoreIfOnScreen(app->m_pMainWnd);
}

void CAppSurveyContext::StoreBarPosition(int position)
{
    if (CVarnokApp* app = GetVarnokApp())
        app->m_nBarPosition = position;
}

int CAppSurveyContext::GetPlayBackRequest() const { return g_playBackRequest.load(); }

// Each output of GetManOverBoardPosition is optional, so three nulls ask just whether an alarm
// window is registered.
int CAppSurveyContext::IsManOverBoardInProgress() const { return GetManOverBoardPosition(nullptr, nullptr, nullptr); }

std::string CAppSurveyContext::GetCurrentSurveyPath() const { return g_strCurrentSurveyPath; }

// An empty title counts as none, so callers get the fixed name both without an application and
// before a title is set.
std::string CAppSurveyContext::GetProgramTitle() const
{
    const CVarnokApp* app = GetVarnokApp();
    return app && !app->m_strTitleText.empty() ? app->m_strTitleText : "Varnok";
}

// Points at a member of the application object: the caller does not own it and must not keep it
// beyond that object's life.
CCommDrvService* CAppSurveyContext::GetCommDrvService() const
{
    CVarnokApp* app = GetVarnokApp();
    return app ? &app->m_commDrv : nullptr;
}

namespace {

// The "PORTS" settings of an instrument kind; null for another kind.
std::pair<int*, int*> KindPortSettings(CVarnokApp& app, const std::string& kind)
{
    // The match is exact and case-sensitive: "gps" finds nothing. The pointers lead straight to
    // the application's members, so this one table serves both reading and storing, and a kind
    // added here works for both.
    if (kind == "GPS")
        return {&app.m_nGPSPort, &app.m_nGPSBD};
    if (kind == "Gyro")
        return {&app.m_nGyroPort, &app.m_nGyroBD};
    if (kind == "Ore")
        return {&app.m_nOrePort, &app.m_nOreBD};
    if (kind == "Cable")
        return {&app.m_nCablePort, &app.m_nCableBD};
    if (kind == "Helvo12")
        return {&app.m_nHelvo12Port, &app.m_nHelvo12BD};
    if (kind == "KT41")
        return {&app.m_nKT41Port, &app.m_nKT41BD};
    if (kind == "Pattern")
        return {&app.m_nPatternPort, &app.m_nPatternBD};
    if (kind == "PreConf")
        return {&app.m_nPreConfPort, &app.m_nPreConfBD};
    if (kind == "KT70")
        return {&app.m_nKT70Port, &app.m_nKT70BD};
    if (kind == "KT27X")
        return {&app.m_nKT27XPort, &app.m_nKT27XBD};
    if (kind == "KT76")
        return {&app.m_nKT76Port, &app.m_nKT76BD};
    // Either both pointers are set or both are null, which is why the callers test only the first
    // before using the two.
    return {nullptr, nullptr};
}

} // namespace

void CAppSurveyContext::GetKindPortDefaults(const std::string& kind, int& port, int& baud) const
{
    // The base class fills in its defaults first, so an unknown kind or a missing application
    // still leaves its answer in port and baud. The application's values then replace both
    // together.
    CSurveyContext::GetKindPortDefaults(kind, port, baud);
    if (CVarnokApp* app = GetVarnokApp())
        if (auto [p, b] = KindPortSettings(*app, kind); p) {
            port = *p;
            baud = *b;
        }
}

// A kind that KindPortSettings does not know, or a missing application, stores nothing, and the
// caller is not told.
void CAppSurveyContext::SetKindPortDefaults(const std::string& kind, int port, int baud)
{
    if (CVarnokApp* app = GetVarnokApp())
        if (auto [p, b] = KindPortSettings(*app, kind); p) {
            *p = port;
            *b = baud;
        }
}

namespace {

// The open alarm and its position. The members are written and read under the lock, so a reader
// cannot get the longitude of one fix with the latitude of another. The window doubles as the
// on/off mark: while it is null there is no alarm, whatever the numbers hold.
struct ManOverBoard
{
    std::mutex lock;
    // Cast back to CMobInProgressDlg with static_cast further down, so the pointer stored must
    // have been a CMobInProgressDlg pointer when it became void. One converted from a base class
    // could come back pointing at the wrong address.
    void* alarmWindow = nullptr;
    double lon = 0;
    double lat = 0;
    double time = 0;
};
ManOverBoard g_mob;
// One list for the whole program, not one for each survey; GetUserFlags hands out a reference to
// it, so changes made through that reference are seen everywhere.
CUserFlags g_userFlags;

// Drops user input while a started program runs; paint events pass.
class InputBlocker : public QObject
{
protected:
    // Installed on the application object, a filter sees the events of its objects before they do,
    // and true ends the delivery there. Timers and queued calls fall to the default branch and
    // still run, so other code can be entered during the wait.
    bool eventFilter(QObject*, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::Close:
            return true;
        default:
            return false;
        }
    }
};


} // namespace

CDeviceInterfaceBase* CAppSurveyContext::GetUserFlagsInterface() const { return g_userFlags.GetTextInterface(); }

int CAppSurveyContext::MakeUserFlagsPrintSlot(PrintSlotDesc* slot) const { return g_userFlags.MakePrintSlot(slot); }

// The members set here are the ones GetSettings reports, and the autosave mode is passed along
// with flags added later. The file is loaded even when there is no application to hold the
// settings.
void CAppSurveyContext::OpenSurveyFlags(const std::string& flagsFile, int colour, int appendMode, int autosaveMode)
{
    if (CVarnokApp* app = GetVarnokApp()) {
        app->m_strUserFlagFile = flagsFile;
        app->m_crUserFlagColor = colour;
        app->m_bUserFlagAppendMode = appendMode;
        app->m_bUserFlagAutosaveMode = autosaveMode;
    }
    g_userFlags.LoadText(flagsFile, 0, 1);
}

QWidget* GetMainWindow()
{
    CVarnokApp* app = GetVarnokApp();
    return app ? app->m_pMainWnd : nullptr;
}

int HasGradientChannel(int requireEngine)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return 0;
    int gradient = 0;
    for (CDevice* d : survey->m_devices) {
        const CMag* mag = dynamic_cast<CT70Mag*>(d);
        if (!mag)
            mag = dynamic_cast<CT41Mag*>(d);
        if (mag && mag->HasGradient()) {
            gradient = 1;
            break;
        }
    }
    // The engine matters only while it runs. With a gradient found and requireEngine set, a
    // stopped engine still gives 1, while a running one gives 1 only if its magnetometer part is
    // there.
    if (gradient && requireEngine && IsInterpolatorRunning())
        return survey->m_interpolator.HasMagnetometerPart() ? 1 : 0;
    return gradient;
}

void ForEachMapView(int command) { RunOnEveryMapView(command); }

int GetPlaybackPositionTime(std::string& timeText, std::string& dateText, double& seconds)
{
    const CMagplayDlg* dialog = GetPlaybackDialog();
    // The dialog takes the date before the time, the reverse of this function's own parameters.
    // Both are string pointers, so swapping them would still compile.
    return dialog && dialog->GetCurrentRecordTime(&dateText, &timeText, &seconds) ? 1 : 0;
}

double GetPlaybackSpeedFactor()
{
    const CMagplayDlg* dialog = GetPlaybackDialog();
    return dialog ? dialog->GetSpeedMean() : -1.0;
}

namespace {
// The loading window of a playback preparation (UI thread).
QPointer<CLoadSurvey> g_loadingWindow;
// Runs from the last time IsProgressCancelled let events through. Invalid means that this has not
// happened yet for the present window.
QElapsedTimer g_loadingPoll;
} // namespace

CPlayBackData* CAppSurveyContext::CreatePlaybackDialog(int fileCapacity)
{
    // With nothrow a failed allocation gives null instead of an exception, so the caller has to
    // test the result.
    return new (std::nothrow) CMagplayDlg(fileCapacity);
}

void CAppSurveyContext::ShowPlaybackDialog(CPlayBackData* dialog)
{
    // Null and a dialog of another class both fail the cast and are passed over without a word.
    if (auto* window = dynamic_cast<CMagplayDlg*>(dialog)) {
        window->OnInitDialog();
        KeepAboveMainWindow(window);
        // the operator works from it: a notice opens beside it, not over its controls
        KeepUncovered(window);
        // a notice that came up while the survey opened still waits for its click
        ShowBelowWaitingNotices(window);
    }
}

void CAppSurveyContext::OpenLoadingWindow()
{
    // A window left from an earlier preparation goes first, so two are not open at once. With none
    // left the pointer is null and the delete does nothing.
    delete g_loadingWindow.data();
    g_loadingWindow = new CLoadSurvey;
    g_loadingWindow->show();
    // An invalid timer makes the first IsProgressCancelled handle events at once, so the new
    // window can paint without waiting out the 50 ms.
    g_loadingPoll.invalidate();
}

// May be called with no window open, or twice in a row: the pointer is null by then and the delete
// has no effect.
void CAppSurveyContext::CloseLoadingWindow()
{
    delete g_loadingWindow.data();
    g_loadingWindow = nullptr;
}

int CAppSurveyContext::IsProgressCancelled()
{
    // Without a loading window no events are handled either, so a caller's loop is not re-entered
    // through here.
    if (!g_loadingWindow)
        return 0;
    // Asked for every line read: the window gets its events a few times a second.
    if (!g_loadingPoll.isValid() || g_loadingPoll.elapsed() >= 50) {
        // Handlers of any kind can run in this call. The 50 ms between calls allow at most twenty
        // of them a second, however many lines are read.
        QCoreApplication::processEvents();
        g_loadingPoll.restart();
    }
    // Tested again because the events just handled may have closed the window; the QPointer turns
    // null when its object is deleted, where a plain pointer would dangle.
    return g_loadingWindow && g_loadingWindow->m_bCancelled ? 1 : 0;
}

CCommDrvService* GetCommDrvService() { return GetSurveyContext().GetCommDrvService(); }

// The outputs are written only when 1 is returned. They are copied under one lock, so they belong
// to the same update.
int GetManOverBoardPosition(double* lon, double* lat, double* time)
{
    std::lock_guard lock(g_mob.lock);
    if (!g_mob.alarmWindow)
        return 0;
    if (lon)
        *lon = g_mob.lon;
    if (lat)
        *lat = g_mob.lat;
    if (time)
        *time = g_mob.time;
    return 1;
}

// A null window ends the alarm for the readers here. Position updates during an alarm must
// therefore pass its window again each time, or the alarm would seem to be over.
void SetManOverBoardPosition(void* alarmWindow, double lon, double lat, double time)
{
    std::lock_guard lock(g_mob.lock);
    g_mob.alarmWindow = alarmWindow;
    g_mob.lon = lon;
    g_mob.lat = lat;
    g_mob.time = time;
}

// The lock covers the reading of the pointer, not the life of the window it points to.
void* GetManOverBoardWindow()
{
    std::lock_guard lock(g_mob.lock);
    return g_mob.alarmWindow;
}

namespace {

// The survey's logging is the open alarm's: that alarm's end stops it.
void GiveLoggingToAlarm(CDeviceArray& survey)
{
    // The two marks belong together: this one lets SetManOverBoardState stop the logging, the
    // other tells the alarm window to ask for that stop. The window is looked up at this moment,
    // so it is the alarm open now that gets the mark.
    survey.m_alarmStartedLogging = 1;
    if (auto* alarm = static_cast<CMobInProgressDlg*>(GetManOverBoardWindow()))
        alarm->stopLoggingAtEnd = 1;
}

} // namespace

void SetManOverBoardState(int state, int stopLogging)
{
    CDeviceArray* s = GetOpenSurvey();
    // Without an open survey there is no recorder to tell, no logging to stop and no map to
    // refresh.
    if (!s)
        return;
    // Before the stop below: an alarm raised inside its question tells the
    // recorder that it began, after this one has ended.
    if (s->m_recorderObject)
        s->m_recorderObject->SetManOverBoardState(state);
    // Only the logging the alarm started: not one the operator stopped and
    // started again meanwhile. The key works inside the stop's line-number
    // question: the alarm it raised keeps this logging for its own rescue, and
    // its own end stops it.
    if (stopLogging && s->m_alarmStartedLogging) {
        s->StopLogging(1);
        // Suppose alarm A ends and alarm B is raised while the question is open. The logging is
        // still on here, the window lookup now gives B, and B takes over the logging. When the
        // stop went through, nothing is handed over.
        if (s->IsLogging())
            GiveLoggingToAlarm(*s);
    }
    // The maps draw the man-over-board flag and line, or lose them.
    s->RefreshGpsDisplays();
}

void LogForAlarmInProgress(CDeviceArray& survey)
{
    // As if the alarm had been raised with this survey open.
    if (!GetManOverBoardWindow() || survey.m_playback || survey.GetDeviceCount() == 0)
        return;
    // StartLogging's outcome is read from IsLogging afterwards, so the alarm is not given logging
    // that did not start.
    survey.StartLogging();
    if (survey.IsLogging())
        GiveLoggingToAlarm(survey);
}

void EndDemonstrationAlarm()
{
    auto* alarm = static_cast<CMobInProgressDlg*>(GetManOverBoardWindow());
    if (alarm && alarm->IsDemonstration())
        alarm->EndDemonstration();
}

CUserFlags& GetUserFlags() { return g_userFlags; }
int HasUserFlags() { return g_userFlags.GetCount() > 0 ? 1 : 0; }

std::string MakeFlagName(int kind, const std::string& text, int flagCount, int textIsName)
{
    // The cut to 99 bytes serves names taken as they are and kinds outside 0 to 3; the prefixed
    // names below use the whole text.
    const std::string cut = text.substr(0, 99);
    if (textIsName)
        return cut;
    static constexpr const char* prefixes[] = {"G_", "F_", "MAP_"};
    // The number is the list's size plus one: kind 1 with text "12" and four flags in the list
    // gives "F_12#5". It follows the size and is no lasting identifier.
    if (kind >= 0 && kind <= 2)
        return prefixes[kind] + text + "#" + std::to_string(flagCount + 1);
    // Kind 3 ignores the text, unless textIsName was set, as that is decided earlier.
    return kind == 3 ? "MOB" : cut;
}

int AddFlag(int kind, double lon, double lat, double timeMs, const std::string& text, void* /*extra*/, int textIsName)
{
    // Named before the flag is added, so the count is still without it and the first flag of an
    // empty list ends in "#1".
    const std::string name = MakeFlagName(kind, text, g_userFlags.GetCount(), textIsName);
    CDeviceArray* s = GetOpenSurvey();
    // A line number has a meaning only in playback or while logging; otherwise, or with no survey
    // open, the flag carries -1.
    const int line = s && (IsPlaybackMode() || IsSurveyLogging()) ? s->GetLineNumber() : -1;
    const CVarnokApp* app = GetVarnokApp();
    g_userFlags.Add(name.c_str(), kind, lon, lat, timeMs, app ? app->m_bUserFlagAutosaveMode : 0, nullptr, nullptr,
                    line, nullptr, 0);
    // The library is told after the flag is in the list. The looked-up function is tested as well,
    // since a loaded library need not offer it.
    if (s && s->m_interfaceArray && IsPrintLibraryLoaded())
        if (auto fn = PRINT_EXPORT(PrintOnFlag))
            fn(s->m_interfaceArray, s->m_page, timeMs);
    return 1;
}

void AutoconfigureCallback(void* page, int confirm)
{
    // The page is the one being edited or printed, often a copy of the
    // survey's: the survey's own page changes only when the editor's OK says so.
    if (CDeviceArray* s = GetOpenSurvey())
        s->AutoconfigurePrintLayout(0, confirm, page);
}

int AddFlagCallback(void* context, int kind, double lon, double lat, double timeSeconds, const char* name,
                    const char* dateText, const char* timeText, int line)
{
    // The library hands back the pointer as untyped context, so it must have been registered as a
    // CUserFlags pointer. Null adds nothing and gives 0.
    auto* flags = static_cast<CUserFlags*>(context);
    if (!flags)
        return 0;
    // The library counts in seconds, while the list is given milliseconds here as in AddFlag.
    double ms = timeSeconds * 1000.0;
    // In playback the time is stored as it came, without the shift from local time.
    if (!IsPlaybackMode()) {
        // Local time to UTC: the standard offset west of UTC, less an hour in summer.
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        const bool summer = tm.tm_isdst > 0;
        // tm_gmtoff counts seconds east of UTC and includes the summer hour. One hour east in
        // summer it is 7200, so standardWest is -3600 and the next line takes off 3600000 twice,
        // two hours in all; in winter it is 3600 and one hour goes. The offset is the one in force
        // now, not at the flag's time.
        const long standardWest = -(tm.tm_gmtoff - (summer ? 3600 : 0));
        ms += standardWest * 1000.0 - (summer ? 3600000.0 : 0.0);
    }
    const CVarnokApp* app = GetVarnokApp();
    // Unlike AddFlag, this takes the name and line number as the caller gives them; only a null
    // name is replaced, by an empty one.
    flags->Add(name ? name : "", kind, lon, lat, ms, app ? app->m_bUserFlagAutosaveMode : 0, dateText, timeText, line,
               nullptr, 1);
    return 1;
}

int RunProgramAndWait(const std::string& program, const std::vector<std::string>& args, int wait, int* exitCode)
{
    const pid_t pid = SpawnProcess(program, args);
    if (pid < 0)
        return 0;
    // Without wait the function is done once the program has started, and exitCode is left
    // untouched.
    if (!wait)
        return 1;
    // Lives on the stack, so it must stay installed only for the loop below and be taken off
    // before the function returns.
    InputBlocker blocker;
    QCoreApplication* qapp = QCoreApplication::instance();
    if (qapp)
        qapp->installEventFilter(&blocker);
    int code = 0;
    // Waiting and event handling take turns until the program has ended, which keeps windows
    // painting. Without an application object the loop just waits.
    while (!WaitForProcess(pid, 20, &code))
        if (qapp)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (qapp)
        qapp->removeEventFilter(&blocker);
    if (exitCode)
        *exitCode = code;
    return 1;
}

std::vector<ChartFlagMark> CAppChartContext::GetUserFlags() const
{
    std::vector<ChartFlagMark> marks;
    // Walks a snapshot rather than the list itself, so the loop does not depend on the list
    // staying unchanged meanwhile.
    for (const UserFlag& f : g_userFlags.Snapshot())
        marks.push_back({f.name, f.time});
    return marks;
}

COLORREF CAppChartContext::GetUserFlagColor() const
{
    const CVarnokApp* app = GetVarnokApp();
    return app ? static_cast<COLORREF>(app->m_crUserFlagColor) : 0;
}

double CAppChartContext::GetPlaybackSpeedFactor() const
{
    // Without the leading :: this method would call itself without end. The other methods here
    // that share a name with a global function need it for the same reason.
    return ::GetPlaybackSpeedFactor();
}

int CAppChartContext::IsWindows98FontProblem() const
{
    const CVarnokApp* app = GetVarnokApp();
    return app ? app->m_bWindows98FontProblem : 0;
}

int CAppChartContext::IsSlotLayoutSavingAllowed() const
{
    const CVarnokApp* app = GetVarnokApp();
    return app ? app->m_bAllowSavingSlotLayout : 0;
}

SlotDefaults CAppChartContext::GetSlotDefaults() const
{
    SlotDefaults d;
    const CVarnokApp* a = GetVarnokApp();
    if (!a)
        return d;
    d.verticalScaleS = a->m_dVerticalScale;
    d.magScale = a->m_dMagHorizontalScale;
    d.signalScale = a->m_dSignalHorizontalScale;
    d.depthScale = a->m_dDepthHorizontalScale;
    d.gradientScale = a->m_dGradientHorizontalScale;
    d.gridColour = static_cast<COLORREF>(a->m_crGridColor);
    d.mag1Colour = static_cast<COLORREF>(a->m_crMag1Color);
    d.mag2Colour = static_cast<COLORREF>(a->m_crMag2Color);
    d.gridTimeStepS = a->m_dGridVerticalSpace;
    d.gridMagStep = a->m_dGridMagHorSpace;
    d.gridSignalStep = a->m_dGridSignalHorSpace;
    d.gridDepthStep = a->m_dGridDepthHorSpace;
    d.gridGradStep = a->m_dGridGradHorSpace;
    d.maxDepth = a->m_dMaxDepth;
    d.depthWrap = a->m_bDepthWrap;
    d.maxDepthAlt = a->m_dMaxDepthAlt;
    d.depthAltGrid = a->m_dDepthAltGrid;
    d.maxSignal = a->m_dMaxSignal;
    d.minSignal = a->m_dMinSignal;
    d.signalWrap = a->m_bSignalWrap;
    for (int i = 0; i < 3; ++i) {
        const HelvoCoilDefaults& c = a->m_helvoCoil[i];
        // Filled by position, so the order scale, maximum, minimum, grid, wrap has to match the
        // members of the target. Reordering either side could still compile and mix the values up.
        d.coils[i] = {c.dScale, c.dMax, c.dMin, c.dGrid, c.bWrap};
    }
    return d;
}

SlotWindowDefaults CAppChartContext::GetSlotWindowDefaults() const
{
    SlotWindowDefaults w;
    const CVarnokApp* a = GetVarnokApp();
    if (!a)
        return w;
    w.layout = a->m_bHorizontalSlots;
    w.faceName = a->m_szSlotsFontName;
    w.fontSize = a->m_slotsFont.nPointSize;
    w.reservedFont = a->m_slotsFont.nHeight;
    w.fontWeight = a->m_slotsFont.nWeight;
    w.italic = a->m_slotsFont.bItalic;
    w.textColour = static_cast<COLORREF>(a->m_slotsFont.crColor);
    w.background = static_cast<COLORREF>(a->m_crSlotsBackground);
    w.border = static_cast<COLORREF>(a->m_crSlotsBorder);
    return w;
}

void CAppChartContext::GetDataBarLook(int& fontTenths, COLORREF& text) const
{
    fontTenths = g_nDataBarFont;
    // Packs red into the lowest byte, green into the next and blue into the third: 255, 128, 0
    // becomes 0x0080FF. The masks keep a value above 255 from spilling into its neighbour; a red
    // of 256 turns to 0 instead of raising green by one.
    text = static_cast<COLORREF>((g_nDataBarRed & 0xFF) | ((g_nDataBarGreen & 0xFF) << 8) | ((g_nDataBarBlue & 0xFF) << 16));
}

int CAppChartContext::IsFeetUnit() const
{
    const CVarnokApp* a = GetVarnokApp();
    // Unit code 1 is feet; any other code, or no application, answers 0.
    return a && a->m_nSurveyUnits == 1;
}

int CAppChartContext::OpenChartWindow()
{
    CVarnokApp* a = GetVarnokApp();
    if (!a || !a->m_pChartTemplate)
        return 0;
    CChildFrame* child = a->m_pChartTemplate->OpenNewWindow(a->m_pMainWnd);
    auto* view = child ? dynamic_cast<CVarnokView*>(child->widget()) : nullptr;
    if (!view)
        return 0;
    // Bound now, not at the first show: the caller reads the view at once.
    view->OnInitialUpdate();
    // After a 1 the caller can count on the new view having its display.
    return view->GetDisplay() ? 1 : 0;
}

void CAppChartContext::CloseChartFrame(void* view)
{
    // The untyped pointer must have been a CVarnokView pointer when it was passed in, as the cast
    // cannot check it.
    auto* widget = static_cast<CVarnokView*>(view);
    // Climbs from the view through its parents to the nearest chart frame. A view outside such a
    // frame, or null, closes nothing.
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* frame = qobject_cast<CChildFrame*>(w)) {
            // Set before the close is queued, so it is in place when the event loop delivers the
            // call. Should the frame be destroyed before then, Qt drops the queued call.
            frame->m_bClosingAllowed = 1;
            // Later: the view is still on the caller's stack.
            QMetaObject::invokeMethod(frame, &QWidget::close, Qt::QueuedConnection);
            return;
        }
}

CSampleRing* CAppChartContext::GetGpsTrackStore() const { return ::GetGpsTrackStore(); }
CTimedMutex* CAppChartContext::GetGpsTrackLock() const { return ::GetGpsTrackLock(); }

int CAppChartContext::HasInterpolatorDevice() const
{
    CDeviceArray* survey = GetOpenSurvey();
    return survey && survey->m_interpolator.m_bEnabled != 0;
}

int CAppChartContext::GetGpsFixAge(double& ageMs) const { return ::GetGpsFixAge(&ageMs); }

int CAppChartContext::AddFlag(int kind, double x, double y, double timeMs, const std::string& label,
                              const double* values4, int nameOnly)
{
    // A given values4 must hold at least four numbers. They are copied because the global AddFlag
    // takes a pointer to non-const data.
    double values[4] = {0, 0, 0, 0};
    if (values4)
        std::copy(values4, values4 + 4, values);
    return ::AddFlag(kind, x, y, timeMs, label, values, nameOnly);
}

int CAppChartContext::ConfigureDisplay(CSlotWnd* display) { return display ? display->Configure() : 0; }

void CAppChartContext::ListFlags()
{
    if (CVarnokApp* a = GetVarnokApp())
        a->OnUserFlags();
}
