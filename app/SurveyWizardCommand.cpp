// "Survey Wizard...": runs the sheet over the remembered answers and keeps
// the answers of a finished run.
#include "VarnokApp.h"
#include "devices/WizardRunning.h"
#include "wizard/dialogs/SurveyWizard.h"
#include "wizard/dialogs/WizardPages.h"

namespace {

void AnswersToPages(const CAppSettings& s, CSurveyWizard& w)
{
    w.m_magPage->m_nType = s.m_nWizardMagType;
    w.m_magPage->m_nPort = s.m_nWizardMagPort;
    w.m_magPage->m_nBaud = s.m_nWizardMagBaud;
    w.m_magPage->m_dCycle = s.m_dWizardMagCycle;
    w.m_intYesPage->m_bRealTime = s.m_bRealTimeLayback;
}

void PagesToAnswers(const CSurveyWizard& w, CAppSettings& s)
{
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
