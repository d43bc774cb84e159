// The survey life cycle of the application object: new surveys, continuing and
// playing back, saving, closing.
#include "app/VarnokApp.h"

#include "app/AppCommands.h"
#include "app/MainFrame.h"
#include "OpenSurvey.h"
#include "ReinterpolationFiles.h"
#include "app/RecentFileList.h"
#include "app/dialogs/MagplayDlg.h"
#include "app/dialogs/SurveyDialogs.h"
#include "app/dialogs/SurveyInfo.h"
#include "UserFlags.h"
#include "app/dialogs/UserFlagsDlg.h"
#include "app/WaitCursor.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/dialogs/MiniWizardDlg.h"
#include "devices/PrintLibraryExports.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"
#include "map/RouteAssessment.h"
#include "map/dialogs/MobDlgs.h"

#include <QGuiApplication>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creation modes for LoadSurveyLogs, with the values of the Win32 CREATE_ALWAYS and OPEN_ALWAYS. A
// new survey passes the first with reset 1, a reopened one the second with reset 0.
constexpr int kCreateAlways = 2;
constexpr int kOpenAlways = 4;
constexpr char kNoDevices[] = "No devices have been created. Please add new device in order to start a survey";


// Gives the title, the word "time:" and the local date and time to the minute, with a two-digit
// year. The date part takes 14 characters, well within the buffer.
std::string StartTimeText(const std::string& programTitle)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%m/%d/%y %H:%M", &tm);
    return programTitle + " time: " + buf;
}

// Makes the path independent of the current folder, which OpenExistingSurvey changes later. From
// /data/a the path ../b/x.Survey becomes /data/b/x.Survey. The dots are resolved in the text
// alone, and on an error the path comes back as given.
std::string FullPath(const std::string& path)
{
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// The old object is deleted before the new one is set, so two surveys are not open side by side.
// Passing null just closes what was open.
void ReplaceSurvey(CDeviceArray* survey)
{
    DeleteOpenSurvey();
    SetOpenSurvey(survey);
}

// The default hardware file (no service log), then the survey file.
void SaveBothFiles(CDeviceArray& survey, const std::string& path)
{
    // Keeping the hardware in the default file as well is what lets NewSurveyFromLastHardware
    // start from the devices used last.
    survey.SaveProject(CVarnokApp::GetDefaultHardwareFile(), 0);
    survey.SaveProject(path, 1);
}

// A re-interpolation of the survey that did not end has left its half-made
// interpolator file under the recorded one's name: the recorded file comes
// back before anything reads or appends to that name. The operator hears of
// it once the survey is up, so that an unattended start goes on logging.
void TellUnendedReinterpolation(const std::string& path, const CDeviceArray& survey)
{
    // The name comes from the loaded interpolator, so this may run only after LoadProject. It must
    // also come before the devices start and the logs are attached, as those may use the file.
    const std::string told = FinishUnendedReinterpolation(path, survey.m_interpolator.DataFileNameFor(path));
    if (told.empty())
        return;
    Trace("%s\n", told.c_str());
    PostMessageBox(told, MB_ICONEXCLAMATION);
}

// The survey from the start loops when the operator gave up on it.
void AbandonSurvey()
{
    // Clearing the flag along with the object makes CloseSurvey return at once afterwards.
    DeleteOpenSurvey();
    g_bSurveyOpen = 0;
}

} // namespace

// An empty string means that the folder could not be found out, for example because it was
// deleted.
std::string CurrentFolder()
{
    std::error_code ec;
    const auto p = std::filesystem::current_path(ec);
    return ec ? std::string() : p.string();
}

// The last step shared by new and reopened surveys: it opens the logs, then the printer clients,
// then the displays. Callers tell the two cases apart by creationMode and reset.
void AttachSurveyFiles(CDeviceArray& survey, const std::string& path, int creationMode, int reset)
{
    // A page restored with the survey may print on a flag before the preview
    // has ever told it where the survey lies.
    GivePageItsSurvey(survey, path);
    // Compacting comes first so that the count below is taken on the tidied list.
    survey.CompactDevices();
    // Without devices the operator is told and no logs or displays are opened. Nothing is
    // returned, so the caller carries on and still saves the survey.
    if (survey.GetDeviceCount() == 0) {
        AfxMessageBox(kNoDevices);
        return;
    }
    survey.LoadSurveyLogs(path, creationMode, reset);
    survey.CreatePrinterClients();
    survey.OpenDisplays();
}

