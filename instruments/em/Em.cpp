/*
 * Turns fixed-width lines from the two meters into scaled channel values and pushes them to a
 * sample ring. The EM31 part is parsing alone, while the EM61 part also runs the polling: Start
 * sends the initialisation string and then starts a timer whose ticks ask for the records that
 * ParseString decodes. The timer thread and the controlling thread share m_timerId, which permits
 * ticks, and m_idle, which is 0 while a tick writes. Polling has to be stopped before the link or
 * the object goes away.
 */
#include "instruments/em/Em.h"

#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "devices/links/Serial.h"
#include "instruments/NumericInstruments.h"
#include "instruments/dialogs/Em61CfgDlg.h"
#include "output/ChartRecorder.h"
#include "platform/Archive.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

IMPLEMENT_SERIAL(CEm31, CSerialDevice, 1)
IMPLEMENT_SERIAL(CEm61, CSerialDevice, 1)

namespace {

// Indexed by Em31RangeIndex. Entry 0 is a placeholder that ParseString rejects; each further range
// is ten times coarser, and the in-phase scale is a quarter of the conductivity scale.
constexpr double kEm31Conductivity[4] = {0, -0.0025, -0.025, -0.25};
constexpr double kEm31InPhase[4] = {0, -0.000625, -0.00625, -0.0625};

// The number in line[from, to): a copy of at most that slice is read, so a
// field never reads past the line. False when it holds no number.
bool ReadField(const char* line, int length, int from, int to, double& value)
{
    if (from >= length)
        return false;
    if (to > length)
        to = length;
    const ScannedDouble d = ScanDouble(std::string_view(line + from, static_cast<std::size_t>(to - from)));
    // The count of used characters tells a field without a number from one that holds a genuine 0.
    // The caller's value is left alone on failure.
    if (d.used == 0)
        return false;
    value = d.value;
    return true;
}

bool NameByIndex(const char* const* names, int count, int index, std::string& text)
{
    if (index < 0 || index >= count)
        return false;
    text = names[index];
    return true;
}

} // namespace

// Takes bits 1 and 2 of the character. 'B' is 0x42, which shifted gives 0x21 and masked gives 1;
// '@' is 0x40 and gives 0.
int Em31RangeIndex(char c) { return (static_cast<unsigned char>(c) >> 1) & 3; }

// The code stands for a pair of scales, one for each coil reading: 12 gives 0.75 for upper and 15
// for lower. For a code not in the table the outputs keep their values.
bool Em61RangeScales(int code, double& upper, double& lower)
{
    static const struct
    {
        int code;
        double upper;
        double lower;
    } table[] = {{4, 15, 15},     {8, 15, 0.75},       {12, 0.75, 15},   {16, 0.75, 0.75},
                 {20, 3.75, 3.75}, {24, 3.75, 0.1875}, {28, 0.1875, 3.75}, {32, 0.1875, 0.1875}};
    for (const auto& row : table)
        if (row.code == code) {
            upper = row.upper;
            lower = row.lower;
            return true;
        }
    return false;
}

// --- EM31

CEm31::CEm31()
{
    m_name = "Em31";
    m_channelCount = 2;
    m_maxHardwareChannels = 2;
    // Must be balanced by the destructor under the same name, or the instance count drifts.
    ChangeDeviceInstanceCount("CEm31", 1);
}

CEm31::~CEm31() { ChangeDeviceInstanceCount("CEm31", -1); }

void CEm31::Serialize(CArchive& ar) { SerializeVersionOne(ar, *this); }

int CEm31::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    // The length must match exactly: 'T', the range character, five characters of conductivity,
    // one skipped character and five of in-phase.
    if (!line || length != 13 || line[0] != 'T')
        return 0;
    const int k = Em31RangeIndex(line[1]);
    // Index 0 has no scales: such lines are not recorded.
    if (k == 0)
        return 0;
    double conductivity = 0;
    double inPhase = 0;
    if (!ReadField(line, length, 2, 7, conductivity) || !ReadField(line, length, 8, length, inPhase))
        return 0;
    // Tested after the line, so without a ring a sound line gives -1 and a bad one 0.
    // CEm61::ParseString tests the ring first.
    if (!ring)
        return -1;
    // In range 1 a raw conductivity of -1000 becomes 2.5 and a raw in-phase of 400 becomes -0.25.
    const double values[2] = {conductivity * kEm31Conductivity[k], inPhase * kEm31InPhase[k]};
    return PushValues(ring, values, 2, time) ? 1 : 0;
}

int CEm31::GetChannelName(int index, std::string& text)
{
    static const char* const names[] = {"Cond.", "Inphase"};
    return NameByIndex(names, 2, index, text) ? 1 : 0;
}

// --- EM61

CEm61::CEm61()
{
    m_name = "EM61";
    m_channelCount = 3;
    m_maxHardwareChannels = 3;
    m_maxSamples = GetEm61MaxSample();
    m_fastestSamplingRate = 0.0625;
    m_samplingInterval = 1.0;
    m_terminator = 13;
    m_maxLineLength = 300;
    m_baudIndex = 6;
    m_portIndex = 2;
}

