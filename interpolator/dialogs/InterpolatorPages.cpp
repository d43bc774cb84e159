/*
 * Builds the pages that edit the interpolator's device, gradient, position and network settings,
 * and moves values between their members and their controls. The owner sets a page's members, has
 * them shown by ExchangeToControls, and calls ExchangeFromControls to take them back; that stores
 * nothing unless all the edits of the page could be read. CTGCalcPropPage and CNetCfg have an OnOK
 * step that works on the stored members, so it has to come after. CAuxPosCfg differs in that its
 * add, edit and remove handlers change the position arrays at once, through CSetAuxCfg.
 */
#include "interpolator/dialogs/InterpolatorPages.h"

#include "platform/ui/DialogExchange.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Label, edit and optional unit label go into columns 0, 1 and 2 of the row. The widgets belong to
// their Qt parent, so callers keep the returned pointer for access and must not delete it.
QLineEdit* AddEditRow(QGridLayout* grid, int row, const char* label, QWidget* parent, QLabel** unit = nullptr)
{
    grid->addWidget(new QLabel(label, parent), row, 0);
    auto* edit = new QLineEdit(parent);
    grid->addWidget(edit, row, 1);
    // The label starts as "m"; SetUnitLabel, or the constructor of CSetAuxCfg, overwrites it with
    // the unit it is given.
    if (unit) {
        *unit = new QLabel("m", parent);
        grid->addWidget(*unit, row, 2);
    }
    return edit;
}

QSpinBox* AddSpinRow(QGridLayout* grid, int row, const char* label, int lo, int hi, QWidget* parent)
{
    grid->addWidget(new QLabel(label, parent), row, 0);
    auto* spin = new QSpinBox(parent);
    // The range also clamps setValue. With a range of 0 to 100, a member of 150 is shown as 100
    // and comes back as 100.
    spin->setRange(lo, hi);
    grid->addWidget(spin, row, 1);
    return spin;
}

int Checked(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

QString Fixed2(float v)
{
    // The largest float has 39 digits before the point; with sign, point, two decimals and the
    // terminator that makes 44 characters, so 48 are enough. 123.456 gives "123.46".
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v));
    return QString::fromLatin1(text);
}

} // namespace

// --- Mags

CMagCalibDlg::CMagCalibDlg(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("Mags");
    auto* top = new QVBoxLayout(this);
    m_enabledCheck = new QCheckBox("Add/remove interpolator device", this);
    top->addWidget(m_enabledCheck);
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    // The rows built here must fill every entry of m_units, because SetUnitLabel dereferences them
    // without a check.
    m_cableEdit = AddEditRow(grid, 0, "Layback (cable out),", this, &m_units[0]);
    m_winchEdit = AddEditRow(grid, 1, "GPS-winch  distance,", this, &m_units[1]);

    auto* group = new QGroupBox("Tow point / GPS offsets", this);
    auto* g = new QGridLayout(group);
    m_towPointCheck = new QCheckBox("Use position of tow point instead of GPS", group);
    g->addWidget(m_towPointCheck, 0, 0, 1, 3);
    g->addWidget(new QLabel("Caution! Position of tow point can be calculated", group), 1, 0, 1, 3);
    g->addWidget(new QLabel("ONLY if gyro compass is available", group), 2, 0, 1, 3);
    m_xEdit = AddEditRow(g, 3, " X offset (positive to starboard):", group, &m_units[2]);
    m_yEdit = AddEditRow(g, 4, "Y offset (positive to bow):", group);
    top->addWidget(group);
    top->addStretch();
    // The clicked signal comes from the user's action, not from setChecked. That is why
    // ExchangeToControls has to call ApplyEnabling itself.
    connect(m_towPointCheck, &QCheckBox::clicked, this, [this] { ApplyEnabling(); });
}

void CMagCalibDlg::SetUnitLabel(const std::string& unit)
{
    for (QLabel* l : m_units)
        l->setText(QString::fromStdString(unit));
}

