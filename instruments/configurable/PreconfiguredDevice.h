#pragma once
// A pattern device whose whole description comes from a file of the
// program's "preconf" folder; the operator only picks the instrument and
// names it. Afterwards it lives from its survey record like a pattern device.
//
// Threads: as the pattern device; the dialog and LoadDescription belong to
// the UI thread and run while the device is stopped.
#include "instruments/configurable/SerialBinaryDevice.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLineEdit;

class CSerialPreconfiguredRegExpDevice : public CSerialBinaryDevice
{
    DECLARE_SERIAL(CSerialPreconfiguredRegExpDevice)

public:
    CSerialPreconfiguredRegExpDevice();
    ~CSerialPreconfiguredRegExpDevice() override;

    void Serialize(CArchive& ar) override;
    int Configure() override;

    // 1 when read; 0 when the file does not open or ends inside the expression.
    int LoadDescription(const std::string& path);

protected:
    const char* PortKind() const override { return "PreConf"; }
};

class CSerialPreconfiguredDlg : public QDialog
{
public:
    explicit CSerialPreconfiguredDlg(QWidget* parent = nullptr);

    // IDOK or IDCANCEL; cancelled at once when a new device finds no file.
    int DoModal();
    // The "dev*.txt" files of the folder by their first lines; their number.
    int FillDeviceList();
    void OnPortSettings();
    void accept() override;

    CSerialDevice* m_device = nullptr;
    int m_configured = 0;
    std::string m_alias;
    std::string m_description;
    int m_selected = 0;
    std::vector<std::string> m_files;
    std::string m_folder; // the program folder's "preconf" unless set

    QLineEdit* m_aliasEdit;
    QComboBox* m_typeCombo;
};
