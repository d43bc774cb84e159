// The question the operator must answer stays in front and keeps the keys
// when a data-quality warning comes up, or comes back, while it waits. On a
// real X server without a window manager, where only the program orders its
// windows.
#include "XvfbCase.h"
#include "devices/Alarm.h"
#include "display/AlarmWnd.h"
#include "map/dialogs/MobDlgs.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

namespace {

// What a click at the middle of target meets, as the server stacks the windows.
QWidget* WindowHitAt(QWidget* target)
{
    QWidget* hit = QApplication::widgetAt(target->mapToGlobal(target->rect().center()));
    return hit ? hit->window() : nullptr;
}

TEST(BoxOrder, QuestionStaysInFrontOfAWarningThatComesWhileItWaits)
{
    if (!OnX11()) {
        RunCaseOnXvfb();
        return;
    }
    QWidget main;
    main.resize(900, 700);
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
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
        // a case that could not answer ends its question, late, itself
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        bound.start(60000);
        EXPECT_EQ(c.ask(), c.returnAnswer);
        EXPECT_TRUE(looked);
    }
}

} // namespace
