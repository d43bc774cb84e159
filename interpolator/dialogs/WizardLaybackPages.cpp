/*
 * Builds a small dialog that collects the towing geometry of one or two sensors, either as an
 * array page followed by an offsets page or as a single simple page. Each page keeps its values in
 * public fields: OnSetActive copies them into the controls and ExchangeFromControls copies them
 * back. The dialog drives that cycle from its buttons and hands the array choice of the first page
 * to the second when it activates it. Values set by the caller must be in the fields before the
 * dialog is first shown, and are read back after it is accepted.
 */
#include "interpolator/dialogs/WizardLaybackPages.h"

#include "platform/ui/DialogExchange.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// A plan view of the boat towing its two sensors, numbered in their order.
QPixmap ArrayPicture(bool longitudinal, bool reversed)
{
    // Coordinates are pixels with y growing downward: the stern is at 8 + 40 = 48, where the tow
    // line starts, and a larger y lies farther behind the boat.
    QPixmap pix(120, 150);
    // A new pixmap has undefined contents, so it must be filled before anything is drawn on it.
    pix.fill(Qt::white);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(200, 200, 200));
    p.drawRoundedRect(QRectF(45, 8, 30, 40), 12, 6); // the boat, bow up
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(60, 48), QPointF(60, 95));
    QPointF s1, s2;
    if (longitudinal) {
        p.drawLine(QPointF(60, 95), QPointF(60, 135));
        s1 = {60, 100};
        s2 = {60, 135};
    } else {
        p.drawLine(QPointF(30, 110), QPointF(90, 110));
        p.drawLine(QPointF(60, 95), QPointF(60, 110));
        s1 = {30, 110};
        s2 = {90, 110};
    }
    // The positions are swapped, not the numbers: a reversed longitudinal array shows 1 at y = 135
    // and 2 at y = 100, a reversed transverse one shows 1 on the right.
    if (reversed)
        std::swap(s1, s2);
    p.setBrush(QColor(255, 200, 0));
    for (auto [at, text] : {std::pair{s1, "1"}, std::pair{s2, "2"}}) {
        p.drawEllipse(at, 8, 8);
        p.drawText(QRectF(at.x() - 8, at.y() - 8, 16, 16), Qt::AlignCenter, text);
    }
    return pix;
}

// Adds one row to the grid and returns its edit. The widgets belong to parent; label and unit are
// handed back only when the caller passes a place for them, which it needs if the row is later
// hidden or its unit changed.
QLineEdit* EditRow(QGridLayout* grid, int row, const char* text, QWidget* parent, QLabel** label = nullptr,
                   QLabel** unit = nullptr)
{
    auto* l = new QLabel(text, parent);
    grid->addWidget(l, row, 0);
    if (label)
        *label = l;
    auto* edit = new QLineEdit(parent);
    grid->addWidget(edit, row, 1);
    // This is only a starting text; OnSetActive of the page writes the unit in force.
    if (unit) {
        *unit = new QLabel("(m)", parent);
        grid->addWidget(*unit, row, 2);
    }
    return edit;
}

} // namespace

// --- array geometry

CWizardIntPage::CWizardIntPage(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("Interpolator Setup");
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel("Select the picture that fits the geometry of your array; you will enter A, B, C, D,\n"
                              "C1 and C2 on the next screen. The midpoint between the two sensors of a transverse\n"
                              "array is the shift point. Other configurations need the interpolator set up by hand.",
                              this));
    auto* row = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    m_longitudinalRadio = new QRadioButton("Longitudinal", this);
    m_longitudinalPicture = new QLabel(this);
    left->addWidget(m_longitudinalRadio);
    left->addWidget(m_longitudinalPicture);
    auto* right = new QVBoxLayout;
    m_transverseRadio = new QRadioButton("Transverse", this);
    m_transversePicture = new QLabel(this);
    right->addWidget(m_transverseRadio);
    right->addWidget(m_transversePicture);
    row->addLayout(left);
    row->addLayout(right);
    top->addLayout(row);
    m_reverseCheck = new QCheckBox("Reverse sensor  order", this);
    top->addWidget(m_reverseCheck);
    // setChecked does not emit clicked, so OnSetActive does not run this. The exchange must come
    // first, because ShowPictures draws from m_bReverse and not from the box.
    connect(m_reverseCheck, &QCheckBox::clicked, this, [this] {
        ExchangeFromControls();
        ShowPictures();
    });
}