// The timer's callback holds this object's pointer, so it has to stop while the members still
// exist.
CEm61::~CEm61() { StopPolling(); }

void CEm61::Serialize(CArchive& ar)
{
    // Both branches must keep the same order: version, base class, then the two own fields.
    if (ar.IsStoring()) {
        ar << 1;
        CSerialDevice::Serialize(ar);
        ar << m_samplingTime << m_batteryWarning;
        return;
    }
    LoadRecordVersion(ar, 1, 1);
    CSerialDevice::Serialize(ar);
    ar >> m_samplingTime >> m_batteryWarning;
    // These two are not stored by this class's own part of the record; they follow the sampling
    // time here as they do in Configure.
    m_fastestSamplingRate = m_samplingTime;
    m_samplingInterval = m_samplingTime;
}

void CEm61::OnPollTimer()
{
    // A tick that comes after StopPolling has cleared the flag writes nothing.
    if (!m_timerId.load())
        return;
    m_idle.store(0);
    if (auto* serial = dynamic_cast<CSerial*>(m_link))
        serial->WriteByte('A');
    m_idle.store(1);
}

void CEm61::StopPolling()
{
    // Cleared before the timer is stopped, so that a tick starting in between returns at once.
    m_timerId.store(0);
    if (m_timer) {
        m_timer->Stop(); // waits for a tick that is writing
        m_timer.reset();
    }
}

int CEm61::Start()
{
    // A restart must not leave the previous timer polling while the initialisation string goes
    // out.
    StopPolling();
    if (CSerialDevice::Start() == 0)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_settleMs));
    if (auto* serial = dynamic_cast<CSerial*>(m_link))
        for (std::size_t i = 0; i < m_initString.size(); ++i) {
            // The pause falls between characters and not before the first, so "HX" has one pause.
            // All these waits block the calling thread.
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_charMs));
            serial->WriteByte(static_cast<BYTE>(m_initString[i]));
        }
    const double ms = m_samplingTime * 1000.0;
    // The conversion drops fractions: 0.0625 s is 62.5 ms and gives 62. Values that are below 1
    // ms, too large for a DWORD or not a number give 1, so the cast stays defined.
    const DWORD period = ms >= 1.0 && ms < 4.0e9 ? static_cast<DWORD>(ms) : 1;
    m_timer = std::make_unique<CPeriodicTimer>(m_timerClock);
    // Set before the timer starts, otherwise OnPollTimer could discard the first tick. A failed
    // start takes it back.
    m_timerId.store(1);
    if (!m_timer->Start(period, [this] { OnPollTimer(); })) {
        m_timerId.store(0);
        m_timer.reset();
        return 0;
    }
    return 1;
}

int CEm61::Destroy()
{
    // Stopping waits only for a tick in progress: never without bound.
    StopPolling();
    while (!m_idle.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return CSerialDevice::Destroy();
}

int CEm61::Configure()
{
    CEm61CfgDlg dlg;
    dlg.m_device = this;
    dlg.m_sensors = m_channelCount;
    dlg.m_maxSensors = m_maxHardwareChannels;
    dlg.m_alias = m_alias;
    dlg.m_samplingTime = m_samplingTime;
    dlg.m_batteryWarning = m_batteryWarning;
    dlg.m_configured = m_configured;
    if (dlg.DoModal() != IDOK)
        return 0;
    SetChannelCount(dlg.m_sensors);
    m_alias = dlg.m_alias;
    // The sampling time is kept in three members that have to agree, and it must be set before
    // Start derives the timer period from it.
    m_samplingTime = dlg.m_samplingTime;
    m_fastestSamplingRate = m_samplingTime;
    m_samplingInterval = m_samplingTime;
    m_batteryWarning = dlg.m_batteryWarning;
    m_configured = 1;
    return Start();
}

int CEm61::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    if (!ring)
        return -1;
    if (!line || length != 16 || line[0] != 'T')
        return 0;
    double upperScale = 0;
    double lowerScale = 0;
    // The code is the raw value of the byte, not a digit: the byte 20 selects 3.75 for both
    // readings.
    if (!Em61RangeScales(static_cast<unsigned char>(line[1]), upperScale, lowerScale))
        return 0;
    double upper = 0;
    double lower = 0;
    double battery = 0;
    if (!ReadField(line, length, 2, 7, upper) || !ReadField(line, length, 7, 12, lower) ||
        !ReadField(line, length, 12, 15, battery))
        return 0;
    // The battery field counts tenths, so 118 means 11.8.
    const double values[3] = {upper * upperScale, lower * lowerScale, battery / 10.0};
    // Keeps a channel count from the settings within the three values that exist.
    const int n = std::clamp(GetChannelCount(), 0, 3);
    if (!PushValues(ring, values, n, time))
        return 0;
    // Uses the battery value even when fewer than three channels are recorded. A reading equal to
    // the limit already raises the state.
    SetRecorderState(values[2] <= m_batteryWarning ? 1 : 0);
    return 1;
}

int CEm61::GetChannelName(int index, std::string& text)
{
    static const char* const names[] = {"Upper", "Lower", "Battery"};
    return NameByIndex(names, 3, index, text) ? 1 : 0;
}
