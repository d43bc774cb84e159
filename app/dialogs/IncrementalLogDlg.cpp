/*
 * Edits two values, m_useIncremental and m_interval, through a check box and a list of hours. The
 * caller sets the fields and calls ToControls before showing the dialog; OK runs FromControls
 * before it closes. UpdateControls follows each change of either widget and refreshes the closing
 * times.
 */
#include "IncrementalLogDlg.h"

#include "devices/recording/DataFileWriter.h"
#include "platform/ui/TextRoom.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>

CIncrementalLogDlg::CIncrementalLogDlg(QWidget* parent)
    : QDialog(parent),
      m_check(new QCheckBox(QStringLiteral("Use incremental logging"), this)),
      m_hours(new QComboBox(this)),
      m_closing(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Incremental Logging"));
    // m_interval holds the index into this list, not the hours: 3 means every 4 hours and 6 every
    // 24.
    for (const char* h : {"1", "2", "3", "4", "8", "12", "24"})
        m_hours->addItem(QString::fromLatin1(h));
    auto* form = new QFormLayout(this);
    form->addRow(m_check);
    form->addRow(QStringLiteral("Hours to close log files:"), m_hours);
    form->addRow(QStringLiteral("Files are closed at:"), m_closing);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        FromControls();
        QDialog::accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    connect(m_check, &QCheckBox::toggled, this, &CIncrementalLogDlg::UpdateControls);
    connect(m_hours, qOverload<int>(&QComboBox::currentIndexChanged), this, &CIncrementalLogDlg::UpdateControls);
    ReserveTitleRoom(this);
}

void CIncrementalLogDlg::ToControls()
{
    m_check->setChecked(m_useIncremental != 0);
    m_hours->setCurrentIndex(m_interval);
    // Needed because the signals fire on a change only: with the values 0 and 0 nothing changes,
    // and the closing times would stay blank.
    UpdateControls();
}

void CIncrementalLogDlg::FromControls()
{
    m_useIncremental = m_check->isChecked() ? 1 : 0;
    m_interval = m_hours->currentIndex();
}

void CIncrementalLogDlg::UpdateControls()
{
    m_hours->setEnabled(m_check->isChecked());
    m_closing->setText(
        QString::fromStdString(IncrementalClosingTimesText(m_check->isChecked() ? 1 : 0, m_hours->currentIndex())));
}

QString CIncrementalLogDlg::GetClosingText() const { return m_closing->text(); }
