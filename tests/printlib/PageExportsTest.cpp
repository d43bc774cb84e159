#include "devices/PrintLibraryExports.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"
#include "printlib/PrintJob.h"
#include "printlib/PrinterBlob.h"
#include "platform/ui/BoxOrder.h"
#include "platform/ui/UiSeams.h"
#include "printlib/dialogs/PageLayoutDlg.h"
#include "PrintTestSupport.h"
#include "XvfbCase.h"
#include "map/dialogs/MobDlgs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace {

void NoPrinters() { setenv("CUPS_SERVER", "127.0.0.1:9", 1); }

struct FileFixture : ::testing::Test
{
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("pageexports-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

} // namespace

TEST(PrinterBlob, RoundTripThroughAPrinterKeepsUnmappedBytes)
{
    QPrinter a;
    a.setPrinterName("Plotter_2");
    a.setPageSize(QPageSize(QPageSize::Letter));
    a.setPageOrientation(QPageLayout::Landscape);
    a.setCopyCount(3);
    a.setColorMode(QPrinter::GrayScale);
    Bytes base(156 + 4, 0xAB); // a driver's extra bytes and fields we do not map
    base[36] = 156, base[37] = 0, base[38] = 4, base[39] = 0;
    std::memset(base.data() + 40, 0, 4);
    const Bytes devMode = MakeDevMode(a, base);
    EXPECT_EQ(devMode.size(), 160u);
    EXPECT_EQ(DevModeSize(devMode.data()), 160);
    EXPECT_EQ(devMode[46], 1);  // Letter
    EXPECT_EQ(devMode[44], 2);  // landscape
    EXPECT_EQ(devMode[159], 0xAB);
    EXPECT_EQ(devMode[70], 0xAB); // form name untouched
    const Bytes devNames = MakeDevNames({"winspool", "Plotter_2", "usb:"});
    EXPECT_EQ(DevNamesSize(devNames.data()), static_cast<int>(devNames.size()));
    const Bytes blob = JoinPrinterBlob(devMode, devNames);

    QPrinter b;
    b.setOutputFormat(QPrinter::PdfFormat); // no queue is needed to read the settings back
    PrinterNames names;
    ASSERT_TRUE(ApplyPrinterBlob(blob.data(), static_cast<int>(blob.size()), b, &names));
    EXPECT_EQ(names.device, "Plotter_2");
    EXPECT_EQ(names.port, "usb:");
    EXPECT_EQ(b.pageLayout().pageSize().id(), QPageSize::Letter);
    EXPECT_EQ(b.pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(b.copyCount(), 3);
    EXPECT_EQ(b.colorMode(), QPrinter::GrayScale);
    Bytes again = MakeDevMode(b, devMode);
    std::memcpy(again.data(), devMode.data(), 32); // b has no queue name of its own
    EXPECT_EQ(again, devMode);

    // a FILE port prints to PDF
    const Bytes toFile = JoinPrinterBlob(devMode, MakeDevNames({"winspool", "PDF", "FILE:"}));
    QPrinter c;
    ASSERT_TRUE(ApplyPrinterBlob(toFile.data(), static_cast<int>(toFile.size()), c));
    EXPECT_EQ(c.outputFormat(), QPrinter::PdfFormat);
}

TEST(PrinterBlob, DamagedBlobsAreRefused)
{
    const Bytes blob = JoinPrinterBlob(Bytes(156, 0), MakeDevNames({"d", "q", "p"}));
    Bytes mode, names;
    ASSERT_TRUE(SplitPrinterBlob(blob.data(), static_cast<int>(blob.size()), &mode, &names));
    EXPECT_FALSE(SplitPrinterBlob(blob.data(), static_cast<int>(blob.size()) - 1, &mode, &names));
    EXPECT_FALSE(SplitPrinterBlob(blob.data(), 7, &mode, &names));
    Bytes hugeFirst = blob;
    hugeFirst[3] = 0x7f;
    EXPECT_FALSE(SplitPrinterBlob(hugeFirst.data(), static_cast<int>(hugeFirst.size()), &mode, &names));
    Bytes hugeSecond = blob;
    hugeSecond[4 + 156 + 3] = 0xff;
    EXPECT_FALSE(SplitPrinterBlob(hugeSecond.data(), static_cast<int>(hugeSecond.size()), &mode, &names));

    Bytes outside = MakeDevNames({"d", "q", "p"});
    outside[2] = 200; // device name offset past the block
    EXPECT_FALSE(ReadDevNames(outside, nullptr));
    Bytes unterminated = MakeDevNames({"d", "q", "p"});
    unterminated.pop_back();
    EXPECT_FALSE(ReadDevNames(unterminated, nullptr));

    // a short fuzz: random blobs never crash or read outside
    std::mt19937 rng(57);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = blob;
        for (int k = 0; k < 4; ++k)
            b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
        b.resize(rng() % (b.size() + 1));
        QPrinter p;
        p.setOutputFormat(QPrinter::PdfFormat);
        ApplyPrinterBlob(b.data(), static_cast<int>(b.size()), p);
    }
}

TEST(PageExports, FileNameNeedsRoomForItsEnd)
{
    CMagPage page(210, 297);
    char buffer[11] = "xxxxxxxxxx";
    EXPECT_EQ(GetPageFileName(buffer, 10, &page), -1); // no name
    page.pageFileName = "abcde.page"; // 10 characters
    EXPECT_EQ(GetPageFileName(buffer, 10, &page), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(GetPageFileName(buffer, 11, &page), 1);
    EXPECT_STREQ(buffer, "abcde.page");
    EXPECT_EQ(GetPageFileName(buffer, 11, nullptr), -1);
}

TEST(PageExports, HeaderTextsCountersAndNullPages)
{
    CMagPage page(210, 297);
    const std::string longSurvey(3000, 's');
    SetSurveyAndVersion(&page, longSurvey.c_str(), "Varnok 1.0");
    EXPECT_EQ(std::strlen(page.surveyText), 2047u);
    EXPECT_STREQ(page.versionText, "Varnok 1.0");
    SetSurveyLine(&page, "12", 1);
    EXPECT_STREQ(page.lineText, "12");
    EXPECT_EQ(page.loggingOn, 1);
    SetPrintedPages(&page, 9);
    EXPECT_EQ(GetPrintedPages(&page), 9);
    page.minSlotWidth = 1;
    page.AddSlot(20, nullptr);
    EXPECT_EQ(GetTotalPrintSlots(&page), 1);
    // null pages are ignored
    SetSurveyAndVersion(nullptr, "a", "b");
    SetSurveyLine(nullptr, "a", 1);
    SetPrintedPages(nullptr, 1);
    SetAutoconfigFunction(nullptr, nullptr);
    PrintLastPage(nullptr);
    DeleteMagPage(nullptr);
    EXPECT_EQ(GetPrintedPages(nullptr), 0);
    EXPECT_EQ(GetTotalPrintSlots(nullptr), 0);
    EXPECT_EQ(StopContPrinting(nullptr), 0);
}

namespace {

QDialog* NoPrinterNotice()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "CNoPrinterDlg" && w->isVisible())
            return static_cast<QDialog*>(w);
    return nullptr;
}

// A page asked for while no printer is known, once its notice has come; null
// when either does not come.
void* PageWithItsNotice()
{
    NoPrinters();
    static int dontWarn; // the page may answer into it while its notice is up
    dontWarn = 0;
    void* page = GetMagPageWithWarning(&dontWarn);
    if (page && !QTest::qWaitFor([] { return NoPrinterNotice() != nullptr; }, 5000)) {
        DeleteMagPage(page);
        return nullptr;
    }
    return page;
}

} // namespace

