/*
 * Carries out the application's commands: logging, printing, units and layback, man over board,
 * plan import, device and transmitter setup, autostart and program settings. Handlers that work on
 * a survey fetch it through GetOpenSurvey and do nothing without one. GetCommandState snapshots
 * the flags from which QueryCommand derives a command's state. Dialog handlers copy settings into
 * a dialog, run it, often through a Run...Dialog wrapper returning IDOK or IDCANCEL, and copy the
 * values back. Handlers that touch running work follow a fixed order: stop it, change it, start it
 * again. Transmitters are replaced only while no thread counts itself as a user of the list.
 */
#include "AppCommands.h"
#include "AppMapContext.h"
#include "ChildFrame.h"
#include "devices/SurveyContext.h"
#include "map/MapView.h"
#include "map/dialogs/MapImportDlg.h"
#include "map/MapWnd.h"
#include "map/dialogs/GPSBitmapSizeDlg.h"
#include "map/dialogs/MobDlgs.h"

#include "app/dialogs/AboutDlg.h"
#include "Autostart.h"
#include "app/dialogs/CommentDlg.h"
#include "app/dialogs/IncrementalLogDlg.h"
#include "MainFrame.h"
#include "app/survey/OpenSurvey.h"
#include "app/dialogs/ProgramSettingsDlg.h"
#include "app/survey/UserFlags.h"
#include "app/dialogs/UserFlagsDlg.h"
#include "VarnokApp.h"
#include "WaitCursor.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/dialogs/MapCommDrvPortsDlg.h"
#include "display/controls/DlgChooseFont.h"
#include "display/dialogs/RefreshDlg.h"
#include "devices/PrintLibraryExports.h"
#include "instruments/gps/Gps.h"
#include "instruments/timing/TimeSource.h"
#include "interpolator/dialogs/IntLaybackDlg.h"
#include "interpolator/dialogs/TowDepthDlg.h"
#include "output/Transmitter.h"
#include "output/dialogs/StatusOutputCfg.h"
#include "output/dialogs/TransmittersDlg.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Trace.h"
#include "platform/ui/BoxOrder.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Handed to posix_spawnp in StartElevatedCopy, so the started process gets the same environment as
// this one.
extern char** environ;

namespace {

// Shown by OnInterpolatorLayback only while logging runs, and only until the operator ticks the
// box that turns it off.
constexpr char kLaybackWarning[] =
    "This action will stop logging, reset Interpolator\nand resume logging with new layback.\n\nWould you like to proceed?";
constexpr char kMobInPlayback[] =
    "THIS IS MAN OVER BOARD (MOB) FUNCTION CALLED IN PLAYBACK MODE.\nIT DEMONSTRATES EMERGENCY HANDLING. PLEASE "
    "FAMILIARIZE YOURSELF WITH IT.\n";
constexpr char kNoGps[] = "!! NO GPS IS CONFIGURED. MOB FUNCTION IS NOT AVAILABLE !!";
constexpr char kNoGpsFix[] = "!! GPS HAS NO FIX YET. MOB FUNCTION IS NOT AVAILABLE !!";
constexpr char kAutostartRemoved[] = "Varnok auto start feature has been removed";
constexpr int kOpenAlways = 4;
// Each read tries the fix lock for up to 1 s; no new read starts once this has passed,
// so a lock held elsewhere cannot stall the window for 100 reads.
constexpr int kMobFixBudgetMs = 2000;
// How long the command waits for the elevated copy (which asks for a password).
constexpr int kElevatedWaitMs = 120000;

// The first match in list order wins, so with two GPS devices the command state and the alarm both
// use the earlier one. Empty slots are skipped; the result is null when no GPS is configured.
CDevice* FirstGpsDevice(const CDeviceArray& survey)
{
    for (CDevice* d : survey.m_devices)
        if (d && d->IsGpsDevice())
            return d;
    return nullptr;
}

// Leaves the routes' iteration cursor alone: the map threads walk with it.
bool HasRoutes(CDeviceArray& survey)
{
    // The lock covers only the count. The answer can be out of date as soon as it is returned, so
    // it may steer a command's state but not an access to the list.
    std::lock_guard lock(survey.m_routesLock);
    return survey.m_routes.GetCount() > 0;
}

// Page printing needs all three: the loaded library, a page and the interface array. Callers check
// this before they pass m_page to an export.
bool HasPrintHandles(const CDeviceArray& survey)
{
    return IsPrintLibraryLoaded() && survey.m_page && survey.m_interfaceArray;
}

void CallSetSurveyLine(const CDeviceArray& survey)
{
    if (!HasPrintHandles(survey))
        return;
    // PRINT_EXPORT can yield null when the library lacks the function, which is why its result is
    // tested before the call here and elsewhere below.
    if (auto fn = PRINT_EXPORT(SetSurveyLine)) {
        // 32 bytes hold any int: the longest, -2147483648, takes 11 characters plus the
        // terminator.
        char text[32];
        std::snprintf(text, sizeof text, "%d", survey.GetLineNumber());
        fn(survey.m_page, text, survey.IsLogging());
    }
}

// Runs work with the chart recorder stopped, starting it again when it ran.
template <class Work>
void WithRecorderStopped(CDeviceArray& survey, Work work)
{
    // Read once before the work, because StopRecorder changes the answer. A recorder that was
    // already stopped stays stopped afterwards.
    const bool running = survey.IsRecorderRunning() != 0;
    if (running)
        survey.StopRecorder();
    work();
    if (running)
        survey.StartRecorder();
}

} // namespace

void ConvertUnitSettings(CAppSettings& s, int newUnits)
{
    if (newUnits == s.m_nSurveyUnits)
        return;
    // The list holds pointers so that the loop changes the settings themselves. A new length
    // setting that is kept in the survey's unit has to be added here, or it keeps its old number
    // under the new unit.
    for (double* v : {&s.m_dDistanceA, &s.m_dDistanceB, &s.m_dDistanceC, &s.m_dDistanceC1, &s.m_dDistanceC2,
                      &s.m_dDistanceD, &s.m_dGpxRouteInterval, &s.m_dLineSeparation, &s.m_dLineDistance,
                      &s.m_dLineAssessmentSwath, &s.m_dLineMaxSeparation})
        *v = newUnits == 0 ? *v * METRES_PER_FOOT : *v / METRES_PER_FOOT;
}