// --- helpers

std::string CVarnokApp::GetDefaultHardwareFile()
{
    // BuildAppDataPath reports success with 0. On failure the result is empty, and callers hand
    // that on as the file name.
    std::string path;
    return BuildAppDataPath(path, "varnok", "Default.hrw") == 0 ? path : std::string();
}

void CVarnokApp::SetMainWindowTitle(const std::string& title)
{
    if (m_pMainWnd)
        m_pMainWnd->setWindowTitle(QString::fromStdString(title));
}

std::string CVarnokApp::GetMainWindowTitle() const
{
    return m_pMainWnd ? m_pMainWnd->windowTitle().toStdString() : std::string();
}

void CVarnokApp::SaveSurveyAndDefaults()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    // A re-interpolation runs with the windows taken down, and its end writes
    // nothing: a command's save meanwhile would store the survey without its
    // charts and map. The files keep what they held when the run began.
    if (!survey->IsSavable()) {
        Trace("Survey not saved while its display windows are down (re-interpolation)\n");
        return;
    }
    SaveBothFiles(*survey, g_strCurrentSurveyPath);
}

// --- dialogs

int CVarnokApp::RunOpenFileAsDlg(const std::string& path, int& choice)
{
    COpenFileAsDlg dlg(m_pMainWnd);
    dlg.m_strPath = path;
    dlg.m_nChoice = choice;
    const int r = dlg.DoModal();
    // The caller's choice changes only on OK, so a cancelled dialog leaves the earlier value in
    // place. RunNewSurveyChoiceDlg keeps the same rule.
    if (r == IDOK)
        choice = dlg.m_nChoice;
    return r;
}

namespace {

// Serves both the open and the new dialog. The path is written only on OK, and every other result
// is reported as IDCANCEL.
int RunSurveyFileDialog(BOOL open, QWidget* parent, const std::string& initialFolder, std::string& path)
{
    CMyFileDialog dlg(open, "Survey", "", "Survey File (*.Survey)", parent);
    dlg.setDirectory(QString::fromStdString(initialFolder));
    if (dlg.DoModal() != IDOK)
        return IDCANCEL;
    path = dlg.GetPathName();
    return IDOK;
}

} // namespace

int CVarnokApp::RunNewSurveyFileDialog(const std::string& initialFolder, std::string& path)
{
    return RunSurveyFileDialog(FALSE, m_pMainWnd, initialFolder, path);
}

int CVarnokApp::RunOpenSurveyFileDialog(const std::string& initialFolder, std::string& path)
{
    return RunSurveyFileDialog(TRUE, m_pMainWnd, initialFolder, path);
}

int CVarnokApp::RunNewSurveyChoiceDlg(int& choice)
{
    CNewSurveyDlg dlg(m_pMainWnd);
    dlg.m_nChoice = choice;
    const int r = dlg.DoModal();
    if (r == IDOK)
        choice = dlg.m_nChoice;
    return r;
}

int CVarnokApp::RunSurveyInfoDialog(const std::string& surveyPath)
{
    CSurveyInfo dlg(m_pMainWnd);
    // OK closes the form only once the label is written: no survey is made
    // without it.
    dlg.m_surveyPath = surveyPath;
    // Turns the Qt result into the IDOK and IDCANCEL that the callers compare with.
    return dlg.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// The device configuration dialog is where a failing device is fixed or removed.
int CVarnokApp::ConfigureSurveyDevices(CDeviceArray& survey) { return survey.ConfigureDevices(); }

void CVarnokApp::RunPortsCommand()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    CMiniWizardDlg dlg(m_pMainWnd);
    // The dialog works on the list of serial devices filled in here; without an open survey the
    // command does nothing.
    survey->GetSerialDevices(dlg.m_devices);
    dlg.DoModal();
}