// A question up while the survey starts is answered first: the notice shows
// once it is, in front with the keys, and not over the question, which it
// would hide while taking no input itself.
TEST_F(FileFixture, NoPrinterNoticeWaitsForTheQuestionUpAtTheStart)
{
    NoPrinters();
    int dontWarn = 0;
    void* page = nullptr;
    bool hiddenWhileAsked = false;
    QDialog question;
    QTimer::singleShot(0, [&] {
        page = GetMagPageWithWarning(&dontWarn);
        // the notice's post comes by while the question waits
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        hiddenWhileAsked = NoPrinterNotice() == nullptr;
        question.reject();
    });
    question.exec();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(hiddenWhileAsked);
    ASSERT_TRUE(QTest::qWaitFor([] { return NoPrinterNotice() != nullptr; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([] { return NoPrinterNotice()->isActiveWindow(); }, 10000));
    DeleteMagPage(page);
}

// The notice belongs to nobody, yet a window manager keeps it above the main
// window: a box owned by the main window brings that window up, and a notice
// of nobody's went behind it.
TEST_F(FileFixture, NoPrinterNoticeStaysAboveTheMainWindow)
{
    QMainWindow main;
    main.show();
    void* page = PageWithItsNotice();
    ASSERT_NE(page, nullptr);
    QDialog* notice = NoPrinterNotice();
    ASSERT_NE(notice->windowHandle(), nullptr);
    EXPECT_EQ(notice->windowHandle()->transientParent(), main.windowHandle());
    EXPECT_EQ(notice->parent(), nullptr); // still the page's to take away
    DeleteMagPage(page);
}

// The playback window opens on its own while the survey starts, over the
// place the notice took: the notice, which waits for its click, stays in front
// of it with the keys and moves off it.
TEST_F(FileFixture, NoPrinterNoticeKeepsTheKeysWhenThePlaybackWindowOpens)
{
    QMainWindow main;
    main.show();
    void* page = PageWithItsNotice();
    ASSERT_NE(page, nullptr);
    QDialog* notice = NoPrinterNotice();
    ASSERT_TRUE(QTest::qWaitForWindowActive(notice));
    QWidget playback;
    playback.setGeometry(notice->frameGeometry());
    KeepAboveMainWindow(&playback);
    KeepUncovered(&playback);
    ShowBelowWaitingNotices(&playback);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&playback));
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->isActiveWindow(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->frameGeometry().intersects(playback.frameGeometry()); }, 5000));
    if (QWidget* keys = QApplication::focusWidget(); keys && keys->window() == notice)
        QTest::keyClick(keys, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([] { return NoPrinterNotice() == nullptr; }, 5000));
    DeleteMagPage(page);
}

