/*
 * Edits a list of string prefixes, the accept or reject policy for them, and whether logging skips
 * the filter. DoModal copies the public members into the controls and runs the dialog. The buttons
 * then change only the controls, and accept copies these back, so Cancel leaves the members as
 * they were. Each change to the list is followed by UpdateEnables, because policy and logging
 * choice mean something only while there is a prefix.
 */
#include "SerialPrefixDlg.h"

#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

CSerialPrefixDlg::CSerialPrefixDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Prefixes to filter");
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_prefixEdit = new QLineEdit(this);
    m_policyList = new QComboBox(this);
    m_policyList->addItems({"Accept only", "Reject only"});
    m_unfilteredCheck = new QCheckBox("Do not apply filter to the logged data", this);
    auto* add = new QPushButton("Add", this);
    auto* remove = new QPushButton("Remove", this);
    auto* removeAll = new QPushButton("Remove all", this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QLabel(
        "Attention! Serial device will ignore or accept all strings which start with following prefixes:", this);
    top->setWordWrap(true);
    layout->addWidget(top);
    auto* row = new QHBoxLayout;
    row->addWidget(m_list);
    auto* side = new QVBoxLayout;
    side->addWidget(remove);
    side->addWidget(removeAll);
    side->addStretch();
    row->addLayout(side);
    layout->addLayout(row);
    auto* form = new QFormLayout;
    auto* prefixRow = new QHBoxLayout;
    prefixRow->addWidget(m_prefixEdit);
    prefixRow->addWidget(add);
    form->addRow("Prefix:", prefixRow);
    form->addRow("Policy:", m_policyList);
    layout->addLayout(form);
    layout->addWidget(m_unfilteredCheck);
    layout->addWidget(new QLabel("ATTENTION! You must terminate survey \nand start it again to use a new filter!", this));
    layout->addWidget(buttons);

    connect(add, &QPushButton::clicked, this, &CSerialPrefixDlg::OnAdd);
    connect(remove, &QPushButton::clicked, this, &CSerialPrefixDlg::OnRemove);
    connect(removeAll, &QPushButton::clicked, this, &CSerialPrefixDlg::OnRemoveAll);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSerialPrefixDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The controls are refilled on each call, so a second run shows nothing left over from a cancelled
// one.
int CSerialPrefixDlg::DoModal()
{
    m_list->clear();
    for (const std::string& p : m_prefixes)
        m_list->addItem(DecodeCoreText(p));
    m_prefixEdit->clear();
    // The list index doubles as the m_policy value. A value other than 0 is shown as "Reject
    // only".
    m_policyList->setCurrentIndex(m_policy == 0 ? 0 : 1);
    m_unfilteredCheck->setChecked(m_unfilteredLogging != 0);
    // Has to follow setChecked above: with an empty list it ticks the box whatever
    // m_unfilteredLogging holds.
    UpdateEnables();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CSerialPrefixDlg::UpdateEnables()
{
    const bool any = m_list->count() > 0;
    m_policyList->setEnabled(any);
    m_unfilteredCheck->setEnabled(any);
    // With no prefixes the box is forced on, and OK then stores 1. Its earlier state is not
    // remembered, so adding a prefix enables the box but leaves it ticked.
    if (!any)
        m_unfilteredCheck->setChecked(true);
}

bool CSerialPrefixDlg::AddTypedPrefix()
{
    const QString prefix = m_prefixEdit->text();
    // A space anywhere refuses the text, which stays in the edit for correction. Duplicates are
    // not looked for.
    if (prefix.isEmpty() || prefix.contains(' ')) {
        AfxMessageBox("Cannot add empty prefix. Please correct!", MB_ICONINFORMATION);
        return false;
    }
    m_list->addItem(prefix);
    m_prefixEdit->clear();
    UpdateEnables();
    return true;
}

void CSerialPrefixDlg::OnAdd() { AddTypedPrefix(); }

void CSerialPrefixDlg::OnRemove()
{
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->isSelected()) {
            // takeItem only detaches the row, so the delete is what frees it.
            delete m_list->takeItem(i);
            break;
        }
    UpdateEnables();
}

void CSerialPrefixDlg::OnRemoveAll()
{
    m_list->clear();
    UpdateEnables();
}

void CSerialPrefixDlg::accept()
{
    // Text still in the edit turns OK into Add, and the dialog stays open whether or not the
    // prefix was accepted. Typing "AB" and pressing OK lists it; a second OK, with the edit now
    // empty, stores the list and closes.
    if (!m_prefixEdit->text().isEmpty()) {
        AddTypedPrefix();
        return;
    }
    m_prefixes.clear();
    for (int i = 0; i < m_list->count(); ++i)
        m_prefixes.push_back(EncodeCoreText(m_list->item(i)->text()));
    m_policy = m_policyList->currentIndex();
    m_unfilteredLogging = m_unfilteredCheck->isChecked() ? 1 : 0;
    QDialog::accept();
}
