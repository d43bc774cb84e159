#include "FileTestSupport.h"
#include "ManualClock.h"
#include "PrintTestSupport.h"
#include "WaitUntil.h"
#include "devices/PrintLibraryExports.h"
#include "platform/PeriodicTimer.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"
#include "printlib/MagTrace.h"
#include "printlib/PrintJob.h"
#include "printlib/PrinterBlob.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPrinter>

#include <atomic>
#include <csignal>
#include <ctime>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

int PdfPages(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int pages = 0;
    for (std::size_t at = 0; (at = bytes.find("/Type /Page", at)) != std::string::npos; at += 11)
        if (bytes.compare(at, 12, "/Type /Pages") != 0)
            ++pages;
    return bytes.compare(0, 5, "%PDF-") == 0 ? pages : -1;
}

// A page that prints to numbered PDF files in a private folder, with no printer around.
struct PrintJobFixture : ::testing::Test
{
    void SetUp() override
    {
        setenv("CUPS_SERVER", "127.0.0.1:9", 1);
        dir = fs::temp_directory_path() / ("printjob-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        QPrinter pdf;
        pdf.setOutputFormat(QPrinter::PdfFormat);
        const Bytes blob = JoinPrinterBlob(MakeDevMode(pdf), MakeDevNames({"winspool", "PDF", "FILE:"}));
        page.SetPrinterBlob(static_cast<int>(blob.size()), blob.data());
        page.SetPrintFileName((dir / "out.pdf").c_str());
        SetPrintTimerClock(&clock);
    }
    void TearDown() override
    {
        StopContPrinting(&page);
        ReleasePrintTimer(&page);
        SetPrintTimerClock(nullptr);
        fs::remove_all(dir);
    }
    fs::path dir;
    CManualTimerClock clock;
    CMagPage page{210, 297};
};

} // namespace

TEST(PrintTimer, TickSplitsLongPagesBelowTheMaximumDelay)
{
    struct Case
    {
        int duration, tick, cycles;
    };
    for (Case c : {Case{30000, 30000, 0}, Case{60000, 30000, 2}, Case{600000, 54545, 11}, Case{1, 1, 0}}) {
        CMagPage page(210, 297);
        page.tickCount = 5;
        EXPECT_EQ(page.ComputeTimerTick(c.duration, 60000), c.tick) << c.duration;
        EXPECT_EQ(page.cyclesPerPrint, c.cycles) << c.duration;
        EXPECT_EQ(page.tickCount, 0);
    }
    CMagPage page(210, 297);
    EXPECT_EQ(page.ComputeTimerTick(0, 0), -1);
}

TEST_F(PrintJobFixture, NumberedFilesPassTakenNumbersWithoutAsking)
{
    page.printedPages = 3;
    ASSERT_TRUE(PrintPageJob(&page));
    EXPECT_EQ(PdfPages(dir / "out4.pdf"), 1);
    EXPECT_EQ(page.printedPages, 4);

    // Pages 5 and 6 exist from before a restart that restored an older count:
    // the page goes to 7 and counts as 7, and the earlier files stay as they were.
    std::ofstream(dir / "out5.pdf") << "earlier";
    std::ofstream(dir / "out6.pdf") << "earlier";
    ASSERT_TRUE(PrintPageJob(&page));
    EXPECT_EQ(PdfPages(dir / "out7.pdf"), 1);
    EXPECT_EQ(page.printedPages, 7);
    for (const char* name : {"out5.pdf", "out6.pdf"}) {
        std::ifstream in(dir / name);
        std::string text;
        in >> text;
        EXPECT_EQ(text, "earlier") << name;
    }

    EXPECT_EQ(NumberedPrintFileName("out.prn", 4), "out4.prn");
    EXPECT_EQ(NumberedPrintFileName("dir.v2/out", 4), "dir.v2/out4");
}

