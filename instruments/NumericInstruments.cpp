/*
 * Turns text lines from simple serial instruments into samples and keeps the instruments' settings
 * in the survey archive. The ParseString methods return -1 without a ring, 0 for a line they
 * cannot use and 1 once PushValues has put a sample into the ring. The speedometer is fed by a
 * link that its Start opens. Archive records begin with a version number, which ReadVersion checks
 * before the settings that follow are read. The channel count steers parsing: it is the field
 * position for the cable counter and the number of coils for the Helvo 12.
 */
#include "NumericInstruments.h"

#include "instruments/timing/PpsDevice.h"
#include "devices/links/Interrupt.h"
#include "devices/Sample.h"
#include "devices/links/SerialClient.h"
#include "devices/SerialDeviceClient.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "platform/Archive.h"

#include <cctype>
#include <cstdio>

IMPLEMENT_SERIAL(CCableDevice, CSerialDevice, 1)
IMPLEMENT_SERIAL(CSpeedDevice, CSerialDevice, 1)
IMPLEMENT_SERIAL(CTiltMeter, CSerialDevice, 1)
IMPLEMENT_SERIAL(CHelvo12Device, CSerialDevice, 1)
IMPLEMENT_SERIAL(COre, CSerialDevice, 1)

namespace {

// Throws on a version below 1 or above newest, so a record of unknown layout is never read as
// settings.
int ReadVersion(CArchive& ar, int newest)
{
    int version = 0;
    ar >> version;
    if (version < 1 || version > newest)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    return version;
}

// Stops at the first character that is not a hex digit, the terminating zero included, so a short
// line is not read past its end. On false, value may hold a partial result.
bool ReadHex4(const char* p, unsigned& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast keeps characters above 127 from reaching isxdigit as negative values, which is
        // undefined.
        const int c = static_cast<unsigned char>(p[i]);
        if (!std::isxdigit(c))
            return false;
        value = value * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return true;
}

} // namespace

// --- cable length

CCableDevice::CCableDevice()
{
    m_name = "CableLength";
    m_maxHardwareChannels = 20;
    m_channelCount = 1;
}

void CCableDevice::SetUnits(int units)
{
    m_units = units;
    switch (units) {
    case 0: m_scale = CABLE_SCALE_METRES; break;
    case 1: m_scale = CABLE_SCALE_FEET; break;
    case 2: m_scale = CABLE_SCALE_FATHOMS; break;
    default: break;
    }
}

void CCableDevice::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 2 << m_units;
        CSerialDevice::Serialize(ar);
        return;
    }
    // Version 1 records hold no unit, so the device keeps its current one, metres when newly
    // constructed. In version 2 the unit comes before the base record and must be read in that
    // order; the scale is not stored but derived by SetUnits.
    if (ReadVersion(ar, 2) == 2) {
        int units = 0;
        ar >> units;
        CSerialDevice::Serialize(ar);
        SetUnits(units);
    } else {
        CSerialDevice::Serialize(ar);
    }
}

int CCableDevice::GetShortDescription(std::string& text) { return NameAliasText(*this, ",", text); }

int CCableDevice::GetChannelName(int index, std::string& text)
{
    if (index != 0)
        return 0;
    text = "cable, meters";
    return 1;
}

int CCableDevice::ParseString(const char* line, double time, CSampleRing* ring, int)
{
    if (!ring)
        return -1;
    // A field number of 0 names no number.
    const int k = m_channelCount;
    if (!line || k < 1)
        return 0;
    // Each call reads into its own value: parsing runs on several threads.
    const char* pos = line;
    double value = 0;
    // Reads one number at a time and keeps the last, so value ends as the k-th number; a line with
    // fewer gives no sample. With field 2 and feet, a second number of 100 becomes 30.48 metres.
    for (int i = 0; i < k; ++i)
        if (ParseNumbersAdvance(pos, &value, 1) != 1)
            return 0;
    const double metres = value * m_scale;
    return PushValues(ring, &metres, 1, time) ? 1 : 0;
}

// --- speedometer

CSpeedDevice::CSpeedDevice()
{
    m_name = "Speedometer";
    m_maxHardwareChannels = 2;
    m_channelCount = 2;
}

void CSpeedDevice::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1;
        // Calls CDevice directly, so the record leaves out what CSerialDevice would add. Loading
        // must do the same to stay in step.
        CDevice::Serialize(ar);
        ar << m_scale << m_pollingMs << m_counterIndex;
        return;
    }
    ReadVersion(ar, 1);
    CDevice::Serialize(ar);
    ar >> m_scale >> m_pollingMs >> m_counterIndex;
}

int CSpeedDevice::Start()
{
    // An existing link is reused, while interval and scale are passed to it on each start.
    if (!m_link) {
        auto* link = new CSpeedometer;
        m_link = link;
        link->OpenEventSource(m_counterIndex, m_pollingMs, m_counterIndex + 1);
    }
    m_link->ConfigureCounter(m_pollingMs, m_scale);
    return CDevice::Start() & 1;
}

int CSpeedDevice::GetDescription(std::string& text) { return NameAliasText(*this, ",", text); }