void CWizardIntPage::OnSetActive()
{
    // Both radio buttons have the same parent, so Qt keeps them exclusive; setting them from
    // opposite tests of one flag leaves exactly one checked.
    m_longitudinalRadio->setChecked(m_bLongitudinal != 0);
    m_transverseRadio->setChecked(m_bLongitudinal == 0);
    m_reverseCheck->setChecked(m_bReverse != 0);
    ShowPictures();
}

// There is nothing to reject here, hence no result, unlike the exchange of the other pages.
void CWizardIntPage::ExchangeFromControls()
{
    m_bLongitudinal = m_longitudinalRadio->isChecked() ? 1 : 0;
    m_bReverse = m_reverseCheck->isChecked() ? 1 : 0;
}

void CWizardIntPage::ShowPictures()
{
    m_longitudinalPicture->setPixmap(ArrayPicture(true, m_bReverse != 0));
    m_transversePicture->setPixmap(ArrayPicture(false, m_bReverse != 0));
}

// --- full layback page

CWizardOffsetsPage::CWizardOffsetsPage(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("Layback parameters");
    auto* top = new QHBoxLayout(this);
    m_picture = new QLabel(this);
    top->addWidget(m_picture);
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    m_aEdit = EditRow(grid, 0, "GPS - winch distance, A", this, nullptr, &m_units[0]);
    m_bEdit = EditRow(grid, 1, "Tow cable length, B", this, nullptr, &m_units[1]);
    // The unit index differs from the grid row from here on: D, shown last, has index 2, and C, C1
    // and C2 have 3 to 5. OnSetActive hides the units by these indices.
    m_cEdit = EditRow(grid, 2, "Rear mag offset, C ", this, &m_cLabel, &m_units[3]);
    m_c1Edit = EditRow(grid, 3, "First mag offset, C1 ", this, &m_c1Label, &m_units[4]);
    m_c2Edit = EditRow(grid, 4, "Second mag offset, C2", this, &m_c2Label, &m_units[5]);
    m_dEdit = EditRow(grid, 5, "GPS starboard offset, D", this, nullptr, &m_units[2]);
    grid->addWidget(new QLabel("Note: can be negative", this), 6, 1);
    grid->addWidget(new QLabel("Please enter your approximate \nlongitude below (integer degrees)", this), 7, 0, 1,
                    3);
    // There is no unit label here, as the meridian is in degrees whatever the length unit.
    m_cmEdit = EditRow(grid, 8, "Central meridian:", this);
    m_drawFishCheck = new QCheckBox(this);
    grid->addWidget(m_drawFishCheck, 9, 0, Qt::AlignRight);
    m_drawFishLabel = new QLabel("Draw 1-st fish real time", this);
    grid->addWidget(m_drawFishLabel, 9, 1);
}

// Runs each time the page is entered, so whatever the controls held before is replaced by the
// fields.
void CWizardOffsetsPage::OnSetActive(int longitudinal, int reverse)
{
    // On a last page the choice is hidden, but the box is still set below and read back by the
    // exchange, so m_bDrawFish keeps its value.
    m_drawFishCheck->setVisible(!m_bLastPage);
    m_drawFishLabel->setVisible(!m_bLastPage);
    m_picture->setPixmap(ArrayPicture(longitudinal != 0, reverse != 0));
    m_drawFishLabel->setText(longitudinal ? "Draw 1-st fish real time" : "Draw middle point real time");
    // C is asked for a longitudinal array, C1 and C2 for a transverse one. Edit, label and unit
    // are switched together so that no part of an unused row stays visible.
    for (QWidget* w : {static_cast<QWidget*>(m_cEdit), static_cast<QWidget*>(m_cLabel),
                       static_cast<QWidget*>(m_units[3])}) {
        w->setVisible(longitudinal != 0);
        w->setEnabled(longitudinal != 0);
    }
    for (QWidget* w : {static_cast<QWidget*>(m_c1Edit), static_cast<QWidget*>(m_c1Label),
                       static_cast<QWidget*>(m_units[4]), static_cast<QWidget*>(m_c2Edit),
                       static_cast<QWidget*>(m_c2Label), static_cast<QWidget*>(m_units[5])}) {
        w->setVisible(longitudinal == 0);
        w->setEnabled(longitudinal == 0);
    }
    // Only the label depends on the unit; the lengths are shown as stored, without conversion.
    for (QLabel* u : m_units)
        u->setText(m_bUnits ? "(f)" : "(m)");
    ShowDouble(m_aEdit, m_dA);
    ShowDouble(m_bEdit, m_dB);
    ShowDouble(m_cEdit, m_dC);
    ShowDouble(m_c1Edit, m_dC1);
    ShowDouble(m_c2Edit, m_dC2);
    ShowDouble(m_dEdit, m_dD);
    ShowDouble(m_cmEdit, m_dCentralMeridian);
    m_drawFishCheck->setChecked(m_bDrawFish != 0);
}