int ReadLastFixBounded(const std::function<int(double*, double*, double*)>& read, int tries, int budgetMs,
                       double* lon, double* lat, double* timeMs)
{
    // steady_clock does not jump when the system time is set, so the budget stays a true duration.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    for (int i = 0; i < tries; ++i) {
        // The deadline is looked at only after a failed read, so one read is made even with a
        // budget of 0. With 2000 ms and reads that each block for 1 s, the reads stop after about
        // 2 s, or about 3 s if the second one ends just short of the deadline. Reads that fail at
        // once follow each other without a pause and end with the count of tries.
        if (read(lon, lat, timeMs))
            return 1;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return 0;
}

// Replaces the survey's transmitters with the given ones and returns 1, or returns 0 with the old
// list still in force. It takes ownership of copies in both cases and leaves the vector empty, so
// the caller must not delete them.
int SwapTransmitters(CDeviceArray& survey, std::vector<CTransmitter*>& copies, int maxTries)
{
    // Raised before the user count is read. The other way round, a pass could start between the
    // check and the flag and walk the list while it is being deleted.
    survey.m_transmittersClosing.store(1);
    // Once seen at 0 the list is ours: a pass that counts itself in later sees
    // the flag and leaves the list alone, so the count is not read again.
    int tries = 0;
    bool idle = false;
    // Looks at the count up to maxTries times with 10 ms between looks. With maxTries at 3 it
    // looks three times and sleeps twice, 20 ms in all; the last look is not followed by a sleep.
    // idle keeps the result of that last look.
    while (!(idle = survey.m_transmitterUsers.load() == 0) && ++tries < maxTries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!idle) {
        AfxMessageBox("Timeout: Cannot set new transmitters", MB_OK | MB_ICONINFORMATION);
        // The old list has not been touched, so lowering the flag lets the transmitting passes use
        // it again.
        survey.m_transmittersClosing.store(0);
        for (CTransmitter* t : copies)
            delete t;
        copies.clear();
        return 0;
    }
    // The old transmitters are closed and deleted before a new one opens, so a copy with the same
    // settings does not meet its predecessor still holding the output.
    for (CTransmitter* t : survey.m_transmitters) {
        if (t)
            t->Close();
        delete t;
    }
    survey.m_transmitters.clear();
    for (CTransmitter* t : copies) {
        std::string error;
        // A transmitter that cannot be opened is reported but still joins the list, so its
        // settings are kept and saved with the survey.
        if (t->Open(error) != 0)
            AfxMessageBox(error, MB_OK | MB_ICONINFORMATION);
        survey.m_transmitters.push_back(t);
    }
    // The survey owns the pointers now, so the vector is emptied without deleting them.
    copies.clear();
    // Lowered last, once the list is complete, because passes may walk it from this moment.
    survey.m_transmittersClosing.store(0);
    return 1;
}

// --- update rules

CommandState CVarnokApp::GetCommandState() const
{
    // Members that are not assigned keep their defaults from CommandState. Without a survey only
    // the application's own settings are filled in, and st.survey stays as it was constructed.
    CommandState st;
    st.surveyOpen = g_bSurveyOpen != 0;
    st.disableMob = m_bDisableMOB != 0;
    st.recentList = m_pRecentFileList != nullptr;
    st.surveyPathEmpty = g_strCurrentSurveyPath.empty();
    st.units = m_nSurveyUnits;
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return st;
    st.survey = true;
    st.locked = survey->m_passwordRefused != 0;
    st.logging = survey->IsLogging() != 0;
    st.directPrinting = survey->GetChartPrinterState() != 0;
    st.devices = survey->GetDeviceCount() > 0;
    const CInterpolator& ip = survey->m_interpolator;
    st.engine = ip.IsEngineRunning() != 0;
    // True with 3 sensors or fewer, and so also with none; 4 is the first count that makes it
    // false.
    st.engineFewSensors = ip.GetMagnetometerSensorCount() <= 3;
    st.engineOutFields = ip.GetFieldNameCount() > 0; // the engine's column names, not the chosen output
    st.interpolatorEnabled = ip.m_bEnabled != 0;
    st.playback = survey->m_playback.load() != 0;
    st.reinterpolating = survey->m_reinterpolating.load() != 0;
    st.printLibraryReady = HasPrintHandles(*survey);
    st.routesLocked = HasRoutes(*survey);
    // Only the first GPS device counts: displays on a second one do not set the flag.
    if (CDevice* gps = FirstGpsDevice(*survey))
        st.gpsHasDisplay = gps->GetDisplays().GetTotalDisplay() > 0;
    return st;
}

// Takes a new snapshot on each call, which includes a short wait for the routes lock in HasRoutes.
CommandUpdate CVarnokApp::QueryCommand(UINT id) const { return GetCommandUpdate(id, GetCommandState()); }

// --- logging and printing

void CVarnokApp::OnStartLogging()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    // A result of 0 means that nothing can record. The interpolator is started only after the
    // devices have started, so it does not log alone.
    if (survey->StartLogging() == 0) {
        AfxMessageBox("No device has been defined to record data", MB_OK);
        return;
    }
    survey->m_interpolator.StartLogging();
    // Called after the start, because it passes the current IsLogging result to the print page
    // along with the line number.
    CallSetSurveyLine(*survey);
}

void CVarnokApp::OnStopLogging()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    // The survey may keep logging here. CallSetSurveyLine then asks IsLogging afresh, so the page
    // is told the real state rather than an assumed stop.
    survey->StopLoggingUnlessAlarm();
    CallSetSurveyLine(*survey);
}

void CVarnokApp::OnStartDirectPrinting()
{
    if (CDeviceArray* survey = GetOpenSurvey())
        if (survey->SetupChartPrinter() == 0)
            AfxMessageBox("Failed to start printing", MB_OK);
}

void CVarnokApp::OnStopDirectPrinting()
{
    if (CDeviceArray* survey = GetOpenSurvey())
        if (survey->StopChartPrinter() == 0)
            AfxMessageBox("Failed to stop printing", MB_OK);
}

void CVarnokApp::OnPrinterSetup()
{
    if (CDeviceArray* survey = GetOpenSurvey())
        survey->m_chartPrinter.Configure();
}
void CVarnokApp::OnCenterAllTraces()
{
    if (CDeviceArray* survey = GetOpenSurvey())
        survey->m_chartPrinter.CenterAllTraces();
}

// --- units and layback

