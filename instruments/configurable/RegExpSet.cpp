/*
 * Keeps a list of named patterns read from a text file and matches lines against them. Load
 * appends entries, CompileAll compiles them and collects their field names, and only then can the
 * match methods succeed. Entries whose type is not "nmea" are also listed in m_userList, and most
 * methods take a position in that list, which UserEntry turns into an entry. MatchNamedAll instead
 * tries the "nmea" entries.
 */
#include "RegExpSet.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Lines are read in pieces of at most this many characters, as a fixed line
// buffer would; pattern pieces join up again since lines join without separators.
constexpr int kLineBuffer = 1022;

bool ReadLine(std::FILE* f, std::string& line)
{
    // fgets keeps one byte for the terminator, so a piece holds at most 1021 characters.
    char buf[kLineBuffer];
    if (!std::fgets(buf, sizeof buf, f))
        return false;
    line.assign(buf, std::strlen(buf));
    return true;
}

void TrimLineEnd(std::string& line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
}

} // namespace

// Appends to the entries already present and returns how many were added, or -1 when the file does
// not open.
int CRegExpSet::Load(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "r"), std::fclose);
    if (!f)
        return -1;
    int stored = 0;
    std::string line;
    while (ReadLine(f.get(), line)) {
        if (line[0] == '#')
            continue;
        int id = 0;
        char type[200] = "";
        char key1[200] = "";
        char key2[200] = "";
        int terminator = 13;
        int maxLength = 2000;
        // Only the number and the type are required; missing items keep the defaults above. "7 abc
        // 10 500 KEY" sets terminator 10, length 500 and the first keyword, and leaves the second
        // empty. Blank lines fail the count and are skipped.
        if (std::sscanf(line.c_str(), "%d%199s%d%d%199s%199s", &id, type, &terminator, &maxLength, key1, key2) < 2)
            continue;
        Entry e;
        if (!ReadLine(f.get(), e.name))
            break;
        TrimLineEnd(e.name);
        bool ended = false;
        while (ReadLine(f.get(), line)) {
            if (line[0] == '#')
                continue;
            TrimLineEnd(line);
            // These letters end the pattern wherever they occur in a line, and that line is not
            // added. A group name such as "bend" would therefore cut the pattern short.
            if (line.find("END") != std::string::npos || line.find("end") != std::string::npos) {
                ended = true;
                break;
            }
            // Lines join without a newline and are compiled as extended, so an unescaped # later
            // in a line comments out the whole rest of the pattern.
            e.pattern += line;
        }
        // An entry cut off by the end of the file is dropped; those before it stay.
        if (!ended)
            break;
        e.nmea = std::strcmp(type, "nmea") == 0;
        if (!e.nmea)
            m_userList.push_back(static_cast<int>(m_entries.size()));
        e.terminator = terminator;
        e.maxLength = maxLength;
        e.keyword1 = key1;
        e.keyword2 = key2;
        m_entries.push_back(std::move(e));
        ++stored;
    }
    return stored;
}

// Call it while the library is still loaded, or the compiled patterns are not freed.
void CRegExpSet::ReleaseCompiled()
{
    for (Entry& e : m_entries) {
        RegExpFree(e.compiled);
        RegExpFree(e.study);
        e.compiled = nullptr;
        e.study = nullptr;
        e.fieldNames.clear();
    }
}

int CRegExpSet::CompileAll(std::string& errors)
{
    errors.clear();
    // Frees the results of an earlier run, so compiling again does not leak them.
    ReleaseCompiled();
    bool failed = false;
    for (Entry& e : m_entries) {
        std::string message;
        int offset = 0;
        e.compiled = RegExpCompile(e.pattern.c_str(), REGEXP_EXTENDED | REGEXP_DUPNAMES, &message, &offset);
        if (e.compiled) {
            RegExpListGroupNames(e.compiled, e.fieldNames);
            e.study = RegExpStudy(e.compiled);
        } else {
            // One bad pattern does not stop the others. Its compiled pointer stays null, which the
            // match methods test.
            errors += e.name + "\n" + "Error: " + message + "\n\n";
            failed = true;
        }
    }
    return failed ? -1 : 0;
}

void CRegExpSet::RemoveAll()
{
    // Comes first, while the entries still hold the pointers to free.
    ReleaseCompiled();
    m_entries.clear();
    m_userList.clear();
}

