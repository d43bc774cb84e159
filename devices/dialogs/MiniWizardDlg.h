#pragma once
// "Connection parameters": one table of the survey's serial devices in which
// port, baud rate, server and port number of each are changed at once; the
// devices are started again when every row was accepted. UI thread only.
#include <QDialog>

#include <string>
#include <vector>

class CSerialDevice;
class CMyListCtrl;

class CMiniWizardDlg : public QDialog
{
public:
    static constexpr int IDD = 428;

    explicit CMiniWizardDlg(QWidget* parent = nullptr);

    int DoModal();
    // Makes the columns and one row per device.
    void OnInitDialog();
    void accept() override;

    // Cell texts of the table (columns as shown) and changing them as the
    // in-place editors do.
    std::string GetCell(int row, int column) const;
    void SetCell(int row, int column, const std::string& text);

    std::vector<std::string> m_portEntries;
    std::vector<CSerialDevice*> m_devices;
    std::vector<std::string> m_choiceTexts;
    int m_choiceCount = 0;

    CMyListCtrl* m_table;
};
