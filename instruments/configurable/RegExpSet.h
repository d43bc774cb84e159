#pragma once
// A sentence set: named regular expressions read from a ".regexp" file, whose
// named groups are the fields of an instrument's text sentences.
//
// File: each entry is a header line "id type [terminator [max length
// [keyword1 [keyword2]]]]", a name line, then pattern lines joined without
// separators up to a line holding "END" or "end". Lines starting with '#' are
// comments (except the name line). Entries of type "nmea" serve the checksum
// test of the GPS; the others are the user's patterns.
//
// Two numberings: an entry index counts every entry in file order; a user
// index counts only the user patterns.
//
// Threads: Load, CompileAll and RemoveAll run on the UI thread while the
// device is stopped; the const operations may then run on any thread at once.
#include "instruments/configurable/PcreDynWrapper.h"

#include <map>
#include <string>
#include <vector>

class CRegExpSet
{
public:
    CRegExpSet() = default;
    ~CRegExpSet() { RemoveAll(); }
    CRegExpSet(const CRegExpSet&) = delete;
    CRegExpSet& operator=(const CRegExpSet&) = delete;

    // Appends the file's entries; their number, or -1 when it cannot be opened.
    int Load(const std::string& path);
    // 0 when every pattern compiled; -1 otherwise, with the failures listed in errors.
    int CompileAll(std::string& errors);
    void RemoveAll();

    // 1 with both values; -1 for a user index out of range.
    int GetEntryLimits(int user, int& terminator, int& maxLength) const;
    int GetUserPatternNames(std::vector<std::string>& names) const;
    int GetFirstKeywords(std::vector<std::string>& keywords) const;
    int GetSecondKeywords(std::vector<std::string>& keywords) const;
    // Named fields of a user pattern; -1 out of range.
    int GetFieldCount(int user) const;
    // 1 and the name, 0 when either index is out of range.
    int GetFieldName(int entry, int field, std::string& name) const;
    std::vector<std::vector<std::string>> GetFieldNameTable() const;
    // The field names of a user pattern; empty out of range.
    std::vector<std::string> GetUserFieldNames(int user) const;
    // First entry whose non-empty keyword 1 equals the text; -1 when none.
    int FindByKeyword(const std::string& keyword) const;

    // The user pattern's field values in name order, each followed by a
    // blank; 1 on a match, -1 otherwise.
    int FormatMatch(int user, const std::string& line, std::string& text, int& count) const;
    // The user pattern's fields by name; 1 on a match, -1 otherwise.
    int MatchNamed(int user, const std::string& line, std::map<std::string, std::string>& fields) const;
    // The fields of the first NMEA entry that matches; 1, or -1 when none does.
    int MatchNamedAll(const std::string& line, std::map<std::string, std::string>& fields) const;

    int GetCount() const { return static_cast<int>(m_entries.size()); }
    int GetUserCount() const { return static_cast<int>(m_userList.size()); }
    // The entry index of a user index, -1 out of range; and back (-1 for NMEA entries).
    int UserToEntry(int user) const;
    int EntryToUser(int entry) const;
    std::string GetUserPatternName(int user) const;

private:
    struct Entry
    {
        std::string name;
        std::string pattern;
        RegExpCode* compiled = nullptr;
        RegExpStudyData* study = nullptr;
        int terminator = 13;
        int maxLength = 2000;
        int nmea = 0;
        std::string keyword1;
        std::string keyword2;
        std::vector<std::string> fieldNames;
    };
    const Entry* UserEntry(int user) const;
    void ReleaseCompiled();

    std::vector<Entry> m_entries;
    std::vector<int> m_userList;
};
