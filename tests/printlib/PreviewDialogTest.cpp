/*
 * Drives the print preview dialog as a user would and checks the files, page settings and messages
 * that result. A test prepares the dialog's page, opens it with or without a stored printer, arms
 * handlers for the modal dialogs to come, and then clicks a button; the click returns only when
 * those dialogs and the job are done. Hooks replace the print setup and file dialogs, and a runner
 * can replace the whole preview for ConfigurePrinterPage. These hooks are global, so the fixture
 * clears them after each test, together with its temporary directory.
 */
#include "FileTestSupport.h"
#include "ManualClock.h"
#include "PreviewTestSupport.h"
#include "PrintTestSupport.h"
#include "devices/PrintLibraryExports.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"
#include "printlib/PrinterBlob.h"
#include "printlib/dialogs/MagPageLayoutControl.h"
#include "printlib/dialogs/PageLayoutDlg.h"
#include "printlib/dialogs/PrintChoiceDlg.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Builds the stored form of a printer, its mode and its names joined in one block. The port
// "FILE:" is what marks it as the PDF writer.
Bytes PdfBlob()
{
    QPrinter pdf;
    pdf.setOutputFormat(QPrinter::PdfFormat);
    return JoinPrinterBlob(MakeDevMode(pdf), MakeDevNames({"winspool", "PDF", "FILE:"}));
}

struct PreviewFixture : ::testing::Test
{
    void SetUp() override
    {
        // Points the print system at a server that is not expected to answer, so queues set up on
        // the test machine do not change the results.
        setenv("CUPS_SERVER", "127.0.0.1:9", 1); // no queues
        // The process id keeps test programs that run at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("preview-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // The abort flag is shared by the whole program, and one left set would stop the next job.
        ClearPrintAbort();
    }
    void TearDown() override
    {
        // The hooks hold references to the test's local variables, so they must not outlive it.
        SetPreviewDialogs({});
        SetPageLayoutRunner(nullptr);
        fs::remove_all(dir);
    }
    std::string Path(const char* name) const { return (dir / name).string(); }
    // The dialog on a page like the program's, opened.
    void Open(CPageLayoutDlg& dlg, bool withPrinter)
    {
        CMagPage& page = dlg.Page();
        page.paperWidth = 210;
        page.paperHeight = 297;
        page.SetStartTime("10:00:00", "05/06/15");
        page.SetStopTime("10:10:00", "05/06/15");
        // The survey path decides where output goes: pages to "survey-page" with a number and
        // ".pdf", the layout to "survey.page".
        page.SetSurveyText(Path("survey").c_str());
        // The printer has to be stored before OnInitDialog, which takes over the page's settings.
        // Without one, a blob that the test itself put on the page stays in place.
        if (withPrinter) {
            const Bytes blob = PdfBlob();
            page.SetPrinterBlob(static_cast<int>(blob.size()), blob.data());
        }
        dlg.OnInitDialog();
    }
    fs::path dir;
    // Collects the texts of message boxes, so a test can tell that one appeared or that none did.
    Messages boxes;
};

// Picks choice (and pages) in the next "What to print:" dialog, or cancels it.
void Choose(int choice, int pages = 1, bool cancel = false)
{
    // Call this before the click that opens the dialog, since that click blocks. The handler runs
    // after this function has returned, so it captures by value.
    WhenModal([=](QWidget* w) {
        auto* d = static_cast<CPrintChoiceDlg*>(w);
        if (cancel) {
            d->reject();
            return;
        }
        // The choice is the button's id in the group: the tests use 0 for the current page, 1 for
        // all pages, 2 for a number of pages, 3 for lines and 4 for print on flag.
        d->group->button(choice)->click();
        d->pagesEdit->setText(QString::number(pages));
        d->accept();
    });
}

} // namespace

