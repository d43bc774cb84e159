// The interpolator's set-up commands: the sheet, the wizard and the hand-over
// of a played-back survey to its re-interpolation.
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "devices/links/Serial.h"
#include "interpolator/Interpolator.h"
#include "interpolator/InterpolatorHost.h"
#include "interpolator/dialogs/InterpolatorCfg.h"
#include "interpolator/dialogs/WizardLaybackPages.h"
#include "platform/Paths.h"
#include "platform/Units.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>

namespace {

const char kPlaybackQuestion[] = "Calling interpolator setup in playback mode\n will cause position re-interpolation. "
                                 "After interpolation\n is completed survey will be closed automatically.\n\nAre you "
                                 "sure you want to proceed?";

// Factor from stored lengths to the survey's display unit: multiply to show, divide to store. It
// is never 0, so the divisions by it are defined.
double UnitFactor() { return GetSurveyContext().GetSettings().surveyUnits ? FEET_PER_METRE : 1.0; }

QWidget* DialogParent() { return QApplication::activeWindow(); }

// No is the default button, so pressing Enter by reflex does not start a re-interpolation.
bool ConfirmPlayback() { return AfxMessageBox(kPlaybackQuestion, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES; }

} // namespace

// Asks which layback to use and where the old log should go. Returns 0 when the user backs out of
// either question and 1 to go on. oldName is always the current log's path on success; newName
// stays empty when no such log exists and nothing needs renaming.
int CInterpolator::ChooseReinterpolation(std::string& newName, std::string& oldName)
{
    CInterpolatorHost& host = GetInterpolatorHost();
    CReinterpolationSelectionDlg choice(DialogParent());
    choice.m_bAsRecorded = host.GetUseLineByLineLayback() ? 1 : 0;
    if (choice.exec() != QDialog::Accepted)
        return 0;
    host.SetUseLineByLineLayback(choice.m_bAsRecorded);

    newName.clear();
    oldName = GetSurveyContext().GetCurrentSurveyPath() + "." + m_device.name + "." + m_device.alias;
    if (FileExists(oldName)) {
        // Repeats until the user picks a name that is not taken or cancels, so the old log is
        // never aimed at an existing file.
        for (;;) {
            const std::string chosen =
                host.AskSaveFileName("Save old interpolator log file as:", oldName + ".BAK", "", false);
            if (chosen.empty())
                return 0;
            if (!FileExists(chosen)) {
                newName = chosen;
                break;
            }
            AfxMessageBox("Can not rename interpolator file: file exists.\nPlease use different name.",
                          MB_ICONEXCLAMATION);
        }
    }
    // Set last, so a cancel above leaves the flag alone. Configure and RunWizard test it to decide
    // on the hand-over.
    if (CDeviceArray* owner = GetOwner())
        owner->m_reinterpolating = 1;
    return 1;
}

// Passes the survey to the host for re-interpolation and restarts the engine. The callers have
// stored the new settings by then, so the engine starts with them. Returns 0 without an owner or
// when the host refuses, otherwise the result of Start.
int CInterpolator::HandOverReinterpolation(const std::string& newName, const std::string& oldName)
{
    CDeviceArray* owner = GetOwner();
    if (!owner)
        return 0;
    CInterpolatorHost& host = GetInterpolatorHost();
    owner->ReleasePrintLibrary();
    DropPrintInterface();
    // Only 1 counts as started. A 0 is explained to the user as a name clash, other values end
    // quietly, and either way the flag is cleared so that the owner does not stay in
    // re-interpolation.
    if (const int started = host.StartReinterpolation(newName, oldName); started != 1) {
        if (started == 0)
            AfxMessageBox(
                "Can not rename interpolator file: file exists.\nPlease use different name. Operation aborted.",
                MB_ICONEXCLAMATION);
        owner->m_reinterpolating = 0;
        return 0;
    }
    m_iLogFileSize = 0;
    host.SaveSurveyAndDefaults();
    owner->RemoveDisplays();
    // 200000 ms is 200 seconds.
    SetReadWaitMs(200000);
    // The engine and its new log are up before the playback feeds the first line.
    const int started = Start();
    StartLogging();
    host.ResumeReinterpolation();
    return started;
}

// Runs the sheet and applies it. Every question comes before StoreTo, so cancelling at any of them
// returns 0 with the interpolator's settings unchanged.
int CInterpolator::Configure()
{
    const bool playback = IsPlaybackMode() != 0;
    if (playback && !ConfirmPlayback())
        return 0;
    const double u = UnitFactor();
    CInterpolatorCfg sheet(DialogParent());
    sheet.LoadFrom(*this, u, GetInterpolatorHost().HasGradientChannel(0));
    if (sheet.exec() != QDialog::Accepted)
        return 0;
    std::string newName, oldName;
    if (playback && !ChooseReinterpolation(newName, oldName))
        return 0;
    sheet.StoreTo(*this, u);
    // The flag is set by ChooseReinterpolation in playback mode. Without a playback dialog the
    // settings are stored and the engine is not started here; with one, the hand-over starts it.
    // In the ordinary case the method falls through to Start.
    if (GetOwner() && GetOwner()->m_reinterpolating) {
        if (!GetInterpolatorHost().HasPlaybackDialog())
            return 1;
        return HandOverReinterpolation(newName, oldName);
    }
    return Start();
}

// Runs only while the engine is running. The gradient channel decides between the full wizard with
// its offsets page and the simple one, and the same choice decides which page is read back.
int CInterpolator::RunWizard()
{
    if (!IsEngineRunning())
        return 0;
    const bool playback = IsPlaybackMode() != 0;
    if (playback && !ConfirmPlayback())
        return 0;
    CInterpolatorHost& host = GetInterpolatorHost();
    const double u = UnitFactor();
    LaybackWizardAnswers answers = host.GetWizardAnswers();
    const bool full = host.HasGradientChannel(1) != 0;
    CInterpolatorWizard wizard(full, u != 1.0 ? 1 : 0, DialogParent());
    // The same split as on the sheet: a is the tow distance and b the rest of the layback. A
    // stored layback of 30 with a tow distance of 5 gives 5 and 25 in metres.
    const double a = m_dGpsTowDistance * u;
    const double b = (m_dCableLayback - m_dGpsTowDistance) * u;
    if (full) {
        CWizardOffsetsPage& p = wizard.m_offsetsPage;
        wizard.m_intPage.m_bLongitudinal = answers.longitudinal;
        wizard.m_intPage.m_bReverse = answers.reverse;
        p.m_dA = a;
        p.m_dB = b;
        p.m_dCentralMeridian = m_dCentralMeridian;
        p.m_dC = answers.c;
        p.m_dC1 = answers.c1;
        p.m_dC2 = answers.c2;
        p.m_dD = answers.d;
        p.m_bDrawFish = answers.drawFish;
    } else {
        CWizardSimpleOffsetPage& p = wizard.m_simplePage;
        p.m_dA = a;
        p.m_dLayback = b;
        p.m_dCentralMeridian = m_dCentralMeridian;
        p.m_dD = answers.d;
        p.m_bDrawFish = answers.drawFish;
    }
    if (wizard.exec() != QDialog::Accepted)
        return 0;
    std::string newName, oldName;
    if (playback && !ChooseReinterpolation(newName, oldName))
        return 0;

    // Stays -1 after the simple wizard, which does not ask for a geometry; the full one makes it 1
    // for longitudinal and 0 otherwise.
    int geometry = -1;
    double na, nb, cm;
    if (full) {
        const CWizardOffsetsPage& p = wizard.m_offsetsPage;
        geometry = wizard.m_intPage.m_bLongitudinal ? 1 : 0;
        answers.longitudinal = geometry;
        answers.reverse = wizard.m_intPage.m_bReverse;
        answers.c = p.m_dC;
        answers.c1 = p.m_dC1;
        answers.c2 = p.m_dC2;
        answers.d = p.m_dD;
        answers.drawFish = p.m_bDrawFish;
        na = p.m_dA;
        nb = p.m_dB;
        cm = p.m_dCentralMeridian;
    } else {
        const CWizardSimpleOffsetPage& p = wizard.m_simplePage;
        // The answers the simple wizard does not ask for keep the values fetched from the host, so
        // a later full run finds them again.
        answers.d = p.m_dD;
        answers.drawFish = p.m_bDrawFish;
        na = p.m_dA;
        nb = p.m_dLayback;
        cm = p.m_dCentralMeridian;
    }
    answers.centralMeridian = cm;
    // The host keeps the answers in the unit they were shown in; the division by u happens only in
    // the call below.
    host.SetWizardAnswers(answers);
    ApplyWizardSettings(1, cm, na / u, nb / u, answers.c / u, answers.c1 / u, answers.c2 / u, answers.d / u, geometry,
                        nullptr, nullptr, answers.reverse, 1);
    // Comes after the settings are applied, because the hand-over restarts the engine.
    if (GetOwner() && GetOwner()->m_reinterpolating && host.HasPlaybackDialog())
        HandOverReinterpolation(newName, oldName);
    return 1;
}
