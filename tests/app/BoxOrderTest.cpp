// The question the operator must answer stays in front and keeps the keys
// when a data-quality warning comes up, or comes back, while it waits. On a
// real X server without a window manager, where only the program orders its
// windows.
#include "LateBoxClose.h"
#include "XvfbCase.h"
#include "app/dialogs/MagplayDlg.h"
#include "app/survey/SurveyAccessors.h"
#include "devices/Alarm.h"
#include "display/AlarmWnd.h"
#include "map/dialogs/MobDlgs.h"
#include "platform/ui/BoxOrder.h"
#include "platform/ui/UiSeams.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QWindow>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A playback window over a small recorded file, as the survey's playback
// opens it: shown through the program's own path.
struct PlaybackOpen
{
    PlaybackOpen()
    {
        char dir[] = "/tmp/varnok-boxorder-XXXXXX";
        m_dir = mkdtemp(dir);
        const std::string file = m_dir + "/a.dat";
        {
            std::ofstream f(file, std::ios::binary);
            for (int i = 0; i < 5; ++i)
                f << "A" << i << "  12/14/26 10:00:0" << i << ".000\r\n";
        }
        window = std::make_unique<CMagplayDlg>(15);
        window->AddFile(file, 0, 1);
        window->SortRecords();
        CAppSurveyContext().ShowPlaybackDialog(window.get());
    }
    ~PlaybackOpen()
    {
        window.reset();
        std::remove((m_dir + "/a.dat").c_str());
        std::remove(m_dir.c_str());
    }
    std::string m_dir;
    std::unique_ptr<CMagplayDlg> window;
};

// Whether a window manager keeps box above window: window owns it, itself or
// through the boxes it is owned by.
bool OwnedBy(QWidget* box, QWidget* window)
{
    for (QWindow* w = box->windowHandle(); w; w = w->transientParent())
        if (w == window->windowHandle())
            return true;
    return false;
}

// The program's main window, in front with the keys.
bool ShowInFront(QWidget& main)
{
    main.resize(900, 700);
    main.show();
    main.activateWindow();
    return QTest::qWaitForWindowActive(&main);
}

TEST(BoxOrder, QuestionStaysInFrontOfAWarningThatComesWhileItWaits)
{
    if (!OnX11()) {
        RunCaseOnXvfb();
        return;
    }
    QWidget main;
    ASSERT_TRUE(ShowInFront(main));
    CAlarm alarm(nullptr);
    CAlarmWnd warning(&alarm, &main);
    alarm.SetText("Stop data flow from GPS!", nullptr, nullptr);

    struct Case
    {
        const char* name;
        std::function<int()> ask;
        int returnAnswer; // the default button's
    } cases[] = {
        {"man over board",
         [&] {
             CMobWarningDlg dlg(&main);
             return dlg.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
         },
         IDOK},
        {"terminate question",
         [] {
             return AfxMessageBox("ARE YOU READY TO TERMINATE MOB OPERATION?",
                                  MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
         },
         IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warning.HideWarning();
        bool looked = false;
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowActive(box));
            // the warning opens over the waiting question, then its next
            // report brings it up again
            for (int report = 0; report < 2; ++report) {
                warning.ShowWarning(false);
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&warning));
                EXPECT_GT(StackPlace(box), StackPlace(&warning)) << "report " << report;
                EXPECT_TRUE(QTest::qWaitFor([&] { return box->isActiveWindow(); }, 10000)) << "report " << report;
                for (QPushButton* button : box->findChildren<QPushButton*>())
                    EXPECT_EQ(WindowHitAt(button), box) << button->text().toStdString() << ", report " << report;
            }
            looked = true;
            QWidget* keys = QApplication::focusWidget();
            ASSERT_NE(keys, nullptr);
            EXPECT_EQ(keys->window(), box);
            QTest::keyClick(keys, Qt::Key_Return);
        });
        LateBoxClose bound(60000);
        EXPECT_EQ(c.ask(), c.returnAnswer);
        EXPECT_TRUE(looked);
    }
}

} // namespace

