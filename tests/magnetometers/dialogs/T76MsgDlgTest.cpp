// The T76/T64 message window: driven from a typing thread through its
// queued handle, cancelled by a click, closed with its owner enabled again;
// the command keys given to the window it holds back.
#include "magnetometers/dialogs/T76MsgDlg.h"
#include "WaitUntil.h"
#include "XvfbCase.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

namespace {

CT76MsgDlg* FindWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<CT76MsgDlg*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

} // namespace

TEST(T76MsgDlg, QueuedFromAThreadCancelAndClose)
{
    QWidget owner;
    owner.show();
    QApplication::setActiveWindow(&owner);
    IT76MessageWindow* window = nullptr;
    std::thread typing([&] {
        window = MakeT76MessageWindow(true); // as a command sequence makes it
        window->AddText("=A 50000.1 520 12/14/26 10:00:00.000", 0);
        window->AddText("=A 50000.2 521\r", 0); // a data line of the typing step
        window->AddText("raw", 1);
    });
    typing.join();
    QApplication::processEvents();
    CT76MsgDlg* dlg = FindWindow();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "T76 / T64 messages ");
    EXPECT_TRUE(dlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dlg->GetText(), "=A 50000.1 520 \r\n=A 50000.2 521\r\nraw"); // the time stamp is cut
    EXPECT_FALSE(owner.isEnabled());

    EXPECT_EQ(window->IsCancelled(), 0);
    dlg->m_cancelButton->click();
    EXPECT_EQ(window->IsCancelled(), 1);
    EXPECT_EQ(window->AddText("late line", 0), 1);
    QApplication::processEvents();
    const std::string text = dlg->GetText();
    EXPECT_NE(text.find("*** Operation cancelled. Please wait to restore running mode ***"), std::string::npos);
    EXPECT_EQ(text.find("late line"), std::string::npos);

    window->Close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FindWindow(), nullptr);
    EXPECT_TRUE(owner.isEnabled());
}

// A command key given while the message window holds the main window back,
// as a re-tune begins, is not carried out (nothing runs from the main window
// meanwhile), and the operator is told so in the window in front, wherever
// the key went; once the window has gone, the key works again. Without a
// window manager and under one.
TEST(T76MsgDlg, ACommandKeyWhileTheMainWindowIsHeldBackIsToldNotTaken)
{
    if (!OnX11()) {
        for (const char* manager : {static_cast<const char*>(nullptr), "openbox"}) {
            SCOPED_TRACE(manager ? manager : "no window manager");
            RunCaseOnXvfb(manager);
        }
        return;
    }
    QMainWindow main;
    QMenu* file = main.menuBar()->addMenu("&File");
    QAction* stop = file->addAction("&Stop Logging");
    stop->setShortcut(QKeySequence("Ctrl+E"));
    QAction* start = file->addAction("&Start Logging"); // not available now
    start->setShortcut(QKeySequence("Ctrl+S"));
    start->setEnabled(false);
    int stops = 0;
    QObject::connect(stop, &QAction::triggered, [&] { ++stops; });
    main.resize(640, 480);
    main.show();
    // Keys go where the server's input focus is, which a window manager moves
    // a moment after it reports the window active.
    auto activate = [&] {
        main.activateWindow();
        return QTest::qWaitFor([&] { return main.isActiveWindow() && XInputFocus() == main.winId(); }, 30000);
    };
    ASSERT_TRUE(activate());
    auto pressStop = [&](const std::function<bool()>& done) {
        EXPECT_TRUE(PressKeyAsTheKeyboard('e', XCB_MOD_MASK_CONTROL));
        return WaitUntil([&] {
            QApplication::processEvents();
            return done();
        }, 30000);
    };
    ASSERT_TRUE(pressStop([&] { return stops == 1; }));

    IT76MessageWindow* window = nullptr;
    std::thread typing([&] { window = MakeT76MessageWindow(true); }); // as a re-tune makes it
    typing.join();
    CT76MsgDlg* dlg = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return (dlg = FindWindow()) != nullptr;
    }, 30000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg, 30000));
    ASSERT_FALSE(main.isEnabled());
    const std::string told = "Stop Logging (Ctrl+E) was not carried out";
    // Where the key goes depends on the window manager: to the held-back
    // window or to the message window; it is told from either, once a press.
    // A command that is not available is not one the operator could give.
    EXPECT_TRUE(PressKeyAsTheKeyboard('s', XCB_MOD_MASK_CONTROL));
    for (int press = 1; press <= 2; ++press) {
        EXPECT_TRUE(pressStop([&] {
            std::size_t n = 0;
            for (std::size_t at = dlg->GetText().find(told); at != std::string::npos;
                 at = dlg->GetText().find(told, at + 1))
                ++n;
            return n == static_cast<std::size_t>(press);
        })) << press << dlg->GetText();
    }
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(dlg->GetText().find("Start Logging"), std::string::npos) << dlg->GetText();

    window->Close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(main.isEnabled());
    ASSERT_TRUE(activate());
    EXPECT_TRUE(pressStop([&] { return stops == 2; }));
}
