/*
 * Edits one driver port record in a modal dialog and hands the result back only on OK. Edit passes
 * the caller's record to SetRecord, which fills the controls; accept then has TakeRecord read them
 * into a copy, and only a copy that passes the checks replaces m_record and m_portName, which Edit
 * returns. Two record fields serve both board types: baseAddress and irq hold the I/O address and
 * IRQ for ISA, but the vendor and device ID for PCI, with COMMDRV_FLAG_PCI telling which. The port
 * test works on its own copy, so it leaves the edited record alone.
 */
#include "MapCOMMPortDlg.h"

#include "PCIDevicesDlg.h"
#include "devices/links/ComPort.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

// These values are compared with the current index of m_portType, so they must keep the order in
// which the constructor adds "ISA" and "PCI".
enum { typeIsa, typePci };

// The format must take exactly one unsigned or short conversion. The 0x prefix of "%#hx" appears
// only for non-zero values: 0x3F8 gives "0x3f8", 0 gives "0".
std::string Printf(const char* format, unsigned value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Reads a number as sscanf does ("%hx" with base 16, "%d"/"%hu" with 10);
// false when the text does not begin with one (value untouched).
template <class T>
bool ScanNumber(const QString& text, int base, T& value)
{
    const std::string s = text.trimmed().toStdString();
    if (s.empty())
        return false;
    // When strtol finds no digits it leaves end at the start of the text, which is how "abc" in
    // base 10 is told from a real 0. Base 16 takes "3F8" and "0x3F8" alike, and text after the
    // number is ignored.
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, base);
    if (end == s.c_str())
        return false;
    // The cast narrows to the field's type: "-1" read into an unsigned 16-bit field becomes
    // 0xFFFF, which a signed display shows as -1 again.
    value = static_cast<T>(v);
    return true;
}

const char* const kTips[][2] = {
    {"sub", "This value should be 0 unless a multiport card is being used.\n If a multiport card is being used, then "
            "the first serial port on\n the multiport card is 0. The second port is 1, and so on."},
    {"io", "For ISA Cards: Base address of the 8250(or compatible chip like\n the 16450, 16550,etc. ) port(e.g., "
           "0x3f8)."},
    {"irq", "For ISA Cards: 1 - 15 for IRQ1 - RQ15."},
    {"card", "For ISA Cards: Currently unused. Should be zero.\n For PCI Cards: Number used to distinguish between "
             "cards\n of the same type. The first card is 1, the second card is 2,\n and so on."},
    {"segment",
     "For ISA Cards: In most cases this value should be 0. For the BOCA Dumb\n Multiport Port Cards, the value "
     "should be ffff. For the WCSC AST Compatible\n Four Port Multiport Card(PCCOM4 or LCS 8880) the value should be "
     "1bf or 2bf\n depending on whether the first port on the card is 1a0 or 2a0 respectively.\n For the AST Four "
     "Port Multiport Cards the value should be f1bf or f2bf depending\n on whether the first port on the card is 1a0 "
     "or 2a0 respectively.\n\n For PCI Cards: Index in the area of the PCI configuration space that contains\n the "
     "base address of the card. It is a value between 0 and 5"},
    {"port", "Serial port to be used in Varnok device configuration. It will have all\n the parameters as it is "
             "specified here"},
    {"vendor", "For PCI Cards: The Vendor ID of the PCI card."},
    {"device", "For PCI Cards: Device ID of the serial card."},
    {"select", "Select available PCI vendor and device IDs from the\n  list of installed devices"},
    {"type", "Type of the serial port extension card"},
    {"fifo", "First In / First Out Control Register(FIFO) values.\n If FIFO is enabled, time stamps are corrected for "
             "FIFO\n value"},
    {"test", "Test port setting by receiving device data"},
    {"raw", "Raw COMM/DRV counter value (us) is included as text in the output stream"},
};

// Searches the table from the top; an unknown key gives an empty string, which leaves the control
// without a tooltip.
QString Tip(const char* key)
{
    for (const auto& t : kTips)
        if (std::string(t[0]) == key)
            return QString::fromLatin1(t[1]);
    return {};
}

} // namespace

