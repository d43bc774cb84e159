// The T64 set-up dialogue as the program runs it: on its own thread while the
// UI thread keeps its windows alive, shown in the message window, cancelled
// by its button, and its depth calibration done in the calibration dialog.
#include "../MagTestSupport.h"
#include "XvfbCase.h"

#include "devices/PtyFixture.h"
#include "magnetometers/T76Mag.h"
#include "magnetometers/T76Menu.h"
#include "magnetometers/dialogs/AutoCalibDlg.h"
#include "magnetometers/dialogs/MagCfg.h"
#include "magnetometers/dialogs/T76MsgDlg.h"
#include "platform/ui/BoxOrder.h"
#include "tools/T64Sim.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

struct QuickClock : IT76Clock
{
    std::atomic<long long> now{0};
    long long NowMs() override { return now.load(); }
    void Pause(int ms) override
    {
        now += ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50));
    }
};

// Calls back at every show and hide of a T64 message window.
class WindowEvents : public QObject
{
public:
    using Callback = std::function<void(CT76MsgDlg&, QEvent::Type)>;
    explicit WindowEvents(Callback callback) : m_callback(std::move(callback)) { qApp->installEventFilter(this); }
    ~WindowEvents() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            if (auto* dlg = dynamic_cast<CT76MsgDlg*>(object))
                m_callback(*dlg, event->type());
        return false;
    }

private:
    Callback m_callback;
};

template <class T>
T* Visible()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<T*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

struct T76DialogueFixture : ::testing::Test
{
    PtyPort port{238};
    // Ten lines a second: the window is up long enough for the watch to see it.
    CT64Sim sim{port.pty.master, CT64Sim::Normal, 2, 0, 0.1};
    QuickClock clock;
    MessageRecorder boxes{IDYES};
    QWidget owner;
    CT76Mag mag;
    QTimer watch;

    T76DialogueFixture()
    {
        InstallMagnetometerDialogs();
        SetT76Clock(&clock);
        owner.show();
        QApplication::setActiveWindow(&owner);
        mag.m_portIndex = port.com - 1;
        sim.Start();
    }
    ~T76DialogueFixture() override
    {
        watch.stop();
        sim.Stop();
        SetT76Clock(nullptr);
        SetT76DialogueRunner(nullptr);
        SetT76DepthCalibrationDialog(nullptr);
        SetT76MessageWindowFactory(nullptr);
        SetMagCfgDialog(nullptr);
    }
    // Runs on the UI thread every few milliseconds while the dialogue runs.
    void Watch(std::function<void()> step)
    {
        QObject::connect(&watch, &QTimer::timeout, step);
        watch.start(5);
    }
    void Settle()
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

TEST_F(T76DialogueFixture, TheWindowShowsTheConversationWhileTheOwnerWaits)
{
    // Seen at the window's own show and hide, which no busy machine can skip:
    // a late UI thread may show, fill and close it in one go.
    bool ownerDisabled = false, shownListing = false;
    int shows = 0;
    WindowEvents events([&](CT76MsgDlg& dlg, QEvent::Type type) {
        if (type == QEvent::Show) {
            ++shows;
            ownerDisabled = !owner.isEnabled();
        } else {
            shownListing = dlg.GetText().find("Waiting for magnetometer messages... (60 sec)") != std::string::npos;
        }
    });
    EXPECT_EQ(mag.QueryParameters(), 1);
    Settle();
    EXPECT_EQ(shows, 1);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(shownListing);
    EXPECT_EQ(Visible<CT76MsgDlg>(), nullptr);
    EXPECT_TRUE(owner.isEnabled());
    std::vector<std::string> names;
    mag.GetChannelNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"field1", "signal1", "field2", "signal2", "grad"}));
}

// (Cancelling within the menu is timed by the window fake of the core tests.)
TEST_F(T76DialogueFixture, CancelButtonEndsTheDialogue)
{
    // A silent instrument keeps the dialogue waiting for it until the click,
    // however slowly the window comes up; should the click never come, the
    // minute runs out after a generous while and the test fails on the message.
    sim.Stop();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Watch([&] {
        CT76MsgDlg* dlg = Visible<CT76MsgDlg>();
        if (dlg && !dlg->IsCancelled() && dlg->GetText().find("Waiting for magnetometer") != std::string::npos)
            QTest::mouseClick(dlg->m_cancelButton, Qt::LeftButton);
        if (std::chrono::steady_clock::now() > giveUp)
            clock.now += 61000;
    });
    EXPECT_EQ(mag.QueryParameters(), 0);
    Settle();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(Visible<CT76MsgDlg>(), nullptr);
    EXPECT_TRUE(owner.isEnabled());
}

