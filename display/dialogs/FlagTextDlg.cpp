/*
 * Asks for a flag's label and whether the flag goes without its attributes. The caller fills the
 * public members and calls ToControls to show them. Accepting runs FromControls, so the members
 * change only on OK and Cancel leaves them as they were.
 */
#include "display/dialogs/FlagTextDlg.h"

#include "platform/ui/StringDecode.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CFlagTextDlg::CFlagTextDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Please enter flag label");
    auto* layout = new QVBoxLayout(this);
    m_promptLabel = new QLabel(this);
    m_edit = new QLineEdit(this);
    m_edit->setMaxLength(80);
    m_box = new QCheckBox("Do not add flag attributes (name only)", this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(m_promptLabel);
    layout->addWidget(m_edit);
    layout->addWidget(m_box);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFlagTextDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_edit, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    connect(m_box, &QCheckBox::clicked, this, [this] { UpdateOk(); });
}

void CFlagTextDlg::ToControls()
{
    m_promptLabel->setText(DecodeCoreText(m_prompt));
    m_edit->setText(DecodeCoreText(m_label));
    m_box->setChecked(m_nameOnly != 0);
    // setChecked emits no clicked signal and setText reports only a real change of text, so the OK
    // button is brought up to date here.
    UpdateOk();
}

void CFlagTextDlg::FromControls()
{
    // setMaxLength counts QString characters, while this cut counts bytes of the encoded string,
    // so m_label stays within 80 either way.
    m_label = EncodeCoreText(m_edit->text()).substr(0, 80);
    m_nameOnly = m_box->isChecked() ? 1 : 0;
}

void CFlagTextDlg::UpdateOk() { m_ok->setEnabled(!m_box->isChecked() || !m_edit->text().isEmpty()); }

void CFlagTextDlg::accept()
{
    FromControls();
    QDialog::accept();
}
