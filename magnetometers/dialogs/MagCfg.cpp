/*
 * Provides one settings dialog for several kinds of magnetometer and connects it to the device
 * code through callbacks. The constructor builds the controls the kind needs, and later code tests
 * for the optional ones before using them. Values go from MagCfgValues into the dialog's members,
 * from there into the controls, and back the same way on OK. m_option has two meanings: the tuning
 * source on a T76, the BCD check box on other kinds. Tuning from a position passes through the
 * IGRF model into the tuning field.
 */
#include "MagCfg.h"

#include "devices/dialogs/SerialDeviceCfg.h"
#include "platform/ui/DialogExchange.h"
#include "magnetometers/Mag.h"
#include "magnetometers/MagTuning.h"
#include "magnetometers/Tx90Config.h"
#include "magnetometers/dialogs/T70CfgDlg.h"
#include "magnetometers/dialogs/T76MsgDlg.h"
#include "platform/Trace.h"
#include "platform/ui/TextRoom.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

// The limit accept applies to the alias.
constexpr int kMaxAlias = 14;

int Exec(QDialog& dialog) { return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

} // namespace

// --- position

CIgrfManualPosition::CIgrfManualPosition(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Enter your approximate position:");
    m_latEdit = new QLineEdit(this);
    m_lonEdit = new QLineEdit(this);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow("Latitude (decimal degrees):", m_latEdit);
    form->addRow("Longitude (decimal degrees)", m_lonEdit);
    layout->addLayout(form);
    AddOkCancelButtons(this, layout);
    ReserveTitleRoom(this);
}

int CIgrfManualPosition::DoModal()
{
    // The fields start from the position the caller set, so an earlier entry can be corrected
    // instead of typed again.
    ShowDouble(m_latEdit, m_latitude);
    ShowDouble(m_lonEdit, m_longitude);
    return Exec(*this);
}

// Reads both numbers into locals first, so a bad longitude does not leave a new latitude paired
// with the old longitude.
void CIgrfManualPosition::accept()
{
    double lat = m_latitude, lon = m_longitude;
    if (!ReadDouble(m_latEdit, -90, 90, lat) || !ReadDouble(m_lonEdit, -180, 180, lon))
        return;
    m_latitude = lat;
    m_longitude = lon;
    QDialog::accept();
}

// --- settings

