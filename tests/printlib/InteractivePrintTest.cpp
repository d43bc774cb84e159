/*
 * Checks the page loops that print a chart as a run of consecutive time windows, and the dialogs
 * that choose what to print. The fixture supplies a page with a ten-minute window and a
 * CRecordingDocument that notes each started page instead of printing it, so tests compare page
 * start times with the expected windows. A loop works on a copy of the page, and the edited page
 * keeps its window but takes over the page count. The dialog tests type into the controls from a
 * WhenModal callback and then read the result of DoModal.
 */
#include "PreviewTestSupport.h"
#include "PrintTestSupport.h"
#include "devices/PrintLibraryExports.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "printlib/InteractivePrint.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPage.h"
#include "printlib/dialogs/PrintChoiceDlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

namespace {

// The constant is midnight of that day, so Local(10, 0) is 1430870400 + 36000 = 1430906400.
double Local(int hour, int minute) // 6 May 2015, seconds since 1970 in the local calendar
{
    return 1430870400.0 + hour * 3600 + minute * 60;
}

// A page showing 10:00 to 10:10 on 6 May 2015.
void TenMinutes(CMagPage& page)
{
    page.SetStartTime("10:00:00", "05/06/15");
    page.SetStopTime("10:10:00", "05/06/15");
}

// Keeps the first eight characters, the HH:MM:SS part, and drops whatever follows the time.
std::vector<std::string> Starts(const CRecordingDocument& doc)
{
    std::vector<std::string> out;
    for (const auto& p : doc.pages)
        out.push_back(p.startTime.substr(0, 8));
    return out;
}

// The abort flag is shared by the whole process. It is cleared before and after each test so that
// one aborted job cannot stop the next.
struct LoopFixture : ::testing::Test
{
    void SetUp() override
    {
        ClearPrintAbort();
        TenMinutes(page);
        page.AddSlot(60, nullptr);
    }
    void TearDown() override { ClearPrintAbort(); }
    CMagPage page{210, 297};
    CRecordingDocument doc;
    Messages boxes;
};

} // namespace

TEST_F(LoopFixture, LastPagesPrintsTheEarlierPagesFirstAndLeavesTheEditedWindow)
{
    page.printedPages = 4;
    // The last of the three pages is the window on screen, so the first starts two windows
    // earlier: 10:00 minus 2 x 10 minutes is 09:40. The counter goes from 4 to 7.
    EXPECT_EQ(PrintLastPages(page, doc, 3), 1);
    EXPECT_EQ(Starts(doc), (std::vector<std::string>{"09:40:00", "09:50:00", "10:00:00"}));
    EXPECT_EQ(doc.pages.back().printedPages, 7); // each page counted in its header
    EXPECT_EQ(page.printedPages, 7);
    EXPECT_STREQ(page.startTime, "10:00:00"); // the loop moved its copy only
    EXPECT_EQ(doc.ended, 1);
}

namespace {

// The program's answer to "Keep Auto configuring": the page it is handed is
// laid out afresh from a screen of one 120 s chart slot, on a live survey.
struct LiveScreenLayout
{
    // Static because the callback is a plain function pointer and cannot carry a test object.
    // Tests must clear it before use.
    static inline std::vector<void*> pages;
    static void Callback(void* page, int)
    {
        pages.push_back(page);
        PrintSlotDesc slot;
        slot.Init();
        slot.duration = 120;
        PrintSlotDesc* records[] = {&slot};
        CInterfaceArray live;
        Autoconfigure(1, records, page, &live);
    }
};

} // namespace