TEST_F(PreviewFixture, WithoutAQueuePagesGoToPdfFilesBesideTheSurvey)
{
    CPageLayoutDlg dlg;
    Open(dlg, false);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(dlg.startButton->isEnabled());
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Interactive Print Preview Layout: No name layout");
    dlg.show();
    Choose(0);
    QTest::mouseClick(dlg.startButton, Qt::LeftButton);
    // The number in the file name is that of the page being printed, one more than the count
    // before it.
    EXPECT_TRUE(fs::exists(Path("survey-page1.pdf")));
    EXPECT_EQ(dlg.Page().printedPages, 1);
    EXPECT_TRUE(boxes.texts.empty());

    // Setup cancelled: printing stays as it was.
    SetPreviewDialogs({[](QPrinter&) { return false; }, nullptr});
    QTest::mouseClick(dlg.setupButton, Qt::LeftButton);
    EXPECT_TRUE(dlg.startButton->isEnabled());

    // The PDF entry: port FILE:, the file name asked with an empty prompt.
    SetPreviewDialogs({[](QPrinter& p) {
                           p.setOutputFormat(QPrinter::PdfFormat);
                           p.setPageSize(QPageSize(QPageSize::A4));
                           p.setPageOrientation(QPageLayout::Landscape);
                           return true;
                       },
                       nullptr});
    // The starting text differs from the empty prompt expected below, so a dialog that never
    // opened would be noticed.
    std::string prompt = "unset", offered;
    WhenModal([&](QWidget* w) {
        auto* file = static_cast<CPrintFileDlg*>(w);
        prompt = file->promptLabel->text().toStdString();
        offered = file->nameEdit->text().toStdString();
        file->nameEdit->setText(QString::fromStdString(Path("chart.pdf")));
        file->accept();
    });
    QTest::mouseClick(dlg.setupButton, Qt::LeftButton);
    EXPECT_EQ(prompt, "");
    // The name is offered without a number; the number is added when a page is printed.
    EXPECT_EQ(offered, Path("survey-page.pdf"));
    EXPECT_TRUE(dlg.startButton->isEnabled());
    CMagPage& page = dlg.Page();
    EXPECT_STREQ(page.printFileName, Path("chart.pdf").c_str());
    // the whole A4 sheet, landscape: pages print edge to edge
    EXPECT_NEAR(page.paperWidth, 297, 0.1);
    EXPECT_NEAR(page.paperHeight, 210, 0.1);
    Bytes mode, names;
    // The accepted printer is written back to the page as one block, which must split again into
    // its mode and names.
    ASSERT_TRUE(SplitPrinterBlob(page.printerBlob, page.printerBlobSize, &mode, &names));
    PrinterNames printer;
    ASSERT_TRUE(ReadDevNames(names, &printer));
    EXPECT_EQ(printer.port, "FILE:");
    Choose(0);
    QTest::mouseClick(dlg.startButton, Qt::LeftButton);
    // One page was printed before the setup, and the count goes on with the new file name. At 40
    // dots per inch the sheet is 297 / 25.4 * 40, about 468 pixels wide.
    const QImage sheet = PdfImage(Path("chart2.pdf"), 40); // the second page printed
    EXPECT_NEAR(sheet.width(), 297 / 25.4 * 40, 1.0);
    EXPECT_NEAR(sheet.height(), 210 / 25.4 * 40, 1.0);
}

TEST_F(PreviewFixture, StoredPrintersThatDoNotReadOrExistPrintToPdfWhereNoQueueExists)
{
    Bytes cut = PdfBlob();
    cut[0] = 0xFF; // DEVMODE longer than the blob
    Bytes badOffsets = JoinPrinterBlob(Bytes(156, 0), Bytes{0xF0, 0x0F, 0x10, 0, 0x20, 0, 0, 0, 'a', 0});
    QPrinter q;
    q.setPageOrientation(QPageLayout::Landscape);
    // This block reads correctly, but names a queue that does not exist. It is landscape so that
    // the last check can tell whether its paper was kept.
    Bytes unknown = JoinPrinterBlob(MakeDevMode(q), MakeDevNames({"winspool", "Gone_Queue", "usb:"}));
    for (const Bytes& blob : {cut, badOffsets, unknown}) {
        CPageLayoutDlg dlg;
        // Stored before Open, which is told not to put its own printer in place of this one.
        dlg.Page().SetPrinterBlob(static_cast<int>(blob.size()), blob.data());
        boxes.texts.clear();
        Open(dlg, false);
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_TRUE(dlg.startButton->isEnabled());
        // The dialog's own names must now be those of the PDF writer, not the ones stored on the
        // page.
        PrinterNames printer;
        ASSERT_TRUE(ReadDevNames(dlg.devNames, &printer));
        EXPECT_EQ(printer.port, "FILE:");
    }
    // The queue's paper stays: the PDF writer prints landscape.
    CPageLayoutDlg dlg;
    dlg.Page().SetPrinterBlob(static_cast<int>(unknown.size()), unknown.data());
    Open(dlg, false);
    // Only the names were replaced; the mode is still the one saved with the missing queue.
    EXPECT_EQ(dlg.devMode, MakeDevMode(q));
}

