/*
 * Asks the questions of a print job and shows its progress. The three modal dialogs share one
 * pattern: the caller fills public members, DoModal copies them into the controls and runs the
 * dialog, and accept writes the answers back. After Cancel the page count, line selection and file
 * name are therefore still the caller's values. The progress window is modeless and talks to the
 * job only through the abort flag.
 */
#include "PrintChoiceDlg.h"

#include "printlib/InteractivePrint.h"
#include "platform/ui/DialogExchange.h"
#include "platform/ui/TextRoom.h"
#include "platform/ui/UiSeams.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

// --- what to print

CPrintChoiceDlg::CPrintChoiceDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("printChoiceDlg");
    setWindowTitle("What to print:");
    auto* layout = new QVBoxLayout(this);
    group = new QButtonGroup(this);
    // The button's group id is the value that ends up in choice, so the ids must match the numbers
    // StartPrinting tests.
    auto radio = [&](const char* text, int id, const char* name) {
        auto* b = new QRadioButton(text, this);
        b->setObjectName(name);
        group->addButton(b, id);
        return b;
    };
    layout->addWidget(radio("Current page only", 0, "currentPage"));
    layout->addWidget(radio("All available pages", 1, "allPages"));
    auto* last = new QHBoxLayout;
    last->addWidget(radio("Last", 2, "lastPages"));
    pagesEdit = new QLineEdit(this);
    pagesEdit->setObjectName("pages");
    pagesEdit->setMaximumWidth(60);
    auto* spin = new QSpinBox(this);
    spin->setObjectName("pagesSpin");
    // Same limits as the check in accept. The spin box only writes into the edit field, and the
    // edit field is what accept reads.
    spin->setRange(1, 1000);
    spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    connect(spin, &QSpinBox::valueChanged, pagesEdit, [this](int v) { pagesEdit->setText(QString::number(v)); });
    last->addWidget(pagesEdit);
    last->addWidget(spin);
    last->addWidget(new QLabel("pages", this));
    last->addStretch();
    layout->addLayout(last);
    continuousButton = radio("Continuous printout", 3, "continuous");
    layout->addWidget(continuousButton);
    onFlagButton = radio("Print on flag", 4, "onFlag");
    layout->addWidget(onFlagButton);
    // idClicked comes from clicks, not from setChecked, so preselecting a button in DoModal leaves
    // choice alone.
    connect(group, &QButtonGroup::idClicked, this, [this](int id) { choice = id; });
    AddOkCancelButtons(this, layout);
}

int CPrintChoiceDlg::DoModal()
{
    // Id 3 serves two purposes: in playback it leads to the line list, otherwise to continuous
    // printing. Printing on a flag is not offered in playback.
    continuousButton->setText(playback ? "Print lines..." : "Continuous printout");
    onFlagButton->setVisible(!playback);
    // An id without a button gives null here, and then no button is preselected.
    if (QAbstractButton* b = group->button(choice))
        b->setChecked(true);
    pagesEdit->setText(QString::number(pages));
    return exec();
}

// The page count is checked whichever button is selected, and a bad one keeps the dialog open with
// pages unchanged.
void CPrintChoiceDlg::accept()
{
    unsigned n = 0;
    if (!ReadUnsigned(pagesEdit, n))
        return;
    if (n < 1 || n > 1000) {
        AfxMessageBox("Enter an integer between 1 and 1000.", MB_ICONEXCLAMATION);
        FocusControl(pagesEdit);
        return;
    }
    pages = n;
    QDialog::accept();
}

// --- lines

CLinesToPrintDlg::CLinesToPrintDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("linesToPrintDlg");
    setWindowTitle("Select lines to print:");
    auto* layout = new QVBoxLayout(this);
    list = new QListWidget(this);
    list->setObjectName("lines");
    // Each click toggles its own row, so several lines can be picked without a modifier key.
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    layout->addWidget(list);
    AddOkCancelButtons(this, layout);
}

int CLinesToPrintDlg::DoModal()
{
    // Rebuilt on each call so that row numbers equal indexes into entries, which accept relies on.
    list->clear();
    for (const std::string& e : entries)
        list->addItem(QString::fromStdString(e));
    return exec();
}

// Row 0 means all lines and row i stands for selection[i - 1], so the last element stays 0. With 4
// entries, picking rows 1 and 3 gives 1, 0, 1, 0; picking row 0 gives 1, 1, 1, 0.
void CLinesToPrintDlg::accept()
{
    std::vector<int> chosen;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected())
            chosen.push_back(i);
    if (chosen.empty()) {
        AfxMessageBox("Please select lines to print.", MB_ICONINFORMATION);
        return;
    }
    const int count = list->count();
    selection.assign(static_cast<std::size_t>(count), 0);
    for (int i : chosen) {
        // Rows were collected in ascending order, so row 0 comes first if it was picked, and the
        // remaining rows add nothing.
        if (i == 0) {
            for (int k = 0; k < count - 1; ++k)
                selection[static_cast<std::size_t>(k)] = 1;
            break;
        }
        selection[static_cast<std::size_t>(i - 1)] = 1;
    }
    QDialog::accept();
}

// --- file name

namespace ostrix {

CPrintFileDlg::CPrintFileDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("printFileDlg");
    setWindowTitle("Print file name:");
    auto* layout = new QVBoxLayout(this);
    promptLabel = new QLabel(this);
    promptLabel->setObjectName("prompt");
    layout->addWidget(promptLabel);
    auto* row = new QHBoxLayout;
    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName("name");
    nameEdit->setMinimumWidth(300);
    row->addWidget(nameEdit);
    auto* browse = new QPushButton("Browse...", this);
    browse->setObjectName("browse");
    // Keeps Enter in the name field from opening the file browser.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &CPrintFileDlg::Browse);
    row->addWidget(browse);
    layout->addLayout(row);
    AddOkCancelButtons(this, layout);
}

int CPrintFileDlg::DoModal()
{
    promptLabel->setText(QString::fromUtf8(prompt.c_str()));
    nameEdit->setText(QString::fromUtf8(name.c_str()));
    return exec();
}

// Takes the text unchecked; StartPrinting tests it and opens the dialog again for an empty or
// existing name.
void CPrintFileDlg::accept()
{
    name = nameEdit->text().toStdString();
    QDialog::accept();
}

// Only fills the name field, so the choice counts once OK is pressed. A name typed without an
// extension gets one: "survey" becomes "survey.page".
void CPrintFileDlg::Browse()
{
    QFileDialog dlg(this, QString(), nameEdit->text(), "Layout files (*.page);;All files (*)");
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix("page");
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
        nameEdit->setText(dlg.selectedFiles().front());
}

} // namespace ostrix

// --- progress

CPrintProgressDlg::CPrintProgressDlg(const std::string& device, QWidget* parent) : QDialog(parent)
{
    setObjectName("printProgressDlg");
    setWindowTitle("Printing");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Printing on", this));
    auto* name = new QLabel(QString::fromUtf8(device.c_str()), this);
    name->setObjectName("device");
    layout->addWidget(name);
    auto* abort = new QPushButton("Abort", this);
    abort->setObjectName("abort");
    // Only raises the flag. The window stays up until StartPrinting closes it after the page loop
    // returns.
    connect(abort, &QPushButton::clicked, this, [] { SetPrintAbort(); });
    layout->addWidget(abort);
    ReserveTitleRoom(this);
}
