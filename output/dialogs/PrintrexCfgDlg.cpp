/*
 * Edits the chart printer's settings on a working copy, and in a second small dialog asks for a
 * print file name. RunPrintrexCfgDialog copies the values in, calls Start to fill the lists and
 * controls, and copies them out only after OK. While the dialog is open, FromControls and
 * ToControls move data between the controls and m_values, and EnableControls follows the print and
 * marks-only boxes. The port address travels as text and becomes a number only in accept.
 */
#include "PrintrexCfgDlg.h"

#include "platform/ui/DialogExchange.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// The optional text after the field, such as a unit, goes into the third column.
QLineEdit* AddEdit(QGridLayout* grid, int row, const QString& label, const QString& after = {})
{
    auto* edit = new QLineEdit;
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(edit, row, 1);
    if (!after.isEmpty())
        grid->addWidget(new QLabel(after), row, 2);
    return edit;
}

// The list spans the second and third columns, so it lines up with an edit and its unit. An empty
// label leaves the first column free.
QComboBox* AddList(QGridLayout* grid, int row, const QString& label, const QStringList& items)
{
    auto* list = new QComboBox;
    list->addItems(items);
    if (!label.isEmpty())
        grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(list, row, 1, 1, 2);
    return list;
}

} // namespace

CPrintrexCfgDlg::CPrintrexCfgDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Printer Settings"));
    auto* top = new QGridLayout;
    m_speedEdit = AddEdit(top, 0, QStringLiteral("Chart Speed (0.001-2 mm/s):"));

    auto* hardware = new QGroupBox(QStringLiteral("Hardware"));
    auto* hg = new QGridLayout(hardware);
    m_modelList = AddList(hg, 0, QStringLiteral("Printer:"),
                          {QStringLiteral("Printerx 8.5\" "), QStringLiteral("Printerx 11.65\""),
                           QStringLiteral("Epson generic 8 dot"), QStringLiteral("Epson generic 24 dot"),
                           QStringLiteral("Epson generic 8 dot wide"), QStringLiteral("Epson generic 24 dot wide")});
    m_portList = AddList(hg, 1, QStringLiteral("Parallel Port:"),
                         {QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3")});
    m_addressEdit = AddEdit(hg, 2, QStringLiteral("Address:"));

    auto* position = new QGroupBox(QStringLiteral("How to print position / marks"));
    auto* pg = new QGridLayout(position);
    m_printBox = new QCheckBox(QStringLiteral("Print:"));
    pg->addWidget(m_printBox, 0, 0);
    m_modeList = new QComboBox;
    pg->addWidget(m_modeList, 0, 1, 1, 2);
    m_columnEdit = AddEdit(pg, 1, QStringLiteral("At column (0-14):"));
    m_intervalEdit = AddEdit(pg, 2, QStringLiteral("At least every"), QStringLiteral("cm"));
    m_marksOnlyBox = new QCheckBox(QStringLiteral("Print on event marks only"));
    pg->addWidget(m_marksOnlyBox, 3, 0, 1, 3);
    m_formatList = AddList(pg, 4, QStringLiteral("Print Lat/Lon as:"),
                           {QStringLiteral("Decimal degrees"), QStringLiteral("Degrees & minutes"),
                            QStringLiteral("Degrees, min & seconds")});

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(hardware);
    layout->addWidget(position);
    AddOkCancelButtons(this, layout);
    // The click is read into m_values first, because EnableControls decides from the stored
    // marksOnly whether the interval can be edited.
    connect(m_printBox, &QCheckBox::clicked, this, [this] {
        FromControls();
        EnableControls();
    });
    connect(m_marksOnlyBox, &QCheckBox::clicked, this, [this] {
        FromControls();
        EnableControls();
    });
    // The activated signal comes only from a choice by the user, so selecting the port in
    // ToControls does not overwrite an address typed by hand.
    connect(m_portList, &QComboBox::activated, this, [this] { OnPortChanged(); });
}

// Must run after m_values is set and before the dialog is shown. The address is written in
// hexadecimal with at least three digits: 888 becomes 0x378.
void CPrintrexCfgDlg::Start()
{
    char address[32];
    std::snprintf(address, sizeof address, "%#3.3x", static_cast<unsigned>(m_values.portAddress));
    m_addressText = address;
    if (!m_values.eventMarks)
        m_values.marksOnly = 0;
    // The mode list depends on the interpolator and event marks, so an index has meaning only with
    // the same two flags. The marks-only entry is number 5 with the interpolator and number 1
    // without it. The list must be filled before ToControls selects from it.
    m_modeList->clear();
    m_modeList->addItem(QStringLiteral("GPS latitude & longitude"));
    if (m_values.interpolator)
        m_modeList->addItems({QStringLiteral("Layback geographical"), QStringLiteral("Layback UTM"),
                              QStringLiteral("1-st ORE target geographical"), QStringLiteral("1-st ORE target UTM")});
    if (m_values.eventMarks)
        m_modeList->addItem(QStringLiteral("Print marks only"));
    ToControls();
    EnableControls();
}

void CPrintrexCfgDlg::ToControls()
{
    ShowDouble(m_speedEdit, m_values.chartSpeed);
    m_columnEdit->setText(QString::number(m_values.column));
    m_printBox->setChecked(m_values.printAnnotations != 0);
    ShowDouble(m_intervalEdit, m_values.annotationInterval);
    // An index outside the list selects nothing instead of a wrong entry, as when mode 5 was
    // stored and the list now has two entries. FromControls reads such an empty selection back as
    // -1.
    auto select = [](QComboBox* list, int index) {
        list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
    };
    select(m_modeList, m_values.printModeIndex);
    select(m_modelList, m_values.model);
    select(m_portList, m_values.portIndex);
    ShowText(m_addressEdit, m_addressText);
    m_marksOnlyBox->setChecked(m_values.marksOnly != 0);
    select(m_formatList, m_values.latLonFormat);
}

// Works on a copy, so a refused number leaves m_values and m_addressText unchanged. The address is
// taken as plain text here and not checked.
bool CPrintrexCfgDlg::FromControls()
{
    PrintrexCfgValues v = m_values;
    if (!ReadDouble(m_speedEdit, 0.001, 2000, v.chartSpeed) || !ReadInt(m_columnEdit, 0, 14, v.column) ||
        !ReadDouble(m_intervalEdit, 0, 10000, v.annotationInterval))
        return false;
    v.printAnnotations = m_printBox->isChecked() ? 1 : 0;
    v.printModeIndex = m_modeList->currentIndex();
    v.model = m_modelList->currentIndex();
    v.portIndex = m_portList->currentIndex();
    v.marksOnly = m_marksOnlyBox->isChecked() ? 1 : 0;
    v.latLonFormat = m_formatList->currentIndex();
    m_values = v;
    m_addressText = m_addressEdit->text().toStdString();
    return true;
}

void CPrintrexCfgDlg::EnableControls()
{
    const bool print = m_printBox->isChecked();
    m_columnEdit->setEnabled(print);
    m_intervalEdit->setEnabled(print);
    m_modeList->setEnabled(print);
    m_marksOnlyBox->setEnabled(print);
    // Without event marks the marks-only choice is cleared in the values and in the box alike, so
    // the two cannot disagree. Unchecking by code sends no clicked signal, so the handler does not
    // run again.
    if (!m_values.eventMarks) {
        m_marksOnlyBox->setEnabled(false);
        m_values.marksOnly = 0;
        m_marksOnlyBox->setChecked(false);
    }
    m_formatList->setEnabled(print);
    // The interval has no use when only marks are printed. With printing off it stays disabled
    // from above.
    if (print)
        m_intervalEdit->setEnabled(m_values.marksOnly == 0);
}

// Puts the chosen port's address into the field, for instance 0x278 for the second entry. The
// other controls are read first because ToControls rewrites them all from the members.
void CPrintrexCfgDlg::OnPortChanged()
{
    FromControls();
    static const char* const addresses[] = {"0x378", "0x278", "0x3BC"};
    const int i = m_portList->currentIndex();
    if (i >= 0 && i < 3)
        m_addressText = addresses[i];
    ToControls();
}

// The address is parsed as hexadecimal with or without the 0x prefix, so 3BC and 0x3BC both give
// 956. Anything above 0xFFFF leaves the stored address as it was.
void CPrintrexCfgDlg::accept()
{
    if (!FromControls())
        return;
    unsigned address = 0;
    // Only selects one of the machine's ports at start; a text that is no number keeps the old one.
    if (std::sscanf(m_addressText.c_str(), "%x", &address) == 1 && address <= 0xFFFF)
        m_values.portAddress = static_cast<int>(address);
    // FromControls has just read the box again, so the rule from Start is applied once more to the
    // values handed back.
    if (!m_values.eventMarks)
        m_values.marksOnly = 0;
    QDialog::accept();
}

// Returns 1 after OK and 0 otherwise; on 0 the caller's values are untouched.
int RunPrintrexCfgDialog(PrintrexCfgValues& values)
{
    CPrintrexCfgDlg dlg(QApplication::activeWindow());
    dlg.m_values = values;
    dlg.Start();
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    values = dlg.m_values;
    return 1;
}

// ---------------------------------------------------------------- print file name

CPrintFileDlg::CPrintFileDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Print file name:"));
    auto* layout = new QVBoxLayout(this);
    m_textLabel = new QLabel;
    layout->addWidget(m_textLabel);
    auto* row = new QHBoxLayout;
    m_fileEdit = new QLineEdit;
    m_fileEdit->setMinimumWidth(300);
    m_browse = new QPushButton(QStringLiteral("Browse..."));
    // Keeps the Enter key in the name field from opening the file chooser.
    m_browse->setAutoDefault(false);
    row->addWidget(m_fileEdit);
    row->addWidget(m_browse);
    layout->addLayout(row);
    AddOkCancelButtons(this, layout);
    // The system's save-as dialog asks before overwriting.
    m_chooser = [](QWidget* parent, const QString& current) {
        return QFileDialog::getSaveFileName(parent, QString(), current);
    };
    connect(m_browse, &QPushButton::clicked, this, &CPrintFileDlg::OnBrowse);
}

// The caller sets m_text and m_fileName first; this call then shows them.
void CPrintFileDlg::ToControls()
{
    ShowText(m_fileEdit, m_fileName);
    m_textLabel->setText(QString::fromStdString(m_text));
}

// The typed name is stored first, so it becomes the chooser's suggestion. An empty result means
// the chooser was cancelled, and the field keeps its text.
void CPrintFileDlg::OnBrowse()
{
    m_fileName = m_fileEdit->text().toStdString();
    const QString chosen = m_chooser(this, QString::fromStdString(m_fileName));
    if (chosen.isEmpty())
        return;
    m_fileName = chosen.toStdString();
    ToControls();
}

// Takes the name as typed, without a check, so an empty one also closes the dialog with OK and the
// caller has to expect it.
void CPrintFileDlg::accept()
{
    m_fileName = m_fileEdit->text().toStdString();
    QDialog::accept();
}