// A survey continued during a man over board says that there is no printer
// while the rescue window is up: the notice opens beside it with the keys,
// and the boat's position and the figures of the rescue stay in sight. On a
// real X server, without a window manager and with one.
TEST(NoPrinterNotice, OpensBesideTheRescueWindowAndLeavesItsFiguresInSight)
{
    if (!OnX11()) {
        for (const char* manager : {static_cast<const char*>(nullptr), "openbox"}) {
            SCOPED_TRACE(manager ? manager : "no window manager");
            RunCaseOnXvfb(manager);
        }
        return;
    }
    QMainWindow main;
    main.resize(900, 700);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    CMobInProgressDlg rescue(&main);
    rescue.setAttribute(Qt::WA_DeleteOnClose, false);
    rescue.show();
    RaiseBelowModalBox(&rescue, true); // as the program opens it
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rescue));

    void* page = PageWithItsNotice();
    ASSERT_NE(page, nullptr);
    QDialog* notice = NoPrinterNotice();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(notice));
    if (xvfbcase::WindowManagerRuns(qgetenv("DISPLAY"))) {
        ASSERT_TRUE(XInput().WindowManagerDone()); // it has placed and framed the notice
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->isActiveWindow() && XInputFocus() == notice->winId(); }, 10000));
    EXPECT_FALSE(notice->frameGeometry().intersects(rescue.frameGeometry()));
    const auto hitAt = [](QWidget* target) {
        QWidget* hit = QApplication::widgetAt(target->mapToGlobal(target->rect().center()));
        return hit ? hit->window() : nullptr;
    };
    const std::vector<const char*> figures = {"1425", "1426", "1807", "1808", "1809", "1810", "1"};
    const auto figuresInSight = [&] {
        return std::all_of(figures.begin(), figures.end(), [&](const char* figure) {
            auto* shown = rescue.findChild<QWidget*>(figure);
            return shown && hitAt(shown) == &rescue;
        });
    };
    // A window manager may still be stacking the windows it has placed.
    EXPECT_TRUE(QTest::qWaitFor(figuresInSight, 10000));
    for (const char* figure : figures) {
        auto* shown = rescue.findChild<QWidget*>(figure);
        ASSERT_NE(shown, nullptr) << figure;
        EXPECT_EQ(hitAt(shown), &rescue) << figure;
    }
    EXPECT_EQ(hitAt(notice->findChild<QDialogButtonBox*>()), notice);
    DeleteMagPage(page);
}

