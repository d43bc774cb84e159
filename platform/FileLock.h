#pragma once
// An exclusive lock that every process on the machine sees, whoever started it
// and in whatever session, and that ends with the process holding it: flock on
// a lock file of its own. The lock file is only opened to be locked, read-only,
// never written, and never through a link or anything but a plain file, so one
// planted at its name by someone else leads nowhere; a new lock file is readable
// by everyone, so other users' processes can lock it too. The holder removes it
// as it lets go.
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
        Unavailable, // no lock could be made there (read-only folder, not a plain file, ...)
    };

    CFileLock() = default;
    ~CFileLock() { Unlock(); }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Lets any lock this object holds go first.
    Result Lock(const std::string& lockPath);
    void Unlock();
    bool IsLocked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::string m_path;
};