int CVarnokApp::RunUserFlagsCloseDialog() { return RunUserFlagsCommand(1); }

void CVarnokApp::OnUserFlags() { RunUserFlagsCommand(0); }

// --- creating a survey

namespace {

// A survey whose devices keep failing: the device configuration is the way
// out; when the operator cancels it, closing the survey is offered. False
// when the survey was given up.
bool ConfigureAfterFailedStart(CVarnokApp& app, CDeviceArray& survey)
{
    // An accepted configuration returns true without a question. After a cancel, answering No also
    // returns true, so the caller tries the same devices again; only Yes gives the survey up.
    if (app.ConfigureSurveyDevices(survey))
        return true;
    return AfxMessageBox("Some devices could not be started.\nDo you want to close the survey?",
                         MB_ICONQUESTION | MB_YESNO) != IDYES;
}

// Start loop A of the creations that loaded hardware; false when given up.
bool StartLoopA(CVarnokApp& app, CDeviceArray& survey)
{
    if (survey.StartAllDevices()) {
        // A list without devices also counts as started, so the configuration is offered here. Its
        // result is not needed: the survey goes on even if the operator adds nothing.
        if (survey.GetDeviceCount() == 0)
            app.ConfigureSurveyDevices(survey);
        return true;
    }
    // The first start has already failed, so the operator is asked before each new attempt. The
    // loop ends when the devices start or the survey is given up.
    do {
        if (!ConfigureAfterFailedStart(app, survey))
            return false;
    } while (!survey.StartAllDevices());
    return true;
}

// Deletes any survey object and makes a new, empty open survey for path.
CDeviceArray* CommonStart(const std::string& path)
{
    // The old survey goes first, even if the lock below then fails. Callers should therefore ask
    // their questions before they come here.
    ReplaceSurvey(nullptr);
    if (!LockSurveyForThisCopy(path))
        return nullptr;
    // When memory runs out, null is both set as the open survey and returned, so a caller has
    // nothing to clean up.
    auto* survey = new (std::nothrow) CDeviceArray;
    SetOpenSurvey(survey);
    return survey;
}

// The common end of a creation.
int FinishCreation(CVarnokApp& app, CDeviceArray& survey, bool pageFile, bool startTime)
{
    // The logs and displays are attached before the save, so the files describe the survey as it
    // now stands. The global path and the open flag follow only after that.
    AttachSurveyFiles(survey, app.m_strNewSurveyPath, kCreateAlways, 1);
    SaveBothFiles(survey, app.m_strNewSurveyPath);
    if (app.m_pRecentFileList)
        app.m_pRecentFileList->Add(app.m_strNewSurveyPath);
    g_bSurveyOpen = 1;
    g_strCurrentSurveyPath = app.m_strNewSurveyPath;
    // The default hardware file has just been written, so the next survey may load it again.
    // SaveSettings makes this last beyond the program's run.
    g_bUseDefaultCfgFile = 1;
    app.SaveSettings();
    // The page can be written only with the print library loaded and both page objects present. If
    // the library lacks the export, the name is still recorded in the survey.
    if (pageFile && IsPrintLibraryLoaded() && survey.m_page && survey.m_interfaceArray) {
        const std::string pageFileName = app.m_strNewSurveyPath + ".page";
        if (auto save = PRINT_EXPORT(SavePrinterSettings))
            save(pageFileName.c_str(), survey.m_page);
        survey.m_pageFileName = pageFileName;
    }
    // Creation and last save get the same text, as this is a new survey. It is set after the two
    // saves above and so is not part of them.
    if (startTime)
        survey.m_createdText = survey.m_savedText = StartTimeText(GetSurveyContext().GetProgramTitle());
    LogForAlarmInProgress(survey);
    return 1;
}

} // namespace

// Lets the wizard's creations in the other source file begin exactly as those here do. Each must
// end with FinishNewSurvey, or the survey is neither saved nor marked open.
CDeviceArray* StartNewSurveyObject(const std::string& path) { return CommonStart(path); }

