/*
 * Drives the page configuration dialog the way an operator would and checks what reaches the page.
 * A typical test fills the dialog with FillFromPage, calls Start before it reads or edits the
 * widgets, then calls accept, which checks the fields, and WriteToPage, which copies the result
 * back. Margins are typed in centimetres and kept on the page in millimetres. PlaybackPage
 * supplies a page with two lines for the tests that need line times, and the last test runs the
 * same path through ConfigurePageCommand.
 */
#include "DialogTestSupport.h"

#include "printlib/InterfaceArray.h"
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"
#include "printlib/dialogs/ConfigurePageDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <ctime>

namespace {

// Seconds since 1970 of a calendar date and time, as the data interfaces count them.
double DataSeconds(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as UTC, so the value does not depend on the machine's time zone,
    // unlike the result of Local below.
    return static_cast<double>(timegm(&t));
}

// The moment at which the machine's own clock shows the given date and time. The dialog's end
// times are compared with it: a line that starts at 10:00:00 in data seconds counts as 10:00:00
// local time, so the clock reading is carried over and not the instant.
std::time_t Local(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // With -1 mktime finds out by itself whether summer time applies; a fixed 0 would put summer
    // dates an hour off where the clocks change.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The page's span from 11:49:30 to 12:00:00 is 10.5 minutes or 630 seconds. The page points at the
// struct's own array, so a copy would still point at the array of its source. Members are
// destroyed in reverse order, so the array outlives the page.
struct PlaybackPage
{
    PlaybackPage() : page(300, 200)
    {
        array.SetType(1);
        array.SetTotalLines(2);
        array.AddLine(7, "7a", DataSeconds(2021, 1, 15, 10, 0, 0), DataSeconds(2021, 1, 15, 11, 30, 0));
        array.AddLine(8, "L90", DataSeconds(2090, 3, 4, 5, 6, 7), DataSeconds(2090, 3, 4, 6, 0, 0));
        page.interfaceArray = &array;
        page.SetStartTime("11:49:30", "01/15/21");
        page.SetStopTime("12:00:00", "01/15/21");
        page.SetLineText("old");
    }
    CInterfaceArray array;
    CMagPage page;
};

} // namespace

TEST(PageConfigDlg, AtTheStartMovesByWholeMinutesWhileOkKeepsTheFullLength)
{
    PlaybackPage p;
    CConfigurePageDlg dlg;
    dlg.FillFromPage(p.page);
    ASSERT_EQ(dlg.m_lines.size(), 3u);
    EXPECT_EQ(dlg.m_lines[1], "Line 7a START: 10:00:00 01/15/21  STOP: 11:30:00 01/15/21");
    EXPECT_DOUBLE_EQ(dlg.m_duration, 10.5);
    dlg.Start();
    EXPECT_TRUE(dlg.m_linesList->isEnabled());
    dlg.m_linesList->setCurrentIndex(1);
    QTest::mouseClick(dlg.m_atStartBtn, Qt::LeftButton);
    // The stop is the line's start plus the whole minutes of the duration: 10:00:00 and 10 of the
    // 10.5 minutes give 10:10:00.
    EXPECT_EQ(dlg.m_endDate, Local(2021, 1, 15, 10, 10, 0));
    EXPECT_EQ(dlg.m_timePicker->time(), QTime(10, 10, 0));
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    dlg.WriteToPage(p.page);
    EXPECT_STREQ(p.page.stopTime, "10:10:00");
    EXPECT_STREQ(p.page.stopDate, "01/15/21");
    // Here the full 10.5 minutes count: 10:10:00 less 630 seconds is 09:59:30, which lies before
    // the line's own start.
    EXPECT_STREQ(p.page.startTime, "09:59:30");
    EXPECT_DOUBLE_EQ(p.page.GetDuration(), 630);
    EXPECT_STREQ(p.page.lineText, "7a");

    // "At the end" takes the line's stop.
    dlg.m_linesList->setCurrentIndex(1);
    QTest::mouseClick(dlg.m_atEndBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.m_endTime, Local(2021, 1, 15, 11, 30, 0));
}

TEST(PageConfigDlg, YearNinetyIsOldOnThePageAndNewInTheLines)
{
    PlaybackPage p;
    p.page.SetStopTime("01:02:03", "06/07/90");
    CConfigurePageDlg dlg;
    dlg.FillFromPage(p.page);
    dlg.Start();
    EXPECT_EQ(dlg.m_datePicker->date(), QDate(1990, 6, 7));
    EXPECT_EQ(dlg.m_lines[2], "Line L90 START: 05:06:07 03/04/90  STOP: 06:00:00 03/04/90");
    dlg.m_linesList->setCurrentIndex(2);
    QTest::mouseClick(dlg.m_atEndBtn, Qt::LeftButton);
    // The list shows just "90" for the year, so 2090 has to come from the line's seconds and not
    // from its text.
    EXPECT_EQ(dlg.m_datePicker->date(), QDate(2090, 3, 4));
    EXPECT_EQ(dlg.m_endDate, Local(2090, 3, 4, 6, 0, 0));

    // "All lines" without times, or a stop text that does not parse: nothing moves / the clock.
    dlg.m_linesList->setCurrentIndex(0);
    QTest::mouseClick(dlg.m_atStartBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.m_endDate, Local(2090, 3, 4, 6, 0, 0));
    p.page.SetStopTime("noon", "06/07/90");
    CConfigurePageDlg clock;
    // Read before the fill, so that the dialog's clock time must lie between this reading and the
    // one taken after it.
    const std::time_t before = std::time(nullptr);
    clock.FillFromPage(p.page);
    EXPECT_GE(clock.m_endDate, before);
    EXPECT_LE(clock.m_endDate, std::time(nullptr));
}

TEST(PageConfigDlg, AllLinesInPlaybackKeepsTheLineText)
{
    PlaybackPage p;
    CConfigurePageDlg dlg;
    dlg.FillFromPage(p.page);
    dlg.Start();
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    dlg.WriteToPage(p.page);
    EXPECT_STREQ(p.page.lineText, "old");
    EXPECT_DOUBLE_EQ(p.page.GetDuration(), 630);
}

TEST(PageConfigDlg, WithoutArrayTheLinesListIsEmptyAndDisabled)
{
    CMagPage page(300, 200);
    CConfigurePageDlg dlg;
    dlg.FillFromPage(page);
    dlg.Start();
    EXPECT_TRUE(dlg.m_lines.empty());
    EXPECT_EQ(dlg.m_linesList->count(), 0);
    EXPECT_FALSE(dlg.m_linesList->isEnabled());
    // There is no entry to take a time from, so the click has to pass without effect and accept
    // must still succeed.
    QTest::mouseClick(dlg.m_atStartBtn, Qt::LeftButton);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(PageConfigDlg, MarginsShrinkSlotsButNeverWidenThem)
{
    CMagPage page(300, 200);
    page.leftMargin = 20;
    page.rightMargin = 20;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(page.AddSlot(100, nullptr), 1);
    CConfigurePageDlg dlg;
    dlg.FillFromPage(page);
    dlg.Start();
    dlg.m_leftEdit->setText("7");
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    dlg.WriteToPage(page);
    // 300 - 70 - 20 = 210 mm for 200 mm of slots: they fit as they are.
    EXPECT_DOUBLE_EQ(page.GetSlot(0)->left, 70);
    EXPECT_DOUBLE_EQ(page.GetSlot(1)->right - page.GetSlot(1)->left, 100);
    dlg.m_rightEdit->setText("6");
    dlg.accept();
    dlg.WriteToPage(page);
    // 170 mm for 200: both shrink by 0.85.
    EXPECT_DOUBLE_EQ(page.GetSlot(0)->right - page.GetSlot(0)->left, 85);
    // 70 + 85 + 85 = 240, which is the page width of 300 less the new right margin of 60.
    EXPECT_DOUBLE_EQ(page.GetSlot(1)->right, 240);
    dlg.m_leftEdit->setText("1");
    dlg.m_rightEdit->setText("1");
    dlg.accept();
    dlg.WriteToPage(page);
    EXPECT_DOUBLE_EQ(page.GetSlot(0)->left, 10);
    // Now 280 mm are free for 170 mm of slots, yet they keep their 85 mm and just move to the new
    // left margin.
    EXPECT_DOUBLE_EQ(page.GetSlot(1)->right - page.GetSlot(1)->left, 85);
}

TEST(PageConfigDlg, FieldChecksRefuseInOrderAndAcceptWildValues)
{
    MessageLog log;
    CMagPage page(300, 200);
    CConfigurePageDlg dlg;
    dlg.FillFromPage(page);
    dlg.Start();
    struct Case
    {
        QLineEdit* edit;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {dlg.m_bottomEdit, "11", "Enter a number between 0 and 10."},
        {dlg.m_gridEdit, "x", "Enter a number."},
        {dlg.m_minSlotEdit, "0.05", "Enter a number between 0.1 and 1000000."},
        {dlg.m_pageNumberEdit, "-1", "Enter a positive integer."},
        {dlg.m_lineWidthEdit, "10.5", "Enter a number between 0 and 10."},
        {dlg.m_uniformWidthEdit, "", "Enter a number."},
    };
    for (const Case& c : cases) {
        const QString old = c.edit->text();
        log.texts.clear();
        c.edit->setText(c.text);
        dlg.accept();
        // Rejected is also the result of a dialog that was never closed, so this shows that accept
        // did not go through. Comparing the whole list below also catches a second message.
        EXPECT_EQ(dlg.result(), QDialog::Rejected) << c.text;
        EXPECT_EQ(log.texts, std::vector<std::string>{c.message}) << c.text;
        // Without the valid text back in place, this fault would still be there in the next case
        // and could be reported instead.
        c.edit->setText(old);
    }
    // Two faults: the first in exchange order is reported.
    log.texts.clear();
    dlg.m_uniformWidthEdit->setText("x");
    dlg.m_leftEdit->setText("12");
    dlg.accept();
    EXPECT_EQ(log.texts, std::vector<std::string>{"Enter a number between 0 and 10."});
    dlg.m_uniformWidthEdit->setText("0");
    dlg.m_leftEdit->setText("1");

    dlg.m_topEdit->setText("-1e6");
    dlg.m_durationEdit->setText("-3");
    dlg.m_pageNumberEdit->setText("42");
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    dlg.WriteToPage(page);
    // The top margin takes -1e6 cm, unlike the bottom one, which is held to 0 to 10, and it
    // arrives as -1e7 mm.
    EXPECT_DOUBLE_EQ(page.topMargin, -1e7);
    EXPECT_EQ(page.printedPages, 42);
}

TEST(PageConfigDlg, UniformPensSwitchTheWidthFields)
{
    CMagPage page(300, 200);
    CConfigurePageDlg dlg;
    dlg.FillFromPage(page);
    dlg.Start();
    EXPECT_TRUE(dlg.m_lineWidthEdit->isEnabled());
    EXPECT_FALSE(dlg.m_uniformWidthEdit->isEnabled());
    // The click aims at the box near the left edge, because the middle of a wide check box can lie
    // beyond its label, where Qt ignores clicks.
    QTest::mouseClick(dlg.m_uniformCheck, Qt::LeftButton, {}, QPoint(5, dlg.m_uniformCheck->height() / 2));
    EXPECT_FALSE(dlg.m_lineWidthEdit->isEnabled());
    EXPECT_TRUE(dlg.m_uniformWidthEdit->isEnabled());
    dlg.accept();
    dlg.WriteToPage(page);
    EXPECT_EQ(page.uniformPens, 1);
}

TEST(PageConfigDlg, LayoutNameTakesSeventyNineCharacters)
{
    CPageLayoutNameDlg dlg;
    QTest::keyClicks(dlg.m_edit, QString(80, 'n'));
    EXPECT_EQ(dlg.m_edit->text().size(), 79);
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_name, std::string(79, 'n'));

    CMagPage page(300, 200);
    CConfigurePageDlg config;
    config.FillFromPage(page);
    // Has to be set up before OnLayoutName, which does not return until the name dialog is closed.
    WhenModal<CPageLayoutNameDlg>([](CPageLayoutNameDlg* d) {
        EXPECT_EQ(d->m_edit->text(), "No name layout");
        d->m_edit->setText(QString(79, 'L'));
        d->accept();
    });
    config.OnLayoutName();
    config.Start();
    config.accept();
    config.WriteToPage(page);
    EXPECT_EQ(std::string(page.layoutName), std::string(79, 'L'));
}

TEST(PageConfigDlg, CommandWritesOnlyOnOk)
{
    PlaybackPage p;
    WhenModal<CConfigurePageDlg>([](CConfigurePageDlg* d) {
        d->m_topEdit->setText("3");
        d->reject();
    });
    EXPECT_EQ(ConfigurePageCommand(nullptr, p.page), 0);
    // Cancel leaves the page's 10 mm in place although 3 had been typed; the same entry with OK
    // gives 30 mm below.
    EXPECT_DOUBLE_EQ(p.page.topMargin, 10);
    WhenModal<CConfigurePageDlg>([](CConfigurePageDlg* d) {
        d->m_topEdit->setText("3");
        d->accept();
    });
    EXPECT_EQ(ConfigurePageCommand(nullptr, p.page), 1);
    EXPECT_DOUBLE_EQ(p.page.topMargin, 30);
    EXPECT_STREQ(p.page.stopTime, "12:00:00");
}
