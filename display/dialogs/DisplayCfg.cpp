/*
 * Lists the slots of a chart window and changes them directly in that window. List row i stands
 * for slot i, and the handlers find the slot to act on by the current row, so each of them must
 * keep both in step. Work that adds or deletes slots runs under the drawing lock; some steps also
 * take the window's slot mutex, and where both are needed the drawing lock comes first. Closing
 * the dialog undoes nothing.
 */
#include "DisplayCfg.h"

#include "SlotCfg.h"
#include "devices/Device.h"
#include "display/Slot.h"
#include "display/SlotEx.h"
#include "display/SlotWnd.h"
#include "display/Trace.h"
#include "instruments/NumericInstruments.h"
#include "instruments/gps/Gyro.h"
#include "instruments/timing/EventMarkDevice.h"
#include "platform/ui/StringDecode.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <mutex>

namespace {

// Slot lists change only while the drawing threads stand still.
std::unique_lock<std::recursive_mutex> LockDrawing(CSlotWnd& wnd)
{
    // The caller must keep the returned lock in a variable for as long as the slots are being
    // changed, since a dropped result unlocks at once. A window without a view or a view without a
    // lock yields an empty lock that holds nothing.
    CChartViewBase* view = wnd.GetView();
    std::recursive_mutex* m = view ? view->GetDrawingLock() : nullptr;
    return m ? std::unique_lock<std::recursive_mutex>(*m) : std::unique_lock<std::recursive_mutex>();
}

// Devices whose values read better as numbers than as curves.
bool ShowsDigits(CDevice* device)
{
    return dynamic_cast<CEventMarkDevice*>(device) || dynamic_cast<CSerialEventMark*>(device) ||
           dynamic_cast<CCableDevice*>(device) || dynamic_cast<CGyro*>(device);
}

// The index counts from 0 and the name from 1: index 0 gives "SLOT1".
std::string SlotName(int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "SLOT%d", index + 1);
    return name;
}

} // namespace

CDisplayCfg::CDisplayCfg(CSlotWnd& wnd, CDevice* device, QWidget* parent) : QDialog(parent), m_wnd(wnd), m_device(device)
{
    setWindowTitle(tr("Display Configuration"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("defined slots")));
    m_list = new QListWidget;
    m_list->setMinimumWidth(420);
    layout->addWidget(m_list);
    auto* row1 = new QHBoxLayout;
    auto* row2 = new QHBoxLayout;
    const char* texts[] = {"ADD  SLOT", "AUTO ADD SLOT", "REMOVE  SLOT", "PROPERTIES",
                           "WINDOW SETUP", "EQUALIZE SLOTS", "FINISH"};
    // The untranslated text becomes the object name by which Button() finds the button, so the
    // lookups below must match it exactly, double spaces included. With autoDefault off, Enter
    // does not press one of these buttons.
    for (int i = 0; i < 7; ++i) {
        auto* b = new QPushButton(tr(texts[i]));
        b->setObjectName(texts[i]);
        b->setAutoDefault(false);
        (i < 4 ? row1 : row2)->addWidget(b);
    }
    // Adding the rows to the dialog's layout makes the buttons its children; before that, Button()
    // could not find them.
    layout->addLayout(row1);
    layout->addLayout(row2);
    connect(Button("ADD  SLOT"), &QPushButton::clicked, this, &CDisplayCfg::OnAddSlot);
    connect(Button("AUTO ADD SLOT"), &QPushButton::clicked, this, &CDisplayCfg::OnAutoAddSlot);
    connect(Button("REMOVE  SLOT"), &QPushButton::clicked, this, &CDisplayCfg::OnRemoveSlot);
    connect(Button("PROPERTIES"), &QPushButton::clicked, this, &CDisplayCfg::OnProperties);
    connect(Button("WINDOW SETUP"), &QPushButton::clicked, this, &CDisplayCfg::OnWindowSetup);
    connect(Button("EQUALIZE SLOTS"), &QPushButton::clicked, this, &CDisplayCfg::OnEqualize);
    connect(Button("FINISH"), &QPushButton::clicked, this, &QDialog::accept);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CDisplayCfg::OnProperties);
    FillList();
}

QPushButton* CDisplayCfg::Button(const QString& text) const { return findChild<QPushButton*>(text); }

void CDisplayCfg::FillList()
{
    m_list->clear();
    for (int i = 0; i < m_wnd.GetSlotCount(); ++i)
        m_list->addItem(DecodeCoreText(m_wnd.GetSlot(i)->GetDescription()));
    if (m_list->count())
        m_list->setCurrentRow(0);
}

int CDisplayCfg::RunSlot(CSlotCfg& dlg) { return m_slotRunner ? m_slotRunner(dlg) : dlg.exec(); }

