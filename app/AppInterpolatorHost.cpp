/*
 * Links the interpolator's set-up to the running application. Calls look up the application object
 * or the playback dialog at the moment they are made, so this class adds no state of its own.
 * Without that object the getters answer with defaults and the setters and actions do nothing. The
 * wizard's answers travel as one struct in both directions, and storing them also saves the
 * settings.
 */
#include "app/AppInterpolatorHost.h"

#include "app/VarnokApp.h"
#include "app/dialogs/MagplayDlg.h"
#include "app/survey/SurveyAccessors.h"
#include "platform/ui/StringDecode.h"

#include <QFileDialog>

// The leading :: picks the free function; the bare name would find this member and call itself
// without end.
int CAppInterpolatorHost::HasGradientChannel(int requireEngine) const { return ::HasGradientChannel(requireEngine); }

int CAppInterpolatorHost::GetUseLineByLineLayback() const
{
    // The fallback 1 equals the settings table's default for this setting.
    const CVarnokApp* app = GetVarnokApp();
    return app ? app->m_bUseLineByLineLayback : 1;
}

void CAppInterpolatorHost::SetUseLineByLineLayback(int on)
{
    if (CVarnokApp* app = GetVarnokApp())
        app->m_bUseLineByLineLayback = on;
}

LaybackWizardAnswers CAppInterpolatorHost::GetWizardAnswers() const
{
    LaybackWizardAnswers a;
    if (const CVarnokApp* app = GetVarnokApp()) {
        a.centralMeridian = app->m_dCentralMeridian;
        a.longitudinal = app->m_bParallelGeometry;
        a.reverse = app->m_bReverseMagOrder;
        a.c = app->m_dDistanceC;
        a.c1 = app->m_dDistanceC1;
        a.c2 = app->m_dDistanceC2;
        a.d = app->m_dDistanceD;
        a.drawFish = app->m_bDrawFishPosition;
    }
    return a;
}

void CAppInterpolatorHost::SetWizardAnswers(const LaybackWizardAnswers& a)
{
    CVarnokApp* app = GetVarnokApp();
    if (!app)
        return;
    app->m_dCentralMeridian = a.centralMeridian;
    app->m_bParallelGeometry = a.longitudinal;
    app->m_bReverseMagOrder = a.reverse;
    app->m_dDistanceC = a.c;
    app->m_dDistanceC1 = a.c1;
    app->m_dDistanceC2 = a.c2;
    app->m_dDistanceD = a.d;
    app->m_bDrawFishPosition = a.drawFish;
    // Saved right away, so the answers do not wait for some later save.
    app->SaveSettings();
}

void CAppInterpolatorHost::SaveSurveyAndDefaults()
{
    if (CVarnokApp* app = GetVarnokApp())
        app->SaveSurveyAndDefaults();
}

std::string CAppInterpolatorHost::AskSaveFileName(const std::string& title, const std::string& proposed,
                                                  const std::string& filter, bool confirmOverwrite)
{
    QFileDialog dialog(GetMainWindow(), QString::fromStdString(title), DecodeCoreText(proposed),
                       QString::fromStdString(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Qt's option is the negative one, hence the inversion: confirmOverwrite true keeps Qt's
    // overwrite question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
    if (!proposed.empty())
        dialog.selectFile(DecodeCoreText(proposed));
    // An empty string stands for a cancelled dialog as well as for an accepted one without a
    // selection.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return EncodeCoreText(dialog.selectedFiles().first());
}

int CAppInterpolatorHost::HasPlaybackDialog() const { return GetPlaybackDialog() ? 1 : 0; }

int CAppInterpolatorHost::StartReinterpolation(const std::string& newName, const std::string& oldName)
{
    CMagplayDlg* dialog = GetPlaybackDialog();
    // 0 also stands for a missing playback window, where nothing was started.
    return dialog ? dialog->StartReinterpolation(newName, oldName) : 0;
}

void CAppInterpolatorHost::ResumeReinterpolation()
{
    if (CMagplayDlg* dialog = GetPlaybackDialog())
        dialog->ResumeReinterpolation();
}
