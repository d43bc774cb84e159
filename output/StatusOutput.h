#pragma once
// The status output: survey state sent to an outside display.
#include <string>
#include <vector>

class CArchive;
class CDeviceArray;

class CStatusOutput
{
public:
    // One channel list of one device in the status record.
    struct Entry
    {
        std::string alias;
        std::string channels; // the channel numbers, each followed by a blank
        std::string format;
    };

    virtual ~CStatusOutput() = default;
    void SetOwner(CDeviceArray* owner) { m_owner = owner; }
    CDeviceArray* GetOwner() const { return m_owner; }
    virtual int Start() { return 1; }
    virtual void Stop() {}
    // Version 1.
    void Serialize(CArchive& ar);

    int m_enabled = 0;
    int m_portIndex = 2;
    int m_baudIndex = 8;
    int m_baudRate = 19200;
    int m_periodMs = 1000;
    int m_recordMode = 0;
    std::string m_header = "0x00 0x00 0x00 0x08";
    std::vector<Entry> m_entries;

private:
    CDeviceArray* m_owner = nullptr;
};
