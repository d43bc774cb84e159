// The T52 settings dialog and the web configuration dialog, worked as a
// user works them.
#include "magnetometers/MagTestSupport.h"
#include "RegExpTestSupport.h"

#include "devices/links/Connection.h"
#include "devices/SerialDevice.h"
#include "instruments/gps/Gps.h"
#include "magnetometers/T52Mag.h"
#include "magnetometers/dialogs/KT52Cfg.h"
#include "magnetometers/dialogs/KT52WebConfig.h"
#include "platform/Socket.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

constexpr const char* kNoGps = "Cannot use GPS time stamp - no GPS device included in the survey";

// A dialog whose fields already pass its checks, so each test spoils or changes one thing.
// DataToControls comes last because it carries the fields into the controls; a field set later
// needs another call.
struct Dialog
{
    CKT52Cfg dlg;
    Dialog()
    {
        dlg.m_alias = "K52";
        dlg.m_maxHardwareChannels = 16;
        dlg.m_configured = 1; // no port settings dialog after OK
        dlg.DataToControls();
    }
};

TEST(KT52Cfg, GpsTimeWithoutAGpsSnapsBack)
{
    MessageRecorder boxes;
    Dialog d;
    // Mode 1 is chosen first so that the return from a refused mode 2 can be told apart from a
    // fall back to 0.
    d.dlg.m_timeModeCombo->setCurrentIndex(1);
    EXPECT_TRUE(d.dlg.m_ppsEdit->isEnabled());
    d.dlg.m_timeModeCombo->setCurrentIndex(2);
    // Exactly one message is expected: setting the list back to its old entry must not raise the
    // question again.
    EXPECT_EQ(boxes.texts, std::vector<std::string>{kNoGps});
    EXPECT_EQ(d.dlg.m_timeModeCombo->currentIndex(), 1);
    EXPECT_EQ(d.dlg.m_timeMode, 1);
}

// A survey is set up before its GPS runs: a GPS without a fix yet is a GPS.
TEST(KT52Cfg, GpsTimeWithAGpsThatHasNoFixYetIsTaken)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    open.survey->AddDevice(new CGps);
    Dialog d;
    d.dlg.m_timeModeCombo->setCurrentIndex(2);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(d.dlg.m_timeMode, 2);
    // OK is tried as well as the choice in the list, since a GPS without a fix must pass at both
    // points.
    d.dlg.accept();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(d.dlg.result(), QDialog::Accepted);
}

// The question offers to go back and correct the length. No keeps the 30 and closes the dialog;
// Yes leaves it open with 2000 filled in.
TEST(KT52Cfg, AShortStringLengthIsQuestioned)
{
    for (int answer : {IDNO, IDYES}) {
        MessageRecorder boxes(answer);
        Dialog d;
        d.dlg.m_stringLengthEdit->setText("30");
        d.dlg.accept();
        ASSERT_EQ(boxes.texts.size(), 1u);
        // Looks for the one sentence that carries the typed number and leaves the rest of the text
        // open.
        EXPECT_NE(boxes.texts[0].find("Max. string length (30) appeared to be too short (<50)."), std::string::npos);
        if (answer == IDNO) {
            EXPECT_EQ(d.dlg.result(), QDialog::Accepted);
            EXPECT_EQ(d.dlg.m_stringLength, 30u);
        } else {
            EXPECT_NE(d.dlg.result(), QDialog::Accepted);
            EXPECT_EQ(d.dlg.m_stringLengthEdit->text(), "2000");
        }
    }
}

// The channel list has two sources. Without a pattern it follows the typed count with numbered
// names; with a pattern it takes the field names, and the count can no longer be typed.
TEST(KT52Cfg, FieldCountFillsTheChannels)
{
    Dialog d;
    d.dlg.m_patternNames = {"Pattern"};
    d.dlg.m_patternFields = {{"Field", "Signal"}};
    d.dlg.m_configured = 0;
    // The constructor has already filled the controls once, so the pattern and the cleared
    // configured flag need this second pass to show up.
    d.dlg.DataToControls();
    d.dlg.m_fieldCountEdit->setText("4");
    ASSERT_EQ(d.dlg.m_channelCombo->count(), 4);
    EXPECT_EQ(d.dlg.m_channelCombo->itemText(0), "channel #1");
    EXPECT_EQ(d.dlg.m_channelCombo->itemText(3), "channel #4");
    EXPECT_TRUE(d.dlg.m_fieldCountEdit->isEnabled());
    // Entry 0 of the list means no pattern, so entry 1 is the first pattern and its second field
    // names the second channel.
    d.dlg.m_parserCombo->setCurrentIndex(1);
    EXPECT_EQ(d.dlg.m_channelCombo->itemText(1), "Signal");
    EXPECT_FALSE(d.dlg.m_fieldCountEdit->isEnabled());
}

