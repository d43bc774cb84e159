#pragma once
// "K-T52 Web Configure": puts the T52 into its configuration mode, relays its
// pages to the system browser through a loopback listener, and on "Done"
// puts it back into data mode, optionally saves the configuration in its
// memory and reads the submitted form into the settings.
//
// Threads: UI thread only; the relay's own thread reaches the dialog through
// a queued message (see CKT52Relay).
#include "magnetometers/KT52Relay.h"
#include "platform/ui/UiSeams.h"

#include <QDialog>

#include <atomic>
#include <string>

class CConnection;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;

constexpr UINT WM_KT52_MAG_DATA = WM_USER + 104;

class CKT52WebConfig : public QDialog
{
public:
    // Pauses of the instrument's command sequences, in ms.
    struct Timing
    {
        int enterInterval = 100;
        int enterSettle = 1000;
        int byteInterval = 200;
        int savePause = 100;
        int savePoll = 100;
        int savePolls = 100;
    };

    explicit CKT52WebConfig(CConnection* link, QWidget* parent = nullptr);
    ~CKT52WebConfig() override;

    int DoModal();
    void ToggleConfiguration();
    void OnMagData();
    void accept() override;
    void reject() override;

    KT52WebSettings m_settings;
    Timing m_timing;
    CKT52Relay m_relay;
    int m_relaying = 0;

    QLineEdit* m_portEdit;
    QPushButton* m_startButton;
    QPushButton* m_closeButton;
    QLabel* m_receivedLabel;
    QLabel* m_sentLabel;
    QCheckBox* m_browserBox;
    QTextBrowser* m_startPage;

private:
    void StartConfiguration();
    void FinishConfiguration();
    // Writes each byte with a pause after it, the UI staying live.
    void WriteSlowly(const std::string& bytes, int intervalMs);
    void StopRelay();
    void ShowStartPage();

    CConnection* m_link;
    HWND m_hwnd = NULL_HWND;
    std::atomic<bool> m_posted{false};
};

// Runs the dialog on the device's link and takes back what it changed.
void RunKT52WebConfig(KT52WebSettings& settings, CConnection* link);
