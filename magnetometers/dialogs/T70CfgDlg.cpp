/*
 * Runs the operator's setup of a T7x/T28 magnetometer, from an optional run of the external
 * configuration tool to the start of the device. CT70Mag::Configure copies the device's settings
 * into CT70CfgDlg, merges what the tool reported, shows the dialog and applies the copy only after
 * OK. The small dialogs for sensor count, channel selection, QC range and angle coefficients share
 * one pattern: the caller fills public members, DoModal shows them, and accept writes them back.
 * CT70CfgDlg edits its settings copy through such dialogs; automatic calibration also connects the
 * live device to a dialog while it is open.
 */
#include "T70CfgDlg.h"

#include "devices/dialogs/SerialDeviceCfg.h"
#include "platform/ui/DialogExchange.h"
#include "magnetometers/MagHost.h"
#include "magnetometers/T70ChannelDefaults.h"
#include "magnetometers/Tx90Config.h"
#include "magnetometers/dialogs/AutoCalibDlg.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstdio>

namespace {

constexpr int kMaxAlias = 14;

// Any result other than Accepted, closing the window included, counts as IDCANCEL, so callers need
// only compare with IDOK.
int Exec(QDialog& dialog) { return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

// The order matters: an item's position in the chooser is the channel index used in the
// calibration tables, the selection flags and the angle keys.
const char* const kChannelItems[T70_CHANNELS] = {"1:Signal",     "2:Depth",  "3:Altimeter",   "4:Brightness",
                                                 "5:RF Effort",  "6:Heater", "7:Pitch/+28V", "8:Roll/+21V"};

// Counts nonzero flags rather than adding their values, so a flag of 2 still counts as one
// channel.
int CountSelected(const T70CounterRow& row)
{
    int n = 0;
    for (int f : row.selected)
        n += f ? 1 : 0;
    return n;
}

} // namespace

// --- sensor count

CTX90TotalSensorDlg::CTX90TotalSensorDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Total number of sensors:");
    m_spin = new QSpinBox(this);
    // The spin box range is the only check on the number; accept takes the value as it stands.
    m_spin->setRange(1, 8);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Attention!", this));
    layout->addWidget(new QLabel("Total number of magnetic sensors found is zero.", this));
    layout->addWidget(new QLabel("Please enter correct number:", this));
    layout->addWidget(m_spin);
    AddOkCancelButtons(this, layout);
}

int CTX90TotalSensorDlg::DoModal()
{
    // A count outside 1 to 8 starts at 1 instead of the nearest bound: 0 and 9 both show 1, while
    // 5 stays 5.
    m_spin->setValue(m_count < 1 || m_count > 8 ? 1 : m_count);
    return Exec(*this);
}

void CTX90TotalSensorDlg::accept()
{
    // Written only on OK, so after Cancel the caller finds the count it put in.
    m_count = m_spin->value();
    QDialog::accept();
}

// --- channel selection

