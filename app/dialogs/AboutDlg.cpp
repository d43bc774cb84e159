/*
 * The caller fills the public fields and calls DoModal, which copies them into the widgets the
 * constructor built and runs the dialog. On OK, accept writes the chosen index back to
 * m_nVersionCheckType. Cancel skips that step, so the field keeps the caller's value.
 */
#include "AboutDlg.h"

#include "platform/ui/DialogExchange.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("About varnok"));
    auto* layout = new QVBoxLayout(this);
    m_title = new QLabel(this);
    layout->addWidget(m_title);
    auto* grid = new QGridLayout;
    m_createdLabel = new QLabel(tr("Survey created:"), this);
    m_created = new QLabel(this);
    m_savedLabel = new QLabel(tr("Survey saved:"), this);
    m_saved = new QLabel(this);
    grid->addWidget(m_createdLabel, 0, 0);
    grid->addWidget(m_created, 0, 1);
    grid->addWidget(m_savedLabel, 1, 0);
    grid->addWidget(m_saved, 1, 1);
    grid->addWidget(new QLabel(tr("Check for updates on start up:"), this), 2, 0);
    m_checkType = new QComboBox(this);
    // The order of the entries is the meaning of m_nVersionCheckType, since accept stores the bare
    // index; a further entry also needs the upper limit in DoModal raised.
    m_checkType->addItems({tr("Check both beta and released"), tr("Check for released only"),
                           tr("Check for betas only"), tr("Do not check for updates")});
    grid->addWidget(m_checkType, 2, 1);
    layout->addLayout(grid);
    AddOkCancelButtons(this, layout);
}

int CAboutDlg::DoModal()
{
    m_title->setText(DecodeCoreText(m_strTitle));
    m_created->setText(DecodeCoreText(m_strCreated));
    m_saved->setText(DecodeCoreText(m_strSaved));
    for (QLabel* l : {m_createdLabel, m_created, m_savedLabel, m_saved})
        l->setVisible(m_bSurvey);
    // A value outside 0..3, such as 7, selects entry 0, and OK then stores that 0.
    m_checkType->setCurrentIndex(m_nVersionCheckType >= 0 && m_nVersionCheckType <= 3 ? m_nVersionCheckType : 0);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CAboutDlg::accept()
{
    m_nVersionCheckType = m_checkType->currentIndex();
    QDialog::accept();
}
