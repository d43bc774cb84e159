#pragma once
// The video titler: shows the line number over the video picture.
class CArchive;

class CTitler
{
public:
    virtual ~CTitler() = default;
    void SetLineNumber(int line) { m_lineNumber = line; }
    // 1 when started (or switched off); 0 when its port could not be opened.
    virtual int Start() { return 1; }
    // The titler's settings dialog; the user corrects or switches it off.
    virtual int SettingsDialog() { return 1; }
    // Version 1: port index and enabled flag.
    void Serialize(CArchive& ar);

    int m_lineNumber = 0;
    int m_portIndex = 0;
    int m_enabled = 0;
};