void CVarnokApp::OnUnits(int units)
{
    if (units == m_nSurveyUnits)
        return;
    // Both conversions run before the new unit is stored. ConvertUnitSettings compares its
    // argument with m_nSurveyUnits and would return without converting if the assignment came
    // first.
    ConvertCableLayback(units);
    ConvertUnitSettings(*this, units);
    m_nSurveyUnits = units;
    if (CDeviceArray* survey = GetOpenSurvey()) {
        // The factor turns a length in the survey's unit into metres: METRES_PER_FOOT for feet, 1
        // for metres. It is passed on only to an engine that is running.
        if (survey->m_interpolator.IsEngineRunning())
            survey->m_interpolator.SetLengthFactor(units == 1 ? static_cast<float>(METRES_PER_FOOT) : 1.0f);
        // The maps' scale and grid texts follow the unit.
        survey->RefreshGpsDisplays();
        survey->SetCrossTrackMode(units == 1 ? 1 : 0);
    }
    SaveSurveyAndDefaults();
}

void CVarnokApp::OnInterpolatorLayback()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    CInterpolator& ip = survey->m_interpolator;
    // Remembered before it is set to 0 for the time of the dialog, and put back once logging runs
    // again.
    const int mapOption = survey->GetMapOption();
    const bool wasLogging = survey->IsLogging() != 0;
    if (wasLogging) {
        // Refusing the warning returns before anything has been stopped, so logging goes on
        // undisturbed. The tick for not showing it again counts only together with OK.
        if (m_bWarnOnLaybackChange) {
            int dontShowAgain = 0;
            if (RunWarningOnceDialog(kLaybackWarning, dontShowAgain) != IDOK)
                return;
            if (dontShowAgain)
                m_bWarnOnLaybackChange = 0;
        }
        // Stopped in the order map option, interpolator, survey; the end of the function starts
        // them again in the reverse order.
        survey->SetMapOption(0);
        ip.StopLogging();
        survey->StopLogging();
    }
    const bool feet = m_nSurveyUnits == 1;
    // The interpolator keeps its offsets in metres. The factor converts them to the unit shown in
    // the dialog, and dividing by it converts them back.
    const double factor = feet ? FEET_PER_METRE : 1.0;
    double tow = ip.GetTowPointOffset();
    // The total layback includes the tow point offset, so the cable part is the difference. A
    // total of 30 m with an offset of 5 m gives 25 m of cable, shown in feet as about 82.02 and
    // 16.40. tow must still be in metres here, so it is scaled only on the next line.
    double cable = (ip.GetTotalLayback() - tow) * factor;
    tow *= factor;
    int line = survey->m_currentLine.GetLineNumber();
    int warn = m_bWarnOnLaybackChange;
    if (RunLaybackDialog(feet ? "(f)" : "(m)", cable, tow, line, warn) == IDOK) {
        cable /= factor;
        tow /= factor;
        // This takes the cable part alone, while m_dCableLayback and SetLayback take the sum. With
        // 25 m of cable and an offset of 5 m, 25 is published and 30 is stored.
        PublishCableLayback(cable);
        // the stored values too, so the saved survey and the next start keep the change
        ip.m_dCableLayback = cable + tow;
        ip.m_dGpsTowDistance = tow;
        ip.SetLayback(cable + tow, tow);
        // Read once, so that the record and the reset depend on the same answer. The record is
        // added before the engine is reset.
        const bool engine = ip.IsEngineRunning() != 0;
        if (engine)
            ip.AddLaybackRecord(cable, tow);
        // The warning setting is taken over only with OK; after Cancel the dialog's value is
        // dropped.
        m_bWarnOnLaybackChange = warn;
        if (engine)
            ip.ResetEngine();
        // Set before logging is resumed below, so the resumed logging finds the new line number in
        // place.
        survey->m_currentLine.SetLineNumber(line);
    }
    // Runs after Cancel as well: logging was stopped before the dialog opened and has to come back
    // whatever the answer was.
    if (wasLogging) {
        survey->StartLogging();
        ip.StartLogging();
        survey->SetMapOption(mapOption);
    }
    // Saved after Cancel too, since the tick in the warning box may already have changed a
    // setting.
    SaveSurveyAndDefaults();
}

// --- interpolator and outputs

void CVarnokApp::OnInterpolatorSetup(int wizard)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    survey->m_interpolator.SetOwner(survey);
    // The chart recorder stays stopped for as long as the wizard or the setup dialog is open, and
    // starts again only if it ran before.
    WithRecorderStopped(*survey, [&] {
        if (wizard)
            survey->m_interpolator.RunWizard();
        else
            survey->m_interpolator.Configure();
        // Only the names: in playback a re-interpolation may be running on the
        // playback window, which reloading the logs would replace.
        for (CDevice* d : survey->m_devices)
            if (d)
                d->SetDataFileName(g_strCurrentSurveyPath);
        survey->m_interpolator.SetDataFileName(g_strCurrentSurveyPath.c_str());
    });
}

void CVarnokApp::OnInterpolatorOutput()
{
    if (CDeviceArray* survey = GetOpenSurvey())
        survey->m_interpolator.ConfigureOutput();
}

void CVarnokApp::OnInterpolatorReset()
{
    if (CDeviceArray* survey = GetOpenSurvey())
        survey->m_interpolator.ResetEngine();
}

void CVarnokApp::OnStatusOutput()
{
    if (CDeviceArray* survey = GetOpenSurvey())
        EditStatusOutput(survey->m_statusOutput, survey);
}

// --- man over board

