#pragma once
// "GPS Settings": alias, quality thresholds, checksum verification and the
// sentence parser of a GPS; the attitude receiver uses it for its alias,
// differential and satellite settings. The caller fills the members, runs
// DoModal and reads them back on IDOK. UI thread only.
//
// The GPS's and the attitude receiver's Configure live with this dialog, so
// their devices' files stay free of widgets.
#include <QDialog>

#include <string>
#include <vector>

class CSerialDevice;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CGpsCfg : public QDialog
{
public:
    explicit CGpsCfg(QWidget* parent = nullptr);

    // IDOK or IDCANCEL.
    int DoModal();
    void DataToControls();
    // "Differential GPS fix required" clicked.
    void OnDifferentialClicked();
    void OnPortSettings();
    void accept() override;

    CSerialDevice* m_device = nullptr;
    int m_configured = 0;
    std::string m_alias;
    int m_differential = 0;
    int m_minSatellites = 0;
    int m_minQc = 1;
    int m_verify = 0;
    std::vector<std::string> m_patternNames;
    int m_parser = 0;

    QLineEdit* m_aliasEdit;
    QPushButton* m_portButton;
    QCheckBox* m_verifyBox;
    QCheckBox* m_differentialBox;
    QSpinBox* m_satellitesSpin;
    QSpinBox* m_qcSpin;
    QComboBox* m_parserCombo;

private:
    void ControlsToData();
    int m_portConfigured = 0;
};
