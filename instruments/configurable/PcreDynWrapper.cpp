/*
 * Runs regular expressions through a PCRE2 library bound at run time. A wrapper object registers
 * itself in g_instance and fills a table of entry addresses; the functions that need the library
 * fetch that table through Bound() and fail while it is missing. A pattern goes through
 * RegExpCompile and then RegExpStudy, and its name table tells the matching functions which groups
 * to read. Searches with a step limit go through LimitedSearch instead. Compiled patterns must be
 * freed before Unload, because freeing them needs the bound library.
 */
#include "PcreDynWrapper.h"

// Must stand before the include: pcre2.h uses it to map its generic names to the 8-bit forms, the
// same "_8" functions that Load binds by name.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

using FnCompile = pcre2_code* (*)(PCRE2_SPTR, PCRE2_SIZE, uint32_t, int*, PCRE2_SIZE*, pcre2_compile_context*);
using FnCodeFree = void (*)(pcre2_code*);
using FnMatch = int (*)(const pcre2_code*, PCRE2_SPTR, PCRE2_SIZE, PCRE2_SIZE, uint32_t, pcre2_match_data*,
                        pcre2_match_context*);
using FnPatternInfo = int (*)(const pcre2_code*, uint32_t, void*);
using FnMatchDataCreate = pcre2_match_data* (*)(const pcre2_code*, pcre2_general_context*);
using FnMatchDataFree = void (*)(pcre2_match_data*);
using FnOvector = PCRE2_SIZE* (*)(pcre2_match_data*);
using FnJitCompile = int (*)(pcre2_code*, uint32_t);
using FnErrorMessage = int (*)(int, PCRE2_UCHAR*, PCRE2_SIZE);
using FnMatchContextCreate = pcre2_match_context* (*)(pcre2_general_context*);
using FnMatchContextFree = void (*)(pcre2_match_context*);
using FnSetMatchLimit = int (*)(pcre2_match_context*, uint32_t);

// The wrapper in use, not owned. It is atomic because matching threads read it without a lock.
std::atomic<CPcreDynWrapper*> g_instance{nullptr};

// Null covers both no wrapper and a wrapper without a library, so callers need a single test.
const CPcreDynWrapper::Entries* Bound()
{
    const CPcreDynWrapper* w = g_instance.load();
    return w && w->IsLoaded() ? &w->GetEntries() : nullptr;
}

// The cast is unchecked: Fn must be the signature of the function whose address Load put in that
// slot.
template <class Fn>
Fn Entry(void* p)
{
    return reinterpret_cast<Fn>(p);
}

// RegExpCode is only the public name of a pcre2_code. The const is dropped here because freeing
// and JIT compiling need a mutable pointer, while matching takes it as const again.
pcre2_code* Code(const RegExpCode* code) { return reinterpret_cast<pcre2_code*>(const_cast<RegExpCode*>(code)); }

// PCRE2 numbers its option bits differently, so each one is translated. Bits not tested here, such
// as REGEXP_NO_UTF8_CHECK, are dropped. 0x80008 (REGEXP_DUPNAMES | REGEXP_EXTENDED) becomes
// PCRE2_DUPNAMES | PCRE2_EXTENDED.
uint32_t CompileOptions(int pcre)
{
    uint32_t o = 0;
    if (pcre & REGEXP_CASELESS)
        o |= PCRE2_CASELESS;
    if (pcre & REGEXP_MULTILINE)
        o |= PCRE2_MULTILINE;
    if (pcre & REGEXP_DOTALL)
        o |= PCRE2_DOTALL;
    if (pcre & REGEXP_EXTENDED)
        o |= PCRE2_EXTENDED;
    if (pcre & REGEXP_ANCHORED)
        o |= PCRE2_ANCHORED;
    if (pcre & REGEXP_DUPNAMES)
        o |= PCRE2_DUPNAMES;
    return o;
}

// One execution and its offsets, freed with the object.
class Match
{
public:
    Match(const RegExpCode* code, const unsigned char* subject, std::size_t length, uint32_t options,
          std::size_t offset = 0, pcre2_match_context* context = nullptr)
    {
        const auto* e = Bound();
        if (!e || !code)
            return;
        // Kept in the object so that the destructor need not look up the binding again.
        m_free = Entry<FnMatchDataFree>(e->matchDataFree);
        // Sized from the pattern, the data has an offset pair for each group, so the match never
        // returns 0 for too few pairs.
        m_data = Entry<FnMatchDataCreate>(e->matchDataCreate)(Code(code), nullptr);
        if (!m_data)
            return;
        // A positive result is the highest group that took part plus one: (a)|(b)|(c) on "b" gives
        // 3. A negative one means no match or an error.
        m_rc = Entry<FnMatch>(e->match)(Code(code), subject, length, offset, options, m_data, context);
        if (m_rc > 0)
            m_ovector = Entry<FnOvector>(e->ovector)(m_data);
    }
    ~Match()
    {
        if (m_data)
            m_free(m_data);
    }
    // A copy would free the same match data twice.
    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;

