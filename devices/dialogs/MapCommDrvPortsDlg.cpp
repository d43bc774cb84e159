/*
 * Keeps a working list of COM port mappings and gives it to the service only on OK. m_rows holds
 * the data and the tree shows it, and the two must stay in step index for index, since the
 * selected item's position is used directly as an index into m_rows. Adding and editing go through
 * CMapCOMMPortDlg on a separate record, and the test settings pass from one editor to the next.
 * Rows count COM numbers from 1, while the service counts its ports from 0.
 */
#include "MapCommDrvPortsDlg.h"

#include "MapCOMMPortDlg.h"
#include "platform/NumberText.h"
#include "platform/ui/TextRoom.h"
#include "platform/ui/UiSeams.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace {

const char kFileError[] = "Can not open output file!";
const char kFilter[] = "All files (*.*)";

QString Q(const std::string& s) { return QString::fromStdString(s); }

} // namespace

CMapCommDrvPortsDlg::CMapCommDrvPortsDlg(CCommDrvService* service, QWidget* parent)
    : QDialog(parent), m_service(service)
{
    setWindowTitle(QStringLiteral("Map COMM/DRV ports"));
    auto* layout = new QVBoxLayout(this);
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    struct Column { const char* title; int width; };
    // The column order must match the texts returned by RowTexts, and the count of ten is repeated
    // as a literal in the loop below and in ShowRow.
    const Column columns[] = {{"COM port", 80},     {"Card type", 100},    {"Sub Port", 100}, {"Base address", 100},
                              {"IRQ", 80},          {"Card number", 100},  {"Card segment", 100},
                              {"FIF0", 50},         {"Raw counter", 50},   {"Correction,ms", 100}};
    QStringList titles;
    for (const Column& c : columns)
        titles << QString::fromLatin1(c.title);
    m_list->setHeaderLabels(titles);
    for (int i = 0; i < 10; ++i) {
        m_list->setColumnWidth(i, columns[i].width);
        m_list->headerItem()->setTextAlignment(i, Qt::AlignCenter);
    }
    FitColumnsToTitles(m_list);
    layout->addWidget(m_list);
    auto* row = new QHBoxLayout();
    // The order fixes the indexes used in the connections below, and the captions are the keys by
    // which EnableButtons finds the buttons. A changed caption must be changed there too, as
    // Button would return null and the result is used unchecked.
    for (const char* text : {"Add port...", "Edit port...", "Remove...", "Remove all", "Save...", "Load..."}) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        m_buttons.push_back(b);
        row->addWidget(b);
    }
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_buttons[0], &QPushButton::clicked, this, &CMapCommDrvPortsDlg::OnAddPort);
    connect(m_buttons[1], &QPushButton::clicked, this, &CMapCommDrvPortsDlg::OnEditPort);
    connect(m_buttons[2], &QPushButton::clicked, this, &CMapCommDrvPortsDlg::OnRemove);
    connect(m_buttons[3], &QPushButton::clicked, this, &CMapCommDrvPortsDlg::OnRemoveAll);
    connect(m_buttons[4], &QPushButton::clicked, this, &CMapCommDrvPortsDlg::OnSave);
    connect(m_buttons[5], &QPushButton::clicked, this, &CMapCommDrvPortsDlg::OnLoad);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnEditPort(); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CMapCommDrvPortsDlg::EnableButtons);

    // The service's index is one below the COM number: index 0 becomes COM1. accept reverses this.
    if (m_service)
        for (const auto& [index, record] : m_service->Ports())
            AddRow({index + 1, record});
    // Adding rows selects nothing and so emits no selection signal; the first button states have
    // to be set by hand.
    EnableButtons();
}

// Compares the whole caption, dots included; null when no button has it.
QPushButton* CMapCommDrvPortsDlg::Button(const QString& text) const
{
    for (QPushButton* b : m_buttons)
        if (b->text() == text)
            return b;
    return nullptr;
}