TEST_F(PreviewFixture, OkSavesBesideTheSurveyOrAsksWhereNeverSaved)
{
    CPageLayoutDlg dlg;
    Open(dlg, true);
    ASSERT_TRUE(boxes.texts.empty());
    // Never saved: the save dialog proposes the survey path; its Cancel keeps the preview.
    std::string proposed;
    // The file hook is told whether it is a save and gets the proposed path, which it may change.
    // Returning false stands for Cancel.
    SetPreviewDialogs({nullptr, [&](bool save, std::string& path) {
                           EXPECT_TRUE(save);
                           proposed = path;
                           return false;
                       }});
    dlg.show();
    QTest::mouseClick(dlg.okButton, Qt::LeftButton);
    EXPECT_EQ(proposed, Path("survey") + ".page");
    EXPECT_TRUE(dlg.isVisible());
    // Rejected is also the result of a dialog that has not finished; together with the visible
    // window it means that OK did not close it.
    EXPECT_EQ(dlg.result(), QDialog::Rejected);

    // Loaded from some other layout: OK writes the survey's layout, not that file.
    dlg.Page().pageFileName = "other.page";
    dlg.Page().AddSlot(40, nullptr);
    QTest::mouseClick(dlg.okButton, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(fs::exists(Path("other.page")));
    ASSERT_TRUE(fs::exists(Path("survey.page")));
    // Reading the file into a fresh page shows what was really saved: the slot added above and the
    // printer.
    CMagPage back(210, 297);
    ASSERT_EQ(LoadPrinterSettings(Path("survey.page").c_str(), &back, nullptr, nullptr), 1);
    EXPECT_EQ(back.slotCount, 1);
    // The page keeps the bare file name, without its directory.
    EXPECT_EQ(back.pageFileName, "survey.page");
    EXPECT_GT(back.printerBlobSize, 0);
}

TEST_F(PreviewFixture, LoadingALayoutWithAnUnknownPrinterPrintsToPdfWithoutQueues)
{
    {
        CMagPage other(210, 297);
        other.AddSlot(30, nullptr);
        other.AddSlot(30, nullptr);
        other.SetLayoutName("Towed pair");
        QPrinter q;
        // The layout is saved with a queue that does not exist here, so loading it has to fall
        // back to the PDF writer.
        const Bytes blob = JoinPrinterBlob(MakeDevMode(q), MakeDevNames({"winspool", "Gone_Queue", "usb:"}));
        other.SetPrinterBlob(static_cast<int>(blob.size()), blob.data());
        ASSERT_EQ(SavePrinterSettings(Path("towed.page").c_str(), &other), 1);
    }
    std::ofstream(Path("junk.page"), std::ios::binary) << "not a page";
    CPageLayoutDlg dlg;
    Open(dlg, true);
    ASSERT_TRUE(dlg.startButton->isEnabled());
    // The hook captures this by reference, so changing it selects the file for the next click.
    std::string chosen = Path("junk.page");
    SetPreviewDialogs({nullptr, [&](bool save, std::string& path) {
                           EXPECT_FALSE(save);
                           path = chosen;
                           return true;
                       }});
    // A damaged file leaves the edited page as it was.
    dlg.Page().AddSlot(50, nullptr);
    QTest::mouseClick(dlg.loadButton, Qt::LeftButton);
    EXPECT_EQ(dlg.Page().slotCount, 1);
    EXPECT_TRUE(dlg.startButton->isEnabled());
    // A page cut short, and a file that is not there, each say so.
    {
        std::ifstream whole(Path("towed.page"), std::ios::binary);
        // Keeps only the first 60 bytes, so the file begins like a real layout and then breaks
        // off.
        std::string bytes(60, '\0');
        whole.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(Path("cut.page"), std::ios::binary) << bytes;
    }
    chosen = Path("cut.page");
    boxes.texts.clear();
    QTest::mouseClick(dlg.loadButton, Qt::LeftButton);
    EXPECT_EQ(dlg.Page().slotCount, 1);
    EXPECT_TRUE(boxes.Saw("is not a page layout"));
    chosen = Path("missing.page");
    boxes.texts.clear();
    QTest::mouseClick(dlg.loadButton, Qt::LeftButton);
    EXPECT_EQ(dlg.Page().slotCount, 1);
    EXPECT_TRUE(boxes.Saw("Can not open the page layout file"));
    chosen = Path("towed.page");
    boxes.texts.clear();
    QTest::mouseClick(dlg.loadButton, Qt::LeftButton);
    // The two slots and the title below come from the file, and the one slot added by hand is
    // gone.
    EXPECT_EQ(dlg.Page().slotCount, 2);
    // no queue here at all: its pages go to PDF files
    EXPECT_TRUE(dlg.startButton->isEnabled());
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Interactive Print Preview Layout: Towed pair");
}

// A layout loaded from a file (a shipped sample, saved for no survey) brings
// its slots and page length; the page shows this survey's data: the last
// minutes while logging, the start of the recording in a playback.
TEST_F(PreviewFixture, ALoadedLayoutShowsTheSurveysDataNotTheWindowItWasSavedWith)
{
    // The window while logging is written in local time, so the zone is fixed.
    setenv("TZ", "UTC", 1);
    tzset();
    PcClockScope pc;
    pc.clock.ms = 1430908200000LL; // 6 May 2015 10:30:00
    CInterfaceArray live;
    CInterfaceArray playback;
    playback.SetType(1);
    // The recording runs from 12:00 to 12:20 on 6 May 2015, as 43200 s are 12 hours after
    // midnight.
    auto table = std::unique_ptr<CTableInterface>(MakeTable("MAG", "f", 1430870400.0 + 43200, 1430870400.0 + 44400,
                                                            10, [](double) { return std::vector<double>{1}; }));
    playback.AddInterface(table.get());
    const std::string sample = std::string(VARNOK_SOURCE_DIR) + "/resources/single_mag.page";
    SetPreviewDialogs({nullptr, [&](bool, std::string& path) {
                           path = sample;
                           return true;
                       }});
    // Both cases load the same 20 minute layout. While logging it ends at the clock's 10:30 and so
    // starts at 10:10; in the playback it starts with the data at 12:00.
    const struct
    {
        CInterfaceArray* array;
        const char *startTime, *stopTime;
    } cases[] = {{&live, "10:10:00", "10:30:00"}, {&playback, "12:00:00", "12:20:00"}};
    for (const auto& c : cases) {
        CPageLayoutDlg dlg;
        // The array must be known before the load, since its type and data decide where the window
        // is placed.
        dlg.Page().interfaceArray = c.array;
        Open(dlg, true);
        QTest::mouseClick(dlg.loadButton, Qt::LeftButton);
        ASSERT_GT(dlg.Page().slotCount, 0) << c.startTime;
        EXPECT_DOUBLE_EQ(dlg.Page().GetDuration(), 1200) << c.startTime;
        // Only hours, minutes and seconds are compared, as the texts may carry milliseconds.
        EXPECT_EQ(std::string(dlg.Page().startTime).substr(0, 8), c.startTime);
        EXPECT_EQ(std::string(dlg.Page().stopTime).substr(0, 8), c.stopTime);
        EXPECT_STREQ(dlg.Page().stopDate, "05/06/15") << c.startTime;
    }
    // The array only borrows the table, which is destroyed first, being declared later; it has to
    // let go before that.
    playback.Clear();
}

TEST_F(PreviewFixture, ANarrowPageStillShowsEveryButton)
{
    CPageLayoutDlg dlg;
    // A sheet 20 mm wide would give a window far too narrow for the row of buttons, so here their
    // width must decide.
    dlg.Page().paperWidth = 20;
    dlg.Page().paperHeight = 297;
    dlg.OnInitDialog();
    int sum = 0;
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        sum += b->sizeHint().width();
    EXPECT_GE(dlg.width(), sum + 78);
    EXPECT_LE(dlg.okButton->geometry().right(), dlg.width());
}

TEST_F(PreviewFixture, KeepAutoconfiguringMirrorsThePageAndWarns)
{
    CPageLayoutDlg dlg;
    // Set before Open, because the menu's check mark is taken from the page when the dialog is
    // initialised.
    dlg.Page().keepAutoconfiguring = 1;
    Open(dlg, true);
    EXPECT_TRUE(dlg.keepAutoAction->isChecked());
    // Switching the option off changes the page without a message; only switching it on again
    // brings the warning.
    dlg.keepAutoAction->trigger();
    EXPECT_EQ(dlg.Page().keepAutoconfiguring, 0);
    EXPECT_TRUE(boxes.texts.empty());
    dlg.keepAutoAction->trigger();
    EXPECT_EQ(dlg.Page().keepAutoconfiguring, 1);
    EXPECT_TRUE(boxes.Saw("If \"Keep Auto configuring\" option is enabled"));
}

// --- "Start printing"


TEST_F(PreviewFixture, PrintSetupShowsTheFileThePagesGoTo)
{
    // The print dialog's PDF entry names the file beside the survey, or the
    // page's own print file once it has one.
    for (const std::string& own : {std::string(), Path("chart.pdf")}) {
        CPageLayoutDlg dlg;
        if (!own.empty())
            dlg.Page().SetPrintFileName(own.c_str());
        Open(dlg, true);
        dlg.show();
        // Still this text at the end if no dialog opened or if it had no file name field.
        std::string shown = "no dialog";
        // No setup hook is installed in this test, so a real print dialog opens, and its field is
        // found by object name.
        WhenModal([&](QWidget* w) {
            if (auto* file = w->findChild<QLineEdit*>("filename"))
                shown = file->text().toStdString();
            // Cancelled, as only the name shown matters.
            static_cast<QDialog*>(w)->reject();
        });
        QTest::mouseClick(dlg.setupButton, Qt::LeftButton);
        EXPECT_EQ(shown, own.empty() ? Path("survey-page.pdf") : own);
    }
}

TEST_F(PreviewFixture, PrintSetupAcceptedAsItStandsKeepsTheLayoutsPaper)
{
    // A landscape layout, with no printer stored and with the PDF writer's
    // portrait A4 stored: the dialog offers the layout's paper.
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        CPageLayoutDlg dlg;
        Open(dlg, stored);
        CMagPage& page = dlg.Page();
        // Set after Open, so that the layout's paper differs from the portrait sheet of the stored
        // printer.
        page.SetPaperSize(297, 210);
        dlg.show();
        // Starts as the wrong answer, so landscape can only come from the printer handed to the
        // hook.
        QPageLayout::Orientation offered = QPageLayout::Portrait;
        SetPreviewDialogs({[&](QPrinter& p) {
                               offered = p.pageLayout().orientation();
                               return true;
                           },
                           nullptr});
        // Accepts the dialog that follows the setup unchanged, keeping the values it offers.
        WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
        QTest::mouseClick(dlg.setupButton, Qt::LeftButton);
        EXPECT_EQ(offered, QPageLayout::Landscape);
        EXPECT_NEAR(page.paperWidth, 297, 0.1);
        EXPECT_NEAR(page.paperHeight, 210, 0.1);
    }
}

