#pragma once
// The application's user flags: named positions with a time and a line.
#include "devices/UserFlagsRecord.h"

#include <mutex>
#include <string>
#include <vector>

struct UserFlag
{
    std::string name;
    double lon = 0;
    double lat = 0;
    double timeMs = 0;
    int line = -1;
    std::string dateText;
    std::string timeText;
    int kind = 0; // 0 GPS, 1 fish, 2 map point, 3 man over board
    double values[4] = {0, 0, 0, 0};
};

// Threads: Add and the readers may run on any thread (one lock).
class CUserFlags
{
public:
    int GetCount() const
    {
        std::lock_guard lock(m_lock);
        return static_cast<int>(m_flags.size());
    }
    // The texts, when given, are kept as they stand instead of being made from the time.
    void Add(const UserFlag& flag, int /*autosave*/)
    {
        std::lock_guard lock(m_lock);
        m_flags.push_back(flag);
        m_saved = 0;
    }
    std::vector<UserFlag> GetFlags() const
    {
        std::lock_guard lock(m_lock);
        return m_flags;
    }

    // Empties the list, which then counts as changed.
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_flags.clear();
        m_saved = 0;
    }
    // 1 while the list equals what was last saved or loaded.
    int IsSaved() const
    {
        std::lock_guard lock(m_lock);
        return m_saved;
    }
    // The survey file's form: the label font and one flags-text line per flag.
    void Store(UserFlagsRecord& record) const;
    // Replaces the list; lines that do not read are skipped.
    void Load(const UserFlagsRecord& record);

private:
    mutable std::mutex m_lock;
    std::vector<UserFlag> m_flags;
    UserFlagsRecord m_font; // the label font; its lines stay empty
    int m_saved = 1;
};
