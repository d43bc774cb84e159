/*
 * Edits a chart slot: its scales, grid, fixed range, digital display and traces. CSlotCfg copies
 * the slot's settings into its own members, shows them, and reads them back on OK; ApplySlotCfg
 * then writes them to the slot and its window. The grid and fixed range sub-dialogs work on those
 * copies, so their changes also wait for ApplySlotCfg. Traces are different: adding, editing or
 * removing one changes the slot at once, and Cancel does not undo it. Changes to the live slot are
 * made under the window's slot mutex because other threads draw from it.
 */
#include "SlotCfg.h"

#include "TraceCfg.h"
#include "devices/Device.h"
#include "devices/SurveyContext.h"
#include "display/Slot.h"
#include "display/SlotWnd.h"
#include "display/Trace.h"
#include "display/controls/ColorBtn.h"
#include "platform/ui/DialogExchange.h"
#include "platform/ui/StringDecode.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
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
#include <cmath>
#include <mutex>

// Returns false and leaves the colour alone when the user cancels the standard dialog. A chooser,
// if given, replaces that dialog and decides the result itself.
bool ChooseColour(COLORREF& colour, QWidget* parent, const ColourChooser& chooser)
{
    if (chooser)
        return chooser(colour, parent);
    const QColor c = QColorDialog::getColor(ToQColor(colour), parent);
    if (!c.isValid())
        return false;
    // Packs red into the low byte, then green, then blue: red 255, green 128, blue 0 gives
    // 0x0080FF.
    colour = static_cast<COLORREF>(c.red() | (c.green() << 8) | (c.blue() << 16));
    return true;
}

namespace {

QLineEdit* AddEdit(QGridLayout* grid, int row, const QString& label, int column = 0)
{
    auto* edit = new QLineEdit;
    grid->addWidget(new QLabel(label), row, column);
    grid->addWidget(edit, row, column + 1);
    return edit;
}

CDevice* DeviceOf(CSlot* slot)
{
    return slot && slot->GetOwner() ? slot->GetOwner()->GetDevice() : nullptr;
}

// The drawing threads walk a slot's traces holding the window's slot mutex,
// so the trace list changes under it too (then the slot's drawing mutex).
std::unique_lock<CCriticalSection> LockTraceList(CSlot* slot)
{
    CSlotWnd* w = slot ? slot->GetOwner() : nullptr;
    // Without a window the returned lock is empty and owns nothing, so callers can hold it in the
    // same way in both cases.
    return w ? std::unique_lock<CCriticalSection>(w->GetSlotMutex()) : std::unique_lock<CCriticalSection>();
}

void RepaintSlot(CSlot* slot)
{
    if (!slot)
        return;
    {
        // The inner scope releases the slot mutex before the view is told to repaint, so the view
        // is not called with it held.
        auto listLock = LockTraceList(slot);
        slot->InvalidateLayout();
    }
    if (CSlotWnd* w = slot->GetOwner())
        if (CChartViewBase* view = w->GetView())
            view->InvalidateView();
}

} // namespace

// --- grid

CGridCfg::CGridCfg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Gridlines for slot"));
    auto* grid = new QGridLayout;
    m_timeBox = new QCheckBox(tr("Time"));
    grid->addWidget(m_timeBox, 0, 0);
    m_timeEdit = AddEdit(grid, 0, tr("Interval, s:"), 1);
    m_dataBox = new QCheckBox(tr("Data"));
    grid->addWidget(m_dataBox, 1, 0);
    m_dataEdit = AddEdit(grid, 1, tr("Interval:"), 1);
    m_colourButton = new QPushButton(tr("Grid color..."));
    m_swatch = new CColorStatic;
    m_swatch->setMinimumSize(40, 20);
    grid->addWidget(m_colourButton, 2, 0);
    grid->addWidget(m_swatch, 2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    AddOkCancelButtons(this, layout);
    connect(m_timeBox, &QCheckBox::toggled, this, &CGridCfg::UpdateEnabled);
    connect(m_dataBox, &QCheckBox::toggled, this, &CGridCfg::UpdateEnabled);
    connect(m_colourButton, &QPushButton::clicked, this, [this] {
        if (ChooseColour(m_colour, this, m_colourChooser)) {
            m_swatch->m_color = m_colour;
            m_swatch->update();
        }
    });
    ToControls();
}

