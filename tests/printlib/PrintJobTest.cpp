#include "PrintTestSupport.h"
#include "devices/PrintLibraryExports.h"
#include "platform/PeriodicTimer.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"
#include "printlib/MagTrace.h"
#include "printlib/PrintJob.h"
#include "printlib/PrinterBlob.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPrinter>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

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
        SetPrintFileQuestion(nullptr);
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

TEST_F(PrintJobFixture, NumberedFilesAndTheExistsQuestion)
{
    page.printedPages = 3;
    ASSERT_TRUE(PrintPageJob(&page));
    EXPECT_EQ(PdfPages(dir / "out4.pdf"), 1);
    EXPECT_EQ(page.printedPages, 4);

    // out5.pdf is taken: the question offers the name, OK takes another
    std::ofstream(dir / "out5.pdf") << "taken";
    std::vector<std::string> asked;
    SetPrintFileQuestion([&](std::string& name, const std::string& prompt) {
        asked.push_back(prompt + "|" + name);
        name = (dir / "other.pdf").string();
        return true;
    });
    ASSERT_TRUE(PrintPageJob(&page));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Print file exists. Please enter different name:|" + (dir / "out.pdf").string());
    EXPECT_EQ(PdfPages(dir / "other5.pdf"), 1);
    EXPECT_STREQ(page.printFileName, (dir / "other.pdf").c_str());
    EXPECT_EQ(page.printedPages, 5);

    // Cancel prints nothing and does not count
    std::ofstream(dir / "other6.pdf") << "taken";
    SetPrintFileQuestion([](std::string&, const std::string&) { return false; });
    EXPECT_FALSE(PrintPageJob(&page));
    EXPECT_EQ(page.printedPages, 5);

    EXPECT_EQ(NumberedPrintFileName("out.prn", 4), "out4.prn");
    EXPECT_EQ(NumberedPrintFileName("dir.v2/out", 4), "dir.v2/out4");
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

} // namespace

TEST_F(PrintJobFixture, StopDuringASlowPrintReturnsAfterThatPage)
{
    CSlowTable table("Slow", "F", {1, 2}, {{1}, {2}});
    CInterfaceArray array;
    array.AddInterface(&table);
    page.interfaceArray = &array;
    page.minSlotWidth = 1;
    ASSERT_EQ(page.AddSlot(50, nullptr), 1);
    auto* trace = new CMagTrace;
    std::strcpy(trace->m_deviceName, "Slow");
    std::strcpy(trace->m_channelName, "F");
    page.GetSlot(0)->AddGraph(trace);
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

TEST_F(PrintJobFixture, StopCancelsAQuestionThePrintIsWaitingFor)
{
    std::ofstream(dir / "out1.pdf") << "taken";
    int asked = 0;
    SetPrintFileQuestion([&](std::string&, const std::string&) {
        ++asked;
        return true;
    });
    std::strcpy(page.stopTime, "00:00:10.000");
    ASSERT_EQ(StartContPrinting(&page), 1);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(std::chrono::milliseconds(10000));
    // The callback now waits for the UI thread, which this test holds: the stop
    // must neither deadlock nor let the question through.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(StopContPrinting(&page), 1);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(page.printedPages, 0);
}
