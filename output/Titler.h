#pragma once
// The video titler: shows the line number over the video picture.
#include <mutex>

class CArchive;

class CTitler
{
public:
    virtual ~CTitler() = default;
    void SetLineNumber(int line) { m_lineNumber = line; }
    // 1 when started (or switched off); 0 when its port could not be opened.
    virtual int Start() { return 1; }
    // The titler's settings dialog; the user corrects or switches it off. OK: the
    // result of Start (1 when switched off); Cancel: 0. No titler hardware exists
    // here, so the dialog is a stand-in that answers as Cancel would.
    virtual int Configure() { return 0; }
    // Version 1: port index and enabled flag.
    void Serialize(CArchive& ar);
    // The GPS hands over each position (any thread).
    void SetPosition(double lon, double lat, double timeMs)
    {
        std::lock_guard lock(m_positionLock);
        m_lon = lon;
        m_lat = lat;
        m_positionTime = timeMs;
    }
    void GetPosition(double& lon, double& lat, double& timeMs)
    {
        std::lock_guard lock(m_positionLock);
        lon = m_lon;
        lat = m_lat;
        timeMs = m_positionTime;
    }

    int m_lineNumber = 0;
    int m_portIndex = 0;
    int m_enabled = 0;

private:
    std::mutex m_positionLock;
    double m_lon = 0;
    double m_lat = 0;
    double m_positionTime = 0;
};

// Starts the titler; while it fails its settings dialog comes back until the user
// makes it start or switches it off. Returns 1 then.
int StartTitler(CTitler& titler);
