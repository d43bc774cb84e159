/*
 * Loads a library by name at run time and binds six PCRE2 entries as untyped pointers, all or
 * nothing: one missing entry undoes the whole load. The pointers are usable only while IsLoaded
 * returns 1.
 */
#include "PcreDynWrapper.h"

CPcreDynWrapper::~CPcreDynWrapper() { Unload(); }

int CPcreDynWrapper::Load(const std::string& libraryName)
{
    Unload();
    m_hLib = LoadLibrary(libraryName);
    if (!m_hLib)
        return -1;
    m_pCompile = GetProcAddress(m_hLib, "pcre2_compile_8");
    m_pFreeSubstring = GetProcAddress(m_hLib, "pcre2_substring_free_8");
    m_pExec = GetProcAddress(m_hLib, "pcre2_match_8");
    m_pFullInfo = GetProcAddress(m_hLib, "pcre2_pattern_info_8");
    m_pGetNamedSubstring = GetProcAddress(m_hLib, "pcre2_substring_get_byname_8");
    m_pStudy = GetProcAddress(m_hLib, "pcre2_jit_compile_8");
    if (!m_pCompile || !m_pFreeSubstring || !m_pExec || !m_pFullInfo || !m_pGetNamedSubstring || !m_pStudy) {
        Unload();
        return -1;
    }
    m_bLoaded = 1;
    return 1;
}

void CPcreDynWrapper::Unload()
{
    m_bLoaded = 0;
    // Cleared before the library is freed, since these addresses point into it.
    m_pCompile = m_pFreeSubstring = m_pExec = m_pFullInfo = m_pGetNamedSubstring = m_pStudy = nullptr;
    if (m_hLib) {
        FreeLibrary(m_hLib);
        m_hLib = nullptr;
    }
}
