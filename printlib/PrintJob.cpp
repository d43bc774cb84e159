// Print jobs on QPrinter, and the continuous and flag print timers.
#include "PrintJob.h"

#include "InterfaceArray.h"
#include "MagPage.h"
#include "MagPageWithDC.h"
#include "PrinterBlob.h"
#include "platform/PeriodicTimer.h"
#include "platform/Trace.h"
#include "platform/ui/QueuedCall.h"
#include "platform/ui/UiSeams.h"

#pragma GCC visibility push(default)
#include "devices/PrintLibraryExports.h"
#pragma GCC visibility pop

#include <QCoreApplication>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#define OSTRIX_EXPORT extern "C"


namespace {

std::mutex g_mutex;
ITimerClock* g_clock = nullptr;
std::map<CMagPage*, std::unique_ptr<CPeriodicTimer>> g_timers;
std::atomic<unsigned> g_nextTimerId{1};

std::atomic_ref<int> Ready(CMagPage* page) { return std::atomic_ref<int>(page->printReady); }
std::atomic_ref<unsigned> TimerId(CMagPage* page) { return std::atomic_ref<unsigned>(page->timerId); }

CPeriodicTimer* TimerOf(CMagPage* page, bool create)
{
    std::lock_guard lock(g_mutex);
    auto it = g_timers.find(page);
    if (it != g_timers.end())
        return it->second.get();
    if (!create)
        return nullptr;
    auto timer = std::make_unique<CPeriodicTimer>(g_clock);
    CPeriodicTimer* raw = timer.get();
    g_timers[page] = std::move(timer);
    return raw;
}

void KillTimer(CMagPage* page)
{
    if (CPeriodicTimer* timer = TimerOf(page, false))
        timer->Stop();
    TimerId(page).store(0);
    page->timerPeriod = 0;
    page->flagPrintDue = {};
}

ITimerClock::time_point ClockNow()
{
    std::lock_guard lock(g_mutex);
    return (g_clock ? *g_clock : SteadyTimerClock()).Now();
}

// Whole minutes until the page's next print: a waiting flag page's own time
// left, else what is left of the continuous timer's cycle.
int MinutesToNextPage(CMagPage* page)
{
    if (page->flagPrintDue != ITimerClock::time_point{})
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::minutes>(page->flagPrintDue - ClockNow()).count());
    const int ticksLeft = page->cyclesPerPrint - std::atomic_ref<int>(page->tickCount).load();
    return static_cast<int>(static_cast<long long>(ticksLeft) * page->tickLength / 60000);
}

void BeginTimerPeriod(CMagPage* page)
{
    page->timerPeriod = std::min(PRINT_TIMER_MAX_PERIOD, std::max(PRINT_TIMER_MIN_PERIOD, 5000));
}

// Takes the page for a callback: false when a stop has taken it.
bool TakeReady(CMagPage* page)
{
    int expected = 1;
    return Ready(page).compare_exchange_strong(expected, 0);
}

void ContPrintTimerProc(CMagPage* page)
{
    if (page->cyclesPerPrint != 0) {
        const int ticks = std::atomic_ref<int>(page->tickCount).fetch_add(1) + 1;
        if (ticks < page->cyclesPerPrint) {
            Trace("PrintCallBack empty cycle!\n");
            return;
        }
    }
    if (!TakeReady(page))
        return;
    std::atomic_ref<int>(page->tickCount).store(0);
    page->ShiftWindow(1);
    PrintPageJob(page);
    Ready(page).store(1);
}

void FlagPrintTimerProc(CMagPage* page)
{
    if (!TakeReady(page))
        return;
    page->flagPageOwed.store(0);
    PrintPageJob(page);
    TimerId(page).store(0);
    Ready(page).store(1);
}

// Waits until no callback prints the page, keeping the UI thread's events
// going so the autoconfigure call a render waits for can run.
void WaitForPageInProgress(CMagPage* page)
{
    int old = Ready(page).exchange(0);
    Trace("is_sto=%d\n", old);
    while (old == 0) {
        if (IsUiThread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        old = Ready(page).exchange(0);
    }
}

} // namespace

void SetPrintTimerClock(ITimerClock* clock)
{
    std::lock_guard lock(g_mutex);
    g_clock = clock;
}

