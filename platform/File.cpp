#include "File.h"

#include "Paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* CauseText(int cause)
{
    switch (cause) {
    case CFileException::fileNotFound: return "file not found";
    case CFileException::badPath: return "bad path";
    case CFileException::tooManyOpenFiles: return "too many open files";
    case CFileException::accessDenied: return "access denied";
    case CFileException::invalidFile: return "invalid file";
    case CFileException::badSeek: return "bad seek";
    case CFileException::hardIO: return "hardware I/O error";
    case CFileException::diskFull: return "disk full";
    case CFileException::endOfFile: return "end of file";
    default: return "file error";
    }
}

// What open(2) gives a new file asked for with 0666: the user's umask taken
// off. The mask is read, not set: setting it would race with other threads.
mode_t NewFileMode()
{
    mode_t mask = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        std::fclose(f);
    }
    return 0666 & ~mask;
}

// The folder a link's relative target counts from: everything before the
// last '/' (a backslash is part of a name here).
std::string LinkFolder(const std::string& link)
{
    const std::size_t slash = link.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : link.substr(0, slash);
}

// A link that another user put into a folder everyone may write and only its
// owners may clean up (/tmp and the like) is not followed: the system refuses
// to open a file through such a link for the same reason, else anyone could
// make the program write wherever the planted link points.
bool PlantedByAnotherUser(const std::string& link, const struct stat& linkStat)
{
    struct stat folder{};
    if (::stat(LinkFolder(link).c_str(), &folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return shared && linkStat.st_uid != ::geteuid() && linkStat.st_uid != folder.st_uid;
}

// What replacing path replaces: path itself, or the file a link there names,
// so the link stays (target gets that file's real path, st what it is).
// 1 when something stands at target; 0 when nothing does, target then being
// where the new file goes: path, or, with throughLinkToNothing, where a link
// to nothing points, as writing through that link makes it. -1 with errno
// when the links cannot be followed, and for a link to nothing otherwise;
// target is then the name where they stopped.
int ReplacedFile(const std::string& path, std::string& target, struct stat& st, bool throughLinkToNothing)
{
    target = path;
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    std::string name = path;
    const auto stopAt = [&](int err) {
        target = name;
        errno = err;
        return -1;
    };
    for (int links = 0; S_ISLNK(st.st_mode); ++links) {
        if (links == 40 || PlantedByAnotherUser(name, st))
            return stopAt(links == 40 ? ELOOP : EACCES);
        std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
        const ssize_t n = ::readlink(name.c_str(), to.data(), to.size());
        if (n < 0)
            return stopAt(errno);
        if (static_cast<std::size_t>(n) >= to.size())
            return stopAt(ENAMETOOLONG); // the link changed while it was read
        if (n == 0)
            return stopAt(ENOENT);
        to.resize(static_cast<std::size_t>(n));
        name = to.front() == '/' ? to : LinkFolder(name) + "/" + to;
        if (::lstat(name.c_str(), &st) != 0) {
            const int err = errno;
            if (err != ENOENT || !throughLinkToNothing)
                return stopAt(err);
            target = name;
            return 0;
        }
    }
    if (name == path)
        return 1;
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (!resolved || ::stat(resolved, &st) != 0) {
        const int err = errno;
        std::free(resolved);
        return stopAt(err);
    }
    target = resolved;
    std::free(resolved);
    return 1;
}

} // namespace

CFileException::CFileException(int cause, int osError, std::string fileName)
    : CException(std::string(CauseText(cause)) + (fileName.empty() ? "" : ": " + fileName) +
                 (osError ? std::string(" (") + std::strerror(osError) + ")" : "")),
      m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName))
{
}

int CFileException::CauseFromErrno(int err)
{
    switch (err) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return accessDenied;
    case EBADF: return invalidFile;
    case ESPIPE:
    case EINVAL: return badSeek;
    case EIO: return hardIO;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return diskFull;
    default: return genericException;
    }
}

CFile::CFile(const std::string& path, UINT openFlags)
{
    CFileException error(CFileException::none, 0, path);
    if (!Open(path, openFlags, &error))
        throw error;
}

CFile::~CFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_tempPath.empty())
        PutReplacementFile(m_tempPath, m_target, false);
}

bool CFile::Open(const std::string& path, UINT openFlags, CFileException* error)
{
    Close();
    m_writeError = 0;
    int fd;
    if (openFlags & modeReplace) {
        fd = OpenReplacement(path, m_target, m_tempPath);
    } else {
        int flags = O_CLOEXEC;
        switch (openFlags & 3) {
        case modeWrite: flags |= O_WRONLY; break;
        case modeReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
        }
        if (openFlags & modeCreate) {
            flags |= O_CREAT;
            if (!(openFlags & modeNoTruncate))
                flags |= O_TRUNC;
        }
        fd = OpenWithoutWaiting(path, flags);
    }
    if (fd >= 0) {
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            fd = -1;
            errno = EISDIR;
        }
    }
    if (fd < 0) {
        if (error)
            *error = CFileException(CFileException::CauseFromErrno(errno), errno, path);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void CFile::Close()
{
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    m_fd = -1;
    if (m_tempPath.empty()) {
        if (::close(fd) != 0 && errno != EINTR)
            ThrowErrno(errno); // delayed write errors surface here on some file systems
        return;
    }
    int err = std::exchange(m_writeError, 0);
    // What the new file says must be on the disk before its name stands for the old one.
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && errno != EINTR && !err)
        err = errno;
    if (!PutReplacementFile(std::exchange(m_tempPath, {}), m_target, err == 0))
        ThrowErrno(err ? err : errno);
}

void CFile::ThrowErrno(int err) const
{
    throw CFileException(CFileException::CauseFromErrno(err), err, m_path);
}