    bool Matched() const { return m_rc > 0 && m_ovector; }
    int Count() const { return m_rc; }
    // With (a)|(b)|(c) on "b", group 1 is below the count but unset, group 2 is set, and group 3
    // fails the count test before its offsets are read. A negative n is not tested, so callers
    // must exclude it.
    bool IsSet(int n) const { return n < m_rc && m_ovector[2 * n] != PCRE2_UNSET; }
    // Start and End are meaningful only for a group that IsSet, or for group 0 once Matched()
    // holds.
    PCRE2_SIZE Start(int n) const { return m_ovector[2 * n]; }
    PCRE2_SIZE End(int n) const { return m_ovector[2 * n + 1]; }

private:
    FnMatchDataFree m_free = nullptr;
    pcre2_match_data* m_data = nullptr;
    PCRE2_SIZE* m_ovector = nullptr;
    int m_rc = -1;
};

struct NameTable
{
    const unsigned char* table = nullptr;
    int entrySize = 0;
    int count = 0;

    // The bytes 0x01 0x02 give group 258.
    int Number(int i) const { return (table[i * entrySize] << 8) | table[i * entrySize + 1]; }
    std::string Name(int i) const
    {
        const char* p = reinterpret_cast<const char*>(table + i * entrySize + 2);
        // The search for the terminator stops at the end of the entry, after the two number bytes,
        // so a name cannot run into the next entry.
        return std::string(p, strnlen(p, static_cast<std::size_t>(entrySize > 2 ? entrySize - 2 : 0)));
    }
};

// The table lies in the compiled pattern's own memory and is valid only until that pattern is
// freed.
bool ReadNameTable(const RegExpCode* code, NameTable& t)
{
    return RegExpGroupNames(code, nullptr, &t.entrySize, &t.table, &t.count) == 0;
}

// The group a name stands for: of the groups carrying it, the first that took
// part, else the first. -1 when the pattern has no such name.
int GroupOfName(const NameTable& t, const Match& m, const std::string& name)
{
    // A shared name has one row per group. For (?<v>a)|(?<v>b) on "b", group 1 is unset and only
    // remembered in first, then group 2 is set and returned.
    int first = -1;
    for (int i = 0; i < t.count; ++i) {
        if (t.Name(i) != name)
            continue;
        const int n = t.Number(i);
        if (m.IsSet(n))
            return n;
        if (first < 0)
            first = n;
    }
    return first;
}

// A named value as PCRE handed it out: unset groups below the highest group
// that took part are empty, above it they yield nothing.
bool NamedValue(const NameTable& t, const Match& m, const std::string& subject, const std::string& name,
                std::string& value)
{
    const int n = GroupOfName(t, m, name);
    // Take (?<a>x)(?<b>y)?(?<c>z)?. On "xz" the count is 4, so b yields an empty value; on "x" the
    // count is 2, so b and c yield nothing.
    if (n < 0 || n >= m.Count())
        return false;
    if (m.IsSet(n))
        value.assign(subject, m.Start(n), m.End(n) - m.Start(n));
    else
        value.clear();
    return true;
}

std::string GroupBytes(const Match& m, const unsigned char* subject, int n)
{
    if (!m.IsSet(n))
        return {};
    const std::size_t len = std::min<std::size_t>(m.End(n) - m.Start(n), REGEXP_MAX_BINARY_VALUE);
    return std::string(reinterpret_cast<const char*>(subject) + m.Start(n), len);
}

// Runs the pattern over a text and hands fn every field that yields a value,
// in the order given; -1 when it does not match, else 0.
template <class Fn>
int ForEachNamedValue(const RegExpCode* code, const std::string& subject, const std::vector<std::string>& fields, Fn fn)
{
    NameTable t;
    if (!code || !ReadNameTable(code, t))
        return -1;
    Match m(code, reinterpret_cast<const unsigned char*>(subject.data()), subject.size(), PCRE2_NO_UTF_CHECK);
    if (!m.Matched())
        return -1;
    // One string serves all fields, so fn must copy what it keeps. A name listed twice in fields
    // is handed over twice.
    std::string value;
    for (const std::string& name : fields)
        if (NamedValue(t, m, subject, name, value))
            fn(name, value);
    return 0;
}

