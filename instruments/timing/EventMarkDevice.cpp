/*
 * Counts hardware pulses and picks numbers out of instrument lines, and puts both into the shared
 * event-mark tables. For pulses, Start copies the settings into a CTTLMark link, claims a table
 * entry for a new link and opens the source; from then on OnEvent advances the count and publishes
 * it. For lines, ParseString and UpdateMark share FindMark and store the mark under the device's
 * own pointer, but ParseString also pushes a sample. Changed pulse settings reach the link at the
 * next Start.
 */
#include "EventMarkDevice.h"

#include "EventMarks.h"
#include "PpsDevice.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "platform/Archive.h"
#include "platform/Paths.h"
#include "platform/Trace.h"

#include <cstdio>

IMPLEMENT_SERIAL(CEventMarkDevice, CSerialDevice, 1)
IMPLEMENT_SERIAL(CSerialEventMark, CSerialDevice, 1)

namespace {

std::string WindowsText(int n) { return std::to_string(n) + (n == 1 ? " Window" : " Windows"); }

} // namespace

// --- the TTL link

CTTLMark::~CTTLMark()
{
    // Closed before the entry is given up: once free, the entry can go to another link, whose
    // counter a late pulse here would overwrite.
    CloseSource();
    if (m_tableIndex >= 0)
        ReleaseTtlEventMark(m_tableIndex);
    Trace("CTTLMark::~CTTLMark() %d %d\n", m_tableIndex, static_cast<int>(m_markNumber));
}

void CTTLMark::OnEvent(const TimeStamp* stamp)
{
    if (!stamp)
        return;
    const double t = static_cast<double>(stamp->time) + stamp->millitm * 0.001;
    // With a hold-off of 200 ms a pulse 150 ms after the last counted one is dropped. A dropped
    // pulse does not move m_lastMarkTime, so the hold-off is not extended by bouncing.
    if (t - m_lastMarkTime < m_holdoffMs / 1000.0)
        return;
    m_markNumber += m_increment;
    if (m_tableIndex >= 0)
        SetTtlEventMarkValue(m_tableIndex, m_markNumber);
    char text[32];
    std::snprintf(text, sizeof text, " %d ", static_cast<int>(m_markNumber));
    SetEventText(text);
    CInterrupt::OnEvent(stamp);
    m_lastMarkTime = t;
}

// --- the TTL device

CEventMarkDevice::CEventMarkDevice()
{
    m_name = "EventMark";
    m_channelCount = 1;
}

CEventMarkDevice::~CEventMarkDevice() = default;