bool CWizardOffsetsPage::ExchangeFromControls()
{
    // Entries are read into locals and the fields assigned only once all have passed, so a bad
    // value leaves the fields as they were. The chain stops at the first failure, so one bad entry
    // is reported at a time.
    double a = m_dA, b = m_dB, c = m_dC, c1 = m_dC1, c2 = m_dC2, d = m_dD, cm = m_dCentralMeridian;
    // The offsets along the tow and the cable length must lie in 0 to 1000000; D and the meridian
    // are read without limits, so they can be negative. Hidden edits are read too and hold what
    // OnSetActive wrote there.
    if (!ReadDouble(m_aEdit, 0, 1000000, a) || !ReadDouble(m_bEdit, 0, 1000000, b) ||
        !ReadDouble(m_cEdit, 0, 1000000, c) || !ReadDouble(m_c1Edit, 0, 1000000, c1) ||
        !ReadDouble(m_c2Edit, 0, 1000000, c2) || !ReadDouble(m_dEdit, d) || !ReadDouble(m_cmEdit, cm))
        return false;
    m_dA = a;
    m_dB = b;
    m_dC = c;
    m_dC1 = c1;
    m_dC2 = c2;
    m_dD = d;
    m_dCentralMeridian = cm;
    m_bDrawFish = m_drawFishCheck->isChecked() ? 1 : 0;
    return true;
}

// --- simple layback page

CWizardSimpleOffsetPage::CWizardSimpleOffsetPage(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("Layback parameters");
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel("Enter the boat and cable geometry to compute the fish position in real time.\n"
                              "D may be negative when the GPS is left of the tow point. The cable length and the\n"
                              "GPS position relative to the stern are entered separately; the program adds them.",
                              this));
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    m_aEdit = EditRow(grid, 0, "GPS - winch distance, A", this, nullptr, &m_units[0]);
    m_laybackEdit = EditRow(grid, 1, "Magnetometer layback", this, nullptr, &m_units[1]);
    m_dEdit = EditRow(grid, 2, "GPS starboard offset, D", this, nullptr, &m_units[2]);
    grid->addWidget(new QLabel("Note: can be negative", this), 3, 1);
    m_cmEdit = EditRow(grid, 4, "Central meridian:", this);
    m_drawFishCheck = new QCheckBox(this);
    grid->addWidget(m_drawFishCheck, 5, 0, Qt::AlignRight);
    m_drawFishLabel = new QLabel("Draw fish position real time", this);
    grid->addWidget(m_drawFishLabel, 5, 1);
    top->addStretch();
}

// Unlike the page for two sensors, this one has no rows to switch, so it needs no geometry from
// another page.
void CWizardSimpleOffsetPage::OnSetActive()
{
    m_drawFishCheck->setVisible(!m_bLastPage);
    m_drawFishLabel->setVisible(!m_bLastPage);
    for (QLabel* u : m_units)
        u->setText(m_bUnits ? "(f)" : "(m)");
    ShowDouble(m_aEdit, m_dA);
    ShowDouble(m_laybackEdit, m_dLayback);
    ShowDouble(m_dEdit, m_dD);
    ShowDouble(m_cmEdit, m_dCentralMeridian);
    m_drawFishCheck->setChecked(m_bDrawFish != 0);
}