// Two points, 1234 counts at 30 m and 2234 at 55.4 m: 0.0254 m a count,
// -1.3436 m at zero.
TEST_F(T76DialogueFixture, DepthCalibrationInTheCalibrationDialog)
{
    sim.Stop();
    CT64Sim one(port.pty.master, CT64Sim::Normal, 1, 0, 0.1);
    one.SetRawDepth(1234);
    one.Start();
    mag.m_depthCalibrationAtSetup = 1;
    int step = 0;
    std::chrono::steady_clock::time_point resetAt;
    Watch([&] {
        CAutoCalibDlg* dlg = Visible<CAutoCalibDlg>();
        if (!dlg)
            return;
        EXPECT_EQ(dlg->windowTitle(), "T64 depth calibration");
        const std::string average = dlg->m_averageLabel->text().toStdString();
        auto click = [&](const char* text) {
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                if (b->text() == text)
                    b->click();
        };
        const std::string current = dlg->m_currentLabel->text().toStdString();
        if (step == 0 && average == "1234.00") {
            dlg->m_valueEdit->setText("30");
            click("Add to the list");
            one.SetRawDepth(2234);
            step = 1;
        } else if (step == 1 && current == "2234.00") {
            click("Reset av.");
            resetAt = std::chrono::steady_clock::now();
            step = 2;
        } else if (step == 2 && average == "2234.00" &&
                   std::chrono::steady_clock::now() - resetAt > std::chrono::milliseconds(300)) {
            // (the read-outs show the new average from the dialog's next tick on)
            dlg->m_valueEdit->setText("55.4");
            click("Add to the list");
            dlg->m_askReportPath = [] { return std::string(); };
            step = 3;
            dlg->accept();
        }
    });
    EXPECT_EQ(mag.QueryParameters(), 1);
    one.Stop();
    Settle();
    EXPECT_EQ(step, 3);
    const CT64Sim::State state = one.GetState();
    EXPECT_EQ(state.scale, 2540);
    EXPECT_EQ(state.biasSign, 1);
    EXPECT_EQ(state.bias, 53);
    EXPECT_EQ(state.decimals, 5);
    EXPECT_EQ(state.saved, 1);
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Proceed with depth calibration?", "Depth calibration complete."}));
}

// The dialogue started from a modal window (the input devices, the survey
// wizard), without a window manager and under one, which keeps a window that
// stays on top above all others: the depth calibration's question, and then its
// calibration dialog, open in front of the message window, where the
// operator can read and answer them.
TEST_F(T76DialogueFixture, WhatItAsksOpensInFrontOfTheMessageWindow)
{
    if (!OnX11()) {
        for (const char* manager : {static_cast<const char*>(nullptr), "openbox"}) {
            SCOPED_TRACE(manager ? manager : "no window manager");
            RunCaseOnXvfb(manager);
        }
        return;
    }
    SetMessageBoxResponder(nullptr); // the real box
    ReturnKeysWhenWindowsGo();       // as the program hands the keys on when a box goes
    QDialog devices(&owner);
    devices.setModal(true);
    devices.resize(800, 400); // as wide as the message window and what opens over it
    devices.show();
    devices.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&devices, 30000));
    mag.m_depthCalibrationAtSetup = 1;
    std::vector<QString> seen;
    Watch([&] {
        auto* asked = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!asked || asked == &devices || (!seen.empty() && seen.back() == asked->windowTitle()))
            return;
        seen.push_back(asked->windowTitle());
        SCOPED_TRACE(seen.back().toStdString());
        CT76MsgDlg* messages = Visible<CT76MsgDlg>();
        ASSERT_NE(messages, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(messages, 30000));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(asked, 30000));
        if (xvfbcase::WindowManagerRuns(qgetenv("DISPLAY"))) {
            EXPECT_TRUE(XInput().WindowManagerDone());
        }
        for (QAbstractButton* button : asked->findChildren<QAbstractButton*>()) {
            if (button->isVisible()) {
                EXPECT_EQ(WindowHitAt(button), asked) << button->text().toStdString();
            }
        }
        // The conversation stays in front of the window it holds back.
        EXPECT_GT(StackPlace(messages), StackPlace(&devices));
        // Yes to the question; the calibration is left with Cancel
        if (auto* box = qobject_cast<QMessageBox*>(asked)) {
            EXPECT_TRUE(messages->frameGeometry().intersects(box->frameGeometry()));
            box->button(QMessageBox::Yes)->click();
        } else {
            asked->reject();
        }
    });
    EXPECT_EQ(mag.QueryParameters(), 1);
    EXPECT_EQ(seen, (std::vector<QString>{"Varnok", "T64 depth calibration"}));
}