void CDisplayCfg::OnAddSlot()
{
    const int before = m_wnd.GetSlotCount();
    CSlot* last = before ? m_wnd.GetSlot(before - 1) : nullptr;
    // A new slot takes its scales from the last one, or from the window and device if there is
    // none. The slot keeps its time span in milliseconds and the dialog uses seconds, so 2500
    // becomes 2.5.
    const double range = last ? last->GetDataRange() : m_wnd.GetDefaultDataRange();
    const double spanS = last ? last->GetTimeSpan() / 1000.0
                              : (m_device ? m_device->GetMaxDataRate() : m_wnd.GetDefaultTimeSpan() / 1000.0);
    auto* slot = new CSlotEx;
    {
        // The slot joins the window before the user has confirmed it, so a refused dialog has to
        // delete it again. The lock is released before the dialog runs, or drawing would stand
        // still while it is open.
        auto lock = LockDrawing(m_wnd);
        m_wnd.AddSlot(slot);
    }
    CSlotCfg dlg(slot, this);
    dlg.m_name = SlotName(before);
    dlg.m_dataScaling = range;
    dlg.m_timeScalingS = spanS;
    dlg.ToControls();
    if (RunSlot(dlg) != QDialog::Accepted) {
        auto lock = LockDrawing(m_wnd);
        delete slot; // leaves the window
        return;
    }
    ApplySlotCfg(dlg, &m_wnd);
    m_list->addItem(DecodeCoreText(slot->GetDescription()));
    m_list->setCurrentRow(m_list->count() - 1);
}

void CDisplayCfg::OnAutoAddSlot()
{
    if (!m_device)
        return;
    const int channels = m_device->GetChannelCount();
    const bool digits = ShowsDigits(m_device);
    {
        // Both locks cover the whole loop, so the slots, their settings and their traces are put
        // in place as one change. They are released before RefreshSlots().
        auto drawing = LockDrawing(m_wnd);
        std::lock_guard lock(m_wnd.GetSlotMutex());
        for (int i = 0; i < channels; ++i) {
            const int count = m_wnd.GetSlotCount();
            // The last slot is looked up anew for each channel. In an empty window the first new
            // slot gets the default range and the device's value times 1000, so 2 gives 2000 ms;
            // the following slots copy these from the one before.
            CSlot* last = count ? m_wnd.GetSlot(count - 1) : nullptr;
            const double range = last ? last->GetDataRange() : m_wnd.GetDefaultDataRange();
            const double spanMs = last ? last->GetTimeSpan() : m_device->GetMaxDataRate() * 1000.0;
            auto* slot = new CSlotEx;
            std::string name;
            if (!m_device->GetChannelName(i, name) || name.empty())
                name = SlotName(count);
            slot->SetName(name);
            slot->SetTimeSpan(spanMs);
            slot->SetDataScale(range);
            m_wnd.AddSlot(slot);
            if (digits)
                slot->SetDigitalMode(1, 0, 1);
            auto* trace = new CTrace;
            trace->SetChannel(i);
            trace->SetColor(GetLastTraceColor());
            trace->SetRatio(GetLastTraceRatio());
            trace->SetActive(1);
            slot->AddTrace(trace);
            m_list->addItem(DecodeCoreText(slot->GetDescription()));
        }
    }
    m_wnd.RefreshSlots();
}

void CDisplayCfg::OnRemoveSlot()
{
    const int row = m_list->currentRow();
    CSlot* slot = m_wnd.GetSlot(row);
    if (!slot)
        return;
    {
        auto lock = LockDrawing(m_wnd);
        delete slot; // leaves the window
    }
    m_wnd.RefreshSlots();
    // takeItem() hands the item over to the caller, who must delete it.
    delete m_list->takeItem(row);
    // The selection stays at the same row, now the next slot, or moves to the new last one: after
    // removing row 3 of rows 0 to 3, row 2 is selected.
    if (m_list->count())
        m_list->setCurrentRow(std::min(row, m_list->count() - 1));
}

void CDisplayCfg::OnProperties()
{
    const int row = m_list->currentRow();
    CSlot* slot = m_wnd.GetSlot(row);
    if (!slot)
        return;
    CSlotCfg dlg(slot, this);
    if (RunSlot(dlg) != QDialog::Accepted)
        return;
    ApplySlotCfg(dlg, &m_wnd);
    // under one time scale every line may have changed
    for (int i = 0; i < m_wnd.GetSlotCount() && i < m_list->count(); ++i)
        m_list->item(i)->setText(DecodeCoreText(m_wnd.GetSlot(i)->GetDescription()));
}

void CDisplayCfg::OnWindowSetup()
{
    const int sameBefore = m_wnd.GetSameTimeScale();
    const int ok = m_propertiesRunner ? m_propertiesRunner(m_wnd) : m_wnd.EditProperties();
    if (!ok)
        return;
    // The spans are levelled only when the common time scale has just been switched on; if it was
    // on before, they are left as they are.
    if (m_wnd.GetSameTimeScale() && !sameBefore) {
        std::lock_guard lock(m_wnd.GetSlotMutex());
        for (int i = 0; i < m_wnd.GetSlotCount(); ++i)
            m_wnd.GetSlot(i)->SetTimeSpan(m_wnd.GetDefaultTimeSpan());
    }
    m_wnd.RefreshSlots();
    FillList();
}

void CDisplayCfg::OnEqualize()
{
    {
        std::lock_guard lock(m_wnd.GetSlotMutex());
        m_wnd.ResetBorders();
    }
    m_wnd.RefreshSlots();
}

// The result is 1 however the dialog was closed, because its changes are already in the window.
int RunDisplayCfg(CSlotWnd& wnd, CDevice* device)
{
    CDisplayCfg dlg(wnd, device, QApplication::activeWindow());
    dlg.exec();
    return 1;
}
