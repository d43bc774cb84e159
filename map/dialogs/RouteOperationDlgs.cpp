/*
 * Runs the forms for bulk route changes, each a shuttle between plain members and Qt controls. The
 * constructor only builds the controls; showEvent copies the members into them, so a caller must
 * set the members before the dialog is shown. On OK, accept copies the controls back and closes
 * with QDialog::accept. Numbers are read into locals first, so when a read fails the function
 * returns with the dialog still open and the members as they were. Cancel writes nothing back.
 * Distances stay in the unit the label shows; no conversion is done here.
 */
#include "map/dialogs/RouteOperationDlgs.h"

#include "platform/ui/DialogExchange.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "map/ParseCoordinate.h"
#include "map/RouteDialogContext.h"
#include "map/dialogs/RouteEntryDlgs.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/TextRoom.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The flag only picks the caption beside the edit; switching it does not rescale the number shown.
const char* UnitText(int feet) { return feet ? "f:" : "m:"; }

// Puts OK and Cancel into a new row across the whole grid. The caller passes the first free row: a
// grid filled up to row 4 passes 5, and a smaller number would lay the buttons over existing
// controls. addLayout hands the box to the grid, so it is not deleted here.
void FinishGrid(QDialog* dialog, QGridLayout* grid, int row, int columns)
{
    auto* box = new QVBoxLayout;
    grid->addLayout(box, row, 0, 1, columns);
    AddOkCancelButtons(dialog, box);
}

// The list order is the meaning of the direction member: 0 North, 1 East, 2 South, 3 West. The
// combo index goes to the caller unchanged, so reordering the names would change what a given
// number stands for.
QStringList Directions()
{
    return {QStringLiteral("North"), QStringLiteral("East"), QStringLiteral("South"), QStringLiteral("West")};
}

} // namespace

// --- chooser

CRouteTransformsDlg::CRouteTransformsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Route operations"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Operations"), this);
    auto* gl = new QVBoxLayout(group);
    // The position of each caption is the operation number and must match the OP_ constants in the
    // header: "Trim routes" at index 4 is OP_TRIM.
    const char* names[5] = {"Change status / reverse", "Relative translation", "Abloslute translation",
                            "Change length", "Trim routes"};
    // The group is exclusive, so one radio button at a time is checked; accept relies on that when
    // it looks for the chosen one.
    auto* buttons = new QButtonGroup(this);
    for (int i = 0; i < 5; ++i) {
        m_ops[i] = new QRadioButton(QString::fromLatin1(names[i]), group);
        buttons->addButton(m_ops[i], i);
        gl->addWidget(m_ops[i]);
    }
    m_save = new QCheckBox(QStringLiteral("Save routes before\nchanging geometry"), this);
    layout->addWidget(group);
    layout->addWidget(m_save);
    AddOkCancelButtons(this, layout);
    ReserveTitleRoom(this);
}

void CRouteTransformsDlg::showEvent(QShowEvent* event)
{
    // An operation outside 0 to 4 falls back to the first button, which keeps the index inside the
    // array.
    m_ops[operation >= 0 && operation < 5 ? operation : 0]->setChecked(true);
    m_save->setChecked(saveBefore != 0);
    QDialog::showEvent(event);
}

void CRouteTransformsDlg::accept()
{
    // Stores the index of the checked button; if none were checked, the operation passed in would
    // stay.
    for (int i = 0; i < 5; ++i)
        if (m_ops[i]->isChecked())
            operation = i;
    saveBefore = m_save->isChecked() ? 1 : 0;
    QDialog::accept();
}

// --- relative translation

CRouteRelTranslateDlg::CRouteRelTranslateDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Translate (shift) selected routes"));
    auto* grid = new QGridLayout(this);
    m_direction = new QComboBox(this);
    m_direction->addItems(Directions());
    m_along = new QLineEdit(this);
    m_across = new QLineEdit(this);
    m_unit1 = new QLabel(QStringLiteral("m:"), this);
    m_unit2 = new QLabel(QStringLiteral("m:"), this);
    grid->addWidget(new QLabel(QStringLiteral("ROUTES TRANSTATED ALONG AND PERPENDICULAR"), this), 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("TO THE ROUTE'S DIRECTION!"), this), 1, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("General Direction:"), this), 2, 0);
    grid->addWidget(m_direction, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Along route,"), this), 3, 0);
    grid->addWidget(m_unit1, 3, 1);
    grid->addWidget(m_along, 3, 2);
    grid->addWidget(new QLabel(QStringLiteral("Perpendicular to the route,"), this), 4, 0);
    grid->addWidget(m_unit2, 4, 1);
    grid->addWidget(m_across, 4, 2);
    FinishGrid(this, grid, 5, 3);
}

