/*
 * Edits one trace's settings as copies in the dialog's members and hands them back through
 * ApplyToTrace. The constructor loads the trace and shows it; OK goes through done, which closes
 * the dialog once FromControls has accepted every field. ApplyToTrace is a separate step for the
 * caller, so an accepted dialog alone changes nothing in the trace. Channel numbers count from 1
 * in the dialog and from 0 in the trace, and the shift is made in LoadFromTrace and ApplyToTrace.
 */
#include "TraceCfg.h"

#include "devices/SurveyContext.h"
#include "display/Slot.h"
#include "display/Trace.h"
#include "display/controls/ColorBtn.h"
#include "platform/ui/DialogExchange.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cctype>
#include <climits>
#include <cstdio>

namespace {

// Puts a label in column 0 and its edit in column 1 of the row; serves both the main grid and the
// detection group's grid.
QLineEdit* AddEdit(QGridLayout* grid, int row, const QString& label)
{
    auto* edit = new QLineEdit;
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

// The first "[n]" of a formula whose channel the device lacks (n < 1 or n >
// count), or 0 when every one is there.
bool FormulaChannelsExist(const std::string& formula, int count)
{
    // Looks at the number after each "[" and returns false at the first one outside 1..count. With
    // count 3, "3.28*[3] + 3.28*[4]" passes [3] and fails at [4]. A formula without brackets
    // passes.
    for (size_t i = 0; i < formula.size(); ++i) {
        if (formula[i] != '[')
            continue;
        size_t j = i + 1;
        while (j < formula.size() && formula[j] == ' ')
            ++j;
        // The sign is noted apart from the digits, so "[-2]" is refused as a missing channel and
        // not skipped as something that is no number.
        const bool negative = j < formula.size() && formula[j] == '-';
        if (negative)
            ++j;
        // A bracket without a number is no channel reference to check here; judging the syntax is
        // left to ParseChannelFormula.
        if (j >= formula.size() || !std::isdigit(static_cast<unsigned char>(formula[j])))
            continue;
        long n = 0;
        // Stops adding digits once n reaches INT_MAX, so an endless run of digits does not keep
        // multiplying.
        while (j < formula.size() && std::isdigit(static_cast<unsigned char>(formula[j])) && n < INT_MAX)
            n = n * 10 + (formula[j++] - '0');
        if (negative || n < 1 || n > count)
            return false;
    }
    return true;
}

} // namespace

CTraceCfg::CTraceCfg(CTrace* trace, int channelCount, QWidget* parent)
    : QDialog(parent), m_trace(trace), m_channelCount(channelCount)
{
    setWindowTitle(tr("Trace Configuration"));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Trace type:")), 0, 0);
    auto* type = new QHBoxLayout;
    m_single = new QRadioButton(tr("Single channel"));
    m_combination = new QRadioButton(tr("Linear combination"));
    type->addWidget(m_single);
    type->addWidget(m_combination);
    grid->addLayout(type, 0, 1);
    m_channelEdit = AddEdit(grid, 1, tr("Sensor/Channel number:"));
    m_formulaEdit = AddEdit(grid, 2, tr("Linear combination formula:"));
    grid->addWidget(new QLabel(tr("Note: use [] to denote channel number")), 3, 1);
    grid->addWidget(new QLabel(tr("Example (depth + alt., feet):  3.28*[3] + 3.28*[4]")), 4, 1);
    m_ratioEdit = AddEdit(grid, 5, tr("Data Scaling Ratio:"));
    m_unitsEdit = AddEdit(grid, 6, tr("Units (for digital display):"));
    grid->addWidget(new QLabel(tr("Trace color:")), 7, 0);
    auto* colour = new QHBoxLayout;
    m_colourButton = new QPushButton(tr("Color..."));
    m_swatch = new CColorStatic;
    m_swatch->setMinimumSize(40, 20);
    colour->addWidget(m_colourButton);
    colour->addWidget(m_swatch);
    grid->addLayout(colour, 7, 1);

    auto* detection = new QGroupBox(tr("Min/Max auto detection"));
    auto* dg = new QGridLayout(detection);
    m_detectionBox = new QCheckBox(tr("Enable"));
    dg->addWidget(m_detectionBox, 0, 0);
    m_prefixEdit = AddEdit(dg, 1, tr("Label prefix:"));
    m_dataStepEdit = AddEdit(dg, 2, tr("Data step:"));
    m_timeStepEdit = AddEdit(dg, 3, tr("Time step:"));
    m_markGps = new QRadioButton(tr("Mark GPS"));
    m_markFish = new QRadioButton(tr("Mark fish position"));
    dg->addWidget(m_markGps, 4, 0);
    dg->addWidget(m_markFish, 4, 1);
    m_onlyLoggedBox = new QCheckBox(tr("Flag only when data is logged"));
    dg->addWidget(m_onlyLoggedBox, 5, 0, 1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(detection);
    AddOkCancelButtons(this, layout);
    // The two type buttons exclude each other, so watching one of them catches both directions.
    // The mark buttons sit in the group box and form an exclusive pair of their own.
    connect(m_single, &QRadioButton::toggled, this, &CTraceCfg::UpdateEnabled);
    connect(m_detectionBox, &QCheckBox::toggled, this, &CTraceCfg::UpdateEnabled);
    // The choice goes into m_colour at once, which is why FromControls has no colour to read. The
    // trace keeps its old colour until ApplyToTrace.
    connect(m_colourButton, &QPushButton::clicked, this, [this] {
        if (ChooseColour(m_colour, this, m_colourChooser)) {
            m_swatch->m_color = m_colour;
            m_swatch->update();
        }
    });
    LoadFromTrace();
    ToControls();
}

// Without a trace the member defaults stay, and the dialog still works on them.
void CTraceCfg::LoadFromTrace()
{
    const CTrace* t = m_trace;
    if (!t)
        return;
    m_colour = t->GetColor();
    m_singleChannel = t->IsSingleChannel();
    // The trace counts channels from 0: its channel 4 is shown as 5.
    m_channelNumber = t->GetChannel() + 1;
    m_ratio = t->GetRatio();
    m_formula = t->GetFormula();
    m_dataStep = t->GetDataStep();
    m_detectionOn = t->IsDetectionOn();
    m_timeStep = t->GetTimeStep();
    m_labelPrefix = t->GetLabelPrefix();
    m_units = t->GetUnits();
    m_flagOnlyWhenLogging = t->IsFlagOnlyWhenLogging();
    m_markKind = t->GetMarkKind();
}

// A stored fish mark is shown as GPS while the interpolator is not running, so pressing OK then
// stores GPS.
void CTraceCfg::ToControls()
{
    (m_singleChannel ? m_single : m_combination)->setChecked(true);
    m_channelEdit->setText(QString::number(m_channelNumber));
    ShowText(m_formulaEdit, m_formula);
    ShowDouble(m_ratioEdit, m_ratio);
    ShowText(m_unitsEdit, m_units);
    m_swatch->m_color = m_colour;
    m_swatch->update();
    m_detectionBox->setChecked(m_detectionOn != 0);
    ShowText(m_prefixEdit, m_labelPrefix);
    ShowDouble(m_dataStepEdit, m_dataStep);
    ShowDouble(m_timeStepEdit, m_timeStep);
    m_onlyLoggedBox->setChecked(m_flagOnlyWhenLogging != 0);
    (m_markKind == 1 && IsInterpolatorRunning() ? m_markFish : m_markGps)->setChecked(true);
    // The toggled signals fire on a change only; a box that already had its value would leave the
    // fields' enabled state stale without this call.
    UpdateEnabled();
}

void CTraceCfg::UpdateEnabled()
{
    const bool single = m_single->isChecked();
    m_channelEdit->setEnabled(single);
    m_formulaEdit->setEnabled(!single);
    const bool detect = m_detectionBox->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_prefixEdit, m_dataStepEdit, m_timeStepEdit, m_onlyLoggedBox})
        w->setEnabled(detect);
    // fish positions exist only while the interpolator runs
    const bool fish = detect && IsInterpolatorRunning();
    m_markGps->setEnabled(fish);
    m_markFish->setEnabled(fish);
    // Moves the choice off a button the user can no longer reach, so FromControls reads mark kind
    // 0.
    if (!IsInterpolatorRunning())
        m_markGps->setChecked(true);
}

