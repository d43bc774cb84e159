/*
 * Holds the dialogs that enter a route, pick an existing one, set the advanced options and change
 * selected routes. Values travel from public fields into the controls when a window is shown, and
 * back into the fields in accept, where the caller finds them. The entry dialog can also take
 * coordinates from a user flag or, through the pick dialog, from a route in the set it was given.
 * Those land in its text boxes, and accept parses the boxes, so the text decides what is stored.
 * None of the dialogs changes a route itself.
 */
#include "map/dialogs/RouteEntryDlgs.h"

#include "platform/ui/DialogExchange.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "map/ParseCoordinate.h"
#include "map/RouteDialogContext.h"
#include "map/SurveyLines.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/TextRoom.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstdio>

const char* const COORDINATE_TOOLTIP =
    "Use decimal degrees,\nspace separated degrees and minutes,\nor space separated degrees minutes and "
    "seconds\nYou can also use N, S, E and W for hemisphere";

namespace {

std::string Text(const QLineEdit* edit) { return EncodeCoreText(edit->text()); }
void SetText(QLineEdit* edit, const std::string& text) { edit->setText(DecodeCoreText(text)); }

// Eight decimals of a degree are about a millimetre on the ground; 12.5 becomes "12.50000000".
// Text longer than the buffer would be cut, not overrun it.
std::string Fixed8(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.8lf", v);
    return buf;
}

QLineEdit* CoordinateEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setToolTip(QString::fromLatin1(COORDINATE_TOOLTIP));
    return edit;
}

} // namespace

// --- route entry

