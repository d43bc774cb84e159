/*
 * Lets the user set port, baud rate and network address for several serial devices in one table,
 * then applies and starts them. DoModal builds the table from m_devices before showing it, one row
 * per device in the same order, so the list must be filled beforehand and not change while the
 * dialog is open. The cells hold only text: on OK accept looks each port and baud text up in the
 * lists it came from to get the index a device expects. Devices are started only after every row
 * has passed its checks.
 */
#include "MiniWizardDlg.h"

#include "devices/links/PortEntries.h"
#include "devices/SerialDevice.h"
#include "platform/ui/DialogExchange.h"
#include "display/controls/MyListCtrl.h"
#include "platform/Trace.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The order must match the header labels, the widths and the cell texts in OnInitDialog; COL_COUNT
// stays last because it sizes those arrays.
enum
{
    COL_DEVICE,
    COL_ALIAS,
    COL_PORT,
    COL_BAUD,
    COL_HOST,
    COL_SERVICE,
    COL_COUNT
};

// Finds the first exact match, or gives -1 when the text is not in the list.
int IndexOf(const std::vector<std::string>& list, const std::string& text)
{
    auto it = std::find(list.begin(), list.end(), text);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

} // namespace

CMiniWizardDlg::CMiniWizardDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Connection parameters");
    m_table = new CMyListCtrl(this);
    m_table->setMinimumSize(600, 200);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CMiniWizardDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Opening the dialog through exec alone would show an empty table, as it is filled only here.
int CMiniWizardDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CMiniWizardDlg::OnInitDialog()
{
    m_portEntries = BuildPortEntries();
    // Ports and baud rates share one choice list, ports first, and each column is later given its
    // own range of it.
    m_choiceTexts = m_portEntries;
    for (const std::string& b : BaudTexts())
        m_choiceTexts.push_back(b);
    m_choiceCount = static_cast<int>(m_choiceTexts.size());

    m_table->clear();
    m_table->setColumnCount(COL_COUNT);
    m_table->setHorizontalHeaderLabels({"Device", "Alias", "COM Port", "Baud rate", "Server I/P", "Port"});
    const int widths[COL_COUNT] = {80, 80, 100, 100, 100, 100};
    for (int c = 0; c < COL_COUNT; ++c) {
        m_table->setColumnWidth(c, widths[c]);
        m_table->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    const int portCount = static_cast<int>(m_portEntries.size());
    m_table->SetReadOnlyColumns({COL_DEVICE, COL_ALIAS});
    m_table->SetListColumns({COL_PORT, COL_BAUD});
    QStringList choices;
    for (const std::string& text : m_choiceTexts)
        choices << DecodeCoreText(text);
    // Each triple is a column with its first and last choice. With 259 port entries and 12 baud
    // texts, the port column gets 0 to 258 and the baud column 259 to 270.
    m_table->SetListChoices({COL_PORT, 0, portCount - 1, COL_BAUD, portCount, m_choiceCount - 1}, choices);
    m_table->setRowCount(static_cast<int>(m_devices.size()));
    const std::vector<std::string>& bauds = BaudTexts();
    for (int row = 0; row < static_cast<int>(m_devices.size()); ++row) {
        CSerialDevice* d = m_devices[row];
        int port = 0, baud = 0;
        std::string host, service;
        d->GetPortSettings(port, baud, host, service);
        // A port index outside the list leaves the cell empty.
        const std::string portText = port >= 0 && port < portCount ? m_portEntries[port] : std::string();
        const int baudCount = static_cast<int>(bauds.size());
        // A negative index gives an empty cell and one past the end is shown as the last rate:
        // with 12 rates, index 20 shows entry 11.
        const std::string baudText = baud < 0 || bauds.empty() ? std::string() : bauds[std::min(baud, baudCount - 1)];
        const std::string texts[COL_COUNT] = {d->GetName(), d->GetAlias(), portText, baudText, host, service};
        for (int col = 0; col < COL_COUNT; ++col)
            m_table->setItem(row, col, new QTableWidgetItem(DecodeCoreText(texts[col])));
    }
}

// A cell without an item reads as empty; the text is encoded back from its display form so that it
// can be compared with the original lists.
std::string CMiniWizardDlg::GetCell(int row, int column) const
{
    const QTableWidgetItem* item = m_table->item(row, column);
    return item ? EncodeCoreText(item->text()) : std::string();
}

void CMiniWizardDlg::SetCell(int row, int column, const std::string& text)
{
    if (QTableWidgetItem* item = m_table->item(row, column))
        item->setText(DecodeCoreText(text));
}

void CMiniWizardDlg::accept()
{
    // Must come first: a cell still being edited would otherwise be read with its old text.
    m_table->CommitEditor();
    for (int row = 0; row < static_cast<int>(m_devices.size()); ++row) {
        const std::string portText = GetCell(row, COL_PORT);
        const int port = IndexOf(m_portEntries, portText);
        // The first 256 entries, 0 to 255, are mode 0; entry 256 gives mode 1, 257 mode 2 and 258
        // mode 3. A text not in the list has port -1 and so also mode 0.
        const int mode = std::max(0, port - 255);
        const std::string baudText = GetCell(row, COL_BAUD);
        const int baud = IndexOf(BaudTexts(), baudText);
        const std::string host = GetCell(row, COL_HOST);
        const std::string service = GetCell(row, COL_SERVICE);
        const std::string alias = GetCell(row, COL_ALIAS);

        std::string message;
        // Mode 1 needs a host, mode 3 a valid multicast host, and every mode above 0 a non-zero
        // port number. Only the first failure of a row is reported: mode 1 with no host and port
        // "0" gives the server name message.
        if (mode == 1 && host.empty())
            message = alias + ": empty server name for TCP/IP connection";
        else if (mode == 3 && !IsValidMulticastHost(host))
            message = alias + ": " + kMulticastInvalidText;
        else if (mode > 0 && LeadingInt(service) == 0)
            message = alias + ": Invalid TCP/IP UDP port number. Please correct.";
        // Returning here keeps the dialog open, and no device has been started yet.
        if (!message.empty()) {
            AfxMessageBox(message, MB_ICONWARNING);
            return;
        }

        // Port and baud are passed as list indexes, not as a COM number or a rate, matching what
        // GetPortSettings returns.
        m_devices[row]->SetPortSettings(port, baud, mode, host, service);
        Trace("NPort=%d %s\nNBaud = %d %s\nserver=%s is_tcp=%d\nnport=%s\n\n", port, portText.c_str(), baud,
              baudText.c_str(), host.c_str(), mode, service.c_str());
    }
    // A separate loop, so that an error in a later row cannot leave earlier devices already
    // running.
    for (CSerialDevice* d : m_devices)
        d->Start();
    QDialog::accept();
}
