#include "OpenSurvey.h"

#include "app/survey/SurveyAccessors.h"
#include "devices/DeviceArray.h"
#include "platform/FileLock.h"
#include "platform/ui/UiSeams.h"

#include <filesystem>

int g_bSurveyOpen = 0;

namespace {

// The open survey's lock. Beside the survey file, not on it: saving replaces
// the survey file by a new one, which a lock on the old one would not cover.
CFileLock g_surveyLock;

std::string SurveyLockPath(const std::string& surveyPath)
{
    // the same survey reached through a link or a relative name takes the same lock
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::weakly_canonical(surveyPath, ec);
    return (ec ? surveyPath : real.string()) + ".lock";
}

} // namespace

BOOL GetSurveyLineNumber(int* line)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return FALSE;
    if (line)
        *line = survey->GetLineNumber();
    return TRUE;
}

BOOL StopSurveyLogging()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return FALSE;
    survey->StopLogging();
    return TRUE;
}

void DeleteOpenSurvey()
{
    CDeviceArray* survey = GetOpenSurvey();
    // Before the survey goes: the alarm's end still reaches its displays. A
    // demonstration left open would guide the next, live, survey's boat to a
    // position played from the recording, and log for it.
    EndDemonstrationAlarm();
    SetOpenSurvey(nullptr);
    delete survey;
    g_surveyLock.Unlock();
}

bool LockSurveyForThisCopy(const std::string& path)
{
    if (path.empty())
        return true;
    const std::string lockPath = SurveyLockPath(path);
    switch (g_surveyLock.Lock(lockPath)) {
    case CFileLock::Result::Held:
        AfxMessageBox("Survey " + path +
                          " is already open in another running copy of Varnok.\n\nIt has not been opened here.",
                      MB_OK | MB_ICONEXCLAMATION);
        return false;
    case CFileLock::Result::Blocked:
        // Opened unguarded, a second copy could record into it unseen.
        AfxMessageBox("Survey " + path + " cannot be locked against other running copies of Varnok: " + lockPath +
                          " is not a plain file this user may read.\n\nIt has not been opened here.",
                      MB_OK | MB_ICONEXCLAMATION);
        return false;
    default:
        return true;
    }
}