// Runs the pattern over bytes, reports where the whole match lies and hands
// the match and the name table to fn; -1 when it does not match, else 0.
template <class Fn>
int MatchBytes(const RegExpCode* code, const unsigned char* table, int entrySize, int count,
               const unsigned char* subject, int length, int* matchStart, int* matchEnd, Fn fn)
{
    // The table, entry size and count must come from RegExpGroupNames for this same pattern,
    // because the group numbers in them index this match.
    if (!code || !subject || length < 0)
        return -1;
    Match m(code, subject, static_cast<std::size_t>(length), 0);
    if (!m.Matched())
        return -1;
    if (matchStart)
        *matchStart = static_cast<int>(m.Start(0));
    if (matchEnd)
        *matchEnd = static_cast<int>(m.End(0));
    // Without a usable table the count becomes 0: fn then sees no fields, but the match is still
    // reported with its position.
    fn(m, NameTable{table, entrySize, table && entrySize > 2 ? count : 0});
    return 0;
}

} // namespace

CPcreDynWrapper::CPcreDynWrapper()
{
    // The exchange succeeds only while no wrapper is registered. A later wrapper stays
    // unregistered and does not move up when the first one goes.
    CPcreDynWrapper* none = nullptr;
    g_instance.compare_exchange_strong(none, this);
}

CPcreDynWrapper::~CPcreDynWrapper()
{
    Unload();
    // A failed exchange overwrites its expected value, hence the copy of this. A wrapper that was
    // never registered leaves the registered one in place.
    CPcreDynWrapper* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

int CPcreDynWrapper::Load(const std::string& libraryName)
{
    // The old library goes first, so a failed Load leaves the wrapper unloaded even if it was
    // loaded before.
    Unload();
    HMODULE lib = LoadLibrary(libraryName);
    if (!lib)
        return -1;
    static constexpr const char* kNames[] = {
        "pcre2_compile_8",           "pcre2_code_free_8",        "pcre2_match_8",
        "pcre2_pattern_info_8",      "pcre2_match_data_create_from_pattern_8", "pcre2_match_data_free_8",
        "pcre2_get_ovector_pointer_8", "pcre2_jit_compile_8",    "pcre2_get_error_message_8",
        "pcre2_match_context_create_8", "pcre2_match_context_free_8", "pcre2_set_match_limit_8"};
    // Paired with kNames by position. The assertion below compares only the lengths, so reorder
    // both lists together.
    void** slots[] = {&m_entries.compile,         &m_entries.codeFree,      &m_entries.match,
                      &m_entries.patternInfo,     &m_entries.matchDataCreate, &m_entries.matchDataFree,
                      &m_entries.ovector,         &m_entries.jitCompile,    &m_entries.errorMessage,
                      &m_entries.matchContextCreate, &m_entries.matchContextFree, &m_entries.setMatchLimit};
    static_assert(std::size(kNames) == std::size(slots));
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        *slots[i] = GetProcAddress(lib, kNames[i]);
        if (!*slots[i]) {
            // Clears the slots already filled, which would otherwise point into the library being
            // released.
            m_entries = {};
            FreeLibrary(lib);
            return -1;
        }
    }
    // Set last, because IsLoaded() tests it: Bound() hands out the table only once every slot is
    // filled.
    m_hLib = lib;
    return 1;
}

int CPcreDynWrapper::Unload()
{
    if (m_hLib)
        FreeLibrary(m_hLib);
    m_hLib = nullptr;
    m_entries = {};
    return 1;
}

// --- free functions

struct RegExpStudyData
{
    // 1 when JIT compilation succeeded. The JIT code is attached to the pattern itself, which is
    // why the matching functions take the study data but do not read it.
    int jit = 0;
};

bool RegExpIsLoaded() { return Bound() != nullptr; }

RegExpCode* RegExpCompile(const char* pattern, int options, std::string* error, int* errorOffset)
{
    const auto* e = Bound();
    if (!e || !pattern) {
        if (error)
            *error = "regular-expression library not loaded";
        return nullptr;
    }
    int code = 0;
    PCRE2_SIZE offset = 0;
    // The pattern is read up to its first zero byte.
    pcre2_code* re = Entry<FnCompile>(e->compile)(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                                  CompileOptions(options), &code, &offset, nullptr);
    if (!re) {
        if (error) {
            PCRE2_UCHAR text[256];
            // A negative result means an unknown code or a message too long for the buffer; the
            // bare error number then replaces the text.
            if (Entry<FnErrorMessage>(e->errorMessage)(code, text, sizeof text) < 0)
                std::snprintf(reinterpret_cast<char*>(text), sizeof text, "error %d", code);
            *error = reinterpret_cast<const char*>(text);
        }
        if (errorOffset)
            *errorOffset = static_cast<int>(offset);
        return nullptr;
    }
    return reinterpret_cast<RegExpCode*>(re);
}

