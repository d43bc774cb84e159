#pragma once
// Binding of the regular-expression library, loaded at run time, and the few
// calls the program makes through it. PCRE2 stands in for PCRE: options are
// given in PCRE's bits and mapped, and named groups are read the way PCRE
// read them (see RegExpNamedToMap).
//
// Threads: Load and Unload run on the UI thread while nothing matches (start-up
// and exit). Compiled patterns are read-only once studied; any thread may
// match them at the same time, each call with its own match data.
#include "platform/DynLib.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

struct RegExpCode;      // a compiled pattern, the library's object
struct RegExpStudyData; // what studying a pattern left behind

class CPcreDynWrapper
{
public:
    // The first wrapper made becomes the one the free functions below use.
    CPcreDynWrapper();
    ~CPcreDynWrapper();
    CPcreDynWrapper(const CPcreDynWrapper&) = delete;
    CPcreDynWrapper& operator=(const CPcreDynWrapper&) = delete;

    // All or nothing: 1 when the library loaded and every entry is bound; -1
    // otherwise (the library is then unloaded again).
    int Load(const std::string& libraryName);
    int Unload();
    bool IsLoaded() const { return m_hLib != nullptr; }

    // The library's entries, in binding order; null while not loaded.
    struct Entries
    {
        void* compile = nullptr;
        void* codeFree = nullptr;
        void* match = nullptr;
        void* patternInfo = nullptr;
        void* matchDataCreate = nullptr;
        void* matchDataFree = nullptr;
        void* ovector = nullptr;
        void* jitCompile = nullptr;
        void* errorMessage = nullptr;
        void* matchContextCreate = nullptr;
        void* matchContextFree = nullptr;
        void* setMatchLimit = nullptr;
    };
    const Entries& GetEntries() const { return m_entries; }

private:
    HMODULE m_hLib = nullptr;
    Entries m_entries;
};

// PCRE option bits the program passes.
enum : int
{
    REGEXP_CASELESS = 0x1,
    REGEXP_MULTILINE = 0x2,
    REGEXP_DOTALL = 0x4,
    REGEXP_EXTENDED = 0x8,
    REGEXP_ANCHORED = 0x10,
    REGEXP_DUPNAMES = 0x80000,
    REGEXP_NO_UTF8_CHECK = 0x2000
};

// Longest value of a group taken as bytes (binary matches and records).
constexpr std::size_t REGEXP_MAX_BINARY_VALUE = 64;

bool RegExpIsLoaded();
// Null on failure; the library's message and the pattern offset go to the outputs.
RegExpCode* RegExpCompile(const char* pattern, int options, std::string* error = nullptr, int* errorOffset = nullptr);
// Null for a null pattern or without the library.
RegExpStudyData* RegExpStudy(RegExpCode* code, int options = 0, std::string* error = nullptr);
void RegExpFree(RegExpCode* code);
void RegExpFree(RegExpStudyData* study);

// The name table: entries of entrySize bytes, each a 16-bit group number
// (most significant byte first) and the zero-terminated name. -1 when a query
// fails, else 0.
int RegExpGroupNames(const RegExpCode* code, const RegExpStudyData* study, int* entrySize,
                     const unsigned char** table, int* count);
// The group names in the order of the name table (sorted by name); -1 when a query fails.
int RegExpListGroupNames(const RegExpCode* code, std::vector<std::string>& names);

// The values of the named fields, each followed by a blank, and their count;
// -1 when the pattern does not match, else 0.
int RegExpSubstituteNamed(const RegExpCode* code, const RegExpStudyData* study, const std::string& subject,
                          const std::vector<std::string>& fields, std::string& text, int& count);
// Every field that yields a value, by name; -1 when the pattern does not match.
// A group that did not take part yields an empty value when a higher-numbered
// group took part and none otherwise; of groups sharing a name, the first that
// took part answers.
int RegExpNamedToMap(const RegExpCode* code, const RegExpStudyData* study, const std::string& subject,
                     const std::vector<std::string>& fields, std::map<std::string, std::string>& values);

// Every name-table entry's captured bytes (at most REGEXP_MAX_BINARY_VALUE),
// and the match's start and end; -1 when it does not match.
int RegExpMatchBinary(const RegExpCode* code, const RegExpStudyData* study, const unsigned char* table, int entrySize,
                      int count, const unsigned char* subject, int length, std::map<std::string, std::string>& values,
                      int* matchStart, int* matchEnd);

// Steps a search may take before it gives up: a pattern that backtracks
// badly over a large buffer costs bounded time instead of hanging its thread.
constexpr unsigned REGEXP_DEFAULT_MATCH_LIMIT = 1000000;

// The first match at or after offset: 1 with its start and end, 0 when there
// is none, -1 on an error (the match limit reached among them).
int RegExpSearch(const RegExpCode* code, const unsigned char* subject, int length, int offset, int* matchStart,
                 int* matchEnd, unsigned matchLimit = REGEXP_DEFAULT_MATCH_LIMIT);
// Group n of the first match in the text: 1 and its text; 0 when nothing
// matches or the group took no part; -1 on an error.
int RegExpSearchGroup(const RegExpCode* code, const std::string& subject, int group, std::string& value,
                      unsigned matchLimit = REGEXP_DEFAULT_MATCH_LIMIT);

// How one field of a record is written.
struct RegExpConversion
{
    int hex = 0; // the captured text is a hexadecimal integer
    double scale = 1.0;
    double bias = 0.0;
    int decimals = 2;
};

// One text line of the name-table fields, each followed by the separator,
// ended by "\n"; -1 when it does not match.
int RegExpFormatRecord(const RegExpCode* code, const RegExpStudyData* study, const unsigned char* table, int entrySize,
                       int count, const unsigned char* subject, int length, std::ostream& out,
                       const std::string& separator, int* matchStart, int* matchEnd,
                       const std::vector<RegExpConversion>* conversions);

// The captured text as a base-16 integer: leading blanks, a sign and "0x"
// accepted, stops at the first other character, saturates at 32 bits.
long HexTextToLong(const std::string& text);
