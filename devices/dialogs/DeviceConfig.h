#pragma once
// The device configuration dialog: the survey's device list built from the
// catalogue (add, configure, remove, terminal), or, with the display
// template, the device's display and printer slots. UI thread only.
#include <QDialog>

class CDevice;
class CDeviceArray;
class QListWidget;
class QPushButton;

class CDeviceConfig : public QDialog
{
public:
    static constexpr int IDD_INPUT_DEVICES = 132;
    static constexpr int IDD_DISPLAYS = 299;

    CDeviceConfig(CDeviceArray* survey, int templateId, QWidget* parent = nullptr);

    // IDOK when anything was changed, else IDCANCEL.
    int DoModal();
    void OnAdd();
    void OnRemove();
    void OnProperties();
    void OnDisplaySlots();
    void OnPrinterSlots();
    void OnTerminal();
    void OnFinish();
    void UpdateAddButton();
    void UpdateOutputButtons();

    // The catalogue entry "ADD   >>" would be offered for now.
    bool CanAdd(int entry) const;
    int IsChanged() const { return m_changed; }
    int GetTemplateId() const { return m_templateId; }

    // Controls, null where the template has none: 1000, 1002, 1004, 1005,
    // 1025, 1027, 1028, 1749.
    QListWidget* m_catalogueList = nullptr;
    QListWidget* m_deviceList = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_displayButton = nullptr;
    QPushButton* m_propertiesButton = nullptr;
    QPushButton* m_printerButton = nullptr;
    QPushButton* m_terminalButton = nullptr;

private:
    CDevice* SelectedDevice() const;
    // Compacts the survey; true (and the list rebuilt) when anything changed.
    bool CompactAndRefill();
    void FillDeviceList();
    void RefreshLine(int row);
    void UpdateTerminalButton();

    CDeviceArray* m_survey;
    int m_templateId;
    int m_changed = 0;
};
