/*
 * Keeps a fixed number of path slots, newest first, with an empty string for an unused slot. Add
 * and Remove shift entries but keep the slot count, which the index checks against m_size rely on.
 * Changes stay in memory until WriteList stores them.
 */
#include "RecentFileList.h"

#include "platform/Profile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

CRecentFileList::CRecentFileList(const std::string& section, const std::string& entryFormat, int size)
    : m_section(section), m_entryFormat(entryFormat), m_size(std::max(0, size)),
      m_names(static_cast<size_t>(m_size))
{
}

const std::string& CRecentFileList::operator[](int index) const
{
    static const std::string empty;
    return index >= 0 && index < m_size ? m_names[static_cast<size_t>(index)] : empty;
}

void CRecentFileList::Add(const std::string& path)
{
    if (m_size == 0 || path.empty())
        return;
    auto it = std::find(m_names.begin(), m_names.end(), path);
    // A new path takes over the last slot: with A, B, C, adding D rotates to C, A, B, then
    // overwrites C, giving D, A, B.
    if (it == m_names.end())
        it = m_names.end() - 1;
    std::rotate(m_names.begin(), it, it + 1);
    m_names.front() = path;
}

void CRecentFileList::Remove(int index)
{
    if (index < 0 || index >= m_size)
        return;
    m_names.erase(m_names.begin() + index);
    m_names.emplace_back();
}

std::string CRecentFileList::Key(int index) const
{
    char key[64];
    std::snprintf(key, sizeof key, m_entryFormat.c_str(), index + 1);
    return key;
}

void CRecentFileList::ReadList()
{
    for (int i = 0; i < m_size; ++i)
        m_names[static_cast<size_t>(i)] = GetProfileString(m_section, Key(i), "");
}

bool CRecentFileList::WriteList() const
{
    // the section is rewritten whole, so a shortened list leaves no old keys behind
    bool written = WritePrivateProfileString(m_section, nullptr, nullptr, GetAppProfilePath());
    // Later calls may change errno, so the first failure's value is held and restored at the end;
    // the remaining entries are still tried.
    int err = written ? 0 : errno;
    for (int i = 0; i < m_size; ++i)
        if (!m_names[static_cast<size_t>(i)].empty() &&
            !WriteProfileString(m_section, Key(i), m_names[static_cast<size_t>(i)]) && written) {
            written = false;
            err = errno;
        }
    errno = err;
    return written;
}