void CGridCfg::UpdateEnabled()
{
    m_timeEdit->setEnabled(m_timeBox->isChecked() && !IsPlaybackMode());
    m_dataEdit->setEnabled(m_dataBox->isChecked());
}

void CGridCfg::ToControls()
{
    m_timeBox->setChecked(m_timeOn != 0);
    m_dataBox->setChecked(m_dataOn != 0);
    ShowDouble(m_timeEdit, m_timeStepS);
    ShowDouble(m_dataEdit, m_dataStep);
    m_swatch->m_color = m_colour;
    UpdateEnabled();
}

// Both numbers are read into locals and stored together, so a bad second field does not leave the
// first one changed. The steps are read even when their boxes are clear.
bool CGridCfg::FromControls()
{
    double t = m_timeStepS, d = m_dataStep;
    if (!ReadDouble(m_timeEdit, 0, 100000, t) || !ReadDouble(m_dataEdit, 0, 1000000, d))
        return false;
    m_timeStepS = t;
    m_dataStep = d;
    m_timeOn = m_timeBox->isChecked() ? 1 : 0;
    m_dataOn = m_dataBox->isChecked() ? 1 : 0;
    return true;
}

void CGridCfg::done(int result)
{
    // Returning without calling the base class keeps the dialog open, so the user can correct the
    // bad field.
    if (result == Accepted && !FromControls())
        return;
    QDialog::done(result);
}

// --- fixed range

CFixedRangeDlg::CFixedRangeDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Fixed slot range"));
    auto* grid = new QGridLayout;
    m_useBox = new QCheckBox(tr("Use fixed range for a slot"));
    grid->addWidget(m_useBox, 0, 0, 1, 2);
    m_minEdit = AddEdit(grid, 1, tr("Min value:"));
    m_maxEdit = AddEdit(grid, 2, tr("Max. value:"));
    m_positiveBox = new QCheckBox(tr("Positive axis left or down"));
    grid->addWidget(m_positiveBox, 3, 0, 1, 2);
    grid->addWidget(new QLabel(tr("Scaling method:")), 4, 0);
    m_methodList = new QComboBox;
    m_methodList->addItems({tr("Both"), tr("Min.value"), tr("Max. value")});
    grid->addWidget(m_methodList, 4, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    AddOkCancelButtons(this, layout);
    connect(m_useBox, &QCheckBox::toggled, this, &CFixedRangeDlg::UpdateEnabled);
    ToControls();
}

void CFixedRangeDlg::UpdateEnabled()
{
    const bool on = m_useBox->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_minEdit, m_maxEdit, m_positiveBox, m_methodList})
        w->setEnabled(on);
}

// The direction of the axis is carried by the order of the limits. With m_min 10 and m_max -5 the
// pair is swapped, so the fields show -5 and 10 and the positive box is ticked.
void CFixedRangeDlg::ToControls()
{
    double lo = m_min, hi = m_max;
    int positive = m_positive;
    if (hi < lo) {
        std::swap(lo, hi);
        positive = 1;
    }
    m_useBox->setChecked(m_useFixed != 0);
    ShowDouble(m_minEdit, lo);
    ShowDouble(m_maxEdit, hi);
    m_positiveBox->setChecked(positive != 0);
    m_methodList->setCurrentIndex(m_method >= 0 && m_method <= 2 ? m_method : 0);
    UpdateEnabled();
}

// Undoes what ToControls did, and the order matters: sort the limits, widen an empty range, and
// only then reverse the pair if the box is ticked. Entering 5 and 5 with the box ticked gives 5 to
// 15, stored as m_min 15 and m_max 5.
bool CFixedRangeDlg::FromControls()
{
    double lo = m_min, hi = m_max;
    if (!ReadDouble(m_minEdit, lo) || !ReadDouble(m_maxEdit, hi))
        return false;
    if (hi < lo)
        std::swap(lo, hi);
    // Equal limits would leave a range of zero height, and a reversed pair could not be told from
    // a normal one.
    if (hi == lo)
        hi = lo + 10;
    m_positive = m_positiveBox->isChecked() ? 1 : 0;
    // a reversed pair marks the axis that grows left or down
    if (m_positive)
        std::swap(lo, hi);
    m_min = lo;
    m_max = hi;
    m_useFixed = m_useBox->isChecked() ? 1 : 0;
    m_method = m_methodList->currentIndex();
    return true;
}

