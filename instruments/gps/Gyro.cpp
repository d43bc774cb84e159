/*
 * Takes compass headings from a serial line, adds a fixed correction and keeps the result in
 * thousandths of a degree. ParseString lets the base class parse and store the sample, then
 * corrects that sample in the ring. Configure runs the sentence dialog and starts the device with
 * what was chosen. The dialog function takes any serial device, with or without a correction.
 */
#include "Gyro.h"

#include "devices/Sample.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "instruments/gps/Gps.h"
#include "platform/Archive.h"
#include "platform/Trace.h"

IMPLEMENT_SERIAL(CGyro, CSerialDevice, 1)

int GetGyroCount() { return GetDeviceInstanceCount("CGyro"); }

CGyro::CGyro()
{
    ChangeDeviceInstanceCount("CGyro", 1);
    m_name = "GyroCompass";
    m_channelCount = 1;
    m_maxHardwareChannels = 1;
    Trace("Gyro max sample %d\n", m_maxSamples);
}

CGyro::~CGyro() { ChangeDeviceInstanceCount("CGyro", -1); }

void CGyro::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << RECORD_VERSION << m_correction;
        CSerialDevice::Serialize(ar);
        return;
    }
    ar >> m_objectVersion;
    if (m_objectVersion < 1 || m_objectVersion > RECORD_VERSION)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    // Version 1 records have no correction, so it is set to 0 rather than keeping an earlier
    // value.
    m_correction = 0.0;
    if (m_objectVersion >= 2)
        ar >> m_correction;
    CSerialDevice::Serialize(ar);
}

int CGyro::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    // Without a selected pattern only HDT sentences of any talker go on; the length is tested
    // before the characters are read.
    if (std::atomic_ref<int>(m_selectedSentence).load() < 0 &&
        !(line && length >= 6 && line[0] == '$' && std::string_view(line + 3, 3) == "HDT"))
        return 0;
    if (!ring)
        return -1;
    // A replayed record that repeats the newest one is not stored again:
    // correcting the newest sample then would correct it twice.
    const int write = ring->GetWrite();
    const int wraps = ring->GetWrapCount();
    const int result = CSerialDevice::ParseString(line, time, ring, length);
    if (result != 1 || (ring->GetWrite() == write && ring->GetWrapCount() == wraps))
        return result;
    int index = -1;
    if (SampleRecord* newest = ring->GetLatest(index); newest && newest->count > 0) {
        // The stored sample itself is changed: 90.25 with a correction of 1.5 becomes 91.75, and
        // m_heading gets 91750.
        newest->values[0] += m_correction;
        m_heading = ToThousandths(newest->values[0]);
    }
    return result;
}

int CGyro::GetChannelName(int index, std::string& text)
{
    if (index != 0)
        return 0;
    text = "Compass, deg";
    return 1;
}

int CGyro::Configure()
{
    // The dialog works on a copy, so parsing threads see the new pattern only once it was
    // accepted.
    int selected = std::atomic_ref<int>(m_selectedSentence).load();
    if (!RunSentenceDeviceDialog(*this, 165, m_configured, selected, &m_correction))
        return 0;
    std::atomic_ref<int>(m_selectedSentence).store(selected);
    m_configured = 1;
    return Start();
}

int RunSentenceDeviceDialog(CSerialDevice& device, int templateId, int configured, int& selected, double* correction)
{
    const CRegExpSet& set = device.GetSentenceSet();
    CSerialDeviceCfg dlg(templateId);
    dlg.m_device = &device;
    dlg.m_alias = device.GetAlias();
    dlg.m_fieldCount = device.GetChannelCount();
    dlg.m_maxChannels = device.GetMaxHardwareChannels();
    dlg.m_terminatorChar = device.m_terminator;
    dlg.m_maxLength = device.m_maxLineLength;
    dlg.m_locked = configured;
    if (correction)
        dlg.m_correction = *correction;
    set.GetUserPatternNames(dlg.m_parserNames);
    // Position 0 of the list stands for no pattern, so -1 goes in as 0 and 0 comes back as -1.
    dlg.m_parserChoice = selected + 1;
    if (dlg.DoModal() != IDOK)
        return 0;
    device.SetAlias(dlg.m_alias);
    device.m_terminator = dlg.m_terminatorChar;
    if (correction)
        *correction = dlg.m_correction;
    selected = dlg.m_parserChoice - 1;
    int terminator = 0, maxLength = 0;
    // A chosen pattern brings its own line end, length limit and channel count; its line end
    // replaces the one just taken from the dialog.
    if (selected >= 0 && set.GetEntryLimits(selected, terminator, maxLength) == 1) {
        device.m_terminator = terminator;
        device.m_maxLineLength = maxLength;
        device.SetChannelCount(set.GetFieldCount(selected));
    }
    return 1;
}