TEST_F(PreviewFixture, ALandscapeLayoutPrintsWholeOnLandscapePaper)
{
    // The stored PDF writer's paper is A4 portrait; the layout's is A4 landscape.
    CPageLayoutDlg dlg;
    Open(dlg, true);
    CMagPage& page = dlg.Page();
    page.SetPaperSize(297, 210);
    // The slot fills the full width between the margins, so a portrait sheet, 210 mm wide, could
    // not hold it.
    ASSERT_EQ(page.AddSlot(297 - page.leftMargin - page.rightMargin, nullptr), 1);
    dlg.show();
    Choose(0);
    QTest::mouseClick(dlg.startButton, Qt::LeftButton);
    const QImage image = PdfImage(Path("survey-page1.pdf"), 40);
    ASSERT_FALSE(image.isNull());
    EXPECT_NEAR(image.width(), 297 / 25.4 * 40, 1.0);
    EXPECT_NEAR(image.height(), 210 / 25.4 * 40, 1.0);
    // The header box's right side and the frame's, where the layout puts them.
    EXPECT_TRUE(DarkLine(image, 40, 292, 10, 292, 40));
    EXPECT_TRUE(DarkLine(image, 40, 277, 50, 277, 205));
}

TEST_F(PreviewFixture, CurrentPageGoesToTheNumberedFile)
{
    struct Case
    {
        const char* name;
        const char* expected;
    };
    // With 4 pages printed the next one is number 5. It goes before the extension, or at the end
    // of a name that has none.
    for (Case c : {Case{"out.pdf", "out5.pdf"}, Case{"plain", "plain5"}}) {
        CPageLayoutDlg dlg;
        dlg.Page().SetPrintFileName(Path(c.name).c_str());
        dlg.Page().printedPages = 4;
        Open(dlg, true);
        dlg.show();
        Choose(0);
        QTest::mouseClick(dlg.startButton, Qt::LeftButton);
        EXPECT_TRUE(fs::exists(Path(c.expected))) << c.expected;
        EXPECT_EQ(dlg.Page().printedPages, 5);
        // The buttons are locked during a job, and each has to be usable again after it.
        for (QPushButton* b : {dlg.setupButton, dlg.startButton, dlg.okButton, dlg.cancelButton})
            EXPECT_TRUE(b->isEnabled());
        EXPECT_FALSE(dlg.jobRunning);
    }
}