void CVarnokApp::OnManOverBoard()
{
    CDeviceArray* survey = GetOpenSurvey();
    // One alarm at a time: the key also comes inside the command's own boxes,
    // before its alarm window exists.
    if (!survey || survey->GetDeviceCount() == 0 || m_bDisableMOB || m_bManOverBoardRunning ||
        GetManOverBoardPosition(nullptr, nullptr, nullptr))
        return;
    m_bManOverBoardRunning = true;
    // Clears the running flag on every way out, including the early returns below. Without it, one
    // refused or failed alarm would block the command until the program is restarted.
    struct Done
    {
        bool& running;
        ~Done() { running = false; }
    } done{m_bManOverBoardRunning};
    // Read once, so the question, the logging decision and the flag further down agree even if the
    // mode changes while a box is open.
    const bool playback = IsPlaybackMode() != 0;
    if (playback && AfxMessageBox(kMobInPlayback, MB_YESNO) == IDNO)
        return;
    CDevice* gps = FirstGpsDevice(*survey);
    if (!gps) {
        AfxMessageBox(kNoGps, MB_OKCANCEL | MB_ICONSTOP);
        return;
    }
    // Only a fix read now places the alarm: without one, 0, 0 or an earlier
    // incident's position would send the rescue where nobody fell.
    MobPosition at;
    if (!ReadLastFixBounded([&](double* x, double* y, double* t) { return ReadGpsLastFix(gps, x, y, t); }, 100,
                            kMobFixBudgetMs, &at.lon, &at.lat, &at.fixTimeMs)) {
        AfxMessageBox(kNoGpsFix, MB_OKCANCEL | MB_ICONSTOP);
        return;
    }
    // An old fix is still where the person was last known to be: the alarm
    // goes there, and the operator learns that it is old, and how old. The
    // person fell now, though, not when the receiver last had a fix (nor when
    // a playback that stood since fed it).
    at.fixAgeMs = GpsFixAgeMs(at.fixTimeMs);
    // A played fix from after the moment played is no position of that moment.
    if (playback && IsFixAhead(at.fixAgeMs)) {
        AfxMessageBox(kNoGpsFix, MB_OKCANCEL | MB_ICONSTOP);
        return;
    }
    // The fix's own time counts as the moment of the fall only if the fix is current by both
    // measures: the age from GpsFixAgeMs and the distance from the present clock. Otherwise the
    // clock is used. With a fix at 1000000 and the clock at 1000400, droppedMs is 1000000 if both
    // tests pass and 1000400 if either fails.
    TimeStamp now;
    GetTimeStamp(now);
    at.droppedMs = IsFixCurrent(at.fixAgeMs) && IsFixCurrent(TimeStampToMs(now) - at.fixTimeMs)
                       ? at.fixTimeMs
                       : TimeStampToMs(now);
    // Stays empty for a current fix, so the warning dialog carries the extra text only for an old
    // one.
    std::string note;
    if (!IsFixCurrent(at.fixAgeMs))
        note = "GPS HAS NO CURRENT FIX.\nMOB IS MARKED AT THE " + LastFixText(at.fixTimeMs, at.fixAgeMs);
    if (RunMobWarningDialog(note) != IDOK)
        return;
    // The demonstration leaves the played-back survey as it was recorded: its
    // line file, data files and flags get nothing.
    const int startedLogging = playback || survey->IsLogging() ? 0 : 1;
    OpenMobAlarm(gps, at, startedLogging);
    // a second start would open the running line once more
    if (startedLogging) {
        survey->StartLogging();
        survey->m_alarmStartedLogging = 1;
    }
    // The flag carries the time of the fix, not droppedMs, so its position and its time belong
    // together even when the fix is old.
    if (!playback)
        AddFlag(3, at.lon, at.lat, at.fixTimeMs, "MOB", nullptr, 0);
    SetManOverBoardState(1, 0);
}

int CVarnokApp::ReadGpsLastFix(CDevice* gps, double* lon, double* lat, double* timeMs)
{
    // A device that is not a CGps gives a null cast and so 0, which the caller treats like a
    // receiver without a fix.
    auto* g = dynamic_cast<CGps*>(gps);
    return g ? g->GetLastFix(lon, lat, timeMs) : 0;
}
int CVarnokApp::RunMobWarningDialog(const std::string& note)
{
    CMobWarningDlg dlg(GetMainWindow());
    dlg.SetNote(note);
    return dlg.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CVarnokApp::OpenMobAlarm(CDevice* gps, const MobPosition& at, int startedLogging)
{
    // The fields are filled and the position is registered before OnInitDialog runs, so the window
    // starts with complete data. The timer at the end uses dlg as its context object, so Qt drops
    // the delayed call if the window is destroyed first.
    auto* dlg = new CMobInProgressDlg(GetMainWindow());
    dlg->mobLat = at.lat;
    dlg->mobLon = at.lon;
    dlg->mobTime = at.droppedMs;
    dlg->mobFixTime = at.fixTimeMs;
    dlg->mobFixAge = at.fixAgeMs;
    // Becomes null when the device does not implement IGpsFixSource.
    dlg->gps = dynamic_cast<IGpsFixSource*>(gps);
    // Set only when the command itself starts the logging. Logging that was already running is
    // therefore not marked to stop with the alarm.
    dlg->stopLoggingAtEnd = startedLogging;
    SetManOverBoardPosition(dlg, at.lon, at.lat, at.droppedMs);
    dlg->OnInitDialog();
    // The logging that the command starts next may bring the main window up:
    // the rescue window goes on top once the command is through (below a box
    // that was up when the key came, which still waits for its answer).
    QTimer::singleShot(0, dlg, [dlg] { RaiseBelowModalBox(dlg, true); });
}

// --- map and documents

void CVarnokApp::OnMapCommand(int command) { ForEachMapView(command); }

void CVarnokApp::OnPdfManual()
{
    // Looked for in the program's own folder. A missing file and a viewer that does not start lead
    // to the same message.
    const std::string manual = JoinPath(GetProgramFolder(), "varnok.pdf");
    // The whole path, so the operator can open the manual by hand.
    if (!FileExists(manual) || !OpenDocument(manual))
        SayViewerNotStarted("PDF viewer", manual);
}

bool CVarnokApp::OpenDocument(const std::string& path)
{
    // fromLocalFile treats the text as a path, so a character such as # or % in a folder name
    // stays part of the name instead of being read as URL syntax.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

// --- survey configuration

void CVarnokApp::OnInputDevices()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    // There is no result to test, so the steps below run however the dialog was left. The list is
    // compacted before the survey is saved and its files are attached, so both work with the final
    // set of devices.
    survey->ConfigureDevices();
    CWaitCursor wait;
    survey->CompactDevices();
    SaveSurveyAndDefaults();
    AttachSurveyFiles(*survey, g_strCurrentSurveyPath, kOpenAlways, 1);
}

void CVarnokApp::OnVideoTitler()
{
    CDeviceArray* survey = GetOpenSurvey();
    // A result of 0 from Configure ends the command with nothing compacted or saved.
    if (!survey || !survey->m_titler.Configure())
        return;
    CWaitCursor wait;
    survey->CompactDevices();
    SaveSurveyAndDefaults();
}

void CVarnokApp::OnRetransmitters()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    // The dialog gets copies, so the live transmitters keep working while it is open and Cancel
    // leaves them as they were.
    std::vector<CTransmitter*> copies;
    for (CTransmitter* t : survey->m_transmitters)
        if (t)
            copies.push_back(new CTransmitter(*t));
    std::vector<std::string> aliases;
    for (CDevice* d : survey->m_devices)
        if (d)
            aliases.push_back(d->GetAlias());
    if (RunTransmittersDialog(copies, aliases) == IDOK) {
        // SwapTransmitters takes over this second set, whether it succeeds or times out, so it is
        // not deleted here. The first set still belongs to this function and is deleted below on
        // every path.
        std::vector<CTransmitter*> fresh;
        for (CTransmitter* t : copies)
            fresh.push_back(new CTransmitter(*t));
        // Saved only after a successful swap; after a timeout the survey still holds the old
        // transmitters.
        if (SwapTransmitters(*survey, fresh))
            SaveSurveyAndDefaults();
    }
    for (CTransmitter* t : copies)
        delete t;
}

