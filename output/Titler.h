#pragma once
// The video titler: shows the line number over the video picture.
class CTitler
{
public:
    virtual ~CTitler() = default;
    void SetLineNumber(int line) { m_lineNumber = line; }
    // 1 when started (or switched off); 0 when its port could not be opened.
    virtual int Start() { return 1; }
    // The titler's settings dialog; the user corrects or switches it off.
    virtual int SettingsDialog() { return 1; }

    int m_lineNumber = 0;
};