CSelectAnalogChannelsDlg::CSelectAnalogChannelsDlg(const std::vector<std::string>& names, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle("Select T72 channels");
    m_list = new QListWidget(this);
    // Row i stands for channel i, which lets DoModal and accept use the row number as index into
    // m_selected. The list stops at the shorter of the names and T70_CHANNELS; with no names it is
    // empty.
    for (int i = 0; i < T70_CHANNELS && i < static_cast<int>(names.size()); ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%d:%s", i + 1, names[static_cast<std::size_t>(i)].c_str());
        auto* item = new QListWidgetItem(text, m_list);
        // The flag only permits ticking. The box itself appears once DoModal gives the item a
        // check state.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    AddOkCancelButtons(this, layout);
}

int CSelectAnalogChannelsDlg::DoModal()
{
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setCheckState(m_selected[i] ? Qt::Checked : Qt::Unchecked);
    return Exec(*this);
}

void CSelectAnalogChannelsDlg::accept()
{
    // Only the flags that have a row are written. Those past the end of the list keep the caller's
    // value, so an empty list returns the selection unchanged.
    for (int i = 0; i < m_list->count(); ++i)
        m_selected[i] = m_list->item(i)->checkState() == Qt::Checked ? 1 : 0;
    QDialog::accept();
}

// --- QC range

CAnalogQC::CAnalogQC(QWidget* parent) : QDialog(parent)
{
    m_minSpin = new QSpinBox(this);
    m_maxSpin = new QSpinBox(this);
    m_minSpin->setRange(-10000, 10000);
    m_maxSpin->setRange(-10000, 10000);
    m_offCheck = new QCheckBox("Do not apply QC range for this channel", this);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow("Min:", m_minSpin);
    form->addRow("Max:", m_maxSpin);
    layout->addLayout(form);
    layout->addWidget(m_offCheck);
    AddOkCancelButtons(this, layout);
    // The limits have no effect while the range is switched off, so their boxes follow the check
    // box as the operator clicks it.
    connect(m_offCheck, &QCheckBox::toggled, this, [this](bool off) {
        m_minSpin->setEnabled(!off);
        m_maxSpin->setEnabled(!off);
    });
}

int CAnalogQC::DoModal()
{
    m_minSpin->setValue(static_cast<int>(m_min));
    m_maxSpin->setValue(static_cast<int>(m_max));
    m_offCheck->setChecked(m_off != 0);
    // Set here as well because setChecked emits toggled only on a change: a box that already has
    // the wanted state would not run the handler.
    m_minSpin->setEnabled(!m_off);
    m_maxSpin->setEnabled(!m_off);
    return Exec(*this);
}

void CAnalogQC::accept()
{
    // The order of the limits matters only when the range is in use. With the box ticked any pair
    // is accepted and still stored; otherwise a failed check keeps the dialog open with the
    // members untouched.
    if (!m_offCheck->isChecked() &&
        !CheckRangeOrder(m_minSpin, windowTitle().toStdString(), m_minSpin->value(), m_maxSpin->value()))
        return;
    m_min = static_cast<float>(m_minSpin->value());
    m_max = static_cast<float>(m_maxSpin->value());
    m_off = m_offCheck->isChecked() ? 1 : 0;
    QDialog::accept();
}

// --- angle

CAngleCalibrationDlg::CAngleCalibrationDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Angular sensor calibration coefficients");
    m_sensorLabel = new QLabel(this);
    m_channelLabel = new QLabel(this);
    m_enableCheck = new QCheckBox("Enable", this);
    m_aEdit = new QLineEdit(this);
    m_x0Edit = new QLineEdit(this);
    m_biasEdit = new QLineEdit(this);
    auto* layout = new QVBoxLayout(this);
    // For example, with A = 1, x0 = 0 and Bias = 2, a reading x of 500 gives ASIN(0.5) + 2 = 32
    // degrees.
    layout->addWidget(new QLabel("CALIBRATION  ANGLE(DEGREES) = ASIN( A*(x - x0)/1000) + Bias", this));
    auto* form = new QFormLayout;
    form->addRow("Use sensor # ", m_sensorLabel);
    form->addRow("H/W channel", m_channelLabel);
    form->addRow(m_enableCheck);
    form->addRow("A:", m_aEdit);
    form->addRow("x0:", m_x0Edit);
    form->addRow("Bias:", m_biasEdit);
    layout->addLayout(form);
    AddOkCancelButtons(this, layout);
    connect(m_enableCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_aEdit->setEnabled(on);
        m_x0Edit->setEnabled(on);
        m_biasEdit->setEnabled(on);
    });
}

int CAngleCalibrationDlg::DoModal()
{
    m_sensorLabel->setText(QString::number(m_sensor));
    m_channelLabel->setText(QString::number(m_channel));
    m_enableCheck->setChecked(m_record.enabled != 0);
    ShowDouble(m_aEdit, m_record.a);
    ShowDouble(m_x0Edit, m_record.x0);
    ShowDouble(m_biasEdit, m_record.bias);
    m_aEdit->setEnabled(m_record.enabled != 0);
    m_x0Edit->setEnabled(m_record.enabled != 0);
    m_biasEdit->setEnabled(m_record.enabled != 0);
    return Exec(*this);
}

void CAngleCalibrationDlg::accept()
{
    // The fields are read into a copy, so one that fails to read leaves m_record whole. They are
    // read even when Enable is off, which keeps the coefficients in a disabled record.
    T70AngleRecord r = m_record;
    if (!ReadDouble(m_aEdit, r.a) || !ReadDouble(m_x0Edit, r.x0) || !ReadDouble(m_biasEdit, r.bias))
        return;
    r.enabled = m_enableCheck->isChecked() ? 1 : 0;
    m_record = r;
    QDialog::accept();
}