void CVarnokApp::OnIncrementalLogging()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    int enabled = survey->m_incrementalLogging;
    int period = survey->m_incrementalPeriod;
    // The period is an index, so a stored value outside the range would select nothing. Both -1
    // and INCREMENTAL_PERIODS become the last index, INCREMENTAL_PERIODS - 1. The corrected value
    // reaches the survey only with OK.
    if (period < 0 || period >= CDeviceArray::INCREMENTAL_PERIODS)
        period = CDeviceArray::INCREMENTAL_PERIODS - 1;
    if (RunIncrementalLogDialog(enabled, period) == IDOK) {
        survey->m_incrementalLogging = enabled;
        survey->m_incrementalPeriod = period;
    }
    SaveSurveyAndDefaults();
}

void CVarnokApp::OnRouteAssessment()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    survey->AssessRoutes();
    SaveSurveyAndDefaults();
}

void CVarnokApp::OnSurveyRoutes()
{
    if (CDeviceArray* survey = GetOpenSurvey())
        survey->EditSurveyLines();
}

// Returns 1 when a plan file was made and shown, otherwise 0.
int CVarnokApp::OnAddPlanElements()
{
    CmapImport dlg(m_pMainWnd);
    // The edges are copied by name here, but the way back fills ClipRegion by position as west,
    // south, east, north. Reordering that struct's members would swap edges without a compile
    // error.
    dlg.clipNorth = m_clipRegion.dNorth;
    dlg.clipSouth = m_clipRegion.dSouth;
    dlg.clipWest = m_clipRegion.dWest;
    dlg.clipEast = m_clipRegion.dEast;
    dlg.dontClip = m_bDoNotClipMap;
    dlg.polygonsToLines = m_bConvertPolygonsToLines;
    dlg.mapFilePath = m_strUserMapFile;
    // Metres per survey unit, so 1.0 when the survey is already in metres.
    dlg.unitFactor = m_nSurveyUnits ? METRES_PER_FOOT : 1.0;
    RunPlanImportDialog(dlg);
    // whatever the button, the values come back
    m_clipRegion = ClipRegion{dlg.clipWest, dlg.clipSouth, dlg.clipEast, dlg.clipNorth};
    m_bDoNotClipMap = dlg.dontClip;
    m_bConvertPolygonsToLines = dlg.polygonsToLines;
    m_strUserMapFile = dlg.mapFilePath;
    SaveSettings();
    // The dialog's own flag decides, not the button: a plan may have been made before the dialog
    // was cancelled.
    if (!dlg.mapFileCreated)
        return 0;
    // Whichever window ran the command, the plan just made is what the maps show.
    ShowPlanOnEveryMapView(m_strUserMapFile);
    return 1;
}

