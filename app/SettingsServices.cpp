/*
 * Holds process-wide settings behind a mutex or an atomic, so threads may set and read them
 * concurrently, and redirects missing files to the program folder.
 */
#include "SettingsServices.h"

#include "platform/Paths.h"

#include <atomic>
#include <mutex>
#include <sys/stat.h>

namespace {
std::mutex g_driverNameMutex;
std::string g_driverLinxDllName;
std::atomic<int> g_degreeCharacter{176};
} // namespace

void SetDriverLinxDllName(const char* name)
{
    std::lock_guard lock(g_driverNameMutex);
    g_driverLinxDllName = name ? name : "";
}

std::string GetDriverLinxDllName()
{
    std::lock_guard lock(g_driverNameMutex);
    return g_driverLinxDllName;
}

void SetDegreeCharacter(int character) { g_degreeCharacter = character; }
int GetDegreeCharacter() { return g_degreeCharacter; }

void ResolveMissingFileToProgramFolder(std::string& path)
{
    if (FileExists(path))
        return;
    // Backslash and colon also count as separators, so C:\data\a.ini yields a.ini.
    const size_t cut = path.find_last_of("/\\:");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string folder = GetProgramFolder();
    struct stat st{};
    // The path stays as it was unless the folder exists; whether the file is in it goes unchecked.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    path = JoinPath(folder, name);
}
