#pragma once
// The pages of the interpolator's sheet "Interpolator params" (Mags, TRK, GRAD,
// Positions, Net) and the position dialog the Positions page opens. Each page
// edits its members; the sheet copies the interpolator's settings in before it
// is shown and back after OK. Lengths are in the survey's unit. UI thread only.
#include <QDialog>
#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

// Each page: ExchangeToControls shows the members, ExchangeFromControls takes
// the controls back (false after telling the user about a bad value).
class CMagCalibDlg : public QWidget
{
public:
    explicit CMagCalibDlg(QWidget* parent = nullptr);
    void SetUnitLabel(const std::string& unit);
    void ExchangeToControls();
    bool ExchangeFromControls();
    void ApplyEnabling();

    int m_bEnabled = 0;
    double m_dCableOut = 0;
    double m_dGpsWinch = 0;
    int m_bUseTowPoint = 0;
    double m_dTowPointX = 0;
    double m_dTowPointY = 0;
    int m_iSpareFlag = 0;

    QCheckBox* m_enabledCheck = nullptr;
    QLineEdit* m_cableEdit = nullptr;
    QLineEdit* m_winchEdit = nullptr;
    QCheckBox* m_towPointCheck = nullptr;
    QLineEdit* m_xEdit = nullptr;
    QLineEdit* m_yEdit = nullptr;
    QLabel* m_units[3] = {};
};

class CTrackpointCfg : public QWidget
{
public:
    explicit CTrackpointCfg(QWidget* parent = nullptr);
    void SetUnitLabel(const std::string& unit);
    void ExchangeToControls();
    bool ExchangeFromControls();
    void ApplyEnabling();

    int m_bEnabled = 0;
    int m_iTargets = 0;
    float m_fHydrophoneX = 0;
    float m_fHydrophoneY = 0;
    int m_bMedian = 0;
    int m_iFilterSize = 0;
    int m_bGyro = 0;
    std::string m_sTargetList;

    QCheckBox* m_enabledCheck = nullptr;
    QSpinBox* m_targetsSpin = nullptr;
    QLineEdit* m_xEdit = nullptr;
    QLineEdit* m_yEdit = nullptr;
    QCheckBox* m_medianCheck = nullptr;
    QLineEdit* m_filterEdit = nullptr;
    QCheckBox* m_gyroCheck = nullptr;
    QLineEdit* m_listEdit = nullptr;
    QLabel* m_units[2] = {};
};

class CTGCalcPropPage : public QWidget
{
public:
    explicit CTGCalcPropPage(QWidget* parent = nullptr);
    void SetUnitLabel(const std::string& unit);
    // hasGradient 0: no magnetometer of the survey gives a gradient.
    void OnInitDialog(int hasGradient);
    void ExchangeToControls();
    bool ExchangeFromControls();
    void ApplyEnabling();
    // On OK: equal sensors warn and switch the gradient off.
    void OnOK();

    int m_bGradient = 0;
    int m_iSensor1 = 1;
    int m_iSensor2 = 2;
    double m_dSeparation = 1;
    double m_dLag = 1;

    QCheckBox* m_gradientCheck = nullptr;
    QSpinBox* m_sensor1Spin = nullptr;
    QSpinBox* m_sensor2Spin = nullptr;
    QLineEdit* m_separationEdit = nullptr;
    QLineEdit* m_lagEdit = nullptr;
    QLabel* m_units[2] = {};
};

class CSetAuxCfg : public QDialog
{
public:
    explicit CSetAuxCfg(const std::string& unit, QWidget* parent = nullptr);
    void accept() override;

    float m_fDistance = 0;
    float m_fAzimuth = 180;
    int m_iType = 0;

    QLineEdit* m_distanceEdit = nullptr;
    QLineEdit* m_azimuthEdit = nullptr;
    QComboBox* m_typeCombo = nullptr;
    QLabel* m_unit = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_filled = false;
};

class CAuxPosCfg : public QWidget
{
public:
    explicit CAuxPosCfg(QWidget* parent = nullptr);
    void SetUnitLabel(const std::string& unit) { m_unit = unit; }
    void ExchangeToControls();
    bool ExchangeFromControls();
    void OnAdd();
    void OnEdit();
    void OnRemove();
    void UpdateEditButton();

    // Runs the position dialog; tests replace it. true on OK.
    virtual bool RunPositionDialog(CSetAuxCfg& dlg);

    std::vector<float> m_afAzimuth;
    std::vector<float> m_afDistance;
    std::vector<int> m_aiType;
    int m_iCount = 0;
    int m_iCapacity = 0;
    unsigned m_uAutoResetSec = 0;
    int m_bNoResetWhileLogging = 0;

    QTreeWidget* m_list = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QSpinBox* m_resetSpin = nullptr;
    QCheckBox* m_noResetCheck = nullptr;

private:
    void FillRow(int row);
    bool eventFilter(QObject* watched, QEvent* event) override;
    std::string m_unit = "m";
};

class CNetCfg : public QWidget
{
public:
    static constexpr int BAUD_COUNT = 15;
    static const int kBauds[BAUD_COUNT];

    explicit CNetCfg(QWidget* parent = nullptr);
    void ExchangeToControls();
    bool ExchangeFromControls();
    void ApplyEnabling();
    // On OK: the baud rate of the chosen entry.
    void OnOK();

    int m_bNetEnabled = 0;
    int m_iPort = 0;
    int m_iMode = 0;
    std::string m_sHost;
    std::string m_sStatus;
    int m_bSerialOut = 0;
    int m_iSerialPort = 1;
    int m_iBaudIndex = 9;
    int m_iBaud = 38400;

    QCheckBox* m_netCheck = nullptr;
    QLineEdit* m_portEdit = nullptr;
    QComboBox* m_modeCombo = nullptr;
    QLineEdit* m_hostEdit = nullptr;
    QLabel* m_statusText = nullptr;
    QCheckBox* m_serialCheck = nullptr;
    QComboBox* m_comCombo = nullptr;
    QComboBox* m_baudCombo = nullptr;
};
