/*
 * Puts the Windows loader calls on top of dlopen. LoadLibrary passes its name through
 * MapLibraryName to LoadLibraryFile, and the handle returned is dlopen's own, which GetProcAddress
 * and FreeLibrary give to dlsym and dlclose.
 */
#include "DynLib.h"

#include "Paths.h"
#include "Trace.h"

#include <algorithm>
#include <cctype>
#include <dlfcn.h>
#include <strings.h>

namespace {

// The libraries the program loads by name, and what stands in for each here.
const LibraryMapping kLibraries[] = {
    {"Ostrix.dll", "libostrix.so", true},
    {"pcre.dll", "libpcre2-8.so.0", false},
    {"gdal18.dll", "libgdal.so.32", false},
    {"cdrvxd32.dll", "libcdrvxd32.so", true},
    {"kalvprnt.dll", "libkalvprnt.so", true},
    {"mcrtime.dll", "libmcrtime.so", true},
    {"Skelder.dll", "libskelder.so", true},
    {"DRVLNX32.DLL", "libdrvlnx32.so", true},
};

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, so bytes above 127 must go in as unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

std::string MapLibraryName(const std::string& windowsPath)
{
    const std::string name = FileNameOf(windowsPath);
    std::string folder = FolderOf(windowsPath);
    if (folder.empty())
        folder = GetProgramFolder();
    for (const auto& m : kLibraries) {
        if (strcasecmp(name.c_str(), m.windowsName) == 0)
            return m.besideProgram ? JoinPath(folder, m.linuxName) : std::string(m.linuxName);
    }
    std::string base = Lower(name);
    // "Foo.DLL" gives "libfoo.so"; a bare ".dll" fails the size test and gives "lib.dll.so".
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0)
        base.resize(base.size() - 4);
    return JoinPath(folder, "lib" + base + ".so");
}

HMODULE LoadLibraryFile(const std::string& linuxPath)
{
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void* h = ::dlopen(linuxPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // Reading dlerror clears it, so the text is fetched once and kept.
        const char* err = ::dlerror();
        Trace("LoadLibrary %s: %s\n", linuxPath.c_str(), err ? err : "failed");
    }
    return h;
}

HMODULE LoadLibrary(const std::string& windowsPath)
{
    return LoadLibraryFile(MapLibraryName(windowsPath));
}

void* GetProcAddress(HMODULE module, const char* name)
{
    if (!module || !name)
        return nullptr;
    ::dlerror();
    return ::dlsym(module, name);
}

BOOL FreeLibrary(HMODULE module)
{
    if (!module)
        return FALSE;
    // dlclose counts references: each successful load needs its own FreeLibrary.
    return ::dlclose(module) == 0 ? TRUE : FALSE;
}