namespace {

// The printing library's "No printers detected" notice as it shows itself (its
// own copy of the program's helpers is not linked here): not modal, waiting
// for its click.
QDialog* ShowNotice()
{
    auto* notice = new QDialog;
    notice->setWindowTitle("No printers detected");
    auto* layout = new QVBoxLayout(notice);
    layout->addWidget(new QLabel("No printers detected on this PC.\nPage printing writes PDF files beside the survey."));
    layout->addWidget(new QCheckBox("Don't show this warning again"));
    auto* ok = new QPushButton("OK", notice);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, notice, &QDialog::accept);
    ok->setDefault(true);
    notice->setModal(false);
    PlaceClearOfUncovered(notice);
    StayClearOfUncovered(notice);
    KeepAboveMainWindow(notice);
    KeepInFrontWhileUp(notice);
    notice->show();
    RaiseBelowModalBox(notice, true);
    return notice;
}

TEST(BoxOrder, ThePlaybackWindowOpensBelowTheNoticeThatWaitsAndTheNoticeHasTheKeys)
{
    if (!OnX11()) {
        RunCaseOnXvfb();
        return;
    }
    QMainWindow main;
    ASSERT_TRUE(ShowInFront(main));
    std::unique_ptr<QDialog> notice(ShowNotice());
    ASSERT_TRUE(QTest::qWaitForWindowActive(notice.get()));

    // the survey's start asks a question over the notice, answered by Escape:
    // it leaves no window the keys
    QTimer::singleShot(0, [] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(box));
        QTest::keyClick(box, Qt::Key_Escape);
    });
    LateBoxClose bound(60000);
    AfxMessageBox("Warning: INTERPOLATOR file does not exists or too small.", MB_ICONINFORMATION);
    bound.Stop();

    PlaybackOpen playback;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(playback.window.get()));
    EXPECT_GT(StackPlace(notice.get()), StackPlace(playback.window.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->isActiveWindow(); }, 10000));
    // it moves off the playback window, which the operator works from
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !notice->frameGeometry().intersects(playback.window->frameGeometry()); }, 10000));
    auto* ok = notice->findChild<QPushButton*>();
    EXPECT_EQ(WindowHitAt(ok), notice.get());
    if (QWidget* keys = QApplication::focusWidget(); keys && keys->window() == notice.get())
        QTest::keyClick(keys, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }, 10000));
}

TEST(BoxOrder, NoPrintersDetectedOpensBesideThePlaybackWindow)
{
    if (!OnX11()) {
        RunCaseOnXvfb();
        return;
    }
    QMainWindow main;
    ASSERT_TRUE(ShowInFront(main));
    PlaybackOpen playback;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(playback.window.get()));
    std::unique_ptr<QDialog> notice(ShowNotice());
    ASSERT_TRUE(QTest::qWaitForWindowActive(notice.get()));
    EXPECT_FALSE(notice->frameGeometry().intersects(playback.window->frameGeometry()));
    EXPECT_EQ(WindowHitAt(notice->findChild<QPushButton*>()), notice.get());
}

TEST(BoxOrder, ABoxPostedWhileThePlaybackWindowIsUpIsInFrontOfItAndAnswerable)
{
    if (!OnX11()) {
        RunCaseOnXvfb();
        return;
    }
    QMainWindow main;
    ASSERT_TRUE(ShowInFront(main));
    PlaybackOpen playback;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(playback.window.get()));

    struct Case
    {
        const char* name;
        std::function<void()> before; // who has the keys when the box comes
    } cases[] = {
        {"the main window has the keys",
         [&] {
             main.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
         }},
        {"no window has the keys, a box was just answered",
         [] {
             QTimer::singleShot(0, [] {
                 if (QWidget* box = QApplication::activeModalWidget())
                     QTest::keyClick(box, Qt::Key_Escape);
             });
             AfxMessageBox("An answered question");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        // The box runs its own loop once it comes: it is looked at and
        // answered from there.
        bool looked = false;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box)
                return;
            watch.stop();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
            EXPECT_GT(StackPlace(box), StackPlace(playback.window.get()));
            EXPECT_GT(StackPlace(box), StackPlace(&main));
            EXPECT_TRUE(OwnedBy(box, playback.window.get()));
            EXPECT_TRUE(QTest::qWaitFor([&] { return box->isActiveWindow(); }, 10000));
            for (QPushButton* button : box->findChildren<QPushButton*>())
                EXPECT_EQ(WindowHitAt(button), box) << button->text().toStdString();
            looked = true;
            if (QWidget* keys = QApplication::focusWidget(); keys && keys->window() == box)
                QTest::keyClick(keys, Qt::Key_Return);
            else
                box->close();
        });
        watch.start();
        // as the interpolator tells of a finished file kept beside another
        std::thread worker([] { PostMessageBox("The new rows of its hours were saved as b-2."); });
        worker.join();
        EXPECT_TRUE(QTest::qWaitFor([&] { return looked; }, 60000));
        EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 10000));
    }
}

} // namespace

