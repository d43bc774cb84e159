/*
 * Manages the list of output transmitters and edits the network, serial and device settings of
 * each one. CTransmittersDlg keeps one list row per transmitter in the same order, and its
 * handlers must change both together. Adding or opening properties runs a CTransmitterCfg: its
 * members are filled, ToControls shows them, and accept checks the controls and writes the members
 * back, which are then assigned to the transmitter. These edits reach the transmitters as soon as
 * they are made, while the rows' ticks are collected when the list dialog is accepted.
 */
#include "TransmittersDlg.h"

#include "output/Transmitter.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// Built once on first use. The same table fills the combo, finds the row for a stored rate and
// turns the chosen row back into a rate, so row and position always agree: row 6 is 9600.
const std::vector<int>& CTransmitterCfg::BaudRates()
{
    static const std::vector<int> rates = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                           19200, 38400, 56000, 57600, 115200, 128000, 256000};
    return rates;
}

CTransmitterCfg::CTransmitterCfg(const std::vector<std::string>& allAliases, QWidget* parent)
    : QDialog(parent),
      m_netCheck(new QCheckBox(QStringLiteral("Enable TCP/UDP transmission"), this)),
      m_portEdit(new QLineEdit(this)),
      m_modeCombo(new QComboBox(this)),
      m_hostEdit(new QLineEdit(this)),
      m_serialCheck(new QCheckBox(QStringLiteral("Enable serial output"), this)),
      m_comCombo(new QComboBox(this)),
      m_baudCombo(new QComboBox(this)),
      m_devices(new QListWidget(this)),
      m_allAliases(allAliases)
{
    setWindowTitle(QStringLiteral("Transmitter configuration"));
    // The validator limits typing but lets unfinished input such as an empty field stand, so
    // accept checks the number again.
    m_portEdit->setValidator(new QIntValidator(0, 65535, m_portEdit));
    // The row number is stored as the net mode and compared with the NET_ constants of
    // CTransmitter, so this order must match them.
    for (const char* m : {"Server", "Client", "UDP", "UDP broadcast", "UDP Multicast"})
        m_modeCombo->addItem(QString::fromLatin1(m));
    // Row n is COM n+1, so a port index of 0 means COM1.
    for (int i = 1; i <= 256; ++i)
        m_comCombo->addItem(QStringLiteral("COM%1").arg(i));
    for (int rate : BaudRates())
        m_baudCombo->addItem(QString::number(rate));

    auto* net = new QGroupBox(this);
    auto* netForm = new QFormLayout(net);
    netForm->addRow(m_netCheck);
    netForm->addRow(QStringLiteral("Port number:"), m_portEdit);
    netForm->addRow(QStringLiteral("Mode:"), m_modeCombo);
    netForm->addRow(QStringLiteral("Server (TCP client / UDP):"), m_hostEdit);
    auto* serial = new QGroupBox(this);
    auto* serialForm = new QFormLayout(serial);
    serialForm->addRow(m_serialCheck);
    serialForm->addRow(QStringLiteral("Port:"), m_comCombo);
    serialForm->addRow(QStringLiteral("Baud Rate:"), m_baudCombo);
    auto* devices = new QVBoxLayout;
    devices->addWidget(new QLabel(QStringLiteral("Devices:"), this));
    devices->addWidget(m_devices);

    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(net);
    left->addWidget(serial);
    top->addLayout(left);
    top->addLayout(devices);
    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CTransmitterCfg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    main->addWidget(buttons);

    connect(m_netCheck, &QCheckBox::toggled, this, &CTransmitterCfg::UpdateControls);
    connect(m_serialCheck, &QCheckBox::toggled, this, &CTransmitterCfg::UpdateControls);
    connect(m_modeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &CTransmitterCfg::UpdateControls);
}