void CFixedRangeDlg::done(int result)
{
    if (result == Accepted && !FromControls())
        return;
    QDialog::done(result);
}

// --- slot

CSlotCfg::CSlotCfg(CSlot* slot, QWidget* parent) : QDialog(parent), m_slot(slot)
{
    setWindowTitle(tr("Slot Configuration"));
    auto* props = new QGroupBox(tr("Slot Properties"));
    auto* grid = new QGridLayout(props);
    m_nameEdit = AddEdit(grid, 0, tr("Slot Name"));
    m_timeEdit = AddEdit(grid, 1, tr("Time Scaling (s)"));
    m_dataEdit = AddEdit(grid, 2, tr("Data Scaling "));
    m_penEdit = AddEdit(grid, 3, tr("Pen width"));
    m_digitalBox = new QCheckBox(tr("Use digital display only"));
    grid->addWidget(m_digitalBox, 4, 0, 1, 2);
    auto* digital = new QGroupBox(tr("Digital display setup"));
    auto* dl = new QHBoxLayout(digital);
    m_vertical = new QRadioButton(tr("Vertical "));
    m_horizontal = new QRadioButton(tr("Horizontal"));
    dl->addWidget(m_vertical);
    dl->addWidget(m_horizontal);
    grid->addWidget(digital, 5, 0, 1, 2);
    m_digitsEdit = AddEdit(grid, 6, tr("Digits after dot:"));
    m_gridButton = new QPushButton(tr("Grid lines..."));
    m_fixedButton = new QPushButton(tr("Fixed scale..."));
    grid->addWidget(m_gridButton, 7, 0);
    grid->addWidget(m_fixedButton, 7, 1);

    auto* traces = new QGroupBox(tr("Defined Traces For Current Slot"));
    auto* tl = new QVBoxLayout(traces);
    m_traces = new QListWidget;
    tl->addWidget(m_traces);
    auto* tb = new QHBoxLayout;
    for (const char* text : {"AUTO ADD TRACE", "ADD  TRACE", "PROPERTIES", "REMOVE TRACE"}) {
        auto* b = new QPushButton(tr(text));
        // The object name is how Button finds these buttons again, since no member points to them.
        b->setObjectName(text);
        tb->addWidget(b);
    }
    tl->addLayout(tb);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(props);
    top->addWidget(traces, 1);
    layout->addLayout(top);
    AddOkCancelButtons(this, layout);

    connect(m_digitalBox, &QCheckBox::toggled, this, &CSlotCfg::UpdateEnabled);
    connect(m_gridButton, &QPushButton::clicked, this, &CSlotCfg::OnGrid);
    connect(m_fixedButton, &QPushButton::clicked, this, &CSlotCfg::OnFixed);
    connect(Button("AUTO ADD TRACE"), &QPushButton::clicked, this, &CSlotCfg::OnAutoAddTrace);
    connect(Button("ADD  TRACE"), &QPushButton::clicked, this, &CSlotCfg::OnAddTrace);
    connect(Button("PROPERTIES"), &QPushButton::clicked, this, &CSlotCfg::OnTraceProperties);
    connect(Button("REMOVE TRACE"), &QPushButton::clicked, this, &CSlotCfg::OnRemoveTrace);
    connect(m_traces, &QListWidget::itemDoubleClicked, this, &CSlotCfg::OnTraceProperties);
    LoadFromSlot();
    ToControls();
}

// Searches by object name, so the text must match the constructor's list exactly, including the
// two spaces in "ADD  TRACE".
QPushButton* CSlotCfg::Button(const QString& text) const { return findChild<QPushButton*>(text); }