TEST_F(FileFixture, WithoutAQueuePagesPrintToPdfFilesAndANoticeSaysSoWithoutWaiting)
{
    NoPrinters();
    int dontWarn = 1;
    void* quiet = GetMagPageWithWarning(&dontWarn);
    ASSERT_NE(quiet, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(NoPrinterNotice(), nullptr);
    DeleteMagPage(quiet);

    // The page comes back at once; the notice follows from the event loop.
    dontWarn = 0;
    auto* page = static_cast<CMagPage*>(GetMagPageWithWarning(&dontWarn));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(NoPrinterNotice(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([] { return NoPrinterNotice() != nullptr; }, 5000));
    QDialog* notice = NoPrinterNotice();
    EXPECT_FALSE(notice->isModal());
    EXPECT_EQ(notice->windowTitle(), "No printers detected");
    bool saysPdf = false;
    for (QLabel* l : notice->findChildren<QLabel*>())
        saysPdf = saysPdf || l->text().contains("PDF files");
    EXPECT_TRUE(saysPdf);

    // Its page prints meanwhile, to numbered PDF files beside the survey, on
    // the PDF writer's whole sheet, a standard paper.
    EXPECT_NE(QPageSize::id(QSizeF(page->paperWidth, page->paperHeight), QPageSize::Millimeter), QPageSize::Custom)
        << page->paperWidth << " x " << page->paperHeight;
    SetSurveyAndVersion(page, Path("Bay.Survey").c_str(), "test");
    ASSERT_TRUE(PrintPageJob(page));
    ASSERT_TRUE(PrintPageJob(page));
    const QImage sheet = PdfImage(Path("Bay-page1.pdf"), 40);
    EXPECT_NEAR(sheet.width(), page->paperWidth / 25.4 * 40, 1.0);
    EXPECT_NEAR(sheet.height(), page->paperHeight / 25.4 * 40, 1.0);
    EXPECT_TRUE(fs::exists(Path("Bay-page2.pdf")));
    // a name the program hands over wins
    SetPrintFileName(page, Path("chosen.pdf").c_str());
    ASSERT_TRUE(PrintPageJob(page));
    EXPECT_TRUE(fs::exists(Path("chosen3.pdf")));

    QTest::mouseClick(notice->findChild<QCheckBox*>("dontShow"), Qt::LeftButton);
    EXPECT_EQ(dontWarn, 0);
    QTest::mouseClick(notice->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(dontWarn, 1);
    EXPECT_EQ(NoPrinterNotice(), nullptr);
    DeleteMagPage(page);

    // A page deleted before the notice came up takes it along.
    dontWarn = 0;
    DeleteMagPage(GetMagPageWithWarning(&dontWarn));
    QApplication::processEvents();
    EXPECT_EQ(NoPrinterNotice(), nullptr);
    void* unwarned = GetMagPageWithWarning(nullptr);
    EXPECT_NE(unwarned, nullptr);
    DeleteMagPage(unwarned);
}

TEST_F(FileFixture, PageFilesSaveLoadAndRefuseDamageWithoutHarm)
{
    CMagPage page(210, 297);
    page.minSlotWidth = 1;
    page.AddSlot(40, nullptr);
    page.AddSlot(30, nullptr);
    page.printOnFlagArmed = 1;
    ASSERT_EQ(SavePrinterSettings(Path("a.page").c_str(), &page), 1);
    EXPECT_EQ(page.pageFileName, "a.page");
    EXPECT_EQ(SavePrinterSettings((dir / "missing" / "b.page").c_str(), &page), -1);
    EXPECT_EQ(SavePrinterSettings(Path("b.page").c_str(), nullptr), -1);

    CMagPage other(210, 297);
    other.minSlotWidth = 1;
    other.AddSlot(10, nullptr);
    EXPECT_EQ(LoadPrinterSettings(Path("none.page").c_str(), &other, nullptr, nullptr), -1);
    // a cut file raises inside; the page stays as it was
    {
        std::ifstream in(Path("a.page"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(Path("cut.page"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    EXPECT_EQ(LoadPrinterSettings(Path("cut.page").c_str(), &other, nullptr, nullptr), -1);
    EXPECT_EQ(other.slotCount, 1);
    EXPECT_TRUE(other.pageFileName.empty());

    ASSERT_EQ(LoadPrinterSettings(Path("a.page").c_str(), &other, nullptr, nullptr), 1);
    EXPECT_EQ(other.slotCount, 2);
    EXPECT_EQ(other.printOnFlagArmed, 1);
    EXPECT_EQ(other.pageFileName, "a.page");
    EXPECT_EQ(other.printerBlobSize, 0); // null handles: the file's printer

    // given handles bring their printer and its paper
    QPrinter pdf;
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setPageSize(QPageSize(QPageSize::Letter));
    const Bytes mode = MakeDevMode(pdf);
    const Bytes names = MakeDevNames({"winspool", "PDF", "FILE:"});
    ASSERT_EQ(LoadPrinterSettings(Path("a.page").c_str(), &other, const_cast<std::uint8_t*>(mode.data()),
                                  const_cast<std::uint8_t*>(names.data())),
              1);
    EXPECT_EQ(other.printerBlobSize, static_cast<int>(mode.size() + names.size() + 8));
    // the whole sheet: pages print edge to edge
    EXPECT_NEAR(other.paperWidth, 215.9, 0.1);
    EXPECT_NEAR(other.paperHeight, 279.4, 0.1);
}

TEST(PageExports, CancelledLayoutLeavesThePageDisarmed)
{
    CMagPage page(210, 297);
    page.minSlotWidth = 1;
    page.AddSlot(40, nullptr);
    page.printOnFlagArmed = 1;
    page.flagPageOwed = 1; // as the stop that came before this left it
    CInterfaceArray array;
    SetPageLayoutRunner([](CPageLayoutDlg&) { return int(QDialog::Rejected); });
    EXPECT_EQ(ConfigurePrinterPage(nullptr, &array, &page, 0, nullptr, nullptr, nullptr), 0);
    SetPageLayoutRunner(nullptr);
    EXPECT_EQ(page.printOnFlagArmed, 0);
    // The operator stopped printing to come here: no flag's page is printed later.
    SetMessageBoxResponder([](const std::string&, UINT) { return IDOK; });
    EXPECT_FALSE(PrintOwedFlagPage(&page));
    SetMessageBoxResponder(nullptr);
    EXPECT_EQ(page.slotCount, 1);
    EXPECT_EQ(ConfigurePrinterPage(nullptr, nullptr, &page, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ConfigurePrinterPage(nullptr, &array, nullptr, 0, nullptr, nullptr, nullptr), -1);
}