void CMagCalibDlg::ExchangeToControls()
{
    m_enabledCheck->setChecked(m_bEnabled != 0);
    ShowDouble(m_cableEdit, m_dCableOut);
    ShowDouble(m_winchEdit, m_dGpsWinch);
    m_towPointCheck->setChecked(m_bUseTowPoint != 0);
    ShowDouble(m_xEdit, m_dTowPointX);
    ShowDouble(m_yEdit, m_dTowPointY);
    ApplyEnabling();
}

bool CMagCalibDlg::ExchangeFromControls()
{
    // The edits are read into locals first, so a bad value in the last one leaves the members as
    // they were instead of half updated.
    double cable = m_dCableOut, winch = m_dGpsWinch, x = m_dTowPointX, y = m_dTowPointY;
    // Cable out and winch distance must lie in 0 to 1000000. The offsets are read without a range
    // because they are signed: starboard and bow are positive, port and stern negative.
    if (!ReadDouble(m_cableEdit, 0, 1000000, cable) || !ReadDouble(m_winchEdit, 0, 1000000, winch) ||
        !ReadDouble(m_xEdit, x) || !ReadDouble(m_yEdit, y))
        return false;
    m_bEnabled = Checked(m_enabledCheck);
    m_dCableOut = cable;
    m_dGpsWinch = winch;
    m_bUseTowPoint = Checked(m_towPointCheck);
    m_dTowPointX = x;
    m_dTowPointY = y;
    return true;
}

// Just the two offsets depend on the tow point box; m_enabledCheck greys nothing on this page.
void CMagCalibDlg::ApplyEnabling()
{
    const bool on = m_towPointCheck->isChecked();
    m_xEdit->setEnabled(on);
    m_yEdit->setEnabled(on);
}

// --- TRK

CTrackpointCfg::CTrackpointCfg(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("TRK");
    auto* top = new QVBoxLayout(this);
    m_enabledCheck = new QCheckBox("Use ORE Trackpoint II ", this);
    top->addWidget(m_enabledCheck);
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    m_targetsSpin = AddSpinRow(grid, 0, "Number of acoustic targets:", 0, 100, this);
    m_xEdit = AddEditRow(grid, 1, "X - offset for hydrophone,", this, &m_units[0]);
    m_yEdit = AddEditRow(grid, 2, "Y - offset for hydrophone:", this, &m_units[1]);
    m_medianCheck = new QCheckBox("Enable median filtering", this);
    grid->addWidget(m_medianCheck, 3, 0, 1, 2);
    m_filterEdit = AddEditRow(grid, 4, "Filter size:", this);
    m_gyroCheck = new QCheckBox("Use serial Gyro to calculate position", this);
    grid->addWidget(m_gyroCheck, 5, 0, 1, 2);
    m_listEdit = AddEditRow(grid, 6, "List ORE target numbers:", this);
    top->addStretch();
    // These three boxes decide what ApplyEnabling greys out, so a click on one of them recomputes
    // the whole page.
    for (QCheckBox* box : {m_enabledCheck, m_medianCheck, m_gyroCheck})
        connect(box, &QCheckBox::clicked, this, [this] { ApplyEnabling(); });
}

void CTrackpointCfg::SetUnitLabel(const std::string& unit)
{
    for (QLabel* l : m_units)
        l->setText(QString::fromStdString(unit));
}

void CTrackpointCfg::ExchangeToControls()
{
    m_enabledCheck->setChecked(m_bEnabled != 0);
    m_targetsSpin->setValue(m_iTargets);
    ShowFloat(m_xEdit, m_fHydrophoneX);
    ShowFloat(m_yEdit, m_fHydrophoneY);
    m_medianCheck->setChecked(m_bMedian != 0);
    m_filterEdit->setText(QString::number(m_iFilterSize));
    m_gyroCheck->setChecked(m_bGyro != 0);
    ShowText(m_listEdit, m_sTargetList);
    ApplyEnabling();
}

