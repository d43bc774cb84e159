/*
 * Loads and frees the serial driver library through one handle, which is null whenever nothing is
 * loaded.
 */
#include "CommDrvService.h"

CCommDrvService::~CCommDrvService() { UnloadDriver(); }

int CCommDrvService::LoadDriver(const std::string& libraryName)
{
    UnloadDriver();
    m_hLib = LoadLibrary(libraryName);
    return m_hLib ? 1 : 0;
}

void CCommDrvService::UnloadDriver()
{
    if (m_hLib) {
        FreeLibrary(m_hLib);
        m_hLib = nullptr;
    }
}
