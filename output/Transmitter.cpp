#include "Transmitter.h"

#include "platform/Archive.h"

void CTransmitter::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_portIndex << m_baudRate << m_host << m_netPort << m_enabled << m_netMode << m_serialOut
           << m_netOut << static_cast<int>(m_aliases.size());
        for (const std::string& a : m_aliases)
            ar << a;
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    ar >> m_portIndex >> m_baudRate >> m_host >> m_netPort >> m_enabled >> m_netMode >> m_serialOut >> m_netOut;
    int n = 0;
    ar >> n;
    if (n < 0)
        AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
    m_aliases.clear();
    for (int i = 0; i < n; ++i) {
        std::string a;
        ar >> a;
        m_aliases.push_back(std::move(a));
    }
}
