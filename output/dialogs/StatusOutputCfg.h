#pragma once
// "Configure status output" and "Add device to status output". UI thread only.
#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class CDeviceArray;
class CStatusData;
class CStatusOutput;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

class CAddDeviceToStatus : public QDialog
{
public:
    static constexpr int IDD = 287;
    explicit CAddDeviceToStatus(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    const std::vector<std::string>* m_pDevices = nullptr;
    int m_recordMode = 0;
    std::string m_channels;
    int m_deviceIndex = 0;
    std::string m_format;

    QComboBox* m_deviceCombo;
    QLineEdit* m_channelEdit;
    QLineEdit* m_formatEdit;
};

class CStatusOutputCfg : public QDialog
{
public:
    static constexpr int IDD = 285;
    explicit CStatusOutputCfg(CDeviceArray* survey, QWidget* parent = nullptr);
    int DoModal();
    // Fills the controls from the values (done by DoModal).
    void Load();
    void accept() override;

    int m_enabled = 0;
    int m_periodMs = 0;
    int m_recordMode = -1;
    int m_portIndex = -1;
    int m_baudIndex = -1;
    int m_baudRate = 19200;
    std::string m_header;
    std::vector<std::string> m_devices;
    std::vector<std::unique_ptr<CStatusData>> m_entries;

    QCheckBox* m_enableCheck;
    QSpinBox* m_periodSpin;
    QComboBox* m_formatCombo;
    QComboBox* m_portCombo;
    QComboBox* m_baudCombo;
    QTreeWidget* m_list;
    QLineEdit* m_headerEdit;
    QPushButton* m_addButton;
    QPushButton* m_deleteButton;
    QPushButton* m_modifyButton;

private:
    void UpdateEnabling();
    void OnAdd();
    void OnDelete();
    void OnModify();
    CDeviceArray* m_survey;
};

// Runs the configuration dialog for the survey's status output and applies it:
// the result of the Start or Stop it performs, else 0.
int EditStatusOutput(CStatusOutput& status, CDeviceArray* survey);
