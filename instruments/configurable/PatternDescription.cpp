#include "instruments/configurable/PatternDescription.h"

#include "platform/NumberText.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t kLine = 1021;

// A line of at most kLine characters without newline and carriage return;
// the rest of a longer line is read as the next one, as a fixed buffer did.
bool ReadLine(std::istream& in, std::string& line)
{
    line.clear();
    char c;
    while (line.size() < kLine && in.get(c)) {
        line += c;
        if (c == '\n')
            break;
    }
    if (line.empty())
        return false;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return true;
}

void ReadInt(std::istream& in, int& value)
{
    std::string line;
    if (!ReadLine(in, line))
        return;
    char* end = nullptr;
    const long v = std::strtol(line.c_str(), &end, 10);
    if (end != line.c_str() && v >= INT32_MIN && v <= INT32_MAX)
        value = static_cast<int>(v);
}

// Items 1 to 9; false when the file ends inside the expression.
bool ReadHeader(std::istream& in, PatternDescription& d)
{
    std::string line;
    if (!ReadLine(in, line))
        return false;
    d.description = line;
    if (!ReadLine(in, line))
        return false;
    std::string regExp;
    for (;;) {
        if (!ReadLine(in, line))
            return false;
        if (line.compare(0, 4, "#end") == 0)
            break;
        regExp += line;
    }
    d.regExp = regExp;
    ReadInt(in, d.mode);
    for (int* size : {&d.inputBufferSize, &d.parseBufferSize}) {
        int value = *size;
        ReadInt(in, value);
        if (IsPatternBufferSizeValid(value))
            *size = value;
    }
    ReadInt(in, d.dataLength);
    ReadInt(in, d.separatorKind);
    if (ReadLine(in, line))
        d.outputPrefix = line;
    return true;
}

} // namespace

void WritePatternDescription(std::ostream& out, const PatternDescription& d)
{
    out << d.description << "\n#start regexp\n" << d.regExp << "\n#end regexp\n";
    out << d.mode << " # is binary\n";
    out << d.inputBufferSize << " # Rx buffer size\n";
    out << d.parseBufferSize << " # parse buffer size\n";
    out << d.dataLength << " # data length\n";
    out << d.separatorKind << " # field separator, prefix is next\n";
    out << d.outputPrefix << "\n";
    if (d.mode == 1)
        d.parser.WriteFile(out);
}

int ReadPatternDescription(std::istream& in, PatternDescription& d)
{
    if (!ReadHeader(in, d))
        return 0;
    if (d.mode == 1)
        d.parser.ReadFile(in);
    return 1;
}

int ReadPreconfiguredDescription(std::istream& in, PatternDescription& d)
{
    if (!ReadHeader(in, d))
        return 0;
    std::string line;
    if (ReadLine(in, line))
        CTextScanner(line).Real(d.triggerInterval);
    if (ReadLine(in, line))
        CTextScanner(line).Word(d.triggerString); // one blank-delimited word
    if (!(d.triggerInterval > 0))
        d.triggerString.clear();
    int count = 0;
    if (ReadLine(in, line))
        CTextScanner(line).Int(count);
    d.conversions.clear();
    RegExpConversion c;
    for (int i = 0; i < count && ReadLine(in, line); ++i) {
        // Items missing at the end of a line repeat the previous element's.
        // The reading stops at the first field that is no number.
        CTextScanner scan(line);
        if (scan.Int(c.hex) && scan.Real(c.scale) && scan.Real(c.bias))
            scan.Int(c.decimals);
        d.conversions.push_back(c);
    }
    if (d.mode == 1)
        d.parser.ReadFile(in);
    return 1;
}