TEST_F(PrintJobFixture, AFailedPageIsReportedOnceLeavesNoFileAndIsNotCounted)
{
    struct Case
    {
        const char* what;
        rlim_t limit;      // file-size limit while printing; RLIM_INFINITY for none
        const char* name;  // print file name under dir; nullptr for none and no survey
        const char* cause; // in the message
    };
    const Case cases[] = {
        {"full disk", 0, "out.pdf", "could not be written whole"},
        {"file cut short", 3000, "out.pdf", "could not be written whole"},
        {"folder missing", RLIM_INFINITY, "gone/out.pdf", "cannot be made"},
        {"no file name", RLIM_INFINITY, nullptr, "no print file is named"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page.SetPrintFileName(c.name ? (dir / c.name).c_str() : "");
        page.printedPages = 0;
        const fs::path first = dir / (c.name ? c.name : "none");
        const fs::path file1 = NumberedPrintFileName(first.string(), 1);
        std::vector<std::string> messages;
        SetMessageBoxResponder([&](const std::string& text, UINT) {
            messages.push_back(text);
            return IDOK;
        });
        {
            FileSizeLimit limit(c.limit);
            EXPECT_FALSE(PrintPageJob(&page));
            EXPECT_FALSE(PrintPageJob(&page)); // the same run of failures: no second message
        }
        // The message waits for the event loop, whichever thread failed: a box
        // holds up nothing that follows the page.
        EXPECT_TRUE(messages.empty());
        QCoreApplication::processEvents();
        EXPECT_EQ(page.printedPages, 0);
        EXPECT_FALSE(fs::exists(file1));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("Page 1 could not be printed"), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find(c.cause), std::string::npos) << messages[0];

        // Once a page prints again, the next failure is told again.
        page.SetPrintFileName((dir / "good.pdf").c_str());
        ASSERT_TRUE(PrintPageJob(&page));
        EXPECT_EQ(PdfPages(dir / "good1.pdf"), 1);
        page.SetPrintFileName(c.name ? (dir / c.name).c_str() : "");
        {
            FileSizeLimit limit(c.limit);
            EXPECT_FALSE(PrintPageJob(&page));
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_NE(messages[1].find("Page 2 could not be printed"), std::string::npos) << messages[1];
        EXPECT_EQ(page.printedPages, 1);
        SetMessageBoxResponder(nullptr);
        fs::remove(dir / "good1.pdf");
        page.printFailing = 0;
    }
}

TEST_F(PrintJobFixture, EveryLayoutPrintsWholeOnItsOwnPaperInItsOrientation)
{
    // The stored printer is the PDF writer's default, A4 portrait: the layout
    // names the paper. A slot spans the printable width down to the footer.
    constexpr int dpi = 40;
    struct Case
    {
        double width, height;
    };
    for (Case c : {Case{297, 210}, Case{210, 297}}) {
        SCOPED_TRACE(c.width);
        page.SetPaperSize(c.width, c.height);
        page.RemoveAllSlots();
        ASSERT_EQ(page.AddSlot(c.width - page.leftMargin - page.rightMargin, nullptr), 1);
        const int number = page.printedPages + 1;
        ASSERT_TRUE(PrintPageJob(&page));
        const QImage image = PdfImage(dir / ("out" + std::to_string(number) + ".pdf"), dpi);
        ASSERT_FALSE(image.isNull());
        const auto px = [](double mm) { return mm / 25.4 * dpi; };
        EXPECT_NEAR(image.width(), px(c.width), 1.0);
        EXPECT_NEAR(image.height(), px(c.height), 1.0);
        // The header box's right side, the frame's right side and its bottom,
        // where the layout puts them: nothing cut off, nothing shrunk.
        const double W = c.width, H = c.height;
        EXPECT_TRUE(DarkLine(image, dpi, W - page.headerBoxRightInset, page.topMargin, W - page.headerBoxRightInset,
                             page.headerBoxBottom));
        EXPECT_TRUE(DarkLine(image, dpi, W - page.rightMargin, page.slotAreaTop, W - page.rightMargin,
                             H - page.bottomMargin));
        EXPECT_TRUE(DarkLine(image, dpi, page.leftMargin, H - page.bottomMargin, W - page.rightMargin,
                             H - page.bottomMargin));
    }
}

TEST_F(PrintJobFixture, AStoredQueuePrintsToPdfWhereThereIsNone)
{
    // Made on a computer with the queue; printed here, where the spooler has none.
    QPrinter office;
    const Bytes blob = JoinPrinterBlob(MakeDevMode(office), MakeDevNames({"winspool", "Office_Laser", "usb:"}));
    page.SetPrinterBlob(static_cast<int>(blob.size()), blob.data());
    ASSERT_TRUE(PrintPageJob(&page));
    EXPECT_EQ(PdfPages(dir / "out1.pdf"), 1);
    EXPECT_EQ(page.printedPages, 1);
}

TEST_F(PrintJobFixture, ContinuousTimerCountsTicksAndStops)
{
    int state = -1, minutes = -1;
    page.printOnFlagArmed = 1;
    EXPECT_EQ(IsContPrinting(&page, &state, &minutes), 0);
    EXPECT_EQ(state, 2); // armed only
    EXPECT_EQ(minutes, -1);

    ASSERT_EQ(StartContPrinting(&page), 1); // 600 s: 11 ticks of 54545 ms
    EXPECT_EQ(page.cyclesPerPrint, 11);
    EXPECT_EQ(page.timerPeriod, 5000);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(clock.WaitForSleepers(1));
        clock.Advance(std::chrono::milliseconds(54545));
    }
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_EQ(IsContPrinting(&page, &state, &minutes), 1);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(minutes, 7);
    EXPECT_EQ(page.printedPages, 0);

    EXPECT_EQ(StopContPrinting(&page), 1);
    EXPECT_EQ(StopContPrinting(&page), 0);
    EXPECT_EQ(IsContPrinting(&page, &state, &minutes), 0);
    EXPECT_EQ(page.timerId, 0u);
    EXPECT_EQ(page.timerPeriod, 0);
    EXPECT_EQ(page.printOnFlagArmed, 1);
    EXPECT_EQ(IsContPrinting(nullptr, &state, &minutes), 0);
    EXPECT_EQ(StartContPrinting(nullptr), -1);
}