TEST(KT52Cfg, ConfigureTakesOverThePatternAndCalibrations)
{
    // The patterns depend on this library, so the test stops here if it cannot be bound.
    ASSERT_TRUE(BindRegExpLibrary());
    MessageRecorder boxes;
    OpenSurveyScope open;
    auto* dev = new CT52Mag;
    open.survey->AddDevice(dev);
    dev->m_replayFromFile = 1; // no port, no parser thread
    dev->m_replayFile = "/nonexistent";
    // The handler has to be in place before Configure, which does not return until the dialog is
    // closed.
    OnNextDialog<CKT52Cfg>([](CKT52Cfg& dlg) {
        dlg.m_aliasEdit->setText("K52");
        dlg.m_parserCombo->setCurrentIndex(1);
        dlg.m_sampleRateEdit->setText("250");
        dlg.m_configured = 1;
        dlg.accept();
    });
    dev->Configure();
    EXPECT_EQ(dev->GetAlias(), "K52");
    // The device counts patterns without the "no pattern" entry, so list entry 1 becomes choice 0.
    // Its two fields give the two channels and two calibrations checked next.
    EXPECT_EQ(dev->GetParserChoice(), 0);
    EXPECT_EQ(dev->GetChannelCount(), 2);
    EXPECT_EQ(dev->m_sampleRate, 250);
    EXPECT_EQ(dev->GetChannelCalibrations().size(), 2u);
    std::string name;
    EXPECT_EQ(dev->GetChannelName(1, name), 1);
    EXPECT_EQ(name, "Signal");
    dev->Destroy();
    delete dev;
}

// A T52 in configuration mode behind a link: pages for requests, the
// save answer for "SYY". The test plays the link's reader thread.
struct Instrument : CConnection
{
    // Guards the bytes collected by Write, which may be called from a thread other than the
    // test's.
    std::mutex lock;
    std::string written;
    std::string page;
    // Chooses the reply by the end of everything written so far, not by this call's bytes, so a
    // request that arrives in several pieces is still recognised. A blank line brings the page and
    // "SYY" the save message; any other ending brings nothing.
    int Write(const char* bytes, int count) override
    {
        std::string reply;
        {
            std::lock_guard g(lock);
            written.append(bytes, static_cast<std::size_t>(count));
            if (written.size() >= 4 && written.compare(written.size() - 4, 4, "\r\n\r\n") == 0)
                reply = "HTTP/1.0 200 OK\r\n\r\n" + page;
            else if (written.size() >= 3 && written.compare(written.size() - 3, 3, "SYY") == 0)
                reply = "The operation complete successfully.\r\n";
        }
        // The reply goes out after the first lock is released, so a receiver that writes back at
        // once does not block on it. The tap is read under its own lock and may be null when
        // nobody listens.
        if (!reply.empty()) {
            std::lock_guard g(m_tapLock);
            if (RawBlockFn tap = m_rawTap.load())
                tap(m_rawTapUser, reply.data(), static_cast<int>(reply.size()));
        }
        return count;
    }
};