bool CTrackpointCfg::ExchangeFromControls()
{
    // ReadDouble works on doubles, so the float members are widened here and narrowed again when
    // stored. A typed 0.1 is therefore kept with float precision.
    double x = m_fHydrophoneX, y = m_fHydrophoneY;
    int filter = m_iFilterSize;
    std::string list;
    // The target list is taken as text; its numbers are not parsed here. The filter size is
    // checked even while its edit is greyed out.
    if (!ReadDouble(m_xEdit, x) || !ReadDouble(m_yEdit, y) || !ReadInt(m_filterEdit, 0, 100000, filter) ||
        !ReadText(m_listEdit, 1 << 20, list))
        return false;
    m_bEnabled = Checked(m_enabledCheck);
    m_iTargets = m_targetsSpin->value();
    m_fHydrophoneX = static_cast<float>(x);
    m_fHydrophoneY = static_cast<float>(y);
    m_bMedian = Checked(m_medianCheck);
    m_iFilterSize = filter;
    m_bGyro = Checked(m_gyroCheck);
    m_sTargetList = list;
    return true;
}

// Two inputs need a second box besides the main one. With Trackpoint on, median off and gyro on,
// the filter size is greyed and both hydrophone offsets can be edited.
void CTrackpointCfg::ApplyEnabling()
{
    const bool on = m_enabledCheck->isChecked();
    m_targetsSpin->setEnabled(on);
    m_medianCheck->setEnabled(on);
    m_filterEdit->setEnabled(on && m_medianCheck->isChecked());
    const bool offsets = on && m_gyroCheck->isChecked();
    m_xEdit->setEnabled(offsets);
    m_yEdit->setEnabled(offsets);
}

// --- GRAD

CTGCalcPropPage::CTGCalcPropPage(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("GRAD");
    auto* top = new QVBoxLayout(this);
    m_gradientCheck = new QCheckBox("Calculate full gradient", this);
    top->addWidget(m_gradientCheck);
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    // Both spin boxes offer the same ten sensors and can be set to the same one; OnOK deals with
    // that case.
    m_sensor1Spin = AddSpinRow(grid, 0, "Sensor 1:", 1, 10, this);
    m_sensor2Spin = AddSpinRow(grid, 1, "Sensor 2:", 1, 10, this);
    m_separationEdit = AddEditRow(grid, 2, "Sensor separation:", this, &m_units[0]);
    m_lagEdit = AddEditRow(grid, 3, "Distance lag:", this, &m_units[1]);
    for (const char* line : {"NOTE:", "This option is available ", "only for systems with two",
                             "or more magnetic sensors!"})
        top->addWidget(new QLabel(line, this));
    top->addStretch();
    connect(m_gradientCheck, &QCheckBox::clicked, this, [this] { ApplyEnabling(); });
}

void CTGCalcPropPage::SetUnitLabel(const std::string& unit)
{
    for (QLabel* l : m_units)
        l->setText(QString::fromStdString(unit));
}

// The flag is cleared before the controls are filled, so the box comes up unticked and
// ApplyEnabling greys the four inputs below it. Disabling the box itself then keeps the user from
// turning the gradient on again.
void CTGCalcPropPage::OnInitDialog(int hasGradient)
{
    if (!hasGradient)
        m_bGradient = 0;
    ExchangeToControls();
    if (!hasGradient)
        m_gradientCheck->setEnabled(false);
}

void CTGCalcPropPage::ExchangeToControls()
{
    m_gradientCheck->setChecked(m_bGradient != 0);
    m_sensor1Spin->setValue(m_iSensor1);
    m_sensor2Spin->setValue(m_iSensor2);
    ShowDouble(m_separationEdit, m_dSeparation);
    ShowDouble(m_lagEdit, m_dLag);
    ApplyEnabling();
}

