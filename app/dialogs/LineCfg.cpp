/*
 * Edits one line number in a text field with two step buttons. RunLineCfgDialog is the entry: it
 * loads the number, runs the dialog and hands the result back. Typed text is checked on OK by
 * FromControls, while Step works on the text alone and leaves m_lineNumber untouched.
 */
#include "LineCfg.h"

#include "platform/ui/DialogExchange.h"

#include "platform/ui/UiSeams.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace {
// Both limits lie one inside the range of a 32-bit int, so the casts in FromControls lose nothing.
constexpr long long kMin = -2147483647LL;
constexpr long long kMax = 2147483646LL;
} // namespace

CLineCfg::CLineCfg(QWidget* parent) : QDialog(parent), m_edit(new QLineEdit(this))
{
    setWindowTitle(QStringLiteral("Line Number Configuration"));
    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    connect(up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
    auto* row = new QHBoxLayout;
    row->addWidget(m_edit);
    row->addWidget(up);
    row->addWidget(down);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Current Line Number:"), row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void CLineCfg::ToControls() { m_edit->setText(QString::number(m_lineNumber)); }

bool CLineCfg::FromControls()
{
    return ReadInt(m_edit, static_cast<int>(kMin), static_cast<int>(kMax), m_lineNumber);
}

// A refused number keeps the dialog open for correction.
void CLineCfg::accept()
{
    if (FromControls())
        QDialog::accept();
}

void CLineCfg::Step(int delta)
{
    bool ok = false;
    const long long v = m_edit->text().trimmed().toLongLong(&ok);
    // Text that is no number counts as 0, so up gives 1; from 50000 a step down lands on 10000.
    m_edit->setText(QString::number(std::clamp<long long>((ok ? v : 0) + delta, 0, 10000)));
}

// Returns 1 on OK; on Cancel returns 0 and leaves lineNumber as it was.
int RunLineCfgDialog(int& lineNumber)
{
    CLineCfg dlg;
    dlg.m_lineNumber = lineNumber;
    dlg.ToControls();
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    lineNumber = dlg.m_lineNumber;
    return 1;
}