CUserLineDlg::CUserLineDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Adding routes"));
    auto* grid = new QGridLayout(this);
    m_startLat = CoordinateEdit(this);
    m_startLon = CoordinateEdit(this);
    m_endLat = CoordinateEdit(this);
    m_endLon = CoordinateEdit(this);
    m_startFlag = new QPushButton(QStringLiteral("Add from flags..."), this);
    m_endFlag = new QPushButton(QStringLiteral("Add from flags..."), this);
    m_fromRoutes = new QPushButton(QStringLiteral("Add from routes..."), this);
    m_type = new QComboBox(this);
    // The item's index is stored as creationType: 0 for two points, 1 for azimuth and distance.
    // UpdateRouteEntryControls relies on this order.
    m_type->addItems({QStringLiteral("By two points"), QStringLiteral("By 1st point, azimuth and distance")});
    m_azimuth = new QLineEdit(this);
    m_distance = new QLineEdit(this);
    m_annotation = new QLineEdit(this);
    m_multiple = new QCheckBox(QStringLiteral("Create multiple routes parallel to the base"), this);
    m_total = new QSpinBox(this);
    // The spin box clamps what it is given: a totalRoutes of 12000 is shown as 10000, and
    // FromControls reads 10000 back.
    m_total->setRange(0, 10000);
    m_side = new QComboBox(this);
    // The item's index is stored as side: 0 right, 1 left, 2 both.
    m_side->addItems({QStringLiteral("Right side"), QStringLiteral("Left side"), QStringLiteral("Both sides")});
    m_separation = new QLineEdit(this);
    m_unit1 = new QLabel(this);
    m_unit2 = new QLabel(this);

    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Type:"), this), row, 0);
    grid->addWidget(m_type, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Start point latitude:"), this), row, 0);
    grid->addWidget(m_startLat, row, 1);
    // Spans two rows, beside the latitude and the longitude, because one flag fills both.
    grid->addWidget(m_startFlag, row++, 2, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Start point longitude:"), this), row, 0);
    grid->addWidget(m_startLon, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("End point latitude:"), this), row, 0);
    grid->addWidget(m_endLat, row, 1);
    grid->addWidget(m_endFlag, row++, 2, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("End point longitude:"), this), row, 0);
    grid->addWidget(m_endLon, row++, 1);
    grid->addWidget(m_fromRoutes, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("Azimuth:"), this), row, 0);
    grid->addWidget(m_azimuth, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Distance,"), this), row, 0);
    grid->addWidget(m_unit2, row, 1, Qt::AlignRight);
    grid->addWidget(m_distance, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("Annotation:"), this), row, 0);
    grid->addWidget(m_annotation, row++, 1, 1, 2);
    grid->addWidget(m_multiple, row++, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Total routes:"), this), row, 0);
    grid->addWidget(m_total, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Side from the base route:"), this), row, 0);
    grid->addWidget(m_side, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("(looking from Start point to the End point)"), this), row++, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Separation,"), this), row, 0);
    grid->addWidget(m_unit1, row, 1, Qt::AlignRight);
    grid->addWidget(m_separation, row++, 2);
    auto* box = new QVBoxLayout;
    grid->addLayout(box, row, 0, 1, 3);
    AddOkCancelButtons(this, box);

    // Connected after the combo boxes are filled and all controls exist; adding the first item
    // changes the index and would otherwise run the slot too early. For the check box, clicked
    // comes from the user only, not from setChecked.
    connect(m_multiple, &QCheckBox::clicked, this, &CUserLineDlg::UpdateRouteEntryControls);
    connect(m_type, &QComboBox::currentIndexChanged, this, &CUserLineDlg::UpdateRouteEntryControls);
    connect(m_startFlag, &QPushButton::clicked, this, &CUserLineDlg::OnStartFromFlag);
    connect(m_endFlag, &QPushButton::clicked, this, &CUserLineDlg::OnEndFromFlag);
    connect(m_fromRoutes, &QPushButton::clicked, this, &CUserLineDlg::OnAddFromRoutes);
}

void CUserLineDlg::showEvent(QShowEvent* event)
{
    // Only the first showing makes the texts from the numbers; showing the window again keeps what
    // the user typed.
    if (!m_shown) {
        m_shown = true;
        startLatText = FormatCoordinate(startLat, coordinateFormat);
        startLonText = FormatCoordinate(startLon, coordinateFormat);
        endLatText = FormatCoordinate(endLat, coordinateFormat);
        endLonText = FormatCoordinate(endLon, coordinateFormat);
        ToControls();
        UpdateRouteEntryControls();
    }
    QDialog::showEvent(event);
}

void CUserLineDlg::ToControls()
{
    SetText(m_startLat, startLatText);
    SetText(m_startLon, startLonText);
    SetText(m_endLat, endLatText);
    SetText(m_endLon, endLonText);
    SetText(m_annotation, annotation);
    m_multiple->setChecked(multipleRoutes != 0);
    m_total->setValue(totalRoutes);
    // A side outside 0..2 falls back to the right side.
    m_side->setCurrentIndex(side >= 0 && side < 3 ? side : 0);
    ShowDouble(m_separation, separation);
    m_unit1->setText(DecodeCoreText(unitLabel));
    m_unit2->setText(DecodeCoreText(unitLabel));
    // A changed index runs UpdateRouteEntryControls at once, and that writes multipleRoutes and
    // creationType back from the controls. The check box must therefore be set before this line,
    // or its old state would overwrite the field.
    m_type->setCurrentIndex(creationType == 1 ? 1 : 0);
    ShowDouble(m_azimuth, azimuth);
    ShowDouble(m_distance, distance);
}

// Stores the texts and choices first, then the numbers, so a false result can leave some fields
// already updated. The reading stops at the first number that fails, and those after it are not
// read. All three are asked for whichever type is chosen, greyed or not.
bool CUserLineDlg::FromControls()
{
    startLatText = Text(m_startLat);
    startLonText = Text(m_startLon);
    endLatText = Text(m_endLat);
    endLonText = Text(m_endLon);
    annotation = EncodeCoreText(m_annotation->text().trimmed());
    multipleRoutes = m_multiple->isChecked() ? 1 : 0;
    totalRoutes = m_total->value();
    side = m_side->currentIndex();
    creationType = m_type->currentIndex();
    return ReadDouble(m_separation, 0.0, 10000000.0, separation) && ReadDouble(m_azimuth, 0.0, 360.0, azimuth) &&
           ReadDouble(m_distance, 0.1, 1000000.0, distance);
}

// Besides enabling controls, this writes multipleRoutes and creationType, so both fields follow
// the user's choice before OK is pressed.
void CUserLineDlg::UpdateRouteEntryControls()
{
    multipleRoutes = m_multiple->isChecked() ? 1 : 0;
    creationType = m_type->currentIndex();
    const bool twoPoints = creationType == 0;
    const bool flags = GetRouteDialogContext().HasUserFlags() != 0;
    m_startFlag->setEnabled(flags);
    m_endFlag->setEnabled(flags && twoPoints);
    // A picked route brings both of its ends, so it is offered only when the new route is given by
    // two points and there is a set to pick from.
    m_fromRoutes->setEnabled(twoPoints && routeSet != nullptr);
    m_multiple->setEnabled(!singleRouteOnly);
    // With singleRouteOnly the controls for several routes are greyed, but the box keeps its check
    // and multipleRoutes its value.
    const bool many = multipleRoutes && !singleRouteOnly;
    m_total->setEnabled(many);
    m_side->setEnabled(many);
    m_separation->setEnabled(many);
    m_endLat->setEnabled(twoPoints);
    m_endLon->setEnabled(twoPoints);
    m_azimuth->setEnabled(!twoPoints);
    m_distance->setEnabled(!twoPoints);
}

// Only the text boxes change here; startLat and startLon follow when accept parses the text. The
// text is written in the format handed back with the flag, which may differ from coordinateFormat.
// A cancelled choice leaves the boxes alone.
void CUserLineDlg::OnStartFromFlag()
{
    double lon = 0.0, lat = 0.0;
    std::string name;
    int format = 0;
    if (!GetRouteDialogContext().EditUserFlag(&lon, &lat, &name, &format))
        return;
    SetText(m_startLat, FormatCoordinate(lat, format));
    SetText(m_startLon, FormatCoordinate(lon, format));
}

void CUserLineDlg::OnEndFromFlag()
{
    double lon = 0.0, lat = 0.0;
    std::string name;
    int format = 0;
    if (!GetRouteDialogContext().EditUserFlag(&lon, &lat, &name, &format))
        return;
    SetText(m_endLat, FormatCoordinate(lat, format));
    SetText(m_endLon, FormatCoordinate(lon, format));
}

void CUserLineDlg::OnAddFromRoutes()
{
    if (!routeSet)
        return;
    CAddFromRoutsDlg dlg(this);
    // The set is lent to the pick dialog, which only reads it and is gone when this method
    // returns.
    dlg.routeSet = routeSet;
    if (dlg.exec() != QDialog::Accepted)
        return;
    startLat = dlg.startLat;
    startLon = dlg.startLon;
    endLat = dlg.endLat;
    endLon = dlg.endLon;
    // The text is what accept parses, so the eight decimals written here replace the exact numbers
    // just stored, a difference of at most half a unit in the eighth decimal.
    SetText(m_startLat, Fixed8(startLat));
    SetText(m_startLon, Fixed8(startLon));
    SetText(m_endLat, Fixed8(endLat));
    SetText(m_endLon, Fixed8(endLon));
    UpdateRouteEntryControls();
}

// Has to come before the first showing, since showEvent makes the coordinate texts and fills the
// controls from these fields only once.
void CUserLineDlg::SetEntry(const RouteEntryValues& v)
{
    startLat = v.startLat;
    endLat = v.endLat;
    startLon = v.startLon;
    endLon = v.endLon;
    annotation = v.annotation;
    multipleRoutes = v.multipleRoutes;
    totalRoutes = v.totalRoutes;
    side = v.side;
    separation = v.separation;
    creationType = v.creationType;
    azimuth = v.azimuth;
    distance = v.distance;
}

RouteEntryValues CUserLineDlg::GetEntry() const
{
    // The values go by position, so their order must match RouteEntryValues: both latitudes come
    // before the longitudes. Two numbers swapped here would still compile.
    return RouteEntryValues{startLat,    endLat, startLon,   endLon,       annotation, multipleRoutes,
                            totalRoutes, side,   separation, creationType, azimuth,    distance};
}

// When a number cannot be read the window stays open and the coordinates are not parsed. Otherwise
// even an untouched coordinate passes through its text, so it comes back with only the precision
// that the text shows.
void CUserLineDlg::accept()
{
    if (!FromControls())
        return;
    startLat = ParseCoordinate(startLatText, 's');
    endLat = ParseCoordinate(endLatText, 's');
    startLon = ParseCoordinate(startLonText, 'w');
    endLon = ParseCoordinate(endLonText, 'w');
    QDialog::accept();
}

// --- pick a route

CAddFromRoutsDlg::CAddFromRoutsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add from routes"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Select route:"), this));
    m_routes = new QComboBox(this);
    layout->addWidget(m_routes);
    AddOkCancelButtons(this, layout);
    ReserveTitleRoom(this);
}

