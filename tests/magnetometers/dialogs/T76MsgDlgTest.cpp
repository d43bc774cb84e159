// The T76/T64 message window: driven from a typing thread through its
// queued handle, cancelled by a click, closed with its owner enabled again.
#include "magnetometers/dialogs/T76MsgDlg.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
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
