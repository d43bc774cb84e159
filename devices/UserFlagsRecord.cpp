/*
 * Writes and reads the user flags in one fixed order: label font, line count, then the lines. The
 * two functions must change together, or stored records no longer load.
 */
#include "UserFlagsRecord.h"

#include "platform/Archive.h"

void StoreUserFlagsRecord(CArchive& ar, const UserFlagsRecord& r)
{
    ar << r.labelHeight << r.labelWeight << r.labelPointSize << r.labelColour << r.labelItalic << r.labelFace;
    ar << static_cast<int>(r.lines.size());
    for (const std::string& line : r.lines) {
        ar.WriteString(line);
        ar.WriteString("\n");
    }
}

void LoadUserFlagsRecord(CArchive& ar, UserFlagsRecord& r)
{
    ar >> r.labelHeight >> r.labelWeight >> r.labelPointSize >> r.labelColour >> r.labelItalic >> r.labelFace;
    int n = 0;
    ar >> n;
    if (n < 0)
        AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
    r.lines.clear();
    // The list grows line by line instead of being sized from n, so a count that is too large ends
    // in the endOfFile error, not in one huge allocation.
    for (int i = 0; i < n; ++i) {
        std::string line;
        if (!ar.ReadString(line))
            AfxThrowArchiveException(CArchiveException::endOfFile, ar.GetFilePath());
        r.lines.push_back(std::move(line));
    }
}