int CVarnokApp::RunPlanImportDialog(CmapImport& dlg) { return dlg.exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

// --- program settings

void CVarnokApp::OnDeviceBuffersAndSettings()
{
    CBufferSizesDlg dlg(m_pMainWnd);
    // Ties each dialog index to its setting, for example index 2 to m_nGPSMaxSample. Loading and
    // storing both go through this table, so they cannot disagree about the order. If BUFFERS
    // grows without a new entry here, the extra pointers are null and the loops would dereference
    // them.
    int* const sizes[CBufferSizesDlg::BUFFERS] = {
        &m_nDeviceMaxSample, &m_nT70MaxSample,  &m_nGPSMaxSample,   &m_nT27XMaxSample,
        &m_nTriggerMaxSample, &m_nAnalogMaxSample, &m_nPPSMaxSample, &m_nT41MaxSample,
        &m_nEM61MaxSample,   &m_nGR800MaxSample, &m_nGR820MaxSample, &m_nQRDMMaxSample};
    for (int i = 0; i < CBufferSizesDlg::BUFFERS; ++i)
        dlg.m_buffers[i] = *sizes[i];
    // The setting says "do not configure" while the dialog says "configure", so the value is
    // inverted here and again on the way back.
    dlg.m_bConfigureT70 = m_bDoNotConfigureT70 ? 0 : 1;
    dlg.m_bAllowMultipleCopies = m_bAllowMultipleCopies;
    dlg.m_nHistoryFiles = m_nHistoryFiles;
    dlg.m_nPriority = m_nVarnokPriority;
    dlg.m_bDisableMob = m_bDisableMOB;
    if (RunBufferSizesDialog(dlg) != IDOK)
        return;
    for (int i = 0; i < CBufferSizesDlg::BUFFERS; ++i)
        *sizes[i] = dlg.m_buffers[i];
    m_bDoNotConfigureT70 = dlg.m_bConfigureT70 ? 0 : 1;
    m_bAllowMultipleCopies = dlg.m_bAllowMultipleCopies;
    m_nHistoryFiles = dlg.m_nHistoryFiles;
    m_nVarnokPriority = dlg.m_nPriority;
    m_bDisableMOB = dlg.m_bDisableMob;
    // 0 selects high priority and any other value normal. A refused change is only traced; the
    // choice stays stored.
    if (!SetPriorityClass(m_nVarnokPriority ? NORMAL_PRIORITY_CLASS : HIGH_PRIORITY_CLASS))
        Trace("Can not change priority.");
    // Reads the class back, so the trace shows what is in force and not what was asked for.
    Trace("New priority class is 0x%x\n", static_cast<unsigned>(GetPriorityClass()));
}

// DoModal answers 1 for OK; anything else is turned into IDCANCEL, so callers can compare with
// IDOK as for the other dialogs.
int CVarnokApp::RunBufferSizesDialog(CBufferSizesDlg& dlg) { return dlg.DoModal() == 1 ? IDOK : IDCANCEL; }
int CVarnokApp::RunStartupDialog(CStartupDlg& dlg) { return dlg.DoModal() == 1 ? IDOK : IDCANCEL; }

void CVarnokApp::ToggleAutoStart()
{
    // A path in m_strStartUpShortCut means that autostart is active. This one setting decides
    // whether the command offers removal or opens the dialog that creates an entry.
    if (!m_strStartUpShortCut.empty()) {
        if (AfxMessageBox("Varnok start up feature is currently active.\nWould you like to dsiable automatic start "
                          "up?\n\nPress \"Yes\" to remove autostart or \"No\" to cancel",
                          MB_YESNO | MB_ICONQUESTION) == IDNO)
            return;
        // the entry this program makes, whatever path the setting holds
        const std::string entry = AutostartEntryPath(m_nStartUpType == 0 ? 0 : 1);
        // remove returns 0 on success. The stored path is cleared only then, so an entry that
        // could not be deleted still counts as active.
        const bool deleted = !entry.empty() && std::remove(entry.c_str()) == 0;
        if (deleted)
            m_strStartUpShortCut.clear();
        // Types other than 0 end here, whether or not the deletion worked. Only type 0 goes on to
        // the elevated copy.
        if (m_nStartUpType != 0) {
            if (deleted)
                AfxMessageBox(kAutostartRemoved, MB_OK | MB_ICONINFORMATION);
            return;
        }
        if (!StartElevatedCopy("elevate_delete", {}))
            return;
        // Starting the copy does not prove that it did its work, so the path is cleared only once
        // the entry has really gone.
        if (WaitForAutostartEntry(entry, false)) {
            m_strStartUpShortCut.clear();
            AfxMessageBox(kAutostartRemoved, MB_OK | MB_ICONINFORMATION);
        }
        return;
    }
    CStartupDlg dlg(m_pMainWnd);
    dlg.m_nType = m_nStartUpType == 0 ? 0 : 1;
    dlg.m_bAutoClose = m_bStartUpAutoClose;
    dlg.m_bAutoLogging = m_bStartUpAutoLogging;
    dlg.m_bAutoStartSurvey = m_bStartUpAutoStartSurvey;
    if (RunStartupDialog(dlg) != IDOK)
        return;
    // Stored before the entry is made, so the choices remain as the dialog's next starting values
    // even if the creation fails.
    m_nStartUpType = dlg.m_nType;
    m_bStartUpAutoClose = dlg.m_bAutoClose;
    m_bStartUpAutoLogging = dlg.m_bAutoLogging;
    m_bStartUpAutoStartSurvey = dlg.m_bAutoStartSurvey;
    // Updated together with the startup option, so the running session follows the new choice as
    // well.
    m_bAutoClose = m_bStartUpAutoClose;
    // The path is an output argument. It is needed after a failure too, for the wait and for the
    // error text.
    const int rc = CreateStartupEntry(m_nStartUpType, m_bStartUpAutoClose, m_bStartUpAutoLogging,
                                      m_bStartUpAutoStartSurvey, m_strStartUpShortCut);
    if (rc == 0)
        return;
    // Elevation is tried only when access was denied for type 0 and the user is not already an
    // administrator. Other failures go straight to the message at the end.
    if (rc == AUTOSTART_ACCESS_DENIED && m_nStartUpType == 0 && !IsAdministrator()) {
        SaveSettings();
        // root reads its own settings file, so the options travel as the entry's words
        std::vector<std::string> options;
        if (m_bStartUpAutoClose)
            options.push_back("autoclose");
        if (m_bStartUpAutoLogging)
            options.push_back("autolog");
        if (m_bStartUpAutoStartSurvey)
            options.push_back("autostart");
        // Once the copy has started, the command ends here without the error box. If the entry
        // does not appear, the path is cleared, so the next call offers creation again instead of
        // removal. Only a copy that could not be started falls through to the message.
        if (StartElevatedCopy("elevate", options)) {
            if (!WaitForAutostartEntry(m_strStartUpShortCut, true))
                m_strStartUpShortCut.clear();
            return;
        }
    }
    AfxMessageBox("Cannot create start up shortcut:\n" + FileWrittenThrough(m_strStartUpShortCut) +
                      "\n\nPlease check if you have permissions or use current user",
                  MB_OK | MB_ICONWARNING);
    // Cleared after the message, which still needs the path for its text.
    m_strStartUpShortCut.clear();
}

int CVarnokApp::CreateStartupEntry(int type, int autoClose, int autoLog, int autoStart, std::string& path)
{
    return CreateAutostartShortcut(type, autoClose, autoLog, autoStart, path);
}

int CVarnokApp::IsAdministrator() const { return IsUserAdmin(); }

// Starts this program again through pkexec with word and options as its arguments. It returns 1 as
// soon as the process exists, which says nothing about the password or the outcome;
// WaitForAutostartEntry watches for those.
int CVarnokApp::StartElevatedCopy(const std::string& word, const std::vector<std::string>& options)
{
    const std::string program = GetRunningProgramFile();
    if (program.empty())
        return 0;
    std::vector<std::string> args = {"pkexec", program, word};
    args.insert(args.end(), options.begin(), options.end());
    // argv points into the strings of args, so args must stay unchanged and alive until the spawn
    // call. The null at the end marks the end of the list for posix_spawnp.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "pkexec", nullptr, nullptr, argv.data(), environ) != 0)
        return 0;
    // Kept so that WaitForAutostartEntry can notice the end of the process and collect its exit
    // status.
    m_elevatedPid = pid;
    return 1;
}

// Waits until the file's existence matches exists, and returns false when the copy ends or the
// time runs out first. The file is the proof of success, not the exit status of the copy.
bool CVarnokApp::WaitForAutostartEntry(const std::string& path, bool exists)
{
    QElapsedTimer timer;
    timer.start();
    // Without a running copy there is nothing to wait for: the entry is looked at once and a
    // mismatch returns false.
    bool ended = m_elevatedPid <= 0;
    while (FileExists(path) != exists) {
        // once the copy has ended (refused password, failure) nothing will change
        if (ended || timer.elapsed() > kElevatedWaitMs)
            return false;
        // Windows keep repainting during the wait, but keys and clicks are held back, so the user
        // cannot start another command inside this one. Each pass sleeps 100 ms, which allows at
        // most about 1200 passes in the 120000 ms limit.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 100);
        QThread::msleep(100);
        // WNOHANG returns at once while the copy still runs. When it has ended, this call also
        // collects it, so no zombie process remains, and the id is cleared because the system may
        // reuse it.
        if (m_elevatedPid > 0 && ::waitpid(m_elevatedPid, nullptr, WNOHANG) == m_elevatedPid) {
            m_elevatedPid = 0;
            ended = true; // the loop looks at the entry once more
        }
    }
    return true;
}

void CVarnokApp::OnMapCommDrvPorts()
{
    CCommDrvService* service = ::GetCommDrvService();
    if (!service)
        return;
    std::string error;
    // A pending error from the service is shown in place of the port dialog.
    if (service->GetLastError(error) && !error.empty()) {
        AfxMessageBox(error, MB_OKCANCEL);
        return;
    }
    CMapCommDrvPortsDlg dlg(service, m_pMainWnd);
    dlg.exec();
}

// --- dialogs of other subsystems: the default answers until they exist

int CVarnokApp::RunWarningOnceDialog(const std::string& text, int& dontShowAgain)
{
    CWarningOnceDlg dlg(m_pMainWnd);
    dlg.m_message = text;
    dlg.m_doNotShow = dontShowAgain;
    // Moves the fields into the controls, so it has to follow the assignments; the other dialogs
    // with ToControls need the same order.
    dlg.ToControls();
    const int result = dlg.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    // Copied back after Cancel too, so the caller must check the result before it uses the tick,
    // as OnInterpolatorLayback does.
    dontShowAgain = dlg.m_doNotShow;
    return result;
}

int CVarnokApp::RunLaybackDialog(const std::string& unitLabel, double& cableOut, double& towPointOffset,
                                 int& nextLine, int& warn)
{
    CIntLaybackDlg dlg(unitLabel, m_pMainWnd);
    dlg.m_dCableOut = cableOut;
    dlg.m_dGpsWinch = towPointOffset;
    dlg.m_iNextLine = nextLine;
    dlg.m_bWarn = warn;
    // The reference arguments are written only after OK, so after Cancel the caller still holds
    // the values it passed in.
    if (dlg.exec() != QDialog::Accepted)
        return IDCANCEL;
    cableOut = dlg.m_dCableOut;
    towPointOffset = dlg.m_dGpsWinch;
    nextLine = dlg.m_iNextLine;
    warn = dlg.m_bWarn;
    return IDOK;
}

int CVarnokApp::RunTransmittersDialog(std::vector<CTransmitter*>& copies, const std::vector<std::string>& aliases)
{
    CTransmittersDlg dlg(copies, aliases, m_pMainWnd);
    return dlg.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

int CVarnokApp::RunIncrementalLogDialog(int& enabled, int& period)
{
    CIncrementalLogDlg dlg(m_pMainWnd);
    dlg.m_useIncremental = enabled;
    dlg.m_interval = period;
    dlg.ToControls();
    // As with the layback dialog, enabled and period keep the caller's values after Cancel.
    if (dlg.exec() != QDialog::Accepted)
        return IDCANCEL;
    enabled = dlg.m_useIncremental;
    period = dlg.m_interval;
    return IDOK;
}

void CVarnokApp::OnLineNumber()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    survey->m_currentLine.Configure();
    // the titler shows the line in force, entered or not
    survey->m_titler.SetLineNumber(survey->m_currentLine.GetLineNumber());
}

void CVarnokApp::OnComment()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    CCommentDlg dlg(m_pMainWnd);
    dlg.m_fileName = survey->m_commentFileName;
    // Prepare can refuse, and then the dialog is not shown. The file name is remembered in the
    // survey only after OK.
    if (!dlg.Prepare())
        return;
    dlg.ToControls();
    if (dlg.exec() == QDialog::Accepted)
        survey->m_commentFileName = dlg.m_fileName;
}