namespace {

// A window of the program has the keys: Qt says so and the X server sends them there.
bool HasTheKeys(QWidget* window)
{
    return QTest::qWaitFor([&] { return window->isActiveWindow() && XInputFocus() == window->winId(); }, 10000);
}

constexpr xcb_keysym_t kReturn = 0xff0d;

// Answers the box that comes next with Return on the keyboard, as the operator does.
void AnswerTheNextBox()
{
    QTimer::singleShot(0, [] {
        QWidget* box = QApplication::activeModalWidget();
        if (box && HasTheKeys(box))
            PressKeyAsTheKeyboard(kReturn, 0);
        else if (box)
            box->close();
    });
}

TEST(BoxOrder, WhenABoxClosesTheKeysGoBackToTheWindowThatHadThemOrToTheMainWindow)
{
    if (!OnX11()) {
        RunCaseOnXvfb();
        return;
    }
    ReturnKeysWhenWindowsGo();
    QMainWindow main;
    int saves = 0, alarms = 0;
    for (auto [keys, runs] : {std::pair{"Ctrl+S", &saves}, std::pair{"Ctrl+Space", &alarms}}) {
        QAction* command = main.addAction(keys);
        command->setShortcut(QKeySequence(keys));
        QObject::connect(command, &QAction::triggered, [runs = runs] { ++*runs; });
    }
    main.resize(900, 700);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QDialog other(&main); // a window of the program's own that is not modal (the rescue window)
    other.resize(300, 200);
    CAlarm alarm(nullptr);
    CAlarmWnd warning(&alarm, &main);
    const auto giveTheKeys = [](QWidget* window) {
        window->show();
        window->activateWindow();
        return HasTheKeys(window);
    };

    struct Case
    {
        const char* name;
        std::function<QWidget*()> closeABox; // the window that had the keys before
    } cases[] = {
        // at start, when no window had the keys
        {"No printers detected answered, the GPS's warning back after its OK",
         [&]() -> QWidget* {
             std::unique_ptr<QDialog> notice(ShowNotice());
             EXPECT_TRUE(HasTheKeys(notice.get()));
             warning.ShowWarning(false);
             ClickAsTheMouse(&warning, QPoint(4, 4)); // off its OK
             EXPECT_TRUE(HasTheKeys(&warning));
             PressKeyAsTheKeyboard(kReturn, 0);
             EXPECT_TRUE(HasTheKeys(notice.get()));
             warning.ShowWarning(false);
             PressKeyAsTheKeyboard(kReturn, 0);
             EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }, 10000));
             return &main;
         }},
        {"a message box answered",
         [&]() -> QWidget* {
             EXPECT_TRUE(giveTheKeys(&main));
             AnswerTheNextBox();
             AfxMessageBox("Could not write data to disk.\nCheck for disk space!");
             return &main;
         }},
        {"a question asked while another window had the keys",
         [&]() -> QWidget* {
             EXPECT_TRUE(giveTheKeys(&other));
             AnswerTheNextBox();
             AfxMessageBox("ARE YOU READY TO TERMINATE MOB OPERATION?", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
             return &other;
         }},
        {"a question that closes the window it was asked from",
         [&]() -> QWidget* {
             EXPECT_TRUE(giveTheKeys(&other));
             AnswerTheNextBox();
             // as the rescue window's TERMINATE MOB goes on a Yes
             if (AfxMessageBox("ARE YOU READY TO TERMINATE MOB OPERATION?", MB_YESNO | MB_ICONQUESTION) == IDYES)
                 other.hide();
             EXPECT_FALSE(other.isVisible());
             return &main;
         }},
        {"a data-quality warning whose OK is clicked",
         [&]() -> QWidget* {
             EXPECT_TRUE(giveTheKeys(&other));
             warning.ShowWarning(false);
             EXPECT_TRUE(QTest::qWaitForWindowExposed(&warning));
             // the click asks for the keys for it, and it goes before the
             // platform tells they came
             ClickAsTheMouse(warning.findChild<QPushButton*>());
             EXPECT_TRUE(QTest::qWaitFor([&] { return !warning.isVisible(); }, 10000));
             return &other;
         }},
        {"a data-quality warning answered with Return",
         [&]() -> QWidget* {
             other.hide();
             EXPECT_TRUE(giveTheKeys(&main));
             warning.ShowWarning(false);
             ClickAsTheMouse(&warning, QPoint(4, 4)); // off its OK
             EXPECT_TRUE(HasTheKeys(&warning));
             PressKeyAsTheKeyboard(kReturn, 0);
             EXPECT_TRUE(QTest::qWaitFor([&] { return !warning.isVisible(); }, 10000));
             return &main;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* had = c.closeABox();
        if (had == &main) {
            // what the operator presses next, at once, reaches the main window's commands
            const int savesBefore = saves, alarmsBefore = alarms;
            EXPECT_TRUE(PressKeyAsTheKeyboard('s', XCB_MOD_MASK_CONTROL));
            EXPECT_TRUE(PressKeyAsTheKeyboard(' ', XCB_MOD_MASK_CONTROL));
            EXPECT_TRUE(QTest::qWaitFor([&] { return saves > savesBefore && alarms > alarmsBefore; }, 10000));
        }
        EXPECT_TRUE(HasTheKeys(had));
    }
}

// The program's main window in front with the keys, which stay in the
// program, and a device's data-quality warning.
struct WarningOverMain
{
    explicit WarningOverMain(const char* line)
    {
        ReturnKeysWhenWindowsGo();
        alarm.SetText(line, nullptr, nullptr);
    }
    QMainWindow main;
    CAlarm alarm{nullptr};
    CAlarmWnd warning{&alarm, &main};
};

TEST(BoxOrder, AWarningLeavesTheRescueWindowAndAWaitingNoticeInSightWithTheirKeys)
{
    if (!OnX11()) {
        RunCaseOnXvfb();
        return;
    }
    WarningOverMain up("GPS fix not valid - GPS QC=0. Please check GPS!");
    QMainWindow& main = up.main;
    CAlarmWnd& warning = up.warning;
    ASSERT_TRUE(ShowInFront(main));
    QPushButton* warningOk = warning.findChild<QPushButton*>();

    const auto openRescue = [&] {
        auto* rescue = new CMobInProgressDlg(&main);
        rescue->show();
        RaiseBelowModalBox(rescue, true);
        return rescue;
    };
    const auto openNotice = [&] {
        QWidget* notice = ShowNotice();
        notice->move(main.frameGeometry().center() - notice->rect().center()); // where it opens at start
        return notice;
    };
    const std::vector<QString> rescueFigures = {"1807", "1808", "1809", "1810"};

    struct Case
    {
        const char* name;
        std::function<std::vector<QWidget*>()> open; // as the program opens them; the last has the keys
        std::vector<QString> parts;                  // what the operator must see of the last
    } cases[] = {
        {"the rescue window", [&] { return std::vector<QWidget*>{openRescue()}; }, rescueFigures},
        {"No printers detected", [&] { return std::vector<QWidget*>{openNotice()}; }, {"OK"}},
        {"the rescue window, opened while No printers detected waits",
         [&] {
             QWidget* notice = openNotice();
             EXPECT_TRUE(HasTheKeys(notice));
             return std::vector<QWidget*>{notice, openRescue()};
         },
         rescueFigures},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // a warning that is up when the windows come, then the GPS's next
        // quality-0 report after each OK
        warning.ShowWarning(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&warning));
        std::vector<std::unique_ptr<QWidget>> opened;
        for (QWidget* w : c.open())
            opened.emplace_back(w);
        QWidget* window = opened.back().get();
        ASSERT_TRUE(HasTheKeys(window));
        for (int report = 0; report < 3; ++report) {
            SCOPED_TRACE(report);
            if (report > 0) {
                ClickAsTheMouse(warningOk);
                ASSERT_TRUE(QTest::qWaitFor([&] { return !warning.isVisible(); }, 10000));
                warning.ShowWarning(false);
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&warning));
            }
            for (const auto& w : opened) {
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] { return !warning.frameGeometry().intersects(w->frameGeometry()); }, 10000));
                EXPECT_GT(StackPlace(w.get()), StackPlace(&warning));
            }
            for (const QString& part : c.parts) {
                QWidget* shown = window->findChild<QWidget*>(part);
                if (!shown)
                    for (QPushButton* button : window->findChildren<QPushButton*>())
                        if (button->text() == part)
                            shown = button;
                ASSERT_NE(shown, nullptr) << part.toStdString();
                EXPECT_EQ(WindowHitAt(shown), window) << part.toStdString();
            }
            EXPECT_EQ(WindowHitAt(warningOk), &warning);
            EXPECT_TRUE(HasTheKeys(window));
        }
        warning.HideWarning();
    }

    // Of two such windows the one used last stays in front of the other.
    std::unique_ptr<QWidget> notice(openNotice()), rescue(openRescue());
    for (QWidget* used : {notice.get(), rescue.get(), notice.get()}) {
        QWidget* other = used == notice.get() ? rescue.get() : notice.get();
        ClickAsTheMouse(used, used->rect().bottomRight() - QPoint(3, 3)); // off its buttons
        ASSERT_TRUE(HasTheKeys(used));
        warning.ShowWarning(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&warning));
        EXPECT_EQ(WindowsToLeaveUncovered().back(), used);
        EXPECT_GT(StackPlace(used), StackPlace(other));
        EXPECT_GT(StackPlace(other), StackPlace(&warning));
        warning.HideWarning();
    }
}

