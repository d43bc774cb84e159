/*
 * Lets the operator edit program settings in two modal dialogs that hold their values as plain int
 * members. A caller fills the members, calls DoModal, and uses them when it returns 1; applying or
 * storing them is left to that caller. DoDataExchange carries values both ways: false before the
 * dialog opens, true from accept. The buffer dialog checks its typed numbers on the way back and
 * stays open if one is refused, while the start-up dialog has nothing to refuse.
 */
#include "ProgramSettingsDlg.h"

#include "platform/ui/DialogExchange.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Indexed like the Buffer enum: label i, m_edits[i] and m_buffers[i] belong together. Reordering
// the labels alone would put a number under the wrong device's name, and a label left out would
// leave a null pointer at the end for the constructor to pass to tr.
const char* const kBufferLabels[CBufferSizesDlg::BUFFERS] = {
    "Device max buffer size:",        "T70 magnetometer buffer size:", "GPS buffer size:",
    "T27X max buffer size:",          "Trigger max buffer size:",      "Analog device max buffer size:",
    "PPS max buffer size:",           "T41 magnetometer buffer size:", "EM61 max buffer size:",
    "GR800 max buffer size:",         "GR820 max buffer size:",        "QRDM magnetometer max. size:",
};

} // namespace

CBufferSizesDlg::CBufferSizesDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Varnok settings"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (int i = 0; i < BUFFERS; ++i) {
        m_edits[i] = new QLineEdit(this);
        form->addRow(tr(kBufferLabels[i]), m_edits[i]);
    }
    layout->addLayout(form);
    auto* group = new QGroupBox(tr("Program global settins (restart needed)"), this);
    auto* g = new QFormLayout(group);
    m_configureT70 = new QCheckBox(tr("Configure T7x magnetometer(s) for each survey."), group);
    m_multipleCopies = new QCheckBox(tr("Allow to run multiple instances"), group);
    g->addRow(m_configureT70);
    g->addRow(m_multipleCopies);
    auto* history = new QHBoxLayout;
    m_historyEdit = new QLineEdit(group);
    m_historySpin = new QSpinBox(group);
    m_historySpin->setRange(1, 16);
    m_historySpin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // The link runs one way. The edit is what DoDataExchange reads, so the spin box has to copy
    // its value there; a number typed into the edit leaves the spin box where it was.
    connect(m_historySpin, &QSpinBox::valueChanged, this,
            [this](int v) { m_historyEdit->setText(QString::number(v)); });
    history->addWidget(m_historyEdit);
    history->addWidget(m_historySpin);
    g->addRow(tr("Menu history survey files:"), history);
    m_priority = new QComboBox(group);
    // The item order is the stored code: index 0 is High and 1 is Normal, as in m_nPriority.
    m_priority->addItems({tr("High"), tr("Normal")});
    g->addRow(tr("Varnok priority:"), m_priority);
    m_disableMob = new QCheckBox(tr("Disable Man Over Board (MOB)"), group);
    g->addRow(m_disableMob);
    layout->addWidget(group);
    AddOkCancelButtons(this, layout);
}

int CBufferSizesDlg::DoModal()
{
    DoDataExchange(false);
    // 1 and 2 are the Windows values of IDOK and IDCANCEL; closing the window counts as 2 as well.
    return exec() == QDialog::Accepted ? 1 : 2;
}

bool CBufferSizesDlg::DoDataExchange(bool save)
{
    if (!save) {
        for (int i = 0; i < BUFFERS; ++i)
            m_edits[i]->setText(QString::number(m_buffers[i]));
        m_configureT70->setChecked(m_bConfigureT70 != 0);
        m_multipleCopies->setChecked(m_bAllowMultipleCopies != 0);
        m_historyEdit->setText(QString::number(m_nHistoryFiles));
        // The spin box clamps to 1..16, and its signal would write the clamped number over the
        // edit. With signals blocked, a stored 20 still shows as 20 in the edit while the spin box
        // holds 16.
        m_historySpin->blockSignals(true);
        m_historySpin->setValue(m_nHistoryFiles);
        m_historySpin->blockSignals(false);
        // Any code other than 0 is shown as Normal, and is then saved as 1.
        m_priority->setCurrentIndex(m_nPriority == 0 ? 0 : 1);
        m_disableMob->setChecked(m_bDisableMob != 0);
        return true;
    }
    // checked in table order into locals: a refused field changes nothing
    std::array<int, BUFFERS> buffers = m_buffers;
    // The loop ends at the first refused entry. If entries 0 to 4 pass and entry 5 is refused,
    // five new sizes sit in the local array and m_buffers still holds the old set.
    for (int i = 0; i < BUFFERS; ++i)
        if (!ReadInt(m_edits[i], MIN_SAMPLES, MAX_SAMPLES, buffers[i]))
            return false;
    int history = m_nHistoryFiles;
    if (!ReadInt(m_historyEdit, 1, 16, history))
        return false;
    // Both checks have passed and nothing below can fail, so the members change together or not at
    // all.
    m_buffers = buffers;
    m_nHistoryFiles = history;
    m_bConfigureT70 = m_configureT70->isChecked() ? 1 : 0;
    m_bAllowMultipleCopies = m_multipleCopies->isChecked() ? 1 : 0;
    m_nPriority = m_priority->currentIndex() == 0 ? 0 : 1;
    m_bDisableMob = m_disableMob->isChecked() ? 1 : 0;
    return true;
}

