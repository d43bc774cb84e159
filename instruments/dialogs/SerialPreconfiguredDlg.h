#pragma once
// The operator's choice of a pre-configured instrument and its alias.
//
// Threads: UI thread only.
#include <QDialog>

#include <string>
#include <vector>

class CSerialDevice;
class QComboBox;
class QLineEdit;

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