// The main window, and the rescue window in front of it with the keys, as
// the program opens it.
struct RescueUnderWay : WarningOverMain
{
    using WarningOverMain::WarningOverMain;
    bool Open()
    {
        if (!ShowInFront(main))
            return false;
        rescue.setAttribute(Qt::WA_DeleteOnClose, false);
        rescue.show();
        RaiseBelowModalBox(&rescue, true);
        return HasTheKeys(&rescue);
    }
    CMobInProgressDlg rescue{&main};
};

// "Do you want increment line number?" (the first alarm's end) waits when
// Ctrl+Space opens a second rescue window: the question stays in front with
// the keys, and moves off the rescue window's figures. Without a window
// manager and under one, whose frames come round the windows after they show.
TEST(BoxOrder, AQuestionThatWaitsAsTheRescueWindowOpensMovesOffIt)
{
    if (!OnX11()) {
        for (const char* manager : {static_cast<const char*>(nullptr), "openbox"}) {
            SCOPED_TRACE(manager ? manager : "no window manager");
            RunCaseOnXvfb(manager);
        }
        return;
    }
    const bool managed = xvfbcase::WindowManagerRuns(qgetenv("DISPLAY"));
    QMainWindow main;
    if (managed) {
        main.showMaximized(); // as the program opens it: the rescue window's frame reaches the box later
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    } else {
        ASSERT_TRUE(ShowInFront(main));
    }
    CMobInProgressDlg rescue(&main);
    rescue.setAttribute(Qt::WA_DeleteOnClose, false);
    bool looked = false;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(HasTheKeys(box));
        // as the man-over-board command opens it: shown, then brought up
        // once the command is through
        rescue.show();
        QTimer::singleShot(0, &rescue, [&] { RaiseBelowModalBox(&rescue, true); });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&rescue));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return (!managed || XInput().WindowManagerDone()) && StackPlace(box) > StackPlace(&rescue) &&
                       !ScreenFrame(box).intersects(ScreenFrame(&rescue));
            },
            10000));
        EXPECT_TRUE(HasTheKeys(box));
        for (QPushButton* button : box->findChildren<QPushButton*>())
            EXPECT_EQ(WindowHitAt(button), box) << button->text().toStdString();
        // boat latitude and longitude, time now, distance, azimuths, bearing
        for (int figure : {1425, 1426, 1811, 1807, 1808, 1809, 1810, 1812}) {
            QWidget* shown = rescue.findChild<QWidget*>(QString::number(figure));
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(WindowHitAt(shown), &rescue) << figure;
        }
        looked = true;
        PressKeyAsTheKeyboard(kReturn, 0);
    });
    LateBoxClose bound(60000);
    EXPECT_EQ(AfxMessageBox("Do you want increment line number?", MB_ICONQUESTION | MB_YESNO), IDYES);
    EXPECT_TRUE(looked);
}

