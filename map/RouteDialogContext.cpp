/*
 * Hands out the installed context, or a default-constructed one while none is installed.
 */
#include "map/RouteDialogContext.h"

namespace {
CRouteDialogContext g_defaultContext;
CRouteDialogContext* g_context = nullptr;
}

void SetRouteDialogContext(CRouteDialogContext* context) { g_context = context; }

CRouteDialogContext& GetRouteDialogContext() { return g_context ? *g_context : g_defaultContext; }