CMapCOMMPortDlg::CMapCOMMPortDlg(CCommDrvService* service, const std::vector<std::string>& usedNames,
                                 const CommDrvTestSettings& testSettings, QWidget* parent)
    : QDialog(parent), m_service(service), m_usedNames(usedNames), m_testSettings(testSettings)
{
    setWindowTitle(QStringLiteral("COMM/DRV port mapping"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    m_port = new QComboBox(this);
    form->addRow(QStringLiteral("Varnok port:"), m_port);
    m_portType = new QComboBox(this);
    // The item order must match typeIsa and typePci.
    m_portType->addItems({QStringLiteral("ISA"), QStringLiteral("PCI")});
    form->addRow(QStringLiteral("Port type:"), m_portType);
    m_subPort = new QSpinBox(this);
    // QSpinBox clamps to its range, so a value above 10 set from a record is shown as 10.
    m_subPort->setRange(0, 10);
    form->addRow(QStringLiteral("Sub port:"), m_subPort);
    m_ioPort = new QComboBox(this);
    // Editable, so addresses outside the list can be typed; TakeRecord therefore reads the text
    // and not the index.
    m_ioPort->setEditable(true);
    m_ioPort->addItems({"0x3F8", "0x2F8", "0x3E8", "0x2E8", "0x2E0"});
    form->addRow(QStringLiteral("I/O port:"), m_ioPort);
    m_irq = new QComboBox(this);
    m_irq->setEditable(true);
    for (int i = 2; i <= 15; ++i)
        m_irq->addItem(QString::number(i));
    form->addRow(QStringLiteral("IRQ:"), m_irq);
    m_vendorId = new QLineEdit(this);
    form->addRow(QStringLiteral("Vendor ID:"), m_vendorId);
    m_deviceId = new QLineEdit(this);
    form->addRow(QStringLiteral("Device ID:"), m_deviceId);
    m_select = new QPushButton(QStringLiteral("Select from list..."), this);
    form->addRow(QString(), m_select);
    m_cardNumber = new QSpinBox(this);
    m_cardNumber->setRange(0, 10);
    form->addRow(QStringLiteral("Card number:"), m_cardNumber);
    m_cardSegment = new QLineEdit(this);
    form->addRow(QStringLiteral("Card segment:"), m_cardSegment);
    m_fifo = new QComboBox(this);
    // The index is turned into register bits: 0 is off, and 1 to 4 become the values 0 to 3 in
    // bits 6 and 7. Adding or reordering items breaks both SetRecord and TakeRecord.
    m_fifo->addItems({"Disabled", "1 byte", "4 bytes", "8 bytes", "14 bytes"});
    form->addRow(QStringLiteral("FIFO:"), m_fifo);
    m_rawCounter = new QCheckBox(QStringLiteral("Include raw counter in the output"), this);
    form->addRow(QString(), m_rawCounter);
    m_correction = new QDoubleSpinBox(this);
    m_correction->setDecimals(3);
    // The spin box's default range starts at 0, so without this call negative corrections could
    // not be entered.
    m_correction->setRange(-1e6, 1e6);
    form->addRow(QStringLiteral("Time correction, ms:"), m_correction);
    layout->addLayout(form);
    auto* row = new QHBoxLayout();
    m_test = new QPushButton(QStringLiteral("Test port..."), this);
    row->addWidget(m_test);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    row->addWidget(buttons);
    layout->addLayout(row);

    m_subPort->setToolTip(Tip("sub"));
    m_ioPort->setToolTip(Tip("io"));
    m_irq->setToolTip(Tip("irq"));
    m_cardNumber->setToolTip(Tip("card"));
    m_cardSegment->setToolTip(Tip("segment"));
    m_port->setToolTip(Tip("port"));
    m_vendorId->setToolTip(Tip("vendor"));
    m_deviceId->setToolTip(Tip("device"));
    m_select->setToolTip(Tip("select"));
    m_portType->setToolTip(Tip("type"));
    m_fifo->setToolTip(Tip("fifo"));
    m_test->setToolTip(Tip("test"));
    m_rawCounter->setToolTip(Tip("raw"));

    // accept is virtual, so this connection reaches CMapCOMMPortDlg::accept and its checks, not
    // just the base class.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The combo signals are connected after the items are added, since adding the first item
    // already changes the current index and would run the handlers on a half-built dialog.
    connect(m_portType, &QComboBox::currentIndexChanged, this, &CMapCOMMPortDlg::OnPortTypeChanged);
    connect(m_fifo, &QComboBox::currentIndexChanged, this, &CMapCOMMPortDlg::OnFifoChanged);
    connect(m_select, &QPushButton::clicked, this, &CMapCOMMPortDlg::OnSelectFromList);
    connect(m_test, &QPushButton::clicked, this, &CMapCOMMPortDlg::OnTestPort);
}

void CMapCOMMPortDlg::SetRecord(const CommDrvPortRecord& r, const std::string& portName)
{
    // Setting the FIFO index below emits its change signal; this flag keeps OnFifoChanged from
    // showing its message for a value the user did not pick.
    m_loading = true;
    m_record = r;
    // An empty name keeps the current m_portName, which starts as "COM1"; this is the case of a
    // new port.
    if (!portName.empty())
        m_portName = portName;
    m_port->clear();
    // Each name shows its device path, as every port list does; the item keeps the name.
    const std::map<int, std::string> present = ListComPorts();
    for (int n = 1; n <= COMMDRV_MAX_COM; ++n) {
        const std::string name = "COM" + std::to_string(n);
        // Names mapped by other rows are left out, but the name being edited stays although it is
        // in m_usedNames too. Otherwise an edited port could not keep its own number.
        if (name == portName || std::find(m_usedNames.begin(), m_usedNames.end(), name) == m_usedNames.end())
            m_port->addItem(DecodeCoreText(ComPortEntryText(n, present)), Q(name));
    }
    // findData gives -1 when the wanted name was left out as used; the first free name is then
    // chosen.
    m_port->setCurrentIndex(std::max(m_port->findData(Q(m_portName)), 0));
    // Shown as a signed number, so 0xFFFF appears as -1; TakeRecord reads it back in base 10.
    m_cardSegment->setText(QString::number(static_cast<short>(r.cardSegment)));
    m_subPort->setValue(r.subPort);
    const bool pci = (r.flags & COMMDRV_FLAG_PCI) != 0;
    m_portType->setCurrentIndex(pci ? typePci : typeIsa);
    // Only the fields of the record's own board type are filled, because the same two record
    // members mean different things for each. For PCI the precision of 4 pads the IDs, so 0x5A
    // shows as "0x005a".
    if (pci) {
        m_cardNumber->setValue(r.cardNumber);
        m_deviceId->setText(Q(Printf("%#4.4hx", r.irq)));
        m_vendorId->setText(Q(Printf("%#4.4hx", r.baseAddress)));
    } else {
        m_ioPort->setEditText(Q(Printf("%#hx", r.baseAddress)));
        m_irq->setEditText(QString::number(static_cast<short>(r.irq)));
        m_cardNumber->setValue(0);
    }
    // Bit 0 is the enable bit and bits 6 and 7 select the level. For 0x81 bit 0 is set and 0x81 >>
    // 6 is 2, so the index is 3, "8 bytes".
    m_fifo->setCurrentIndex((r.fifo & 1) ? 1 + ((r.fifo >> 6) & 3) : 0);
    m_rawCounter->setChecked(r.rawCounter != 0);
    m_correction->setValue(r.timeCorrection);
    m_loading = false;
    // Called directly because setCurrentIndex emits nothing when the index stays the same, as for
    // an ISA record in a new dialog; the enabled states would then not be set.
    OnPortTypeChanged();
}

// The caller passes a copy of the current record, so members without a control, and numbers that
// do not parse, keep their earlier values. The empty-field checks come before the first write, so
// a false return leaves both arguments untouched.
bool CMapCOMMPortDlg::TakeRecord(CommDrvPortRecord& r, std::string& portName)
{
    const bool pci = m_portType->currentIndex() == typePci;
    const char* missing = nullptr;
    // Only the fields of the chosen type are checked, as the other type's fields are disabled and
    // may well be empty.
    if (pci && m_vendorId->text().trimmed().isEmpty())
        missing = "PCI Vendor ID is empty. Please correct.";
    else if (pci && m_deviceId->text().trimmed().isEmpty())
        missing = "PCI Device ID is empty. Please correct.";
    else if (!pci && m_irq->currentText().trimmed().isEmpty())
        missing = "IRQ field is empty. Please correct.";
    else if (!pci && m_ioPort->currentText().trimmed().isEmpty())
        missing = "ISA port field is empty. Please correct.";
    if (missing) {
        AfxMessageBox(missing, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    ScanNumber(m_cardSegment->text(), 10, r.cardSegment);
    r.cardNumber = static_cast<std::uint16_t>(m_cardNumber->value());
    r.subPort = m_subPort->value();
    if (pci) {
        // The vendor ID goes to baseAddress and the device ID to irq, both as hex; this must
        // mirror SetRecord and the PCI columns of the mapping list.
        ScanNumber(m_vendorId->text(), 16, r.baseAddress);
        ScanNumber(m_deviceId->text(), 16, r.irq);
        r.flags |= COMMDRV_FLAG_PCI;
    } else {
        ScanNumber(m_irq->currentText(), 10, r.irq);
        ScanNumber(m_ioPort->currentText(), 16, r.baseAddress);
        // Only the PCI bit is cleared, so other flags survive a change of type.
        r.flags &= static_cast<std::uint16_t>(~COMMDRV_FLAG_PCI);
    }
    // "Disabled" clears just bit 0. Otherwise bits 1 to 5 are kept by the mask 0x3E and the level
    // goes to bits 6 and 7: index 3 on a zero register gives 1 | (2 << 6) = 0x81.
    const int fifo = m_fifo->currentIndex();
    if (fifo <= 0)
        r.fifo &= static_cast<BYTE>(~1);
    else
        r.fifo = static_cast<BYTE>((r.fifo & 0x3E) | 1 | ((fifo - 1) << 6));
    r.rawCounter = m_rawCounter->isChecked() ? 1 : 0;
    r.timeCorrection = m_correction->value();
    // Taken from the item data, since the visible text may carry a device path as well as the
    // name.
    portName = m_port->currentData().toString().toStdString();
    return true;
}

// By the time exec returns Accepted, accept has stored the checked values in m_record and
// m_portName, so they need only be copied out.
int CMapCOMMPortDlg::Edit(CommDrvPortRecord& record, std::string& portName)
{
    SetRecord(record, portName);
    if (exec() != QDialog::Accepted)
        return -1;
    record = m_record;
    portName = m_portName;
    return 0;
}

void CMapCOMMPortDlg::accept()
{
    // Working on a copy means that a failed check leaves m_record as it was; returning without
    // QDialog::accept keeps the dialog open for correction.
    CommDrvPortRecord r = m_record;
    std::string name;
    if (!TakeRecord(r, name))
        return;
    m_record = r;
    m_portName = name;
    QDialog::accept();
}

// Runs on a user's change of type and at the end of SetRecord. Going to ISA also puts the card
// number back to 0, though its spin box stays enabled.
void CMapCOMMPortDlg::OnPortTypeChanged()
{
    const bool pci = m_portType->currentIndex() == typePci;
    m_vendorId->setEnabled(pci);
    m_deviceId->setEnabled(pci);
    m_select->setEnabled(pci);
    m_ioPort->setEnabled(!pci);
    m_irq->setEnabled(!pci);
    if (!pci)
        m_cardNumber->setValue(0);
}

void CMapCOMMPortDlg::OnFifoChanged(int index)
{
    // Indexes 3 and 4 are the 8 and 14 byte levels; smaller ones need no reminder.
    if (!m_loading && index >= 3)
        AfxMessageBox("Please make sure that FIFO length is shorter than device data string length.",
                      MB_OK | MB_ICONINFORMATION);
}

void CMapCOMMPortDlg::OnSelectFromList()
{
    CPCIDevicesDlg picker(this);
    if (picker.exec() != QDialog::Accepted)
        return;
    const std::string line = picker.GetSelectedLine();
    // The line has the vendor ID in characters 0 to 5, one separator, and the device ID in 7 to
    // 12, so 13 characters are needed. From "0x10B5 0x9050" it takes "0x10B5" and "0x9050", and
    // the 0x is accepted later by the base 16 scan. Without this check substr could throw on a
    // short line.
    if (line.size() < 13)
        return;
    m_vendorId->setText(Q(line.substr(0, 6)));
    m_deviceId->setText(Q(line.substr(7, 6)));
}

void CMapCOMMPortDlg::OnTestPort()
{
    // The test uses the values now in the controls, not yet confirmed with OK, and has to pass the
    // same checks as OK.
    CommDrvPortRecord r = m_record;
    std::string name;
    if (!TakeRecord(r, name))
        return;
    // Resets the handle in the copy only, so the test does not start with the one held by
    // m_record.
    r.driverHandle = -1;
    // The COM number of the chosen name (the list leaves out the mapped ones).
    const int comNumber = m_port->currentData().toString().mid(3).toInt();
    CTestCommDrvDlg test(m_service, r, comNumber, m_testSettings, this);
    test.exec();
    // Kept however the test was closed, so that the next test starts from them; the mapping list
    // also fetches them through TestSettings.
    m_testSettings = test.Settings();
}