void CVarnokApp::OnCreateSurveyPlan()
{
    // Offered only while no survey is open.
    if (g_bSurveyOpen || GetOpenSurvey() || !m_pMainWnd)
        return;
    // The survey is installed before the map is created, so code that runs while the view opens
    // already finds it through GetOpenSurvey.
    SetOpenSurvey(new CDeviceArray);
    auto* map = new CMapWnd;
    ApplyPlanMapDefaults(*this, *map);
    // Names the new map only while OpenView runs. It is reset before the result is checked, so no
    // later view can pick up a map that is deleted below.
    m_mapContext.m_pendingPlanMap = map;
    const int opened = map->OpenView();
    m_mapContext.m_pendingPlanMap = nullptr;
    auto* view = dynamic_cast<CMapView*>(map->GetView());
    if (!opened || !view) {
        // The map is deleted only when it has no view of the expected type. With a view, the map
        // is still in use.
        if (!view)
            delete map;
        return;
    }
    view->SetDocumentTitle("Survey plan");
    // Climbs from the view to the nearest enclosing child frame and stops there. If the view has
    // no such frame, nothing is changed.
    for (QWidget* w = view; w; w = w->parentWidget())
        if (auto* frame = qobject_cast<CChildFrame*>(w)) {
            frame->m_bClosingAllowed = 1;
            frame->showMaximized();
            break;
        }
}
// Returns 0 when there is no survey, no print handles or no export, and then leaves mode and
// minutes unwritten. Callers that read them should set them first, as IsWindowsPrintingRunning
// does.
int GetWindowsPrintingState(int* mode, int* minutes)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey || !HasPrintHandles(*survey))
        return 0;
    auto isPrinting = PRINT_EXPORT(IsContPrinting);
    return isPrinting ? isPrinting(survey->m_page, mode, minutes) : 0;
}

bool IsWindowsPrintingRunning()
{
    int mode = 0, minutes = 0;
    return GetWindowsPrintingState(&mode, &minutes) != 0;
}

void GivePageItsSurvey(const CDeviceArray& survey, const std::string& path)
{
    // Without the library there are no exports; without a page they do nothing.
    if (auto fn = PRINT_EXPORT(SetSurveyAndVersion)) {
        const CVarnokApp* app = GetVarnokApp();
        fn(survey.m_page, path.c_str(), app->m_strTitleText.c_str());
    }
    // Follows the survey's name, so the page knows its survey before it gets the line number and
    // the logging state.
    CallSetSurveyLine(survey);
    if (auto fn = PRINT_EXPORT(SetAutoconfigFunction))
        fn(survey.m_page, &AutoconfigureCallback);
}