// --- the settings dialog

CT70CfgDlg::CT70CfgDlg(CT70Mag* device, QWidget* parent) : QDialog(parent), m_device(device)
{
    setWindowTitle("T7x/T28 Settings");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    m_aliasEdit = new QLineEdit(this);
    m_formatList = new QComboBox(this);
    m_formatList->addItems({"ASCII", "EXCESS 3"});
    m_cycleEdit = new QLineEdit(this);
    m_storeCheck =
        new QCheckBox("ONE TIME Configure and Store configuration, effective on survey re-start", this);
    top->addRow("Alias Device Name:", m_aliasEdit);
    top->addRow("Data format", m_formatList);
    top->addRow("Cycle Time (0.01 s):", m_cycleEdit);
    top->addRow(m_storeCheck);
    layout->addLayout(top);

    auto* sensors = new QGroupBox("Sensors setup", this);
    auto* grid = new QGridLayout(sensors);
    const char* heads[] = {"", "Total # of channels:", "", "Signal", "8th RMS", "Field range (min/max)"};
    // Six headings cover seven columns: the last one spans columns 5 and 6, above the minimum and
    // maximum of the field range.
    for (int c = 0; c < 6; ++c)
        grid->addWidget(new QLabel(heads[c], sensors), 0, c == 5 ? 5 : c, 1, c == 5 ? 2 : 1);
    for (int s = 0; s < MAG_SENSORS; ++s) {
        m_sensorCheck[s] = new QCheckBox(QString("Sensor %1:").arg(s + 1), sensors);
        m_countEdit[s] = new QLineEdit(sensors);
        m_selectButton[s] = new QPushButton("Select...", sensors);
        grid->addWidget(m_sensorCheck[s], s + 1, 0);
        grid->addWidget(m_countEdit[s], s + 1, 1);
        grid->addWidget(m_selectButton[s], s + 1, 2);
        // The index k fixes the meaning of a limit box for DoModal and accept: 0 signal, 1 noise,
        // 2 low, 3 high.
        for (int k = 0; k < 4; ++k) {
            m_limitEdit[s][k] = new QLineEdit(sensors);
            grid->addWidget(m_limitEdit[s][k], s + 1, 3 + k);
        }
        // Uses clicked, not toggled: ShowSensorState calls setChecked, and toggled would then call
        // OnSensorPressed again and flip the row back. The lambda takes s by value because the
        // loop variable is gone when it runs.
        connect(m_sensorCheck[s], &QCheckBox::clicked, this, [this, s] { OnSensorPressed(s); });
        connect(m_selectButton[s], &QPushButton::clicked, this, [this, s] { OnSelect(s); });
    }
    layout->addWidget(sensors);

    auto* calib = new QGroupBox("Analog channel calibration setup", this);
    auto* cl = new QGridLayout(calib);
    m_sensorList = new QComboBox(calib);
    for (int s = 1; s <= MAG_SENSORS; ++s)
        m_sensorList->addItem(QString::number(s));
    m_channelList = new QComboBox(calib);
    for (const char* c : kChannelItems)
        m_channelList->addItem(c);
    m_manualButton = new QPushButton("Manual calibration...", calib);
    m_autoButton = new QPushButton("Auto calibration...", calib);
    m_qcButton = new QPushButton("QC range...", calib);
    m_pitchRollButton = new QPushButton("Pitch/Roll...", calib);
    cl->addWidget(new QLabel("Sensor:", calib), 0, 0);
    cl->addWidget(m_sensorList, 0, 1);
    cl->addWidget(new QLabel("Channel:", calib), 0, 2);
    cl->addWidget(m_channelList, 0, 3);
    cl->addWidget(m_manualButton, 1, 0);
    cl->addWidget(m_autoButton, 1, 1);
    cl->addWidget(m_qcButton, 1, 2);
    cl->addWidget(m_pitchRollButton, 1, 3);
    layout->addWidget(calib);
    m_portButton = new QPushButton("Port Settings", this);
    layout->addWidget(m_portButton);
    AddOkCancelButtons(this, layout);

    // Connected after the lists are filled and the buttons exist, since adding the first item to a
    // combo box already changes its index and RefreshButtons uses those widgets.
    connect(m_sensorList, &QComboBox::currentIndexChanged, this, [this] { RefreshButtons(); });
    connect(m_channelList, &QComboBox::currentIndexChanged, this, [this] { RefreshButtons(); });
    connect(m_manualButton, &QPushButton::clicked, this, [this] { OnManualCalibration(); });
    connect(m_autoButton, &QPushButton::clicked, this, [this] { OnAutoCalibration(); });
    connect(m_qcButton, &QPushButton::clicked, this, [this] { OnQcRange(); });
    connect(m_pitchRollButton, &QPushButton::clicked, this, [this] { OnPitchRoll(); });
    connect(m_portButton, &QPushButton::clicked, this, [this] { OnPortSettings(); });
}