void CRouteRelTranslateDlg::showEvent(QShowEvent* event)
{
    // The units are set here and not in the constructor because feet is assigned after
    // construction; the "m:" given there is just an initial text.
    m_unit1->setText(QString::fromLatin1(UnitText(feet)));
    m_unit2->setText(QString::fromLatin1(UnitText(feet)));
    m_direction->setCurrentIndex(direction >= 0 && direction < 4 ? direction : 0);
    ShowDouble(m_along, along);
    ShowDouble(m_across, across);
    QDialog::showEvent(event);
}

void CRouteRelTranslateDlg::accept()
{
    // The locals start from the current values and are stored only after both reads succeed. If
    // along reads as 25 but across is bad, along keeps its old value too, and the early return
    // leaves the dialog open for a correction.
    double a = along, c = across;
    if (!ReadDouble(m_along, a) || !ReadDouble(m_across, c))
        return;
    along = a;
    across = c;
    direction = m_direction->currentIndex();
    QDialog::accept();
}

// --- absolute translation

CRouteAbsTranslateDlg::CRouteAbsTranslateDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Selected route translation:"));
    auto* grid = new QGridLayout(this);
    m_east = new QLineEdit(this);
    m_north = new QLineEdit(this);
    m_unit1 = new QLabel(QStringLiteral("m:"), this);
    m_unit2 = new QLabel(QStringLiteral("m:"), this);
    grid->addWidget(new QLabel(QStringLiteral("Negative to the West, Positive to the East,"), this), 0, 0);
    grid->addWidget(m_unit1, 0, 1);
    grid->addWidget(m_east, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Neagtive to the South, Positive to the North,"), this), 1, 0);
    grid->addWidget(m_unit2, 1, 1);
    grid->addWidget(m_north, 1, 2);
    FinishGrid(this, grid, 2, 3);
}

void CRouteAbsTranslateDlg::showEvent(QShowEvent* event)
{
    m_unit1->setText(QString::fromLatin1(UnitText(feet)));
    m_unit2->setText(QString::fromLatin1(UnitText(feet)));
    // Both shifts are signed: -15 in the first edit means 15 units to the west.
    ShowDouble(m_east, east);
    ShowDouble(m_north, north);
    QDialog::showEvent(event);
}

void CRouteAbsTranslateDlg::accept()
{
    double e = east, n = north;
    // The north edit is not read until east has been accepted, and neither member changes unless
    // both pass.
    if (!ReadDouble(m_east, e) || !ReadDouble(m_north, n))
        return;
    east = e;
    north = n;
    QDialog::accept();
}

// --- length

