#include "MapContext.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "map/ImportProgress.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <mutex>

namespace {
CMapContext g_default;
std::atomic<CMapContext*> g_context{nullptr};
std::mutex g_handOver;
} // namespace

void SetMapContext(CMapContext* context) { g_context.store(context); }

CMapContext& GetMapContext()
{
    CMapContext* c = g_context.load();
    return c ? *c : g_default;
}

void CMapContext::PostUiCall(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Qt hands a queued call over under a lock of its own that ThreadSanitizer
    // does not see: queueing and arriving under ours orders it for the tools too.
    std::lock_guard lock(g_handOver);
    QMetaObject::invokeMethod(
        app,
        [fn = std::move(fn)] {
            { std::lock_guard arrived(g_handOver); }
            fn();
        },
        Qt::QueuedConnection);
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
        if (resetEngine && survey->m_interpolator.IsEngineRunning())
            survey->m_interpolator.ResetEngine();
        survey->m_interpolator.StartLogging();
    } else {
        if (!survey->IsLogging())
            return;
        survey->m_interpolator.StopLogging();
        survey->StopLogging();
    }
}
