#pragma once
// Survey records in the instrument tests: an object's record as bytes, and
// what loading bytes into an object gives.
#include "platform/Archive.h"
#include "platform/File.h"

#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> Store(CObject& object)
{
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        object.Serialize(ar);
    }
    return f.Detach();
}

// The archive error a record raises, CArchiveException::none when it loads.
inline int Load(CObject& object, const std::vector<std::uint8_t>& bytes)
{
    CMemFile f(bytes);
    CArchive ar(&f, CArchive::load);
    try {
        object.Serialize(ar);
    } catch (CArchiveException& e) {
        return e.m_cause;
    }
    return CArchiveException::none;
}
