#include "ReinterpolationFiles.h"

#include "platform/Paths.h"
#include "platform/TextFile.h"
#include "platform/Trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Entry { Absent, File, Other };

// A name in the survey's folder, without following a link: only a plain file
// is one this program wrote there.
Entry EntryAt(const std::string& path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Entry::Absent : Entry::Other;
    return S_ISREG(st.st_mode) ? Entry::File : Entry::Other;
}

enum class NoteRead { None, Read, NotAFile, TooLarge, Unreadable };

// The note's bytes, never more than limit: a link, a pipe or a device under
// its name is not read, nor a file larger than any note.
NoteRead ReadNote(const std::string& path, std::size_t limit, std::string& bytes, long long& size, int& error)
{
    bytes.clear();
    size = 0;
    error = 0;
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return error == ENOENT ? NoteRead::None : error == ELOOP ? NoteRead::NotAFile : NoteRead::Unreadable;
    }
    struct stat st{};
    NoteRead result = NoteRead::Read;
    if (::fstat(fd, &st) != 0) {
        error = errno;
        result = NoteRead::Unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        result = NoteRead::NotAFile;
    } else {
        size = st.st_size;
        if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
            result = NoteRead::TooLarge;
    }
    // One byte more than the limit tells a note that grew since.
    char buffer[512];
    while (result == NoteRead::Read) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            result = NoteRead::Unreadable;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit) {
            size = static_cast<long long>(bytes.size());
            result = NoteRead::TooLarge;
        }
    }
    ::close(fd);
    if (result != NoteRead::Read)
        bytes.clear();
    return result;
}

// Exactly two lines, each ended (the writer's CR LF, or LF from an editor),
// and nothing after them.
bool SplitNote(const std::string& bytes, std::string& output, std::string& kept)
{
    std::string* lines[] = {&output, &kept};
    std::size_t from = 0;
    for (std::string* line : lines) {
        const std::size_t end = bytes.find('\n', from);
        if (end == std::string::npos)
            return false;
        *line = bytes.substr(from, end - from);
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
        from = end + 1;
    }
    return from == bytes.size();
}

// The note's text as the operator may read it: its lines, with bytes that
// are no text shown as '?'.
std::string Printable(const std::string& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto u = static_cast<unsigned char>(bytes[i]);
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        text += bytes[i] == '\n' || (u >= 0x20 && u != 0x7f) ? bytes[i] : '?';
    }
    return text;
}

} // namespace

std::string ReinterpolationNotePath(const std::string& surveyPath) { return surveyPath + ".reinterpolating"; }

std::string KeptInterpolatorFileName(const std::string& interpolatorFile) { return interpolatorFile + ".BAK"; }

bool WriteReinterpolationNote(const std::string& surveyPath, const std::string& output, const std::string& kept)
{
    const std::string path = ReinterpolationNotePath(surveyPath);
    // A link under the note's name would have the note written wherever it points.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
        return false;
    }
    // In place whole or not at all: a note cut short by a power cut would name
    // no file, or the wrong one.
    CTextFile note;
    return note.Open(path, CTextFile::modeReplace) && note.WriteLine(output) && note.WriteLine(kept) && note.Close();
}

void RemoveReinterpolationNote(const std::string& surveyPath)
{
    const std::string note = ReinterpolationNotePath(surveyPath);
    if (std::remove(note.c_str()) != 0 && errno != ENOENT)
        Trace("Cannot remove %s: %s\n", note.c_str(), std::strerror(errno));
}

bool PutBackRecordedInterpolatorFile(const std::string& output, const std::string& kept, std::string& problem)
{
    problem.clear();
    if (kept.empty()) {
        // The survey had no interpolator file before the run.
        if (std::remove(output.c_str()) == 0 || errno == ENOENT)
            return true;
        problem = "The unfinished interpolator file could not be deleted:\n" + output + "\n(" + std::strerror(errno) +
                  ")";
        return false;
    }
    // One step, so that at no moment neither file is there.
    if (std::rename(kept.c_str(), output.c_str()) == 0)
        return true;
    const int error = errno;
    if (!FileExists(kept)) {
        problem = "The recorded interpolator file is not where the re-interpolation kept it:\n" + kept + "\n" + output +
                  " holds what the re-interpolation wrote.";
        return true;
    }
    problem = "The recorded interpolator file could not be put back as\n" + output + "\n(" + std::strerror(error) +
              ").\nIt is kept as\n" + kept;
    return false;
}