int FinishNewSurvey(CVarnokApp& app, CDeviceArray& survey, bool pageFile, bool startTime)
{
    return FinishCreation(app, survey, pageFile, startTime);
}

void CVarnokApp::OnStartNewSurvey()
{
    const std::string folder = CurrentFolder();
    std::string path;
    if (RunNewSurveyFileDialog(folder, path) != IDOK)
        return;
    // The creation methods take no path argument; they read these two members, so both must be set
    // before the choice is carried out.
    m_strNewSurveyName = FileNameOf(path);
    m_strNewSurveyPath = FullPath(path);
    if (m_bInfoDialog && RunSurveyInfoDialog(m_strNewSurveyPath) != IDOK)
        return;
    int choice = m_nNewSurveyStartDefault;
    int result = 0;
    if (RunNewSurveyChoiceDlg(choice) == IDOK) {
        // The accepted choice becomes the one preselected next time.
        m_nNewSurveyStartDefault = choice;
        const std::string savedTitle = GetMainWindowTitle();
        SetMainWindowTitle("Varnok - " + m_strNewSurveyPath);
        switch (choice) {
        case 0: result = NewSurveyFromLastHardware(); break;
        case 1: result = NewSurveyFromOtherSurvey(); break;
        case 2: result = NewSurveyWithPortAdjustment(); break;
        case 3: result = NewSurveyWithoutHardware(); break;
        default: SetMainWindowTitle(savedTitle); break;
        }
        // After success the name and path stay set. A cancelled choice or a failed creation falls
        // through and clears them.
        if (result == 1)
            return;
    }
    m_strNewSurveyName.clear();
    m_strNewSurveyPath.clear();
}

int CVarnokApp::NewSurveyFromLastHardware()
{
    CDeviceArray* survey = CommonStart(m_strNewSurveyPath);
    if (!survey)
        return 0;
    if (g_bUseDefaultCfgFile) {
        // Cleared while the file loads: a program that dies on a damaged file
        // starts its next survey without that hardware.
        g_bUseDefaultCfgFile = 0;
        SaveSettings();
        if (!survey->LoadProject(GetDefaultHardwareFile())) {
            AfxMessageBox("Default Hardware File Could Not Be Openned.");
            // The load may have filled the object in part, so it is thrown away for an empty one.
            // Control then leaves this block and goes on as if there were no default file.
            survey = CommonStart(m_strNewSurveyPath);
            if (!survey)
                return 0;
        } else {
            survey->OpenServiceLog(m_strNewSurveyPath);
            // Whatever size came along with the loaded hardware, the new survey's interpolator log
            // starts from zero.
            survey->m_interpolator.m_iLogFileSize = 0;
            if (!StartLoopA(*this, *survey)) {
                // g_bUseDefaultCfgFile stays 0 on this way out, so hardware that could not be
                // started is not loaded again next time. A creation that finishes sets it back to
                // 1.
                AbandonSurvey();
                return 0;
            }
            return FinishCreation(*this, *survey, true, true);
        }
    }
    // Reached when the default file was not to be used or did not load. There are no devices yet
    // in either case, so the configuration dialog is the normal way on.
    survey->OpenServiceLog(m_strNewSurveyPath);
    survey->LoadPrinterObject();
    if (survey->GetDeviceCount() == 0)
        ConfigureSurveyDevices(*survey);
    return FinishCreation(*this, *survey, true, true);
}

int CVarnokApp::NewSurveyFromOtherSurvey()
{
    std::string other;
    // Asked before CommonStart, so cancelling here leaves the survey that is open untouched.
    if (RunOpenSurveyFileDialog(CurrentFolder(), other) != IDOK)
        return 0;
    CDeviceArray* survey = CommonStart(m_strNewSurveyPath);
    if (!survey)
        return 0;
    SaveSettings();
    // Unlike the default hardware and template ways, a file that does not load ends the creation:
    // the operator picked that survey for its devices, and an empty one would not serve.
    if (!survey->LoadProject(other)) {
        AfxMessageBox("File Could Not Be Openned.");
        AbandonSurvey();
        return 0;
    }
    survey->m_interpolator.m_iLogFileSize = 0;
    survey->OpenServiceLog(m_strNewSurveyPath);
    if (!StartLoopA(*this, *survey)) {
        AbandonSurvey();
        return 0;
    }
    return FinishCreation(*this, *survey, true, true);
}

