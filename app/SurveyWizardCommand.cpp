// "Survey Wizard...": runs the sheet over the remembered answers and keeps
// the answers of a finished run.
#include "VarnokApp.h"
#include "devices/WizardRunning.h"
#include "wizard/dialogs/SurveyWizard.h"
#include "wizard/dialogs/WizardPages.h"

namespace {

void AnswersToPages(const CAppSettings& s, CSurveyWizard& w)
{
    w.m_filePage->m_strFile = s.m_strWizardFile;
    w.m_filePage->m_nUnits = s.m_nWizardUnits;
    w.m_gpsPage->m_nPort = s.m_nWizardGpsPort;
    w.m_gpsPage->m_nBaud = s.m_nWizardGpsBaud;
    w.m_gpsPage->m_bDifferential = s.m_bWizardDifferential;
    w.m_gpsPage->m_nSatellites = s.m_nWizardSatellites;
    w.m_calibPage->m_bDoNotEnter = s.m_nCalibrationDefault;
    w.m_calibPage->m_fMag1DepthScale = s.m_fMag1DepthScale;
    w.m_calibPage->m_fMag1DepthBias = s.m_fMag1DepthBias;
    w.m_calibPage->m_fMag1AltScale = s.m_fMag1AltScale;
    w.m_calibPage->m_fMag1AltBias = s.m_fMag1AltBias;
    w.m_calibPage->m_fMag2DepthScale = s.m_fMag2DepthScale;
    w.m_calibPage->m_fMag2DepthBias = s.m_fMag2DepthBias;
    w.m_calibPage->m_fMag2AltScale = s.m_fMag2AltScale;
    w.m_calibPage->m_fMag2AltBias = s.m_fMag2AltBias;
    w.m_calibPage->m_bUseDepth1 = s.m_bUseDepth1ForLayback;
    w.m_calibPage->m_bUseDepth2 = s.m_bUseDepth2ForLayback;
    w.m_simpleOffsetPage->m_bFeet = w.m_offsetsPage->m_bFeet = s.m_nWizardUnits != 0;
    w.m_simpleOffsetPage->m_dCentralMeridian = w.m_offsetsPage->m_dCentralMeridian = s.m_dCentralMeridian;
    w.m_magPage->m_nType = s.m_nWizardMagType;
    w.m_magPage->m_nPort = s.m_nWizardMagPort;
    w.m_magPage->m_nBaud = s.m_nWizardMagBaud;
    w.m_magPage->m_dCycle = s.m_dWizardMagCycle;
    w.m_intYesPage->m_bRealTime = s.m_bRealTimeLayback;
}

void PagesToAnswers(const CSurveyWizard& w, CAppSettings& s)
{
    s.m_strWizardFile = w.m_filePage->m_strFile;
    s.m_nWizardUnits = w.m_filePage->m_nUnits;
    s.m_nWizardGpsPort = w.m_gpsPage->m_nPort;
    s.m_nWizardGpsBaud = w.m_gpsPage->m_nBaud;
    s.m_bWizardDifferential = w.m_gpsPage->m_bDifferential;
    s.m_nWizardSatellites = w.m_gpsPage->m_nSatellites;
    s.m_fMag1DepthScale = w.m_calibPage->m_fMag1DepthScale;
    s.m_fMag1DepthBias = w.m_calibPage->m_fMag1DepthBias;
    s.m_fMag1AltScale = w.m_calibPage->m_fMag1AltScale;
    s.m_fMag1AltBias = w.m_calibPage->m_fMag1AltBias;
    s.m_fMag2DepthScale = w.m_calibPage->m_fMag2DepthScale;
    s.m_fMag2DepthBias = w.m_calibPage->m_fMag2DepthBias;
    s.m_fMag2AltScale = w.m_calibPage->m_fMag2AltScale;
    s.m_fMag2AltBias = w.m_calibPage->m_fMag2AltBias;
    s.m_bUseDepth1ForLayback = w.m_calibPage->m_bUseDepth1;
    s.m_bUseDepth2ForLayback = w.m_calibPage->m_bUseDepth2;
    // The layback answers come from the layback page the navigation passed.
    s.m_dCentralMeridian = UsesSimpleLayback(w.m_magPage->m_nType) ? w.m_simpleOffsetPage->m_dCentralMeridian
                                                                    : w.m_offsetsPage->m_dCentralMeridian;
    s.m_nWizardMagType = w.m_magPage->m_nType;
    s.m_nWizardMagPort = w.m_magPage->m_nPort;
    s.m_nWizardMagBaud = w.m_magPage->m_nBaud;
    s.m_dWizardMagCycle = w.m_magPage->m_dCycle;
    s.m_bRealTimeLayback = w.m_intYesPage->m_bRealTime;
}

} // namespace

void CVarnokApp::OnSurveyWizard(int gps)
{
    if (gps)
        return;
    wizardRunning = 1;
    int result = 0;
    {
        CSurveyWizard sheet("Survey Wizard", nullptr, 0);
        AnswersToPages(*this, sheet);
        result = sheet.DoModal();
        wizardRunning = 0;
        if (result == ID_WIZFINISH) {
            PagesToAnswers(sheet, *this);
            SaveSettings();
        }
    }
}