TEST_F(PreviewFixture, AnExistingFileIsNeverOverwritten)
{
    // This is the numbered name that the first page would get, so the job meets it at once.
    std::ofstream(Path("out1.pdf")) << "kept";
    CPageLayoutDlg dlg;
    dlg.Page().SetPrintFileName(Path("out.pdf").c_str());
    Open(dlg, true);
    dlg.show();
    Choose(0);
    std::string prompt;
    // Two dialogs follow the one click, which blocks until both are done. The handler for the
    // second is therefore armed by a timer that fires in the event loop of the first.
    QTimer::singleShot(0, [&] {
        WhenModal(
            [&](QWidget* w) {
                // The checked cast shows that this is the file name dialog and not some other one.
                auto* file = dynamic_cast<CPrintFileDlg*>(w);
                ASSERT_NE(file, nullptr);
                prompt = file->promptLabel->text().toStdString();
                file->reject();
            },
            nullptr);
    });
    QTest::mouseClick(dlg.startButton, Qt::LeftButton);
    EXPECT_EQ(prompt, "Print file exists. Please enter different name:");
    std::ifstream in(Path("out1.pdf"));
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "kept");
    // A job given up at the file name counts no page.
    EXPECT_EQ(dlg.Page().printedPages, 0);
    EXPECT_TRUE(dlg.startButton->isEnabled());
}