bool CTGCalcPropPage::ExchangeFromControls()
{
    // Zero passes this range check because it is acceptable while the gradient is off; the
    // stricter test below applies just when the box is ticked.
    double separation = m_dSeparation, lag = m_dLag;
    if (!ReadDouble(m_separationEdit, 0, 1000, separation) || !ReadDouble(m_lagEdit, 0, 1000, lag))
        return false;
    const int gradient = Checked(m_gradientCheck);
    // The full gradient divides by both: a zero would give no gradient at all.
    if (gradient) {
        // Each value is paired with its edit so that the focus can go to the one at fault. With
        // separation 0 and lag 0 the user is sent to the separation first, and no member has
        // changed yet.
        for (auto [edit, value] : {std::pair{m_separationEdit, separation}, std::pair{m_lagEdit, lag}})
            if (value <= 0) {
                AfxMessageBox("Enter a number greater than 0 and not above 1000.", MB_ICONEXCLAMATION);
                FocusControl(edit);
                return false;
            }
    }
    m_bGradient = gradient;
    m_iSensor1 = m_sensor1Spin->value();
    m_iSensor2 = m_sensor2Spin->value();
    m_dSeparation = separation;
    m_dLag = lag;
    return true;
}

void CTGCalcPropPage::ApplyEnabling()
{
    const bool on = m_gradientCheck->isChecked();
    // The casts give the list a single element type; spin box and line edit pointers mixed in one
    // braced list would not compile.
    for (QWidget* w : {static_cast<QWidget*>(m_sensor1Spin), static_cast<QWidget*>(m_sensor2Spin),
                       static_cast<QWidget*>(m_separationEdit), static_cast<QWidget*>(m_lagEdit)})
        w->setEnabled(on);
}

// Compares the members, not the spin boxes, so it must run after ExchangeFromControls. It changes
// m_bGradient alone and leaves the check box as it is.
void CTGCalcPropPage::OnOK()
{
    if (m_iSensor1 == m_iSensor2) {
        AfxMessageBox("GRADIENT Warning:\nPlease select different values for sensors #1 and #2\nGradient calculation "
                      "has been disabled",
                      MB_ICONWARNING);
        m_bGradient = 0;
    }
}

// --- the position dialog

CSetAuxCfg::CSetAuxCfg(const std::string& unit, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Specify position");
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    m_distanceEdit = AddEditRow(grid, 0, "Distance:", this, &m_unit);
    m_unit->setText(QString::fromStdString(unit));
    m_azimuthEdit = AddEditRow(grid, 1, "Azimuth, degree:", this);
    grid->addWidget(new QLabel("Type:", this), 2, 0);
    m_typeCombo = new QComboBox(this);
    m_typeCombo->addItems({"Gps", "Shifted", "Target"});
    grid->addWidget(m_typeCombo, 2, 1);
    AddOkCancelButtons(this, top);
}

void CSetAuxCfg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can get more than one show event, for example after being minimised. Filling the
    // controls again would overwrite what the user has typed.
    if (m_filled)
        return;
    m_filled = true;
    ShowFloat(m_distanceEdit, m_fDistance);
    ShowFloat(m_azimuthEdit, m_fAzimuth);
    // An unknown type leaves the combo empty instead of showing a wrong entry. If the user picks
    // nothing, accept stores -1, and FillRow shows that as a blank type.
    m_typeCombo->setCurrentIndex(m_iType >= 0 && m_iType < 3 ? m_iType : -1);
}

// Returning without QDialog::accept keeps the dialog open. Both numbers are read before either is
// stored, so a rejected azimuth does not leave a new distance behind.
void CSetAuxCfg::accept()
{
    double distance = m_fDistance, azimuth = m_fAzimuth;
    if (!ReadDouble(m_distanceEdit, 0, 10000, distance) || !ReadDouble(m_azimuthEdit, 0, 360, azimuth))
        return;
    m_fDistance = static_cast<float>(distance);
    m_fAzimuth = static_cast<float>(azimuth);
    m_iType = m_typeCombo->currentIndex();
    QDialog::accept();
}

// --- Positions

