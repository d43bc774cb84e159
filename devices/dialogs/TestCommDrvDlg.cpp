/*
 * Runs a live receive test on one board port and lists the lines that arrive. OnStartStop opens
 * the port with the settings from the controls and from OnAdvanced, then starts m_reader, which
 * hands its records to Deliver. Deliver puts the bytes in m_buffer and posts their length; OnLine
 * later picks them up, formats them and adds them to the list. The driver handle in m_record
 * doubles as the running flag, and Stop has to end the reader before the port is closed.
 */
#include "TestCommDrvDlg.h"

#include "devices/dialogs/SerialCfg.h"

#include "devices/links/Serial.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// The dialog's baud list leaves out 56000 and the rates above 115200.
int BaudTableIndex(int listIndex) { return listIndex < 10 ? listIndex : listIndex + 1; }

} // namespace

CTestCommDrvDlg::CTestCommDrvDlg(CCommDrvService* service, const CommDrvPortRecord& record, int comNumber,
                                 const CommDrvTestSettings& settings, QWidget* parent)
    : QDialog(parent), m_service(service), m_record(record), m_comNumber(comNumber), m_settings(settings)
{
    setWindowTitle(QStringLiteral("Test COMM/DRV port"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    m_baud = new QComboBox(this);
    for (const char* b : {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "57600", "115200"})
        m_baud->addItem(QString::fromLatin1(b));
    // A stored index outside the list is pulled to its nearest end. The change signal is connected
    // further down, so this first selection is not written back to m_settings.
    m_baud->setCurrentIndex(std::clamp(m_settings.baudIndex, 0, m_baud->count() - 1));
    form->addRow(QStringLiteral("Baud rate:"), m_baud);
    m_format = new QComboBox(this);
    m_format->addItems({QStringLiteral("ASCII"), QStringLiteral("BINARY HEX"), QStringLiteral("EXCESS3 HEX")});
    form->addRow(QStringLiteral("Display format:"), m_format);
    m_termination = new QLineEdit(QStringLiteral("10"), this);
    form->addRow(QStringLiteral("Termination character:"), m_termination);
    layout->addLayout(form);
    m_lines = new QListWidget(this);
    layout->addWidget(m_lines);
    auto* row = new QHBoxLayout();
    m_start = new QPushButton(QStringLiteral("Start"), this);
    m_advanced = new QPushButton(QStringLiteral("Advanced..."), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(m_start);
    row->addWidget(m_advanced);
    row->addStretch();
    row->addWidget(close);
    layout->addLayout(row);
    connect(m_start, &QPushButton::clicked, this, &CTestCommDrvDlg::OnStartStop);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_advanced, &QPushButton::clicked, this, &CTestCommDrvDlg::OnAdvanced);
    connect(m_baud, &QComboBox::currentIndexChanged, this, [this](int i) { m_settings.baudIndex = i; });
    m_hwnd = RegisterMessageTarget([this](UINT msg, WPARAM wParam, LPARAM) {
        if (msg == WM_COMMDRV_TEST_LINE)
            OnLine(static_cast<int>(wParam));
    });
}

// Works on copies, so leaving the dialog with anything but OK keeps the old settings. An open port
// is not touched: new values count from the next Start.
void CTestCommDrvDlg::OnAdvanced()
{
    CSerialAdvDlg dlg(this);
    dlg.m_useAdvancedSettings = m_settings.useAdvanced;
    dlg.m_parityIndex = m_settings.parity;
    dlg.m_stopBitsIndex = m_settings.stopBits;
    dlg.m_dataBitsIndex = m_settings.dataBitsIndex;
    if (dlg.DoModal() != IDOK)
        return;
    m_settings.useAdvanced = dlg.m_useAdvancedSettings;
    m_settings.parity = dlg.m_parityIndex;
    m_settings.stopBits = dlg.m_stopBitsIndex;
    m_settings.dataBitsIndex = dlg.m_dataBitsIndex;
    // Index 0 means no parity, one stop bit and eight data bits, so switching the advanced
    // settings off also forgets the values picked earlier.
    if (!m_settings.useAdvanced)
        m_settings.parity = m_settings.stopBits = m_settings.dataBitsIndex = 0;
}

CTestCommDrvDlg::~CTestCommDrvDlg()
{
    // The reader posts to m_hwnd, so it is stopped before that target goes away.
    Stop();
    UnregisterMessageTarget(m_hwnd);
}

void CTestCommDrvDlg::done(int result)
{
    Stop();
    QDialog::done(result);
}

void CTestCommDrvDlg::OnStartStop()
{
    if (IsPortOpen()) {
        Stop();
        return;
    }
    if (!m_service)
        return;
    const bool advanced = m_settings.useAdvanced != 0;
    const int parity = g_parityTable[std::clamp(advanced ? m_settings.parity : 0, 0, 4)];
    const int stop = g_stopBitsTable[std::clamp(advanced ? m_settings.stopBits : 0, 0, 2)];
    const int dataBits = 8 - std::clamp(advanced ? m_settings.dataBitsIndex : 0, 0, 3);
    std::string error;
    // The list position is shifted past the missing 56000 entry: 57600 is item 10 here but 11 in
    // the table, while 38400 is 9 in both.
    if (m_service->OpenDriverPort(m_record, CommDrvBaudCode(BaudTableIndex(m_baud->currentIndex())), parity, stop,
                                  dataBits) < 0) {
        m_service->GetLastError(error);
        AfxMessageBox(error, MB_OK | MB_ICONERROR);
        return;
    }
    m_start->setText(QStringLiteral("Stop"));
    m_baud->setEnabled(false);
    m_format->setEnabled(false);
    m_termination->setEnabled(false);
    // This format always uses delimiter 42. The field is overwritten before it is read below, so a
    // typed value is lost.
    if (m_format->currentIndex() == formatExcess3Hex)
        m_termination->setText(QStringLiteral("42"));
    // Text that is no number converts to 0, and 300 is cut to 255, so the delimiter fits one byte.
    const int delimiter = std::clamp(m_termination->text().trimmed().toInt(), 0, 255);
    m_reader.SetRecordLength(0);
    m_reader.Start(m_service, m_record.driverHandle, m_comNumber, this, &CTestCommDrvDlg::Deliver, 1000, delimiter,
                   m_record.fifo, m_record.rawCounter, 0.0);
    if (m_reader.GetError(error))
        AfxMessageBox(error, MB_OK | MB_ICONERROR);
    if (m_service->GetLastError(error))
        AfxMessageBox(error, MB_OK | MB_ICONERROR);
}

void CTestCommDrvDlg::Stop()
{
    if (!IsPortOpen())
        return;
    // The reader works on the driver's handle, so its thread has to end before the port closes.
    m_reader.StopThread();
    std::string error;
    if (m_service->CloseDriverPort(m_record) < 0 && m_service->GetLastError(error))
        AfxMessageBox(error, MB_OK | MB_ICONERROR);
    m_start->setText(QStringLiteral("Start"));
    m_baud->setEnabled(true);
    m_format->setEnabled(true);
    m_termination->setEnabled(true);
}

int CTestCommDrvDlg::Deliver(void* user, const char* bytes, int count, const TimeStamp&)
{
    auto* self = static_cast<CTestCommDrvDlg*>(user);
    // One of the 1024 bytes is kept for the closing zero, so a longer record is cut to 1023.
    const int length = std::min(count, 1023);
    // The reader waits at most 100 ms for the UI to let go of the buffer; after that the record is
    // dropped and 0 is returned.
    if (!self->m_bufferMutex.try_lock_for(std::chrono::milliseconds(100)))
        return 0;
    std::memcpy(self->m_buffer, bytes, static_cast<size_t>(length));
    self->m_buffer[length] = 0;
    self->m_bufferMutex.unlock();
    PostMessage(self->m_hwnd, WM_COMMDRV_TEST_LINE, static_cast<WPARAM>(length));
    return 1;
}

std::string CTestCommDrvDlg::FormatLine(int format, const std::string& bytes)
{
    std::string out;
    char hex[4];
    switch (format) {
    case formatBinaryHex:
        for (size_t i = 0; i < bytes.size(); ++i) {
            // Bytes are grouped in pairs: 01 02 03 becomes "0102 03".
            if (i >= 2 && i % 2 == 0)
                out += ' ';
            std::snprintf(hex, sizeof hex, "%2.2X", static_cast<unsigned char>(bytes[i]));
            out += hex;
        }
        return out;
    case formatExcess3Hex:
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (c == '$') {
                out += '$';
                continue;
            }
            // Codes up to '2' (50) are printed unchanged and higher ones are lowered by 51: '3'
            // (51) gives 00 and 'C' (67) gives 10.
            std::snprintf(hex, sizeof hex, "%2.2X", b <= '2' ? b : static_cast<unsigned char>(b - 51));
            out += hex;
        }
        return out;
    default:
        out = bytes;
        // At most two line-end characters are removed, enough for one CR LF; a third would stay.
        for (int i = 0; i < 2 && !out.empty() && (out.back() == '\r' || out.back() == '\n'); ++i)
            out.pop_back();
        return out;
    }
}

void CTestCommDrvDlg::OnLine(int length)
{
    std::string line;
    {
        std::unique_lock lock(m_bufferMutex, std::defer_lock);
        if (!lock.try_lock_for(std::chrono::milliseconds(1000)))
            return;
        line.assign(m_buffer, static_cast<size_t>(std::clamp(length, 0, 1023)));
    }
    const QString text = DecodeCoreText(FormatLine(m_format->currentIndex(), line));
    // takeItem gives the item up to the caller, hence the delete. Trimming comes before adding, so
    // the list settles at 101 lines.
    if (m_lines->count() > 100)
        delete m_lines->takeItem(0);
    m_lines->addItem(text); // the list's own horizontal extent follows its widest line
    m_lines->scrollToBottom();
}