TEST_F(PreviewFixture, PrintLinesUsesTheNameUnnumbered)
{
    CInterfaceArray array;
    array.SetType(1);
    array.SetTotalLines(2);
    // The line starts 36000 s after midnight, at 10:00, and ends 300 s later, as the list entry
    // below must show.
    array.AddLine(1, "1", 1430870400.0 + 36000, 1430870400.0 + 36300);
    array.AddLine(2, "2", 1430870400.0 + 40000, 1430870400.0 + 40300);
    CPageLayoutDlg dlg;
    dlg.Page().interfaceArray = &array;
    dlg.Page().SetPrintFileName(Path("lines.pdf").c_str());
    Open(dlg, true);
    dlg.show();
    Choose(3);
    std::vector<std::string> entries;
    // Armed from a timer because the click blocks: the first handler has to deal with the choice
    // dialog before this one waits for the list of lines.
    QTimer::singleShot(50, [&] {
        WhenModal([&](QWidget* w) {
            auto* lines = dynamic_cast<CLinesToPrintDlg*>(w);
            ASSERT_NE(lines, nullptr);
            entries = lines->entries;
            // Item 0 stands for all lines, so item 2 is the second line.
            lines->list->item(2)->setSelected(true);
            lines->accept();
        });
    });
    QTest::mouseClick(dlg.startButton, Qt::LeftButton);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], "Print all lines");
    EXPECT_EQ(entries[1], "Line 1 START: 10:00:00 05/06/15  STOP: 10:05:00 05/06/15");
    // Lines share one file under the name as given, unlike single pages, which get a number.
    EXPECT_TRUE(fs::exists(Path("lines.pdf")));
    EXPECT_EQ(dlg.Page().printedPages, 1);
}

