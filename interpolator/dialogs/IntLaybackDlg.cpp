/*
 * Builds a dialog for the cable length, GPS-winch distance, warning choice and next line number.
 * The caller sets the members before the first show, which copies them into the widgets; OK copies
 * the widgets back, and cancelling leaves the members as they were.
 */
#include "interpolator/dialogs/IntLaybackDlg.h"

#include "platform/ui/DialogExchange.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

CIntLaybackDlg::CIntLaybackDlg(const std::string& unitLabel, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Change layback");
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    const QString unit = QString::fromStdString(unitLabel);

    grid->addWidget(new QLabel("Layback (cable out)", this), 0, 0);
    m_cableEdit = new QLineEdit(this);
    grid->addWidget(m_cableEdit, 0, 1);
    m_cableUnit = new QLabel(unit, this);
    grid->addWidget(m_cableUnit, 0, 2);

    grid->addWidget(new QLabel("GPS-winch distance", this), 1, 0);
    m_winchEdit = new QLineEdit(this);
    grid->addWidget(m_winchEdit, 1, 1);
    m_winchUnit = new QLabel(unit, this);
    grid->addWidget(m_winchUnit, 1, 2);

    m_warnCheck = new QCheckBox("Show warning message", this);
    grid->addWidget(m_warnCheck, 2, 0);
    grid->addWidget(new QLabel("if logging is on", this), 2, 1, 1, 2);

    grid->addWidget(new QLabel("Next line number:", this), 3, 0);
    m_lineSpin = new QSpinBox(this);
    // The spin box clamps to this range, so a next line of 25000 would show, and return, as 20000.
    m_lineSpin->setRange(0, 20000);
    grid->addWidget(m_lineSpin, 3, 1);

    AddOkCancelButtons(this, top);
}

void CIntLaybackDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once. Filling it only the first time keeps what the user has
    // typed.
    if (m_filled)
        return;
    m_filled = true;
    ShowDouble(m_cableEdit, m_dCableOut);
    ShowDouble(m_winchEdit, m_dGpsWinch);
    m_warnCheck->setChecked(m_bWarn != 0);
    m_lineSpin->setValue(m_iNextLine);
}

void CIntLaybackDlg::accept()
{
    // Both numbers are read into locals first, so a refused field keeps the dialog open and
    // changes no member.
    double cable = m_dCableOut, winch = m_dGpsWinch;
    if (!ReadDouble(m_cableEdit, 0, 10000000, cable) || !ReadDouble(m_winchEdit, 0, 10000000, winch))
        return;
    m_dCableOut = cable;
    m_dGpsWinch = winch;
    m_bWarn = m_warnCheck->isChecked() ? 1 : 0;
    m_iNextLine = m_lineSpin->value();
    QDialog::accept();
}
