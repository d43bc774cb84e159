#include "Transmitter.h"

#include "platform/Archive.h"

void CTransmitter::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_portIndex << m_baudRate << m_host << m_netPort << m_enabled << m_netMode << m_serialOut
           << m_netOut;
        StoreTextList(ar, m_aliases);
        return;
    }
    LoadRecordVersion(ar, 1, 1);
    ar >> m_portIndex >> m_baudRate >> m_host >> m_netPort >> m_enabled >> m_netMode >> m_serialOut >> m_netOut;
    LoadTextList(ar, m_aliases);
}
