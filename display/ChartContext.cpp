/*
 * Keeps the one installed context pointer, atomic since drawing threads read it, and answers the
 * default screen questions from the running GUI.
 */
#include "ChartContext.h"

#include <QGuiApplication>
#include <QScreen>
#include <atomic>

namespace {
CChartContext g_defaultContext;
std::atomic<CChartContext*> g_context{nullptr};
} // namespace

int CChartContext::GetMonitorCount() const
{
    // Without an application object no screens can be listed, so one is assumed.
    return qGuiApp ? static_cast<int>(QGuiApplication::screens().size()) : 1;
}

QSize CChartContext::GetVirtualScreenSize() const
{
    if (!qGuiApp || !QGuiApplication::primaryScreen())
        return {};
    return QGuiApplication::primaryScreen()->virtualSize();
}

void SetChartContext(CChartContext* context) { g_context.store(context); }

CChartContext& GetChartContext()
{
    CChartContext* c = g_context.load();
    return c ? *c : g_defaultContext;
}
