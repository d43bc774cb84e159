#pragma once
// Binding of the regular-expression library, loaded at run time. PCRE2 stands
// in for PCRE: each entry the program needs is bound to its PCRE2 counterpart.
#include "platform/DynLib.h"

#include <string>

class CPcreDynWrapper
{
public:
    CPcreDynWrapper() = default;
    ~CPcreDynWrapper();
    CPcreDynWrapper(const CPcreDynWrapper&) = delete;
    CPcreDynWrapper& operator=(const CPcreDynWrapper&) = delete;

    // 1 when the library loaded and every entry is bound; -1 otherwise (the
    // library is then unloaded again).
    int Load(const std::string& libraryName);
    void Unload();
    int IsLoaded() const { return m_bLoaded; }

    // compile, free substring, exec, fullinfo, get named substring, study
    void* m_pCompile = nullptr;
    void* m_pFreeSubstring = nullptr;
    void* m_pExec = nullptr;
    void* m_pFullInfo = nullptr;
    void* m_pGetNamedSubstring = nullptr;
    void* m_pStudy = nullptr;

private:
    HMODULE m_hLib = nullptr;
    int m_bLoaded = 0;
};
