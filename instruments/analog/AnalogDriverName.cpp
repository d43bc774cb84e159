/*
 * Keeps one process-wide library name behind a mutex.
 */
#include "AnalogDriverName.h"

#include <mutex>

namespace {
std::mutex g_driverNameMutex;
std::string g_driverLinxDllName;
} // namespace

void SetDriverLinxDllName(const char* name)
{
    std::lock_guard lock(g_driverNameMutex);
    g_driverLinxDllName = name ? name : "";
}

std::string GetDriverLinxDllName()
{
    std::lock_guard lock(g_driverNameMutex);
    // The returned copy is made before the lock is released.
    return g_driverLinxDllName;
}
