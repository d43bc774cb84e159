#pragma once
// "Terminal": a modal terminal on one device's link. It shows what the
// instrument sends (text or hexadecimal) with an estimate of the line rate,
// sends commands (text with a termination and an optional NMEA checksum, or
// hexadecimal bytes) or every typed character, and saves what it shows.
//
// Threads: the link's raw tap runs on the link's reader thread and only calls
// TakeReceived, which copies the block into a bounded queue under the queue's
// own lock and posts a queued call; the reader never waits for the UI. Every
// other call runs on the UI thread. Close removes the tap under the link's tap
// lock while holding no lock of the dialog, and ends the tap's registration,
// so a block the reader is still handing over is dropped, not delivered to a
// closed dialog.
#include "platform/WinTypes.h"
#include "platform/ui/UiSeams.h"

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class CConnection;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

constexpr UINT WM_TERMINAL_RECEIVED = WM_USER + 103;

class CTerminalDlg : public QDialog
{
public:
    static constexpr int IDD = 424;
    // Bytes waiting for the UI; more are dropped until it catches up.
    static constexpr std::size_t kMaxQueued = 64 * 1024;

    explicit CTerminalDlg(QWidget* parent = nullptr);
    ~CTerminalDlg() override;

    // Installs the link's raw tap with this dialog as its user (UI thread).
    void InstallTap();
    // Removes the tap (UI thread); safe to call more than once.
    void RemoveTap();
    // Reader thread: copies at most copyLimit bytes and posts them to the UI;
    // returns the bytes taken (0 while closing or when the queue is full).
    int TakeReceived(const char* bytes, int count);

    int DoModal();
    // Shows every block taken so far (the queued call's handler).
    void OnReceived();
    // Shows one block as the text or hexadecimal display does.
    void ShowBlock(const std::string& block);
    void OnSend();
    void OnClear();
    void OnHexDisplay();
    void OnFreeze();
    void OnSave();
    void OnClose();
    // A character typed while "Send chars as you type" is on.
    void OnTypedChar(char c);
    void ExchangeToControls();
    void ExchangeFromControls();

    // The display's text as the program keeps it (CR LF line ends).
    const std::string& GetDisplayText() const { return m_display; }
    std::string GetRateText() const;

    int m_copyLimit = 2048;
    std::atomic<int> m_closing{0};
    double m_lastCrTime = 0;
    double m_meanInterval = 0;
    int m_intervalCount = 0;
    int m_maxDisplay = 10000;
    int m_hexLineWidth = 61;
    int m_lineEnd = 10;
    int m_endedInBreak = 0;
    std::string m_alias;
    std::deque<char> m_typedChars;
    CConnection* m_link = nullptr;
    std::string m_deviceName = "none";
    int m_hexDisplay = 0;
    int m_frozen = 0;
    std::string m_command;
    int m_commandFormat = 0; // 0 ASCII, 1 HEX
    std::string m_termination = "CRLF";
    int m_addChecksum = 0;
    std::string m_commandSent;
    int m_typeThrough = 0;
    int m_terminationChoice = 0;
    // Wall-clock milliseconds; tests give their own clock.
    std::function<double()> m_clock;

    QLabel* m_deviceLabel;
    QPlainTextEdit* m_displayEdit;
    QCheckBox* m_hexCheck;
    QCheckBox* m_freezeCheck;
    QPushButton* m_saveButton;
    QComboBox* m_formatList;
    QLineEdit* m_commandEdit;
    QComboBox* m_terminationList;
    QPushButton* m_sendButton;
    QCheckBox* m_checksumCheck;
    QLineEdit* m_sentEdit;
    QCheckBox* m_typeCheck;
    QLabel* m_rateLabel;

protected:
    // The file to save into; false when the user cancelled.
    virtual bool ChooseSaveFile(std::string& path);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    // Adds a block to the display text; false when nothing is to be shown.
    bool AppendBlock(const std::string& block);
    void UpdateEnables();
    void UpdateRate();
    void Render();

    std::string m_display;
    std::string m_rateText = "N/A";
    HWND m_hwnd = NULL_HWND;
    std::uint64_t m_tapId = 0;
    // Guards the queue between the reader and the UI.
    std::mutex m_queueLock;
    std::deque<std::string> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_posted = false;
};

// The bytes "Send" writes for a command: checksum and termination applied.
std::string BuildTerminalCommand(const std::string& command, int hexFormat, int addChecksum,
                                 const std::string& termination);