std::vector<std::string> CMapCommDrvPortsDlg::RowTexts(const CommDrvMappingRow& row)
{
    // The PCI flag decides how irq is read: a device ID in hex for PCI, a signed decimal IRQ for
    // ISA. An ISA record with base 0x3F8 and irq 4 gives "0x3f8" and "4".
    const CommDrvPortRecord& r = row.record;
    const bool pci = (r.flags & COMMDRV_FLAG_PCI) != 0;
    char base[16], irq[16];
    std::snprintf(base, sizeof base, "%#hx", static_cast<unsigned short>(r.baseAddress));
    std::snprintf(irq, sizeof irq, pci ? "%#hx" : "%hd", pci ? static_cast<unsigned short>(r.irq) : static_cast<short>(r.irq));
    // Card number and segment are shown signed, so a segment of 0xFFFF appears as -1, just as in
    // the port editor.
    return {"COM" + std::to_string(row.comNumber),
            pci ? "PCI" : "ISA",
            std::to_string(r.subPort),
            base,
            irq,
            std::to_string(static_cast<short>(r.cardNumber)),
            std::to_string(static_cast<short>(r.cardSegment)),
            CommDrvFifoText(r.fifo),
            r.rawCounter ? "Yes" : "No",
            FormatFixed(r.timeCorrection, 3)};
}

// Needs both the tree item and the m_rows entry to exist at this index; it rewrites all ten
// columns, so it serves new and edited rows alike.
void CMapCommDrvPortsDlg::ShowRow(int index)
{
    QTreeWidgetItem* item = m_list->topLevelItem(index);
    const std::vector<std::string> texts = RowTexts(m_rows[static_cast<size_t>(index)]);
    for (int c = 0; c < 10; ++c) {
        item->setText(c, Q(texts[static_cast<size_t>(c)]));
        item->setTextAlignment(c, Qt::AlignCenter);
    }
}

void CMapCommDrvPortsDlg::AddRow(const CommDrvMappingRow& row)
{
    m_rows.push_back(row);
    // Constructing the item with the tree as parent appends it and gives the tree ownership. It
    // lands at the same index as the row just pushed, which holds only while the tree is not
    // sorted.
    new QTreeWidgetItem(m_list);
    ShowRow(static_cast<int>(m_rows.size()) - 1);
}

void CMapCommDrvPortsDlg::Refill()
{
    std::vector<CommDrvMappingRow> rows;
    // AddRow appends to m_rows, so the rows are moved out first; looping over m_rows itself would
    // grow the vector while it is being read.
    rows.swap(m_rows);
    m_list->clear();
    for (const CommDrvMappingRow& r : rows)
        AddRow(r);
    EnableButtons();
}

// Gives -1 when nothing is selected; callers test for that before indexing m_rows.
int CMapCommDrvPortsDlg::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.first());
}

// Two buttons depend on there being rows and two on the selection. Selection changes call this by
// signal, but code that changes the number of rows must call it itself.
void CMapCommDrvPortsDlg::EnableButtons()
{
    const bool rows = !m_rows.empty();
    const bool selected = SelectedRow() >= 0;
    Button(QStringLiteral("Remove all"))->setEnabled(rows);
    Button(QStringLiteral("Save..."))->setEnabled(rows);
    Button(QStringLiteral("Edit port..."))->setEnabled(selected);
    Button(QStringLiteral("Remove..."))->setEnabled(selected);
}

// Includes the name of the row being edited; the editor lets that one through because it also
// receives it as the current name.
std::vector<std::string> CMapCommDrvPortsDlg::UsedNames() const
{
    std::vector<std::string> names;
    for (const CommDrvMappingRow& r : m_rows)
        names.push_back("COM" + std::to_string(r.comNumber));
    return names;
}

