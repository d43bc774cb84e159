/*
 * Hands out the installed host, or a built-in default while none is installed.
 */
#include "interpolator/InterpolatorHost.h"

namespace {
CInterpolatorHost g_defaultHost;
CInterpolatorHost* g_host = nullptr;
} // namespace

void SetInterpolatorHost(CInterpolatorHost* host) { g_host = host; }

CInterpolatorHost& GetInterpolatorHost() { return g_host ? *g_host : g_defaultHost; }
