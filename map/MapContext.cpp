/*
 * Keeps the installed context in an atomic pointer and gives the base class its working defaults
 * for queued UI calls, import work and automatic logging. GetMapContext falls back to a static
 * object when nothing is installed, so callers get a usable reference either way.
 */
#include "MapContext.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "map/ImportProgress.h"
#include "platform/ui/QueuedCall.h"

#include <QCoreApplication>

#include <atomic>

namespace {
CMapContext g_default;
std::atomic<CMapContext*> g_context{nullptr};
} // namespace

void SetMapContext(CMapContext* context) { g_context.store(context); }

CMapContext& GetMapContext()
{
    CMapContext* c = g_context.load();
    return c ? *c : g_default;
}

void CMapContext::PostUiCall(std::function<void()> fn)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        PostQueuedCall(app, std::move(fn));
}

int CMapContext::RunImportWork(const std::string& /*title*/, const std::function<int(CImportProgress&)>& work)
{
    CImportProgress progress;
    return work(progress);
}

void CMapContext::RunAutoLogging(int start, int resetEngine)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey || IsPlaybackMode())
        return;
    if (start) {
        if (survey->IsLogging())
            return;
        survey->StartLogging();
        // The reset must come before the interpolator's StartLogging, and it applies to a running
        // engine; a stopped one is left as it is.
        if (resetEngine && survey->m_interpolator.IsEngineRunning())
            survey->m_interpolator.ResetEngine();
        survey->m_interpolator.StartLogging();
    } else {
        // The rescue's track is recorded however far the search leads.
        if (!survey->IsLogging() || GetSurveyContext().IsManOverBoardInProgress())
            return;
        survey->StopLoggingUnlessAlarm();
    }
}
