// Settings of the serial instruments through the shared serial device dialog.
#include "instruments/timing/EventMarkDevice.h"
#include "NumericInstruments.h"
#include "devices/dialogs/SerialDeviceCfg.h"

#include <climits>

namespace {

// Templates with the alias and the port only; false on Cancel.
bool RunAliasDialog(CSerialDevice& device, int templateId, std::string& alias)
{
    // The alias is written only after OK. Callers pass m_alias itself, so Cancel leaves the device
    // as it was.
    CSerialDeviceCfg dlg(templateId);
    dlg.LoadFromDevice(device);
    if (dlg.DoModal() != IDOK)
        return false;
    alias = dlg.m_alias;
    return true;
}

} // namespace

int CCableDevice::Configure()
{
    CSerialDeviceCfg dlg(180);
    dlg.LoadFromDevice(*this);
    dlg.m_fieldCount = GetFieldNumber();
    dlg.m_units = m_units;
    // The result is kept because the pattern choice is read back after the dialog only when
    // patterns were listed.
    const bool patterns = dlg.ListUserPatterns(GetSentenceSet(), m_selectedSentence);
    if (dlg.DoModal() != IDOK)
        return 0;
    m_alias = dlg.m_alias;
    m_channelCount = dlg.m_fieldCount;
    m_terminator = dlg.m_terminatorChar;
    // Goes through SetUnits, not a plain assignment, so that m_scale follows the chosen unit.
    SetUnits(dlg.m_units);
    if (patterns) {
        // The dialog counts patterns from 1 and the device from 0: choice 3 selects sentence 2,
        // and choice 0 gives -1, no pattern. A chosen pattern whose limits can be read then
        // overrides the terminator and field number taken from the dialog above, so this block
        // must come after them.
        m_selectedSentence = dlg.m_parserChoice - 1;
        const CRegExpSet& set = GetSentenceSet();
        int terminator = 0, maxLength = 0;
        if (dlg.m_parserChoice > 0 && set.GetEntryLimits(m_selectedSentence, terminator, maxLength) == 1) {
            m_terminator = terminator;
            m_maxLineLength = maxLength;
            m_channelCount = set.GetFieldCount(m_selectedSentence);
        }
    }
    m_configured = 1;
    return Start();
}

int CSpeedDevice::Configure()
{
    CSerialDeviceCfg dlg(162);
    dlg.LoadFromDevice(*this);
    dlg.m_noPortDialog = 1; // no port, and the polling interval stays editable
    // The dialog's length field carries the polling interval in milliseconds here, and is read
    // back as such after OK.
    dlg.m_maxLength = m_pollingMs;
    dlg.m_scale = m_scale;
    dlg.m_counter = m_counterIndex;
    if (dlg.DoModal() != IDOK)
        return 0;
    m_alias = dlg.m_alias;
    m_pollingMs = dlg.m_maxLength;
    m_scale = dlg.m_scale;
    m_counterIndex = dlg.m_counter;
    m_configured = 1;
    return Start();
}

int CTiltMeter::Configure()
{
    if (!RunAliasDialog(*this, 273, m_alias))
        return 0;
    m_configured = 1;
    return Start();
}

int CHelvo12Device::Configure()
{
    CSerialDeviceCfg dlg(258);
    dlg.LoadFromDevice(*this);
    // The dialog holds the coil choice from 0: three channels go in as 2 and come back as 3.
    dlg.m_coils = m_channelCount - 1;
    if (dlg.DoModal() != IDOK)
        return 0;
    m_alias = dlg.m_alias;
    m_channelCount = dlg.m_coils + 1;
    m_terminator = 13;
    m_configured = 1;
    return Start();
}

int COre::Configure()
{
    if (!RunAliasDialog(*this, 166, m_alias))
        return 0;
    m_configured = 1;
    return Start();
}

int CSerialEventMark::Configure()
{
    CSerialDeviceCfg dlg(266);
    dlg.LoadFromDevice(*this);
    dlg.m_fieldCount = m_fieldNumber;
    dlg.m_maxChannels = INT_MAX; // the field position has no upper limit
    if (dlg.DoModal() != IDOK)
        return 0;
    // A single channel whatever field is chosen; the field position is kept apart in
    // m_fieldNumber, whereas CCableDevice keeps it in the channel count.
    m_channelCount = 1;
    m_fieldNumber = dlg.m_fieldCount;
    m_alias = dlg.m_alias;
    m_maxLineLength = dlg.m_maxLength;
    m_terminator = dlg.m_terminatorChar;
    m_configured = 1;
    return Start();
}
