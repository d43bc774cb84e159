// The page family of the library's C exports: pages for the default printer,
// page files with their printer, the header texts. No exception leaves an export.
#include "InterfaceArray.h"
#include "MagPage.h"
#include "PrintJob.h"
#include "PrinterBlob.h"
#include "dialogs/PrintDialogs.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#pragma GCC visibility push(default)
#include "devices/PrintLibraryExports.h"
#pragma GCC visibility pop

// After the exports: the dialogs see their declarations too, which must stay visible.
#include "dialogs/MagPageLayoutControl.h"
#include "dialogs/PageLayoutDlg.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>

#include <cstring>
#include <map>
#include <memory>

#define OSTRIX_EXPORT extern "C"

namespace {

CMagPage* Page(void* handle) { return static_cast<CMagPage*>(handle); }

// The "No printers detected" notice of each page, on the UI thread only. It
// is shown once the UI thread is back in its event loop, so a survey that is
// starting goes on starting; the page's deletion takes it away.
struct NoPrinterNotice
{
    unsigned id = 0;
    int* dontWarn = nullptr;
    QPointer<QDialog> dialog;
};
std::map<CMagPage*, NoPrinterNotice> g_notices;
unsigned g_nextNoticeId = 1;

constexpr int kNoticeRetryMs = 200;

void ShowNoPrinterNotice(CMagPage* page, unsigned id)
{
    auto it = g_notices.find(page);
    if (it == g_notices.end() || it->second.id != id)
        return;
    // A question the survey's start asks is answered first: the notice,
    // which takes no input until then, would only hide it.
    if (QApplication::activeModalWidget()) {
        QTimer::singleShot(kNoticeRetryMs, QCoreApplication::instance(), [page, id] { ShowNoPrinterNotice(page, id); });
        return;
    }
    it->second.dialog = ShowNoPrinterDlg([page, id](int dontShow) {
        auto open = g_notices.find(page);
        if (open != g_notices.end() && open->second.id == id && open->second.dontWarn)
            *open->second.dontWarn = dontShow;
    });
}

void PostNoPrinterNotice(CMagPage* page, int* dontWarn)
{
    if (!QCoreApplication::instance())
        return;
    const unsigned id = g_nextNoticeId++;
    g_notices[page] = NoPrinterNotice{id, dontWarn, {}};
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [page, id] { ShowNoPrinterNotice(page, id); }, Qt::QueuedConnection);
}

void DropNoPrinterNotice(CMagPage* page)
{
    auto it = g_notices.find(page);
    if (it == g_notices.end())
        return;
    QPointer<QDialog> dialog = it->second.dialog;
    g_notices.erase(it);
    delete dialog.data();
}

// A page for the default printer, or for the PDF writer where there is none.
CMagPage* NewPage()
{
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        QPrinter pdf(QPrinter::HighResolution);
        pdf.setOutputFormat(QPrinter::PdfFormat);
        const QSizeF paper = PaperSizeMm(pdf);
        auto* page = new CMagPage(paper.width(), paper.height());
        const Bytes blob = PdfPrinterBlob(pdf);
        page->SetPrinterBlob(static_cast<int>(blob.size()), blob.data());
        Trace("No default printer: pages print to PDF files\n");
        return page;
    }
    QPrinter printer(info, QPrinter::HighResolution);
    if (!printer.isValid())
        return nullptr;
    Trace("HORZSIZE %d VERTSIZE %d HORZRES %d VERTRES %d\n", printer.widthMM(), printer.heightMM(), printer.width(),
          printer.height());
    const QSizeF paper = PaperSizeMm(printer);
    return new CMagPage(paper.width(), paper.height());
}

} // namespace

OSTRIX_EXPORT void* GetMagPage()
{
    try {
        return NewPage();
    } catch (...) {
        return nullptr;
    }
}

OSTRIX_EXPORT void* GetMagPageWithWarning(int* dontWarn)
{
    try {
        const bool noPrinter = QPrinterInfo::defaultPrinter().isNull();
        CMagPage* page = NewPage();
        if (page && noPrinter && dontWarn && *dontWarn == 0)
            PostNoPrinterNotice(page, dontWarn);
        return page;
    } catch (...) {
        return nullptr;
    }
}

OSTRIX_EXPORT void DeleteMagPage(void* handle)
{
    CMagPage* page = Page(handle);
    if (!page)
        return;
    try {
        DropNoPrinterNotice(page);
        StopContPrinting(page);
        ReleasePrintTimer(page);
        // A flag's page still waiting for its timer goes to paper before the page goes.
        PrintOwedFlagPage(page);
    } catch (...) {
    }
    delete page;
}

