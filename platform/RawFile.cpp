/*
 * Appends records through one write-only descriptor and renames files to names not yet taken. Open
 * seeks to the end once; from then on the descriptor's own offset carries the position, and Write
 * uses it to cut off a partial record. Failures are reported through errno.
 */
#include "RawFile.h"

#include "WinTypes.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool CRawFile::Open(const std::string& path, int creationMode)
{
    Close();
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (creationMode == CREATE_ALWAYS)
        flags |= O_TRUNC;
    m_fd = ::open(path.c_str(), flags, 0644);
    if (m_fd < 0)
        return false;
    // O_APPEND is not set, so without this seek a kept file would be overwritten from offset 0.
    if (::lseek(m_fd, 0, SEEK_END) < 0) {
        // Closing may change errno, so the seek's reason is saved across it.
        const int err = errno;
        Close();
        errno = err;
        return false;
    }
    return true;
}

void CRawFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool CRawFile::Write(const void* data, std::size_t length)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, p + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so it is reported as a full disk.
        const int err = n < 0 ? errno : ENOSPC;
        // A torn record would make the next record start mid-line. The record
        // began where the written part of it ends, less that part.
        if (done > 0) {
            // With 100 bytes on file and 30 of 50 written, end is 130 and start 100. ftruncate
            // leaves the offset at 130, so it is moved back too, or the next record would follow a
            // gap of zeros.
            const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
            const off_t start = end - static_cast<off_t>(done);
            if (end >= 0 && start >= 0 && ::ftruncate(m_fd, start) == 0)
                ::lseek(m_fd, start, SEEK_SET);
        }
        errno = err;
        return false;
    }
    return true;
}

bool CRawFile::Sync()
{
    return m_fd >= 0 && ::fdatasync(m_fd) == 0;
}

std::uint64_t CRawFile::GetLength() const
{
    struct stat st{};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::string NumberedPeriodText(std::string period, int copy)
{
    if (copy > 1)
        period.insert(period.empty() || period.back() != '.' ? period.size() : period.size() - 1,
                      "-" + std::to_string(copy));
    return period;
}

std::string RenameToFreePeriodName(const std::string& from, const std::function<std::string(int copy)>& nameOf)
{
    for (int copy = 1; copy <= PERIOD_COPY_LIMIT; ++copy) {
        const std::string name = nameOf(copy);
        if (RenameNoReplace(from, name))
            return name;
        // Only a taken name is worth trying the next number.
        if (errno != EEXIST)
            return {};
    }
    return {};
}