void CAddFromRoutsDlg::showEvent(QShowEvent* event)
{
    // Filled while the list is still empty, so showing the window again neither repeats the names
    // nor loses the selection.
    if (m_routes->count() == 0 && routeSet) {
        for (const auto& [name, line] : routeSet->routesByName)
            m_routes->addItem(DecodeCoreText(name));
        m_routes->setCurrentIndex(0);
    }
    QDialog::showEvent(event);
}

void CAddFromRoutsDlg::accept()
{
    // The route is found by its name, so a name must come through DecodeCoreText and
    // EncodeCoreText unchanged to match its key again.
    const std::string chosen = EncodeCoreText(m_routes->currentText());
    if (routeSet) {
        const auto it = routeSet->routesByName.find(chosen);
        // The iterator is tested before it is used; an index of -1 means that nothing is selected,
        // as in an empty list.
        if (it != routeSet->routesByName.end() && m_routes->currentIndex() >= 0) {
            startLat = it->second.startLat;
            startLon = it->second.startLon;
            endLat = it->second.endLat;
            endLon = it->second.endLon;
        }
    }
    QDialog::accept();
}

// --- advanced settings

CAdvancedLinesDlg::CAdvancedLinesDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Routes advanced settings"));
    auto* grid = new QGridLayout(this);
    m_startLogging = new QCheckBox(QStringLiteral("Start logging when route is activated"), this);
    m_markDone = new QCheckBox(QStringLiteral("Mark route \"done\" when it is complete by crosstrack"), this);
    m_limit = new QLineEdit(this);
    m_noReactivation = new QCheckBox(QStringLiteral("Do not allow \"done\" routes re-activation"), this);
    m_unit = new QLabel(this);
    m_radius = new QLineEdit(this);
    m_manualOnly = new QCheckBox(QStringLiteral("Only allow manual route de-activation"), this);
    m_mouse45 = new QCheckBox(
        QStringLiteral("Use mouse buttons 4 and 5 for \"Previous\" and\n\"Next\" route selection"), this);
    int row = 0;
    grid->addWidget(m_startLogging, row++, 0, 1, 3);
    grid->addWidget(m_manualOnly, row++, 0, 1, 3);
    grid->addWidget(m_markDone, row++, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Crosstrack complete acceptance limit, %:"), this), row, 0, 1, 2);
    grid->addWidget(m_limit, row++, 2);
    grid->addWidget(m_noReactivation, row++, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Mouse route activation radius,"), this), row, 0);
    grid->addWidget(m_unit, row, 1);
    grid->addWidget(m_radius, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("(use 0 to autoadjust based on scale)"), this), row++, 0, 1, 3);
    grid->addWidget(m_mouse45, row++, 0, 1, 3);
    auto* box = new QVBoxLayout;
    grid->addLayout(box, row, 0, 1, 3);
    AddOkCancelButtons(this, box);
    connect(m_manualOnly, &QCheckBox::clicked, this, &CAdvancedLinesDlg::UpdateCrossTrackControls);
}