CMagCfg::CMagCfg(CMag* device, int templateId, QWidget* parent)
    : QDialog(parent), m_device(device), m_templateId(templateId)
{
    // Decided from the class name of the device; without a device it is false and the dialog
    // behaves as for the other kinds.
    m_t27x = device && IsOfClassNamed(*device, "CT27XMag");
    setWindowTitle(IsT76() ? "T63 / T76 / T64 magnetometer setup " : IsQrdm() ? "QRDM setup" : "Mag Settings");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    m_aliasEdit = new QLineEdit(this);
    form->addRow("Alias Device Name", m_aliasEdit);
    // The sensor count is picked from a list on a QRDM, typed on other kinds and absent on a T76.
    // accept has a branch for each.
    if (IsQrdm()) {
        m_countList = new QComboBox(this);
        // The system runs one to four sensors.
        for (int i = 1; i <= 4; ++i)
            m_countList->addItem(QString("%1 sensor system").arg(i));
        form->addRow("Number of Sensors:", m_countList);
    } else if (!IsT76()) {
        m_countEdit = new QLineEdit(this);
        form->addRow("Number of Sensors:", m_countEdit);
    }
    if (IsT76()) {
        m_cycleEdit = new QLineEdit(this);
        m_tuningEdit = new QLineEdit(this);
        m_tuningList = new QComboBox(this);
        // The position in the list is the stored tuning source: 0 manual, 1 automatic, 2 IGRF from
        // an entered position, 3 IGRF from GPS. OnTuningSourceChanged and DoModal rely on this
        // order.
        m_tuningList->addItems({"Manual - enter tuning value", "Automatic", "IGRF - enter your position",
                                "IGRF - take position from GPS"});
        form->addRow("Cyclte rate,s:", m_cycleEdit);
        form->addRow("Tuning, nT:", m_tuningEdit);
        form->addRow("Where to get tuning:", m_tuningList);
    }
    m_optionCheck = new QCheckBox("BCD format", this);
    form->addRow(m_optionCheck);
    m_portButton = new QPushButton("Port Settings...", this);
    form->addRow(m_portButton);

    auto* qc = new QGroupBox("Data QC parameters", this);
    auto* qcForm = new QFormLayout(qc);
    m_highEdit = new QLineEdit(this);
    m_lowEdit = new QLineEdit(this);
    m_noiseEdit = new QLineEdit(this);
    qcForm->addRow("Maximum magnetic field:", m_highEdit);
    qcForm->addRow("Minimum magnetic field:", m_lowEdit);
    qcForm->addRow("8th difference limit:", m_noiseEdit);
    if (IsT76()) {
        m_signalEdit = new QLineEdit(this);
        qcForm->addRow("Signal strength:", m_signalEdit);
    }
    layout->addWidget(qc);
    if (IsT76()) {
        m_depthFishCheck = new QCheckBox("Use depth sensor to interpolate fish position", this);
        layout->addWidget(m_depthFishCheck);
        // Just one template offers the depth calibration, so the check box can be missing on a T76
        // and is tested before each use.
        if (m_templateId == m_depthCalibrationTemplate) {
            m_depthCalibCheck = new QCheckBox("Perform depth calibration as part of setup", this);
            layout->addWidget(m_depthCalibCheck);
        }
    }
    AddOkCancelButtons(this, layout);

    connect(m_portButton, &QPushButton::clicked, this, [this] { OnPortSettings(); });
    // activated comes from the operator's choice and not from setCurrentIndex, so opening the
    // dialog with a stored IGRF source does not ask for a position. It also fires when the same
    // entry is chosen again, which lets the position be entered anew.
    if (m_tuningList)
        connect(m_tuningList, &QComboBox::activated, this, [this](int i) { OnTuningSourceChanged(i); });
    if (IsT76())
        connect(m_optionCheck, &QCheckBox::clicked, this, [this] { OnOptionPressed(); });
    ReserveTitleRoom(this);
}

void CMagCfg::ShowValues()
{
    ShowText(m_aliasEdit, m_alias);
    if (m_countEdit)
        m_countEdit->setText(QString::number(m_channelCount));
    // On a T76 the member holds a tuning source, which would tick the box for any source but
    // manual.
    if (!IsT76())
        m_optionCheck->setChecked(m_option != 0);
    ShowDouble(m_highEdit, m_highLimit);
    ShowDouble(m_lowEdit, m_lowLimit);
    ShowDouble(m_noiseEdit, m_noiseLimit);
    if (IsT76()) {
        ShowDouble(m_cycleEdit, m_cycleRate);
        ShowDouble(m_tuningEdit, m_tuning);
        ShowDouble(m_signalEdit, m_signal);
        m_depthFishCheck->setChecked(m_depthForFish != 0);
        if (m_depthCalibCheck)
            m_depthCalibCheck->setChecked(m_depthCalibration != 0);
    }
}

// Loads the controls, applies the enable rules for the kind and the configured state, then runs
// the dialog.
int CMagCfg::DoModal()
{
    ShowValues();
    // A configured device keeps its alias, format and, outside the T76, its sensor count; limits
    // and tuning can still be changed.
    if (m_configured) {
        if (!IsT76()) {
            if (m_countEdit)
                m_countEdit->setEnabled(false);
            if (m_countList)
                m_countList->setEnabled(false);
        }
        m_aliasEdit->setEnabled(false);
        m_optionCheck->setEnabled(false);
    }
    // Of the kinds other than the T76, the T27X alone has a choice of format.
    if (!IsT76() && !m_t27x)
        m_optionCheck->setEnabled(false);
    // Entry 0 is one sensor, hence the shift by one. A count outside the list moves to the nearest
    // entry: 0 shows one sensor, 7 shows four.
    if (m_countList)
        m_countList->setCurrentIndex(std::clamp(m_channelCount, 1, m_countList->count()) - 1);
    if (IsT76()) {
        m_tuningList->setCurrentIndex(m_option);
        Trace("tuning type = %d\n", m_option);
        // An automatic tuning takes no typed value.
        m_tuningEdit->setEnabled(m_option != 1);
    }
    if (Exec(*this) != IDOK)
        return IDCANCEL;
    // Settings stay accepted whatever the port dialog answers.
    if (!m_configured && m_device)
        m_device->PortSettingDialog();
    return IDOK;
}

