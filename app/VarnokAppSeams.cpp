// Services of later parts of the application shell: version check, survey life
// cycle, logging, the open-survey-as dialog. Each does the neutral thing until
// its part exists.
#include "VarnokApp.h"

#ifndef VARNOK_VERSION
#define VARNOK_VERSION "1.0"
#endif

void CVarnokApp::InitVersionInfo()
{
    m_strVersion = VARNOK_VERSION;
    m_strBuildDate = __DATE__;
}

int CVarnokApp::CheckForUpdates(int mode)
{
    // no network here: the check itself comes with the version-check work
    if (mode >= 0 && mode < 3)
        ++m_nUpdateChecks[mode];
    return 0;
}

int CVarnokApp::CloseSurvey(int /*ask*/) { return 1; }

void CVarnokApp::OpenExistingSurvey(int /*recentIndex*/) {}

int CVarnokApp::NewSurveyFromTemplate(const std::string& /*templatePath*/) { return 0; }

void CVarnokApp::OnStartLogging() {}

int CVarnokApp::RunOpenFileAsDlg(const std::string& /*path*/, int& /*choice*/) { return IDCANCEL; }
