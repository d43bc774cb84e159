#include "SurveyAccessors.h"

#include "app/VarnokApp.h"
#include "devices/DeviceArray.h"

#include <atomic>

namespace {
std::atomic<CDeviceArray*> g_openSurvey{nullptr};
std::atomic<int> g_playBackRequest{0};
}

CDeviceArray* GetOpenSurvey() { return g_openSurvey.load(); }
void SetOpenSurvey(CDeviceArray* survey) { g_openSurvey.store(survey); }

int IsPlaybackMode()
{
    CDeviceArray* s = GetOpenSurvey();
    return s ? s->m_playback : 0;
}

int IsSurveyLogging()
{
    CDeviceArray* s = GetOpenSurvey();
    return s ? s->IsLogging() : 0;
}

int IsReinterpolating()
{
    CDeviceArray* s = GetOpenSurvey();
    return s ? s->m_reinterpolating : 0;
}

int GetPlayBackRequest() { return g_playBackRequest.load(); }
void SetPlayBackRequest(int on) { g_playBackRequest.store(on); }

int GetNewSurveyChoice()
{
    const CVarnokApp* app = GetVarnokApp();
    return app ? app->m_nNewSurveyStartDefault : 1;
}

void AppendSurveyInfoLine(const std::string& text, int /*flag*/)
{
    if (CDeviceArray* s = GetOpenSurvey())
        s->m_serviceLog.push_back(text);
}

// The settings' values; their defaults when no application object exists (tests, tools).
int GetDeviceMaxSample()
{
    const CVarnokApp* app = GetVarnokApp();
    return app ? app->m_nDeviceMaxSample : 2000;
}

int GetDefaultSlotDuration()
{
    const CVarnokApp* app = GetVarnokApp();
    return app ? app->m_nDefaultSlotDuration : 120;
}
