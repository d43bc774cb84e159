#pragma once
// The application's user flags: named positions with a time and a line.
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
    }
    std::vector<UserFlag> GetFlags() const
    {
        std::lock_guard lock(m_lock);
        return m_flags;
    }

private:
    mutable std::mutex m_lock;
    std::vector<UserFlag> m_flags;
};