void CSlotCfg::LoadFromSlot()
{
    CSlot* s = m_slot;
    if (!s)
        return;
    // Drawing rewrites the limits of a slot that is not fixed as it draws.
    auto lock = LockTraceList(s);
    m_dataScaling = s->GetDataRange();
    // The slot keeps its span in milliseconds and the dialog works in seconds: 60000 shows as 60.
    // ApplySlotCfg multiplies by 1000 again.
    m_timeScalingS = s->GetTimeSpan() / 1000.0;
    m_name = s->GetName();
    m_penWidth = s->GetTracePenWidth();
    m_digitalOnly = s->IsDigitalOnly();
    m_digitalArrangement = s->IsHorizontalDigits() ? 1 : 0;
    m_digits = s->GetDigits();
    m_limitA = s->GetLimitA();
    m_limitB = s->GetLimitB();
    m_fixedRange = s->IsFixedRange();
    m_fixedMethod = s->GetFixedMethod();
    s->GetGrid(&m_gridColour, &m_dataGridStep, &m_timeGridStepS, &m_dataGridOn, &m_timeGridOn);
}

void CSlotCfg::ToControls()
{
    ShowText(m_nameEdit, m_name);
    ShowDouble(m_timeEdit, m_timeScalingS);
    // With a fixed range the scale follows from the limits: 10 and -5 give 15. UpdateEnabled then
    // disables the field, so FromControls keeps this value.
    if (m_fixedRange)
        m_dataScaling = std::fabs(m_limitA - m_limitB);
    ShowDouble(m_dataEdit, m_dataScaling);
    m_penEdit->setText(QString::number(m_penWidth));
    m_digitsEdit->setText(QString::number(m_digits));
    m_digitalBox->setChecked(m_digitalOnly != 0);
    (m_digitalArrangement ? m_horizontal : m_vertical)->setChecked(true);
    FillTraces();
    UpdateEnabled();
}

void CSlotCfg::UpdateEnabled()
{
    const bool digital = m_digitalBox->isChecked();
    m_vertical->setEnabled(digital);
    m_horizontal->setEnabled(digital);
    m_timeEdit->setEnabled(!digital && !IsPlaybackMode());
    m_dataEdit->setEnabled(!digital && !m_fixedRange);
    m_penEdit->setEnabled(!digital);
    m_gridButton->setEnabled(!digital);
    m_fixedButton->setEnabled(!digital);
}

// Disabled fields are skipped, so a setting that the current mode does not use cannot block OK,
// and its member keeps the old value. Everything is read into locals first; one bad field leaves
// all the members as they were.
bool CSlotCfg::FromControls()
{
    std::string name;
    double t = m_timeScalingS, d = m_dataScaling;
    int pen = m_penWidth, digits = m_digits;
    // The span is checked with or without a device: it is divided by.
    if (!ReadText(m_nameEdit, 255, name) || (m_timeEdit->isEnabled() && !ReadDouble(m_timeEdit, 0.0001, 1000000, t)) ||
        (m_dataEdit->isEnabled() && !ReadDouble(m_dataEdit, 1e-10, 1e10, d)) ||
        (m_penEdit->isEnabled() && !ReadInt(m_penEdit, 1, 5, pen)) || !ReadInt(m_digitsEdit, 0, 100, digits))
        return false;
    m_name = name;
    m_timeScalingS = t;
    m_dataScaling = d;
    m_penWidth = pen;
    m_digits = digits;
    m_digitalOnly = m_digitalBox->isChecked() ? 1 : 0;
    m_digitalArrangement = m_horizontal->isChecked() ? 1 : 0;
    return true;
}

void CSlotCfg::done(int result)
{
    if (result == Accepted && !FromControls())
        return;
    QDialog::done(result);
}

// Row i of the list shows trace i of the slot. The properties and remove handlers use the current
// row as a trace index, so code that changes one must keep the other in step.
void CSlotCfg::FillTraces()
{
    m_traces->clear();
    if (!m_slot)
        return;
    for (int i = 0; i < m_slot->GetTraceCount(); ++i)
        m_traces->addItem(DecodeCoreText(m_slot->GetTrace(i)->GetLabel()));
}

void CSlotCfg::TracesChanged() { RepaintSlot(m_slot); }

int CSlotCfg::RunTrace(CTraceCfg& dlg) { return m_traceRunner ? m_traceRunner(dlg) : dlg.exec(); }

