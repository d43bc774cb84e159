#include "FileLock.h"

#include "Trace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock file, made when it is not there. -1 with errno when none can be
// made; with *standing set when something is at the name but cannot be opened
// as it is (a link, a file this user may not read). A file that went between
// the two opens, as its holder let go, is looked for again.
int OpenLockFile(const std::string& path, bool* standing)
{
    // Read-only is enough for flock, so the lock file of another user serves as
    // well. No link is followed (O_EXCL makes none either), and a FIFO at the
    // name does not hold the open until someone writes to it.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    *standing = false;
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            // whatever this user's umask says, other users must be able to open it
            ::fchmod(fd, 0644);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = ::open(path.c_str(), flags);
        if (fd >= 0 || errno != ENOENT) {
            *standing = fd < 0;
            return fd;
        }
    }
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

CFileLock::Result CFileLock::Lock(const std::string& lockPath)
{
    Unlock();
    for (;;) {
        bool standing = false;
        const int fd = OpenLockFile(lockPath, &standing);
        if (fd < 0) {
            Trace("CFileLock: %s %s (%s)\n", standing ? "cannot open" : "no lock file", lockPath.c_str(),
                  std::strerror(errno));
            return standing ? Result::Blocked : Result::Unavailable;
        }
        struct stat opened{};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            Trace("CFileLock: %s is not a plain file\n", lockPath.c_str());
            ::close(fd);
            return Result::Blocked;
        }
        if (s_betweenOpenAndLock)
            s_betweenOpenAndLock();
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return Result::Held;
            Trace("CFileLock: %s cannot be locked (%s)\n", lockPath.c_str(), std::strerror(error));
            return Result::Unavailable;
        }
        // A holder that let go between the open and the lock removed the file:
        // the name then leads to a newer lock file, or to none, and this one
        // locks nothing anybody else sees.
        struct stat named{};
        if (::lstat(lockPath.c_str(), &named) == 0 && SameFile(named, opened)) {
            m_fd = fd;
            m_path = lockPath;
            return Result::Locked;
        }
        ::close(fd);
    }
}

void CFileLock::Unlock()
{
    if (m_fd < 0)
        return;
    // Removed while it is still locked, and only while the name still leads to
    // it: whoever opens it from now on finds it gone once locked, and tries again.
    struct stat held{}, named{};
    if (::fstat(m_fd, &held) == 0 && ::lstat(m_path.c_str(), &named) == 0 && SameFile(held, named))
        ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}
