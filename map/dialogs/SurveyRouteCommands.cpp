// The open survey's route commands: the routes dialog on a copy of its routes,
// and the route assessment over recorded GPS files.
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "instruments/configurable/RegExpSet.h"
#include "map/RouteAssessment.h"
#include "map/RouteDialogContext.h"
#include "map/dialogs/RouteAssessmentDlg.h"
#include "map/dialogs/SurveyLinesDlg.h"
#include "platform/Paths.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>

namespace {

QWidget* DialogParent() { return QApplication::activeWindow(); }

// Walks the whole device list without stopping at a match, so with several GPS devices the last
// one gives the name. Empty list entries are skipped, and the result is an empty string when there
// is no GPS device, which AssessRoutes checks before using it.
std::string DefaultGpsFile(const CDeviceArray& survey)
{
    std::string file;
    for (CDevice* device : survey.m_devices)
        if (device && device->IsGpsDevice())
            file = device->GetDataFileName();
    return file;
}

} // namespace

// Returns 1 after OK and 0 for any other way out. The dialog edits its own copy, so the survey's
// routes stay as they were until LockedCopyLines.
int CDeviceArray::EditSurveyLines()
{
    CRouteDialogContext& context = GetRouteDialogContext();
    RouteDialogSettings settings = context.GetRouteSettings();
    CSurveyLinesDlg dlg(DialogParent());
    LockedGetLines(dlg.routes);
    dlg.hasCrossTrack = context.HasCrossTrack();
    dlg.scaleAnnotations = settings.scaleAnnotations;
    dlg.annotationSizeM = settings.annotationSizeM;
    dlg.annotationMinPx = settings.annotationMinPx;
    dlg.annotationMaxPx = settings.annotationMaxPx;
    dlg.useMouseButtons45 = settings.useMouseButtons45;
    dlg.settings = settings;
    const bool ok = dlg.exec() == QDialog::Accepted;
    // what the dialog's own dialogs remembered stays, whatever the button
    settings = dlg.settings;
    // These fields travel beside dlg.settings, so they are written over it here. The assignment of
    // dlg.settings has to come first, or it would put the old values back. After Cancel they keep
    // what dlg.settings holds.
    if (ok) {
        LockedCopyLines(dlg.routes);
        settings.scaleAnnotations = dlg.scaleAnnotations;
        settings.annotationSizeM = dlg.annotationSizeM;
        settings.annotationMinPx = dlg.annotationMinPx;
        settings.annotationMaxPx = dlg.annotationMaxPx;
        settings.useMouseButtons45 = dlg.useMouseButtons45;
    }
    context.StoreRouteSettings(settings);
    if (!ok)
        return 0;
    double lon = 0.0, lat = 0.0, timeMs = 0.0;
    // The zeros above are not a position: they are passed on only if the call reports 1. This
    // follows the copy back, so that it is the newly edited routes that get oriented, and precedes
    // the redraw and the save so both see the result.
    if (GetGpsPosition(&lon, &lat, &timeMs) == 1)
        LockedOrientActiveRoute(lon, lat);
    UpdateRouteDisplays();
    context.SaveSurveyAndDefaults();
    return 1;
}