void CEventMarkDevice::Serialize(CArchive& ar)
{
    // The base part is CDevice's, not CSerialDevice's, in both directions, and it precedes the
    // fields here. Reading must keep the writing order.
    if (ar.IsStoring()) {
        ar << 1;
        CDevice::Serialize(ar);
        ar << m_holdoffMs << m_increment << m_reset << m_startCount << m_portChoice << m_interruptNumber
           << m_portAddress;
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    CDevice::Serialize(ar);
    ar >> m_holdoffMs >> m_increment >> m_reset >> m_startCount >> m_portChoice >> m_interruptNumber >>
        m_portAddress;
}

int CEventMarkDevice::Start()
{
    if (IsPlaybackMode())
        return CSerialDevice::Start();
    // The cast gives null both without a link and with a link of another kind; the latter is
    // released below before a CTTLMark takes its place.
    auto* link = dynamic_cast<CTTLMark*>(m_link);
    const bool isNew = !link;
    if (link) {
        link->CloseConnection();
    } else {
        if (m_link && m_link->Release() == 1)
            delete m_link;
        link = new CTTLMark;
        m_link = link;
    }
    // OnEvent works from the link's own copies on the event thread, so they are set while the
    // source is closed.
    link->m_holdoffMs = static_cast<unsigned>(m_holdoffMs);
    link->m_increment = m_increment;
    link->m_reset = m_reset;
    link->m_startCount = m_startCount;
    link->m_portChoice = m_portChoice;
    link->m_interruptNumber = m_interruptNumber;
    link->m_portAddress = m_portAddress;
    // A reused link keeps its entry across restarts. If the table is full the index is -1 and the
    // link counts without publishing.
    if (isNew)
        link->m_tableIndex = AcquireTtlEventMark();
    // OnEvent adds the increment before publishing, so a start count of 100 with increment 1 makes
    // the first pulse 101. Without reset a reused link goes on from its old number.
    if (m_reset) {
        link->m_markNumber = m_startCount;
        if (link->m_tableIndex >= 0)
            SetTtlEventMarkValue(link->m_tableIndex, m_startCount);
    }
    // Without a card the port's interrupt is used; a silent source is left to
    // the data-flow watchdog.
    link->OpenEventSource(m_portChoice - 1, m_portAddress, m_interruptNumber);
    return CDevice::Start() & 1;
}

int CEventMarkDevice::GetDescription(std::string& text) { return NameAliasText(*this, ",", text); }

int CEventMarkDevice::GetShortDescription(std::string& text) { return GetDescription(text); }

int CEventMarkDevice::GetChannelName(int index, std::string& text)
{
    if (index < 0 || index >= m_channelCount)
        return 0;
    auto* link = dynamic_cast<CTTLMark*>(m_link);
    if (!link || link->m_tableIndex == 0)
        text = "Mark";
    else
        text = "Mark" + std::to_string(link->m_tableIndex + 1);
    return 1;
}

// --- the serial device

CSerialEventMark::CSerialEventMark()
{
    m_name = "SerialEvent";
    m_maxHardwareChannels = 10;
    m_channelCount = 10;
}

// The table identifies owners by address, so an entry left behind could be mistaken for that of a
// later device at the same address.
CSerialEventMark::~CSerialEventMark() { ReleaseSerialEventMark(this); }

void CSerialEventMark::Serialize(CArchive& ar)
{
    // Here the field number comes before the base part; swapping them would misread stored data.
    if (ar.IsStoring()) {
        ar << 1 << m_fieldNumber;
        CSerialDevice::Serialize(ar);
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    ar >> m_fieldNumber;
    CSerialDevice::Serialize(ar);
}

int CSerialEventMark::GetShortDescription(std::string& text)
{
    const int windows = m_displays.GetTotalDisplay();
    if (m_replayFromFile) {
        text = FileNameOf(m_replayFile) + ", " + m_name + ",  " + m_alias + ", " + WindowsText(windows);
        return 1;
    }
    char buf[600];
    std::snprintf(buf, sizeof buf, "%s, %s, COM%d,%d Bd, %s", m_name.c_str(), m_alias.c_str(), m_portIndex + 1,
                  GetBaudRate(m_baudIndex), WindowsText(windows).c_str());
    text = buf;
    return 1;
}

bool CSerialEventMark::FindMark(const char* line, double& value) const
{
    // A field number of 0 or below names no field.
    if (!line || m_fieldNumber < 1)
        return false;
    // Each pass reads one number into value and moves pos on, so the last pass leaves the wanted
    // one: field 3 of "7 8 9" gives 9. On false, value may hold an earlier field.
    const char* pos = line;
    for (int i = 0; i < m_fieldNumber; ++i)
        if (ParseNumbersAdvance(pos, &value, 1) != 1)
            return false;
    return true;
}

int CSerialEventMark::ParseString(const char* line, double time, CSampleRing* ring, int)
{
    if (!ring)
        return -1;
    double value = 0;
    if (!FindMark(line, value))
        return 0;
    // The table takes the whole part while the sample keeps the fraction: 12.7 is stored as mark
    // 12 and sampled as 12.7. The mark is stored even if the record cannot be set up.
    StoreSerialEventMark(this, static_cast<long>(value));
    SampleRecord s;
    if (!s.Init(m_channelCount > 0 ? m_channelCount : 1))
        return 0;
    s.values[0] = value;
    s.time = time;
    ring->Push(s);
    return 1;
}

void CSerialEventMark::UpdateMark(const std::string& line)
{
    double value = 0;
    if (FindMark(line.c_str(), value))
        StoreSerialEventMark(this, static_cast<long>(value));
}
