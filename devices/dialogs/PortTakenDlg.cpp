/*
 * Asks whether a device may share a serial port that is already in use. AskPortTakenDialog fills
 * the message and question members, runs the dialog and turns its result into IDYES or IDNO. The
 * check box is read back only when the answer is "Yes".
 */
#include "PortTakenDlg.h"

#include "devices/SurveyContext.h"
#include "platform/WinTypes.h"
#include "platform/ui/StringDecode.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CPortTakenDlg::CPortTakenDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Serial port is already taken:");
    m_messageLabel = new QLabel(this);
    m_questionLabel = new QLabel(this);
    m_dontAskCheck = new QCheckBox("Don't ask this question again for this survey.", this);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton("Yes", QDialogButtonBox::AcceptRole);
    buttons->addButton("No", QDialogButtonBox::RejectRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_messageLabel);
    layout->addWidget(m_questionLabel);
    layout->addWidget(m_dontAskCheck);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPortTakenDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

int CPortTakenDlg::DoModal()
{
    // The texts are members that callers set after construction, so they reach the labels only
    // here, just before the dialog runs.
    m_messageLabel->setText(DecodeCoreText(m_message));
    m_questionLabel->setText(DecodeCoreText(m_question));
    m_dontAskCheck->setChecked(m_dontAskAgain != 0);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CPortTakenDlg::accept()
{
    m_dontAskAgain = m_dontAskCheck->isChecked() ? 1 : 0;
    QDialog::accept();
}

int AskPortTakenDialog(const std::string& message, const std::string& question, int& dontAskAgain)
{
    CPortTakenDlg dlg;
    dlg.m_message = message;
    dlg.m_question = question;
    const int answer = dlg.DoModal();
    // A tick counts only together with "Yes"; after "No" the caller gets 0 whatever the box
    // showed.
    dontAskAgain = answer == IDOK ? dlg.m_dontAskAgain : 0;
    return answer == IDOK ? IDYES : IDNO;
}
