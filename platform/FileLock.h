#pragma once
// An exclusive lock that every process on the machine sees, whoever started it
// and in whatever session, and that ends with the process holding it: flock on
// a lock file of its own. The lock file is only opened to be locked, read-only,
// never written, and never through a link or anything but a plain file, so one
// planted at its name by someone else leads nowhere: it blocks the lock, which
// the caller hears. A new lock file is readable by everyone, so other users'
// processes can lock it too. The holder removes it as it lets go.
// One thread uses an object at a time; objects in threads of one process
// exclude each other as processes do.
#include <string>

class CFileLock
{
public:
    enum class Result
    {
        Locked,      // held by this object now
        Held,        // another holder has it
        Unavailable, // no lock file can be made there (read-only folder, no folder)
        // Something stands at the name that cannot be locked: a folder, a
        // pipe, a link, a file this user may not read.
        Blocked,
    };

    CFileLock() = default;
    ~CFileLock() { Unlock(); }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Lets any lock this object holds go first. A lock file that a holder
    // removes while this opens it is tried again.
    Result Lock(const std::string& lockPath);
    void Unlock();
    bool IsLocked() const { return m_fd >= 0; }

    // Tests only: called in Lock between opening the lock file and locking it,
    // where a holder may let go and another take a new file. Set while no
    // object locks.
    static inline void (*s_betweenOpenAndLock)() = nullptr;

private:
    int m_fd = -1;
    std::string m_path;
};
