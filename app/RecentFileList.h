#pragma once
// The recent-file list of the class library: section "Recent File List", keys
// "File1".."FileN", newest first.
#include <string>
#include <vector>

class CRecentFileList
{
public:
    CRecentFileList(const std::string& section, const std::string& entryFormat, int size);

    int GetSize() const { return m_size; }
    const std::string& operator[](int index) const;
    // Moves path to the top (an equal entry is removed first); the oldest drops off.
    void Add(const std::string& path);
    void Remove(int index);
    void ReadList();        // from the application's profile
    // Replaces the section with the non-empty entries; false, with the errno
    // of the first write that failed, when one did.
    bool WriteList() const;

private:
    std::string Key(int index) const;

    std::string m_section;
    std::string m_entryFormat;
    int m_size;
    std::vector<std::string> m_names;
};
