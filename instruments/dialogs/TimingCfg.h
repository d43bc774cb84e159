/*
 * Declares four modal dialogs that are used in the same way: the caller fills the public settings,
 * runs DoModal and reads the settings back when it returns IDOK. DoModal loads the controls, and
 * accept overrides Qt's handler so that OK closes the dialog only with valid input. The settings
 * are written together after the last check, so a refused or cancelled dialog still holds the
 * caller's values.
 */
#pragma once
// Settings dialogs of the timing devices: pulse per second, TTL event marks,
// counter-board trigger and master clock card. Each copies between its
// members (what the devices read) and its controls. UI thread only.
#include <QDialog>

#include <string>

class CDevice;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class CPpsCfg : public QDialog
{
public:
    static constexpr int IDD = 161;
    explicit CPpsCfg(CDevice* device, QWidget* parent = nullptr);
    int DoModal();
    void accept() override;
    void UpdateEnabled();

    std::string m_alias;
    // Nonzero disables the alias field and makes accept keep m_alias without checking it.
    int m_aliasFixed = 0;
    // Zero or one after OK; DoModal takes any nonzero value as ticked.
    int m_filterMode = 0;
    double m_interval = 1000.0;
    double m_tolerance = 5.0;

    // Created in the constructor and owned by the dialog through Qt's parent link, so they must
    // not be deleted by hand.
    QLineEdit* m_aliasEdit;
    QCheckBox* m_filterCheck;
    QLineEdit* m_intervalEdit;
    QLineEdit* m_toleranceEdit;

private:
    // Not owned; accept hands it to the alias check.
    CDevice* m_device;
};

class CEventMarkDlg : public QDialog
{
public:
    static constexpr int IDD = 240;
    explicit CEventMarkDlg(CDevice* device, QWidget* parent = nullptr);
    int DoModal();
    void accept() override;
    void UpdateEnabled();
    // LPT1 7 and 0x378, LPT2 5 and 0x278, LPT3 9 and 0x3BC.
    void OnPortChosen(int index);

    std::string m_alias;
    int m_aliasFixed = 0;
    int m_reset = 1;
    int m_startCount = 0;
    int m_increment = 1;
    int m_holdoffMs = 200;
    // An index from 0 to 2. The defaults here and below belong together: choice 0, IRQ 7 and 888,
    // which is 0x378.
    int m_portChoice = 0;
    int m_interruptNumber = 7;
    int m_portAddress = 888;

    QLineEdit* m_aliasEdit;
    QCheckBox* m_resetCheck;
    QLineEdit* m_startEdit;
    QLineEdit* m_incrementEdit;
    QLineEdit* m_holdoffEdit;
    QComboBox* m_portList;
    QLineEdit* m_irqEdit;
    QLineEdit* m_addressEdit;

private:
    CDevice* m_device;
};

class CTriggerCfg : public QDialog
{
public:
    static constexpr int IDD = 188;
    explicit CTriggerCfg(CDevice* device, QWidget* parent = nullptr);
    int DoModal();
    void accept() override;
    void UpdateEnabled();

    std::string m_alias;
    int m_aliasFixed = 0;
    int m_counter = 1;
    // Must stay greater than m_durationMs; accept refuses equal values too.
    int m_periodMs = 100;
    int m_durationMs = 1;
    int m_synchronize = 0;
    int m_filterMode = 0;
    double m_tolerance = 1.0;

    QLineEdit* m_aliasEdit;
    QLineEdit* m_counterEdit;
    QLineEdit* m_periodEdit;
    QLineEdit* m_durationEdit;
    QCheckBox* m_syncCheck;
    QCheckBox* m_filterCheck;
    QLineEdit* m_toleranceEdit;

private:
    CDevice* m_device;
};

class CMasterClockCfg : public QDialog
{
public:
    static constexpr int IDD = 322;
    explicit CMasterClockCfg(CDevice* device, QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    // This text and the signature are set by the caller before DoModal and are only displayed.
    std::string m_driverText;
    std::string m_signature;
    std::string m_alias;
    int m_aliasFixed = 0;
    int m_intervalSeconds = 1;
    int m_useCorrection = 0;

    QLabel* m_driverLabel;
    QLabel* m_signatureLabel;
    QLineEdit* m_aliasEdit;
    QLineEdit* m_intervalEdit;
    QCheckBox* m_correctionCheck;

private:
    CDevice* m_device;
};
