/*
 * Builds the text that documents the external output's settings and writes it to a file. The text
 * is collected in one string first, so a single write and the closing of the file decide the
 * result. Field and format numbers outside their tables print as empty names, while an unknown
 * separator falls back to SPACE.
 */
#include "interpolator/InterpolatorProtocol.h"

#include "platform/Format.h"
#include "platform/TextFile.h"

namespace {

const char* const kFormatNames[] = {"Original", "Decimal", "Degrees minutes", "Degrees minutes seconds"};
const char* const kProtocolNames[] = {"original", "decimal", "deg/min", "deg/min/sec"};
const char* const kSeparators[] = {"SPACE", "TAB", "COMMA"};

// A field number of -1, the default for the GGA columns, gives an empty name here.
const char* FieldName(const InterpolatorOutputSettings& s, long index)
{
    return index >= 0 && index < static_cast<long>(s.fieldNames.size()) ? s.fieldNames[index].c_str() : "";
}

} // namespace

const char* OutputFormatName(unsigned format) { return format < 4 ? kFormatNames[format] : ""; }

const char* OutputFormatProtocolName(unsigned format) { return format < 4 ? kProtocolNames[format] : ""; }

bool WriteOutputProtocolFile(const std::string& path, const InterpolatorOutputSettings& s, const std::tm& now)
{
    CTextFile file;
    if (!file.Open(path, CTextFile::modeReplace))
        return false;
    char stamp[64];
    std::tm t = now;
    // asctime_r ends the text with a newline of its own, so together with the two in the format
    // two blank lines follow.
    asctime_r(&t, stamp);
    std::string out = Format("\tINTERPOLTOR EXTERNAL OUTPUT FILE\n\t\t\tTIME: %s\n\n", stamp);
    out += "\tORIGINAL INTERPOLATOR FIELDS:\n\t#\tNAME:\n";
    for (size_t i = 0; i < s.fieldNames.size(); ++i)
        out += Format("\t%d\t%s\n", static_cast<int>(i + 1), s.fieldNames[i].c_str());
    if (!s.fields.empty()) {
        out += "\n\n\tFIELDS SELECTED FOR OUTPUT:\n\t#\tORIGINAL\tASSIGNED FORMAT DECIMALS\n";
        // Field numbers count from 0 in memory and from 1 in the file, matching the list above:
        // field 0 prints as 1.
        for (const CInterpolator::OutField& f : s.fields)
            out += Format("\t%d\t%s\t%s\t%s\t%d\n", static_cast<int>(f.field + 1), FieldName(s, f.field),
                          f.name.c_str(), OutputFormatProtocolName(f.format), static_cast<int>(f.decimals));
    } else {
        out += "\n\n\tNO FIELDS SELECTED FOR OUTPUT.\n";
    }
    out += Format("\n\tOUTPUT FIELD NAMES: %s\n", s.names ? "YES" : "NO");
    out += Format("\tOUTPUT FORMAT NAMES: %s\n", s.mode >= 1 ? "MULTI STRING" : "SINGLE STRING");
    const int separator = s.separator >= 0 && s.separator <= 2 ? s.separator : 0;
    out += Format("\tFIELD SEPARATOR: %s\n", kSeparators[separator]);
    out += Format("\tOUTPUT CHECKSUM: %s\n", s.checksum ? "YES" : "NO");
    out += Format("\tDECIMATION: %d\n", s.decimation);
    out += Format("\tOUTPUT PREFIX: %s\n", s.prefix.c_str());
    out += Format("\tOUTPUT POSTFIX: %s\n", s.postfix.c_str());
    if (s.gga) {
        out += "\tGGA OUTPUT: ENABLED\n";
        out += Format("\t\tFULL PREFIX: $%sGGA\n", s.ggaTalker.c_str());
        out += Format("\t\tGGA LATITUDE: %s\n", FieldName(s, s.ggaLatField));
        out += Format("\t\tGGA LONGITUDE: %s\n", FieldName(s, s.ggaLonField));
    } else {
        out += "\tGGA OUTPUT: DISABLED\n";
    }
    const bool written = file.WriteString(out);
    // Close stands first, so the file is closed even after a failed write.
    return file.Close() && written;
}
