#pragma once
// Private-profile (INI) files with the Windows semantics: sections and keys match
// without regard to case, the first match wins, lines the program does not touch
// keep their text and order, a new key goes to the end of its section, a new
// section to the end of the file, and every write replaces the file atomically.
// A UTF-8 byte-order mark (a file saved by a text editor) is skipped and kept.
// Only a file that does not exist starts empty: one that exists but cannot be
// read is never replaced, so a write cannot shrink it to the new key alone.
#include "WinTypes.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class CProfileFile
{
public:
    CProfileFile() = default;
    explicit CProfileFile(std::string path); // loads the file when it exists

    bool Load();        // false when the file cannot be read (the view is then empty)
    // Atomic rewrite; false, with errno, on failure, and when the file exists
    // but Load could not read it (traced once per file; errno then says why
    // it could not be read).
    bool Save() const;
    const std::string& Path() const { return m_path; }

    bool HasSection(const std::string& section) const;
    bool HasKey(const std::string& section, const std::string& key) const;
    std::string GetString(const std::string& section, const std::string& key, const std::string& def) const;
    // GetPrivateProfileInt: leading blanks, optional sign, decimal digits; text that
    // does not begin with a number gives 0; a missing key gives def.
    int GetInt(const std::string& section, const std::string& key, int def) const;

    // A line break in the section, key or value would become a line of its own on
    // the next reading: such a write is refused (false) and changes nothing.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInt(const std::string& section, const std::string& key, int value);
    void DeleteKey(const std::string& section, const std::string& key);
    void DeleteSection(const std::string& section);

    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(const std::string& section) const;

private:
    struct Line
    {
        std::string text;    // the line as stored, without its line end
        std::string section; // the section header's name, for header lines
        std::string key;     // the key, for key lines
        bool isSection = false;
        bool isKey = false;
    };
    int FindSection(const std::string& section) const;
    int FindKey(int sectionLine, const std::string& key) const;
    int SectionEnd(int sectionLine) const;

    std::string m_path;
    std::vector<Line> m_lines;
    bool m_bom = false;
    int m_readError = 0; // exists, but could not be read: the errno of the read
};

// Held by every read-modify-write of a profile file in this process, so two
// writers cannot each rewrite the file from an old reading.
std::unique_lock<std::mutex> LockProfileFiles();

// One-shot access in the Win32 form; each write loads and rewrites the file.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& file);
int GetPrivateProfileInt(const std::string& section, const std::string& key, int def, const std::string& file);
// value == nullptr deletes the key. An empty key is a key like any other; only
// "no key" (the overload below) deletes the section.
BOOL WritePrivateProfileString(const std::string& section, const std::string& key, const char* value,
                               const std::string& file);
BOOL WritePrivateProfileString(const std::string& section, std::nullptr_t noKey, std::nullptr_t noValue,
                               const std::string& file);

// The application's profile file (the class library's profile name).
void SetAppProfilePath(const std::string& path);
std::string GetAppProfilePath();
std::string GetProfileString(const std::string& section, const std::string& key, const std::string& def = "");
int GetProfileInt(const std::string& section, const std::string& key, int def);
BOOL WriteProfileString(const std::string& section, const std::string& key, const std::string& value);
BOOL WriteProfileInt(const std::string& section, const std::string& key, int value);