int CVarnokApp::NewSurveyWithPortAdjustment()
{
    // The flag covers the whole loading and starting of the other survey, and is down again before
    // the port dialog opens.
    m_bAdjustingPorts = 1;
    const int result = NewSurveyFromOtherSurvey();
    m_bAdjustingPorts = 0;
    RunPortsCommand();
    SetAutoCentralMeridian(1);
    return result;
}

int CVarnokApp::NewSurveyWithoutHardware()
{
    ReplaceSurvey(nullptr);
    // The flags are not part of the survey object, so deleting that object does not empty them.
    GetUserFlags().Clear();
    CDeviceArray* survey = CommonStart(m_strNewSurveyPath);
    if (!survey)
        return 0;
    survey->OpenServiceLog(m_strNewSurveyPath);
    survey->LoadPrinterObject();
    ConfigureSurveyDevices(*survey);
    // With no hardware loaded there is no page to keep, so page file and start time are both left
    // out.
    return FinishCreation(*this, *survey, false, false);
}

int CVarnokApp::NewSurveyFromTemplate(const std::string& templatePath)
{
    const std::string folder = CurrentFolder();
    std::string path;
    if (RunNewSurveyFileDialog(folder, path) != IDOK)
        return 0;
    m_strNewSurveyName = FileNameOf(path);
    m_strNewSurveyPath = FullPath(path);
    if (m_bInfoDialog && RunSurveyInfoDialog(m_strNewSurveyPath) != IDOK)
        return 0;
    CDeviceArray* survey = CommonStart(m_strNewSurveyPath);
    if (!survey)
        return 0;
    if (!survey->LoadProject(templatePath)) {
        // A template that does not load is no reason to stop: an empty survey takes its place and
        // the operator configures the devices. Only a failed lock or lack of memory ends the
        // creation here.
        AfxMessageBox("Template survey file cannot be openned.");
        survey = CommonStart(m_strNewSurveyPath);
        if (!survey)
            return 0;
        survey->OpenServiceLog(m_strNewSurveyPath);
        survey->LoadPrinterObject();
        if (survey->GetDeviceCount() == 0)
            ConfigureSurveyDevices(*survey);
    } else {
        survey->OpenServiceLog(m_strNewSurveyPath);
        if (!StartLoopA(*this, *survey)) {
            AbandonSurvey();
            return 0;
        }
    }
    // The start time is switched off in this call because the texts are set a few lines below,
    // after the title.
    FinishCreation(*this, *survey, true, false);
    SetMainWindowTitle("Varnok  - " + m_strNewSurveyPath);
    survey->m_createdText = survey->m_savedText = StartTimeText(GetSurveyContext().GetProgramTitle());
    return 1;
}

// --- opening a survey