// Reads everything into locals and stores it only after the last check passes. Any failure leaves
// the members unchanged and the dialog open.
void CMagCfg::accept()
{
    // Starting from the current members gives a kind without a given control its old value back.
    int count = m_channelCount;
    std::string alias;
    double high = m_highLimit, low = m_lowLimit, noise = m_noiseLimit;
    double cycle = m_cycleRate, tuning = m_tuning, signal = m_signal;
    if (m_countEdit && !ReadInt(m_countEdit, 1, m_maxChannels, count))
        return;
    if (!ReadText(m_aliasEdit, kMaxAlias, alias))
        return;
    // The three limits are read, checked and stored for these kinds; on others the members stay as
    // they were.
    const bool limits = IsQrdm() || IsT76() || m_t27x;
    // Each number can be valid alone and still be wrong as a pair, so the order of minimum and
    // maximum is checked once both are read.
    if (limits && (!ReadDouble(m_highEdit, high) || !ReadDouble(m_lowEdit, low) || !ReadDouble(m_noiseEdit, noise) ||
                   !CheckRangeOrder(m_lowEdit, "Minimum / Maximum magnetic field", low, high)))
        return;
    if (IsT76() && (!ReadDouble(m_cycleEdit, cycle) || !ReadDouble(m_tuningEdit, tuning) ||
                    !ReadDouble(m_signalEdit, signal)))
        return;
    // The last check, made when the fields themselves are known to be good.
    if (!CheckDeviceAlias(m_device, alias, m_aliasEdit))
        return;
    m_alias = alias;
    m_channelCount = count;
    if (limits) {
        m_highLimit = high;
        m_lowLimit = low;
        m_noiseLimit = noise;
    }
    if (IsT76()) {
        m_cycleRate = cycle;
        m_tuning = tuning;
        m_signal = signal;
        m_depthForFish = m_depthFishCheck->isChecked() ? 1 : 0;
        if (m_depthCalibCheck)
            m_depthCalibration = m_depthCalibCheck->isChecked() ? 1 : 0;
        m_option = m_tuningList->currentIndex();
    } else {
        m_option = m_optionCheck->isChecked() ? 1 : 0;
    }
    // Comes after the count was stored above and replaces it, since a QRDM has the list instead of
    // the edit field. Index 2 gives 3 sensors.
    if (m_countList)
        m_channelCount = m_countList->currentIndex() + 1;
    QDialog::accept();
}

void CMagCfg::OnPortSettings()
{
    // The mark goes back to the device with the other values on OK, and it stops DoModal from
    // opening the port dialog again.
    if (m_device && m_device->PortSettingDialog() == IDOK)
        m_configured = 1;
}

void CMagCfg::OnOptionPressed()
{
    m_tuningEdit->setEnabled(m_tuningList->currentIndex() == 0);
}