CAuxPosCfg::CAuxPosCfg(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("Positions");
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel("Magnetometer's position:", this));
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({"Type", "Distance", "Azimuth"});
    m_list->setColumnWidth(0, 64);
    m_list->setColumnWidth(1, 100);
    m_list->setColumnWidth(2, 100);
    top->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    m_addButton = new QPushButton("Add...", this);
    m_editButton = new QPushButton("Edit...", this);
    m_removeButton = new QPushButton("Remove", this);
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_editButton);
    buttons->addWidget(m_removeButton);
    top->addLayout(buttons);
    top->addWidget(new QLabel("Interpoltor auto reset after if no GPS data", this));
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    m_resetSpin = AddSpinRow(grid, 0, "has received during time interval, sec:", 0, 100000, this);
    m_noResetCheck = new QCheckBox("Disable auto reset during logging:", this);
    top->addWidget(m_noResetCheck);

    connect(m_addButton, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_editButton, &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateEditButton(); });
    // Routes the list's focus events through eventFilter, which would otherwise never see them.
    m_list->installEventFilter(this);
}

bool CAuxPosCfg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        UpdateEditButton();
    // The event is only observed, so it goes on to the base class and the list still handles its
    // focus change.
    return QWidget::eventFilter(watched, event);
}

// Shows array entry row in the list, reusing the item there or appending a new one. A new item
// goes to the end, so rows must be added in order without gaps. The three arrays must already have
// an entry at this index.
void CAuxPosCfg::FillRow(int row)
{
    static const char* const kTypes[] = {"GPS", "Shifted", "Target"};
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item)
        item = new QTreeWidgetItem(m_list);
    const int type = m_aiType[row];
    // A type outside 0 to 2 would index past kTypes, so it is shown as blank.
    item->setText(0, type >= 0 && type < 3 ? kTypes[type] : "");
    item->setText(1, Fixed2(m_afDistance[row]));
    item->setText(2, Fixed2(m_afAzimuth[row]));
}

void CAuxPosCfg::ExchangeToControls()
{
    // Clearing the list also drops the selection, hence the UpdateEditButton call at the end.
    m_list->clear();
    for (int i = 0; i < m_iCount; ++i)
        FillRow(i);
    // The clamp is done on the unsigned value, before the cast. Cast directly, 3000000000 would
    // become a negative int and the spin box would show 0 instead of 100000.
    m_resetSpin->setValue(static_cast<int>(m_uAutoResetSec > 100000 ? 100000 : m_uAutoResetSec));
    m_noResetCheck->setChecked(m_bNoResetWhileLogging != 0);
    UpdateEditButton();
}

// Takes just the two reset settings; the positions are already in the arrays, since OnAdd, OnEdit
// and OnRemove write them directly.
bool CAuxPosCfg::ExchangeFromControls()
{
    m_uAutoResetSec = static_cast<unsigned>(m_resetSpin->value());
    m_bNoResetWhileLogging = Checked(m_noResetCheck);
    return true;
}

bool CAuxPosCfg::RunPositionDialog(CSetAuxCfg& dlg) { return dlg.exec() == QDialog::Accepted; }

void CAuxPosCfg::OnAdd()
{
    if (m_iCount + 1 >= m_iCapacity) {
        AfxMessageBox("No more points can be added", MB_ICONWARNING);
        return;
    }
    CSetAuxCfg dlg(m_unit, this);
    dlg.setWindowTitle(QString::asprintf("Set parameters for mag # %d", m_iCount + 1));
    // The new position starts from the last one, which saves typing for similar sensors. With two
    // rows, the dialog is titled mag # 3 and is prefilled from index 1. The first position keeps
    // the defaults of CSetAuxCfg.
    if (m_iCount > 0) {
        dlg.m_fAzimuth = m_afAzimuth[m_iCount - 1];
        dlg.m_fDistance = m_afDistance[m_iCount - 1];
        dlg.m_iType = m_aiType[m_iCount - 1];
    }
    if (!RunPositionDialog(dlg))
        return;
    // The entry is assigned by index, not appended, so the vectors must have been sized for it
    // beforehand.
    m_afAzimuth[m_iCount] = dlg.m_fAzimuth;
    m_afDistance[m_iCount] = dlg.m_fDistance;
    m_aiType[m_iCount] = dlg.m_iType;
    // The row is filled while m_iCount is still the new entry's index; counting up first would
    // address the entry after it.
    FillRow(m_iCount);
    ++m_iCount;
}