// A dialog that waited when the rescue window opened moved off it; the
// questions it asks later open over it, and it stays where it is.
TEST(BoxOrder, ABoxMovedOffTheRescueWindowStaysUnderTheQuestionsItAsks)
{
    QMainWindow main;
    main.resize(1000, 800);
    main.show();
    QDialog dialog(&main);
    dialog.setModal(true);
    dialog.resize(300, 200);
    dialog.show();
    QDialog rescue(&main);
    KeepUncovered(&rescue);
    rescue.resize(300, 200);
    rescue.move(dialog.pos());
    rescue.show();
    RaiseBelowModalBox(&rescue);
    ASSERT_FALSE(dialog.frameGeometry().intersects(rescue.frameGeometry()));
    const QPoint moved = dialog.pos();
    QDialog question(&dialog);
    question.setModal(true);
    question.move(dialog.pos());
    question.show();
    int looks = 0;
    for (auto* look : dialog.findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        QObject::connect(look, &QTimer::timeout, [&] { ++looks; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return looks >= 2; }, 10000));
    EXPECT_EQ(dialog.pos(), moved);
}

// Questions that come while the rescue window is up (the survey's stop, the
// end of a re-interpolation) open off it: its figures stay in sight.
TEST(BoxOrder, AQuestionAskedWhileTheRescueWindowIsUpOpensOffIt)
{
    QMainWindow main;
    const QRect screen = main.screen()->availableGeometry();
    main.setGeometry(screen);
    main.show();
    CMobInProgressDlg rescue(&main);
    rescue.setAttribute(Qt::WA_DeleteOnClose, false);
    rescue.adjustSize();
    rescue.move(screen.center() - QPoint(rescue.width() / 2, rescue.height() / 2));
    rescue.show();
    RaiseBelowModalBox(&rescue);
    QRect asked;
    QTimer::singleShot(0, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            asked = box->frameGeometry();
            box->close();
        }
    });
    LateBoxClose bound(20000);
    AfxMessageBox("Are you sure you want to stop the survey?", MB_YESNO | MB_ICONQUESTION);
    ASSERT_TRUE(asked.isValid());
    EXPECT_FALSE(asked.intersects(rescue.frameGeometry()));
    EXPECT_TRUE(screen.contains(asked));
}

