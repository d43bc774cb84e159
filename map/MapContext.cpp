#include "MapContext.h"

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
