/*
 * Keeps one process-wide resolver under a lock and asks it for exports by name.
 */
#include "PrintLibrary.h"

#include <mutex>

namespace {
std::mutex g_lock;
PrintExportResolver g_resolver;
}

void SetPrintExportResolver(PrintExportResolver resolver)
{
    std::lock_guard lock(g_lock);
    g_resolver = std::move(resolver);
}

bool IsPrintLibraryLoaded()
{
    std::lock_guard lock(g_lock);
    return static_cast<bool>(g_resolver);
}

void* GetPrintLibraryExport(const char* name)
{
    // Runs a copy outside the lock, so the resolver may itself call these functions.
    PrintExportResolver r;
    {
        std::lock_guard lock(g_lock);
        r = g_resolver;
    }
    return r ? r(name) : nullptr;
}
