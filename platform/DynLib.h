#pragma once
// Libraries loaded at run time (LoadLibrary/GetProcAddress). The program names
// them by their Windows file names; one table maps each to its Linux file.
#include "WinTypes.h"

#include <string>

using HMODULE = void*;

struct LibraryMapping
{
    const char* windowsName; // as the program names it, matched without regard to case
    const char* linuxName;   // file name to load
    bool besideProgram;      // true: from the folder given (or the program folder); false: by soname
};

// The Linux file for a library named by its Windows file name, folder part
// included in the argument or not. Unknown "name.dll" becomes "libname.so"
// (lower case) beside the program. The result is a full path for libraries
// that live beside the program and a bare soname for system libraries.
std::string MapLibraryName(const std::string& windowsPath);

// Loads through the table; nullptr when the file is missing or does not load
// (the loader's reason goes to the trace output).
HMODULE LoadLibrary(const std::string& windowsPath);
// Loads a Linux file as named (a path or a soname), without the table.
HMODULE LoadLibraryFile(const std::string& linuxPath);
void* GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

// Typed export look-up: FARPROC casts in one place.
template <class Fn>
Fn GetProc(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}
