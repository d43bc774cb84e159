/*
 * Sets up a serial pattern device from a description file picked in a dialog. Configure() runs the
 * dialog and, for a device not yet configured, gives the chosen file to LoadDescription(), which
 * parses into a temporary description and then copies it to the members. FinishConfigure() comes
 * last.
 */
#include "instruments/configurable/PreconfiguredDevice.h"

#include "instruments/dialogs/SerialPreconfiguredDlg.h"
#include "devices/SurveyContext.h"
#include "instruments/configurable/PatternDescription.h"
#include "platform/Archive.h"
#include "platform/Paths.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

IMPLEMENT_SERIAL(CSerialPreconfiguredRegExpDevice, CSerialBinaryDevice, 1)

CSerialPreconfiguredRegExpDevice::CSerialPreconfiguredRegExpDevice()
{
    m_name = "RegExpDevice";
    GetSurveyContext().GetKindPortDefaults("PreConf", m_portIndex, m_baudIndex);
}

CSerialPreconfiguredRegExpDevice::~CSerialPreconfiguredRegExpDevice() = default;

void CSerialPreconfiguredRegExpDevice::Serialize(CArchive& ar)
{
    CSerialBinaryDevice::Serialize(ar);
}

int CSerialPreconfiguredRegExpDevice::LoadDescription(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    // Seeded with the device's current settings, so a number line that does not read leaves that
    // setting as it was.
    PatternDescription d;
    d.mode = m_mode;
    d.inputBufferSize = m_inputBufferSize;
    d.parseBufferSize = m_parseBufferSize;
    d.dataLength = m_dataLength;
    d.separatorKind = m_separatorKind;
    d.triggerInterval = m_triggerInterval;
    if (!ReadPreconfiguredDescription(in, d))
        return 0;
    // Members change only from here on, so a failed read leaves the device untouched.
    m_description = d.description;
    m_regExp = d.regExp;
    m_mode = d.mode;
    m_inputBufferSize = d.inputBufferSize;
    m_parseBufferSize = d.parseBufferSize;
    m_dataLength = d.dataLength;
    m_separatorKind = d.separatorKind;
    m_outputPrefix = d.outputPrefix;
    m_triggerInterval = d.triggerInterval;
    m_triggerString = d.triggerString;
    m_conversions = d.conversions;
    if (m_mode == PATTERN_BINARY)
        m_binaryParser = d.parser;
    return 1;
}

int CSerialPreconfiguredRegExpDevice::Configure()
{
    CSerialPreconfiguredDlg dlg;
    dlg.m_device = this;
    dlg.m_alias = m_alias;
    dlg.m_configured = m_configured;
    dlg.m_description = m_description;
    if (dlg.DoModal() != IDOK)
        return 0;
    m_alias = dlg.m_alias;
    // A device already configured keeps its description and takes only the new alias.
    if (!m_configured) {
        // A negative selection turns into a huge index here and fails the range test below.
        const std::size_t k = static_cast<std::size_t>(dlg.m_selected);
        if (k >= dlg.m_files.size() || !LoadDescription(dlg.m_files[k])) {
            AfxMessageBox("Cannot load device from description file!", MB_ICONWARNING);
            return 0;
        }
    }
    return FinishConfigure();
}
