/*
 * Edits a set of UTM projection parameters and the ellipsoid they rest on, as a widget to be
 * placed in a surrounding window. Values pass from a UtmParamRecord through LoadParams into
 * members, and OnInitDialog then puts them into the controls. On the way back ExchangeFromControls
 * must succeed before StoreParams, which writes the members and not the controls. The axis fields
 * follow the chosen ellipsoid: table entries are shown read-only, while the user-defined entry can
 * be typed in and has its own pair of members, so it survives switching to another ellipsoid and
 * back.
 */
#include "map/dialogs/UTMSetupDlg.h"

#include "platform/ui/DialogExchange.h"
#include "interpolator/geodesy/Geodesy.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <string>

CUTMSetupDlg::CUTMSetupDlg(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("UTM");
    auto* top = new QVBoxLayout(this);

    auto* ellGroup = new QGroupBox("Ellipsoid parameters", this);
    auto* eg = new QGridLayout(ellGroup);
    eg->addWidget(new QLabel("Ellipsoid name:", ellGroup), 0, 0);
    m_ellipsoidCombo = new QComboBox(ellGroup);
    QFont mono("Liberation Mono");
    mono.setStyleHint(QFont::Monospace);
    m_ellipsoidCombo->setFont(mono);
    // Rows are added in table order, so a combo index is also an ellipsoid index, which the other
    // methods rely on.
    for (int i = 0; i < ELLIPSOID_COUNT; ++i) {
        const ELLIPSOID& e = GetEllipsoid(i);
        char row[64];
        // strnlen stops at the size of the field, so a name that fills it without a terminating
        // zero is still read correctly. Padding to 20 characters lines up the years, which needs
        // the monospaced font set above.
        std::snprintf(row, sizeof row, "%-20s %d", std::string(e.name, strnlen(e.name, sizeof e.name)).c_str(),
                      static_cast<int>(e.year));
        m_ellipsoidCombo->addItem(QString::fromLatin1(row));
    }
    eg->addWidget(m_ellipsoidCombo, 0, 1);
    eg->addWidget(new QLabel("Major axis, meters:", ellGroup), 1, 0);
    m_aEdit = new QLineEdit(ellGroup);
    eg->addWidget(m_aEdit, 1, 1);
    eg->addWidget(new QLabel("Flattening:", ellGroup), 2, 0);
    m_invfEdit = new QLineEdit(ellGroup);
    eg->addWidget(m_invfEdit, 2, 1);
    top->addWidget(ellGroup);

    auto* utmGroup = new QGroupBox("UTM projection parameters", this);
    auto* ug = new QGridLayout(utmGroup);
    ug->addWidget(new QLabel("Central meridian (degrees):", utmGroup), 0, 0);
    m_cmEdit = new QLineEdit(utmGroup);
    ug->addWidget(m_cmEdit, 0, 1);
    ug->addWidget(new QLabel("Scale factor (0.9996 for UTM):", utmGroup), 1, 0);
    m_scaleEdit = new QLineEdit(utmGroup);
    ug->addWidget(m_scaleEdit, 1, 1);
    ug->addWidget(new QLabel("Northing, meters:", utmGroup), 2, 0);
    m_northingEdit = new QLineEdit(utmGroup);
    ug->addWidget(m_northingEdit, 2, 1);
    ug->addWidget(new QLabel("Easting, meters:", utmGroup), 3, 0);
    m_eastingEdit = new QLineEdit(utmGroup);
    ug->addWidget(m_eastingEdit, 3, 1);
    top->addWidget(utmGroup);

    m_internalCheck = new QCheckBox("Use Internal UTM", this);
    top->addWidget(m_internalCheck);
    m_geographicCheck = new QCheckBox("Geographical output", this);
    top->addWidget(m_geographicCheck);
    m_southNote = new QLabel("Note: Add 10000000m to Northing is Southern Hemisphere", this);
    top->addWidget(m_southNote);
    top->addStretch();

    // activated and clicked fire for the operator's actions and not for setCurrentIndex or
    // setChecked. Filling the controls from code therefore does not run these handlers, and
    // OnInitDialog calls the same methods itself.
    connect(m_ellipsoidCombo, &QComboBox::activated, this, [this](int) { OnEllipsoidChanged(); });
    connect(m_internalCheck, &QCheckBox::clicked, this, [this] { ApplyEnabling(); });
    connect(m_geographicCheck, &QCheckBox::clicked, this, [this] { ApplyEnabling(); });
    // Typing the user-defined axis pair keeps it at once.
    connect(m_aEdit, &QLineEdit::textEdited, this, [this] {
        // ShowEllipsoid rewrites the field from m_dUserA, even after a click on a check box, so
        // typed text would be lost if it were not kept here. textEdited is not sent for setText,
        // so showing a table ellipsoid leaves the pair alone. Text that is not a number gives 0.
        if (m_ellipsoidCombo->currentIndex() == ELLIPSOID_USER)
            m_dUserA = m_aEdit->text().toDouble();
    });
    connect(m_invfEdit, &QLineEdit::textEdited, this, [this] {
        if (m_ellipsoidCombo->currentIndex() == ELLIPSOID_USER)
            m_dUserInvF = m_invfEdit->text().toDouble();
    });
}

