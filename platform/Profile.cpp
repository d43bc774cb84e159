/*
 * Keeps an INI file as a list of its lines, each marked as a header, a key or neither, so that an
 * edit leaves the other lines alone. Load fills the list, lookups go from section name to header
 * index to key line, and Save writes the whole list back. The one-shot functions build a
 * CProfileFile per call under the file lock, which CProfileFile itself does not take. Code that
 * loads, edits and saves by itself needs LockProfileFiles around all three, and must release it
 * before calling a one-shot function, because the mutex is not recursive.
 */
#include "Profile.h"

#include "File.h"
#include "Trace.h"

#include <cctype>
#include <fcntl.h>
#include <set>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// The casts are needed because tolower is undefined for negative char values, which bytes of UTF-8
// text can be.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::mutex g_appProfileMutex;
std::string g_appProfilePath;

// Profile files are read and rewritten whole; one lock keeps two writers from
// interleaving their read-modify-write cycles inside this process.
std::mutex& FileMutex()
{
    static std::mutex m;
    return m;
}

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// A file that cannot be read would be reported on every save: once is enough.
void TraceUnreadableOnce(const std::string& path)
{
    // A lock of its own, because CProfileFile can be used with or without the file lock held.
    static std::mutex m;
    static std::set<std::string> reported;
    std::lock_guard lock(m);
    if (reported.insert(path).second)
        Trace("Profile %s exists but cannot be read: it is left as it is and not written\n", path.c_str());
}

// The whole file; ENOENT in err when it does not exist.
bool ReadWholeFile(const std::string& path, std::string& out, int& err)
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the file sets err to 0. After a read error the part already read stays in
        // out, but the false result makes Load ignore it.
        err = n < 0 ? errno : 0;
        break;
    }
    ::close(fd);
    return err == 0;
}

} // namespace

std::unique_lock<std::mutex> LockProfileFiles() { return std::unique_lock(FileMutex()); }

CProfileFile::CProfileFile(std::string path) : m_path(std::move(path)) { Load(); }

bool CProfileFile::Load()
{
    m_lines.clear();
    m_bom = false;
    m_readError = 0;
    std::string bytes;
    int err = 0;
    if (!ReadWholeFile(m_path, bytes, err)) {
        // A missing file leaves m_readError at 0, so Save may create it; another error blocks Save
        // until a later Load clears it.
        if (err != ENOENT && !m_path.empty()) {
            m_readError = err;
            TraceUnreadableOnce(m_path);
        }
        return false;
    }
    if (bytes.compare(0, 3, kUtf8Bom) == 0) {
        m_bom = true;
        bytes.erase(0, 3);
    }
    std::istringstream in(bytes);
    std::string raw;
    while (std::getline(in, raw)) {
        // Save ends each line with "\r\n", so a kept '\r' would be doubled.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        Line l;
        l.text = raw;
        std::string t = Trim(raw);
        if (!t.empty() && t.front() == '[') {
            size_t close = t.find(']');
            l.isSection = true;
            // A header without ']' takes the rest of the line as its name. For "[Boat]" close is
            // 5, and the four characters from position 1 are the name.
            l.section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        } else if (!t.empty() && t.front() != ';') {
            // The first '=' splits the line; a line without one is kept as text, but no key lookup
            // finds it.
            size_t eq = t.find('=');
            if (eq != std::string::npos) {
                l.isKey = true;
                l.key = Trim(t.substr(0, eq));
            }
        }
        m_lines.push_back(std::move(l));
    }
    return true;
}

bool CProfileFile::Save() const
{
    if (m_path.empty()) {
        errno = ENOENT;
        return false;
    }
    // Writing now would replace the unread contents with just the lines added since.
    if (m_readError) {
        TraceUnreadableOnce(m_path);
        errno = m_readError;
        return false;
    }
    std::string out = m_bom ? kUtf8Bom : "";
    for (const Line& l : m_lines) {
        out += l.text;
        out += "\r\n";
    }
    // Two savers never share a temporary, and a power cut leaves the old
    // file or the new one, never an empty one.
    return WriteFileAtomically(m_path, out.data(), out.size());
}