void CFile::ThrowWriteErrno(int err)
{
    if (!m_writeError)
        m_writeError = err;
    ThrowErrno(err);
}

UINT CFile::Read(void* buffer, UINT count)
{
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_path);
    auto* p = static_cast<char*>(buffer);
    UINT done = 0;
    while (done < count) {
        ssize_t n = ::read(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno);
        }
        if (n == 0)
            break;
        done += static_cast<UINT>(n);
    }
    return done;
}

void CFile::Write(const void* buffer, UINT count)
{
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_path);
    const auto* p = static_cast<const char*>(buffer);
    UINT done = 0;
    while (done < count) {
        ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowWriteErrno(errno);
        }
        if (n == 0)
            ThrowWriteErrno(ENOSPC);
        done += static_cast<UINT>(n);
    }
}

void CFile::Flush()
{
    if (m_fd >= 0 && ::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
        ThrowWriteErrno(errno);
}

std::uint64_t CFile::Seek(std::int64_t offset, UINT from)
{
    int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (r < 0)
        ThrowErrno(errno);
    return static_cast<std::uint64_t>(r);
}

std::uint64_t CFile::GetPosition() const
{
    off_t r = ::lseek(m_fd, 0, SEEK_CUR);
    if (r < 0)
        ThrowErrno(errno);
    return static_cast<std::uint64_t>(r);
}

std::uint64_t CFile::GetLength() const
{
    struct stat st{};
    if (::fstat(m_fd, &st) != 0)
        ThrowErrno(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

std::string CFile::GetFileName() const { return FileNameOf(GetFilePath()); }

UINT CMemFile::Read(void* buffer, UINT count)
{
    std::size_t left = m_pos < m_data.size() ? m_data.size() - m_pos : 0;
    std::size_t n = std::min<std::size_t>(count, left);
    if (n)
        std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return static_cast<UINT>(n);
}

void CMemFile::Write(const void* buffer, UINT count)
{
    if (m_pos + count > m_data.size())
        m_data.resize(m_pos + count);
    if (count)
        std::memcpy(m_data.data() + m_pos, buffer, count);
    m_pos += count;
}

std::uint64_t CMemFile::Seek(std::int64_t offset, UINT from)
{
    std::int64_t base = from == current ? static_cast<std::int64_t>(m_pos)
                        : from == end   ? static_cast<std::int64_t>(m_data.size())
                                        : 0;
    std::int64_t to = base + offset;
    if (to < 0)
        throw CFileException(CFileException::badSeek, EINVAL, {});
    m_pos = static_cast<std::size_t>(to);
    return m_pos;
}

std::vector<std::uint8_t> CMemFile::Detach()
{
    std::vector<std::uint8_t> out;
    out.swap(m_data);
    m_pos = 0;
    return out;
}

int CreateReplacementFile(const std::string& target, std::string& tempPath)
{
    // mkostemp opens with O_EXCL: a name that stands already, a link included,
    // is never opened.
    tempPath = target + ".part-XXXXXX";
    const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st{};
    ::fchmod(fd, ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : NewFileMode());
    return fd;
}

bool PutReplacementFile(const std::string& tempPath, const std::string& target, bool whole)
{
    if (whole && std::rename(tempPath.c_str(), target.c_str()) == 0)
        return true;
    const int err = errno;
    ::unlink(tempPath.c_str());
    errno = err;
    return false;
}

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size)
{
    // Renaming over a link would leave the file it names as it was, and the
    // survey or settings it holds reachable by two names as two files.
    std::string target;
    struct stat st{};
    const int found = ReplacedFile(path, target, st, true);
    if (found < 0)
        return false;
    if (found && target != path && !S_ISREG(st.st_mode)) {
        // what a link names that is no file (a device, a folder) is never renamed over
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    std::string tmp;
    const int fd = CreateReplacementFile(target, tmp);
    if (fd < 0)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    int err = 0;
    while (!err && done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            err = errno;
    }
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    errno = err;
    return PutReplacementFile(tmp, target, err == 0);
}

std::string FileWrittenThrough(const std::string& path)
{
    const int err = errno;
    std::string target;
    struct stat st{};
    ReplacedFile(path, target, st, true);
    if (target != path) {
        // A relative link leaves "folder/../" in the name: the folders that
        // stand are named as they are, the missing rest as the link gives it.
        std::error_code ec;
        const std::filesystem::path shown = std::filesystem::weakly_canonical(target, ec);
        if (!ec && !shown.empty())
            target = shown.string();
    }
    errno = err;
    return target;
}

bool ReplaceFileWith(const std::string& path, const std::string& bytes)
{
    try {
        CFile file;
        if (!file.Open(path, CFile::modeReplace))
            return false;
        file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
        file.Close();
        return true;
    } catch (const CFileException& e) {
        errno = e.m_lOsError;
        return false;
    }
}

int OpenReplacement(const std::string& path, std::string& target, std::string& tempPath)
{
    tempPath.clear();
    target = path;
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Renaming over a link would put a plain file in its place. A link to
    // nothing is no file the user chose to write.
    struct stat st{};
    const int found = ReplacedFile(path, target, st, false);
    if (found < 0)
        return -1;
    if (found) {
        if (!S_ISREG(st.st_mode))
            return OpenWithoutWaiting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
        // Only the folder's rights count for a rename: a file the user may
        // not write stays as it is.
        if (::access(target.c_str(), W_OK) != 0)
            return -1;
    }
    const int fd = CreateReplacementFile(target, tempPath);
    if (fd < 0)
        tempPath.clear();
    return fd;
}

int OpenWithoutWaiting(const std::string& path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_NONBLOCK, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 && !(flags & O_NONBLOCK)) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
    }
    return fd;
}
