/*
 * Lets the user enter boat speed, cable and weight and shows the depth, layback and tension that
 * TowCableModel returns for them. The members hold values in the units on display; Compute
 * converts them to feet and pounds for the model and converts the results back. The first show
 * fills the controls and computes once, and later edits recompute through OnInputChanged.
 * m_updating marks changes made by the code itself, so that they are not taken for user input.
 */
#include "interpolator/dialogs/TowDepthDlg.h"

#include "platform/ui/DialogExchange.h"
#include "interpolator/TowCable.h"
#include "platform/Units.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Kilograms per pound: dividing by it turns kilograms into pounds, multiplying turns pounds into
// kilograms.
constexpr double kKilogram = 0.4535924;
constexpr double kNewtonPerLbf = 4.44822190946;

// An edit with its up-down control, stepping whole numbers as the library's buddy spin does.
QWidget* WithSpin(QLineEdit* edit, int lo, int hi, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* spin = new QSpinBox(box);
    spin->setRange(lo, hi);
    spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    spin->setKeyboardTracking(false);
    QObject::connect(spin, &QSpinBox::valueChanged, edit, [edit](int v) { edit->setText(QString::number(v)); });
    // textEdited reports typing only, so the setText above does not come back here. The blocker
    // stops the spin box from rewriting the text: a typed 12.7 stays, the spin box holds 12, and a
    // step up then gives 13.
    QObject::connect(edit, &QLineEdit::textEdited, spin, [spin](const QString& t) {
        const QSignalBlocker block(spin);
        spin->setValue(static_cast<int>(t.toDouble()));
    });
    row->addWidget(edit);
    row->addWidget(spin);
    return box;
}

} // namespace

CTowDepthDlg::CTowDepthDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Tow depth computation");
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    top->addLayout(form);

    m_units = new QComboBox(this);
    m_units->addItems({"Metric Standard", "English Standard"});
    form->addRow("Units:", m_units);
    m_model = new QComboBox(this);
    for (int i = 0; i < kTowSensorModelCount; ++i)
        m_model->addItem(TowSensorModelText(i));
    form->addRow("Magnetometer model:", m_model);
    m_cable = new QComboBox(this);
    for (int i = 0; i < kTowCableTypeCount; ++i)
        m_cable->addItem(TowCableTypeText(i));
    form->addRow("Cable type:", m_cable);

    m_speedEdit = new QLineEdit(this);
    form->addRow("Boat speed, knots:", WithSpin(m_speedEdit, 0, 1000, this));

    auto unitRow = [&](const char* label, QLineEdit*& edit, QLabel*& unit, int spinHi) {
        edit = new QLineEdit(this);
        unit = new QLabel(this);
        auto* row = new QHBoxLayout;
        row->addWidget(WithSpin(edit, 0, spinHi, this));
        row->addWidget(unit);
        form->addRow(label, row);
    };
    unitRow("Cable length:", m_lengthEdit, m_lengthUnit, 10000);
    unitRow("Added weight:", m_weightEdit, m_weightUnit, 10000);

    m_computeButton = new QPushButton("Compute solution", this);
    top->addWidget(m_computeButton);
    m_resultEdit = new QPlainTextEdit(this);
    m_resultEdit->setReadOnly(true);
    m_resultEdit->setFixedHeight(70);
    top->addWidget(m_resultEdit);
    top->addWidget(new QLabel(
        "WARNING:  results are only approximate.\nUse this only as a general guide\nActual tow depths may vary considerably!",
        this));
    AddOkCancelButtons(this, top);

    connect(m_computeButton, &QPushButton::clicked, this, [this] { Compute(); });
    connect(m_units, &QComboBox::currentIndexChanged, this, &CTowDepthDlg::OnUnitsChanged);
    for (QComboBox* c : {m_model, m_cable})
        connect(c, &QComboBox::currentIndexChanged, this, &CTowDepthDlg::OnInputChanged);
    for (QLineEdit* e : {m_speedEdit, m_lengthEdit, m_weightEdit})
        connect(e, &QLineEdit::textChanged, this, &CTowDepthDlg::OnInputChanged);
}

void CTowDepthDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_shown)
        return;
    // m_shown is set after the controls are filled, so the edits trigger no computation while some
    // are still blank; Compute then runs once with everything in place.
    ShowControls();
    m_shown = true;
    Compute();
}