TEST_F(PrintJobFixture, AFlagWhoseWindowHasEndedPrintsOneMillisecondLater)
{
    CInterfaceArray array;
    PrintOnFlag(&array, &page, 1000.0 * 1e6); // not armed: nothing
    EXPECT_EQ(page.timerId, 0u);
    page.printOnFlagArmed = 1;
    PrintOnFlag(&array, &page, 1000.0 * 1e6); // long ago
    ASSERT_NE(page.timerId, 0u);
    PrintOnFlag(&array, &page, 2000.0 * 1e6); // pending: not printed separately
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(std::chrono::milliseconds(1));
    for (int i = 0; i < 500 && std::atomic_ref<unsigned>(page.timerId).load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ReleasePrintTimer(&page);
    EXPECT_EQ(page.timerId, 0u);
    EXPECT_EQ(page.printedPages, 1);
    EXPECT_EQ(PdfPages(dir / "out1.pdf"), 1);
    EXPECT_FALSE(fs::exists(dir / "out2.pdf"));
    EXPECT_EQ(page.printOnFlagArmed, 1); // stays armed
    EXPECT_FALSE(PrintOwedFlagPage(&page)); // printed: nothing is owed for the close
}

TEST_F(PrintJobFixture, AWaitingFlagPageCountsItsOwnMinutes)
{
    PcClockScope pc;
    CInterfaceArray array;
    std::strcpy(page.stopTime, "00:20:00.000"); // a flag now waits ten minutes for the data after it
    page.printOnFlagArmed = 1;
    PrintOnFlag(&array, &page, static_cast<double>(pc.clock.ms.load()));
    int state = -1, minutes = -1;
    struct Step
    {
        std::chrono::milliseconds advance;
        int minutes;
    };
    for (Step s : {Step{std::chrono::milliseconds(0), 10}, Step{std::chrono::milliseconds(1), 9},
                   Step{std::chrono::minutes(5), 4}, Step{std::chrono::milliseconds(299998), 0}}) {
        ASSERT_TRUE(clock.WaitForSleepers(1));
        clock.Advance(s.advance);
        EXPECT_EQ(IsContPrinting(&page, &state, &minutes), 1);
        EXPECT_EQ(state, 1);
        EXPECT_EQ(minutes, s.minutes) << s.advance.count();
    }
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(WaitUntil([&] { return IsContPrinting(&page, &state, &minutes) == 0; }));
    EXPECT_EQ(state, 2);
    EXPECT_EQ(PdfPages(dir / "out1.pdf"), 1);

    // Continuous printing after the flag's page counts its own cycle again.
    ASSERT_EQ(StartContPrinting(&page), 1); // 1200 s: 21 ticks of 57142 ms
    EXPECT_EQ(IsContPrinting(&page, &state, &minutes), 1);
    EXPECT_EQ(minutes, 19);
}

namespace {

// A data source that takes its time over each fetch.
class CSlowTable : public CTableInterface
{
public:
    using CTableInterface::CTableInterface;
    int GetStartStopSamples(double start, double stop) override
    {
        entered = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return CTableInterface::GetStartStopSamples(start, stop);
    }
    std::atomic<int> entered{0};
};

// A slot on the page with a trace of the channel "F" of the device "Slow".
void AddSlowTrace(CMagPage& page)
{
    page.minSlotWidth = 1;
    ASSERT_EQ(page.AddSlot(50, nullptr), 1);
    auto* trace = new CMagTrace;
    std::strcpy(trace->m_deviceName, "Slow");
    std::strcpy(trace->m_channelName, "F");
    page.GetSlot(0)->AddGraph(trace);
}

} // namespace

TEST_F(PrintJobFixture, StopDuringASlowPrintReturnsAfterThatPage)
{
    CSlowTable table("Slow", "F", {1, 2}, {{1}, {2}});
    CInterfaceArray array;
    array.AddInterface(&table);
    page.interfaceArray = &array;
    AddSlowTrace(page);
    std::strcpy(page.stopTime, "00:00:10.000");
    ASSERT_EQ(StartContPrinting(&page), 1);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(std::chrono::milliseconds(10000));
    for (int i = 0; i < 1000 && !table.entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(table.entered);
    EXPECT_EQ(StopContPrinting(&page), 1);
    EXPECT_EQ(page.printedPages, 1);
    EXPECT_EQ(PdfPages(dir / "out1.pdf"), 1);
    array.RemoveDevice("Slow");
}

TEST_F(PrintJobFixture, AFlagGivesAPageReadWithItsSurveyTheSurveysData)
{
    // Read from its file when the survey opened: no preview has given it the
    // survey's interface array.
    CSlowTable table("Slow", "F", {1, 2}, {{1}, {2}});
    CInterfaceArray array;
    array.AddInterface(&table);
    AddSlowTrace(page);
    page.printOnFlagArmed = 1;
    PrintOnFlag(&array, &page, 1000.0 * 1e6); // long ago: due at once
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(WaitUntil([&] { return IsContPrinting(&page, nullptr, nullptr) == 0; }));
    EXPECT_EQ(PdfPages(dir / "out1.pdf"), 1);
    EXPECT_TRUE(table.entered);
    array.RemoveDevice("Slow");
}

TEST_F(PrintJobFixture, ContinuousPrintingAfterARestartGoesOnFromTheFilesThereWithoutAQuestion)
{
    // The survey was reopened with the count it had when it was saved: 0.
    std::ofstream(dir / "out1.pdf") << "earlier";
    std::strcpy(page.stopTime, "00:00:10.000");
    ASSERT_EQ(StartContPrinting(&page), 1);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(std::chrono::milliseconds(10000));
    // Nothing answers a question here: a page that waited for one would never come.
    ASSERT_TRUE(WaitUntil([&] { return PdfPages(dir / "out2.pdf") == 1; }));
    EXPECT_EQ(StopContPrinting(&page), 1);
    EXPECT_EQ(page.printedPages, 2);
    std::ifstream in(dir / "out1.pdf");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "earlier");
}

TEST_F(PrintJobFixture, AFlagPageStillWaitingIsPrintedWhenTheSurveyCloses)
{
    // A flag now: its page waits half a page for the data after the flag.
    CInterfaceArray array;
    struct Case
    {
        const char* what;
        bool continuousStarted; // the operator started continuous printing over the flag
        bool closeCalls;        // the survey's close: stop, then the last page
    };
    for (Case c : {Case{"the survey closes", false, true}, Case{"the page is deleted", false, false},
                   Case{"continuous printing took over", true, true}}) {
        SCOPED_TRACE(c.what);
        auto* flagged = new CMagPage(210, 297);
        flagged->SetPrinterBlob(page.printerBlobSize, page.printerBlob);
        const fs::path name = dir / (std::string(c.continuousStarted ? "cont" : "flag") + (c.closeCalls ? "c" : "d"));
        flagged->SetPrintFileName((name.string() + ".pdf").c_str());
        flagged->printOnFlagArmed = 1;
        PrintOnFlag(&array, flagged, static_cast<double>(std::time(nullptr)) * 1000);
        ASSERT_NE(flagged->timerId, 0u);
        const std::string flagStart = flagged->startTime;
        if (c.continuousStarted) {
            ASSERT_EQ(StartContPrinting(flagged), 1);
        }
        ASSERT_TRUE(clock.WaitForSleepers(1));
        if (c.closeCalls) {
            EXPECT_EQ(StopContPrinting(flagged), 1);
            PrintLastPage(flagged);
            EXPECT_EQ(flagged->printedPages, 1);
            // A flag's page shows the flag's window; continuous printing's last
            // page is the one after the last printed.
            EXPECT_EQ(flagged->startTime == flagStart, !c.continuousStarted) << flagged->startTime;
        }
        DeleteMagPage(flagged);
        EXPECT_EQ(PdfPages(name.string() + "1.pdf"), 1);
        EXPECT_FALSE(fs::exists(name.string() + "2.pdf"));
    }
}
