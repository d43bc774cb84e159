#pragma once
// The real-time serial driver service: for now only loading and unloading its
// library; ports, mapping and time base come with the driver's own work.
#include "platform/DynLib.h"

#include <string>

class CCommDrvService
{
public:
    CCommDrvService() = default;
    ~CCommDrvService();
    CCommDrvService(const CCommDrvService&) = delete;
    CCommDrvService& operator=(const CCommDrvService&) = delete;

    // 1 when the driver library loaded, 0 when it is missing (not an error).
    int LoadDriver(const std::string& libraryName);
    void UnloadDriver();
    bool IsReady() const { return m_hLib != nullptr; }

private:
    HMODULE m_hLib = nullptr;
};
