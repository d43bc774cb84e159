#include "Titler.h"

#include "platform/Archive.h"

void CTitler::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_portIndex << m_enabled;
        return;
    }
    LoadRecordVersion(ar, 1, 1);
    ar >> m_portIndex >> m_enabled;
}