// Adds one active trace for each device channel, all with the colour and ratio last used. Without
// a device it does nothing.
void CSlotCfg::OnAutoAddTrace()
{
    CDevice* device = DeviceOf(m_slot);
    if (!m_slot || !device)
        return;
    const int n = device->GetChannelCount();
    {
        // The list lock is taken before the slot's drawing mutex, here and in the other handlers
        // that need both. Taking them in the opposite order elsewhere could deadlock.
        auto listLock = LockTraceList(m_slot);
        std::lock_guard lock(m_slot->GetDrawMutex());
        for (int i = 0; i < n; ++i) {
            auto* t = new CTrace;
            t->SetChannel(i);
            t->SetColor(GetLastTraceColor());
            t->SetRatio(GetLastTraceRatio());
            t->SetActive(1);
            m_slot->AddTrace(t);
            m_traces->addItem(DecodeCoreText(t->GetLabel()));
            m_traces->setCurrentRow(m_traces->count() - 1);
        }
    }
    TracesChanged();
}

// The new trace joins the slot before its dialog opens, and is deleted again if the user cancels.
// The locks cover only the short changes before and after: held while the dialog runs, they would
// stall the drawing threads until it closed.
void CSlotCfg::OnAddTrace()
{
    if (!m_slot)
        return;
    CDevice* device = DeviceOf(m_slot);
    auto* t = new CTrace;
    {
        auto listLock = LockTraceList(m_slot);
        m_slot->AddTrace(t);
    }
    // A channel count of -1 is passed when the slot has no device.
    CTraceCfg dlg(t, device ? device->GetChannelCount() : -1, this);
    dlg.m_colourChooser = nullptr;
    dlg.m_colour = GetLastTraceColor();
    dlg.m_ratio = GetLastTraceRatio();
    dlg.m_channelNumber = 1;
    // Must follow the assignments above so that the controls show the new values.
    dlg.ToControls();
    if (RunTrace(dlg) != QDialog::Accepted) {
        auto listLock = LockTraceList(m_slot);
        delete t; // leaves the slot
        return;
    }
    {
        auto listLock = LockTraceList(m_slot);
        std::lock_guard lock(m_slot->GetDrawMutex());
        dlg.ApplyToTrace();
    }
    // Remembered only after OK, as the starting colour and ratio of the next new trace.
    SetLastTraceColor(dlg.m_colour);
    SetLastTraceRatio(dlg.m_ratio);
    TracesChanged();
    m_traces->addItem(DecodeCoreText(t->GetLabel()));
    m_traces->setCurrentRow(m_traces->count() - 1);
}

void CSlotCfg::OnTraceProperties()
{
    const int row = m_traces->currentRow();
    CTrace* t = m_slot ? m_slot->GetTrace(row) : nullptr;
    if (!t)
        return;
    CDevice* device = DeviceOf(m_slot);
    CTraceCfg dlg(t, device ? device->GetChannelCount() : -1, this);
    if (RunTrace(dlg) != QDialog::Accepted)
        return;
    {
        // The dialog ran without locks; they are taken only now, when the edited values go into
        // the trace that is being drawn.
        auto listLock = LockTraceList(m_slot);
        std::lock_guard lock(m_slot->GetDrawMutex());
        dlg.ApplyToTrace();
    }
    SetLastTraceColor(dlg.m_colour);
    SetLastTraceRatio(dlg.m_ratio);
    TracesChanged();
    m_traces->item(row)->setText(DecodeCoreText(t->GetLabel()));
}

void CSlotCfg::OnRemoveTrace()
{
    const int row = m_traces->currentRow();
    CTrace* t = m_slot ? m_slot->GetTrace(row) : nullptr;
    if (!t)
        return;
    {
        auto listLock = LockTraceList(m_slot);
        t->SetActive(0);
        delete t; // leaves the slot
    }
    // takeItem removes the row and hands its ownership to the caller, so the item has to be
    // deleted here.
    delete m_traces->takeItem(row);
    // Selects the row that moved up, or the new last one: removing row 2 of three leaves two rows,
    // and min(2, 1) selects row 1.
    if (m_traces->count())
        m_traces->setCurrentRow(std::min(row, m_traces->count() - 1));
    TracesChanged();
}

