/*
 * Writes text with CR LF line ends through a stdio stream and reads lines back without their ends.
 * In replace mode the bytes go to a temporary file, a failed write is remembered in m_writeError,
 * and Close lets the new file take the target's name only if no error stands after the flush,
 * fsync and fclose. Open and the destructor go through Discard, which cancels an unfinished
 * replacement.
 */
#include "TextFile.h"

#include "File.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

CTextFile::~CTextFile() { Discard(); }

bool CTextFile::Open(const std::string& path, Mode mode)
{
    Discard();
    int fd;
    if (mode == modeReplace) {
        fd = OpenReplacement(path, m_target, m_tempPath);
    } else {
        const int flags = mode == modeWrite    ? O_WRONLY | O_CREAT | O_TRUNC
                          : mode == modeAppend ? O_WRONLY | O_CREAT | O_APPEND
                                               : O_RDONLY;
        fd = OpenWithoutWaiting(path, flags | O_CLOEXEC);
    }
    if (fd < 0)
        return false;
    m_file = ::fdopen(fd, mode == modeRead ? "rb" : mode == modeAppend ? "ab" : "wb");
    if (!m_file) {
        // The cleanup calls may change errno, and the caller is to see the one from fdopen.
        const int err = errno;
        ::close(fd);
        if (!m_tempPath.empty())
            PutReplacementFile(std::exchange(m_tempPath, {}), m_target, false);
        errno = err;
        return false;
    }
    m_path = path;
    m_lastWasCr = false;
    return true;
}

bool CTextFile::Close()
{
    if (!m_file)
        return true;
    const bool replacing = !m_tempPath.empty();
    int err = replacing ? m_writeError : 0;
    if (std::fflush(m_file) != 0 && !err)
        err = errno;
    // What the new file says must be on the disk before its name stands for the old one.
    if (replacing && !err && ::fsync(::fileno(m_file)) != 0)
        err = errno;
    if (std::fclose(m_file) != 0 && !err)
        err = errno;
    // fclose ends the stream even when it fails, so the pointer must go either way.
    m_file = nullptr;
    m_writeError = 0;
    errno = err;
    if (!replacing)
        return err == 0;
    // A path left in m_tempPath would make the next Discard set ECANCELED with no file open, and
    // the next replacement would then fail.
    return PutReplacementFile(std::exchange(m_tempPath, {}), m_target, err == 0);
}

void CTextFile::Discard()
{
    if (!m_tempPath.empty() && !m_writeError)
        m_writeError = ECANCELED;
    Close();
}

bool CTextFile::WriteString(const std::string& text)
{
    if (!m_file)
        return false;
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    // Carried over from the last call: "a\r" and then "\nb" give one CR LF, not CR CR LF.
    bool prevCr = m_lastWasCr;
    for (char c : text) {
        if (c == '\n' && !prevCr)
            out += '\r';
        out += c;
        prevCr = c == '\r';
    }
    m_lastWasCr = prevCr;
    if (std::fwrite(out.data(), 1, out.size(), m_file) == out.size())
        return true;
    m_writeError = errno ? errno : EIO;
    return false;
}

bool CTextFile::WriteLine(const std::string& line)
{
    return WriteString(line) && WriteString(m_lastWasCr ? "\n" : "\r\n");
}

bool CTextFile::Flush()
{
    if (!m_file)
        return false;
    if (std::fflush(m_file) == 0)
        return true;
    // What was buffered is dropped: a replacing file now lacks it for good.
    if (!m_writeError)
        m_writeError = errno ? errno : EIO;
    return false;
}

bool CTextFile::ReadLine(std::string& line, bool* terminated)
{
    line.clear();
    if (!m_file)
        return false;
    int c;
    bool any = false;
    while ((c = getc_unlocked(m_file)) != EOF) {
        any = true;
        if (c == '\n') {
            // Only one CR goes: "ab\r\r\n" reads as "ab\r".
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (terminated)
                *terminated = true;
            return true;
        }
        line += static_cast<char>(c);
    }
    if (terminated)
        *terminated = false;
    // With "a\nb" in the file the second call returns true with "b", the third false.
    return any;
}

std::string TextModeBytes(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
