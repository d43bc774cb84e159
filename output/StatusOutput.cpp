#include "StatusOutput.h"

#include "platform/Archive.h"

void CStatusOutput::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_enabled << m_portIndex << m_baudIndex << m_baudRate << m_periodMs << m_recordMode << m_header;
        ar << static_cast<int>(m_entries.size());
        for (const Entry& e : m_entries)
            ar << e.alias << e.channels << e.format;
        return;
    }
    LoadRecordVersion(ar, 1, 1);
    ar >> m_enabled >> m_portIndex >> m_baudIndex >> m_baudRate >> m_periodMs >> m_recordMode >> m_header;
    int n = 0;
    ar >> n;
    if (n < 0)
        AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
    m_entries.clear();
    for (int i = 0; i < n; ++i) {
        Entry e;
        ar >> e.alias >> e.channels >> e.format;
        m_entries.push_back(std::move(e));
    }
}