// Runs from the button and from a double click on a row. The edited copy goes back into the arrays
// only on OK, so Cancel leaves the position unchanged.
void CAuxPosCfg::OnEdit()
{
    const QList<QTreeWidgetItem*> chosen = m_list->selectedItems();
    if (chosen.isEmpty())
        return;
    const int row = m_list->indexOfTopLevelItem(chosen.first());
    // Guards the array accesses below in case the list and m_iCount disagree.
    if (row < 0 || row >= m_iCount)
        return;
    CSetAuxCfg dlg(m_unit, this);
    dlg.setWindowTitle(QString::asprintf("Set parameters for mag # %d", row + 1));
    dlg.m_fAzimuth = m_afAzimuth[row];
    dlg.m_fDistance = m_afDistance[row];
    dlg.m_iType = m_aiType[row];
    if (!RunPositionDialog(dlg))
        return;
    m_afAzimuth[row] = dlg.m_fAzimuth;
    m_afDistance[row] = dlg.m_fDistance;
    m_aiType[row] = dlg.m_iType;
    FillRow(row);
}

// Removes the first selected row, counted from the top. Nothing selected leaves row at -1 and
// nothing happens, which matters because the Remove button is not disabled without a selection.
void CAuxPosCfg::OnRemove()
{
    int row = -1;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected()) {
            row = i;
            break;
        }
    if (row < 0 || row >= m_iCount)
        return;
    // Closes the gap by moving later entries down one. Removing index 1 of 4 copies 2 to 1 and 3
    // to 2; the old entry 3 stays in the vectors but lies beyond the new count of 3. The vectors
    // keep their size, so OnAdd can use that slot again.
    for (int i = row; i + 1 < m_iCount; ++i) {
        m_afAzimuth[i] = m_afAzimuth[i + 1];
        m_afDistance[i] = m_afDistance[i + 1];
        m_aiType[i] = m_aiType[i + 1];
    }
    --m_iCount;
    // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
    delete m_list->takeTopLevelItem(row);
    UpdateEditButton();
}

void CAuxPosCfg::UpdateEditButton() { m_editButton->setEnabled(!m_list->selectedItems().isEmpty()); }

// --- Net

const int CNetCfg::kBauds[BAUD_COUNT] = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                         19200, 38400, 56000, 57600, 115200, 128000, 256000};

CNetCfg::CNetCfg(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("Net");
    auto* top = new QVBoxLayout(this);
    auto* netGroup = new QGroupBox("TCP / UDP connections", this);
    auto* ng = new QGridLayout(netGroup);
    m_netCheck = new QCheckBox("Enable TCP/UDP transmission", netGroup);
    ng->addWidget(m_netCheck, 0, 0, 1, 2);
    m_portEdit = AddEditRow(ng, 1, "Port number:", netGroup);
    ng->addWidget(new QLabel("Mode:", netGroup), 2, 0);
    m_modeCombo = new QComboBox(netGroup);
    m_modeCombo->addItems({"Server", "Client", "UDP", "UDP broadcast"});
    ng->addWidget(m_modeCombo, 2, 1);
    m_hostEdit = AddEditRow(ng, 3, "Server (TCP client / UDP):", netGroup);
    ng->addWidget(new QLabel("Status:", netGroup), 4, 0);
    m_statusText = new QLabel(netGroup);
    ng->addWidget(m_statusText, 4, 1);
    top->addWidget(netGroup);

    auto* serGroup = new QGroupBox("Serial Output", this);
    auto* sg = new QGridLayout(serGroup);
    m_serialCheck = new QCheckBox("Enable serial output", serGroup);
    sg->addWidget(m_serialCheck, 0, 0, 1, 2);
    sg->addWidget(new QLabel("Port:", serGroup), 1, 0);
    m_comCombo = new QComboBox(serGroup);
    sg->addWidget(m_comCombo, 1, 1);
    sg->addWidget(new QLabel("Baud Rate:", serGroup), 2, 0);
    m_baudCombo = new QComboBox(serGroup);
    // Entries follow the order of kBauds, so the combo's index is also the index into the table;
    // index 9 is 38400. Reordering the table changes what an existing m_iBaudIndex means.
    for (int b : kBauds)
        m_baudCombo->addItem(QString::number(b));
    sg->addWidget(m_baudCombo, 2, 1);
    top->addWidget(serGroup);
    top->addStretch();

    // Index and port number differ by one: index 0 is COM1, so the default m_iSerialPort of 1
    // selects COM2.
    for (int i = 1; i <= 256; ++i)
        m_comCombo->addItem(QString::asprintf("COM%d", i));
    connect(m_netCheck, &QCheckBox::clicked, this, [this] { ApplyEnabling(); });
    connect(m_serialCheck, &QCheckBox::clicked, this, [this] { ApplyEnabling(); });
    // Like clicked, activated is sent for the user's choice only, so filling the controls from
    // code does not trigger it.
    connect(m_modeCombo, &QComboBox::activated, this, [this](int) { ApplyEnabling(); });
}

