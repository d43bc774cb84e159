/*
 * Reads depth sentences from an echo sounder into three channels. While m_selectedSentence is
 * negative, ParseString decodes the depth sentences itself and GetChannelName gives fixed names;
 * from 0 up, both hand over to the base classes. The selection is shared between Configure and the
 * readers, so it is accessed atomically.
 */
#include "EchoSounder.h"

#include "devices/Sample.h"
#include "devices/links/Serial.h"
#include "instruments/gps/Gyro.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "platform/Archive.h"

IMPLEMENT_SERIAL(CEchoSounder, CSerialDevice, 1)

CEchoSounder::CEchoSounder()
{
    m_name = "Sounder";
    m_channelCount = 3;
    m_maxHardwareChannels = 3;
    m_prefixPolicy = 0;
}

void CEchoSounder::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << RECORD_VERSION;
        CSerialDevice::Serialize(ar);
        return;
    }
    ar >> m_objectVersion;
    if (m_objectVersion != RECORD_VERSION)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    CSerialDevice::Serialize(ar);
}

int CEchoSounder::GetShortDescription(std::string& text)
{
    // An index outside the 16 entries shows as 0 baud; the port index counts from 0, so 3 shows as
    // COM4.
    const int baud = m_baudIndex >= 0 && m_baudIndex < 16 ? g_baudTable[m_baudIndex] : 0;
    const int windows = m_displays.GetTotalDisplay();
    text = m_name + ", " + m_alias + ", COM" + std::to_string(m_portIndex + 1) + "," + std::to_string(baud) + " Bd, " +
           std::to_string(windows) + (windows == 1 ? " Window" : " Windows");
    return 1;
}

int CEchoSounder::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    if (!ring)
        return -1;
    if (std::atomic_ref<int>(m_selectedSentence).load() >= 0)
        return CSerialDevice::ParseString(line, time, ring, length);
    // At least six characters are needed for the word taken from positions 3 to 5 below.
    if (!line || length < 6 || length > MAX_LINE || line[0] != '$')
        return 0;
    // Skips '$' and a two-character prefix: "$SDDBT" gives "DBT".
    const std::string_view word(line + 3, 3);
    if (word != "DBT" && word != "DBS" && word != "DBK")
        return 0;
    // Cutting at the last '*' keeps the checksum digits from being read as a depth.
    std::string text(line, static_cast<std::size_t>(length));
    if (const std::size_t star = text.rfind('*'); star != std::string::npos)
        text.resize(star);
    SampleRecord sample;
    if (!sample.Init(3) || ParseNumbers(text.c_str(), sample.values, 3) == 0)
        return 0;
    sample.time = time;
    ring->Push(sample);
    return 1;
}

int CEchoSounder::GetChannelName(int index, std::string& text)
{
    // Must test the same condition as ParseString, or the names would not fit the values.
    if (std::atomic_ref<int>(m_selectedSentence).load() >= 0)
        return CDevice::GetChannelName(index, text);
    static constexpr const char* kNames[] = {"Depth(f)", "Depth(m)", "Depth(F)"};
    if (index < 0 || index > 2)
        return 0;
    text = kNames[index];
    return 1;
}

int CEchoSounder::Configure()
{
    // The dialog edits a copy, so Cancel leaves the selection alone; it is stored before Start
    // runs.
    int selected = std::atomic_ref<int>(m_selectedSentence).load();
    if (!RunSentenceDeviceDialog(*this, 327, m_configured, selected, nullptr))
        return 0;
    std::atomic_ref<int>(m_selectedSentence).store(selected);
    m_configured = 1;
    return Start();
}
