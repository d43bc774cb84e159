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
    };

    CTextFile() = default;
    ~CTextFile();
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    bool Open(const std::string& path, Mode mode);
    // False when buffered text could not be written.
    bool Close();
    bool IsOpen() const { return m_file != nullptr; }
    const std::string& GetFilePath() const { return m_path; }

    // Writes the text with every LF that is not already preceded by CR written
    // as CR LF. False on a write error.
    bool WriteString(const std::string& text);
    // The line, then CR LF.
    bool WriteLine(const std::string& line);
    bool Flush();

    // Reads the next line without its line end. False at the end of the file.
    // terminated (when given) is false for a last line that had no line end.
    bool ReadLine(std::string& line, bool* terminated = nullptr);

private:
    std::FILE* m_file = nullptr;
    std::string m_path;
    bool m_lastWasCr = false;
};

// What a C runtime text-mode write puts on disk: every LF becomes CR LF,
// also one that a CR precedes.
std::string TextModeBytes(const std::string& text);