// The line indices returned here hold only until the next insert or erase, so each method looks
// them up afresh.
int CProfileFile::FindSection(const std::string& section) const
{
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].isSection && SameName(m_lines[i].section, section))
            return static_cast<int>(i);
    return -1;
}

// Gives the index one past the section's last line: the next header, or the size of the list.
// Callers check for -1 first, which would start the search at the top of the file.
int CProfileFile::SectionEnd(int sectionLine) const
{
    size_t i = static_cast<size_t>(sectionLine) + 1;
    while (i < m_lines.size() && !m_lines[i].isSection)
        ++i;
    return static_cast<int>(i);
}

int CProfileFile::FindKey(int sectionLine, const std::string& key) const
{
    const int end = SectionEnd(sectionLine);
    for (int i = sectionLine + 1; i < end; ++i)
        if (m_lines[static_cast<size_t>(i)].isKey && SameName(m_lines[static_cast<size_t>(i)].key, key))
            return i;
    return -1;
}

bool CProfileFile::HasSection(const std::string& section) const { return FindSection(section) >= 0; }

bool CProfileFile::HasKey(const std::string& section, const std::string& key) const
{
    int s = FindSection(section);
    return s >= 0 && FindKey(s, key) >= 0;
}

std::string CProfileFile::GetString(const std::string& section, const std::string& key, const std::string& def) const
{
    int s = FindSection(section);
    if (s < 0)
        return def;
    int k = FindKey(s, key);
    if (k < 0)
        return def;
    const std::string& text = m_lines[static_cast<size_t>(k)].text;
    std::string value = Trim(text.substr(text.find('=') + 1));
    // Windows strips one pair of enclosing quotes
    if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\'')))
        value = value.substr(1, value.size() - 2);
    return value;
}

int CProfileFile::GetInt(const std::string& section, const std::string& key, int def) const
{
    // Needed because a missing key gives def, while an empty value gives 0.
    if (!HasKey(section, key))
        return def;
    std::string v = GetString(section, key, "");
    size_t i = 0;
    bool neg = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+'))
        neg = v[i++] == '-';
    long long n = 0;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) {
        n = n * 10 + (v[i++] - '0');
        // Capped in each round, so that n * 10 plus a digit cannot overflow. The cast below keeps
        // 32 bits: "4294967295" comes back as -1, and "12 m" as 12.
        if (n > 0xFFFFFFFFLL)
            n = 0xFFFFFFFFLL;
    }
    return static_cast<int>(static_cast<unsigned int>(neg ? -n : n));
}

bool CProfileFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        return false;
    // Marked as Load marks a key line, so that lookups find the key before the file is saved and
    // read again.
    Line kl;
    kl.isKey = true;
    kl.key = key;
    kl.text = key + "=" + value;
    int s = FindSection(section);
    if (s < 0) {
        Line sl;
        sl.isSection = true;
        sl.section = section;
        sl.text = "[" + section + "]";
        m_lines.push_back(sl);
        m_lines.push_back(kl);
        return true;
    }
    int k = FindKey(s, key);
    if (k >= 0) {
        // keep the key as the file spelt it
        const std::string stored = m_lines[static_cast<size_t>(k)].key;
        kl.key = stored;
        // The whole line is built anew: "Speed = 5" written with 7 becomes "Speed=7".
        kl.text = stored + "=" + value;
        m_lines[static_cast<size_t>(k)] = kl;
        return true;
    }
    // after the section's last non-blank line, so blank separators stay behind it
    int end = SectionEnd(s);
    int at = end;
    // With the header at 0, a key at 1, a blank at 2 and the next header at 3, at goes from 3 to
    // 2. The bound on s keeps the new key below its header when the section holds only blanks.
    while (at - 1 > s && Trim(m_lines[static_cast<size_t>(at - 1)].text).empty())
        --at;
    m_lines.insert(m_lines.begin() + at, kl);
    return true;
}

