/*
 * Builds the two modal dialogs that edit one trace or one marker set, and holds the Configure
 * methods that run them. Configure fills a dialog from the graph, runs it and copies the settings
 * back after OK. Numbers take a detour: accept() parses them into m_numbers and the copy-back
 * reads them there, while texts, lists, check boxes and colours come straight from the controls.
 * CopyToTrace and CopyToMarkers therefore count on a successful accept() before them. The base
 * class holds the device, channel and formula controls, and their signals reach the derived
 * UpdateEnabled().
 */
#include "printlib/dialogs/ConfigureTraceDlg.h"

#include "platform/ui/UiSeams.h"
#include "printlib/CompositeFormula.h"
#include "printlib/MagMarkers.h"
#include "printlib/MagPage.h"
#include "platform/ui/LineStyleCombo.h"
#include "printlib/controls/ColorBtn.h"
#include "printlib/dialogs/ConfigureSlotDlg.h"
#include "platform/ui/DialogExchange.h"
#include "platform/ui/StringDecode.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdio>

using namespace ostrix;

namespace {

// Sets no validator, so any text can be typed; numbers are parsed and range-checked when accept()
// reads the field.
QLineEdit* NumberEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaximumWidth(110);
    return edit;
}

QCheckBox* Check(QWidget* parent, const char* text, const char* name)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

QComboBox* List(QWidget* parent, const char* name, const QStringList& items = {})
{
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    list->addItems(items);
    return list;
}

// A label and its control, remembered so that both follow the control's state.
void Row(QFormLayout* form, const char* text, QWidget* field)
{
    // The label needs no parent here: addRow() hands it to the widget that carries the form.
    // SetEnabledWithLabel finds it again through that same form.
    auto* label = new QLabel(text);
    label->setBuddy(field);
    form->addRow(label, field);
}

// Looks up the label in the form layout of the field's parent, so it greys the label just for
// fields placed with Row() in a group box. With no parent, another kind of layout or no label, the
// field alone changes.
void SetEnabledWithLabel(QWidget* field, bool on)
{
    field->setEnabled(on);
    if (auto* form = qobject_cast<QFormLayout*>(field->parentWidget() ? field->parentWidget()->layout() : nullptr))
        if (QWidget* label = form->labelForField(field))
            label->setEnabled(on);
}

// Assigning m_color directly emits no signal, so the colorChanged connection does not run and the
// list has to be given the colour here. A null list is allowed.
void SetColourPair(CColorBtn* button, CLineStyleCombo* list, const int rgb[3])
{
    button->m_color = PackRgb(rgb[0], rgb[1], rgb[2]);
    if (list)
        list->SetDrawColor(button->m_color);
}

// The inverse of SetColourPair: splits the packed colour back into the red, green, blue order of
// the graph's int[3].
void TakeColour(const CColorBtn* button, int rgb[3])
{
    rgb[0] = RedOf(button->m_color);
    rgb[1] = GreenOf(button->m_color);
    rgb[2] = BlueOf(button->m_color);
}

// size is the full size of the destination array; callers pass sizeof of a char array member,
// which would give the wrong number for a pointer.
void CopyName(char* field, int size, const std::string& text) { CopyPageText(field, size, text.c_str()); }

} // namespace

// ----------------------------------------------------------------- shared part