// Counts from 0 although the list shows 1 and up; -1 when nothing is chosen.
int CT70CfgDlg::ChosenSensor() const { return m_sensorList->currentIndex(); }
int CT70CfgDlg::ChosenChannel() const { return m_channelList->currentIndex(); }

void CT70CfgDlg::ShowSensorState(int s)
{
    const bool on = m_s.tables.rows[s].enabled != 0;
    m_sensorCheck[s]->setChecked(on);
    // The channel count can be typed only while the sensor is on and the counts come neither from
    // a configured device nor from the tool's file. Select stays available in those cases.
    m_countEdit[s]->setEnabled(on && !((m_s.configured || m_s.fileRead)));
    m_selectButton[s]->setEnabled(on);
    for (QLineEdit* e : m_limitEdit[s])
        e->setEnabled(on);
}

int CT70CfgDlg::DoModal()
{
    ShowText(m_aliasEdit, m_s.alias);
    // Any format other than 1 is shown as the first item, ASCII.
    m_formatList->setCurrentIndex(m_s.dataFormat == 1 ? 1 : 0);
    m_cycleEdit->setText(QString::number(m_s.cycleTime));
    m_storeCheck->setChecked(m_s.store != 0);
    m_sensorList->setCurrentIndex(0);
    m_channelList->setCurrentIndex(0);
    for (int s = 0; s < MAG_SENSORS; ++s) {
        m_countEdit[s]->setText(QString::number(m_s.tables.rows[s].channelCount));
        ShowFloat(m_limitEdit[s][0], m_s.signal[s]);
        ShowDouble(m_limitEdit[s][1], m_s.noise[s]);
        ShowDouble(m_limitEdit[s][2], m_s.low[s]);
        ShowDouble(m_limitEdit[s][3], m_s.high[s]);
        ShowSensorState(s);
        m_sensorCheck[s]->setEnabled(!(m_s.configured || m_s.fileRead));
    }
    if (m_s.configured) {
        m_aliasEdit->setEnabled(false);
        m_formatList->setEnabled(false);
    }
    // Needed although the lists are connected to it: setting index 0 on a list already at 0 emits
    // no signal.
    RefreshButtons();
    return Exec(*this);
}

void CT70CfgDlg::OnSensorPressed(int s)
{
    T70CounterRow& row = m_s.tables.rows[s];
    // The row's flag is the master copy. It is flipped here and ShowSensorState then sets the
    // check box from it, so the two stay in step.
    row.enabled = !row.enabled;
    ShowSensorState(s);
    RefreshButtons();
}

bool CT70CfgDlg::ReadCounts()
{
    // Reads the rows of disabled sensors too, and stores each count in m_s as it goes. A failure
    // at a later sensor therefore leaves the earlier counts already stored.
    for (int s = 0; s < MAG_SENSORS; ++s) {
        int n = m_s.tables.rows[s].channelCount;
        if (!ReadInt(m_countEdit[s], 0, 9, n))
            return false;
        m_s.tables.rows[s].channelCount = n;
    }
    return true;
}