void CAdvancedLinesDlg::showEvent(QShowEvent* event)
{
    // Runs at every showing, unlike in the entry dialog, so edits left from a cancelled showing
    // are replaced by the stored settings.
    ToControls();
    QDialog::showEvent(event);
}

void CAdvancedLinesDlg::ToControls()
{
    m_startLogging->setChecked(startLoggingOnActivation != 0);
    m_markDone->setChecked(markDoneByCrossTrack != 0);
    ShowDouble(m_limit, acceptanceLimit);
    m_noReactivation->setChecked(noDoneReactivation != 0);
    m_unit->setText(DecodeCoreText(unitLabel));
    ShowDouble(m_radius, activationRadius);
    m_manualOnly->setChecked(manualDeactivationOnly != 0);
    m_mouse45->setChecked(useMouseButtons45 != 0);
    // Comes after m_manualOnly is set, because the enabling depends on it; setChecked does not
    // emit clicked, so the slot would not run by itself.
    UpdateCrossTrackControls();
}

void CAdvancedLinesDlg::UpdateCrossTrackControls()
{
    // Exactly 1 turns these features on; any other value greys all four controls set below.
    const bool cross = crossTrackFeatures == 1;
    m_startLogging->setEnabled(cross);
    m_manualOnly->setEnabled(cross);
    // Completion by crosstrack is offered only while routes may be de-activated automatically.
    // Ticking the manual-only box greys the mark and its limit, yet their contents stay and accept
    // still reads them.
    const bool automatic = cross && !m_manualOnly->isChecked();
    m_markDone->setEnabled(automatic);
    m_limit->setEnabled(automatic);
}

