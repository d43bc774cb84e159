#include "interpolator/InterpolatorProtocol.h"

#include "platform/TextFile.h"

#include <cstdio>

namespace {

const char* const kFormatNames[] = {"Original", "Decimal", "Degrees minutes", "Degrees minutes seconds"};
const char* const kProtocolNames[] = {"original", "decimal", "deg/min", "deg/min/sec"};
const char* const kSeparators[] = {"SPACE", "TAB", "COMMA"};

std::string Printf(const char* format, auto... args)
{
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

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
    if (!file.Open(path, CTextFile::modeWrite))
        return false;
    char stamp[64];
    std::tm t = now;
    asctime_r(&t, stamp);
    std::string out = Printf("\tINTERPOLTOR EXTERNAL OUTPUT FILE\n\t\t\tTIME: %s\n\n", stamp);
    out += "\tORIGINAL INTERPOLATOR FIELDS:\n\t#\tNAME:\n";
    for (size_t i = 0; i < s.fieldNames.size(); ++i)
        out += Printf("\t%d\t%s\n", static_cast<int>(i + 1), s.fieldNames[i].c_str());
    if (!s.fields.empty()) {
        out += "\n\n\tFIELDS SELECTED FOR OUTPUT:\n\t#\tORIGINAL\tASSIGNED FORMAT DECIMALS\n";
        for (const CInterpolator::OutField& f : s.fields)
            out += Printf("\t%d\t%s\t%s\t%s\t%d\n", static_cast<int>(f.field + 1), FieldName(s, f.field),
                          f.name.c_str(), OutputFormatProtocolName(f.format), static_cast<int>(f.decimals));
    } else {
        out += "\n\n\tNO FIELDS SELECTED FOR OUTPUT.\n";
    }
    out += Printf("\n\tOUTPUT FIELD NAMES: %s\n", s.names ? "YES" : "NO");
    out += Printf("\tOUTPUT FORMAT NAMES: %s\n", s.mode >= 1 ? "MULTI STRING" : "SINGLE STRING");
    const int separator = s.separator >= 0 && s.separator <= 2 ? s.separator : 0;
    out += Printf("\tFIELD SEPARATOR: %s\n", kSeparators[separator]);
    out += Printf("\tOUTPUT CHECKSUM: %s\n", s.checksum ? "YES" : "NO");
    out += Printf("\tDECIMATION: %d\n", s.decimation);
    out += Printf("\tOUTPUT PREFIX: %s\n", s.prefix.c_str());
    out += Printf("\tOUTPUT POSTFIX: %s\n", s.postfix.c_str());
    if (s.gga) {
        out += "\tGGA OUTPUT: ENABLED\n";
        out += Printf("\t\tFULL PREFIX: $%sGGA\n", s.ggaTalker.c_str());
        out += Printf("\t\tGGA LATITUDE: %s\n", FieldName(s, s.ggaLatField));
        out += Printf("\t\tGGA LONGITUDE: %s\n", FieldName(s, s.ggaLonField));
    } else {
        out += "\tGGA OUTPUT: DISABLED\n";
    }
    const bool written = file.WriteString(out);
    return file.Close() && written;
}
