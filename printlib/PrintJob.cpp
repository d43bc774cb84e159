// Print jobs on QPrinter, and the continuous and flag print timers.
#include "PrintJob.h"

#include "InterfaceArray.h"
#include "MagPage.h"
#include "MagPageWithDC.h"
#include "PrinterBlob.h"
#include "dialogs/PrintDialogs.h"
#include "platform/PeriodicTimer.h"
#include "platform/Trace.h"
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
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#define OSTRIX_EXPORT extern "C"


namespace {

std::mutex g_mutex;
PrintFileQuestion g_question;
ITimerClock* g_clock = nullptr;
std::map<CMagPage*, std::unique_ptr<CPeriodicTimer>> g_timers;
std::atomic<unsigned> g_nextTimerId{1};

std::atomic_ref<int> Ready(CMagPage* page) { return std::atomic_ref<int>(page->printReady); }
std::atomic_ref<unsigned> TimerId(CMagPage* page) { return std::atomic_ref<unsigned>(page->timerId); }

bool AskForFileName(CMagPage* page, std::string& name, const std::string& prompt)
{
    if (page->printStopRequested)
        return false;
    PrintFileQuestion question;
    {
        std::lock_guard lock(g_mutex);
        question = g_question;
    }
    bool ok = false;
    // On the UI thread; a stop that came meanwhile cancels it unasked.
    RunOnUiThread([&] {
        if (page->printStopRequested)
            return;
        ok = question ? question(name, prompt) : AskPrintFileName(name, prompt);
    });
    return ok;
}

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
    PrintPageJob(page);
    TimerId(page).store(0);
    Ready(page).store(1);
}

// Waits until no callback prints the page, keeping the UI thread's events
// going so a question the callback waits for can be answered.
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

void SetPrintFileQuestion(PrintFileQuestion question)
{
    std::lock_guard lock(g_mutex);
    g_question = std::move(question);
}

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

bool PrintPageJob(CMagPage* page)
{
    if (!page)
        return false;
    try {
        QPrinter printer(QPrinter::HighResolution);
        printer.setResolution(300);
        PrinterNames names;
        if (!ApplyPagePrinter(page->printerBlob, page->printerBlobSize, printer, &names)) {
            Trace("PrintPageJob: printer settings do not read\n");
            return false;
        }
        const bool toFile = names.port.find("FILE") != std::string::npos;
        auto copy = std::make_unique<CMagPageWithDC>(nullptr, page->paperWidth, page->paperHeight);
        copy->CopyFrom(*page);
        FitPrinterToPaper(printer, copy->paperWidth, copy->paperHeight);
        const int pageNumber = page->printedPages + 1;
        printer.setDocName(QString::asprintf("varnok#%d", pageNumber));
        if (toFile)
            TakeDefaultPrintFileName(*copy);
        std::string name = copy->printFileName ? copy->printFileName : "";
        if (toFile) {
            std::string path = NumberedPrintFileName(name, pageNumber);
            std::error_code ec;
            while (name.empty() || std::filesystem::exists(path, ec)) {
                if (!AskForFileName(page, name, "Print file exists. Please enter different name:"))
                    return false;
                copy->SetPrintFileName(name.c_str());
                path = NumberedPrintFileName(name, pageNumber);
            }
            Trace("Printing into file %s\n", path.c_str());
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(path));
        } else if (!printer.isValid()) {
            Trace("PrintPageJob: printer %s cannot be opened\n", printer.printerName().toUtf8().constData());
            return false;
        }
        QPainter painter;
        if (!painter.begin(&printer)) {
            Trace("PrintPageJob: document cannot start\n");
            return false;
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
        copy->CopyFrom(*page);
        if (toFile)
            copy->SetPrintFileName(name.c_str());
        // The layout's sheet onto the printer's, whole.
        copy->AttachDC(&painter, printer.width(), printer.height());
        copy->pageStep = 1;
        copy->RenderPageForPrint();
        copy->AttachDC(nullptr, 0, 0);
        painter.end();
        page->printedPages = copy->printedPages;
        page->SetPrintFileName(copy->printFileName);
        Trace("Printing done!\n");
        return true;
    } catch (...) {
        Trace("PrintPageJob: failed\n");
        return false;
    }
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
        page->printStopRequested = 0;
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
    page->printStopRequested = 1;
    WaitForPageInProgress(page);
    KillTimer(page);
    page->printStopRequested = 0;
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
            *minutes = static_cast<int>(
                static_cast<long long>(page->cyclesPerPrint - std::atomic_ref<int>(page->tickCount).load()) *
                page->tickLength / 60000);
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
        double delay = page->SetOnFlagPlot(flagTimeMs / 1000);
        if (delay <= 0)
            delay = 0.001;
        Ready(page).store(1);
        KillTimer(page);
        page->printStopRequested = 0;
        BeginTimerPeriod(page);
        double ms = std::trunc(delay * 1000);
        if (ms >= PRINT_TIMER_MAX_PERIOD)
            ms = PRINT_TIMER_MAX_PERIOD - 1;
        CPeriodicTimer* timer = TimerOf(page, true);
        // The id is set before the timer can fire, so the callback's reset stands.
        TimerId(page).store(g_nextTimerId++);
        if (!timer->StartOneShot(static_cast<DWORD>(std::max(1.0, ms)), [page] { FlagPrintTimerProc(page); }))
            TimerId(page).store(0);
    } catch (...) {
    }
}

OSTRIX_EXPORT void PrintLastPage(void* handle)
{
    CMagPage* page = Page(handle);
    if (!page)
        return;
    try {
        page->ShiftWindow(1);
        PrintPageJob(page);
    } catch (...) {
    }
}
