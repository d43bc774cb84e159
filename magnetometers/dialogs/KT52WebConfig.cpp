/*
 * Takes the instrument through a configuration session over its serial link while a relay serves
 * its pages on a local TCP port. One button drives both halves: m_relaying decides whether a press
 * starts the session or finishes it. Commands go out with pauses that keep the event loop running,
 * so the start button is disabled before each sequence. The relay's thread only posts a message,
 * and the UI thread then reads the byte counts. Results collect in m_settings, which
 * RunKT52WebConfig hands back to the caller.
 */
#include "KT52WebConfig.h"

#include "devices/links/Connection.h"
#include "platform/Paths.h"
#include "platform/Trace.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Waits with the event loop running, so the dialog and the relay's
// messages stay live.
void PumpFor(int ms)
{
    // A zero pause returns at once without running events, so a sequence with zero timings runs
    // straight through.
    if (ms <= 0)
        return;
    // Other handlers can run inside this loop, so a caller must be ready for clicks and messages
    // before it returns.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

CKT52WebConfig::CKT52WebConfig(CConnection* link, QWidget* parent) : QDialog(parent), m_link(link)
{
    setWindowTitle("K-T52 Web Configure");
    m_portEdit = new QLineEdit;
    m_startButton = new QPushButton("Start Configuration");
    m_closeButton = new QPushButton("Close");
    m_receivedLabel = new QLabel("0");
    m_sentLabel = new QLabel("0");
    m_browserBox = new QCheckBox("Use system-wide default browser");
    m_startPage = new QTextBrowser;
    // A click on a link in the start page must not replace the page.
    m_startPage->setOpenLinks(false);

    auto* form = new QFormLayout;
    form->addRow("TCP/IP configuration port:", m_portEdit);
    form->addRow("Bytes received:", m_receivedLabel);
    form->addRow("Bytes send:", m_sentLabel);
    form->addRow(m_browserBox);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_startButton);
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel("!!!  PLEASE SCROLL TO THE END AND PRESS SUBMIT QUERY TO CHANGE PARAMETERS  !!!"));
    layout->addWidget(m_startPage, 1);
    layout->addLayout(buttons);
    resize(640, 480);

    m_hwnd = RegisterMessageTarget([this](UINT msg, WPARAM, LPARAM) {
        if (msg == WM_KT52_MAG_DATA)
            OnMagData();
    });
    // Called by the relay, possibly many times before the UI gets a turn. The flag lets just the
    // first call post: three notices in a row give one message and one refresh of the labels.
    m_relay.m_notify = [this] {
        if (!m_posted.exchange(true))
            PostMessage(m_hwnd, WM_KT52_MAG_DATA);
    };
    connect(m_startButton, &QPushButton::clicked, this, [this] { ToggleConfiguration(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { accept(); });
}

// The relay stops before the target goes, because its notice posts to that target.
CKT52WebConfig::~CKT52WebConfig()
{
    m_relay.Stop();
    UnregisterMessageTarget(m_hwnd);
}

// If the page cannot be opened, the view keeps what it showed before.
void CKT52WebConfig::ShowStartPage()
{
    QFile page(QString::fromStdString(JoinPath(GetProgramFolder(), "KT52-config.html")));
    if (page.open(QIODevice::ReadOnly))
        m_startPage->setHtml(QString::fromUtf8(page.readAll()));
}

int CKT52WebConfig::DoModal()
{
    m_portEdit->setText(QString::number(m_settings.webPort));
    m_browserBox->setChecked(m_settings.useSystemBrowser != 0);
    // Without a link there is nothing to configure, so the session cannot be started.
    m_startButton->setEnabled(m_link != nullptr);
    ShowStartPage();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CKT52WebConfig::OnMagData()
{
    // Cleared before the counts are read: bytes that arrive during the refresh then post a new
    // message instead of being missed.
    m_posted.store(false);
    m_receivedLabel->setText(QString::number(m_relay.GetBytesReceived()));
    m_sentLabel->setText(QString::number(m_relay.GetBytesSent()));
}

void CKT52WebConfig::WriteSlowly(const std::string& bytes, int intervalMs)
{
    for (char b : bytes) {
        if (m_link)
            m_link->Write(&b, 1);
        PumpFor(intervalMs);
    }
}

void CKT52WebConfig::ToggleConfiguration()
{
    if (m_relaying)
        FinishConfiguration();
    else
        StartConfiguration();
}

// Checks the port, brings the instrument into configuration mode, then starts the relay and the
// browser. A bad port is refused before anything is sent, so the instrument stays as it was.
void CKT52WebConfig::StartConfiguration()
{
    if (!m_link)
        return;
    bool ok = false;
    const int port = m_portEdit->text().trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        AfxMessageBox("Unable to Listen on that port,please try another port", MB_ICONEXCLAMATION);
        return;
    }
    m_settings.webPort = port;
    m_startButton->setText("Done");
    m_startButton->setEnabled(false);
    // With the default timing this takes ten times 100 ms plus a settling time of 1000 ms, about
    // two seconds in all.
    for (int i = 0; i < 10; ++i) {
        m_link->Write("Q", 1);
        PumpFor(m_timing.enterInterval);
    }
    m_link->Write("\n\r", 2);
    PumpFor(m_timing.enterSettle);
    SocketError error;
    // Can fail although the number is in range, for example when another program holds the port.
    if (!m_relay.Start(m_link, static_cast<std::uint16_t>(port), &error)) {
        Trace("K-T52 relay: %s\n", error.text.c_str());
        AfxMessageBox("Unable to Listen on that port,please try another port", MB_ICONEXCLAMATION);
        // Back to data mode: the instrument was told to configure.
        WriteSlowly("RY", m_timing.byteInterval);
        m_startButton->setText("Start Configuration");
        m_startButton->setEnabled(true);
        return;
    }
    m_settings.useSystemBrowser = m_browserBox->isChecked() ? 1 : 0;
    m_relaying = 1;
    // Shows the counts now instead of waiting for the first notice.
    OnMagData();
    m_startButton->setEnabled(true);
    // Closing and changing the port wait until Done, which takes the instrument out of
    // configuration mode.
    m_closeButton->setEnabled(false);
    m_portEdit->setEnabled(false);
    m_browserBox->setEnabled(false);
    // The system browser stands in for an embedded one either way.
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    // A missing browser does not end the session: the relay goes on listening and the address can
    // be opened by hand.
    if (!OpenUrlWithDesktop(url)) {
        Trace("K-T52 relay: no browser opened %s\n", url.c_str());
        AfxMessageBox("No web browser could be started.\nOpen " + url +
                          " in a web browser on this computer to configure the K-T52, then press \"Done\".",
                      MB_ICONINFORMATION);
    }
}

// Ends the session in a fixed order: read the submitted form, offer to save, send the instrument
// back to data mode, stop the relay. The last two happen even when nothing was received.
void CKT52WebConfig::FinishConfiguration()
{
    m_startButton->setEnabled(false);
    m_startButton->setText("Start Configuration");
    m_relay.ClearRecordedAnswer();
    if (m_relay.GetBytesReceived() > 0) {
        // The length is given because the last byte is a zero, which a plain literal would drop:
        // five letters, the return and the zero make 7.
        WriteSlowly(std::string("ASCII\r\0", 7), m_timing.byteInterval);
        // Done before the question about saving, so the settings follow the form whatever the
        // answer.
        KT52CheckSubmittedForm(m_relay.GetFromMag(), m_relay.GetToMag(), m_settings);
        if (AfxMessageBox("Would you like to save information into K-T52 FLASH memory?", MB_YESNO | MB_ICONQUESTION) ==
            IDYES) {
            PumpFor(m_timing.savePause);
            // Recording starts before the command goes out, so the beginning of the reply is not
            // lost.
            m_relay.StartRecording();
            WriteSlowly("SYY", m_timing.byteInterval);
            std::string last;
            bool settled = false;
            // The reply counts as complete when two polls in a row see the same text and it is not
            // empty. Polls seeing nothing, "The op", the full text and the full text again settle
            // on the fourth. By default the wait ends after 100 polls of 100 ms, ten seconds.
            for (int i = 0; i < m_timing.savePolls && !settled; ++i) {
                PumpFor(m_timing.savePoll);
                const std::string now = m_relay.GetRecordedAnswer();
                settled = !now.empty() && now == last;
                last = now;
            }
            if (!settled)
                AfxMessageBox("Timeout: cannot access K-T52", MB_ICONEXCLAMATION);
            else if (last.find("The operation complete successfully.") != std::string::npos)
                AfxMessageBox("Configuration is saved successfully!", MB_ICONINFORMATION);
            else
                AfxMessageBox("Configuration is NOT SAVED! Please erase some of the memory slots to save",
                              MB_ICONINFORMATION);
            m_relay.StopRecording();
        }
    } else {
        AfxMessageBox("Configuration is not succesful: no data from K-T52 is received", MB_ICONINFORMATION);
    }
    WriteSlowly("RY", m_timing.byteInterval);
    StopRelay();
    m_startButton->setEnabled(true);
    m_closeButton->setEnabled(true);
    m_portEdit->setEnabled(true);
    m_browserBox->setEnabled(true);
    ShowStartPage();
}

// Also called on closing when no session ran, so the relay's Stop must accept being called while
// idle.
void CKT52WebConfig::StopRelay()
{
    m_relay.Stop();
    m_relaying = 0;
    OnMagData();
}

void CKT52WebConfig::accept()
{
    StopRelay();
    m_settings.useSystemBrowser = m_browserBox->isChecked() ? 1 : 0;
    bool ok = false;
    const int port = m_portEdit->text().trimmed().toInt(&ok);
    // A port that is not valid is dropped without a message and the last good one is kept, so
    // closing is never blocked.
    if (ok && port >= 1 && port <= 65535)
        m_settings.webPort = port;
    QDialog::accept();
}

void CKT52WebConfig::reject()
{
    StopRelay();
    QDialog::reject();
}

void RunKT52WebConfig(KT52WebSettings& settings, CConnection* link)
{
    CKT52WebConfig dlg(link);
    dlg.m_settings = settings;
    // The answer is not looked at: what a finished session put into the settings is taken back
    // even if the dialog was cancelled.
    dlg.DoModal();
    settings = dlg.m_settings;
}