// Reads everything into locals and copies them to the members after the last check. A refused
// field therefore leaves the members as they were and the dialog can stay open.
bool CTraceCfg::FromControls()
{
    const bool single = m_single->isChecked();
    // Starts from the current number, because the channel edit is not read for a formula trace and
    // its old channel must survive.
    int channel = m_channelNumber;
    double ratio = m_ratio, dataStep = m_dataStep, timeStep = m_timeStep;
    std::string formula = m_formula, units, prefix;
    // A channel below 1 would be stored as -1 and read nothing.
    if ((single && !ReadInt(m_channelEdit, 1, m_channelCount >= 0 ? m_channelCount : INT_MAX, channel)) ||
        !ReadText(m_formulaEdit, 255, formula) || !ReadDouble(m_ratioEdit, 1e-10, 1e10, ratio) ||
        !ReadText(m_unitsEdit, 255, units) || !ReadText(m_prefixEdit, 255, prefix) ||
        !ReadDouble(m_dataStepEdit, dataStep) || !ReadDouble(m_timeStepEdit, timeStep))
        return false;
    // The formula's content is checked for a combination trace only; a single channel trace keeps
    // whatever text is there, up to 255 characters.
    if (!single) {
        // A count of -1 means there is no device to compare with, so any channel number is let
        // through and just the syntax is checked.
        if (m_channelCount >= 0 && !FormulaChannelsExist(formula, m_channelCount)) {
            char text[128];
            std::snprintf(text, sizeof text, "Max. channel for this device is %d\nPlease check your formula",
                          m_channelCount);
            AfxMessageBox(text, MB_OK | MB_ICONWARNING);
            FocusControl(m_formulaEdit);
            return false;
        }
        // The parsed lists are thrown away: the call is made for its -1 on a bad formula, and the
        // trace gets the text itself.
        std::vector<int> channels;
        std::vector<double> coefficients;
        double constant = 0;
        if (ParseChannelFormula(formula, channels, coefficients, constant) == -1) {
            AfxMessageBox("Error parsing display formula.  Please correct.", MB_OK);
            FocusControl(m_formulaEdit);
            return false;
        }
    }
    m_singleChannel = single ? 1 : 0;
    m_channelNumber = channel;
    m_formula = formula;
    m_ratio = ratio;
    m_units = units;
    m_labelPrefix = prefix;
    m_dataStep = dataStep;
    m_timeStep = timeStep;
    m_detectionOn = m_detectionBox->isChecked() ? 1 : 0;
    m_flagOnlyWhenLogging = m_onlyLoggedBox->isChecked() ? 1 : 0;
    m_markKind = m_markFish->isChecked() ? 1 : 0;
    return true;
}

// Returning without QDialog::done keeps the dialog open after a refused OK. Cancel skips the
// check, so bad input cannot hold the user in.
void CTraceCfg::done(int result)
{
    if (result == Accepted && !FromControls())
        return;
    QDialog::done(result);
}

// Uses the members, not the controls, so it must follow a successful FromControls. Does nothing
// without a trace.
void CTraceCfg::ApplyToTrace() const
{
    CTrace* t = m_trace;
    if (!t)
        return;
    t->SetFormula(m_formula);
    t->SetSingleChannel(m_singleChannel);
    t->SetDetection(m_detectionOn, m_flagOnlyWhenLogging, m_labelPrefix, m_dataStep, m_timeStep, m_markKind);
    t->SetUnits(m_units);
    t->SetColor(m_colour);
    t->SetRatio(m_ratio);
    // Back to counting from 0: channel 5 of the dialog is stored as 4.
    t->SetChannel(m_channelNumber - 1);
    t->SetActive(1);
}