void CBufferSizesDlg::accept()
{
    // On a refused field the base accept is not reached, so the dialog stays open with the typed
    // text for correction.
    if (DoDataExchange(true))
        QDialog::accept();
}

CStartupDlg::CStartupDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Startup settings"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Startup options:"), this);
    auto* g = new QFormLayout(group);
    m_type = new QComboBox(group);
    // The index is the value of m_nType: 0 for all users, 1 for the current user.
    m_type->addItems({tr("For all users"), tr("For current user")});
    g->addRow(tr("Start Varnok automatically:"), m_type);
    m_autoClose = new QCheckBox(tr("Don't display warning while terminating the survey"), group);
    m_autoStartSurvey = new QCheckBox(tr("Start last survey automatically"), group);
    m_autoLogging = new QCheckBox(tr("Resume logging automatically"), group);
    g->addRow(m_autoClose);
    g->addRow(m_autoStartSurvey);
    g->addRow(m_autoLogging);
    layout->addWidget(group);
    auto* row = new QHBoxLayout;
    auto* defaults = new QPushButton(tr("Set default options"), this);
    auto* login = new QPushButton(tr("User auto login..."), this);
    auto* devices = new QPushButton(tr("Device manager..."), this);
    defaults->setObjectName(QStringLiteral("defaults"));
    login->setObjectName(QStringLiteral("login"));
    devices->setObjectName(QStringLiteral("devices"));
    for (QPushButton* b : {defaults, login, devices}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press
        // one of these instead of OK.
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    connect(defaults, &QPushButton::clicked, this, &CStartupDlg::OnSetDefaults);
    connect(login, &QPushButton::clicked, this, &CStartupDlg::OnUserAutoLogin);
    connect(devices, &QPushButton::clicked, this, &CStartupDlg::OnDeviceManager);
    layout->addLayout(row);
    AddOkCancelButtons(this, layout);
}

int CStartupDlg::DoModal()
{
    DoDataExchange(false);
    return exec() == QDialog::Accepted ? 1 : 2;
}

// Check boxes and a fixed list cannot hold an invalid value, so unlike the buffer dialog's version
// this returns no result. An index other than 0, including -1 for no selection, is saved as type
// 1.
void CStartupDlg::DoDataExchange(bool save)
{
    if (save) {
        m_nType = m_type->currentIndex() == 0 ? 0 : 1;
        m_bAutoClose = m_autoClose->isChecked() ? 1 : 0;
        m_bAutoStartSurvey = m_autoStartSurvey->isChecked() ? 1 : 0;
        m_bAutoLogging = m_autoLogging->isChecked() ? 1 : 0;
        return;
    }
    m_type->setCurrentIndex(m_nType == 0 ? 0 : 1);
    m_autoClose->setChecked(m_bAutoClose != 0);
    m_autoStartSurvey->setChecked(m_bAutoStartSurvey != 0);
    m_autoLogging->setChecked(m_bAutoLogging != 0);
}

void CStartupDlg::accept()
{
    DoDataExchange(true);
    QDialog::accept();
}

void CStartupDlg::OnSetDefaults()
{
    // These differ from the member initialisers, which are type 1 and all switches off. The
    // members are written at once rather than on OK, so after a Cancel they still hold the
    // defaults; a caller must go by DoModal's result.
    m_nType = 0;
    m_bAutoClose = m_bAutoStartSurvey = m_bAutoLogging = 1;
    DoDataExchange(false);
}

void CStartupDlg::OnUserAutoLogin()
{
    // Shows advice and touches no member or control, so choices not yet confirmed stay as they
    // are.
    AfxMessageBox("Automatic log-in is set in the desktop's user settings (for GNOME: Settings, Users, "
                  "\"Automatic Login\"), or in the display manager's configuration.",
                  MB_OK | MB_ICONINFORMATION);
}

void CStartupDlg::OnDeviceManager()
{
    AfxMessageBox("Devices are listed by the system: use \"lsusb\", \"lspci\" or \"ls /dev/serial/by-id\" in a "
                  "terminal, or the desktop's hardware information tool.",
                  MB_OK | MB_ICONINFORMATION);
}
