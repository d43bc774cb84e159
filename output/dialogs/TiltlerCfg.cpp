/*
 * Edits the video titler's on/off flag and serial port. RunTiltlerCfgDialog loads the caller's
 * values into the dialog, shows it, and copies them back only after OK. The port list is usable
 * only while the box is ticked.
 */
#include "TiltlerCfg.h"

#include "devices/links/ComPort.h"
#include "platform/ui/StringDecode.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include <map>
#include <string>

namespace {
// Row n is COM n+1, so valid indexes run from 0 to 11.
constexpr int kPorts = 12;
} // namespace

CTiltlerCfg::CTiltlerCfg(QWidget* parent)
    : QDialog(parent), m_check(new QCheckBox(QStringLiteral("Video Titler ON/OFF"), this)),
      m_port(new QComboBox(this))
{
    setWindowTitle(QStringLiteral("Video Titler"));
    // Each port with its device path, as every port list shows it.
    const std::map<int, std::string> present = ListComPorts();
    for (int i = 1; i <= kPorts; ++i)
        m_port->addItem(DecodeCoreText(ComPortEntryText(i, present)));
    m_port->setCurrentIndex(-1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_check);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Port:"), m_port);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The clicked signal is not sent by setChecked, so ToControls must refresh the port list's
    // state itself.
    connect(m_check, &QCheckBox::clicked, this, [this] { UpdateControls(); });
    UpdateControls();
}

void CTiltlerCfg::UpdateControls() { m_port->setEnabled(m_check->isChecked()); }

void CTiltlerCfg::ToControls()
{
    m_check->setChecked(m_enabled != 0);
    // An index of 12 or more has no row here and shows as an empty selection.
    m_port->setCurrentIndex(m_portIndex >= 0 && m_portIndex < kPorts ? m_portIndex : -1);
    UpdateControls();
}

void CTiltlerCfg::FromControls()
{
    m_enabled = m_check->isChecked() ? 1 : 0;
    m_portIndex = m_port->currentIndex();
}

void CTiltlerCfg::accept()
{
    FromControls();
    QDialog::accept();
}

int RunTiltlerCfgDialog(int& enabled, int& portIndex)
{
    CTiltlerCfg dlg(QApplication::activeWindow());
    dlg.m_enabled = enabled;
    dlg.m_portIndex = portIndex;
    dlg.ToControls();
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    enabled = dlg.m_enabled;
    // With nothing selected the caller's port is left alone: 12 comes in, shows as blank, and is
    // still 12 after OK.
    if (dlg.m_portIndex >= 0)
        portIndex = dlg.m_portIndex;
    return 1;
}