void CT70CfgDlg::RefreshButtons()
{
    const int s = ChosenSensor(), c = ChosenChannel();
    if (s < 0 || c < 0)
        return;
    if (m_s.configured)
        m_s.tables.rows[s].channelCount = LeadingInt(m_countEdit[s]->text().toStdString());
    const T70CounterRow& row = m_s.tables.rows[s];
    const bool selected = row.enabled && row.selected[c];
    // Angle records are keyed by sensor * 256 + channel, unlike the flat tables: sensor 2, channel
    // 7 has indexes 1 and 6, so its key is 262. Using find avoids adding an empty record just by
    // looking.
    const auto a = m_s.tables.angles.find(s * 256 + c);
    const bool angle = a != m_s.tables.angles.end() && a->second.enabled;
    m_qcButton->setEnabled(selected);
    m_autoButton->setEnabled(selected);
    m_pitchRollButton->setEnabled(selected);
    // A channel with an enabled angle record is closed to manual calibration, which edits only the
    // plain coefficients. Automatic calibration stays open because it can write its result to the
    // angle record.
    m_manualButton->setEnabled(selected && !angle);
}

// The format must hold exactly two %s, the sensor first and the channel second. A longer caption
// is cut at 159 characters.
std::string CT70CfgDlg::ChooserCaption(const char* format) const
{
    char text[160];
    std::snprintf(text, sizeof text, format, m_sensorList->currentText().toStdString().c_str(),
                  m_channelList->currentText().toStdString().c_str());
    return text;
}

void CT70CfgDlg::OnSelect(int s)
{
    CSelectAnalogChannelsDlg dlg(m_device ? m_device->m_auxNames : std::vector<std::string>{}, this);
    T70CounterRow& row = m_s.tables.rows[s];
    // The dialog works on a copy of the flags, so the old selection is still there for
    // AcceptT70Selection to compare, and Cancel or a refusal leaves the row alone.
    std::copy(std::begin(row.selected), std::end(row.selected), dlg.m_selected);
    if (dlg.DoModal() != IDOK || !AcceptT70Selection(m_s, row.selected, dlg.m_selected))
        return;
    std::copy(std::begin(dlg.m_selected), std::end(dlg.m_selected), row.selected);
    row.channelCount = CountSelected(row);
    // The box must follow the new count, because ReadCounts takes the count back from the box on
    // OK and would otherwise restore the old one.
    m_countEdit[s]->setText(QString::number(row.channelCount));
    RefreshButtons();
}

void CT70CfgDlg::OnManualCalibration()
{
    // Index into the flat tables, which hold T70_CHANNELS entries per sensor. With eight channels,
    // sensor 2, channel 3 is 1 * 8 + 2 = 10.
    const int e = ChosenSensor() * T70_CHANNELS + ChosenChannel();
    T70Tables& t = m_s.tables;
    CCalibrateChannel dlg(this);
    dlg.m_title = ChooserCaption("Calibration for sensor %s channel %s");
    dlg.m_bias = t.bias[e];
    dlg.m_scale = t.scale[e];
    dlg.m_a2 = t.a2[e];
    dlg.m_a3 = t.a3[e];
    dlg.m_interpolatorFlag = t.layback[e];
    dlg.m_depthFlag = t.depthAlt[e];
    if (dlg.DoModal() != IDOK)
        return;
    t.bias[e] = dlg.m_bias;
    t.scale[e] = dlg.m_scale;
    t.a2[e] = dlg.m_a2;
    t.a3[e] = dlg.m_a3;
    t.layback[e] = dlg.m_interpolatorFlag;
    t.depthAlt[e] = dlg.m_depthFlag;
    // Scale, bias and the two flags also go to the channel defaults, as soon as this calibration
    // is accepted and without waiting for OK in the settings dialog. The a2 and a3 terms stay in
    // the tables only.
    T7xCalibrationEntry& d = GetT70ChannelDefaults()[e];
    d.fScale = t.scale[e];
    d.fBias = t.bias[e];
    d.nUseForLayback = t.layback[e];
    d.nField2 = t.depthAlt[e];
}

void CT70CfgDlg::OnQcRange()
{
    const int e = ChosenSensor() * T70_CHANNELS + ChosenChannel();
    T70Tables& t = m_s.tables;
    CAnalogQC dlg(this);
    dlg.setWindowTitle(QString::fromStdString(ChooserCaption("QC range for sensor %s channel %s")));
    dlg.m_min = t.qcMin[e];
    dlg.m_max = t.qcMax[e];
    dlg.m_off = t.qcOff[e];
    if (dlg.DoModal() != IDOK)
        return;
    t.qcMin[e] = dlg.m_min;
    t.qcMax[e] = dlg.m_max;
    t.qcOff[e] = dlg.m_off;
}

