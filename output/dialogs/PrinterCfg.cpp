/*
 * Edits a device's chart-printer layout through three nested modal dialogs: the slot list opens
 * one slot, and the slot opens one trace. The opener copies live values into the dialog's public
 * members, has them shown, runs it and writes the slot or trace values back under the layout's
 * lock only after OK. A new slot or trace joins the live layout before its dialog runs and is
 * deleted again on cancel. Trace edits made inside the slot dialog take effect at once, so
 * cancelling that dialog does not undo them for an existing slot. List rows and layout positions
 * share the same numbers.
 */
#include "PrinterCfg.h"

#include "devices/Device.h"
#include "display/Trace.h"
#include "platform/ui/DialogExchange.h"
#include "output/chartprinter/Printer.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdio>

// The header's extern declaration gives this const pointer external linkage, so other sources can
// show the same text. The number 32 is written out here and must change together with kLimit.
const char* const kPrinterLimitText = "The printer does allow to have more than 32 slots or 32 traces";
const char* const kPrinterOverlapText =
    "You have defined slots that overlaps with each others.\nIf it is not what you want you may change the origin "
    "and width of these slots.\nOtherwise these slots will be printed as defined";

namespace {

// One limit for slots and for traces, compared with the counts over all devices, not with this
// device's own. The tests use >=, so at 31 one more may be added and at 32 the next is refused.
constexpr int kLimit = 32;

// The label and edit are created without a parent. They get one, and with it an owner, when the
// grid becomes part of the dialog's own layout.
QLineEdit* AddEdit(QGridLayout* grid, int row, const QString& label)
{
    auto* edit = new QLineEdit;
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

QLabel* AddCount(QVBoxLayout* layout)
{
    auto* label = new QLabel;
    layout->addWidget(label);
    return label;
}

// The creation order is the order on screen, top to bottom. The struct keeps plain pointers to
// labels owned by the dialog, so it must not be used after the dialog is gone.
PrinterCountLabels MakeCounts(QVBoxLayout* layout)
{
    PrinterCountLabels c;
    c.slotsAll = AddCount(layout);
    c.tracesAll = AddCount(layout);
    c.slotsHere = AddCount(layout);
    c.tracesHere = AddCount(layout);
    return c;
}

// Selects a line after a removal: the same number, or the last line.
void SelectAfterRemoval(QListWidget* list, int row)
{
    // With no lines left, the expression below would ask for row -1.
    if (list->count() == 0)
        return;
    // Removing row 3 of four lines leaves three, and min(3, 2) selects row 2; removing row 1 keeps
    // row 1, now the line that followed it.
    list->setCurrentRow(std::min(row, list->count() - 1));
}

} // namespace

// Reads the counts afresh from the layout at each call, so handlers call it after every change
// they make. Without a layout the labels keep the text they had.
void PrinterCountLabels::Update(const CPrinter* layout) const
{
    if (!layout)
        return;
    slotsAll->setText(QStringLiteral("Number of slots used by all devices: %1").arg(layout->GetSlotCountAllDevices()));
    tracesAll->setText(
        QStringLiteral("Number of traces used by all devices: %1").arg(layout->GetTraceCountAllDevices()));
    slotsHere->setText(QStringLiteral("Number of slots used by this device: %1").arg(layout->GetSlotCount()));
    tracesHere->setText(QStringLiteral("Number of traces used by this device: %1").arg(layout->GetTraceCount()));
}

// ---------------------------------------------------------------- trace dialog

CPrinterTraceCfg::CPrinterTraceCfg(int channelCount, QWidget* parent) : QDialog(parent), m_channelCount(channelCount)
{
    // The caller fills the members after construction and then calls ToControls; until then the
    // controls hold no values.
    setWindowTitle(QStringLiteral("Printer Trace Configuration"));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Trace type:")), 0, 0);
    auto* type = new QHBoxLayout;
    m_single = new QRadioButton(QStringLiteral("Single channel"));
    m_combination = new QRadioButton(QStringLiteral("Linear combination"));
    type->addWidget(m_single);
    type->addWidget(m_combination);
    grid->addLayout(type, 0, 1);
    m_ratioEdit = AddEdit(grid, 1, QStringLiteral("Horizontal Scaling Ratio:"));
    m_channelEdit = AddEdit(grid, 2, QStringLiteral("Sensor/Channel number:"));
    m_nameEdit = AddEdit(grid, 3, QStringLiteral("Trace Name:"));
    m_formulaEdit = AddEdit(grid, 4, QStringLiteral("Linear combination formula:"));
    grid->addWidget(new QLabel(QStringLiteral("Note: use [] to denote channel number")), 5, 1);
    grid->addWidget(new QLabel(QStringLiteral("Example (depth + altimiter):  [3] + [4]")), 6, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    AddOkCancelButtons(this, layout);
    // The clicked signal comes from the user, not from setChecked, so ToControls can set the
    // buttons without changing m_type. The type is stored at once because EnableControls chooses
    // the usable field from it.
    connect(m_single, &QRadioButton::clicked, this, [this] {
        m_type = 1;
        EnableControls();
    });
    connect(m_combination, &QRadioButton::clicked, this, [this] {
        m_type = 0;
        EnableControls();
    });
}

// Only the field that the type uses can be edited, but FromControls still reads both, so the
// disabled one must also hold a valid value.
void CPrinterTraceCfg::EnableControls()
{
    m_formulaEdit->setEnabled(m_type == 0);
    m_channelEdit->setEnabled(m_type == 1);
}

// Checking one radio button unchecks the other, as both have the same parent. EnableControls is
// called explicitly because setting a button here does not run the click handlers.
void CPrinterTraceCfg::ToControls()
{
    (m_type == 1 ? m_single : m_combination)->setChecked(true);
    ShowDouble(m_ratioEdit, m_ratio);
    m_channelEdit->setText(QString::number(m_channel));
    ShowText(m_nameEdit, m_name);
    ShowText(m_formulaEdit, m_formula);
    EnableControls();
}

// Reads into locals first and assigns the members only once every field has passed, so a refused
// field leaves the previous values whole.
bool CPrinterTraceCfg::FromControls()
{
    double ratio = m_ratio;
    int channel = m_channel;
    std::string name = m_name, formula = m_formula;
    // The lower bound keeps the ratio above zero.
    if (!ReadDouble(m_ratioEdit, 1e-10, 1e10, ratio))
        return false;
    // With a known device the number must lie between 1 and its channel count: 1 to 8 for eight
    // channels. The max keeps the range valid for a device with no channels, where only 1 passes.
    // A count of -1 means no known device, and then the whole int range is allowed.
    const bool channelOk = m_channelCount >= 0 ? ReadInt(m_channelEdit, 1, std::max(m_channelCount, 1), channel)
                                               : ReadInt(m_channelEdit, INT_MIN, INT_MAX, channel);
    if (!channelOk || !ReadText(m_nameEdit, 4, name) || !ReadText(m_formulaEdit, 255, formula))
        return false;
    m_ratio = ratio;
    m_channel = channel;
    m_name = name;
    m_formula = formula;
    m_type = m_single->isChecked() ? 1 : 0;
    return true;
}

// The formula's channel numbers are checked only for a linear combination and only when the
// channel count is known. On refusal the dialog stays open with the formula focused; the members
// already hold what was read, but the caller stores them only after OK.
void CPrinterTraceCfg::accept()
{
    if (!FromControls())
        return;
    // Channel 0 or below would index the sample before its first value.
    if (m_channelCount >= 0 && m_type == 0 && !FormulaChannelsExist(m_formula, m_channelCount)) {
        char text[128];
        std::snprintf(text, sizeof text, "Max. channel for this device is %d\nPlease check your formula",
                      m_channelCount);
        AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
        FocusControl(m_formulaEdit);
        return;
    }
    QDialog::accept();
}

// ---------------------------------------------------------------- slot dialog

CPrinterSlotCfg::CPrinterSlotCfg(CPrinterSlot* slot, CPrinter* layout, QWidget* parent)
    : QDialog(parent), m_slot(slot), m_layout(layout)
{
    // Start must follow, once the caller has set the members; it fills the controls and the trace
    // list.
    setWindowTitle(QStringLiteral("Printer Slot Configuration"));
    auto* grid = new QGridLayout;
    m_scalingEdit = AddEdit(grid, 0, QStringLiteral("Horizontal Scaling "));
    m_originEdit = AddEdit(grid, 1, QStringLiteral("Origin  X (cm)"));
    m_widthEdit = AddEdit(grid, 2, QStringLiteral("Width (cm)"));
    m_fixedBox = new QCheckBox(QStringLiteral("Use fixed range"));
    grid->addWidget(m_fixedBox, 3, 0, 1, 2);
    m_minEdit = AddEdit(grid, 4, QStringLiteral("Min:"));
    m_maxEdit = AddEdit(grid, 5, QStringLiteral("Max:"));
    m_positiveLeftBox = new QCheckBox(QStringLiteral("Positive axis left"));
    grid->addWidget(m_positiveLeftBox, 6, 0, 1, 2);

    auto* traces = new QGroupBox(QStringLiteral("Defined Traces"));
    auto* tl = new QVBoxLayout(traces);
    m_list = new QListWidget;
    m_list->setMinimumWidth(420);
    tl->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    m_autoAdd = new QPushButton(QStringLiteral("AUTO ADD TRACE"));
    m_add = new QPushButton(QStringLiteral("ADD  TRACE"));
    m_remove = new QPushButton(QStringLiteral("REMOVE TRACE"));
    m_properties = new QPushButton(QStringLiteral("PROPERTIES"));
    for (QPushButton* b : {m_autoAdd, m_add, m_remove, m_properties}) {
        // Inside a QDialog push buttons are auto-default, so without this the Enter key could
        // press one of them instead of OK.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    tl->addLayout(buttons);
    m_counts = MakeCounts(tl);

    auto* box = new QVBoxLayout(this);
    box->addLayout(grid);
    box->addWidget(traces);
    AddOkCancelButtons(this, box);
    // The default runs the dialog modally. Add and properties go through this function, so
    // replacing it lets both run without a user.
    m_traceRunner = [](CPrinterTraceCfg& dlg) { return dlg.exec(); };
    connect(m_fixedBox, &QCheckBox::clicked, this, [this] {
        m_fixed = m_fixedBox->isChecked() ? 1 : 0;
        EnableControls();
    });
    connect(m_autoAdd, &QPushButton::clicked, this, &CPrinterSlotCfg::OnAutoAddTrace);
    connect(m_add, &QPushButton::clicked, this, &CPrinterSlotCfg::OnAddTrace);
    connect(m_remove, &QPushButton::clicked, this, &CPrinterSlotCfg::OnRemoveTrace);
    connect(m_properties, &QPushButton::clicked, this, &CPrinterSlotCfg::OnProperties);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnProperties(); });
}

// Turns the stored form into the edited form. A range with its larger value first, such as low 50
// and high -10, is shown as Min -10 and Max 50 with the left-axis box ticked; accept turns it
// back.
void CPrinterSlotCfg::Start()
{
    if (m_max < m_min) {
        m_positiveLeft = 1;
        std::swap(m_min, m_max);
    }
    ToControls();
    m_list->clear();
    if (m_slot)
        for (int i = 0; i < m_slot->GetItemCount(); ++i)
            ShowTraceLine(i, true);
    // Each inserted line became the current one, so the selection is moved back to the top.
    if (m_list->count())
        m_list->setCurrentRow(0);
    m_counts.Update(m_layout);
    EnableControls();
}

// Works from the check box, not from m_fixed, so it must run after ToControls. A fixed range uses
// Min, Max and the axis box; otherwise only the scaling applies.
void CPrinterSlotCfg::EnableControls()
{
    const bool fixed = m_fixedBox->isChecked();
    m_scalingEdit->setEnabled(!fixed);
    m_maxEdit->setEnabled(fixed);
    m_minEdit->setEnabled(fixed);
    m_positiveLeftBox->setEnabled(fixed);
}

void CPrinterSlotCfg::ToControls()
{
    ShowDouble(m_scalingEdit, m_scaling);
    m_widthEdit->setText(QString::number(m_width));
    m_originEdit->setText(QString::number(m_origin));
    m_positiveLeftBox->setChecked(m_positiveLeft != 0);
    ShowDouble(m_minEdit, m_min);
    ShowDouble(m_maxEdit, m_max);
    m_fixedBox->setChecked(m_fixed != 0);
}

// Commits all fields together, as in the trace dialog. The origin is read before the width because
// it sets the width's upper bound: origin 20 allows widths 1 to 9, so origin plus width never
// exceeds 29.
bool CPrinterSlotCfg::FromControls()
{
    double scaling = m_scaling, mn = m_min, mx = m_max;
    int width = m_width, origin = m_origin;
    if (!ReadDouble(m_scalingEdit, 1e-10, 1e10, scaling) || !ReadInt(m_originEdit, 0, 28, origin) ||
        !ReadInt(m_widthEdit, 1, 29 - origin, width) || !ReadDouble(m_minEdit, mn) || !ReadDouble(m_maxEdit, mx))
        return false;
    m_scaling = scaling;
    m_origin = origin;
    m_width = width;
    m_min = mn;
    m_max = mx;
    m_positiveLeft = m_positiveLeftBox->isChecked() ? 1 : 0;
    m_fixed = m_fixedBox->isChecked() ? 1 : 0;
    return true;
}

// Orders the two ends first, so it does not matter which field holds the larger number. Equal ends
// would give an empty range, so 5 and 5 become 5 and 15, and with the left-axis box ticked 15 and
// 5.
void CPrinterSlotCfg::accept()
{
    if (!FromControls())
        return;
    const double lo = std::min(m_min, m_max), hi = std::max(m_min, m_max);
    m_min = lo;
    m_max = hi == lo ? lo + 10 : hi;
    if (m_positiveLeft)
        std::swap(m_min, m_max); // the larger value becomes the left end
    ToControls();
    QDialog::accept();
}

// Returns -1 without a layout or an attached device, which the trace dialog takes as an unknown
// count. This differs from 0, a device that has no channels.
int CPrinterSlotCfg::ChannelCount() const
{
    CDevice* device = m_layout ? m_layout->GetAttachedDevice() : nullptr;
    return device ? device->GetChannelCount() : -1;
}

// Inserts a new line or rewrites the one in place, and selects it either way. Rows must stay equal
// to trace positions, since the handlers pass the current row straight to GetTrace and
// RemoveTrace.
void CPrinterSlotCfg::ShowTraceLine(int position, bool insert)
{
    const CPrinterTrace* t = m_slot ? m_slot->GetTrace(position) : nullptr;
    if (!t)
        return;
    const QString text = QString::fromStdString(t->GetText());
    if (insert)
        m_list->insertItem(position, text);
    else if (QListWidgetItem* item = m_list->item(position))
        item->setText(text);
    m_list->setCurrentRow(position);
}

// Looks the trace up again by position under the lock instead of relying on a pointer taken before
// the dialog ran.
void CPrinterSlotCfg::StoreTrace(int position, const CPrinterTraceCfg& dlg)
{
    auto lock = m_layout->Lock();
    CPrinterTrace* t = m_slot->GetTrace(position);
    if (!t)
        return;
    t->factor = dlg.m_ratio;
    // The dialog counts channels from 1 and the trace from 0, so channel 3 on screen is stored as
    // 2. OnProperties adds the 1 back.
    t->channel = dlg.m_channel - 1;
    t->name = dlg.m_name;
    t->formula = dlg.m_formula;
    t->type = dlg.m_type;
}

// The list and the counts are touched only after OK, so cancelling needs no more than deleting the
// new trace.
void CPrinterSlotCfg::OnAddTrace()
{
    if (!m_layout || !m_slot)
        return;
    if (m_layout->GetTraceCountAllDevices() >= kLimit) {
        AfxMessageBox(kPrinterLimitText, MB_OK | MB_ICONINFORMATION);
        return;
    }
    const CPrinterTrace* added;
    int position;
    {
        // This block ends the lock before the modal dialog opens, so it is not held while the user
        // types. The position is taken inside it, together with the insertion.
        auto lock = m_layout->Lock();
        added = m_slot->AddTrace(CPrinterTrace());
        position = added->index;
    }
    CPrinterTraceCfg dlg(ChannelCount(), this);
    // Starts from the ratio last accepted in a trace dialog, which saves retyping it for similar
    // traces.
    dlg.m_ratio = GetLastTraceRatio();
    dlg.m_channel = 1;
    dlg.m_formula = added->formula;
    dlg.m_type = added->type;
    dlg.ToControls();
    if (m_traceRunner(dlg) != QDialog::Accepted) {
        auto lock = m_layout->Lock();
        m_slot->DeleteTrace(added);
        return;
    }
    StoreTrace(position, dlg);
    SetLastTraceRatio(dlg.m_ratio);
    ShowTraceLine(position, true);
    m_counts.Update(m_layout);
}

// With no line selected the row is -1, and without a trace at that row nothing opens. Cancelling
// leaves the trace as it was, because the dialog works on copies of its values.
void CPrinterSlotCfg::OnProperties()
{
    const int row = m_list->currentRow();
    const CPrinterTrace* t = m_slot ? m_slot->GetTrace(row) : nullptr;
    if (!t)
        return;
    CPrinterTraceCfg dlg(ChannelCount(), this);
    dlg.m_ratio = t->factor;
    dlg.m_channel = t->channel + 1;
    dlg.m_name = t->name;
    dlg.m_formula = t->formula;
    dlg.m_type = t->type;
    dlg.ToControls();
    if (m_traceRunner(dlg) != QDialog::Accepted)
        return;
    StoreTrace(row, dlg);
    SetLastTraceRatio(dlg.m_ratio);
    ShowTraceLine(row, false);
    m_counts.Update(m_layout);
}

void CPrinterSlotCfg::OnRemoveTrace()
{
    const int row = m_list->currentRow();
    if (row >= 0 && m_slot && m_layout) {
        {
            auto lock = m_layout->Lock();
            m_slot->RemoveTrace(row);
        }
        // takeItem hands the item over to the caller, so it must be deleted here. The trace goes
        // first, then its line, which keeps rows and positions in step.
        delete m_list->takeItem(row);
        SelectAfterRemoval(m_list, row);
    }
    m_counts.Update(m_layout);
}

// Adds one single trace per device channel to this slot, without opening the trace dialog. An
// unknown or zero channel count adds nothing.
void CPrinterSlotCfg::OnAutoAddTrace()
{
    const int channels = ChannelCount();
    if (!m_layout || !m_slot || channels <= 0)
        return;
    for (int i = 0; i < channels; ++i) {
        // Tested on each pass because each pass adds a trace. With 30 traces in use and four
        // channels, two are added before the message ends the loop, and those two stay.
        if (m_layout->GetTraceCountAllDevices() >= kLimit) {
            AfxMessageBox(kPrinterLimitText, MB_OK | MB_ICONINFORMATION);
            return;
        }
        CPrinterTrace trace;
        trace.channel = i;
        trace.factor = GetLastTraceRatio();
        int position;
        {
            auto lock = m_layout->Lock();
            position = m_slot->AddTrace(trace)->index;
        }
        ShowTraceLine(position, true);
        m_counts.Update(m_layout);
    }
}

// ---------------------------------------------------------------- layout dialog

CPrinterCfg::CPrinterCfg(CPrinter* layout, QWidget* parent) : QDialog(parent), m_layout(layout)
{
    // FINISH is the only closing button and leads to accept. Start must be called before the
    // dialog runs, after m_plotSlotSeparators is set.
    setWindowTitle(QStringLiteral("Printer Configuration"));
    auto* group = new QGroupBox(QStringLiteral("defined slots"));
    auto* gl = new QVBoxLayout(group);
    m_list = new QListWidget;
    m_list->setMinimumWidth(420);
    gl->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    m_autoAdd = new QPushButton(QStringLiteral("AUTO ADD SLOT"));
    m_add = new QPushButton(QStringLiteral("ADD  SLOT"));
    m_remove = new QPushButton(QStringLiteral("REMOVE  SLOT"));
    m_properties = new QPushButton(QStringLiteral("PROPERTIES"));
    for (QPushButton* b : {m_autoAdd, m_add, m_remove, m_properties}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    gl->addLayout(buttons);
    m_counts = MakeCounts(gl);
    m_separatorsBox = new QCheckBox(QStringLiteral("Plot slot separators (Prinrex / Epson only)"));
    m_finish = new QPushButton(QStringLiteral("FINISH"));
    m_finish->setDefault(true);

    auto* box = new QVBoxLayout(this);
    box->addWidget(group);
    box->addWidget(m_separatorsBox);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_finish);
    box->addLayout(bottom);
    m_slotRunner = [](CPrinterSlotCfg& dlg) { return dlg.exec(); };
    connect(m_finish, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_autoAdd, &QPushButton::clicked, this, &CPrinterCfg::OnAutoAddSlot);
    connect(m_add, &QPushButton::clicked, this, &CPrinterCfg::OnAddSlot);
    connect(m_remove, &QPushButton::clicked, this, &CPrinterCfg::OnRemoveSlot);
    connect(m_properties, &QPushButton::clicked, this, &CPrinterCfg::OnProperties);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnProperties(); });
}