std::string NumberedPrintFileName(const std::string& name, int pageNumber)
{
    const std::string number = std::to_string(pageNumber);
    const auto slash = name.find_last_of("/\\");
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

std::string DefaultPrintFileName(const CMagPage& page)
{
    return PrintFileBesideSurvey(std::string(page.surveyText, strnlen(page.surveyText, sizeof page.surveyText)));
}

void TakeDefaultPrintFileName(CMagPage& page)
{
    if (page.printFileName && *page.printFileName)
        return;
    const std::string name = DefaultPrintFileName(page);
    if (!name.empty())
        page.SetPrintFileName(name.c_str());
}

namespace {

// The first numbered file of name from pageNumber on that does not exist yet:
// pages printed before a restart or a playback keep their files.
int FreePageNumber(const std::string& name, int pageNumber)
{
    // A name that cannot be looked up counts as free: writing it then fails
    // and says why.
    std::error_code ec;
    while (std::filesystem::exists(NumberedPrintFileName(name, pageNumber), ec)) {
        if (pageNumber == std::numeric_limits<int>::max())
            return -1;
        ++pageNumber;
    }
    return pageNumber;
}

// A full disk or a file-size limit cuts the file short, or leaves it empty,
// while the painter still reports a finished document: only a file that starts
// as a PDF and ends with its end-of-file mark was written whole.
bool PdfWrittenWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    const std::streamoff tailSize = std::min<std::streamoff>(size, 32);
    std::string head(5, '\0'), tail(static_cast<std::size_t>(tailSize), '\0');
    in.seekg(0);
    in.read(head.data(), 5);
    in.seekg(size - tailSize);
    in.read(tail.data(), tailSize);
    return in && head == "%PDF-" && tail.find("%%EOF") != std::string::npos;
}

// Prints one page; empty when it was printed, else why not. path names the
// file the page went to, once one was chosen: it did not exist before.
std::string PrintOnePage(CMagPage* page, int& pageNumber, std::string& path)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setResolution(300);
    PrinterNames names;
    if (!ApplyPagePrinter(page->printerBlob, page->printerBlobSize, printer, &names))
        return "the page's printer settings do not read";
    const bool toFile = names.port.find("FILE") != std::string::npos;
    auto copy = std::make_unique<CMagPageWithDC>(nullptr, page->paperWidth, page->paperHeight);
    copy->CopyFrom(*page);
    FitPrinterToPaper(printer, copy->paperWidth, copy->paperHeight);
    std::string name;
    if (toFile) {
        // Nobody may be there to answer a question: a taken number is passed by.
        TakeDefaultPrintFileName(*copy);
        name = copy->printFileName ? copy->printFileName : "";
        if (name.empty())
            return "no print file is named";
        pageNumber = FreePageNumber(name, pageNumber);
        if (pageNumber < 0)
            return "no free file number is left for " + name;
        path = NumberedPrintFileName(name, pageNumber);
        Trace("Printing into file %s\n", path.c_str());
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(path));
    } else if (!printer.isValid()) {
        return "the printer " + printer.printerName().toStdString() + " cannot be opened";
    }
    printer.setDocName(QString::asprintf("varnok#%d", pageNumber));
    QPainter painter;
    if (!painter.begin(&printer))
        return toFile ? "the file " + path + " cannot be made" : "the printer would not start the page";
    painter.setRenderHint(QPainter::Antialiasing, false);
    copy->CopyFrom(*page);
    if (toFile)
        copy->SetPrintFileName(name.c_str());
    // The header counts the page from the number it is printed as.
    copy->printedPages = pageNumber - 1;
    // The layout's sheet onto the printer's, whole.
    copy->AttachDC(&painter, printer.width(), printer.height());
    copy->pageStep = 1;
    copy->RenderPageForPrint();
    copy->AttachDC(nullptr, 0, 0);
    const bool ended = painter.end();
    if (toFile && !(ended && PdfWrittenWhole(path)))
        return "the file " + path + " could not be written whole (is the disk full?)";
    if (!ended)
        return "the printer did not take the page";
    page->printedPages = copy->printedPages;
    page->SetPrintFileName(copy->printFileName);
    return {};
}

} // namespace

bool PrintPageJob(CMagPage* page)
{
    if (!page)
        return false;
    int pageNumber = page->printedPages + 1;
    std::string path;
    std::string failure;
    try {
        failure = PrintOnePage(page, pageNumber, path);
    } catch (...) {
        failure = "the page could not be drawn";
    }
    if (failure.empty()) {
        page->printFailing.store(0);
        Trace("Printing done!\n");
        return true;
    }
    Trace("PrintPageJob: page %d: %s\n", pageNumber, failure.c_str());
    // What a failed page left under its name is no page: a later look at the
    // folder must not take it for one.
    if (!path.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    // One message for a run of failures, not one per page: the next is for a
    // run that starts after a page has printed again. Queued also on the UI
    // thread, so that the box holds up nothing that follows the page: the
    // continuous timer's start, a closing survey.
    if (page->printFailing.exchange(1) == 0) {
        const std::string text = "Page " + std::to_string(pageNumber) + " could not be printed: " + failure +
                                 ".\nPrinting goes on; a page that fails is not counted.\nThis message is not "
                                 "shown again until a page has printed.";
        if (QCoreApplication* app = QCoreApplication::instance())
            PostQueuedCall(app, [text] { AfxMessageBox(text, MB_ICONEXCLAMATION); });
    }
    return false;
}

int CMagPage::ComputeTimerTick(int durationMs, int maxDelayMs)
{
    cyclesPerPrint = 0;
    tickCount = 0;
    if (maxDelayMs > durationMs)
        return durationMs;
    for (int c = 2;; ++c) {
        const int q = durationMs / c;
        if (q <= 0)
            return -1;
        if (q < maxDelayMs) {
            cyclesPerPrint = c;
            tickCount = 0;
            tickLength = q;
            return q;
        }
    }
}

bool PrintOwedFlagPage(CMagPage* page)
{
    if (!page || page->flagPageOwed.exchange(0) == 0)
        return false;
    PrintPageJob(page);
    return true;
}

void ReleasePrintTimer(CMagPage* page)
{
    std::unique_ptr<CPeriodicTimer> timer;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_timers.find(page);
        if (it == g_timers.end())
            return;
        timer = std::move(it->second);
        g_timers.erase(it);
    }
    timer->Stop();
}

