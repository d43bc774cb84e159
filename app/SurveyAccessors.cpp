/*
 * Answers the survey context's questions from the running application object. The calls that need
 * that object fetch it with GetVarnokApp each time and fall back to a default when there is none.
 * The play back request and the survey path are program-wide values outside the object, so they
 * can be read without it.
 */
#include "SurveyAccessors.h"

#include "app/VarnokApp.h"

#include <atomic>

namespace {
// Atomic, so that one thread may set the request while another reads it.
std::atomic<int> g_playBackRequest{0};
}

void SetPlayBackRequest(int on) { g_playBackRequest.store(on); }

SurveySettings CAppSurveyContext::GetSettings() const
{
    // Without an application the caller gets the record as its own defaults leave it.
    SurveySettings s;
    const CVarnokApp* app = GetVarnokApp();
    if (!app)
        return s;
    // The MAXSAMPLE_ index ties each limit to its device kind, not the order of these lines; a
    // kind with no line here keeps the record's default.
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
    s.defaultSlotDuration = app->m_nDefaultSlotDuration;
    s.newSurveyChoice = app->m_nNewSurveyStartDefault;
    s.mFilterParameter = app->m_dMFilterParameter;
    s.spikeFilterParameter = app->m_dSpikeFilterParameter;
    s.maxDisplayRefreshRate = app->m_nMaxDisplayRefreshRate;
    s.maxInterpolatorRefreshRate = app->m_nMaxInterpolatorRefreshRate;
    s.warningIncrement = app->m_bWarningIncrement;
    s.showLightBar = app->m_bShowLightBar;
    s.barPosition = app->m_nBarPosition;
    s.passwordProtection = app->m_bPasswordProtection;
    s.disableNoPrinterWarning = app->m_bDisableNoPrinterWarning;
    s.surveyUnits = app->m_nSurveyUnits;
    return s;
}

void CAppSurveyContext::StoreBarPosition(int position)
{
    // With no application the position is dropped silently.
    if (CVarnokApp* app = GetVarnokApp())
        app->m_nBarPosition = position;
}

int CAppSurveyContext::GetPlayBackRequest() const { return g_playBackRequest.load(); }

std::string CAppSurveyContext::GetCurrentSurveyPath() const { return g_strCurrentSurveyPath; }

std::string CAppSurveyContext::GetProgramTitle() const
{
    const CVarnokApp* app = GetVarnokApp();
    // InitInstance fills the title text only part of the way through, so an earlier caller gets
    // the plain name.
    return app && !app->m_strTitleText.empty() ? app->m_strTitleText : "Varnok";
}

CCommDrvService* CAppSurveyContext::GetCommDrvService() const
{
    CVarnokApp* app = GetVarnokApp();
    // Points into the application object, which keeps ownership: the pointer must not be deleted
    // or outlive it.
    return app ? &app->m_commDrv : nullptr;
}
