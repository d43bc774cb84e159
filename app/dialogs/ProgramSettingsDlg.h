#pragma once
// The program settings dialogs: sample-buffer sizes and program switches
// (dialog 297), and the start-up options of the autostart entry (dialog 419).
// UI thread only.
#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

class CBufferSizesDlg : public QDialog
{
public:
    static constexpr int IDD = 297;
    static constexpr int BUFFERS = 12;
    static constexpr int MIN_SAMPLES = 1000;
    static constexpr int MAX_SAMPLES = 100000;
    // The buffer members in the dialog's (and the checks') order.
    enum Buffer { DEVICE, T70, GPS, T27X, TRIGGER, ANALOG, PPS, T41, EM61, GR800, GR820, QRDM };

    explicit CBufferSizesDlg(QWidget* parent = nullptr);
    int DoModal();
    // Copies members to controls (false) or checks and copies back (true).
    bool DoDataExchange(bool save);
    void accept() override;

    std::array<int, BUFFERS> m_buffers{};
    int m_bConfigureT70 = 1;
    int m_bAllowMultipleCopies = 0;
    int m_nHistoryFiles = 4;
    int m_nPriority = 0; // 0 High, 1 Normal
    int m_bDisableMob = 0;

    std::array<QLineEdit*, BUFFERS> m_edits{};
    QCheckBox* m_configureT70 = nullptr;
    QCheckBox* m_multipleCopies = nullptr;
    QLineEdit* m_historyEdit = nullptr;
    QSpinBox* m_historySpin = nullptr;
    QComboBox* m_priority = nullptr;
    QCheckBox* m_disableMob = nullptr;
};

class CStartupDlg : public QDialog
{
public:
    static constexpr int IDD = 419;
    explicit CStartupDlg(QWidget* parent = nullptr);
    int DoModal();
    void DoDataExchange(bool save);
    void accept() override;

    void OnSetDefaults();
    // The Windows-only buttons say what to use here.
    void OnUserAutoLogin();
    void OnDeviceManager();

    int m_nType = 1; // 0 all users, 1 current user
    int m_bAutoClose = 0;
    int m_bAutoStartSurvey = 0;
    int m_bAutoLogging = 0;

    QComboBox* m_type = nullptr;
    QCheckBox* m_autoClose = nullptr;
    QCheckBox* m_autoStartSurvey = nullptr;
    QCheckBox* m_autoLogging = nullptr;
};