int CSpeedDevice::GetShortDescription(std::string& text) { return GetDescription(text); }

// --- tilt

double TiltDegrees(std::int16_t v)
{
    // The negative side has one step more than the positive, hence two divisors: -16384 gives
    // exactly -45, 16384 about 45.001.
    return v <= 0 ? v * 90.0 / 32768.0 : v * 90.0 / 32767.0;
}

CTiltMeter::CTiltMeter()
{
    m_name = "TiltMeter";
    m_maxHardwareChannels = 2;
    m_channelCount = 2;
}

void CTiltMeter::Serialize(CArchive& ar) { SerializeVersionOne(ar, *this); }

int CTiltMeter::ParseString(const char* line, double time, CSampleRing* ring, int)
{
    if (!ring)
        return -1;
    if (!line || line[0] != 'F' || line[1] != 'F')
        return 0;
    unsigned x = 0, y = 0;
    if (!ReadHex4(line + 2, x) || !ReadHex4(line + 6, y))
        return 0;
    // The cast to 16 bits restores the sign: FF4000C000 gives x = 16384, about 45.001 degrees, and
    // y = -16384, -45 degrees.
    const double values[2] = {TiltDegrees(static_cast<std::int16_t>(x)), TiltDegrees(static_cast<std::int16_t>(y))};
    return PushValues(ring, values, 2, time) ? 1 : 0;
}

// --- Helvo 12

CHelvo12Device::CHelvo12Device()
{
    m_name = "Helvo12";
    m_maxHardwareChannels = 6;
    m_channelCount = 3;
    m_terminator = 13;
    m_prefixes = {"@"};
}

CHelvo12Device::CHelvo12Device(int portIndex, int baudIndex, int systemIndex, const std::string& alias)
    : CHelvo12Device()
{
    m_portIndex = portIndex;
    m_baudIndex = baudIndex;
    // System 8 gives 2 channels. The delegated constructor has already set the prefix and
    // terminator.
    m_channelCount = systemIndex - 6;
    m_alias = alias;
    m_configured = 1;
}

void CHelvo12Device::Serialize(CArchive& ar)
{
    SerializeVersionOne(ar, *this);
    // The terminator is fixed for this instrument, so whatever the record held is replaced.
    if (ar.IsLoading())
        m_terminator = 13;
}

int CHelvo12Device::GetShortDescription(std::string& text)
{
    const int windows = m_displays.GetTotalDisplay();
    char buf[600];
    std::snprintf(buf, sizeof buf, "%s, %s, COM%d,%d Bd, %d %s", m_name.c_str(), m_alias.c_str(), m_portIndex + 1,
                  GetBaudRate(m_baudIndex), windows, windows == 1 ? "Window" : "Windows");
    text = buf;
    return 1;
}

int CHelvo12Device::ParseString(const char* line, double time, CSampleRing* ring, int)
{
    if (!ring)
        return -1;
    double numbers[6];
    if (!line || ParseNumbers(line, numbers, 6) == 0)
        return 0;
    // The clamp keeps both arrays in bounds: three coils read indexes 1, 3 and 5 of the six
    // numbers. A line with 1 10 2 20 3 30 gives 10, 20 and 30.
    const int coils = std::clamp(m_channelCount, 1, 3);
    double values[3];
    // Each coil's value follows its label.
    for (int k = 0; k < coils; ++k)
        values[k] = numbers[2 * k + 1];
    return PushValues(ring, values, coils, time) ? 1 : 0;
}

// --- ORE TrackPoint

COre::COre()
{
    m_name = "ORE";
    m_maxHardwareChannels = 14;
    m_channelCount = 14;
    // Paired with the destructor's -1, so the count follows the living instances.
    ChangeDeviceInstanceCount("COre", 1);
}

COre::~COre() { ChangeDeviceInstanceCount("COre", -1); }

void COre::Serialize(CArchive& ar) { SerializeVersionOne(ar, *this); }

int COre::GetShortDescription(std::string& text) { return NameAliasText(*this, ",", text); }

void SerializeVersionOne(CArchive& ar, CSerialDevice& device)
{
    if (ar.IsStoring())
        ar << 1;
    else
        ReadVersion(ar, 1);
    // The qualified call bypasses virtual dispatch. A plain Serialize would land in the derived
    // class, which calls this function again without end.
    device.CSerialDevice::Serialize(ar);
}

// The ring must not be null; the parsers check it first. When Init refuses the count, nothing is
// pushed.
bool PushValues(CSampleRing* ring, const double* values, int count, double time)
{
    SampleRecord s;
    if (!s.Init(count))
        return false;
    for (int i = 0; i < count; ++i)
        s.values[i] = values[i];
    s.time = time;
    ring->Push(s);
    return true;
}

int ReadDeviceClientLine(std::string& buffer, int& length, CSerialDeviceClient* client)
{
    if (!client || !client->ReadLineRaw(buffer))
        return 0;
    // A line of 5 characters gives 6. When no line is held, length stays unchanged.
    length = static_cast<int>(buffer.size()) + 1;
    client->ClearLine();
    return 1;
}
