#pragma once
// Run-time binding of the page printing library's exports, looked up by name
// at every use; a missing library or export skips the call.
#include <functional>
#include <string>

class CDeviceInterfaceBase;

bool IsPrintLibraryLoaded();
void* GetPrintLibraryExport(const char* name);
// The export as its signature; null when the library or the export is missing.
template <typename Fn>
Fn PrintLibraryExport(const char* name)
{
    return reinterpret_cast<Fn>(GetPrintLibraryExport(name));
}

// Tests (and the loader) install the resolver; nullptr means "not loaded".
using PrintExportResolver = std::function<void*(const char* name)>;
void SetPrintExportResolver(PrintExportResolver resolver);