// With the types nmea, a, nmea, b the user list is {1, 3}: user 1 is entry 3, and entry 2 has no
// user index.
int CRegExpSet::UserToEntry(int user) const
{
    return user >= 0 && user < GetUserCount() ? m_userList[user] : -1;
}

int CRegExpSet::EntryToUser(int entry) const
{
    for (int u = 0; u < GetUserCount(); ++u)
        if (m_userList[u] == entry)
            return u;
    return -1;
}

const CRegExpSet::Entry* CRegExpSet::UserEntry(int user) const
{
    const int entry = UserToEntry(user);
    return entry >= 0 && entry < GetCount() ? &m_entries[entry] : nullptr;
}

std::string CRegExpSet::GetUserPatternName(int user) const
{
    const Entry* e = UserEntry(user);
    return e ? e->name : std::string();
}

// The outputs are written only when the result is 1.
int CRegExpSet::GetEntryLimits(int user, int& terminator, int& maxLength) const
{
    if (user < 0 || user >= GetUserCount())
        return -1;
    const Entry* e = UserEntry(user);
    if (!e)
        return 0;
    terminator = e->terminator;
    maxLength = e->maxLength;
    return 1;
}

int CRegExpSet::GetUserPatternNames(std::vector<std::string>& names) const
{
    names.clear();
    for (int entry : m_userList)
        names.push_back(m_entries[entry].name);
    return 1;
}

int CRegExpSet::GetFirstKeywords(std::vector<std::string>& keywords) const
{
    keywords.clear();
    for (int entry : m_userList)
        keywords.push_back(m_entries[entry].keyword1);
    return 1;
}

int CRegExpSet::GetSecondKeywords(std::vector<std::string>& keywords) const
{
    keywords.clear();
    for (int entry : m_userList)
        keywords.push_back(m_entries[entry].keyword2);
    return 1;
}

int CRegExpSet::GetFieldCount(int user) const
{
    const Entry* e = UserEntry(user);
    return e ? static_cast<int>(e->fieldNames.size()) : -1;
}

// Takes an entry index, not a user index, unlike GetFieldCount.
int CRegExpSet::GetFieldName(int entry, int field, std::string& name) const
{
    if (entry < 0 || entry >= GetCount())
        return 0;
    const std::vector<std::string>& names = m_entries[entry].fieldNames;
    if (field < 0 || field >= static_cast<int>(names.size()))
        return 0;
    name = names[field];
    return 1;
}

std::vector<std::vector<std::string>> CRegExpSet::GetFieldNameTable() const
{
    std::vector<std::vector<std::string>> table;
    for (const Entry& e : m_entries)
        table.push_back(e.fieldNames);
    return table;
}

std::vector<std::string> CRegExpSet::GetUserFieldNames(int user) const
{
    const Entry* e = UserEntry(user);
    return e ? e->fieldNames : std::vector<std::string>();
}

// Searches entries of both kinds and returns an entry index. The first in load order wins, and an
// empty keyword finds nothing.
int CRegExpSet::FindByKeyword(const std::string& keyword) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (!m_entries[i].keyword1.empty() && m_entries[i].keyword1 == keyword)
            return i;
    return -1;
}

int CRegExpSet::FormatMatch(int user, const std::string& line, std::string& text, int& count) const
{
    text.clear();
    count = 0;
    const Entry* e = UserEntry(user);
    if (!e || !e->compiled)
        return -1;
    // Turns the 0 of a successful match into this class's 1.
    return RegExpSubstituteNamed(e->compiled, e->study, line, e->fieldNames, text, count) < 0 ? -1 : 1;
}

int CRegExpSet::MatchNamed(int user, const std::string& line, std::map<std::string, std::string>& fields) const
{
    fields.clear();
    const Entry* e = UserEntry(user);
    if (!e || !e->compiled)
        return -1;
    return RegExpNamedToMap(e->compiled, e->study, line, e->fieldNames, fields) < 0 ? -1 : 1;
}

int CRegExpSet::MatchNamedAll(const std::string& line, std::map<std::string, std::string>& fields) const
{
    // The first matching entry in load order wins, so the order in the file sets the priority.
    for (const Entry& e : m_entries) {
        if (!e.nmea)
            continue;
        // Cleared for each attempt because RegExpNamedToMap adds to the map.
        fields.clear();
        if (e.compiled && RegExpNamedToMap(e.compiled, e.study, line, e.fieldNames, fields) == 0)
            return 1;
    }
    return -1;
}