// Runs the assessment on a copy of the routes and puts the copy back only after the final Yes, so
// each earlier return leaves the survey's routes untouched. Every path returns 0, whether or not
// the routes were changed.
int CDeviceArray::AssessRoutes()
{
    // one at a time: a second would read under the first's progress window
    if (IsRouteAssessmentRunning())
        return 0;
    CRouteDialogContext& context = GetRouteDialogContext();
    RouteDialogSettings settings = context.GetRouteSettings();
    CSurveyLines copy;
    LockedGetLines(copy);

    CRegExpSet set;
    const std::string rules = JoinPath(JoinPath(GetProgramFolder(), "regexp"), "GPS.regexp");
    // A negative result from Load skips compiling. Compile errors are a warning, and the dialog
    // opens in either case with the pattern names the set can give.
    if (set.Load(rules) >= 0) {
        std::string errors;
        if (set.CompileAll(errors) != 0)
            AfxMessageBox("Error parsing regular expressions:\n" + errors, MB_ICONWARNING);
    }
    const std::string defaultFile = DefaultGpsFile(*this);

    CRouteAssessmentDlg dlg(DialogParent());
    dlg.swath = settings.assessSwath;
    dlg.maxSeparation = settings.assessMaxSeparation;
    dlg.ruleIndex = settings.assessRule;
    dlg.action = settings.assessAction;
    dlg.disableComplete = settings.assessDisableComplete;
    dlg.doNotCountEnds = settings.doNotCountEnds;
    dlg.feet = settings.feet;
    dlg.files = m_assessmentFiles;
    // Files remembered from the last accepted run come first; the default is appended unless it is
    // already listed, so repeated runs do not add it twice.
    if (!defaultFile.empty() && std::find(dlg.files.begin(), dlg.files.end(), defaultFile) == dlg.files.end())
        dlg.files.push_back(defaultFile);
    dlg.defaultFile = defaultFile;
    set.GetUserPatternNames(dlg.ruleNames);
    if (dlg.exec() != QDialog::Accepted)
        return 0;

    // Stored before the run, so the choices and the file list are kept even if the assessment is
    // aborted or its result is refused.
    settings.assessSwath = dlg.swath;
    settings.assessMaxSeparation = dlg.maxSeparation;
    settings.assessRule = dlg.ruleIndex;
    settings.assessAction = dlg.action;
    settings.assessDisableComplete = dlg.disableComplete;
    settings.doNotCountEnds = dlg.doNotCountEnds;
    context.StoreRouteSettings(settings);
    m_assessmentFiles = dlg.files;
    copy.noDoneReactivation = dlg.disableComplete;

    // The settings keep the distances in the operator's unit; the assessment is given converted
    // ones. With feet on, a swath of 50 is passed as 50 * 0.3048 = 15.24.
    const double factor = settings.feet ? 0.3048 : 1.0;
    // Taken before the run, because the number of removed routes is worked out from it: 12 before
    // and 9 after means 3 removed.
    const int before = copy.GetCount();
    std::vector<std::string> messages;
    int result = 0;
    {
        // The inner block destroys the progress window before any of the message boxes below
        // appear. The callback returns the answer of SetPos to the running assessment.
        CProgressDlg progress(DialogParent());
        progress.Create();
        result = AssessRouteCoverage(set, copy, dlg.files, dlg.swath * factor, dlg.maxSeparation * factor,
                                     dlg.ruleIndex, dlg.action, dlg.doNotCountEnds ? 0 : 1, messages,
                                     [&progress](int percent) { return progress.SetPos(percent); });
    }
    std::string errors;
    // Joined without a separator, so any line breaks have to be in the messages themselves.
    for (const std::string& m : messages)
        errors += m;
    if (result == -1) {
        AfxMessageBox("\n\nErrors:\n" + errors + "\n\nOperation aborted!", MB_ICONINFORMATION);
        return 0;
    }
    const int removed = before - copy.GetCount();
    const int done = copy.CountByState(CSurveyLine::STATE_DONE);
    char summary[160];
    // Any action other than marking as done is reported as a removal. Each branch leaves early
    // when its own count is zero, so the question is asked just when there is something to apply.
    if (dlg.action != ASSESS_MARK_DONE) {
        if (removed == 0) {
            AfxMessageBox("No routes selected for removal - All incomplete!", MB_ICONINFORMATION);
            return 0;
        }
        std::snprintf(summary, sizeof summary, "*** NOTICE: Number of routes to REMOVE %d *** \n\n", removed);
    } else {
        if (done == 0) {
            AfxMessageBox("All routes INCOMPLETE!\nRoute state is not changed!", MB_ICONINFORMATION);
            return 0;
        }
        std::snprintf(summary, sizeof summary, "Numer of routes to disable %d\n\n", done);
    }
    std::string text = std::string(summary) + "Press \"Yes\" to proceed or \"No\" to abort operation";
    if (!messages.empty())
        text += "\n\nErrors:\n" + errors;
    if (AfxMessageBox(text, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return 0;
    LockedCopyLines(copy);
    UpdateRouteDisplays();
    return 0;
}
