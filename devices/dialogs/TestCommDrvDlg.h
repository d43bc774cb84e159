#pragma once
// The port test of the driver port editor: opens the board port through the
// driver service, shows what arrives as text or hexadecimal, and closes it.
//
// Threads: everything runs on the UI thread except the reader's delivery,
// which copies the line into the receive buffer under its mutex and posts
// WM_USER+101 to this dialog.
#include "devices/links/CommDrvService.h"
#include "platform/Sync.h"
#include "devices/links/WCSCSerial.h"
#include "platform/ui/UiSeams.h"

#include <QDialog>

#include <mutex>
#include <string>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

// The port settings kept between tests.
struct CommDrvTestSettings
{
    int baudIndex = 6;     // index of the dialog's baud list (9600)
    int parity = 0;        // advanced values: parity index 0..4 (none, even, odd, mark, space)
    int stopBits = 0;      // stop bits index 0..2 (1, 1.5, 2)
    int dataBitsIndex = 0; // 0..3 for 8, 7, 6, 5 data bits
    int useAdvanced = 0;
};

constexpr UINT WM_COMMDRV_TEST_LINE = WM_USER + 101;

class CTestCommDrvDlg : public QDialog
{
    Q_OBJECT
public:
    enum Format
    {
        formatAscii,
        formatBinaryHex,
        formatExcess3Hex
    };

    CTestCommDrvDlg(CCommDrvService* service, const CommDrvPortRecord& record, int comNumber,
                    const CommDrvTestSettings& settings, QWidget* parent = nullptr);
    ~CTestCommDrvDlg() override;

    // A received line as the list shows it in the given format.
    static std::string FormatLine(int format, const std::string& bytes);

    const CommDrvTestSettings& Settings() const { return m_settings; }
    bool IsPortOpen() const { return m_record.driverHandle >= 0; }
    QPushButton* StartButton() const { return m_start; }
    QPushButton* AdvancedButton() const { return m_advanced; }
    QComboBox* BaudCombo() const { return m_baud; }
    QComboBox* FormatCombo() const { return m_format; }
    QLineEdit* TerminationEdit() const { return m_termination; }
    QListWidget* Lines() const { return m_lines; }

    void done(int result) override;

private:
    void OnStartStop();
    // The serial advanced settings for the test; off leaves 8N1.
    void OnAdvanced();
    void Stop();
    void OnLine(int length);
    static int Deliver(void* user, const char* bytes, int count, const TimeStamp& stamp);

    CCommDrvService* m_service;
    CommDrvPortRecord m_record;
    int m_comNumber;
    CommDrvTestSettings m_settings;
    CWCSCSerial m_reader;
    CPlainTimedMutex m_bufferMutex;
    char m_buffer[1024] = {};
    HWND m_hwnd = NULL_HWND;

    QPushButton* m_advanced = nullptr;
    QComboBox* m_baud = nullptr;        // 1019
    QComboBox* m_format = nullptr;      // 1550
    QLineEdit* m_termination = nullptr; // 1645
    QListWidget* m_lines = nullptr;     // 1021
    QPushButton* m_start = nullptr;
};