TEST_F(PreviewFixture, AllPagesOfAPlaybackWithoutLinesCoverItsData)
{
    // Played back from a survey that was never logged by lines: no line table.
    CInterfaceArray array;
    array.SetType(1);
    auto table = std::unique_ptr<CTableInterface>(MakeTable("MAG", "f", 1430870400.0 + 43200, 1430870400.0 + 44400,
                                                            10, [](double) { return std::vector<double>{1}; }));
    // The table is lent to the array. It is destroyed first, so the array is cleared at the end of
    // the test.
    array.AddInterface(table.get());
    CPageLayoutDlg dlg;
    dlg.Page().interfaceArray = &array;
    dlg.Page().SetPrintFileName(Path("all.pdf").c_str());
    Open(dlg, true);
    dlg.show();
    Choose(1);
    QTest::mouseClick(dlg.startButton, Qt::LeftButton);
    EXPECT_EQ(dlg.Page().printedPages, 3); // 12:00 to 12:20 in pages of 10 minutes
    EXPECT_TRUE(fs::exists(Path("all1.pdf")));
    array.Clear();
}

TEST_F(PreviewFixture, FlagPrintingArmsAndCancellingTheChoiceDisarms)
{
    CPageLayoutDlg dlg;
    // An armed page opens the choice with the flag entry already selected; cancelling there also
    // takes back the arming.
    dlg.Page().printOnFlagArmed = 1;
    Open(dlg, true);
    dlg.show();
    bool flagPreselected = false;
    WhenModal([&](QWidget* w) {
        auto* d = static_cast<CPrintChoiceDlg*>(w);
        flagPreselected = d->onFlagButton->isChecked();
        d->reject();
    });
    QTest::mouseClick(dlg.startButton, Qt::LeftButton);
    EXPECT_TRUE(flagPreselected);
    EXPECT_EQ(dlg.Page().printOnFlagArmed, 0);

    // Print on flag, confirmed: saved and closed with OK, armed.
    dlg.Page().pageFileName = "x.page";
    Choose(4);
    QTest::mouseClick(dlg.startButton, Qt::LeftButton);
    EXPECT_TRUE(boxes.Saw("Print on flag  will close preview dialog."));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The request tells the caller that flag printing was chosen, in addition to the arming on the
    // dialog's own page.
    EXPECT_EQ(dlg.printOnFlagRequested, 1);
    EXPECT_EQ(dlg.Page().printOnFlagArmed, 1);
}