void CTowDepthDlg::ShowControls()
{
    // Without this flag, selecting the unit could run OnUnitsChanged, which would convert members
    // that are already in that unit.
    m_updating = true;
    m_iUnits = m_iUnits == 1 ? 1 : 0;
    m_units->setCurrentIndex(m_iUnits);
    m_shownUnits = m_iUnits;
    m_model->setCurrentIndex(m_iModel >= 0 && m_iModel < kTowSensorModelCount ? m_iModel : 0);
    m_cable->setCurrentIndex(m_iCableType >= 0 && m_iCableType < kTowCableTypeCount ? m_iCableType : 0);
    ShowDouble(m_speedEdit, m_dSpeed);
    ShowDouble(m_lengthEdit, m_dCableLength);
    ShowDouble(m_weightEdit, m_dWeight);
    SetUnitLabels();
    m_updating = false;
}

void CTowDepthDlg::SetUnitLabels()
{
    m_lengthUnit->setText(m_iUnits == 1 ? "[f]" : "[m]");
    m_weightUnit->setText(m_iUnits == 1 ? "[lb]" : "[kg]");
}

// Stores nothing unless all three numbers are valid. The unit combo is not read here:
// OnUnitsChanged sets m_iUnits, because a change of unit must also convert the values.
bool CTowDepthDlg::ReadControls()
{
    double length = m_dCableLength, speed = m_dSpeed, weight = m_dWeight;
    if (!ReadDouble(m_lengthEdit, 0, 1000000, length) || !ReadDouble(m_speedEdit, 0, 10000, speed) ||
        !ReadDouble(m_weightEdit, 0, 10000000, weight))
        return false;
    m_dCableLength = length;
    m_dSpeed = speed;
    m_dWeight = weight;
    m_iModel = m_model->currentIndex();
    m_iCableType = m_cable->currentIndex();
    return true;
}

bool CTowDepthDlg::Compute()
{
    if (!ReadControls())
        return false;
    const bool metric = m_iUnits == 0;
    const double lengthFt = metric ? m_dCableLength * FEET_PER_METRE : m_dCableLength;
    const double weightLb = metric ? m_dWeight / kKilogram : m_dWeight;
    // Ten per whole foot plus ten, so the count stays positive for a zero length: 100 ft gives
    // 1010, 0.9 ft gives 10.
    const int n = 10 * static_cast<int>(lengthFt) + 10;
    double depth = 0, layback = 0, tension = 0;
    TowCableModel(m_iCableType, m_iModel, n, lengthFt, m_dSpeed, weightLb, depth, layback, tension);
    char text[256];
    if (metric)
        std::snprintf(text, sizeof text, "Depth [m]:      %.1lf\r\nLayback [m]:  %.1lf\r\nTension [N]:   %.1lf\r\n",
                      depth * METRES_PER_FOOT, layback * METRES_PER_FOOT, tension * kNewtonPerLbf);
    else
        std::snprintf(text, sizeof text, "Depth [f]:       %.1lf\r\nLayback [f]:   %.1lf\r\nTension [lb]:   %.1lf\r\n",
                      depth, layback, tension);
    m_sResult = text;
    QString shown = QString::fromStdString(m_sResult);
    // m_sResult keeps its \r\n line ends; the carriage returns are dropped just for display.
    shown.remove('\r');
    m_resultEdit->setPlainText(shown);
    return true;
}

void CTowDepthDlg::OnInputChanged()
{
    if (m_shown && !m_updating)
        Compute();
}

void CTowDepthDlg::OnUnitsChanged(int index)
{
    if (m_updating || index == m_shownUnits)
        return;
    // The edits still hold numbers in the old unit and must be read before converting. If one is
    // invalid, the combo goes back to the old unit, with signals blocked so this slot is not
    // entered again.
    if (!ReadControls()) {
        const QSignalBlocker block(m_units);
        m_units->setCurrentIndex(m_shownUnits);
        return;
    }
    const bool toEnglish = index == 1;
    // Length and weight change with the unit, while speed stays in knots. For example, 4.535924 kg
    // becomes 10 lb.
    m_dCableLength = toEnglish ? m_dCableLength / METRES_PER_FOOT : m_dCableLength * METRES_PER_FOOT;
    m_dWeight = toEnglish ? m_dWeight / kKilogram : m_dWeight * kKilogram;
    m_iUnits = toEnglish ? 1 : 0;
    m_shownUnits = m_iUnits;
    // Each new text would otherwise start a Compute, and the first one would read the old weight
    // back over the converted one.
    m_updating = true;
    ShowDouble(m_lengthEdit, m_dCableLength);
    ShowDouble(m_weightEdit, m_dWeight);
    SetUnitLabels();
    m_updating = false;
    Compute();
}

// Invalid input keeps the dialog open; on success the members hold what the controls show.
void CTowDepthDlg::accept()
{
    if (ReadControls())
        QDialog::accept();
}
