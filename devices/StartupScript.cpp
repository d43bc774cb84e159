/*
 * Writes a StartupScript to a text file and reads it back by position: a title line, five setting
 * lines, then two command lists, each headed by its count. Nothing in the file names a field to
 * the reader, so saving and loading must keep the same line order. The notes after ';' are for
 * people; loading takes the first word or the leading number and drops the rest.
 */
#include "StartupScript.h"

#include "platform/TextFile.h"

#include <charconv>
#include <cstdio>

namespace {

constexpr std::size_t kMaxLine = 1021;

bool ReadLine(CTextFile& file, std::string& line)
{
    if (!file.ReadLine(line))
        return false;
    if (line.size() > kMaxLine)
        line.resize(kMaxLine);
    return true;
}

// The whole number the line begins with (after blanks).
bool LeadingNumber(const std::string& line, int& value)
{
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped first.
    // It stops at the first character that is no digit: "100 ;command send interval, ms" gives
    // 100.
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos)
        return false;
    if (line[i] == '+')
        ++i;
    int v = 0;
    const auto r = std::from_chars(line.data() + i, line.data() + line.size(), v);
    if (r.ec != std::errc())
        return false;
    // Reached only on success, so a number too large for int also leaves value as it was.
    value = v;
    return true;
}

std::string FirstWord(const std::string& text)
{
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const std::size_t e = text.find_first_of(" \t", b);
    return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Reads a count line and that many commands; false when the file is short.
bool ReadList(CTextFile& file, std::vector<std::string>& list)
{
    std::string line;
    int n = 0;
    if (!ReadLine(file, line) || !LeadingNumber(line, n) || n < 0)
        return false;
    // Cleared only after the count proved valid: a bad count line keeps the caller's list, while a
    // file that ends early leaves the commands read so far.
    list.clear();
    for (int i = 0; i < n; ++i) {
        if (!ReadLine(file, line))
            return false;
        list.push_back(line);
    }
    return true;
}

} // namespace

int SaveStartupScript(const std::string& path, const StartupScript& s)
{
    CTextFile file;
    if (!file.Open(path, CTextFile::modeReplace))
        return 0;
    // A line that fails is caught by Close, which then keeps the earlier file.
    file.WriteLine("Varnok startup device commads file");
    file.WriteLine(s.termination + " ;command termination");
    file.WriteLine(s.customTermination + " ;command custom termination");
    file.WriteLine(std::to_string(s.hexCommands) + " ;use HEX commands");
    file.WriteLine(std::to_string(s.commandIntervalMs) + " ;command send interval, ms");
    file.WriteLine(std::to_string(s.charIntervalMs) + " ;char send interval, ms");
    // The count tells the reader where the list ends. Commands carry no note, because loading
    // keeps their whole line.
    file.WriteLine(std::to_string(s.startupCommands.size()) + " ;number of commands follow");
    for (const std::string& c : s.startupCommands)
        file.WriteLine(c);
    file.WriteLine(std::to_string(s.shutdownCommands.size()) + " ;number of shutdown follow");
    for (const std::string& c : s.shutdownCommands)
        file.WriteLine(c);
    return file.Close() ? 1 : 0;
}

int LoadStartupScript(const std::string& path, StartupScript& s)
{
    CTextFile file;
    if (!file.Open(path, CTextFile::modeRead))
        return 0;
    std::string line;
    // The title is read only to step past it; its text is not compared.
    if (!ReadLine(file, line))
        return -1;
    if (!ReadLine(file, line))
        return -1;
    s.termination = FirstWord(line);
    if (!ReadLine(file, line))
        return -1;
    // Cutting at the last ';' keeps an empty value empty: from " ;command custom termination"
    // FirstWord would otherwise return ";command".
    const std::size_t semi = line.rfind(';');
    s.customTermination = FirstWord(semi == std::string::npos ? line : line.substr(0, semi));
    for (int* value : {&s.hexCommands, &s.commandIntervalMs, &s.charIntervalMs}) {
        if (!ReadLine(file, line))
            return -1;
        LeadingNumber(line, *value);
    }
    if (!ReadList(file, s.startupCommands) || !ReadList(file, s.shutdownCommands))
        return -1;
    return 1;
}
