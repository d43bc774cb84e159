#pragma once
// "Printer Settings": the chart printer's speed, annotations, model and port.
// UI thread only.
#include "output/chartprinter/Printrex.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;

class CPrintrexCfgDlg : public QDialog
{
public:
    static constexpr int IDD = 154;
    explicit CPrintrexCfgDlg(QWidget* parent = nullptr);
    // Fills the print-mode list by what the survey has and shows the values.
    void Start();
    void ToControls();
    bool FromControls();
    void accept() override;

    PrintrexCfgValues m_values;
    std::string m_addressText;

    QLineEdit* m_speedEdit;
    QLineEdit* m_columnEdit;
    QCheckBox* m_printBox;
    QLineEdit* m_intervalEdit;
    QComboBox* m_modeList;
    QComboBox* m_modelList;
    QComboBox* m_portList;
    QLineEdit* m_addressEdit;
    QCheckBox* m_marksOnlyBox;
    QComboBox* m_formatList;

private:
    void EnableControls();
    void OnPortChanged();
};

// The settings dialog for CPrintrex::Configure: 1 on OK.
int RunPrintrexCfgDialog(PrintrexCfgValues& values);

// "Print file name:": a file name with a save-as browser. UI thread only.
class CPrintFileDlg : public QDialog
{
public:
    static constexpr int IDD = 112;
    explicit CPrintFileDlg(QWidget* parent = nullptr);
    void ToControls();
    void accept() override;
    void OnBrowse();

    std::string m_fileName;
    std::string m_text;
    // The save-as chooser (tests replace it): the chosen path, empty on Cancel.
    std::function<QString(QWidget* parent, const QString& current)> m_chooser;

    QLineEdit* m_fileEdit;
    class QLabel* m_textLabel;
    class QPushButton* m_browse;
};