TEST_F(PreviewFixture, ConfigurePrinterPageCopiesBackOnlyOnOk)
{
    CMagPage page(210, 297);
    page.AddSlot(40, nullptr);
    page.printOnFlagArmed = 1;
    CInterfaceArray array;
    int seenArmed = -1;
    // The runner takes the place of showing the dialog, and its return value counts as the
    // dialog's result.
    SetPageLayoutRunner([&](CPageLayoutDlg& dlg) {
        seenArmed = dlg.Page().printOnFlagArmed;
        dlg.Page().AddSlot(40, nullptr);
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(ConfigurePrinterPage(nullptr, &array, &page, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(seenArmed, 1);
    // The slot went onto the dialog's own copy of the page, which a cancelled preview throws away.
    EXPECT_EQ(page.slotCount, 1);
    // The arming is the exception: the dialog still saw it set, but it is cleared on the caller's
    // page even after Cancel.
    EXPECT_EQ(page.printOnFlagArmed, 0);

    // Without captures, the lambda converts to a plain function pointer; its state comes through
    // the context pointer.
    auto listFlags = [](void* ctx) { ++*static_cast<int*>(ctx); };
    int listed = 0;
    SetPageLayoutRunner([&](CPageLayoutDlg& dlg) {
        EXPECT_EQ(dlg.Page().interfaceArray, &array);
        // Only the passing on of the context is checked here; the callback itself need not run.
        EXPECT_EQ(dlg.view->callbackContext, &listed);
        dlg.Page().AddSlot(40, nullptr);
        dlg.printOnFlagRequested = 1;
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(ConfigurePrinterPage(nullptr, &array, &page, 0, nullptr, listFlags, &listed), 1);
    EXPECT_EQ(page.slotCount, 2);
    // The request made in the dialog arms the caller's page, although the dialog's page was not
    // armed by the runner.
    EXPECT_EQ(page.printOnFlagArmed, 1);
    EXPECT_EQ(page.interfaceArray, &array);
}

TEST_F(PreviewFixture, WhileAJobRunsThePreviewCannotCloseAndAbortStopsIt)
{
    CPageLayoutDlg dlg;
    dlg.Page().SetPrintFileName(Path("job.pdf").c_str());
    Open(dlg, true);
    dlg.show();
    // Five pages make the job long enough to be stopped partway.
    Choose(2, 5);
    bool sawProgress = false, okEnabled = true, cancelEnabled = true;
    QTimer poll;
    // The job runs inside the click below, so the test can only act from a timer that its event
    // loop serves.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* progress = dlg.findChild<QDialog*>("printProgressDlg");
        // Waits until the progress window is really shown, and then acts a single time.
        if (!progress || !progress->isVisible() || sawProgress)
            return;
        sawProgress = true;
        // The button states are kept here and checked after the job, when the buttons are enabled
        // again.
        okEnabled = dlg.okButton->isEnabled();
        cancelEnabled = dlg.cancelButton->isEnabled();
        dlg.reject(); // Escape or the close box: ignored while printing
        progress->findChild<QPushButton*>("abort")->click();
    });
    poll.start(0);
    QTest::mouseClick(dlg.startButton, Qt::LeftButton);
    poll.stop();
    ASSERT_TRUE(sawProgress);
    EXPECT_FALSE(okEnabled);
    EXPECT_FALSE(cancelEnabled);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_LT(dlg.Page().printedPages, 5); // aborted before the last page
    // Stopping a job by hand is not an error, so no message appears.
    EXPECT_TRUE(boxes.texts.empty());
    // The flag must be down again, or the next job would stop before its first page.
    EXPECT_FALSE(IsPrintAborted());
    EXPECT_TRUE(dlg.okButton->isEnabled());
}

TEST_F(PreviewFixture, ASavedLayoutThatCannotBeWrittenKeepsTheEarlierFileAndIsTold)
{
    CPageLayoutDlg dlg;
    Open(dlg, true);
    std::string chosen;
    SetPreviewDialogs({nullptr, [&](bool, std::string& path) {
                           path = chosen;
                           return true;
                       }});
    // The earlier file has to survive a failed write, and the message has to name it; {path} in
    // the texts stands for the file's path.
    ExpectEarlierFilesStay({
        {"page layout",
         [&](const std::string& path) {
             // Stored first, because the save button asks the hook above for the path and the hook
             // reads this variable.
             chosen = path;
             dlg.saveButton->click();
             return -1;
         },
         "Can not write the page layout file {path}.", "Can not write the page layout file {path}."},
    });
}