// JIT compilation writes into the pattern, so this must finish before other threads match with it.
RegExpStudyData* RegExpStudy(RegExpCode* code, int /*options*/, std::string* error)
{
    const auto* e = Bound();
    if (!e || !code) {
        if (error)
            *error = "nothing to study";
        return nullptr;
    }
    auto* study = new RegExpStudyData;
    // Without JIT support the interpreter runs the same pattern.
    study->jit = Entry<FnJitCompile>(e->jitCompile)(Code(code), PCRE2_JIT_COMPLETE) == 0;
    return study;
}

// Does nothing once the library is unloaded, as the freeing function is then no longer bound.
void RegExpFree(RegExpCode* code)
{
    if (const auto* e = Bound(); e && code)
        Entry<FnCodeFree>(e->codeFree)(Code(code));
}

void RegExpFree(RegExpStudyData* study) { delete study; }

// Each output pointer may be null, and none is written unless all three queries succeed.
int RegExpGroupNames(const RegExpCode* code, const RegExpStudyData* /*study*/, int* entrySize,
                     const unsigned char** table, int* count)
{
    const auto* e = Bound();
    if (!e || !code)
        return -1;
    auto info = Entry<FnPatternInfo>(e->patternInfo);
    // The library writes 32-bit unsigned values through these pointers, so the results go to
    // locals first and are converted afterwards.
    uint32_t size = 0, n = 0;
    PCRE2_SPTR names = nullptr;
    if (info(Code(code), PCRE2_INFO_NAMEENTRYSIZE, &size) != 0 || info(Code(code), PCRE2_INFO_NAMETABLE, &names) != 0 ||
        info(Code(code), PCRE2_INFO_NAMECOUNT, &n) != 0)
        return -1;
    if (entrySize)
        *entrySize = static_cast<int>(size);
    if (table)
        *table = names;
    if (count)
        *count = static_cast<int>(n);
    return 0;
}

int RegExpListGroupNames(const RegExpCode* code, std::vector<std::string>& names)
{
    names.clear();
    NameTable t;
    if (!ReadNameTable(code, t))
        return -1;
    // A name shared by several groups is listed once per group.
    for (int i = 0; i < t.count; ++i)
        names.push_back(t.Name(i));
    return 0;
}

int RegExpSubstituteNamed(const RegExpCode* code, const RegExpStudyData* /*study*/, const std::string& subject,
                          const std::vector<std::string>& fields, std::string& text, int& count)
{
    text.clear();
    count = 0;
    return ForEachNamedValue(code, subject, fields, [&](const std::string&, const std::string& value) {
        // An empty value still adds its blank and counts, while a field without a value leaves no
        // trace: values "x", "" and "z" give "x  z " and a count of 3.
        text += value;
        text += ' ';
        ++count;
    });
}

int RegExpNamedToMap(const RegExpCode* code, const RegExpStudyData* /*study*/, const std::string& subject,
                     const std::vector<std::string>& fields, std::map<std::string, std::string>& values)
{
    // The map is not cleared here: new values go in over old ones, so a caller that wants only
    // this match must clear it first.
    return ForEachNamedValue(code, subject, fields,
                             [&](const std::string& name, const std::string& value) { values[name] = value; });
}

int RegExpMatchBinary(const RegExpCode* code, const RegExpStudyData* /*study*/, const unsigned char* table,
                      int entrySize, int count, const unsigned char* subject, int length,
                      std::map<std::string, std::string>& values, int* matchStart, int* matchEnd)
{
    values.clear();
    auto store = [&](const Match& m, const NameTable& t) {
        // Unset groups are stored as empty strings, so after a match every name in the table is a
        // key.
        for (int i = 0; i < t.count; ++i)
            values[t.Name(i)] = GroupBytes(m, subject, t.Number(i));
    };
    return MatchBytes(code, table, entrySize, count, subject, length, matchStart, matchEnd, store);
}