void CT70CfgDlg::OnPitchRoll()
{
    const int s = ChosenSensor(), c = ChosenChannel();
    CAngleCalibrationDlg dlg(this);
    dlg.m_sensor = s + 1;
    dlg.m_channel = c + 1;
    const auto a = m_s.tables.angles.find(s * 256 + c);
    // Without a record for this channel the dialog starts from the default values of its own.
    if (a != m_s.tables.angles.end())
        dlg.m_record = a->second;
    if (dlg.DoModal() != IDOK)
        return;
    // Creates the record if there was none, even when Enable is off. The refresh that follows is
    // needed because the enabled flag decides whether manual calibration is offered.
    m_s.tables.angles[s * 256 + c] = dlg.m_record;
    RefreshButtons();
}

void CT70CfgDlg::OnAutoCalibration()
{
    const int s = ChosenSensor(), c = ChosenChannel();
    const int e = s * T70_CHANNELS + c;
    T70Tables& t = m_s.tables;
    CAutoCalibDlg dlg(this);
    dlg.m_title = ChooserCaption("Calibration for sensor %s channel %s");
    dlg.m_useForLayback = t.layback[e];
    dlg.m_depthFlag = t.depthAlt[e];
    if (m_device) {
        // The device is told the channel's place among the selected ones, not its number. With
        // channels 1, 2 and 4 selected, channel 4 has two selected before it and gets 2.
        int before = 0;
        for (int j = 0; j < c; ++j)
            before += t.rows[s].selected[j] ? 1 : 0;
        m_device->m_autoCalibSensor = s;
        m_device->m_autoCalibChannel = before;
        m_device->m_calibrationSuspended = 1;
        // The device now holds a pointer into dlg, a local object, so the feed must be taken away
        // before this method returns.
        m_device->SetAutoCalibFeed(&dlg.GetAverage());
        CT70Mag* device = m_device;
        // Lets the dialog detach the feed itself while it is still open. The lambda holds a copy
        // of the device pointer and does not depend on this object.
        dlg.m_stopFeeding = [device] { device->SetAutoCalibFeed(nullptr); };
    }
    if (dlg.DoModal() == IDOK) {
        // The result goes to one place only: an enabled angle record if the channel has one,
        // otherwise the plain scale and bias.
        const auto a = t.angles.find(s * 256 + c);
        if (a != t.angles.end() && a->second.enabled) {
            double x0 = 0;
            // A zero scale has no angle: the record keeps its coefficients.
            if (AngleOffset(dlg.m_scale, dlg.m_bias, x0)) {
                a->second.a = dlg.m_scale;
                a->second.x0 = x0;
                a->second.bias = 0;
            }
            // An angle channel serves neither as layback nor as depth source, so both flags are
            // cleared, even when AngleOffset gave no result.
            t.layback[e] = 0;
            t.depthAlt[e] = 0;
        } else {
            t.scale[e] = static_cast<float>(dlg.m_scale);
            t.bias[e] = static_cast<float>(dlg.m_bias);
            t.layback[e] = dlg.m_useForLayback;
            T7xCalibrationEntry& d = GetT70ChannelDefaults()[e];
            d.fScale = t.scale[e];
            d.fBias = t.bias[e];
            d.nUseForLayback = t.layback[e];
        }
    }
    // Runs after Cancel as well as OK: it removes the pointer into dlg and lifts the suspension
    // set above.
    if (m_device) {
        m_device->SetAutoCalibFeed(nullptr);
        m_device->m_calibrationSuspended = 0;
    }
    RefreshButtons();
}

void CT70CfgDlg::OnPortSettings()
{
    // Marking the settings as configured keeps Configure from opening the port dialog a second
    // time after OK.
    if (m_device && m_device->PortSettingDialog() == IDOK)
        m_s.configured = 1;
}