CGraphDlgBase::CGraphDlgBase(const DeviceCatalogue& catalogue, std::vector<std::string> otherNames,
                             QWidget* parent)
    : QDialog(parent), m_catalogue(catalogue), m_otherNames(std::move(otherNames))
{
    m_name = new QLineEdit(this);
    m_name->setObjectName("name");
    m_name->setMaxLength(79);
    m_units = new QLineEdit(this);
    m_units->setObjectName("units");
    m_units->setMaxLength(79);
    // The position in this list is stored as the graph's m_kind and compared with KIND_FORMULA, so
    // the order of the entries is part of the data. Adding the entries also changes the current
    // index, which is why the signal is connected further down.
    m_kind = List(this, "kind", {"Single channel", "Composite trace (formula)"});
    m_device = List(this, "device");
    m_channel = List(this, "channel");
    m_formula = new QLineEdit(this);
    m_formula->setObjectName("formula");
    m_formula->setMaxLength(199);
    m_addTerm = new QPushButton("Add...", this);
    m_addTerm->setObjectName("addTerm");
    // Push buttons in a QDialog are auto-default, so without this Enter in a line edit could add a
    // term to the formula.
    m_addTerm->setAutoDefault(false);
    m_step = NumberEdit(this, "step");
    m_autoStep = Check(this, "Use auto step", "autoStep");
    FillDevices();
    // activated fires on a choice by the user and not on setCurrentIndex(). With
    // currentIndexChanged, SelectDeviceChannel would set off OnDeviceChanged while it is still
    // filling the channel list.
    connect(m_device, &QComboBox::activated, this, [this] { OnDeviceChanged(); });
    connect(m_addTerm, &QPushButton::clicked, this, [this] { OnAddTerm(); });
    // UpdateEnabled() is pure virtual here, so nothing may change the kind or the check box
    // between these connections and the end of this constructor. The derived constructors trigger
    // it once their own controls exist.
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
    connect(m_autoStep, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
}

// Adding the controls to the form moves them from the dialog to the group box, and that makes
// their labels reachable for SetEnabledWithLabel. The derived constructors pass their own wording
// for the name and kind labels.
QGroupBox* CGraphDlgBase::BasicGroup(const char* nameLabel, const char* kindLabel)
{
    auto* basic = new QGroupBox("Basic", this);
    auto* basicForm = new QFormLayout(basic);
    Row(basicForm, nameLabel, m_name);
    Row(basicForm, "Data units:", m_units);
    Row(basicForm, kindLabel, m_kind);
    Row(basicForm, "Device alias:", m_device);
    Row(basicForm, "Device channel:", m_channel);
    Row(basicForm, "Formula:", m_formula);
    basicForm->addRow(QString(), m_addTerm);
    Row(basicForm, "Interpolate formula to step: (sec.)", m_step);
    basicForm->addRow(QString(), m_autoStep);
    return basic;
}

// Keeps the catalogue's order, because the combo index is used directly as an index into
// deviceNames and as the argument of ChannelsOf(). Sorting or filtering the list here would break
// both.
void CGraphDlgBase::FillDevices()
{
    m_device->clear();
    for (const std::string& name : m_catalogue.deviceNames)
        m_device->addItem(ToQString(name));
}

void CGraphDlgBase::SelectDeviceChannel(const char* device, const char* channel)
{
    // Without a match this stays 0, so a graph whose device is not in the catalogue shows the
    // first device, and OK then writes that device into the graph. The loop has no break, so with
    // devices A, B, A a search for A ends at 2.
    int chosen = 0;
    for (int i = 0; i < m_catalogue.DeviceCount(); ++i)
        if (m_catalogue.deviceNames[i] == device)
            chosen = i;
    // An empty catalogue gives -1: no selection and an empty channel list. CopyCommonTo later
    // reports this state as false.
    if (m_catalogue.DeviceCount() == 0)
        chosen = -1;
    m_device->setCurrentIndex(chosen);
    m_channel->clear();
    if (chosen < 0)
        return;
    const std::vector<std::string> channels = m_catalogue.ChannelsOf(chosen);
    // Runs backwards so that the lowest match is written last: with channels X, Y, Y a search for
    // Y sets 2, then 1, and 1 stays. No match leaves the first channel.
    int channelIndex = 0;
    for (int i = static_cast<int>(channels.size()) - 1; i >= 0; --i)
        if (channels[i] == channel)
            channelIndex = i;
    for (const std::string& name : channels)
        m_channel->addItem(ToQString(name));
    // The index can be set only once the entries exist; adding the first one has already made it
    // current, so the wanted channel must be chosen afterwards.
    m_channel->setCurrentIndex(channels.empty() ? -1 : channelIndex);
}

// Runs after the user picks a device. The channel goes back to the first of the new device, even
// if the new device has one with the old channel's name.
void CGraphDlgBase::OnDeviceChanged()
{
    const int device = m_device->currentIndex();
    m_channel->clear();
    if (device < 0)
        return;
    for (const std::string& name : m_catalogue.ChannelsOf(device))
        m_channel->addItem(ToQString(name));
    m_channel->setCurrentIndex(m_channel->count() > 0 ? 0 : -1);
    UpdateEnabled();
}

// Appends a term with factor 1 for the current device and channel at the end of the formula, not
// at the cursor. For device Mag1 and channel Field an empty formula becomes 1.*[Mag1][Field];
// pressing again adds + and the same term. Without a device nothing happens.
void CGraphDlgBase::OnAddTerm()
{
    if (m_device->currentIndex() < 0)
        return;
    // The two-argument arg() replaces both places in one pass, so a name that itself contains %2
    // is not expanded again.
    const QString term = QString("1.*[%1][%2]").arg(m_device->currentText(), m_channel->currentText());
    const QString formula = m_formula->text();
    m_formula->setText(formula.isEmpty() ? term : formula + "+" + term);
}

// Checks in the order empty name, repeated name, formula; the first failure shows its message,
// puts the focus on the field concerned and stops. Both accept() methods call it after the numbers
// have been read.
bool CGraphDlgBase::CheckNameAndFormula(const char* emptyText, const char* existsFormat, bool dumpFormula)
{
    const std::string name = TextOf(m_name);
    if (name.empty()) {
        AfxMessageBox(emptyText, MB_OK | MB_ICONINFORMATION);
        FocusControl(m_name);
        return false;
    }
    // An exact comparison, so names that differ in case count as different. The list leaves out
    // the edited graph's own name, which can therefore be kept.
    if (std::find(m_otherNames.begin(), m_otherNames.end(), name) != m_otherNames.end()) {
        char text[300];
        // existsFormat is used as a printf format and must hold exactly one %s. snprintf cuts a
        // longer message to fit the buffer.
        std::snprintf(text, sizeof text, existsFormat, name.c_str());
        AfxMessageBox(text, MB_OK | MB_ICONINFORMATION);
        FocusControl(m_name);
        return false;
    }
    // The formula is parsed just for the composite kind; with a single channel its text is not
    // checked, though CopyCommonTo still stores it. The parsed object is local and serves as a
    // syntax check, with 1 as the result for success.
    if (m_kind->currentIndex() == CBaseGraph::KIND_FORMULA) {
        CCompositeFormula formula;
        if (formula.Parse(TextOf(m_formula).c_str(), 1, 1.0) != 1) {
            AfxMessageBox("Syntax error in the formula. Please check and try again.", MB_OK | MB_ICONINFORMATION);
            FocusControl(m_formula);
            return false;
        }
        if (dumpFormula)
            formula.Dump();
    }
    return true;
}

// ------------------------------------------------------------------ the trace

CConfigureTraceDlg::CConfigureTraceDlg(const DeviceCatalogue& catalogue, std::vector<std::string> otherNames,
                                       int uniformPens, QWidget* parent)
    : CGraphDlgBase(catalogue, std::move(otherNames), parent), m_uniformPens(uniformPens)
{
    setWindowTitle("Configure Trace");
    QGroupBox* basic = BasicGroup("Trace name:", "Trace type:");

    auto* scales = new QGroupBox("Scales", this);
    auto* scaleForm = new QFormLayout(scales);
    // The entry positions are stored as m_scaleType and the first is compared with SCALE_WRAPPED,
    // so new types can't be inserted before existing ones.
    m_scaleType = List(scales, "scaleType", {"Wrapped", "Fixed, positive right", "Fixed, positive left"});
    m_dataScale = NumberEdit(scales, "dataScale");
    m_lower = NumberEdit(scales, "lower");
    m_upper = NumberEdit(scales, "upper");
    m_labelWraps = Check(scales, "Label wraps", "labelWraps");
    m_drawGrid = Check(scales, "Draw coordinate grid", "drawGrid");
    m_gridInterval = NumberEdit(scales, "gridInterval");
    m_gridLabels = Check(scales, "Draw grid labels", "gridLabels");
    m_labelOffset = NumberEdit(scales, "labelOffset");
    m_labelHeight = NumberEdit(scales, "labelHeight");
    m_labelDigits = NumberEdit(scales, "labelDigits");
    Row(scaleForm, "Scaling type:", m_scaleType);
    Row(scaleForm, "Data scale:", m_dataScale);
    Row(scaleForm, "Lower limit:", m_lower);
    Row(scaleForm, "Upper limit:", m_upper);
    scaleForm->addRow(QString(), m_labelWraps);
    scaleForm->addRow(QString(), m_drawGrid);
    Row(scaleForm, "Grid interval:", m_gridInterval);
    scaleForm->addRow(QString(), m_gridLabels);
    Row(scaleForm, "Grid label Y offset, mm:", m_labelOffset);
    Row(scaleForm, "Label height, mm:", m_labelHeight);
    Row(scaleForm, "Grid label digits after dot:", m_labelDigits);

    auto* look = new QGroupBox("Appearance", this);
    auto* lookForm = new QFormLayout(look);
    m_colour = new CColorBtn("Trace color", look);
    m_colour->setObjectName("colour");
    m_lineStyle = new CLineStyleCombo(look);
    m_lineStyle->setObjectName("lineStyle");
    m_lineWidth = NumberEdit(look, "lineWidth");
    m_gridColour = new CColorBtn("Grid color", look);
    m_gridColour->setObjectName("gridColour");
    m_gridStyle = new CLineStyleCombo(look);
    m_gridStyle->setObjectName("gridStyle");
    m_gridWidth = NumberEdit(look, "gridWidth");
    m_minStep = NumberEdit(look, "minStep");
    lookForm->addRow(QString(), m_colour);
    Row(lookForm, "Line style:", m_lineStyle);
    Row(lookForm, "Width: (mm)", m_lineWidth);
    lookForm->addRow(QString(), m_gridColour);
    Row(lookForm, "Line style:", m_gridStyle);
    Row(lookForm, "Width: (mm)", m_gridWidth);
    Row(lookForm, "Minimal graph step, mm:", m_minStep);

    // Two columns: three side by side are wider than a 1024-pixel screen.
    auto* layout = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    auto* first = new QVBoxLayout;
    first->addWidget(basic);
    first->addWidget(look);
    columns->addLayout(first);
    // Top alignment keeps this group at its own height instead of stretching it to match the two
    // stacked groups beside it.
    columns->addWidget(scales, 0, Qt::AlignTop);
    layout->addLayout(columns);
    AddOkCancelButtons(this, layout);

    // Keeps the line samples in the colour of the button when the user changes it; SetColourPair
    // does the same when the dialog is filled.
    connect(m_colour, &CColorBtn::colorChanged, this, [this] { m_lineStyle->SetDrawColor(m_colour->m_color); });
    connect(m_gridColour, &CColorBtn::colorChanged, this,
            [this] { m_gridStyle->SetDrawColor(m_gridColour->m_color); });
    // Connected after the list has got its entries, so filling it does not call UpdateEnabled()
    // before the remaining controls exist.
    connect(m_scaleType, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
    for (QCheckBox* box : {m_drawGrid, m_gridLabels, m_labelWraps})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    // Gives the controls the values of a default trace until the caller sets its own. This comes
    // last because SetFromTrace, and UpdateEnabled() within it, touch controls from all the
    // groups.
    CMagTrace defaults;
    SetFromTrace(defaults);
}

// Fills the controls but leaves m_numbers alone: the numbers shown here reach CopyToTrace only by
// way of accept().
void CConfigureTraceDlg::SetFromTrace(const CMagTrace& t)
{
    ShowText(m_name, t.m_name);
    ShowText(m_units, t.m_units);
    // Out-of-range values are pulled to the nearest entry, so a stored kind of 7 shows as 1 and OK
    // writes 1 back. The scale type and line styles below are treated alike.
    m_kind->setCurrentIndex(std::clamp(t.m_kind, 0, 1));
    SelectDeviceChannel(t.m_deviceName, t.m_channelName);
    ShowText(m_formula, t.m_formula);
    ShowDouble(m_step, t.m_formulaStep);
    m_autoStep->setChecked(t.m_autoStep != 0);
    m_scaleType->setCurrentIndex(std::clamp(t.m_scaleType, 0, 2));
    ShowDouble(m_dataScale, t.m_dataScale);
    ShowDouble(m_lower, t.m_lowerLimit);
    ShowDouble(m_upper, t.m_upperLimit);
    m_labelWraps->setChecked(t.m_labelWraps != 0);
    m_drawGrid->setChecked(t.m_drawGrid != 0);
    ShowDouble(m_gridInterval, t.m_gridInterval);
    m_gridLabels->setChecked(t.m_drawGridLabels != 0);
    ShowDouble(m_labelOffset, t.m_gridLabelOffset);
    ShowDouble(m_labelHeight, t.m_gridLabelHeight);
    m_labelDigits->setText(QString::number(t.m_gridLabelDigits));
    SetColourPair(m_colour, m_lineStyle, t.m_colour);
    m_lineStyle->setCurrentIndex(std::clamp(t.m_lineStyle, 0, 5));
    ShowDouble(m_lineWidth, t.m_lineWidth);
    SetColourPair(m_gridColour, m_gridStyle, t.m_gridColour);
    m_gridStyle->setCurrentIndex(std::clamp(t.m_gridLineStyle, 0, 5));
    ShowDouble(m_gridWidth, t.m_gridLineWidth);
    ShowDouble(m_minStep, t.m_minGraphStep);
    // The signals set off above ran on half-filled controls, and setting a value that is already
    // there emits none, so the final state has to be worked out here.
    UpdateEnabled();
}

// Works out all enabled states from the current choices, so it can be called at any time and in
// any order. Greying a control keeps its value: a check mark or number hidden by one choice is
// back when the choice is undone, and is copied to the trace as well.
void CConfigureTraceDlg::UpdateEnabled()
{
    const int scale = m_scaleType->currentIndex();
    const bool wrapped = scale == CMagTrace::SCALE_WRAPPED;
    const bool fixed = !wrapped;
    const bool grid = m_drawGrid->isChecked();
    // The label settings need all three: a fixed scale, the grid on and grid labels on. After a
    // switch to Wrapped the grid labels box may stay checked, yet offset, height and digits are
    // greyed.
    const bool labels = fixed && grid && m_gridLabels->isChecked();
    const bool formula = m_kind->currentIndex() == CBaseGraph::KIND_FORMULA;
    SetEnabledWithLabel(m_dataScale, wrapped);
    m_labelWraps->setEnabled(wrapped);
    SetEnabledWithLabel(m_lower, fixed);
    SetEnabledWithLabel(m_upper, fixed);
    m_gridColour->setEnabled(grid);
    SetEnabledWithLabel(m_gridStyle, grid);
    // With uniform pens the separate widths do not apply, so both width fields stay grey, this one
    // even with the grid on.
    SetEnabledWithLabel(m_gridWidth, grid && !m_uniformPens);
    SetEnabledWithLabel(m_gridInterval, grid);
    m_gridLabels->setEnabled(fixed && grid);
    SetEnabledWithLabel(m_labelOffset, labels);
    SetEnabledWithLabel(m_labelHeight, labels);
    SetEnabledWithLabel(m_labelDigits, labels);
    SetEnabledWithLabel(m_formula, formula);
    m_addTerm->setEnabled(formula);
    m_autoStep->setEnabled(formula);
    // The step can be typed only for a formula with auto step off; a single channel greys it
    // whatever the check box says.
    SetEnabledWithLabel(m_step, formula && !m_autoStep->isChecked());
    SetEnabledWithLabel(m_lineWidth, !m_uniformPens);
}

// Replaces QDialog's handler for OK. Returning without calling the base keeps the dialog open, so
// the user can correct the input.
void CConfigureTraceDlg::accept()
{
    // The numbers go into a local copy first, so a failure halfway leaves m_numbers as it was. The
    // || chain stops at the first field that can't be read, and the fields after it are not tried.
    // Greyed fields are read too.
    Numbers n;
    if (!ReadDouble(m_step, n.step) || !ReadDouble(m_dataScale, n.dataScale) || !ReadDouble(m_lower, n.lower) ||
        !ReadDouble(m_upper, n.upper) || !ReadDouble(m_gridInterval, n.interval) ||
        !ReadDouble(m_labelOffset, 0, 10000, n.offset) || !ReadDouble(m_labelHeight, 0.1, 10, n.height) ||
        !ReadInt(m_labelDigits, 0, 10, n.digits) || !ReadDouble(m_lineWidth, n.width) ||
        !ReadDouble(m_gridWidth, n.gridWidth) || !ReadDouble(m_minStep, 0, 1, n.minStep))
        return;
    if (!CheckNameAndFormula("Trace name is empty. Please specify trace name.",
                             "Trace \"%s\" already exits. Please choose different trace name.", true))
        return;
    m_numbers = n;
    QDialog::accept();
}

// The device is tested before anything is written, so false leaves the graph untouched.
// CMagMarkers is passed here as a CMagTrace, which lets both dialogs share the code.
bool CGraphDlgBase::CopyCommonTo(CMagTrace& t) const
{
    const int device = m_device->currentIndex();
    if (device < 0)
        return false;
    CopyName(t.m_name, sizeof t.m_name, TextOf(m_name));
    // Taken from the catalogue by index rather than from the combo text, so the name is stored
    // exactly as the catalogue has it.
    CopyName(t.m_deviceName, sizeof t.m_deviceName, m_catalogue.deviceNames[device]);
    CopyName(t.m_channelName, sizeof t.m_channelName, EncodeCoreText(m_channel->currentText()));
    CopyName(t.m_units, sizeof t.m_units, TextOf(m_units));
    CopyName(t.m_formula, sizeof t.m_formula, TextOf(m_formula));
    t.m_kind = m_kind->currentIndex();
    return true;
}

// Call it after accept() has succeeded: before that m_numbers holds its initial values, such as a
// data scale of 100, and not what the fields show.
bool CConfigureTraceDlg::CopyToTrace(CMagTrace& t) const
{
    if (!CopyCommonTo(t))
        return false;
    const Numbers& n = m_numbers;
    t.m_scaleType = m_scaleType->currentIndex();
    t.m_dataScale = n.dataScale;
    t.m_lowerLimit = n.lower;
    t.m_upperLimit = n.upper;
    t.m_drawGrid = m_drawGrid->isChecked() ? 1 : 0;
    t.m_gridInterval = n.interval;
    TakeColour(m_gridColour, t.m_gridColour);
    t.m_gridLineStyle = m_gridStyle->currentIndex();
    t.m_gridLineWidth = n.gridWidth;
    t.m_lineStyle = m_lineStyle->currentIndex();
    t.m_lineWidth = n.width;
    TakeColour(m_colour, t.m_colour);
    t.m_formulaStep = n.step;
    t.m_autoStep = m_autoStep->isChecked() ? 1 : 0;
    t.m_minGraphStep = n.minStep;
    t.m_labelWraps = m_labelWraps->isChecked() ? 1 : 0;
    t.m_drawGridLabels = m_gridLabels->isChecked() ? 1 : 0;
    t.m_gridLabelOffset = n.offset;
    t.m_gridLabelHeight = n.height;
    t.m_gridLabelDigits = n.digits;
    return true;
}

// Returns 1 when the trace was changed. 0 means no slot dialog, Cancel, or OK without a device to
// choose; the trace is unchanged in these cases.
int CMagTrace::Configure(CConfigureSlotDlg* slotDialog)
{
    if (!slotDialog)
        return 0;
    // Passing this to OtherGraphNames keeps the trace's own name out of the duplicate check. The
    // pens count as uniform if either the trace or the page's flag says so. Unlike the markers
    // dialog, this one offers the part of the catalogue that OfKind(0) returns.
    CConfigureTraceDlg dlg(slotDialog->m_catalogue.OfKind(0), slotDialog->OtherGraphNames(this),
                           UsesUniformPen() || slotDialog->m_uniformPens, slotDialog);
    dlg.SetFromTrace(*this);
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    return dlg.CopyToTrace(*this) ? 1 : 0;
}

// ---------------------------------------------------------------- the markers

CConfigureMarkersDlg::CConfigureMarkersDlg(const DeviceCatalogue& catalogue, std::vector<std::string> otherNames,
                                           QWidget* parent)
    : CGraphDlgBase(catalogue, std::move(otherNames), parent)
{
    setWindowTitle("Configure markers");
    QGroupBox* basic = BasicGroup("Markers name:", "Markers type:");

    auto* look = new QGroupBox("Appearance", this);
    auto* lookForm = new QFormLayout(look);
    m_colour = new CColorBtn("Marker color", look);
    m_colour->setObjectName("colour");
    m_position = NumberEdit(look, "position");
    // The same combo class as for line styles, switched to marker symbols; the position of the
    // entry is what gets stored as m_symbol.
    m_symbol = new CLineStyleCombo(look, CLineStyleCombo::MODE_MARKERS);
    m_symbol->setObjectName("symbol");
    m_symbolSize = NumberEdit(look, "symbolSize");
    m_digits = NumberEdit(look, "digits");
    m_textHeight = NumberEdit(look, "textHeight");
    m_textWidth = NumberEdit(look, "textWidth");
    m_minSeparation = NumberEdit(look, "minSeparation");
    m_printAll = Check(look, "Print all data (event marks mode)", "printAll");
    m_printTime = Check(look, "Print time", "printTime");
    m_format = List(look, "format", {"Decimals", "Degrees:Minutes", "Degrees:Minutes:Seconds"});
    lookForm->addRow(QString(), m_colour);
    Row(lookForm, "Horizontal position (mm):", m_position);
    Row(lookForm, "Type:", m_symbol);
    Row(lookForm, "Size(mm):", m_symbolSize);
    Row(lookForm, "Digits after dot:", m_digits);
    Row(lookForm, "Text Hight (mm):", m_textHeight);
    Row(lookForm, "Text Width (mm):", m_textWidth);
    Row(lookForm, "Minimum vertical separation between labels: (mm)", m_minSeparation);
    lookForm->addRow(QString(), m_printAll);
    lookForm->addRow(QString(), m_printTime);
    Row(lookForm, "Marker format:", m_format);

    auto* layout = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    columns->addWidget(basic);
    columns->addWidget(look);
    layout->addLayout(columns);
    AddOkCancelButtons(this, layout);

    connect(m_colour, &CColorBtn::colorChanged, this, [this] { m_symbol->SetDrawColor(m_colour->m_color); });
    for (QCheckBox* box : {m_printAll, m_printTime})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    // As in the trace dialog, this must follow the creation of all controls, since it fills them
    // and calls UpdateEnabled().
    CMagMarkers defaults;
    SetFromMarkers(defaults);
}

// Like SetFromTrace, it leaves m_numbers alone, so typed or shown numbers take effect through
// accept().
void CConfigureMarkersDlg::SetFromMarkers(const CMagMarkers& m)
{
    ShowText(m_name, m.m_name);
    ShowText(m_units, m.m_units);
    m_kind->setCurrentIndex(std::clamp(m.m_kind, 0, 1));
    SelectDeviceChannel(m.m_deviceName, m.m_channelName);
    ShowText(m_formula, m.m_formula);
    ShowDouble(m_step, m.m_formulaStep);
    m_autoStep->setChecked(m.m_autoStep != 0);
    SetColourPair(m_colour, m_symbol, m.m_colour);
    // Symbols are limited to entries 0 to 11 and the format to 0 to 2, so a stored symbol of 20
    // shows as 11 and OK writes 11.
    m_symbol->setCurrentIndex(std::clamp(m.m_symbol, 0, 11));
    ShowDouble(m_position, m.m_position);
    ShowDouble(m_symbolSize, m.m_symbolSize);
    m_digits->setText(QString::number(m.m_digits));
    ShowDouble(m_textHeight, m.m_textHeight);
    ShowDouble(m_textWidth, m.m_textWidth);
    ShowDouble(m_minSeparation, m.m_minSeparation);
    m_printAll->setChecked(m.m_printAll != 0);
    m_printTime->setChecked(m.m_printTime != 0);
    m_format->setCurrentIndex(std::clamp(m.m_format, 0, 2));
    UpdateEnabled();
}

void CConfigureMarkersDlg::UpdateEnabled()
{
    const bool formula = m_kind->currentIndex() == CBaseGraph::KIND_FORMULA;
    SetEnabledWithLabel(m_formula, formula);
    m_addTerm->setEnabled(formula);
    m_autoStep->setEnabled(formula);
    SetEnabledWithLabel(m_step, formula && !m_autoStep->isChecked());
    // Printing all data makes the minimum separation irrelevant, and printing the time does the
    // same for the number format, so each check box greys its counterpart.
    SetEnabledWithLabel(m_minSeparation, !m_printAll->isChecked());
    SetEnabledWithLabel(m_format, !m_printTime->isChecked());
}

// Follows the same scheme as the trace dialog: read into a local copy, check name and formula,
// then keep the numbers and close. Here a valid formula is not dumped.
void CConfigureMarkersDlg::accept()
{
    Numbers n;
    // Size, text width and separation must lie within 0 to 1000 and the text height within 0 to
    // 10000. The digits may be any int, and step and position are read without limits.
    if (!ReadDouble(m_step, n.step) || !ReadDouble(m_position, n.position) ||
        !ReadDouble(m_symbolSize, 0, 1000, n.size) || !ReadInt(m_digits, INT_MIN, INT_MAX, n.digits) ||
        !ReadDouble(m_textHeight, 0, 10000, n.textHeight) || !ReadDouble(m_textWidth, 0, 1000, n.textWidth) ||
        !ReadDouble(m_minSeparation, 0, 1000, n.separation))
        return;
    if (!CheckNameAndFormula("Mark name is empty. Please specify mark name.",
                             "Mark \"%s\" already exits. Please choose different mark name.", false))
        return;
    m_numbers = n;
    QDialog::accept();
}

// Valid after a successful accept(), from which the numbers come. CopyCommonTo goes first, so
// without a device the markers keep all their old values.
bool CConfigureMarkersDlg::CopyToMarkers(CMagMarkers& m) const
{
    if (!CopyCommonTo(m))
        return false;
    const Numbers& n = m_numbers;
    m.m_formulaStep = n.step;
    m.m_autoStep = m_autoStep->isChecked() ? 1 : 0;
    TakeColour(m_colour, m.m_colour);
    m.m_position = n.position;
    m.m_symbolSize = n.size;
    m.m_textWidth = n.textWidth;
    m.m_textHeight = n.textHeight;
    m.m_minSeparation = n.separation;
    m.m_digits = n.digits;
    m.m_symbol = m_symbol->currentIndex();
    m.m_printAll = m_printAll->isChecked() ? 1 : 0;
    m.m_format = m_format->currentIndex();
    m.m_printTime = m_printTime->isChecked() ? 1 : 0;
    return true;
}

// The counterpart of CMagTrace::Configure with the same meaning of 1 and 0. It offers the whole
// catalogue and passes no pen flag, as this dialog has no line widths.
int CMagMarkers::Configure(CConfigureSlotDlg* slotDialog)
{
    if (!slotDialog)
        return 0;
    CConfigureMarkersDlg dlg(slotDialog->m_catalogue, slotDialog->OtherGraphNames(this), slotDialog);
    dlg.SetFromMarkers(*this);
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    return dlg.CopyToMarkers(*this) ? 1 : 0;
}
