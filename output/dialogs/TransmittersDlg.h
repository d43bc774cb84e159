#pragma once
// "Configure output transmission" (the survey's re-transmitters) and
// "Transmitter configuration" (one of them). UI thread only; they edit copies.
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class CTransmitter;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class CTransmitterCfg : public QDialog
{
    Q_OBJECT
public:
    // The rates of the baud combo, by row.
    static const std::vector<int>& BaudRates();

    CTransmitterCfg(const std::vector<std::string>& allAliases, QWidget* parent = nullptr);
    // Loads the values below into the controls.
    void ToControls();
    void accept() override;

    int m_portIndex = 0;
    int m_baudRate = 9600;
    std::string m_host;
    int m_netPort = 9999;
    int m_netMode = 0;
    int m_serialOut = 0;
    int m_netOut = 0;
    std::vector<std::string> m_aliases;

    QCheckBox* m_netCheck;
    QLineEdit* m_portEdit;
    QComboBox* m_modeCombo;
    QLineEdit* m_hostEdit;
    QCheckBox* m_serialCheck;
    QComboBox* m_comCombo;
    QComboBox* m_baudCombo;
    QListWidget* m_devices;

private:
    void UpdateControls();
    std::vector<std::string> m_allAliases;
};

class CTransmittersDlg : public QDialog
{
    Q_OBJECT
public:
    // transmitters: owned copies, edited in place (rows added and removed).
    CTransmittersDlg(std::vector<CTransmitter*>& transmitters, const std::vector<std::string>& aliases,
                     QWidget* parent = nullptr);
    void accept() override;

    void OnAdd();
    void OnRemove();
    void OnRemoveAll();
    // Remove and Properties need a chosen row, Remove all a row at all.
    void UpdateButtons();
    void OnProperties();

    // Runs the configuration dialog; tests answer it without a nested loop.
    std::function<int(CTransmitterCfg&)> m_runConfig;

    QListWidget* m_list;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_properties;
    QPushButton* m_removeAll;

private:
    std::vector<CTransmitter*>& m_transmitters;
    std::vector<std::string> m_aliases;
};
