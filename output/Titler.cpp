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

int StartTitler(CTitler& titler)
{
    if (titler.Start())
        return 1;
    while (!titler.Configure()) {
    }
    return 1;
}