std::string FinishUnendedReinterpolation(const std::string& surveyPath, const std::string& interpolatorFile)
{
    const std::string notePath = ReinterpolationNotePath(surveyPath);
    const std::string kept = KeptInterpolatorFileName(interpolatorFile);
    // The longest note this program writes for the survey: both names, each
    // on a line of its own.
    const std::size_t limit = interpolatorFile.size() + kept.size() + 4;
    std::string bytes;
    long long size = 0;
    int error = 0;
    const NoteRead read = ReadNote(notePath, limit, bytes, size, error);
    if (read == NoteRead::None)
        return {};
    // Whatever happened, the run was under way, or its close had not ended,
    // when the program stopped: no more is known for sure.
    const std::string told = "The program stopped before the last re-interpolation of this survey was closed.\n";
    const std::string untouched = "\nNothing was changed. The note was left as it is, to be deleted once the "
                                  "interpolator file is as it should be:\n" +
                                  notePath + "\nA re-interpolation writes\n" + interpolatorFile +
                                  "\nand keeps the file recorded before it as\n" + kept;

    // A note is a file like any other: copied with a survey, edited, cut
    // short or made up. Only one that names this survey's interpolator file
    // and the copy a run keeps of it, as a run writes them, moves a file.
    switch (read) {
    case NoteRead::NotAFile:
        return told + "Its note is not a plain file (a link, a folder or a device) and was not read." + untouched;
    case NoteRead::TooLarge:
        return told + "Its note holds " + std::to_string(size) +
               " bytes, more than any note of a re-interpolation, and was not acted on." + untouched;
    case NoteRead::Unreadable:
        return told + "Its note could not be read (" + std::strerror(error) + ")." + untouched;
    default: break;
    }
    std::string output, named;
    if (!SplitNote(bytes, output, named) || output != interpolatorFile || (!named.empty() && named != kept)) {
        return told + "Its note does not name this survey's interpolator file and the copy a re-interpolation keeps "
                      "of it, as a re-interpolation writes them, and was not acted on. It reads:\n" +
               Printable(bytes) + untouched;
    }

    const Entry outputEntry = EntryAt(interpolatorFile);
    const Entry keptEntry = named.empty() ? Entry::Absent : EntryAt(kept);
    if (outputEntry == Entry::Other || keptEntry == Entry::Other)
        return told + "Not a plain file (a link, a folder or a device), and not moved:\n" +
               (outputEntry == Entry::Other ? interpolatorFile : kept) + untouched;

    if (named.empty()) {
        // The survey had no interpolator file when the run began. What the
        // run wrote may be all there is of one now: it stays.
        RemoveReinterpolationNote(surveyPath);
        if (outputEntry == Entry::Absent)
            return told + "The survey had no interpolator file before it, and there is none now:\n" +
                   interpolatorFile;
        return told + "The survey had no interpolator file before it. What the re-interpolation wrote was left as "
                      "it is, and may hold only part of the survey:\n" +
               interpolatorFile;
    }
    if (keptEntry == Entry::Absent) {
        // The run stopped before it put the recorded file aside, or its close
        // after it had put the file back: either way the file is as recorded.
        RemoveReinterpolationNote(surveyPath);
        if (outputEntry == Entry::Absent)
            return told + "Neither the interpolator file nor the copy kept of it is there:\n" + interpolatorFile +
                   "\n" + kept + "\nNothing was changed.";
        return told + "It had not yet put the recorded interpolator file aside, or had already put it back: "
                      "nothing is kept as\n" +
               kept + "\nThe interpolator file was left as it is:\n" + interpolatorFile;
    }
    // One step, so that at no moment neither file is there.
    if (std::rename(kept.c_str(), interpolatorFile.c_str()) != 0) {
        const int renameError = errno;
        return told + "The recorded interpolator file could not be put back as\n" + interpolatorFile + "\n(" +
               std::strerror(renameError) + ").\nIt is kept as\n" + kept;
    }
    RemoveReinterpolationNote(surveyPath);
    return told + "The interpolator file recorded before it has been put back:\n" + interpolatorFile;
}
