#include "TextFile.h"

CTextFile::~CTextFile() { Close(); }

bool CTextFile::Open(const std::string& path, Mode mode)
{
    Close();
    const char* how = mode == modeWrite ? "wbe" : mode == modeAppend ? "abe" : "rbe";
    m_file = std::fopen(path.c_str(), how);
    if (!m_file)
        return false;
    m_path = path;
    m_lastWasCr = false;
    return true;
}

bool CTextFile::Close()
{
    if (!m_file)
        return true;
    const bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    return ok;
}

bool CTextFile::WriteString(const std::string& text)
{
    if (!m_file)
        return false;
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    bool prevCr = m_lastWasCr;
    for (char c : text) {
        if (c == '\n' && !prevCr)
            out += '\r';
        out += c;
        prevCr = c == '\r';
    }
    m_lastWasCr = prevCr;
    return std::fwrite(out.data(), 1, out.size(), m_file) == out.size();
}

bool CTextFile::WriteLine(const std::string& line)
{
    return WriteString(line) && WriteString(m_lastWasCr ? "\n" : "\r\n");
}

bool CTextFile::Flush() { return m_file && std::fflush(m_file) == 0; }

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