// Applies the operator's choice of source at once: sources 2 and 3 obtain a position and compute
// the tuning from it, 0 and 1 just switch the edit field.
void CMagCfg::OnTuningSourceChanged(int source)
{
    m_tuningEdit->setEnabled(source != 1);
    if (source == 2) {
        CIgrfManualPosition dlg(this);
        dlg.m_latitude = m_latitude;
        dlg.m_longitude = m_longitude;
        // Cancel keeps the position held so far, and the tuning is then computed from that one.
        // m_positionSet changes only when a position was really supplied.
        if (dlg.DoModal() == IDOK) {
            m_latitude = dlg.m_latitude;
            m_longitude = dlg.m_longitude;
            m_positionSet = 1;
        }
        IgrfStep();
    } else if (source == 3) {
        // Read into locals, so a failed GPS request leaves the held position as it was.
        double lat = 0, lon = 0;
        if (GetGpsTuningPosition(lat, lon)) {
            m_latitude = lat;
            m_longitude = lon;
            m_positionSet = 1;
            char text[128];
            std::snprintf(text, sizeof text, "IGRF model at Lon: %.2lf Lat: %.2lf was used to calculate tuning",
                          m_longitude, m_latitude);
            AfxMessageBox(text, MB_ICONINFORMATION);
        } else {
            AfxMessageBox("Can not get GPS position. Please check that GPS device is available.", MB_ICONWARNING);
        }
        IgrfStep();
    }
}

// Turns the held position into a tuning value. If the model fails, the member and the field keep
// the earlier value.
void CMagCfg::IgrfStep()
{
    double tuning = 0;
    if (!ComputeIgrfTuning(m_latitude, m_longitude, tuning)) {
        AfxMessageBox("IGRF model has failed. Please check input parameters.", MB_ICONWARNING);
        return;
    }
    m_tuning = tuning;
    // accept reads the tuning from this field, so the result must be shown there to be kept. The
    // field stays enabled for both IGRF sources, and the operator can still adjust the number.
    ShowDouble(m_tuningEdit, m_tuning);
}

// --- the hooks

void InstallMagnetometerDialogs()
{
    // Registers the dialogs with the device code, which reaches them through these hooks. This has
    // to run before a device asks for one of them.
    SetT76MessageWindowFactory(MakeT76MessageWindow);
    InstallT76Dialogue();
    SetMagCfgDialog([](CMag& device, MagCfgValues& v) {
        // The template decides which controls exist, so it goes to the constructor; the other
        // values are set before DoModal.
        CMagCfg dlg(&device, v.templateId);
        dlg.m_channelCount = v.channelCount;
        dlg.m_option = v.binary;
        dlg.m_cycleRate = v.cycleTime;
        dlg.m_tuning = v.tuning;
        dlg.m_signal = v.signal;
        dlg.m_depthCalibration = v.depthCalibration;
        dlg.m_depthForFish = v.depthForFish;
        dlg.m_maxChannels = v.maxChannels;
        dlg.m_alias = v.alias;
        dlg.m_configured = v.configured;
        dlg.m_highLimit = v.highLimit;
        dlg.m_lowLimit = v.lowLimit;
        dlg.m_noiseLimit = v.noiseLimit;
        // Replaces the format flag stored above, as a T76 uses the same member for its tuning
        // source.
        if (dlg.IsT76())
            dlg.m_option = v.tuningSource;
        // Nothing has been written to the caller's values yet, so Cancel leaves them as they were.
        if (dlg.DoModal() != IDOK)
            return IDCANCEL;
        v.cycleTime = dlg.m_cycleRate;
        v.tuning = dlg.m_tuning;
        v.signal = dlg.m_signal;
        v.depthCalibration = dlg.m_depthCalibration;
        v.depthForFish = dlg.m_depthForFish;
        // Here and below, only the meaning that applies to the kind is written back. The other
        // value keeps what the caller passed in.
        if (dlg.IsT76())
            v.tuningSource = dlg.m_option;
        v.channelCount = dlg.m_channelCount;
        v.alias = dlg.m_alias;
        v.configured = dlg.m_configured;
        v.highLimit = dlg.m_highLimit;
        v.lowLimit = dlg.m_lowLimit;
        v.noiseLimit = dlg.m_noiseLimit;
        if (!dlg.IsT76())
            v.binary = dlg.m_option;
        return IDOK;
    });
    // The count is changed through the reference on OK alone.
    SetTx90TotalSensorDialog([](int& count) {
        CTX90TotalSensorDlg dlg;
        dlg.m_count = count;
        if (dlg.DoModal() != IDOK)
            return IDCANCEL;
        count = dlg.m_count;
        return IDOK;
    });
}