TEST(BoxOrder, AWarningThatComesAsTheRescueWindowAsksItsQuestionStaysBelowBoth)
{
    if (!OnX11()) {
        RunCaseOnXvfb();
        return;
    }
    RescueUnderWay up("Stop data flow from GPS!");
    CAlarmWnd& warning = up.warning;
    CMobInProgressDlg& rescue = up.rescue;
    ASSERT_TRUE(up.Open());

    bool looked = false;
    QTimer::singleShot(0, [&] {
        // before the platform tells that the question has the keys
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        warning.ShowWarning(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&warning));
        EXPECT_TRUE(HasTheKeys(box));
        EXPECT_GT(StackPlace(box), StackPlace(&rescue));
        EXPECT_GT(StackPlace(&rescue), StackPlace(&warning));
        for (QPushButton* button : box->findChildren<QPushButton*>())
            EXPECT_EQ(WindowHitAt(button), box) << button->text().toStdString();
        looked = true;
        PressKeyAsTheKeyboard(kReturn, 0);
    });
    LateBoxClose bound(60000);
    EXPECT_EQ(AfxMessageBox("ARE YOU READY TO TERMINATE MOB OPERATION?", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2),
              IDNO);
    EXPECT_TRUE(looked);
    EXPECT_TRUE(HasTheKeys(&rescue));
    // A window manager gives the keys of a box that goes to the window mapped
    // last while it had them, the warning, also after the program's choice.
    XInput().Focus(&warning);
    EXPECT_TRUE(HasTheKeys(&rescue));
    // Later a click on the warning gives it the keys (the manager's before
    // the click itself comes).
    QElapsedTimer since;
    since.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return since.hasExpired(KEYS_HANDED_ON_MS); }, KEYS_HANDED_ON_MS + 10000));
    XInput().Focus(&warning);
    EXPECT_TRUE(HasTheKeys(&warning));
}

} // namespace