// Runs a whole session with a small client in place of the browser: the page travels from the
// instrument through the relay to the client, and the posted value travels back into the dialog's
// settings. Pressing "Done" then leads to the save question and its answer.
TEST(KT52WebConfig, BrowserSessionUpdatesTheSettings)
{
    ASSERT_TRUE(BindRegExpLibrary());
    Instrument link;
    // The page has the two things the test follows: an input named XcYc01, labelled as a cycle
    // time, and a relative link.
    link.page = "<TR><TD ALIGN=\"RIGHT\">Cycle time in seconds<TD><INPUT TYPE=TEXT NAME=\"XcYc01\">"
                "<A HREF=\"MAS001.HTM\">";
    MessageRecorder boxes(IDYES);
    std::string url;
    std::string fetched;
    std::thread browser;
    SetUrlOpener([&](const std::string& u) {
        url = u;
        // Takes the digits after the last colon. The slash that ends the address stops the
        // conversion.
        const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(u.substr(u.rfind(':') + 1)));
        // The client needs its own thread because the opener has to return before the click on the
        // start button can finish. The port is captured by value since it is a local of the
        // opener.
        browser = std::thread([&, port] {
            auto s = TcpConnect(MakeInAddr("127.0.0.1"), port, 2000);
            if (!s)
                return;
            const std::string post = "POST /JVQ001 HTTP/1.0\r\n\r\nXcYc01=0.25";
            s->Write(post.data(), static_cast<int>(post.size()), 1000);
            const std::string get = "GET / HTTP/1.0\r\n\r\n";
            s->Write(get.data(), static_cast<int>(get.size()), 1000);
            char buf[512];
            // Gives up after 100 short reads, so a missing reply ends in a failed check and not in
            // an endless wait.
            for (int i = 0; i < 100 && fetched.find("MAS001") == std::string::npos; ++i) {
                const int n = s->Read(buf, sizeof buf, 20);
                if (n > 0)
                    fetched.append(buf, static_cast<std::size_t>(n));
            }
        });
        return true;
    });
    CKT52WebConfig dlg(&link);
    dlg.m_timing = {1, 1, 1, 1, 20, 100};
    dlg.m_settings.webPort = 0; // any free port would do, but the edit needs one
    OnNextDialog<CKT52WebConfig>([&](CKT52WebConfig& d) {
        d.m_portEdit->setText("0");
        ClickButton(&d, "Start Configuration");
        // Port 0 cannot be typed: the user picks a free one.
        auto probe = TcpListen(MakeInAddr("127.0.0.1"), 0, 1);
        // Listening on port 0 lets the system choose a free port. The probe must be closed before
        // the dialog can listen on that same port.
        const int free = probe->LocalPort();
        probe.reset();
        // Drops what the attempt with port 0 reported, so that the comparison at the end sees the
        // save messages alone.
        boxes.texts.clear();
        d.m_portEdit->setText(QString::number(free));
        ClickButton(&d, "Start Configuration");
        EXPECT_EQ(d.m_startButton->text(), "Done");
        EXPECT_FALSE(d.m_closeButton->isEnabled());
        EXPECT_EQ(d.m_relay.GetListenAddress(), "127.0.0.1");
        // Waits until the client has finished before "Done" ends the session. The thread is not
        // joinable if the opener was not called.
        if (browser.joinable())
            browser.join();
        // The join shows that the client is through, not that the relay has counted its bytes; the
        // event pass after this lets queued work reach the dialog.
        WaitUntil([&] { return d.m_relay.GetBytesReceived() > 0; });
        QApplication::processEvents();
        ClickButton(&d, "Done");
        EXPECT_EQ(d.m_startButton->text(), "Start Configuration");
        EXPECT_TRUE(d.m_closeButton->isEnabled());
        ClickButton(&d, "Close");
    });
    dlg.DoModal();
    // The opener holds references to locals of this test, so it is taken out before they go.
    SetUrlOpener(nullptr);
    // Covers a dialog handler that left before its own join: destroying a thread that is still
    // joinable would end the whole program.
    if (browser.joinable())
        browser.join();
    // The page's link was relative; the relay hands it on with a leading slash.
    EXPECT_NE(fetched.find("<A HREF=\"/MAS001.HTM\">"), std::string::npos) << fetched;
    // The posted 0.25 is in seconds and the setting is in milliseconds, hence 250.
    EXPECT_EQ(dlg.m_settings.sampleRate, 250);
    EXPECT_EQ(dlg.m_settings.webPort, url.empty() ? 0 : std::stoi(url.substr(url.rfind(':') + 1)));
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Would you like to save information into K-T52 FLASH memory?",
                                                      "Configuration is saved successfully!"}));
    const std::string w = link.written;
    EXPECT_EQ(w.rfind("QQQQQQQQQQ\n\r", 0), 0u);
    // The length of 12 is given because the text contains a zero byte; without it the string would
    // stop after "ASCII\r".
    EXPECT_NE(w.find(std::string("ASCII\r\0SYYRY", 12)), std::string::npos);
}

// Without a browser to open the pages, the operator is told where to point one.
TEST(KT52WebConfig, NoBrowserTellsTheAddressToOpen)
{
    Instrument link;
    MessageRecorder boxes(IDNO);
    SetUrlOpener([](const std::string&) { return false; });
    CKT52WebConfig dlg(&link);
    dlg.m_timing = {1, 1, 1, 1, 1, 1};
    // Filled in by the dialog handler and needed after DoModal for the expected address.
    int free = 0;
    OnNextDialog<CKT52WebConfig>([&](CKT52WebConfig& d) {
        auto probe = TcpListen(MakeInAddr("127.0.0.1"), 0, 1);
        free = probe->LocalPort();
        probe.reset();
        d.m_portEdit->setText(QString::number(free));
        ClickButton(&d, "Start Configuration");
        // The relay runs although no browser started, so the operator can still open the address
        // by hand.
        EXPECT_EQ(d.m_startButton->text(), "Done");
        ClickButton(&d, "Done");
        ClickButton(&d, "Close");
    });
    dlg.DoModal();
    SetUrlOpener(nullptr);
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts[0], "No web browser could be started.\nOpen http://127.0.0.1:" + std::to_string(free) +
                                  "/ in a web browser on this computer to configure the K-T52, then press \"Done\".");
}

} // namespace