void CT70CfgDlg::accept()
{
    std::string alias = m_s.alias;
    int cycle = m_s.cycleTime;
    if (!ReadText(m_aliasEdit, kMaxAlias, alias) || !ReadInt(m_cycleEdit, 0, 1000000, cycle) || !ReadCounts())
        return;
    // Copied only after ReadCounts has stored the counts in m_s, so the copy includes them. From
    // here on changes go to the copy, and an early return leaves the other settings as they were.
    T70Settings s = m_s;
    for (int i = 0; i < MAG_SENSORS; ++i) {
        float signal = s.signal[i];
        double noise = s.noise[i], low = s.low[i], high = s.high[i];
        // ReadDouble fills a double while the signal limit is stored as float, hence the detour
        // through v.
        double v = signal;
        if (!ReadDouble(m_limitEdit[i][0], v) || !ReadDouble(m_limitEdit[i][1], noise) ||
            !ReadDouble(m_limitEdit[i][2], low) || !ReadDouble(m_limitEdit[i][3], high))
            return;
        // A range the wrong way round fails every sample; only the sensors
        // in use are the operator's to put right.
        if (s.tables.rows[i].enabled &&
            !CheckRangeOrder(m_limitEdit[i][2], "Sensor " + std::to_string(i + 1) + " Field range (min/max)", low,
                             high))
            return;
        s.signal[i] = static_cast<float>(v);
        s.noise[i] = noise;
        s.low[i] = low;
        s.high[i] = high;
    }
    s.alias = alias;
    s.cycleTime = cycle;
    s.dataFormat = m_formatList->currentIndex();
    s.store = m_storeCheck->isChecked() ? 1 : 0;
    // Checked on the finished copy. An empty string means the alias is accepted; otherwise the
    // text is shown and the dialog stays open with the alias field focused.
    const std::string refusal = CheckT70Alias(s, m_device);
    if (!refusal.empty()) {
        AfxMessageBox(refusal);
        FocusControl(m_aliasEdit);
        return;
    }
    const std::string warning =
        MakeT70LaybackWarning(s, m_device ? m_device->m_auxNames : std::vector<std::string>{});
    // Unlike the alias refusal this only informs the operator; the settings are taken all the
    // same.
    if (!warning.empty())
        AfxMessageBox(warning, MB_ICONWARNING);
    m_s = s;
    QDialog::accept();
}

// --- the device's settings round

namespace {

// The device configuration dialog takes no input while the tool runs.
QWidget* FindDeviceConfigWindow()
{
    // The window is recognised by its exact title, so a changed title there must be changed here
    // too. Null when it is not open or not visible.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Input Devices Configuration")
            return w;
    return nullptr;
}

} // namespace

// Returns 0 when the operator cancels, otherwise the result of Start.
int CT70Mag::Configure()
{
    CT70CfgDlg dlg(this);
    dlg.m_s = MakeT70Settings(*this);

    CMagHost& host = GetMagHost();
    // The tool runs only while the device has no link and the host has not switched this step off.
    if (!GetLink() && !host.GetDoNotConfigureT70()) {
        QWidget* config = FindDeviceConfigWindow();
        if (config)
            config->setEnabled(false);
        int code = 0;
        const int started = RunTx90Tool({}, code);
        // Enabled again before any message or dialog appears, on success and failure alike, so the
        // operator is never left with a locked window.
        if (config) {
            config->setEnabled(true);
            config->raise();
            config->activateWindow();
        }
        // Exit codes 0 and 2 both pass as normal. After the message the round still goes on to the
        // ini file and the dialog.
        if (!started || (code != 0 && code != 2))
            AfxMessageBox("Abnormal termination of  tx90cfg.exe\n Check path!");
        Tx90Result result;
        int transport = 0;
        std::string hostName, netPort;
        // The sensor rows are read straight into the dialog's tables. Setting fileRead then locks
        // the sensor check boxes and the counts, while the channel selection stays open.
        if (ReadTX90CfgIni(result, dlg.m_s.tables.rows, transport, hostName, netPort))
            dlg.m_s.fileRead = 1;
        else
            AfxMessageBox("Could not parse tx90cfg.ini\n Check sensor/channels in the next dialog!");
        ApplyTx90Result(*this, result, transport, hostName, netPort, false);
        dlg.m_s.dataFormat = result.format;
        // The dialog shows what the tool set, so OK does not undo it.
        dlg.m_s.cycleTime = GetCycleTime();
    }

    if (dlg.DoModal() != IDOK)
        return 0;
    // Taken from the flag as the dialog left it, before the settings are applied. The port
    // dialog's result is not looked at: Start runs whichever way it is closed.
    const int portDialog = !dlg.m_s.configured;
    ApplyT70Settings(*this, dlg.m_s);
    if (portDialog)
        PortSettingDialog();
    return Start();
}
