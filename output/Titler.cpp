#include "Titler.h"

#include "platform/Archive.h"

void CTitler::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_portIndex << m_enabled;
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    ar >> m_portIndex >> m_enabled;
}
