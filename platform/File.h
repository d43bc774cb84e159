#pragma once
// Binary files for archives: a file on disk (CFile) or bytes in memory (CMemFile).
// Errors are thrown as CFileException (by value; catch by reference).
#include "WinTypes.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <sys/types.h>

class CException : public std::exception
{
public:
    const char* what() const noexcept override { return m_message.c_str(); }
    virtual std::string GetErrorMessage() const { return m_message; }

protected:
    explicit CException(std::string message) : m_message(std::move(message)) {}
    std::string m_message;
};

class CFileException : public CException
{
public:
    enum
    {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        badSeek,
        hardIO,
        diskFull,
        endOfFile,
    };
    CFileException(int cause, int osError, std::string fileName);
    static int CauseFromErrno(int err);

    int m_cause;
    int m_lOsError;
    std::string m_strFileName;
};

class CFile
{
public:
    enum OpenFlags : UINT
    {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000, // sharing modes are accepted and ignored
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,     // create, truncating unless modeNoTruncate
        modeNoTruncate = 0x2000,
        typeText = 0x4000,       // no translation here: see CTextFile for text files
        typeBinary = 0x8000,
        // Writes a new file that takes the place of the one at path only at a
        // Close that finds every write whole, as CTextFile::modeReplace does
        // (see OpenReplacement); leaving the file without Close, or after a
        // write that threw, keeps the earlier one. Implies modeCreate | modeWrite.
        modeReplace = 0x100000,
    };
    enum SeekPosition
    {
        begin = 0,
        current = 1,
        end = 2
    };

    CFile() = default;
    // Throws CFileException when the file cannot be opened.
    CFile(const std::string& path, UINT openFlags);
    // A file opened with modeReplace and not closed is dropped: the earlier one stays.
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // False when the file cannot be opened; the reason goes to *error when given.
    // A file that is no regular file (a pipe, a device) opens without waiting
    // for a peer: a pipe nobody reads is refused.
    virtual bool Open(const std::string& path, UINT openFlags, CFileException* error = nullptr);
    // Throws when what was written may not be on the disk; with modeReplace
    // the earlier file then stays.
    virtual void Close();
    virtual bool IsOpen() const { return m_fd >= 0; }

    // Returns the bytes read: fewer than asked only at the end of the file.
    virtual UINT Read(void* buffer, UINT count);
    // Writes everything or throws.
    virtual void Write(const void* buffer, UINT count);
    virtual void Flush();
    virtual std::uint64_t Seek(std::int64_t offset, UINT from);
    virtual std::uint64_t GetPosition() const;
    virtual std::uint64_t GetLength() const;

    virtual std::string GetFilePath() const { return m_path; }
    std::string GetFileName() const; // the name after the last separator

private:
    [[noreturn]] void ThrowErrno(int err) const;
    [[noreturn]] void ThrowWriteErrno(int err);
    int m_fd = -1;
    std::string m_path;
    // modeReplace: the new file beside the one it replaces, and the error of
    // the first write to it that failed.
    std::string m_tempPath;
    std::string m_target;
    int m_writeError = 0;
};

// A growing byte buffer behaving as a file, for archives kept in memory.
class CMemFile : public CFile
{
public:
    CMemFile() = default;
    explicit CMemFile(std::vector<std::uint8_t> bytes) : m_data(std::move(bytes)) {}

    bool Open(const std::string&, UINT, CFileException* = nullptr) override { return true; }
    void Close() override {}
    bool IsOpen() const override { return true; }
    UINT Read(void* buffer, UINT count) override;
    void Write(const void* buffer, UINT count) override;
    void Flush() override {}
    std::uint64_t Seek(std::int64_t offset, UINT from) override;
    std::uint64_t GetPosition() const override { return m_pos; }
    std::uint64_t GetLength() const override { return m_data.size(); }
    std::string GetFilePath() const override { return {}; }

    const std::vector<std::uint8_t>& Data() const { return m_data; }
    std::vector<std::uint8_t> Detach();

private:
    std::vector<std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

// Replaces the file at path by these bytes through a synced temporary beside
// it, so a failure (disk full, no permission) leaves the old file whole. The
// new file keeps the old one's permissions. A link at path is written
// through and stays: the file it names is replaced, or made where it points
// when nothing is there yet; a link to what is no file is refused, as is one
// that another user put into a folder everyone may write (/tmp). False, with
// errno, on failure.
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

// The file a write of path goes to, to name it when the write failed: path
// itself, or where the links at path lead (the file they name, or the name a
// link to nothing gives, which may lie in a folder that is not there); where
// a link cannot be followed, the link the chain stopped at. Leaves errno.
std::string FileWrittenThrough(const std::string& path);

// Replaces the file at path by these bytes as CFile::modeReplace does: only
// by a whole file, written through a link. False, with errno, when the file
// was not replaced.
bool ReplaceFileWith(const std::string& path, const std::string& bytes);

// The two halves of replacing a file only with a whole new one.
// CreateReplacementFile makes a new file of our own beside target, under a
// name of its own, for writing: never a name that stands already, so no link
// or file planted there is written through. It has target's access rights
// when target is a file, else those a new file gets under the user's umask.
// Returns its descriptor
// and its name, or -1 with errno.
int CreateReplacementFile(const std::string& target, std::string& tempPath);
// Once the caller has written, synced and closed it: when whole, puts the
// file in the place of target; otherwise, or when that fails, removes it and
// target keeps what it held. False, with errno, when target was not replaced.
// Both run on any thread.
bool PutReplacementFile(const std::string& tempPath, const std::string& target, bool whole);

// Opens the file at path to be replaced by a whole new one, for writing. A
// link at path is written through: target becomes the file it names, which
// is replaced while the link stays; a link to nothing is refused, as is one
// the system would not follow (see WriteFileAtomically) and a file the user
// may not write. Returns the descriptor of a new file made by
// CreateReplacementFile, its name in tempPath, for PutReplacementFile once
// written; or, for a path that is no regular file (a pipe, a device), path
// itself opened for writing as it stands, without waiting for a reader, and
// an empty tempPath. -1 with errno when refused.
int OpenReplacement(const std::string& path, std::string& target, std::string& tempPath);

// open(2) that does not wait for the other end of a pipe or for a device:
// a pipe without a reader refuses to be written (ENXIO), one without a writer
// reads as empty. Later reads and writes wait as usual. -1 with errno.
int OpenWithoutWaiting(const std::string& path, int flags, mode_t mode = 0666);