void CMapCommDrvPortsDlg::OnAddPort()
{
    CMapCOMMPortDlg editor(m_service, UsedNames(), m_testSettings, this);
    CommDrvPortRecord record;
    // Left empty, so the editor offers only unused names and starts on COM1 or, if that is taken,
    // the first free one.
    std::string name;
    const int rc = editor.Edit(record, name);
    // Fetched before the result is looked at, so settings from a port test survive a cancelled
    // edit.
    m_testSettings = editor.TestSettings();
    if (rc != 0)
        return;
    // Skips the three letters of "COM": "COM12" gives 12.
    AddRow({QString::fromStdString(name).mid(3).toInt(), record});
    EnableButtons();
}

void CMapCommDrvPortsDlg::OnEditPort()
{
    const int index = SelectedRow();
    if (index < 0)
        return;
    // Edited as a copy and written back only on OK, so Cancel leaves the row and its line as they
    // were.
    CommDrvMappingRow copy = m_rows[static_cast<size_t>(index)];
    std::string name = "COM" + std::to_string(copy.comNumber);
    CMapCOMMPortDlg editor(m_service, UsedNames(), m_testSettings, this);
    const int rc = editor.Edit(copy.record, name);
    m_testSettings = editor.TestSettings();
    if (rc != 0)
        return;
    copy.comNumber = QString::fromStdString(name).mid(3).toInt();
    m_rows[static_cast<size_t>(index)] = copy;
    ShowRow(index);
}

void CMapCommDrvPortsDlg::OnRemove()
{
    const int index = SelectedRow();
    if (index < 0)
        return;
    // The row goes first because taking the item out can change the selection and run
    // EnableButtons, which looks at m_rows. takeTopLevelItem gives up ownership of the item, hence
    // the delete.
    m_rows.erase(m_rows.begin() + index);
    delete m_list->takeTopLevelItem(index);
    EnableButtons();
}

// Empties only the working list; the service is not touched until OK.
void CMapCommDrvPortsDlg::OnRemoveAll()
{
    m_rows.clear();
    m_list->clear();
    EnableButtons();
}

// Virtual, so a derived class can supply a path without opening the file dialog. A cancelled
// dialog gives an empty string, which OnSave takes as nothing to do.
std::string CMapCommDrvPortsDlg::AskSaveFileName()
{
    return QFileDialog::getSaveFileName(this, QString(), QString(), QString::fromLatin1(kFilter)).toStdString();
}

std::string CMapCommDrvPortsDlg::AskOpenFileName()
{
    return QFileDialog::getOpenFileName(this, QString(), QString(), QString::fromLatin1(kFilter)).toStdString();
}

void CMapCommDrvPortsDlg::OnSave()
{
    const std::string path = AskSaveFileName();
    if (path.empty())
        return;
    if (!SaveCommDrvMappingFile(path, m_rows))
        AfxMessageBox(kFileError);
}

void CMapCommDrvPortsDlg::OnLoad()
{
    const std::string path = AskOpenFileName();
    if (path.empty())
        return;
    // The list is rebuilt only after success, so the shown lines match m_rows after a failure only
    // if the loader leaves the rows alone in that case.
    if (!LoadCommDrvMappingFile(path, m_rows)) {
        AfxMessageBox(kFileError);
        return;
    }
    Refill();
}

void CMapCommDrvPortsDlg::accept()
{
    if (m_service) {
        // The ports are closed before any record is handed over. COM numbers go back to the
        // service's count from 0, so COM3 is set at index 2.
        m_service->ClosePorts();
        for (const CommDrvMappingRow& r : m_rows)
            m_service->SetPortRecord(r.comNumber - 1, &r.record);
    }
    QDialog::accept();
}

// Does nothing without a service. An error text from the service is shown instead of the list,
// whichever button the user then presses.
void RunMapCommDrvPorts(CCommDrvService* service, QWidget* parent)
{
    if (!service)
        return;
    // Called ahead of GetLastError; its result is not used, as the error text alone decides
    // whether the list opens.
    service->IsReady();
    std::string error;
    if (service->GetLastError(error)) {
        AfxMessageBox(error, MB_OKCANCEL);
        return;
    }
    CMapCommDrvPortsDlg dlg(service, parent);
    dlg.exec();
}