namespace {

// One limited search; fn sees the match when there is one.
template <class Fn>
int LimitedSearch(const RegExpCode* code, const unsigned char* subject, int length, int offset, unsigned matchLimit,
                  Fn fn)
{
    const auto* e = Bound();
    // An offset equal to the length is allowed, since a pattern can still match the empty string
    // at the end.
    if (!e || !code || !subject || length < 0 || offset < 0 || offset > length)
        return -1;
    // A context of its own for each search keeps the limit local to the call and shares nothing
    // between threads.
    pcre2_match_context* context = Entry<FnMatchContextCreate>(e->matchContextCreate)(nullptr);
    if (!context)
        return -1;
    Entry<FnSetMatchLimit>(e->setMatchLimit)(context, matchLimit);
    int result = 0;
    {
        Match m(code, subject, static_cast<std::size_t>(length), 0, static_cast<std::size_t>(offset), context);
        if (m.Matched())
            result = fn(m);
        else if (m.Count() != PCRE2_ERROR_NOMATCH)
            result = -1;
    }
    Entry<FnMatchContextFree>(e->matchContextFree)(context);
    return result;
}

} // namespace

int RegExpSearch(const RegExpCode* code, const unsigned char* subject, int length, int offset, int* matchStart,
                 int* matchEnd, unsigned matchLimit)
{
    // The offset is passed on rather than added to the pointer, so lookbehinds see the earlier
    // bytes and positions count from the start of the subject: "b" in "abab" from offset 2 gives 3
    // and 4.
    return LimitedSearch(code, subject, length, offset, matchLimit, [&](const Match& m) {
        if (matchStart)
            *matchStart = static_cast<int>(m.Start(0));
        if (matchEnd)
            *matchEnd = static_cast<int>(m.End(0));
        return 1;
    });
}

int RegExpSearchGroup(const RegExpCode* code, const std::string& subject, int group, std::string& value,
                      unsigned matchLimit)
{
    value.clear();
    // LimitedSearch takes the length as an int.
    if (subject.size() > static_cast<std::size_t>(INT_MAX))
        return -1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(subject.data());
    return LimitedSearch(code, bytes, static_cast<int>(subject.size()), 0, matchLimit, [&](const Match& m) {
        // The sign is tested first because IsSet checks only the upper bound. Group 0 yields the
        // whole match.
        if (group < 0 || !m.IsSet(group))
            return 0;
        value.assign(subject, m.Start(group), m.End(group) - m.Start(group));
        return 1;
    });
}

long HexTextToLong(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The prefix is skipped only when a hex digit follows, so "0xg" reads as the single digit 0.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    long long v = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = text[i];
        // Setting bit 0x20 lowers the letter's case: 'B' becomes 'b', which gives 1 + 10 = 11.
        const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        v = v * 16 + d;
        // Clamping at each digit keeps v from overflowing however long the text is. The cap is
        // 2^31, one above INT_MAX, so that a negative number can still reach -2^31.
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        v = -v;
    // "FFFFFFFF" ends as 2147483647 and "-80000000" as -2147483648.
    if (v > INT_MAX)
        v = INT_MAX;
    return static_cast<long>(v);
}

int RegExpFormatRecord(const RegExpCode* code, const RegExpStudyData* /*study*/, const unsigned char* table,
                       int entrySize, int count, const unsigned char* subject, int length, std::ostream& out,
                       const std::string& separator, int* matchStart, int* matchEnd,
                       const std::vector<RegExpConversion>* conversions)
{
    auto write = [&](const Match& m, const NameTable& t) {
        for (int i = 0; i < t.count; ++i) {
            RegExpConversion c;
            // Conversions go by row of the name table, which is sorted by name, not by group
            // number. Rows past the end of the list keep the defaults and are written as raw text.
            if (conversions && i < static_cast<int>(conversions->size()))
                c = (*conversions)[i];
            const std::string bytes = GroupBytes(m, subject, t.Number(i));
            if (!c.hex) {
                out << bytes;
            } else {
                const int decimals = std::clamp(c.decimals, 0, 15);
                // Large enough for any double in fixed notation: 309 digits, a sign, a point and
                // 15 decimals.
                char buf[512];
                // "1F" with scale 0.1, bias 5 and 2 decimals is 31 * 0.1 + 5, written as 8.10. An
                // unset group reads as 0 and so writes the bias.
                const double v = static_cast<double>(HexTextToLong(bytes)) * c.scale + c.bias;
                // to_chars ignores the locale, so the decimal mark stays a point.
                const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
                out << std::string_view(buf, r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - buf) : 0);
            }
            // Written even after an empty field, so later fields keep their column.
            out << separator;
        }
        out << '\n';
    };
    return MatchBytes(code, table, entrySize, count, subject, length, matchStart, matchEnd, write);
}
