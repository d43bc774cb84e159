#pragma once
// The editor of one driver port record: which COM number it serves, ISA or PCI
// board settings, FIFO, raw counter and time correction, with the PCI picker
// and the port test. Runs on the UI thread.
#include "devices/links/CommDrvService.h"
#include "TestCommDrvDlg.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CMapCOMMPortDlg : public QDialog
{
    Q_OBJECT
public:
    // usedNames: the "COMn" names the mapping list shows already.
    CMapCOMMPortDlg(CCommDrvService* service, const std::vector<std::string>& usedNames,
                    const CommDrvTestSettings& testSettings, QWidget* parent = nullptr);

    // Runs the dialog on the record; 0 on OK with record and portName updated,
    // -1 on Cancel (both untouched).
    int Edit(CommDrvPortRecord& record, std::string& portName);

    // Controls from a record / the record from the controls (false after a
    // failed check, which has told the user).
    void SetRecord(const CommDrvPortRecord& record, const std::string& portName);
    bool TakeRecord(CommDrvPortRecord& record, std::string& portName);

    const CommDrvTestSettings& TestSettings() const { return m_testSettings; }
    QComboBox* PortCombo() const { return m_port; }
    QComboBox* PortTypeCombo() const { return m_portType; }
    QComboBox* IoPortCombo() const { return m_ioPort; }
    QComboBox* IrqCombo() const { return m_irq; }
    QComboBox* FifoCombo() const { return m_fifo; }
    QLineEdit* VendorEdit() const { return m_vendorId; }
    QLineEdit* DeviceEdit() const { return m_deviceId; }
    QLineEdit* CardSegmentEdit() const { return m_cardSegment; }
    QSpinBox* SubPortSpin() const { return m_subPort; }
    QSpinBox* CardNumberSpin() const { return m_cardNumber; }
    QCheckBox* RawCounterCheck() const { return m_rawCounter; }
    QDoubleSpinBox* CorrectionSpin() const { return m_correction; }
    QPushButton* SelectButton() const { return m_select; }
    QPushButton* TestButton() const { return m_test; }

    void accept() override;

private:
    void OnPortTypeChanged();
    void OnFifoChanged(int index);
    void OnSelectFromList();
    void OnTestPort();

    CCommDrvService* m_service;
    std::vector<std::string> m_usedNames;
    CommDrvTestSettings m_testSettings;
    CommDrvPortRecord m_record;
    std::string m_portName = "COM1";
    bool m_loading = false;

    QSpinBox* m_cardNumber = nullptr;   // 1011
    QLineEdit* m_cardSegment = nullptr; // 1012
    QLineEdit* m_deviceId = nullptr;    // 1014
    QComboBox* m_ioPort = nullptr;      // 1006
    QComboBox* m_portType = nullptr;    // 1004
    QSpinBox* m_subPort = nullptr;      // 1010
    QLineEdit* m_vendorId = nullptr;    // 1013
    QComboBox* m_irq = nullptr;         // 1005
    QComboBox* m_port = nullptr;        // 1220
    QComboBox* m_fifo = nullptr;        // 1024
    QCheckBox* m_rawCounter = nullptr;  // 1644
    QDoubleSpinBox* m_correction = nullptr; // 1651
    QPushButton* m_select = nullptr;
    QPushButton* m_test = nullptr;
};