void CVarnokApp::OpenExistingSurvey(int recentIndex)
{
    ReplaceSurvey(nullptr);
    // The path comes from the global, which callers must set first. recentIndex serves only to
    // remove the list entry when the survey cannot be loaded.
    const std::string path = g_strCurrentSurveyPath;
    // Not a failure of the survey: it stays the current one and in the list.
    m_bSurveyOpenElsewhere = !LockSurveyForThisCopy(path);
    if (m_bSurveyOpenElsewhere)
        return;
    auto* survey = new (std::nothrow) CDeviceArray;
    if (!survey)
        return;
    SetOpenSurvey(survey);
    // File names relative to the survey's folder depend on this change. A path without a separator
    // is already in the current folder, and a failure is only traced.
    if (LastSeparator(path) != std::string::npos && chdir(FolderOf(path).c_str()) != 0)
        Trace("Cannot make %s the current folder\n", FolderOf(path).c_str());
    // Set before LoadProject so that the request is already on the object while it loads.
    // OnPlayBackSurvey and the restart in CloseSurvey raise the request just around the call.
    survey->m_playback = GetPlayBackRequest();

    // For a survey that cannot be used at all: besides dropping the object, this clears the
    // current path and takes the entry off the recent list, so it is not offered again.
    auto fail = [&](const char* message) {
        AfxMessageBox(message);
        g_strCurrentSurveyPath.clear();
        if (m_pRecentFileList)
            m_pRecentFileList->Remove(recentIndex);
        AbandonSurvey();
    };
    if (!survey->LoadProject(path)) {
        fail("Project File Could Not Be Openned.");
        return;
    }
    // Tested after the load because the devices are known only then.
    if (survey->m_playback && survey->HasEm61Device()) {
        fail("Cannot palyback survey with EM61MII or other binary devices.");
        return;
    }
    TellUnendedReinterpolation(path, *survey);
    survey->OpenServiceLog(path);
    SetMainWindowTitle("Varnok  - " + path);
    while (!survey->StartAllDevices()) {
        if (!ConfigureAfterFailedStart(*this, *survey)) {
            AbandonSurvey();
            SetMainWindowTitle("Varnok");
            return;
        }
        // Devices removed in the dialog leave gaps that are closed here. The repaired list is
        // saved at once, so it holds even if the next start fails too.
        survey->CompactDevices();
        SaveBothFiles(*survey, path);
    }
    // Open mode with reset 0, the opposite of what a new survey gets, because this survey already
    // has its logs.
    AttachSurveyFiles(*survey, path, kOpenAlways, 0);
    g_bSurveyOpen = 1;
    LogForAlarmInProgress(*survey);
}

void CVarnokApp::OnContinueExistingSurvey()
{
    std::string path;
    if (RunOpenSurveyFileDialog(CurrentFolder(), path) != IDOK)
        return;
    // Made absolute at once, since it later becomes the global path and the recent-list entry.
    path = FullPath(path);
    ReplaceSurvey(nullptr);
    if (!LockSurveyForThisCopy(path))
        return;
    auto* survey = new (std::nothrow) CDeviceArray;
    if (!survey)
        return;
    SetOpenSurvey(survey);
    survey->m_playback = GetPlayBackRequest();
    // A failure here leaves the global path and the recent list alone. Both are touched only after
    // everything below has worked, unlike in OpenExistingSurvey, where the path came from them.
    if (!survey->LoadProject(path)) {
        AfxMessageBox("Project File Could Not Be Openned.");
        AbandonSurvey();
        return;
    }
    if (survey->m_playback && survey->HasEm61Device()) {
        AfxMessageBox("Cannot palyback survey with EM61MII or other binary devices.");
        AbandonSurvey();
        return;
    }
    TellUnendedReinterpolation(path, *survey);
    survey->OpenServiceLog(path);
    while (!survey->StartAllDevices()) {
        if (!ConfigureAfterFailedStart(*this, *survey)) {
            AbandonSurvey();
            return;
        }
        survey->CompactDevices();
    }
    // This save keeps device repairs from the loop above before the logs are opened. Playback
    // leaves it out; the save after AttachSurveyFiles is made either way.
    if (!survey->m_playback)
        SaveBothFiles(*survey, path);
    AttachSurveyFiles(*survey, path, kOpenAlways, 0);
    g_strCurrentSurveyPath = path;
    SaveBothFiles(*survey, path);
    if (m_pRecentFileList)
        m_pRecentFileList->Add(path);
    g_bSurveyOpen = 1;
    g_bUseDefaultCfgFile = 1;
    SetMainWindowTitle("Varnok - " + path);
    SaveSettings();
    LogForAlarmInProgress(*survey);
}

