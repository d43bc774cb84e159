/*
 * Loads the GDAL library at run time and keeps its handle in one global, which stands for "loaded"
 * until shutdown clears it.
 */
#include "GisLibrary.h"

#include "platform/DynLib.h"
#include "platform/Trace.h"

namespace {
HMODULE g_hGdal = nullptr;
}

int InitGdal(const std::string& libraryPath)
{
    if (g_hGdal)
        return 0;
    HMODULE h = LoadLibrary(libraryPath);
    if (!h) {
        Trace("GDAL Error #1 %s\n", libraryPath.c_str());
        return -1;
    }
    using RegisterFn = void (*)();
    auto registerAll = GetProc<RegisterFn>(h, "GDALAllRegister");
    if (!registerAll) {
        Trace("GDAL Error #2 %s\n", libraryPath.c_str());
        FreeLibrary(h);
        return -1;
    }
    registerAll();
    // Set last, so both failure paths leave the handle null and a later call can try again.
    g_hGdal = h;
    return 0;
}

int IsGdalLoaded() { return g_hGdal != nullptr; }

int ShutdownGdal()
{
    if (!g_hGdal)
        return 0;
    using DestroyFn = void (*)();
    if (auto destroy = GetProc<DestroyFn>(g_hGdal, "GDALDestroyDriverManager"))
        destroy();
    const BOOL ok = FreeLibrary(g_hGdal);
    g_hGdal = nullptr;
    return ok ? 0 : -1;
}