CRouteLengthDlg::CRouteLengthDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Change route(s) length"));
    auto* grid = new QGridLayout(this);
    m_end = new QComboBox(this);
    // The index is what the caller receives as endChoice: 0 northern, 1 eastern, 2 southern, 3
    // western, 4 both ends. The first four follow the same compass order as Directions().
    m_end->addItems({QStringLiteral("Northern End"), QStringLiteral("Eastern End"), QStringLiteral("Southern End"),
                     QStringLiteral("Western End"), QStringLiteral("Both Ends")});
    m_amount = new QLineEdit(this);
    m_unit = new QLabel(QStringLiteral("m:"), this);
    grid->addWidget(new QLabel(QStringLiteral("What to change:"), this), 0, 0);
    grid->addWidget(m_end, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Amount to cnange,"), this), 1, 0);
    grid->addWidget(m_unit, 1, 1);
    grid->addWidget(m_amount, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Positive to enlarge, Negative to reduce"), this), 2, 0, 1, 3);
    FinishGrid(this, grid, 3, 3);
}

void CRouteLengthDlg::showEvent(QShowEvent* event)
{
    m_unit->setText(QString::fromLatin1(UnitText(feet)));
    m_end->setCurrentIndex(endChoice >= 0 && endChoice < 5 ? endChoice : 0);
    ShowDouble(m_amount, amount);
    QDialog::showEvent(event);
}

void CRouteLengthDlg::accept()
{
    // endChoice is stored only after the amount has been read, so the two change together or not
    // at all. The sign is kept: -50 asks for a reduction by 50.
    double a = amount;
    if (!ReadDouble(m_amount, a))
        return;
    amount = a;
    endChoice = m_end->currentIndex();
    QDialog::accept();
}

// --- trim

CRouteTrimDlg::CRouteTrimDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Trim routes using two flags"));
    auto* grid = new QGridLayout(this);
    // Holds the addresses of the member pointers so that one loop can create all four edits. The
    // index is also the grid row: the first point takes rows 0 and 1, the second rows 2 and 3.
    QLineEdit** edits[4] = {&m_firstLat, &m_firstLon, &m_secondLat, &m_secondLon};
    const char* labels[4] = {"First point latitude:", "First point longitude:", "Second point latitude:",
                             "Second  point longitude:"};
    for (int i = 0; i < 4; ++i) {
        *edits[i] = new QLineEdit(this);
        (*edits[i])->setToolTip(QString::fromLatin1(COORDINATE_TOOLTIP));
        grid->addWidget(new QLabel(QString::fromLatin1(labels[i]), this), i, 0);
        grid->addWidget(*edits[i], i, 1);
    }
    // One button per point, spanning its two rows: p = 0 starts at row 0, p = 1 at row 2.
    for (int p = 0; p < 2; ++p) {
        auto* button = new QPushButton(QStringLiteral("Add from flags..."), this);
        // Asked once, at construction; a flag set while the dialog is open does not enable the
        // button.
        button->setEnabled(GetRouteDialogContext().HasUserFlags() != 0);
        // p is captured by value because the click comes after the loop variable is gone.
        connect(button, &QPushButton::clicked, this, [this, p] { OnFromFlag(p); });
        grid->addWidget(button, 2 * p, 2, 2, 1);
    }
    m_side = new QComboBox(this);
    m_side->addItems({QStringLiteral("Trim on the left"), QStringLiteral("Trim on the right")});
    grid->addWidget(new QLabel(QStringLiteral("Trim side:"), this), 4, 0);
    grid->addWidget(m_side, 4, 1);
    FinishGrid(this, grid, 5, 3);
}

// Fills the edits from the text members, not from the doubles; a caller that sets only the doubles
// would see nothing of them here.
void CRouteTrimDlg::showEvent(QShowEvent* event)
{
    m_firstLon->setText(DecodeCoreText(firstLonText));
    m_firstLat->setText(DecodeCoreText(firstLatText));
    m_secondLon->setText(DecodeCoreText(secondLonText));
    m_secondLat->setText(DecodeCoreText(secondLatText));
    m_side->setCurrentIndex(side == 1 ? 1 : 0);
    QDialog::showEvent(event);
}

// Fills both edits of one point from a flag obtained through the dialog context; when that call
// returns false the edits stay as typed. The format delivered with the flag decides how the
// numbers are written. Only the controls change: the members follow in accept, which parses the
// text again.
void CRouteTrimDlg::OnFromFlag(int point)
{
    double lon = 0.0, lat = 0.0;
    std::string name;
    int format = 0;
    if (!GetRouteDialogContext().EditUserFlag(&lon, &lat, &name, &format))
        return;
    (point == 0 ? m_firstLon : m_secondLon)->setText(DecodeCoreText(FormatCoordinate(lon, format)));
    (point == 0 ? m_firstLat : m_secondLat)->setText(DecodeCoreText(FormatCoordinate(lat, format)));
}

void CRouteTrimDlg::accept()
{
    // The text is stored as well as parsed, so the caller gets both forms and another showing
    // repeats what was typed. Latitudes are parsed with 's' and longitudes with 'w', so each axis
    // must keep its own letter.
    firstLonText = EncodeCoreText(m_firstLon->text());
    firstLatText = EncodeCoreText(m_firstLat->text());
    secondLonText = EncodeCoreText(m_secondLon->text());
    secondLatText = EncodeCoreText(m_secondLat->text());
    side = m_side->currentIndex();
    firstLat = ParseCoordinate(firstLatText, 's');
    secondLat = ParseCoordinate(secondLatText, 's');
    firstLon = ParseCoordinate(firstLonText, 'w');
    secondLon = ParseCoordinate(secondLonText, 'w');
    QDialog::accept();
}

// --- sort