namespace {

// With a window manager, which gives a new window the keys and, when the
// window that has them goes, the window next in its own order: a window
// mapped while a box had them comes right after the box.
TEST(BoxOrder, UnderAWindowManagerAWarningTakesNoneOfTheRescueWindowsKeys)
{
    if (!OnX11()) {
        RunCaseOnXvfb("openbox");
        return;
    }
    RescueUnderWay up("GPS fix not valid - GPS QC=0. Please check GPS!");
    CAlarmWnd& warning = up.warning;
    CMobInProgressDlg& rescue = up.rescue;
    ASSERT_TRUE(up.Open());

    // the warning comes
    warning.ShowWarning(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&warning));
    XInput(); // the manager has placed it by the time this input has its time
    EXPECT_EQ(XInputFocus(), rescue.winId());
    EXPECT_TRUE(HasTheKeys(&rescue));

    // and comes back after its OK while the rescue window's question waits;
    // the manager's choice and the program's come in either order
    for (int question = 0; question < 3; ++question) {
        SCOPED_TRACE(question);
        bool looked = false;
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            ASSERT_TRUE(HasTheKeys(box));
            warning.accept();
            warning.ShowWarning(false);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&warning));
            XInput();
            EXPECT_TRUE(HasTheKeys(box));
            looked = true;
            PressKeyAsTheKeyboard(kReturn, 0);
        });
        LateBoxClose bound(60000);
        EXPECT_EQ(AfxMessageBox("ARE YOU READY TO TERMINATE MOB OPERATION?",
                                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2),
                  IDNO);
        EXPECT_TRUE(looked);
        EXPECT_TRUE(HasTheKeys(&rescue));
    }
}

// With the frames a window manager puts round the windows, which come after
// the windows are shown: whichever opens first, No printers detected and the
// playback window leave each other whole.
TEST(BoxOrder, UnderAWindowManagerNoPrintersDetectedStaysBesideThePlaybackWindow)
{
    if (!OnX11()) {
        RunCaseOnXvfb("openbox");
        return;
    }
    QMainWindow main; // maximised, as the program opens it
    main.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    for (const bool noticeFirst : {true, false}) {
        SCOPED_TRACE(noticeFirst ? "the notice first" : "the playback first");
        std::unique_ptr<QDialog> notice;
        if (noticeFirst) {
            // as a playback opens: the window manager has framed the notice,
            // and the playback window comes before the program heard of it
            notice.reset(ShowNotice());
            ASSERT_TRUE(XInput().WindowManagerDone());
        }
        PlaybackOpen playback;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(playback.window.get()));
        if (!noticeFirst) {
            ASSERT_TRUE(XInput().WindowManagerDone());
            notice.reset(ShowNotice());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(notice.get()));
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return XInput().WindowManagerDone() &&
                       !notice->frameGeometry().intersects(playback.window->frameGeometry());
            },
            10000));
        EXPECT_TRUE(HasTheKeys(notice.get()));
    }
}

// The operator clicked in the program's box that had the keys, then went to
// another application; a window of the program that goes later (a warning
// that hides itself as the quality comes back) leaves him the keys there.
TEST(BoxOrder, UnderAWindowManagerTheKeysStayWithTheApplicationTheOperatorWentTo)
{
    if (!OnX11()) {
        RunCaseOnXvfb("openbox");
        return;
    }
    WarningOverMain up("GPS fix not valid - GPS QC=0. Please check GPS!");
    CAlarmWnd& warning = up.warning;
    ASSERT_TRUE(ShowInFront(up.main));
    OtherApplication other;
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.Managed(); }, 10000));

    warning.ShowWarning(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&warning));
    XInput().Focus(&warning); // the click that gives it the keys
    ASSERT_TRUE(HasTheKeys(&warning));
    ClickAsTheMouse(&warning, QPoint(4, 4)); // one more, off its OK
    XInput().Pick(other.Window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return XInputFocus() == other.Window(); }, 10000));
    // the program has heard that the keys left it
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::focusWindow() == nullptr; }, 10000));

    warning.HideWarning();
    ASSERT_TRUE(XInput().WindowManagerDone());
    EXPECT_EQ(XInputFocus(), other.Window());
    EXPECT_TRUE(PressKeyAsTheKeyboard('s', XCB_MOD_MASK_CONTROL));
    EXPECT_TRUE(other.GetsAKey(10000));
}

} // namespace