void CNetCfg::ExchangeToControls()
{
    m_netCheck->setChecked(m_bNetEnabled != 0);
    m_portEdit->setText(QString::number(m_iPort));
    m_modeCombo->setCurrentIndex(m_iMode >= 0 && m_iMode < 4 ? m_iMode : -1);
    ShowText(m_hostEdit, m_sHost);
    // The status is a snapshot of m_sStatus taken when the page is filled, and it is never read
    // back.
    m_statusText->setText(QString::fromStdString(m_sStatus));
    m_serialCheck->setChecked(m_bSerialOut != 0);
    // Out of range members select nothing. ExchangeFromControls then stores -1 unless the user
    // picks an entry.
    m_comCombo->setCurrentIndex(m_iSerialPort >= 0 && m_iSerialPort < 256 ? m_iSerialPort : -1);
    m_baudCombo->setCurrentIndex(m_iBaudIndex >= 0 && m_iBaudIndex < BAUD_COUNT ? m_iBaudIndex : -1);
    ApplyEnabling();
}

bool CNetCfg::ExchangeFromControls()
{
    int port = m_iPort;
    std::string host;
    // The endpoint takes 16 bits: a larger number would quietly go to another port.
    if (!ReadInt(m_portEdit, 0, 65535, port) || !ReadText(m_hostEdit, 1 << 12, host))
        return false;
    m_bNetEnabled = Checked(m_netCheck);
    m_iPort = port;
    m_iMode = m_modeCombo->currentIndex();
    m_sHost = host;
    m_bSerialOut = Checked(m_serialCheck);
    m_iSerialPort = m_comCombo->currentIndex();
    m_iBaudIndex = m_baudCombo->currentIndex();
    return true;
}

void CNetCfg::ApplyEnabling()
{
    const bool net = m_netCheck->isChecked();
    m_portEdit->setEnabled(net);
    m_modeCombo->setEnabled(net);
    const int mode = m_modeCombo->currentIndex();
    // Modes follow the combo order: 1 is Client and 2 is UDP, and these two take a host. Server
    // (0) and UDP broadcast (3) leave it greyed.
    m_hostEdit->setEnabled(net && (mode == 1 || mode == 2));
    const bool serial = m_serialCheck->isChecked();
    m_comCombo->setEnabled(serial);
    m_baudCombo->setEnabled(serial);
}

void CNetCfg::OnOK()
{
    // With no entry chosen the index is -1 and m_iBaud keeps its previous rate. The index must
    // have been stored by ExchangeFromControls first; 12 gives 115200.
    if (m_iBaudIndex >= 0 && m_iBaudIndex < BAUD_COUNT)
        m_iBaud = kBauds[m_iBaudIndex];
}
