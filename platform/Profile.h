#pragma once
// Private-profile (INI) files with the Windows semantics: sections and keys match
// without regard to case, the first match wins, lines the program does not touch
// keep their text and order, a new key goes to the end of its section, a new
// section to the end of the file, and every write replaces the file atomically.
#include "WinTypes.h"

#include <string>
#include <vector>

class CProfileFile
{
public:
    CProfileFile() = default;
    explicit CProfileFile(std::string path); // loads the file when it exists

    bool Load();        // false when the file cannot be read (the view is then empty)
    bool Save() const;  // atomic rewrite; false on failure
    const std::string& Path() const { return m_path; }

    bool HasSection(const std::string& section) const;
    bool HasKey(const std::string& section, const std::string& key) const;
    std::string GetString(const std::string& section, const std::string& key, const std::string& def) const;
    // GetPrivateProfileInt: leading blanks, optional sign, decimal digits; text that
    // does not begin with a number gives 0; a missing key gives def.
    int GetInt(const std::string& section, const std::string& key, int def) const;

    void WriteString(const std::string& section, const std::string& key, const std::string& value);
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
};

// One-shot access in the Win32 form; each write loads and rewrites the file.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& file);
int GetPrivateProfileInt(const std::string& section, const std::string& key, int def, const std::string& file);
// value == nullptr deletes the key; an empty key deletes the whole section.
BOOL WritePrivateProfileString(const std::string& section, const std::string& key, const char* value,
                               const std::string& file);

// The application's profile file (the class library's profile name).
void SetAppProfilePath(const std::string& path);
std::string GetAppProfilePath();
std::string GetProfileString(const std::string& section, const std::string& key, const std::string& def = "");
int GetProfileInt(const std::string& section, const std::string& key, int def);
BOOL WriteProfileString(const std::string& section, const std::string& key, const std::string& value);
BOOL WriteProfileInt(const std::string& section, const std::string& key, int value);
