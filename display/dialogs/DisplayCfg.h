#pragma once
// "Display Configuration": the slots of one chart window. Slots are added and
// removed at once, under the chart view's drawing lock, so the window shows
// each change while the dialog is open. UI thread only.
#include <QDialog>
#include <functional>

class CDevice;
class CSlot;
class CSlotCfg;
class CSlotWnd;
class QListWidget;
class QPushButton;

class CDisplayCfg : public QDialog
{
    Q_OBJECT
public:
    // device: the device the window shows, or null.
    CDisplayCfg(CSlotWnd& wnd, CDevice* device, QWidget* parent = nullptr);

    // Runs the slot dialog (tests answer for the user): its exec result.
    std::function<int(CSlotCfg&)> m_slotRunner;
    // The window's properties dialog: 1 on OK (null: the window's own).
    std::function<int(CSlotWnd&)> m_propertiesRunner;

    QListWidget* SlotList() const { return m_list; }
    QPushButton* Button(const QString& text) const;

    void OnAddSlot();
    void OnAutoAddSlot();
    void OnRemoveSlot();
    void OnProperties();
    void OnWindowSetup();
    void OnEqualize();

private:
    void FillList();
    int RunSlot(CSlotCfg& dlg);

    CSlotWnd& m_wnd;
    CDevice* m_device = nullptr;
    QListWidget* m_list = nullptr;
};

// The dialog on a window: 1 when it was shown.
int RunDisplayCfg(CSlotWnd& wnd, CDevice* device);