OSTRIX_EXPORT int LoadPrinterSettings(const char* path, void* handle, void* devMode, void* devNames)
{
    CMagPage* page = Page(handle);
    if (!page || !path)
        return -1;
    try {
        if (ReadPageFile(*page, path) != 1)
            return -1;
        if (devMode && devNames) {
            const int modeSize = DevModeSize(devMode), namesSize = DevNamesSize(devNames);
            const auto* m = static_cast<const std::uint8_t*>(devMode);
            const auto* n = static_cast<const std::uint8_t*>(devNames);
            const Bytes blob = JoinPrinterBlob(Bytes(m, m + modeSize), Bytes(n, n + namesSize));
            QPrinter printer(QPrinter::HighResolution);
            PrinterNames names;
            if (modeSize > 0 && namesSize > 0 &&
                ApplyPrinterBlob(blob.data(), static_cast<int>(blob.size()), printer, &names) &&
                (printer.outputFormat() == QPrinter::PdfFormat || printer.isValid())) {
                const QSizeF paper = PaperSizeMm(printer);
                page->SetPaperSize(paper.width(), paper.height());
                page->SetPrinterBlob(static_cast<int>(blob.size()), blob.data());
            }
        }
        return 1;
    } catch (...) {
        return -1;
    }
}

OSTRIX_EXPORT int SavePrinterSettings(const char* path, void* handle)
{
    CMagPage* page = Page(handle);
    if (!page || !path)
        return -1;
    try {
        if (!WritePageFile(*page, path))
            return -1;
        page->RegisterChannels();
        return 1;
    } catch (...) {
        return -1;
    }
}

OSTRIX_EXPORT void SetPrintFileName(void* handle, const char* name)
{
    if (CMagPage* page = Page(handle))
        page->SetPrintFileName(name);
}

OSTRIX_EXPORT int ConfigurePrinterPage(const char*, void* interfaceArray, void* handle, int resetWindow,
                                       PrintAddFlagCallback addFlag, PrintListFlagsCallback listFlags, void* ctx)
{
    CMagPage* page = Page(handle);
    auto* array = static_cast<CInterfaceArray*>(interfaceArray);
    if (!page || !array)
        return -1;
    try {
        // The operator stopped printing to come here: a flag's page that was
        // still to come is given up with it, as its window is about to move.
        page->flagPageOwed.store(0);
        if (resetWindow)
            page->SetWindowOnData(array);
        // The preview edits a copy, which keeps the page's arming so the
        // choice of what to print can offer it again.
        auto dlg = std::make_unique<CPageLayoutDlg>(QApplication::activeWindow());
        CMagPage& edited = dlg->Page();
        edited.CopyFrom(*page);
        page->printOnFlagArmed = 0;
        edited.interfaceArray = array;
        dlg->view->addFlagCallback = addFlag;
        dlg->view->listFlagsCallback = listFlags;
        dlg->view->callbackContext = ctx;
        if (RunPageLayoutDlg(*dlg) != QDialog::Accepted)
            return 0;
        page->CopyFrom(edited);
        page->interfaceArray = array;
        if (dlg->continuousPrintingRequested) {
            page->SetWindowToNow();
            PrintPageJob(page);
            StartContPrinting(page);
        }
        if (dlg->printOnFlagRequested)
            page->printOnFlagArmed = 1;
        return 1;
    } catch (...) {
        return -1;
    }
}

OSTRIX_EXPORT int GetPageFileName(char* buffer, int size, void* handle)
{
    CMagPage* page = Page(handle);
    if (!page || !buffer || size <= 0)
        return -1;
    buffer[0] = 0;
    if (page->pageFileName.empty() || static_cast<int>(page->pageFileName.size()) >= size)
        return -1;
    std::memcpy(buffer, page->pageFileName.c_str(), page->pageFileName.size() + 1);
    return 1;
}

OSTRIX_EXPORT int GetPrintedPages(void* handle) { return Page(handle) ? Page(handle)->printedPages : 0; }

OSTRIX_EXPORT void SetPrintedPages(void* handle, int count)
{
    if (CMagPage* page = Page(handle))
        page->printedPages = count;
}

OSTRIX_EXPORT int GetTotalPrintSlots(void* handle) { return Page(handle) ? Page(handle)->slotCount : 0; }

OSTRIX_EXPORT void SetSurveyAndVersion(void* handle, const char* survey, const char* version)
{
    if (CMagPage* page = Page(handle)) {
        page->SetSurveyText(survey);
        page->SetVersionText(version);
    }
}

OSTRIX_EXPORT void SetSurveyLine(void* handle, const char* line, int logging)
{
    if (CMagPage* page = Page(handle)) {
        page->SetLineText(line);
        page->loggingOn = logging;
    }
}

OSTRIX_EXPORT void SetAutoconfigFunction(void* handle, PrintAutoconfigureCallback callback)
{
    if (CMagPage* page = Page(handle))
        page->autoconfigureCallback = callback;
}
