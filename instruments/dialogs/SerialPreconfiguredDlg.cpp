/*
 * Lets the user pick a ready-made instrument, listed by the first line of its text file, and give
 * it an alias. FillDeviceList fills the combo and m_files in step, so for a new device the index
 * stored in m_selected on OK fits both. A device that is already configured skips the search and
 * shows its stored description in a locked combo.
 */
#include "instruments/dialogs/SerialPreconfiguredDlg.h"
#include "instruments/configurable/PreconfiguredDevice.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "devices/SurveyContext.h"
#include "platform/ui/DialogExchange.h"
#include "instruments/configurable/PatternDescription.h"
#include "platform/Paths.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <fstream>

CSerialPreconfiguredDlg::CSerialPreconfiguredDlg(QWidget* parent)
    : QDialog(parent), m_folder(JoinPath(GetProgramFolder(), "preconf"))
{
    setWindowTitle("Pre-configured device");
    m_aliasEdit = new QLineEdit;
    m_typeCombo = new QComboBox;
    auto* port = new QPushButton("Port Settings");
    auto* form = new QFormLayout;
    form->addRow("Alias Device Name:", m_aliasEdit);
    form->addRow("Device type:", m_typeCombo);
    form->addRow(port);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    AddOkCancelButtons(this, layout);
    connect(port, &QPushButton::clicked, this, [this] { OnPortSettings(); });
}

int CSerialPreconfiguredDlg::FillDeviceList()
{
    m_typeCombo->clear();
    m_files.clear();
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // With the error code passed in, a missing folder gives an empty loop instead of an exception,
    // and DoModal then reports that there are no devices.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, ec)) {
        const std::string name = entry.path().filename().string();
        // The shortest match is "dev.txt" with seven characters. The length test comes first so
        // that size() - 4 cannot wrap below zero.
        if (name.size() >= 7 && name.compare(0, 3, "dev") == 0 && name.compare(name.size() - 4, 4, ".txt") == 0)
            found.push_back(entry.path());
    }
    // A directory is listed in no fixed order. Sorting is by text, so dev10.txt comes before
    // dev2.txt.
    std::sort(found.begin(), found.end());
    for (const auto& path : found) {
        std::ifstream in(path, std::ios::binary);
        // A file that does not open is left out of both lists, which keeps their indexes equal.
        if (!in)
            continue;
        std::string first;
        std::getline(in, first);
        if (first.size() > 1021)
            first.resize(1021);
        // getline drops the line feed, but binary mode keeps the carriage return of a CRLF ending.
        while (!first.empty() && (first.back() == '\r' || first.back() == '\n'))
            first.pop_back();
        m_typeCombo->addItem(DecodeCoreText(first));
        m_files.push_back(path.string());
    }
    return static_cast<int>(m_files.size());
}

int CSerialPreconfiguredDlg::DoModal()
{
    if (m_configured) {
        m_typeCombo->clear();
        m_typeCombo->addItem(DecodeCoreText(m_description));
        m_typeCombo->setEnabled(false);
    } else if (FillDeviceList() == 0) {
        AfxMessageBox("There are no pre-configured devices available in this Varnok installation!\n"
                      "Please re-install Varnok!\n",
                      MB_ICONWARNING);
        return IDCANCEL;
    }
    m_typeCombo->setCurrentIndex(0);
    m_aliasEdit->setText(DecodeCoreText(m_alias));
    m_aliasEdit->setEnabled(!m_configured);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CSerialPreconfiguredDlg::OnPortSettings()
{
    if (m_device && m_device->PortSettingDialog())
        m_configured = 1;
}

void CSerialPreconfiguredDlg::accept()
{
    m_alias = m_aliasEdit->text().toStdString();
    // currentIndex is -1 when nothing is selected, and that becomes 0.
    m_selected = std::max(0, m_typeCombo->currentIndex());
    if (!CheckDeviceAlias(m_device, m_alias, m_aliasEdit, MB_ICONWARNING))
        return;
    QDialog::accept();
    if (!m_configured && m_device)
        m_device->PortSettingDialog();
}