// --- exports

namespace {
CMagPage* Page(void* handle) { return static_cast<CMagPage*>(handle); }
} // namespace

OSTRIX_EXPORT int StartContPrinting(void* handle)
{
    CMagPage* page = Page(handle);
    if (!page)
        return -1;
    try {
        KillTimer(page);
        // Continuous pages take over from a flag's page that was still to come.
        page->flagPageOwed.store(0);
        Ready(page).store(1);
        BeginTimerPeriod(page);
        const int maxDelay = std::min(PRINT_TIMER_MAX_PERIOD, 60000);
        const int tick = page->ComputeTimerTick(static_cast<int>(page->GetDuration() * 1000), maxDelay);
        if (tick <= 0) {
            page->timerPeriod = 0;
            Trace("Failed to compute time counters\n");
            return -1;
        }
        CPeriodicTimer* timer = TimerOf(page, true);
        if (!timer->Start(static_cast<DWORD>(tick), [page] { ContPrintTimerProc(page); }))
            return -1;
        TimerId(page).store(g_nextTimerId++);
        return 1;
    } catch (...) {
        return -1;
    }
}

OSTRIX_EXPORT int StopContPrinting(void* handle)
{
    CMagPage* page = Page(handle);
    if (!page || TimerId(page).load() == 0)
        return 0;
    WaitForPageInProgress(page);
    KillTimer(page);
    Trace("timer stopped...\n");
    return 1;
}

OSTRIX_EXPORT int IsContPrinting(void* handle, int* state, int* minutes)
{
    CMagPage* page = Page(handle);
    if (!page)
        return 0;
    const bool running = TimerId(page).load() != 0;
    if (state)
        *state = 0;
    if (running) {
        if (state)
            *state = 1;
        if (minutes)
            *minutes = MinutesToNextPage(page);
    } else if (page->printOnFlagArmed && state) {
        *state = 2;
    }
    return running ? 1 : 0;
}

OSTRIX_EXPORT void PrintOnFlag(void* interfaceArray, void* handle, double flagTimeMs)
{
    CMagPage* page = Page(handle);
    if (!interfaceArray || !page)
        return;
    try {
        if (!page->printOnFlagArmed || TimerId(page).load() != 0)
            return;
        // A page restored with its survey has not been through the preview,
        // which gives it the survey's data: the flag brings them.
        page->interfaceArray = static_cast<CInterfaceArray*>(interfaceArray);
        double delay = page->SetOnFlagPlot(flagTimeMs / 1000);
        if (delay <= 0)
            delay = 0.001;
        Ready(page).store(1);
        KillTimer(page);
        BeginTimerPeriod(page);
        double ms = std::trunc(delay * 1000);
        if (ms >= PRINT_TIMER_MAX_PERIOD)
            ms = PRINT_TIMER_MAX_PERIOD - 1;
        CPeriodicTimer* timer = TimerOf(page, true);
        const DWORD delayMs = static_cast<DWORD>(std::max(1.0, ms));
        // The id is set before the timer can fire, so the callback's reset stands.
        TimerId(page).store(g_nextTimerId++);
        page->flagPageOwed.store(1);
        page->flagPrintDue = ClockNow() + std::chrono::milliseconds(delayMs);
        if (!timer->StartOneShot(delayMs, [page] { FlagPrintTimerProc(page); })) {
            page->flagPageOwed.store(0);
            TimerId(page).store(0);
        }
    } catch (...) {
    }
}

OSTRIX_EXPORT void PrintLastPage(void* handle)
{
    CMagPage* page = Page(handle);
    if (!page)
        return;
    try {
        // A flag's page that a stop kept from its timer is the last page: its
        // window is where the flag put it.
        if (!PrintOwedFlagPage(page)) {
            page->ShiftWindow(1);
            PrintPageJob(page);
        }
    } catch (...) {
    }
}