void CProfileFile::WriteInt(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void CProfileFile::DeleteKey(const std::string& section, const std::string& key)
{
    int s = FindSection(section);
    if (s < 0)
        return;
    // Only the first match goes; a later line with the same key in the section then becomes the
    // one that is found.
    int k = FindKey(s, key);
    if (k >= 0)
        m_lines.erase(m_lines.begin() + k);
}

void CProfileFile::DeleteSection(const std::string& section)
{
    int s = FindSection(section);
    if (s < 0)
        return;
    // Comments and blank lines up to the next header go with the section.
    m_lines.erase(m_lines.begin() + s, m_lines.begin() + SectionEnd(s));
}

std::vector<std::string> CProfileFile::SectionNames() const
{
    std::vector<std::string> names;
    for (const Line& l : m_lines)
        if (l.isSection)
            names.push_back(l.section);
    return names;
}

std::vector<std::string> CProfileFile::KeyNames(const std::string& section) const
{
    std::vector<std::string> names;
    int s = FindSection(section);
    if (s < 0)
        return names;
    const int end = SectionEnd(s);
    for (int i = s + 1; i < end; ++i)
        if (m_lines[static_cast<size_t>(i)].isKey)
            names.push_back(m_lines[static_cast<size_t>(i)].key);
    return names;
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                                    const std::string& file)
{
    std::lock_guard lock(FileMutex());
    // Parses the file anew on each call, so a change made by another process is seen; a missing or
    // unreadable file gives def.
    return CProfileFile(file).GetString(section, key, def);
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int def, const std::string& file)
{
    std::lock_guard lock(FileMutex());
    return CProfileFile(file).GetInt(section, key, def);
}

BOOL WritePrivateProfileString(const std::string& section, const std::string& key, const char* value,
                               const std::string& file)
{
    std::lock_guard lock(FileMutex());
    CProfileFile p(file);
    // A delete is followed by a save even when the key was not there.
    if (!value)
        p.DeleteKey(section, key);
    else if (!p.WriteString(section, key, value))
        return FALSE;
    return p.Save() ? TRUE : FALSE;
}

// Typed for nullptr, so that a null key chooses this overload and no std::string is made from a
// null pointer.
BOOL WritePrivateProfileString(const std::string& section, std::nullptr_t, std::nullptr_t, const std::string& file)
{
    std::lock_guard lock(FileMutex());
    CProfileFile p(file);
    p.DeleteSection(section);
    return p.Save() ? TRUE : FALSE;
}

void SetAppProfilePath(const std::string& path)
{
    std::lock_guard lock(g_appProfileMutex);
    g_appProfilePath = path;
}

std::string GetAppProfilePath()
{
    std::lock_guard lock(g_appProfileMutex);
    // Returns a copy, so the path lock is released before the file lock is taken. Until a path is
    // set it is empty: reads give the default and writes give FALSE.
    return g_appProfilePath;
}

std::string GetProfileString(const std::string& section, const std::string& key, const std::string& def)
{
    return GetPrivateProfileString(section, key, def, GetAppProfilePath());
}

int GetProfileInt(const std::string& section, const std::string& key, int def)
{
    return GetPrivateProfileInt(section, key, def, GetAppProfilePath());
}

BOOL WriteProfileString(const std::string& section, const std::string& key, const std::string& value)
{
    // c_str is never null, so an empty value writes "key=" instead of deleting the key.
    return WritePrivateProfileString(section, key, value.c_str(), GetAppProfilePath());
}

BOOL WriteProfileInt(const std::string& section, const std::string& key, int value)
{
    return WriteProfileString(section, key, std::to_string(value));
}
