#pragma once
// The settings dialog of the magnetometer models without a dialog of their
// own (T41, T27X with template 137; T76 with 208 or 278; QRDM with 192) and
// the position dialog of the IGRF tuning. Which controls a template has is
// data. UI thread only.
#include <QDialog>

#include <string>

class CMag;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class CIgrfManualPosition : public QDialog
{
public:
    static constexpr int IDD = 281;
    explicit CIgrfManualPosition(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    double m_latitude = 0.0;
    double m_longitude = 0.0;
    QLineEdit* m_latEdit;
    QLineEdit* m_lonEdit;
};

class CMagCfg : public QDialog
{
public:
    CMagCfg(CMag* device, int templateId, QWidget* parent = nullptr);

    // IDOK or IDCANCEL; after OK a device never configured gets its port dialog.
    int DoModal();
    void accept() override;
    void OnPortSettings();
    void OnTuningSourceChanged(int source);
    void OnOptionPressed();

    int GetTemplateId() const { return m_templateId; }
    bool IsT76() const { return m_templateId == 208 || m_templateId == 278; }
    bool IsQrdm() const { return m_templateId == 192; }

    int m_maxChannels = 1;
    int m_configured = 0;
    int m_depthCalibrationTemplate = 278;
    int m_channelCount = 0;
    std::string m_alias;
    int m_option = 0;
    double m_highLimit = 70000.0;
    double m_lowLimit = 0.0;
    double m_noiseLimit = 10.0;
    double m_cycleRate = 1.0;
    double m_tuning = 50000.0;
    double m_signal = 25.0;
    int m_depthCalibration = 0;
    int m_depthForFish = 0;
    double m_latitude = 0.0;
    double m_longitude = 0.0;
    int m_positionSet = 0;

    // Controls; null where the template has none.
    QLineEdit* m_countEdit = nullptr;
    QComboBox* m_countList = nullptr;
    QLineEdit* m_aliasEdit = nullptr;
    QCheckBox* m_optionCheck = nullptr;
    QLineEdit* m_highEdit = nullptr;
    QLineEdit* m_lowEdit = nullptr;
    QLineEdit* m_noiseEdit = nullptr;
    QLineEdit* m_cycleEdit = nullptr;
    QLineEdit* m_tuningEdit = nullptr;
    QComboBox* m_tuningList = nullptr;
    QLineEdit* m_signalEdit = nullptr;
    QCheckBox* m_depthCalibCheck = nullptr;
    QCheckBox* m_depthFishCheck = nullptr;
    QPushButton* m_portButton = nullptr;

private:
    void ShowValues();
    void IgrfStep();

    CMag* m_device;
    int m_templateId;
    bool m_t27x = false;
};

// Installs the magnetometer dialogs the core runs through its hooks: the
// settings of the T41 and T27X and the tool's sensor-count question.
void InstallMagnetometerDialogs();