void CUTMSetupDlg::LoadParams(const UtmParamRecord& record)
{
    m_dCentralMeridian = record.centralMeridian;
    m_iEllipsoid = record.ellipsoid;
    m_dEasting = record.falseEasting;
    m_dNorthing = record.falseNorthing;
    m_dScale = record.scaleFactor;
    m_dSuggestedCm = record.suggestedCm;
    const ELLIPSOID& e = GetEllipsoid(m_iEllipsoid);
    m_dA = e.a;
    m_dInvF = e.invf;
    // The user-defined pair comes from the shared ellipsoid table, not from the record, and is
    // loaded whichever ellipsoid is selected.
    m_dUserA = g_Ellipsoids[ELLIPSOID_USER].a;
    m_dUserInvF = g_Ellipsoids[ELLIPSOID_USER].invf;
}

// Besides filling the record this changes the shared user-defined ellipsoid, even when another
// ellipsoid is selected.
void CUTMSetupDlg::StoreParams(UtmParamRecord& record) const
{
    record.centralMeridian = m_dCentralMeridian;
    record.ellipsoid = m_iEllipsoid;
    record.falseEasting = m_dEasting;
    record.falseNorthing = m_dNorthing;
    record.scaleFactor = m_dScale;
    record.suggestedCm = m_dSuggestedCm;
    SetUserEllipsoid(m_dUserA, m_dUserInvF);
}

void CUTMSetupDlg::OnInitDialog()
{
    // A suggestion above 180 means there is none. For example, with a meridian of 9 and a
    // suggestion of 15, Yes sets 15 and replaces the suggestion with 999999, which StoreParams
    // passes on, so the question is not repeated. After No the suggestion stays.
    if (m_dSuggestedCm <= 180.0) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "Your present central meridian more then 6 degrees avay from your data,\nProper value would be "
                      "%.0lf. Press YES to adjust or NO to continue",
                      m_dSuggestedCm);
        if (AfxMessageBox(text, MB_YESNO | MB_ICONQUESTION) == IDYES) {
            m_dCentralMeridian = m_dSuggestedCm;
            m_dSuggestedCm = 999999.0;
        }
    }
    m_bInternalUtm = 1;
    // The order matters: ShowEllipsoid reads the combo and ApplyEnabling the check boxes, so both
    // need the controls filled first.
    ExchangeToControls();
    ShowEllipsoid();
    ApplyEnabling();
}

