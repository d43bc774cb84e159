#pragma once
// Files the program writes "as text": every line end on disk is CR LF. Reading
// accepts lines ending in CR LF or LF, and reports a last line without its end.
#include <cstdio>
#include <string>

class CTextFile
{
public:
    enum Mode
    {
        modeRead,
        modeWrite,  // creates or truncates
        modeAppend, // creates when missing; writes go to the end
        // Writes a new file that takes the place of the one at path only at a
        // Close that finds every write whole, so a failure leaves that file as
        // it was. A link at path is written through: the file it names is
        // replaced and the link stays; a link to nothing is refused, as is a
        // file the user may not write. A path that is no file (a pipe, a
        // device) is written as it stands (OpenReplacement).
        modeReplace,
    };

    CTextFile() = default;
    ~CTextFile();
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    // False, with errno, when the file cannot be opened. Never waits for the
    // other end of a pipe: one without a reader is refused for writing, one
    // without a writer reads as empty.
    bool Open(const std::string& path, Mode mode);
    // False when buffered text could not be written. With modeReplace also
    // when any write before failed: the new file is then removed.
    bool Close();
    // Ends the file without putting what was written in the place of the
    // earlier one (modeReplace); other files are closed. Leaving the file
    // without Close does the same.
    void Discard();
    bool IsOpen() const { return m_file != nullptr; }
    const std::string& GetFilePath() const { return m_path; }

    // Writes the text with every LF that is not already preceded by CR written
    // as CR LF. False on a write error.
    bool WriteString(const std::string& text);
    // The line, then CR LF.
    bool WriteLine(const std::string& line);
    // False when buffered text could not be written; that text is lost, and
    // with modeReplace Close then fails as after a failed write.
    bool Flush();

    // Reads the next line without its line end. False at the end of the file.
    // terminated (when given) is false for a last line that had no line end.
    bool ReadLine(std::string& line, bool* terminated = nullptr);

private:
    std::FILE* m_file = nullptr;
    std::string m_path;
    bool m_lastWasCr = false;
    // modeReplace: the new file beside the one it replaces, and the error of
    // the first write to it that failed.
    std::string m_tempPath;
    std::string m_target;
    int m_writeError = 0;
};

// What a C runtime text-mode write puts on disk: every LF becomes CR LF,
// also one that a CR precedes.
std::string TextModeBytes(const std::string& text);