TEST_F(LoopFixture, KeptAutoconfiguringLaysOutEachPageInItsOwnWindow)
{
    LiveScreenLayout::pages.clear();
    page.keepAutoconfiguring = 1;
    page.autoconfigureCallback = &LiveScreenLayout::Callback;
    // The callback runs once for each page. Its layout comes from a 120 s slot, yet the pages
    // still start ten minutes apart, so the new layout must not replace the window the loop has
    // set.
    EXPECT_EQ(PrintLastPages(page, doc, 3), 1);
    EXPECT_EQ(Starts(doc), (std::vector<std::string>{"09:40:00", "09:50:00", "10:00:00"}));
    ASSERT_EQ(LiveScreenLayout::pages.size(), 3u);
    EXPECT_NE(LiveScreenLayout::pages[0], &page); // the printed copy, not the edited page
    EXPECT_STREQ(page.startTime, "10:00:00");
}

TEST_F(LoopFixture, AllPagesCoversTheDataFromItsStart)
{
    CInterfaceArray array;
    // The test keeps ownership, and the array gets only the raw pointer.
    auto table = std::unique_ptr<CTableInterface>(MakeTable("MAG", "f", Local(12, 0), Local(12, 20), 10,
                                                            [](double) { return std::vector<double>{1}; }));
    array.AddInterface(table.get());
    page.interfaceArray = &array;
    EXPECT_EQ(PrintAllPages(page, doc), 1);
    // Exactly two window lengths of data: a third page holds the last sample.
    EXPECT_EQ(Starts(doc), (std::vector<std::string>{"12:00:00", "12:10:00", "12:20:00"}));
    EXPECT_EQ(doc.ended, 1);

    // A device that has no data yet, listed after the one that has: the pages
    // still cover only the data, not everything since the clock's zero.
    auto silent = std::unique_ptr<CTableInterface>(new CTableInterface("ZGPS", "lat", {}, {}));
    array.AddInterface(silent.get());
    CRecordingDocument again;
    // Also keeps a runaway loop finite: the tenth page is refused, so the test fails instead of
    // hanging.
    again.failAt = 10; // where a run from the clock's zero is cut short
    EXPECT_EQ(PrintAllPages(page, again), 1);
    EXPECT_EQ(Starts(again), (std::vector<std::string>{"12:00:00", "12:10:00", "12:20:00"}));
    // The tables were declared after the array and are destroyed before it, so it is cleared while
    // its pointers are still valid.
    array.Clear();
}

TEST_F(LoopFixture, AnEmptyWindowPrintsNothingInsteadOfLooping)
{
    CInterfaceArray array;
    array.SetType(1);
    array.SetTotalLines(1);
    array.AddLine(1, "1", Local(10, 0), Local(10, 30));
    page.interfaceArray = &array;
    // Start and stop are now equal. A window of length zero would never advance through the line's
    // 30 minutes, so both loops must return 0 before starting a page.
    page.SetStopTime("10:00:00", "05/06/15");
    EXPECT_EQ(PrintAllPages(page, doc), 0);
    EXPECT_EQ(PrintLines(page, doc, {1, 1}), 0);
    EXPECT_TRUE(doc.pages.empty());
}

TEST_F(LoopFixture, LinesPrintEachSelectedLineFromItsOwnStartWithItsName)
{
    CInterfaceArray array;
    array.SetType(1);
    array.SetTotalLines(3);
    array.AddLine(7, "7", Local(11, 0), Local(11, 15));
    array.AddLine(8, "8", Local(12, 0), Local(12, 5));
    array.AddLine(9, "9", Local(13, 0), Local(13, 5));
    page.interfaceArray = &array;
    EXPECT_EQ(PrintLines(page, doc, {1, 0, 1, 0}), 1);
    ASSERT_EQ(doc.pages.size(), 3u);
    EXPECT_EQ(Starts(doc), (std::vector<std::string>{"11:00:00", "11:10:00", "13:00:00"}));
    EXPECT_EQ(doc.pages[0].lineText, "7");
    EXPECT_EQ(doc.pages[2].lineText, "9");
    EXPECT_EQ(doc.ended, 1);
}

