// Workers meeting the UI thread at the wrong moment: targets that go away while
// posted to, questions the UI thread cannot take, text bytes of Windows origin.
#include "LateBoxClose.h"
#include "platform/ui/BoxOrder.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

TEST(UiSeamsRaces, PostingWhileTheUiThreadUnregistersNeverReachesAGoneTarget)
{
    std::atomic<HWND> live{NULL_HWND};
    std::atomic<bool> stop{false};
    std::atomic<int> stale{0}, delivered{0}, refused{0};
    std::thread worker([&] {
        while (!stop) {
            const HWND h = live.load();
            if (!PostMessage(h, WM_USER, h))
                ++refused;
        }
    });
    const auto end = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < end) {
        const HWND h = RegisterMessageTarget([&](UINT, WPARAM w, LPARAM) {
            // runs only while its own target is registered
            if (static_cast<HWND>(w) != live.load())
                ++stale;
            ++delivered;
        });
        live = h;
        QCoreApplication::processEvents();
        UnregisterMessageTarget(h);
        live = NULL_HWND; // a late call would now count as stale
        EXPECT_FALSE(PostMessage(h, WM_USER, h));
        QCoreApplication::processEvents();
    }
    stop = true;
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(stale, 0);
    EXPECT_GT(delivered, 0);
    EXPECT_GT(refused, 0);
}

TEST(UiSeamsRaces, AQuestionTheUiThreadCannotTakeEndsWithNoAnswer)
{
    // The UI thread joins the asking worker: the call is dropped after its bound.
    std::atomic<bool> ran{false};
    bool answered = true;
    auto t0 = Clock::now();
    std::thread worker([&] { answered = RunOnUiThread([&] { ran = true; }, 200); });
    worker.join();
    EXPECT_FALSE(answered);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran); // a dropped call never runs later

    // A call the UI thread has started is waited for past the bound (a person answering).
    std::atomic<bool> done{false};
    std::thread asker([&] {
        answered = RunOnUiThread([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }, 100);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    asker.join();
    EXPECT_TRUE(answered);
}

TEST(UiSeamsText, MessageBoxShowsWindows1252BytesAsTheirCharacters)
{
    QString shown;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    AfxMessageBox("Heading 12\xB0", MB_OK);
    EXPECT_EQ(shown, QString::fromUtf8("Heading 12\xC2\xB0"));
}

// A file name or a device's words in a box are shown letter for letter: text
// that looks like markup is not drawn as markup.
TEST(UiSeamsText, MessageBoxShowsTextThatLooksLikeMarkupAsItStands)
{
    const QString name = QStringLiteral("<b>Line</b><br><i>7</i>.Survey");
    int shownWidth = -1, plainWidth = 0;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            for (auto* label : box->findChildren<QLabel*>())
                if (label->text() == name) {
                    shownWidth = label->sizeHint().width();
                    plainWidth = label->fontMetrics().horizontalAdvance(name);
                }
            box->accept();
        }
    });
    AfxMessageBox(name.toStdString(), MB_OK);
    ASSERT_GE(shownWidth, 0) << "no label shows the text";
    EXPECT_GE(shownWidth, plainWidth);
}

// A box belongs to the window in front, so a window manager keeps it above
// that window; one asked while a box is up belongs to that box. A window that
// goes while its box waits leaves the box up, for the operator to answer.
TEST(UiSeamsOwner, BoxBelongsToTheWindowInFrontAndOutlivesIt)
{
    auto* front = new QWidget;
    front->show();
    front->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(front));
    const auto ownerOf = [](QWidget* box) {
        QWindow* parent = box ? box->windowHandle()->transientParent() : nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (parent && top->windowHandle() == parent)
                return top;
        return static_cast<QWidget*>(nullptr);
    };
    QWidget* owner = nullptr;
    QWidget* innerOwner = nullptr;
    QPointer<QWidget> outer;
    QWidget* outerBox = nullptr;
    bool outlived = false;
    int inner = 0;
    QTimer::singleShot(0, [&] {
        outer = outerBox = QApplication::activeModalWidget();
        owner = ownerOf(outer);
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            innerOwner = ownerOf(box);
            if (box)
                box->close();
        });
        inner = AfxMessageBox("Second question", MB_YESNO);
        delete front;
        QTimer::singleShot(0, [&] {
            outlived = outer && outer->isVisible() && QApplication::activeModalWidget() == outer;
            if (outer)
                outer->close();
        });
    });
    // a box that never shows leaves nothing to close the other: the case ends it, late
    LateBoxClose bound(20000);
    const int answer = AfxMessageBox("First question", MB_OKCANCEL);
    EXPECT_EQ(owner, front);
    EXPECT_EQ(innerOwner, outerBox);
    EXPECT_EQ(inner, IDNO);
    EXPECT_TRUE(outlived);
    EXPECT_EQ(answer, IDCANCEL);
}

// A window brought up while a box waits gets the keys only where the box
// lets input through to it: a window the box owns does, any other leaves
// them with the box.
TEST(UiSeamsOwner, WindowRaisedWhileABoxWaitsGetsTheKeysOnlyWhereTheBoxLetsIt)
{
    QWidget main;
    main.show();
    QDialog box(&main);
    bool ownedGotThem = false, otherLeftThem = false;
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitForWindowActive(&box)) {
            box.reject();
            return;
        }
        QDialog owned(&box);
        owned.show();
        RaiseBelowModalBox(&owned, true);
        ownedGotThem = QTest::qWaitFor([&] { return owned.isActiveWindow(); }, 10000);
        owned.hide();
        QWidget other;
        other.show();
        RaiseBelowModalBox(&other, true);
        otherLeftThem = QTest::qWaitFor([&] { return box.isActiveWindow(); }, 10000) && !other.isActiveWindow();
        box.reject();
    });
    box.exec();
    EXPECT_TRUE(ownedGotThem);
    EXPECT_TRUE(otherLeftThem);
}

} // namespace