void CVarnokApp::OnOpenRecentFile(UINT id)
{
    if (id < ID_FILE_MRU_FILE1 || id > ID_FILE_MRU_LAST || !m_pRecentFileList)
        return;
    // The menu identifiers run on from the first, so ID_FILE_MRU_FILE1 + 2 is entry 2. The list
    // may be shorter than the range, hence the second check.
    const int index = static_cast<int>(id - ID_FILE_MRU_FILE1);
    if (index >= m_pRecentFileList->GetSize())
        return;
    g_strCurrentSurveyPath = (*m_pRecentFileList)[index];
    OpenExistingSurvey(index);
}

void CVarnokApp::OnPlayBackSurvey()
{
    // The request is raised only for this call, which copies it into the survey. Lowering it
    // afterwards keeps the next ordinary opening from becoming a playback.
    SetPlayBackRequest(1);
    m_bReinterpolationCancelled = 0;
    OnContinueExistingSurvey();
    SetPlayBackRequest(0);
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    // A non-zero state ends the playback at once, without questions, as the 0 passed to
    // CloseSurvey turns them off.
    if (survey->m_playbackState) {
        CloseSurvey(0);
        return;
    }
    const CInterpolator& interpolator = survey->m_interpolator;
    if (interpolator.m_bEnabled) {
        struct stat st{};
        // Nothing is logged in playback: the recorded file goes by its data-file name.
        const std::string& out = interpolator.GetDataFileName();
        // A missing name, a missing file and one of 80 bytes or less are treated alike; a file of
        // 81 bytes passes. This is only a warning and the playback stays open.
        if (out.empty() || ::stat(out.c_str(), &st) != 0 || st.st_size <= 80)
            AfxMessageBox("Warning: INTERPOLATOR file does not exists or too small.\nPlease re-interpolate positions "
                          "or remove INTERPOLATOR.\n\nGPS will not be displayed without re-interpolation!!!\n\n(Go "
                          "to Output devices / Interpolator)",
                          MB_ICONINFORMATION);
    }
}

// --- closing

