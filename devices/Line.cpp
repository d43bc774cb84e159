/*
 * Saves or loads the line number and byte count behind a version; m_open is not stored.
 */
#include "Line.h"

#include "platform/Archive.h"

void CLine::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_lineNumber << m_bytesWritten;
        return;
    }
    LoadRecordVersion(ar, 1, 1);
    ar >> m_lineNumber >> m_bytesWritten;
}