void CAdvancedLinesDlg::accept()
{
    // Read into copies, so that a bad radius after a good limit leaves every setting as it was. A
    // radius of 0 is within the range, as the label gives it a meaning of its own.
    double limit = acceptanceLimit, radius = activationRadius;
    if (!ReadDouble(m_limit, 0.0, 100.0, limit) || !ReadDouble(m_radius, 0.0, 10000000.0, radius))
        return;
    acceptanceLimit = limit;
    activationRadius = radius;
    startLoggingOnActivation = m_startLogging->isChecked() ? 1 : 0;
    markDoneByCrossTrack = m_markDone->isChecked() ? 1 : 0;
    noDoneReactivation = m_noReactivation->isChecked() ? 1 : 0;
    manualDeactivationOnly = m_manualOnly->isChecked() ? 1 : 0;
    useMouseButtons45 = m_mouse45->isChecked() ? 1 : 0;
    QDialog::accept();
}

// --- status, reverse, completion

CChangeLines::CChangeLines(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Change routes"));
    auto* layout = new QVBoxLayout(this);
    m_reverse = new QCheckBox(QStringLiteral("Reverse selected routes"), this);
    m_status = new QComboBox(this);
    // The item's index is stored as newStatus, and 0 has to stay "do not change", because it is
    // also what showEvent falls back to.
    m_status->addItems({QStringLiteral("do not change"), QStringLiteral("--------"), QStringLiteral("--done--")});
    m_reset = new QCheckBox(QStringLiteral("Set complete level to zero"), this);
    layout->addWidget(m_reverse);
    layout->addWidget(new QLabel(QStringLiteral("Change selected routes status to:"), this));
    layout->addWidget(m_status);
    layout->addWidget(m_reset);
    AddOkCancelButtons(this, layout);
}

void CChangeLines::showEvent(QShowEvent* event)
{
    m_reverse->setChecked(reverse != 0);
    // A status outside 0..2, such as 3, is shown as "do not change", and accept then stores 0.
    m_status->setCurrentIndex(newStatus >= 0 && newStatus < 3 ? newStatus : 0);
    m_reset->setChecked(resetCompletion != 0);
    QDialog::showEvent(event);
}

// Only records the choices, and with no text to read it cannot fail; applying them to the selected
// routes is left to the caller.
void CChangeLines::accept()
{
    reverse = m_reverse->isChecked() ? 1 : 0;
    newStatus = m_status->currentIndex();
    resetCompletion = m_reset->isChecked() ? 1 : 0;
    QDialog::accept();
}