void CVarnokApp::OnWindowsPrinting()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey || !HasPrintHandles(*survey))
        return;
    void* page = survey->m_page;
    // Running page printing has to stop before its layout changes. Answering No leaves it running
    // and the layout untouched.
    if (IsWindowsPrintingRunning()) {
        if (AfxMessageBox("Page printing is currently printing or waiting for flag to print. \nWould you like to "
                          "stop printing to re-configure page layout?",
                          MB_YESNO | MB_ICONQUESTION) == IDNO)
            return;
        if (auto stop = PRINT_EXPORT(StopContPrinting))
            stop(page);
    }
    // The page gets the survey, the line and the autoconfigure callback before its setup dialog
    // opens.
    GivePageItsSurvey(*survey, g_strCurrentSurveyPath);
    if (auto fn = PRINT_EXPORT(ConfigurePrinterPage))
        fn(survey->m_pageFileName.c_str(), survey->m_interfaceArray, page, 1, &AddFlagCallback, &ListFlagsCallback,
           &::GetUserFlags());
    // Starts as an empty string, so the assignment below reads a terminated text even if the
    // export is missing.
    char name[1024] = "";
    if (auto fn = PRINT_EXPORT(GetPageFileName))
        fn(name, sizeof name, page);
    survey->m_pageFileName = name;
}
void CVarnokApp::OnTowDepth()
{
    CTowDepthDlg dlg(m_pMainWnd);
    dlg.m_dCableLength = m_dCableLength;
    dlg.m_iModel = m_nMagModel;
    dlg.m_iUnits = m_nTowDepthUnits;
    dlg.m_dSpeed = m_dTowSpeed;
    dlg.m_dWeight = m_dAdditionalWeight;
    dlg.m_iCableType = m_nCableType;
    // Cancel leaves the stored values alone. After OK all six are taken over and the settings are
    // saved at once.
    if (dlg.exec() != QDialog::Accepted)
        return;
    m_dCableLength = dlg.m_dCableLength;
    m_nMagModel = dlg.m_iModel;
    m_nTowDepthUnits = dlg.m_iUnits;
    m_dTowSpeed = dlg.m_dSpeed;
    m_dAdditionalWeight = dlg.m_dWeight;
    m_nCableType = dlg.m_iCableType;
    SaveSettings();
}
void CVarnokApp::OnRefreshRate()
{
    CRefreshDlg dlg(m_pMainWnd);
    dlg.m_displayRate = m_nMaxDisplayRefreshRate;
    dlg.m_interpolatorRate = m_nMaxInterpolatorRefreshRate;
    dlg.ToControls();
    if (dlg.exec() != QDialog::Accepted)
        return;
    m_nMaxDisplayRefreshRate = dlg.m_displayRate;
    m_nMaxInterpolatorRefreshRate = dlg.m_interpolatorRate;
}
void CVarnokApp::OnGpsBitmapSize()
{
    CGPSBitmapSizeDlg dlg(m_pMainWnd);
    dlg.m_bAutoSize = m_bGpsBitmapAutoSize;
    dlg.m_nWidth = m_nGpsBitmapWidth;
    dlg.m_nHeight = m_nGpsBitmapHeight;
    dlg.ToControls();
    if (dlg.exec() != QDialog::Accepted)
        return;
    m_bGpsBitmapAutoSize = dlg.m_bAutoSize;
    m_nGpsBitmapWidth = dlg.m_nWidth;
    m_nGpsBitmapHeight = dlg.m_nHeight;
}
void CVarnokApp::OnTooltipFont()
{
    // Filled by position, so the order must match the members of FontChoice: face, height, weight,
    // width, italic, text colour, background, default flag.
    FontChoice c{m_szTooltipFace, m_nTooltipHeight, m_nTooltipWeight, m_nTooltipWidth, m_bTooltipItalic,
                 m_crTooltipColor, m_crTooltipBackground, false};
    if (RunChooseFontDialog(c) != IDOK)
        return;
    // The reset takes the face and the italic flag from freshly constructed settings and the rest
    // from fixed values: 19 pixels high, weight 400, black text. 0xE1FFFF is a COLORREF, with blue
    // in the high byte, so it means red 255, green 255, blue 225, a pale yellow.
    if (c.useDefault) {
        const CAppSettings defaults;
        c = {defaults.m_szTooltipFace, -19, 400, 0, defaults.m_bTooltipItalic, 0, 0xE1FFFF, true};
    }
    // Cuts the name to 31 bytes, the most that a 32-byte font face field holds beside its
    // terminator.
    m_szTooltipFace = c.face.substr(0, 31);
    m_nTooltipHeight = c.height;
    m_nTooltipWeight = c.weight;
    m_nTooltipWidth = c.width;
    m_bTooltipItalic = c.italic ? 1 : 0;
    m_crTooltipColor = c.textColour;
    m_crTooltipBackground = c.backColour;
    // Built last, from the members just stored; made earlier, it would still have the old look.
    m_tooltipFont = MakeTooltipFont();
    // map views read it when they open
}

int CVarnokApp::RunChooseFontDialog(FontChoice& c)
{
    // The stored height is a character height in pixels, negative as fonts keep it.
    QFont font(QString::fromStdString(c.face));
    // A height of 0 leaves Qt's default size, since setPixelSize needs a value above 0.
    if (c.height != 0)
        font.setPixelSize(std::abs(c.height));
    // A missing weight becomes 400, and the rest is held within 100 to 900: 0 gives 400, 50 gives
    // 100, 1000 gives 900.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(c.weight > 0 ? c.weight : 400, 100, 900)));
    font.setItalic(c.italic != 0);
    CDlgChooseFont dlg(font, static_cast<COLORREF>(c.textColour), static_cast<COLORREF>(c.backColour), m_pMainWnd);
    if (dlg.exec() != QDialog::Accepted)
        return IDCANCEL;
    const QFont& chosen = dlg.m_font;
    c.face = chosen.family().toStdString();
    // pixelSize is -1 for a font that was set in points, so the size is then converted at 96 dots
    // per inch: 12 points give 16 pixels, and 14.25 points give 19. The height is stored negative,
    // as -16 or -19.
    const int pixels = chosen.pixelSize() > 0 ? chosen.pixelSize()
                                              : static_cast<int>(std::lround(chosen.pointSizeF() * 96.0 / 72.0));
    c.height = -pixels;
    c.weight = chosen.weight();
    c.width = 0;
    c.italic = chosen.italic() ? 1 : 0;
    c.textColour = static_cast<int>(dlg.m_textColor);
    c.backColour = static_cast<int>(dlg.m_backColor);
    c.useDefault = dlg.m_restoreDefaults != 0;
    return IDOK;
}
void CVarnokApp::OnAbout()
{
    CAboutDlg dlg(m_pMainWnd);
    dlg.m_strTitle = m_strTitleText;
    if (CDeviceArray* survey = GetOpenSurvey()) {
        // Set only with a survey open, together with the two texts that come from it.
        dlg.m_bSurvey = true;
        dlg.m_strCreated = survey->m_createdText;
        dlg.m_strSaved = survey->m_savedText;
    }
    dlg.m_nVersionCheckType = m_nVersionCheckType;
    // The choice about version checks is kept only when the box is closed with OK.
    if (dlg.DoModal() == IDOK)
        m_nVersionCheckType = dlg.m_nVersionCheckType;
}
