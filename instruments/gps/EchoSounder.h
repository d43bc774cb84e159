#pragma once
// An echo sounder sending depth sentences (DBT, DBS, DBK): depth in feet,
// metres and fathoms. ParseString runs on every reading client's thread.
#include "devices/SerialDevice.h"

class CEchoSounder : public CSerialDevice
{
    DECLARE_SERIAL(CEchoSounder)

public:
    static constexpr int RECORD_VERSION = 1;
    // Longest depth sentence taken.
    static constexpr int MAX_LINE = 1023;

    CEchoSounder();

    void Serialize(CArchive& ar) override;
    int GetShortDescription(std::string& text) override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetChannelName(int index, std::string& text) override;
    int Configure() override;

private:
    int m_objectVersion = 0;
};
