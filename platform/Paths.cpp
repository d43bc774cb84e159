/*
 * Finds the program's folder and the settings folder on Linux, and splits or joins path strings
 * that may hold either separator. The splitting and joining helpers work on text alone, while the
 * others ask the system through the environment, /proc or stat. The settings path and the fallback
 * for a missing file are both built with JoinPath, so exactly one '/' stands at each joint.
 */
#include "Paths.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

std::string GetProgramFolder()
{
    char buf[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string exe(buf, static_cast<size_t>(n));
    return FolderOf(exe);
}

std::string GetCommonAppDataFolder()
{
    // An empty variable counts as unset, here and for HOME.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return x;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (passwd* pw = ::getpwuid(::getuid()))
            home = pw->pw_dir;
    }
    if (!home || !*home)
        return {};
    return std::string(home) + "/.config";
}

// Leaves path as it was when it returns -1.
int BuildAppDataPath(std::string& path, const std::string& folder, const std::string& file)
{
    std::string base = GetCommonAppDataFolder();
    if (base.empty())
        return -1;
    // a folder that cannot be made (normally because it exists) is not an error
    base = JoinPath(base, "Tervanik");
    ::mkdir(base.c_str(), 0755);
    base = JoinPath(base, folder);
    ::mkdir(base.c_str(), 0755);
    path = JoinPath(base, file);
    return 0;
}

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

std::string FolderOf(const std::string& path)
{
    size_t p = LastSeparator(path);
    return p == std::string::npos ? std::string() : path.substr(0, p);
}

std::string FileNameOf(const std::string& path)
{
    size_t p = LastSeparator(path);
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    // Stripping both sides makes "/data/" and "\boat.dat" give "/data/boat.dat".
    std::string f = folder;
    while (!f.empty() && (f.back() == '/' || f.back() == '\\'))
        f.pop_back();
    size_t i = 0;
    while (i < name.size() && (name[i] == '/' || name[i] == '\\'))
        ++i;
    return f + "/" + name.substr(i);
}

bool FileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

void ResolveMissingFileToProgramFolder(std::string& path)
{
    if (FileExists(path))
        return;
    // ':' counts too, so a drive-relative "C:boat.dat" yields "boat.dat".
    const size_t cut = path.find_last_of("/\\:");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string folder = GetProgramFolder();
    struct stat st{};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    path = JoinPath(folder, name);
}