void CUTMSetupDlg::ExchangeToControls()
{
    // An index outside the table selects nothing; ShowEllipsoid then returns early and the loaded
    // axis values stay on display.
    m_ellipsoidCombo->setCurrentIndex(m_iEllipsoid >= 0 && m_iEllipsoid < ELLIPSOID_COUNT ? m_iEllipsoid : -1);
    ShowDouble(m_aEdit, m_dA);
    ShowDouble(m_invfEdit, m_dInvF);
    ShowDouble(m_cmEdit, m_dCentralMeridian);
    ShowDouble(m_scaleEdit, m_dScale);
    ShowDouble(m_northingEdit, m_dNorthing);
    ShowDouble(m_eastingEdit, m_dEasting);
    m_internalCheck->setChecked(m_bInternalUtm != 0);
    m_geographicCheck->setChecked(m_bGeographic != 0);
}

// Reads into locals first, so when a field is refused the method returns false with every member
// unchanged. Reading stops at the first bad field.
bool CUTMSetupDlg::ExchangeFromControls()
{
    double a = m_dA, invf = m_dInvF, cm = m_dCentralMeridian, scale = m_dScale, north = m_dNorthing,
           east = m_dEasting;
    if (!ReadDouble(m_aEdit, a) || !ReadDouble(m_invfEdit, invf) || !ReadDouble(m_cmEdit, cm) ||
        !ReadDouble(m_scaleEdit, scale) || !ReadDouble(m_northingEdit, north) || !ReadDouble(m_eastingEdit, east))
        return false;
    m_iEllipsoid = m_ellipsoidCombo->currentIndex();
    m_dA = a;
    m_dInvF = invf;
    m_dCentralMeridian = cm;
    m_dScale = scale;
    m_dNorthing = north;
    m_dEasting = east;
    m_bInternalUtm = m_internalCheck->isChecked() ? 1 : 0;
    m_bGeographic = m_geographicCheck->isChecked() ? 1 : 0;
    if (m_iEllipsoid == ELLIPSOID_USER) {
        m_dUserA = a;
        m_dUserInvF = invf;
    }
    return true;
}

// Takes the axis pair from the user-defined members or from the table, replaces both the current
// values and the text with it, and opens the two fields for typing only for the user-defined
// entry.
void CUTMSetupDlg::ShowEllipsoid()
{
    const int index = m_ellipsoidCombo->currentIndex();
    if (index < 0)
        return;
    m_iEllipsoid = index;
    const bool user = index == ELLIPSOID_USER;
    if (user) {
        m_dA = m_dUserA;
        m_dInvF = m_dUserInvF;
    } else {
        m_dA = GetEllipsoid(index).a;
        m_dInvF = GetEllipsoid(index).invf;
    }
    ShowDouble(m_aEdit, m_dA);
    ShowDouble(m_invfEdit, m_dInvF);
    m_aEdit->setEnabled(user);
    m_invfEdit->setEnabled(user);
}

void CUTMSetupDlg::OnEllipsoidChanged() { ShowEllipsoid(); }

void CUTMSetupDlg::ApplyEnabling()
{
    m_bInternalUtm = m_internalCheck->isChecked() ? 1 : 0;
    m_bGeographic = m_geographicCheck->isChecked() ? 1 : 0;
    const bool on = m_bInternalUtm != 0;
    for (QWidget* w : {static_cast<QWidget*>(m_ellipsoidCombo), static_cast<QWidget*>(m_cmEdit),
                       static_cast<QWidget*>(m_scaleEdit), static_cast<QWidget*>(m_northingEdit),
                       static_cast<QWidget*>(m_eastingEdit), static_cast<QWidget*>(m_geographicCheck)})
        w->setEnabled(on);
    m_internalCheck->setEnabled(false); // it stays checked
    m_southNote->setVisible(!m_bGeographic);
    // Whether the axis fields are open depends on the ellipsoid as well, so they are left out of
    // the loop above and settled by ShowEllipsoid.
    if (on)
        ShowEllipsoid();
    else {
        m_aEdit->setEnabled(false);
        m_invfEdit->setEnabled(false);
    }
}