// Call this after the members are set and before the dialog runs, as the constructor leaves the
// device list empty.
void CTransmitterCfg::ToControls()
{
    m_devices->clear();
    for (const std::string& alias : m_allAliases) {
        auto* row = new QListWidgetItem(QString::fromStdString(alias), m_devices);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // The tick is decided by alias text, so a name is shown ticked if it occurs anywhere in
        // m_aliases.
        const bool on = std::find(m_aliases.begin(), m_aliases.end(), alias) != m_aliases.end();
        row->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    const auto& rates = BaudRates();
    const auto rate = std::find(rates.begin(), rates.end(), m_baudRate);
    // A rate missing from the table leaves the combo blank, and accept then keeps m_baudRate as it
    // was.
    m_baudCombo->setCurrentIndex(rate == rates.end() ? -1 : static_cast<int>(rate - rates.begin()));
    m_netCheck->setChecked(m_netOut != 0);
    m_portEdit->setText(QString::number(m_netPort));
    // Values outside the list are moved to the nearest row: a mode of 7 shows as row 4, UDP
    // Multicast. The port index below is treated alike, so -1 shows as COM1.
    m_modeCombo->setCurrentIndex(std::clamp(m_netMode, 0, 4));
    m_hostEdit->setText(QString::fromStdString(m_host));
    m_serialCheck->setChecked(m_serialOut != 0);
    m_comCombo->setCurrentIndex(std::clamp(m_portIndex, 0, 255));
    UpdateControls();
}

void CTransmitterCfg::UpdateControls()
{
    const bool net = m_netCheck->isChecked();
    const int mode = m_modeCombo->currentIndex();
    m_portEdit->setEnabled(net);
    m_modeCombo->setEnabled(net);
    // The host is used by the client, UDP and multicast modes; as a server or for broadcast the
    // field is disabled but keeps its text.
    m_hostEdit->setEnabled(net && (mode == CTransmitter::NET_CLIENT || mode == CTransmitter::NET_UDP ||
                                   mode == CTransmitter::NET_MULTICAST));
    const bool serial = m_serialCheck->isChecked();
    m_comCombo->setEnabled(serial);
    m_baudCombo->setEnabled(serial);
}

// The port and host are both checked before any member changes, so a refused OK leaves the
// settings as they were and the dialog open.
void CTransmitterCfg::accept()
{
    bool ok = false;
    const int port = m_portEdit->text().toInt(&ok);
    // The port must be a number even when network output is unticked, since it is stored either
    // way. An empty field fails in toInt.
    if (!ok || port < 0 || port > 65535) {
        AfxMessageBox("Enter an integer between 0 and 65535.", MB_OK | MB_ICONEXCLAMATION);
        m_portEdit->setFocus();
        return;
    }
    const std::string host = m_hostEdit->text().toStdString();
    // The address range applies to multicast only; for the other modes the host text is stored as
    // typed.
    if (m_modeCombo->currentIndex() == CTransmitter::NET_MULTICAST && !CTransmitter::IsMulticastHost(host)) {
        AfxMessageBox("Multicast UDP IP is not valid.\nValid range is 224.0.0.0 - 239.255.255.255\nPlease correct.",
                      MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    m_netOut = m_netCheck->isChecked() ? 1 : 0;
    m_netPort = port;
    m_netMode = m_modeCombo->currentIndex();
    m_host = host;
    m_serialOut = m_serialCheck->isChecked() ? 1 : 0;
    m_portIndex = m_comCombo->currentIndex();
    const int row = m_baudCombo->currentIndex();
    if (row >= 0)
        m_baudRate = BaudRates()[static_cast<std::size_t>(row)];
    // The list is rebuilt from the ticks, so the aliases come out in row order and not in the
    // order they were stored before.
    m_aliases.clear();
    for (int i = 0; i < m_devices->count(); ++i)
        if (m_devices->item(i)->checkState() == Qt::Checked)
            m_aliases.push_back(m_devices->item(i)->text().toStdString());
    QDialog::accept();
}

CTransmittersDlg::CTransmittersDlg(std::vector<CTransmitter*>& transmitters, const std::vector<std::string>& aliases,
                                   QWidget* parent)
    : QDialog(parent),
      m_runConfig([](CTransmitterCfg& cfg) { return cfg.exec(); }),
      m_list(new QListWidget(this)),
      m_add(new QPushButton(QStringLiteral("Add..."), this)),
      m_remove(new QPushButton(QStringLiteral("Remove"), this)),
      m_properties(new QPushButton(QStringLiteral("Properties..."), this)),
      m_removeAll(new QPushButton(QStringLiteral("Remove all"), this)),
      m_transmitters(transmitters),
      m_aliases(aliases)
{
    setWindowTitle(QStringLiteral("Configure output transmission"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMinimumWidth(520);
    // Row i stands for m_transmitters[i]. The other methods use the row number as an index into
    // the vector, so the list must not be sorted or filtered on its own.
    for (CTransmitter* t : m_transmitters) {
        auto* row = new QListWidgetItem(QString::fromStdString(t->Describe()), m_list);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(t->m_enabled ? Qt::Checked : Qt::Unchecked);
    }
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {m_add, m_remove, m_properties, m_removeAll})
        side->addWidget(b);
    side->addStretch();
    auto* listBox = new QVBoxLayout;
    listBox->addWidget(new QLabel(QStringLiteral("Configured transmitters"), this));
    listBox->addWidget(m_list);
    auto* top = new QHBoxLayout;
    top->addLayout(listBox);
    top->addLayout(side);
    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CTransmittersDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    main->addWidget(buttons);

    connect(m_add, &QPushButton::clicked, this, &CTransmittersDlg::OnAdd);
    connect(m_remove, &QPushButton::clicked, this, &CTransmittersDlg::OnRemove);
    connect(m_properties, &QPushButton::clicked, this, &CTransmittersDlg::OnProperties);
    connect(m_removeAll, &QPushButton::clicked, this, &CTransmittersDlg::OnRemoveAll);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CTransmittersDlg::OnProperties);
    // Both signals are needed because UpdateButtons looks at the current row and at whether it is
    // selected, and either can change without the other.
    connect(m_list, &QListWidget::itemSelectionChanged, this, &CTransmittersDlg::UpdateButtons);
    connect(m_list, &QListWidget::currentRowChanged, this, &CTransmittersDlg::UpdateButtons);
    UpdateButtons();
}

// A row can be current without being selected, so Remove and Properties need both. Remove all
// depends only on the list having rows.
void CTransmittersDlg::UpdateButtons()
{
    const QListWidgetItem* item = m_list->currentItem();
    const bool chosen = item && item->isSelected();
    m_remove->setEnabled(chosen);
    m_properties->setEnabled(chosen);
    m_removeAll->setEnabled(m_list->count() > 0);
}

void CTransmittersDlg::OnAdd()
{
    CTransmitterCfg cfg(m_aliases, this);
    cfg.ToControls();
    if (m_runConfig(cfg) != QDialog::Accepted)
        return;
    // The transmitter is created only after OK, so Cancel leaves nothing to free. From here on
    // m_transmitters holds it, and OnRemove or OnRemoveAll deletes it.
    auto* t = new CTransmitter;
    t->Assign(cfg.m_portIndex, cfg.m_baudRate, cfg.m_host, cfg.m_netPort, cfg.m_netMode, cfg.m_serialOut,
              cfg.m_netOut, cfg.m_aliases);
    t->m_enabled = 1;
    // The pointer goes to the end of the vector and the new row to the end of the list, which
    // keeps their positions equal.
    m_transmitters.push_back(t);
    auto* row = new QListWidgetItem(QString::fromStdString(t->Describe()), m_list);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(Qt::Checked);
    UpdateButtons();
}

void CTransmittersDlg::OnRemove()
{
    const int row = m_list->currentRow();
    // The selection is tested as well as the row, matching the condition that enables the button.
    // The row is known to be valid by then, so currentItem is not null.
    if (row < 0 || row >= static_cast<int>(m_transmitters.size()) || !m_list->currentItem()->isSelected())
        return;
    // The object is deleted while its pointer can still be read from the vector, then the pointer
    // is erased.
    delete m_transmitters[static_cast<std::size_t>(row)];
    m_transmitters.erase(m_transmitters.begin() + row);
    // takeItem removes the row from the list and hands it to the caller, who has to delete it.
    // Later rows move up by one, just as the vector's elements did.
    delete m_list->takeItem(row);
    UpdateButtons();
}

// The vector holds plain pointers, so clearing it frees nothing and the objects are deleted first.
void CTransmittersDlg::OnRemoveAll()
{
    for (CTransmitter* t : m_transmitters)
        delete t;
    m_transmitters.clear();
    m_list->clear();
    UpdateButtons();
}

void CTransmittersDlg::OnProperties()
{
    const int row = m_list->currentRow();
    // A double click also leads here, without passing through the button's enabled state, so the
    // row is checked again.
    if (row < 0 || row >= static_cast<int>(m_transmitters.size()))
        return;
    CTransmitter* t = m_transmitters[static_cast<std::size_t>(row)];
    QListWidgetItem* item = m_list->item(row);
    // Until now the tick may exist only in the row, so it is copied to the transmitter before its
    // settings are read. It stays copied if the settings dialog is cancelled.
    t->m_enabled = item->checkState() == Qt::Checked ? 1 : 0;
    CTransmitterCfg cfg(m_aliases, this);
    // GetSettings fills the members in the same argument order in which Assign takes them back
    // below. ToControls must follow it, or the dialog would show its defaults.
    t->GetSettings(cfg.m_portIndex, cfg.m_baudRate, cfg.m_host, cfg.m_netPort, cfg.m_netMode, cfg.m_serialOut,
                   cfg.m_netOut, cfg.m_aliases);
    cfg.ToControls();
    if (m_runConfig(cfg) != QDialog::Accepted)
        return;
    t->Assign(cfg.m_portIndex, cfg.m_baudRate, cfg.m_host, cfg.m_netPort, cfg.m_netMode, cfg.m_serialOut,
              cfg.m_netOut, cfg.m_aliases);
    // Only the text is renewed, as it describes the settings; the row's tick is left alone.
    item->setText(QString::fromStdString(t->Describe()));
}

// Only the ticks remain to be stored, since additions, removals and property changes were made at
// once. The loop stops at the shorter of the list and the vector.
void CTransmittersDlg::accept()
{
    for (int i = 0; i < m_list->count() && i < static_cast<int>(m_transmitters.size()); ++i)
        m_transmitters[static_cast<std::size_t>(i)]->m_enabled = m_list->item(i)->checkState() == Qt::Checked;
    QDialog::accept();
}