CSortSurveyRoutes::CSortSurveyRoutes(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Sort survey routes"));
    auto* grid = new QGridLayout(this);
    m_base = new QComboBox(this);
    m_inversePerpendicular = new QCheckBox(QStringLiteral("Inverse sort in perpendicular direction"), this);
    m_inverseParallel = new QCheckBox(QStringLiteral("Inverse sort in parellel direction"), this);
    m_prefix = new QLineEdit(this);
    m_addTo = new QLineEdit(this);
    grid->addWidget(new QLabel(QStringLiteral("Base route:"), this), 0, 0);
    grid->addWidget(m_base, 0, 1);
    grid->addWidget(m_inversePerpendicular, 1, 0, 1, 2);
    grid->addWidget(m_inverseParallel, 2, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("New route prefix:"), this), 3, 0);
    grid->addWidget(m_prefix, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Add to route number:"), this), 4, 0);
    grid->addWidget(m_addTo, 4, 1);
    FinishGrid(this, grid, 5, 2);
}

void CSortSurveyRoutes::showEvent(QShowEvent* event)
{
    // Emptying the list first keeps the names from being added twice when the dialog is shown
    // again.
    m_base->clear();
    for (const std::string& name : routeNames)
        m_base->addItem(DecodeCoreText(name));
    // With baseIndex out of range the combo keeps its own choice: the first name, or no entry (-1)
    // when routeNames is empty.
    if (baseIndex >= 0 && baseIndex < m_base->count())
        m_base->setCurrentIndex(baseIndex);
    m_inversePerpendicular->setChecked(inversePerpendicular != 0);
    m_inverseParallel->setChecked(inverseParallel != 0);
    m_prefix->setText(DecodeCoreText(prefix));
    m_addTo->setText(QString::number(addTo));
    QDialog::showEvent(event);
}

void CSortSurveyRoutes::accept()
{
    // The number is read before anything else is stored, so a refused entry leaves all the members
    // alone. Negative numbers and zero are within the range.
    int add = addTo;
    if (!ReadInt(m_addTo, -2147483647, 2147483647, add))
        return;
    addTo = add;
    inversePerpendicular = m_inversePerpendicular->isChecked() ? 1 : 0;
    inverseParallel = m_inverseParallel->isChecked() ? 1 : 0;
    // Blanks around the prefix are dropped: " L " becomes "L".
    prefix = EncodeCoreText(m_prefix->text().trimmed());
    baseIndex = m_base->currentIndex();
    // An empty combo gives index -1, and the name is then an empty string.
    baseName = baseIndex >= 0 ? EncodeCoreText(m_base->currentText()) : std::string();
    QDialog::accept();
}

// --- race track

CRaceTrackDlg::CRaceTrackDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Renumber routes for Race Track"));
    auto* grid = new QGridLayout(this);
    m_skip = new QLineEdit(this);
    m_spin = new QSpinBox(this);
    m_spin->setRange(2, 100000);
    m_prefix = new QLineEdit(this);
    grid->addWidget(new QLabel(QStringLiteral("Number of routes to skip\non each pass:"), this), 0, 0);
    grid->addWidget(m_skip, 0, 1);
    grid->addWidget(m_spin, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Add prefix:"), this), 1, 0);
    grid->addWidget(m_prefix, 1, 1, 1, 2);
    // the spin steps the edit; the edit is what is read
    connect(m_spin, &QSpinBox::valueChanged, this, [this](int v) { m_skip->setText(QString::number(v)); });
    FinishGrid(this, grid, 2, 3);
}

void CRaceTrackDlg::showEvent(QShowEvent* event)
{
    // The spin clamps to 2..100000, so a skip of 0 puts it at 2. With its signals blocked that 2
    // does not reach the edit, which shows the stored 0 itself.
    m_spin->blockSignals(true);
    m_spin->setValue(skip);
    m_spin->blockSignals(false);
    m_skip->setText(QString::number(skip));
    m_prefix->setText(DecodeCoreText(prefix));
    QDialog::showEvent(event);
}

void CRaceTrackDlg::accept()
{
    int value = skip;
    // Typed numbers are held to the same limits as the spin, 2 to 100000.
    if (!ReadInt(m_skip, 2, 100000, value))
        return;
    skip = value;
    prefix = EncodeCoreText(m_prefix->text().trimmed());
    QDialog::accept();
}