int CVarnokApp::CloseSurvey(int ask)
{
    CDeviceArray* survey = GetOpenSurvey();
    // Returns 1 when nothing is left open and 0 when the survey keeps running, so having nothing
    // to close counts as success.
    if (!g_bSurveyOpen || !survey)
        return 1;
    // the route assessment reads the survey's routes and files while it pumps events
    if (IsRouteAssessmentRunning())
        return 0;
    // Only an ask of exactly 1 brings up the questions, and an automatic close suppresses them
    // even then.
    const bool questions = ask == 1 && !m_bAutoClose;
    bool saving = true;
    bool restart = false;
    // Remembered now because the survey object is deleted before the output file is dealt with.
    const bool reinterpolating = survey->m_reinterpolating != 0;
    const CMainFrame* frame = CMainFrame::Instance();
    const bool unattended = frame && frame->IsClosingUnattended();

    if (reinterpolating) {
        // A close in the middle of the run (the operator's, the program's end,
        // a termination signal) leaves its output file half written: the run
        // is cancelled, so the recorded file is put back.
        if (const CMagplayDlg* run = GetPlaybackDialog(); run && run->IsReinterpolationUnfinished())
            m_bReinterpolationCancelled = 1;
        const char* text = m_bReinterpolationCancelled
                               ? "Re-interpoltion has been cancelled,\nWould you like to restart playback?"
                               : "Re-interpoltion is complete.\nWould you like to restart playback?";
        // A program ending unattended does not play the survey back again.
        restart = !unattended && AfxMessageBox(text, MB_YESNO | MB_ICONQUESTION) == IDYES;
        // The displays are down during the run, so a save now would lose the charts and the map
        // from the file.
        saving = false;
    } else if (questions) {
        // The data-flow watchdogs stop only once the survey really closes, so
        // every way back out leaves them running.
        const int stop = AfxMessageBox("Are you sure you want to stop the survey?",
                                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
        if (survey->m_interpolator.IsEngineRunning() && survey->m_interpolator.HasNetworkClient() &&
            AfxMessageBox("TCP/IP client is connected to the Interpolator output\nClosing the survey will disconnect "
                          "the client.\nAre you sure you want proceed?",
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDNO)
            return 0;
        // Any answer but Yes, closing the box included, keeps the survey running.
        if (stop != IDYES)
            return 0;
        // The count matters because CUserFlags::Clear marks even an empty list as unsaved, and
        // without it an empty list would raise this question.
        CUserFlags& flags = GetUserFlags();
        if (flags.GetCount() > 0 && !flags.IsSaved() &&
            AfxMessageBox("User Flags have been changed. Would you like to inspect and save them?", MB_YESNO) ==
                IDYES)
            RunUserFlagsCloseDialog();
    }

    // From here on there is no way back: none of the steps below returns 0.
    survey->StopAlarmTimers();
    CWaitCursor wait;
    // Printing ends while the page still exists, first the continuous run and then the last page.
    // Each export is looked up separately, so a missing one is skipped.
    if (IsWindowsPrintingRunning()) {
        if (auto stop = PRINT_EXPORT(StopContPrinting))
            stop(survey->m_page);
        if (auto last = PRINT_EXPORT(PrintLastPage))
            last(survey->m_page);
    }
    // The line, the recorder and the logging are ended in turn before the save, so the files are
    // written when the survey is at rest.
    survey->m_currentLine.StopLine();
    if (survey->IsRecorderRunning())
        survey->StopRecorder();
    if (survey->IsLogging())
        survey->StopLogging();
    survey->DetachCloneWindow(nullptr);
    survey->StopPluginWindows();
    if (!g_strCurrentSurveyPath.empty() && saving) {
        // The placements are read from the displays and must be collected before the save and
        // before the survey is deleted.
        survey->SaveAllDisplayPlacements();
        SaveBothFiles(*survey, g_strCurrentSurveyPath);
        SaveSettings();
    }
    g_bSurveyOpen = 0;
    DeleteOpenSurvey();
    SetMainWindowTitle("Varnok");
    // Done after the survey object is gone, so that putting the recorded file back does not happen
    // under an object that still uses it.
    if (reinterpolating && !m_strReinterpolationOutputFile.empty()) {
        std::string problem;
        // A completed run counts as ended without touching the files. A cancelled one counts only
        // if the recorded file was put back; otherwise the note about the run stays on disk.
        const bool ended = !m_bReinterpolationCancelled ||
                           PutBackRecordedInterpolatorFile(m_strReinterpolationOutputFile,
                                                           m_strReinterpolationKeptFile, problem);
        if (ended)
            RemoveReinterpolationNote(g_strCurrentSurveyPath);
        if (!problem.empty()) {
            Trace("%s\n", problem.c_str());
            if (!unattended)
                AfxMessageBox(problem, MB_ICONEXCLAMATION);
        }
    }
    // Cleared before a restart, so that the next run does not begin as a cancelled one.
    m_bReinterpolationCancelled = 0;
    if (restart) {
        // OpenExistingSurvey finds the survey through g_strCurrentSurveyPath, which closing leaves
        // set. As in OnPlayBackSurvey, a playback that comes up with a non-zero state is closed
        // again without questions.
        SetPlayBackRequest(1);
        OpenExistingSurvey(0);
        SetPlayBackRequest(0);
        if (CDeviceArray* reopened = GetOpenSurvey(); reopened && reopened->m_playbackState)
            CloseSurvey(0);
    }
    return 1;
}

// The alarm's own question comes too late once the program's end closes every
// window: its No could keep nothing running. So it is asked here, first.
int CVarnokApp::CloseForExit()
{
    // Returns 0 when the program must stay open, either because the alarm is to go on or because
    // CloseSurvey was refused.
    auto* alarm = static_cast<CMobInProgressDlg*>(GetManOverBoardWindow());
    if (alarm && !m_bAutoClose &&
        AfxMessageBox(kTerminateMobQuestion, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return 0;
    if (!CloseSurvey(1))
        return 0;
    // The window is looked up again since it may have gone while the survey closed; the pointer
    // from above can no longer be relied on.
    if (auto* still = static_cast<CMobInProgressDlg*>(GetManOverBoardWindow()))
        delete still;
    return 1;
}
