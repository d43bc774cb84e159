// The interface-array family of the library's C exports. No exception leaves
// an export.
#include "InterfaceArray.h"

// The declarations the program binds by are the exported ones.
#pragma GCC visibility push(default)
#include "devices/PrintLibraryExports.h"
#pragma GCC visibility pop

#include <new>

#define OSTRIX_EXPORT extern "C"

namespace {
CInterfaceArray* Array(void* handle) { return static_cast<CInterfaceArray*>(handle); }
} // namespace

OSTRIX_EXPORT void* CreateNewIntefaceArray() { return new (std::nothrow) CInterfaceArray; }

OSTRIX_EXPORT void DeleteInterfaceArray(void* interfaceArray) { delete Array(interfaceArray); }

OSTRIX_EXPORT int AddInterfaceToArray(void* interfaceArray, CDeviceInterfaceBase* deviceInterface)
{
    // Outside the contract, but a null array must not bring the program down.
    if (!interfaceArray)
        return -1;
    try {
        return Array(interfaceArray)->AddInterface(deviceInterface);
    } catch (...) {
        return -1;
    }
}

OSTRIX_EXPORT void RemoveDeviceInterface(void* interfaceArray, const char* device)
{
    if (interfaceArray)
        Array(interfaceArray)->RemoveDevice(device);
}

OSTRIX_EXPORT void SetType(void* interfaceArray, int type)
{
    if (interfaceArray)
        Array(interfaceArray)->SetType(type);
}

OSTRIX_EXPORT void SetTotalLines(void* interfaceArray, int count)
{
    if (interfaceArray)
        Array(interfaceArray)->SetTotalLines(count);
}

OSTRIX_EXPORT void AddSurveyLine(void* interfaceArray, int id, const char* name, double start, double stop)
{
    if (interfaceArray)
        Array(interfaceArray)->AddLine(id, name, start, stop);
}
