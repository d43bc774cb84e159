#pragma once
// The survey's current line number and its state.
class CArchive;

class CLine
{
public:
    virtual ~CLine() = default;
    virtual void StartLine() { m_open = 1; }
    virtual void StopLine() { m_open = 0; }
    virtual void Close() { m_open = 0; }
    int GetLineNumber() const { return m_lineNumber; }
    void SetLineNumber(int line) { m_lineNumber = line; }
    // Version 1: line number and bytes written to the line-number file.
    void Serialize(CArchive& ar);

    int m_lineNumber = 1;
    int m_open = 0;
    int m_bytesWritten = 0;
};