namespace {

// Runs a sub-dialog over some of the slot dialog's values: exchange(dlg, false)
// shows them, exchange(dlg, true) takes them back once the user accepts.
template <class Dlg, class Exchange>
bool RunValuesDialog(Dlg& dlg, const std::function<int(Dlg&)>& runner, Exchange exchange)
{
    exchange(dlg, false);
    // The sub-dialog's constructor already filled its controls from its default members, so they
    // must be filled again after the exchange.
    dlg.ToControls();
    if ((runner ? runner(dlg) : dlg.exec()) != QDialog::Accepted)
        return false;
    exchange(dlg, true);
    return true;
}

// Copies one value in the direction given by back, so each pair of members is named once for both
// ways.
template <class T>
void Exchange(T& mine, T& shown, bool back)
{
    if (back)
        mine = shown;
    else
        shown = mine;
}

} // namespace

void CSlotCfg::OnGrid()
{
    CGridCfg dlg(this);
    RunValuesDialog(dlg, m_gridRunner, [this](CGridCfg& d, bool back) {
        Exchange(m_gridColour, d.m_colour, back);
        Exchange(m_dataGridOn, d.m_dataOn, back);
        Exchange(m_timeGridOn, d.m_timeOn, back);
        Exchange(m_dataGridStep, d.m_dataStep, back);
        Exchange(m_timeGridStepS, d.m_timeStepS, back);
    });
}

// Limit A pairs with the maximum and B with the minimum, whichever is larger. The positive flag is
// not exchanged because the order carries it: A -5 and B 10 open as min 10, max -5, which the
// dialog shows as -5 to 10 with the box ticked.
void CSlotCfg::OnFixed()
{
    CFixedRangeDlg dlg(this);
    const bool accepted = RunValuesDialog(dlg, m_fixedRunner, [this](CFixedRangeDlg& d, bool back) {
        Exchange(m_limitA, d.m_max, back);
        Exchange(m_limitB, d.m_min, back);
        Exchange(m_fixedRange, d.m_useFixed, back);
        Exchange(m_fixedMethod, d.m_method, back);
    });
    if (!accepted)
        return;
    // The scale is the height of the new range, so -5 and 10 give 15, whichever way the axis runs.
    m_dataScaling = std::fabs(m_limitA - m_limitB);
    ShowDouble(m_dataEdit, m_dataScaling);
    UpdateEnabled();
}

// Writes the dialog's members to the slot, so it belongs after the dialog was accepted. The window
// may be null; then the slot alone is changed, with no lock taken and no refresh.
void ApplySlotCfg(CSlotCfg& dlg, CSlotWnd* wnd)
{
    CSlot* s = dlg.m_slot;
    if (!s)
        return;
    const double spanMs = dlg.m_timeScalingS * 1000.0;
    {
        std::unique_lock<CCriticalSection> lock;
        if (wnd)
            lock = std::unique_lock<CCriticalSection>(wnd->GetSlotMutex());
        if (wnd) {
            // Windows that keep one time scale give the new span to their other slots too; the
            // edited slot gets its own below.
            if (wnd->GetSameTimeScale())
                for (int i = 0; i < wnd->GetSlotCount(); ++i)
                    if (wnd->GetSlot(i) != s)
                        wnd->GetSlot(i)->SetTimeSpan(spanMs);
            // The new scales also become the window's defaults.
            wnd->SetDefaultDataRange(dlg.m_dataScaling);
            wnd->SetDefaultTimeSpan(spanMs);
        }
        s->SetTimeSpan(spanMs);
        s->SetDataScale(dlg.m_dataScaling);
        s->SetName(dlg.m_name);
        s->SetTracePenWidth(dlg.m_penWidth);
        s->SetDigitalMode(dlg.m_digitalOnly, dlg.m_digitalArrangement, 1);
        s->SetGrid(dlg.m_gridColour, dlg.m_dataGridStep, dlg.m_timeGridStepS, dlg.m_dataGridOn, dlg.m_timeGridOn);
        s->SetDigits(dlg.m_digits);
        s->SetFixedRange(dlg.m_fixedRange, dlg.m_limitA, dlg.m_limitB, dlg.m_fixedMethod);
    }
    // Called after the scope above has released the slot mutex.
    if (wnd)
        wnd->RefreshSlots();
}
