#include "Line.h"

#include "platform/Archive.h"

void CLine::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_lineNumber << m_bytesWritten;
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    ar >> m_lineNumber >> m_bytesWritten;
}