bool CWizardSimpleOffsetPage::ExchangeFromControls()
{
    // The same all-or-nothing exchange as on the page for two sensors.
    double cm = m_dCentralMeridian, a = m_dA, layback = m_dLayback, d = m_dD;
    if (!ReadDouble(m_cmEdit, cm) || !ReadDouble(m_aEdit, a) || !ReadDouble(m_laybackEdit, layback) ||
        !ReadDouble(m_dEdit, d))
        return false;
    m_dCentralMeridian = cm;
    m_dA = a;
    m_dLayback = layback;
    m_dD = d;
    m_bDrawFish = m_drawFishCheck->isChecked() ? 1 : 0;
    return true;
}

// --- the sheet

CInterpolatorWizard::CInterpolatorWizard(bool full, int units, QWidget* parent) : QDialog(parent), m_full(full)
{
    setWindowTitle("Interpolator Wizard");
    auto* top = new QVBoxLayout(this);
    m_stack = new QStackedWidget(this);
    top->addWidget(m_stack);
    // The order of adding gives the stack indices that Activate, OnNext and OnBack rely on: 0 for
    // the array page and 1 for the offsets page, or 0 for the simple page alone.
    if (full) {
        m_intPage.m_bFirstPage = 1;
        m_offsetsPage.m_bLastPage = 1;
        m_offsetsPage.m_bUnits = units;
        // The stack becomes the parent of pages that are members of this dialog. They are not
        // deleted twice, because members are destroyed before the QDialog base deletes its
        // children, and a destroyed widget leaves its parent.
        m_stack->addWidget(&m_intPage);
        m_stack->addWidget(&m_offsetsPage);
    } else {
        m_simplePage.m_bLastPage = 1;
        m_simplePage.m_bUnits = units;
        m_stack->addWidget(&m_simplePage);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_backButton = new QPushButton("< Back", this);
    m_nextButton = new QPushButton("Next >", this);
    m_finishButton = new QPushButton(full ? "Finish" : "Ok", this);
    m_cancelButton = new QPushButton("Cancel", this);
    for (QPushButton* b : {m_backButton, m_nextButton, m_finishButton, m_cancelButton})
        buttons->addWidget(b);
    top->addLayout(buttons);
    connect(m_backButton, &QPushButton::clicked, this, [this] { OnBack(); });
    connect(m_nextButton, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(m_finishButton, &QPushButton::clicked, this, [this] { OnFinish(); });
    // Cancel does not read the page on show, but an array choice already taken by Next or by the
    // reverse box stays in the fields.
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void CInterpolatorWizard::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once; without this flag a later show would return to page 0
    // and overwrite what the user has typed.
    if (m_started)
        return;
    m_started = true;
    Activate(0);
}

int CInterpolatorWizard::GetCurrentPage() const { return m_stack->currentIndex(); }

void CInterpolatorWizard::Activate(int page)
{
    m_stack->setCurrentIndex(page);
    if (!m_full) {
        // the simple page alone ends the wizard with a single "Ok"
        m_backButton->hide();
        m_nextButton->hide();
        m_simplePage.OnSetActive();
        return;
    }
    if (page == 0) {
        m_backButton->setEnabled(false); // first page: Next only
        m_nextButton->show();
        m_nextButton->setEnabled(true);
        m_finishButton->hide();
        m_intPage.OnSetActive();
    } else {
        m_backButton->setEnabled(true);
        m_nextButton->hide();
        m_finishButton->show();
        // Takes the geometry from the fields of the array page, not its controls, so OnNext has to
        // exchange that page before it calls Activate(1).
        m_offsetsPage.OnSetActive(m_intPage.m_bLongitudinal, m_intPage.m_bReverse);
    }
}

void CInterpolatorWizard::OnNext()
{
    if (m_full && GetCurrentPage() == 0) {
        m_intPage.ExchangeFromControls();
        Activate(1);
    }
}

// The offsets page is not read on the way back; the next OnNext fills it again from its fields.
void CInterpolatorWizard::OnBack()
{
    if (m_full && GetCurrentPage() == 1)
        Activate(0);
}

void CInterpolatorWizard::OnFinish()
{
    // In the full wizard only the offsets page is left to read, since Finish is hidden on page 0
    // and OnNext has already read the array page. A failed exchange keeps the dialog open for
    // correction.
    const bool ok = m_full ? m_offsetsPage.ExchangeFromControls() : m_simplePage.ExchangeFromControls();
    if (ok)
        accept();
}