// Adding the lines leaves the last one selected, so the first is chosen afterwards.
void CPrinterCfg::Start()
{
    m_separatorsBox->setChecked(m_plotSlotSeparators != 0);
    m_list->clear();
    if (m_layout)
        for (int i = 0; i < m_layout->GetSlotCount(); ++i)
            ShowSlotLine(i, true);
    if (m_list->count())
        m_list->setCurrentRow(0);
    m_counts.Update(m_layout);
}

void CPrinterCfg::accept()
{
    m_plotSlotSeparators = m_separatorsBox->isChecked() ? 1 : 0;
    QDialog::accept();
}

// The last slot in the list decides; with no slots left, the scaling from the last accepted slot
// dialog does, and without a layout it is 1.0.
double CPrinterCfg::GetLastScaling() const
{
    if (!m_layout || m_layout->GetSlotCount() == 0)
        return m_layout ? m_layout->m_rememberedScaling : 1.0;
    return m_layout->m_slots.back().scale;
}

// Uses m_layout unchecked, so callers test it first. Either count reaching the limit refuses a new
// slot, even when only the traces are used up.
bool CPrinterCfg::LimitOk() const
{
    if (m_layout->GetTraceCountAllDevices() >= kLimit || m_layout->GetSlotCountAllDevices() >= kLimit) {
        AfxMessageBox(kPrinterLimitText, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    return true;
}

// Informs only: the overlapping slots stay in the layout as they are.
void CPrinterCfg::WarnOverlap() const
{
    if (m_layout && m_layout->HasOverlappingSlots())
        AfxMessageBox(kPrinterOverlapText, MB_OK | MB_ICONINFORMATION);
}

void CPrinterCfg::ShowSlotLine(int position, bool insert)
{
    const CPrinterSlot* s = m_layout ? m_layout->GetSlot(position) : nullptr;
    if (!s)
        return;
    const QString text = QString::fromStdString(s->GetText());
    if (insert)
        m_list->insertItem(position, text);
    else if (QListWidgetItem* item = m_list->item(position))
        item->setText(text);
    m_list->setCurrentRow(position);
}

void CPrinterCfg::OnAddSlot()
{
    if (!m_layout || !LimitOk())
        return;
    // Offered before the new slot joins the list, so it is the last slot's scaling.
    const double last = GetLastScaling();
    // The slot joins the layout before its dialog opens, because the trace buttons in that dialog
    // work on this live slot.
    CPrinterSlot* slot = m_layout->AddSlot();
    const int position = slot->index;
    CPrinterSlotCfg dlg(slot, m_layout, this);
    dlg.m_scaling = last;
    dlg.m_width = slot->width;
    dlg.m_origin = slot->firstColumn;
    dlg.m_max = slot->high;
    dlg.m_min = slot->low;
    // The slot's centre field carries the dialog's fixed-range flag, and low and high carry the
    // left and right ends, so low may be the larger one.
    dlg.m_fixed = slot->centre;
    dlg.Start();
    if (m_slotRunner(dlg) != QDialog::Accepted) {
        // The counts are refreshed even on cancel, since they cover slots and traces and the
        // deleted slot may have gained traces meanwhile.
        m_layout->DeleteSlot(slot);
        m_counts.Update(m_layout);
        return;
    }
    m_layout->m_rememberedScaling = dlg.m_scaling;
    {
        // One lock covers all the fields, so the chart cannot see a new width with an old origin.
        // It ends before the list is updated and the overlap message waits for the user.
        auto lock = m_layout->Lock();
        slot->width = dlg.m_width;
        slot->firstColumn = dlg.m_origin;
        slot->high = dlg.m_max;
        slot->low = dlg.m_min;
        slot->centre = dlg.m_fixed;
        slot->SetScaling(m_layout->m_rememberedScaling);
        slot->attached = 1;
    }
    ShowSlotLine(position, true);
    m_counts.Update(m_layout);
    WarnOverlap();
}

void CPrinterCfg::OnProperties()
{
    const int row = m_list->currentRow();
    CPrinterSlot* slot = m_layout ? m_layout->GetSlot(row) : nullptr;
    if (!slot)
        return;
    CPrinterSlotCfg dlg(slot, m_layout, this);
    dlg.m_width = slot->width;
    dlg.m_scaling = slot->scale;
    dlg.m_origin = slot->firstColumn;
    dlg.m_fixed = slot->centre;
    dlg.m_max = slot->high;
    dlg.m_min = slot->low;
    dlg.Start();
    if (m_slotRunner(dlg) == QDialog::Accepted) {
        m_layout->m_rememberedScaling = dlg.m_scaling;
        auto lock = m_layout->Lock();
        slot->SetScaling(dlg.m_scaling);
        slot->high = dlg.m_max;
        slot->low = dlg.m_min;
        slot->width = dlg.m_width;
        slot->firstColumn = dlg.m_origin;
        slot->centre = dlg.m_fixed;
    }
    // Runs after cancel as well, because traces added or removed in the slot dialog are already in
    // the layout.
    ShowSlotLine(row, false);
    m_counts.Update(m_layout);
    WarnOverlap();
}

// The layout and the list are changed with the same row number, and the selection then moves to a
// neighbouring line. With nothing selected only the counts are refreshed.
void CPrinterCfg::OnRemoveSlot()
{
    const int row = m_list->currentRow();
    if (row >= 0 && m_layout) {
        m_layout->RemoveSlot(row);
        delete m_list->takeItem(row);
        SelectAfterRemoval(m_list, row);
    }
    m_counts.Update(m_layout);
}

void CPrinterCfg::OnAutoAddSlot()
{
    CDevice* device = m_layout ? m_layout->GetAttachedDevice() : nullptr;
    if (!device)
        return;
    // Read once before the loop, so all the new slots get the same scaling.
    const double s = GetLastScaling();
    for (int c = 0; c < device->GetChannelCount(); ++c) {
        if (!LimitOk())
            return;
        // The slot is completed with its trace before it joins the layout, so it is never there
        // half filled.
        CPrinterSlot slot;
        slot.width = 1;
        // Slots of width 1 are laid side by side in columns 0 to 18, then start again at 0: the
        // slot added when 18 exist gets column 18, the next one column 0. Slots can therefore
        // share a column, which the final overlap check reports.
        slot.firstColumn = m_layout->GetSlotCount() % 19;
        slot.SetScaling(s);
        slot.attached = 1;
        CPrinterTrace trace;
        trace.channel = c;
        slot.AddTrace(trace);
        const int position = m_layout->AddSlot(slot)->index;
        ShowSlotLine(position, true);
        m_counts.Update(m_layout);
    }
    WarnOverlap();
}

// Returns 0 when the dialog is closed without FINISH, and then plotSlotSeparators keeps its value.
// Slot and trace edits are already in the layout by that time and remain.
int RunPrinterCfgDialog(CPrinter& layout, int& plotSlotSeparators)
{
    CPrinterCfg dlg(&layout, QApplication::activeWindow());
    dlg.m_plotSlotSeparators = plotSlotSeparators;
    dlg.Start();
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    plotSlotSeparators = dlg.m_plotSlotSeparators;
    return 1;
}