TEST_F(LoopFixture, PagesThatDoNotStartEndTheJob)
{
    // Refused by the spooler: a message and the document aborted.
    doc.failAt = 2;
    EXPECT_EQ(PrintLastPages(page, doc, 3), 0);
    EXPECT_EQ(doc.pages.size(), 1u);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Could not start page"});
    EXPECT_EQ(doc.aborted, 1);

    // "Abort" pressed: the loop ends quietly and the document is ended.
    CRecordingDocument aborted;
    aborted.abortAt = 2;
    boxes.texts.clear();
    EXPECT_EQ(PrintLastPages(page, aborted, 3), 0);
    EXPECT_EQ(aborted.pages.size(), 1u);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(aborted.ended, 1);
    EXPECT_EQ(aborted.aborted, 0);
}

TEST(PrintChoice, PagesAreCheckedWhateverIsChosen)
{
    Messages boxes;
    struct Case
    {
        const char* text;
        const char* message; // nullptr: accepted
    };
    // Text that is not an unsigned number gets the "positive integer" message, so -3 never reaches
    // the range check, while 0 does. Surrounding spaces are accepted. The page count is checked
    // although choice 0 does not use it.
    for (Case c : {Case{"0", "Enter an integer between 1 and 1000."}, Case{"1001", "Enter an integer between 1 and 1000."},
                   Case{"x", "Enter a positive integer."}, Case{"-3", "Enter a positive integer."},
                   Case{"1000", nullptr}, Case{" 7 ", nullptr}}) {
        CPrintChoiceDlg dlg;
        dlg.choice = 0;
        boxes.texts.clear();
        WhenModal([&](QWidget* w) {
            auto* d = static_cast<CPrintChoiceDlg*>(w);
            d->pagesEdit->setText(c.text);
            d->accept();
            // A refused entry leaves the dialog open, and it must be closed here for DoModal to
            // return.
            if (d->isVisible())
                d->reject();
        });
        const int result = dlg.DoModal();
        if (c.message) {
            EXPECT_EQ(result, QDialog::Rejected) << c.text;
            EXPECT_EQ(boxes.texts, std::vector<std::string>{c.message}) << c.text;
        } else {
            EXPECT_EQ(result, QDialog::Accepted) << c.text;
            EXPECT_TRUE(boxes.texts.empty());
        }
    }
}

TEST(PrintChoice, PlaybackOffersLinesAndNoFlagPrinting)
{
    CPrintChoiceDlg dlg;
    dlg.playback = 1;
    // Choice 1 is the "allPages" button and 2 is "lastPages". The clicked button is written back
    // to choice on OK.
    dlg.choice = 1;
    WhenModal([&](QWidget*) {
        EXPECT_EQ(dlg.continuousButton->text(), "Print lines...");
        EXPECT_FALSE(dlg.onFlagButton->isVisible());
        EXPECT_TRUE(dlg.findChild<QRadioButton*>("allPages")->isChecked());
        QTest::mouseClick(dlg.findChild<QRadioButton*>("lastPages"), Qt::LeftButton);
        dlg.accept();
    });
    ASSERT_EQ(dlg.DoModal(), QDialog::Accepted);
    EXPECT_EQ(dlg.choice, 2);
}

TEST(LinesToPrint, AllLinesWithSingleLinesSelectsEachLineOnce)
{
    Messages boxes;
    CLinesToPrintDlg dlg;
    dlg.entries = {"Print all lines", "Line 1", "Line 2", "Line 3"};
    WhenModal([&](QWidget*) {
        dlg.accept(); // nothing selected
        EXPECT_TRUE(dlg.isVisible());
        dlg.list->item(2)->setSelected(true);
        dlg.list->item(0)->setSelected(true);
        dlg.accept();
    });
    ASSERT_EQ(dlg.DoModal(), QDialog::Accepted);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Please select lines to print."});
    EXPECT_EQ(dlg.selection, (std::vector<int>{1, 1, 1, 0}));
}
