// The page family of the library's C exports: pages for the default printer,
// page files with their printer, the header texts. No exception leaves an export.
#include "InterfaceArray.h"
#include "MagPage.h"
#include "PageCreation.h"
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
#include <QPrinter>
#include <QPrinterInfo>

#include <cstring>
#include <memory>
#include <mutex>

#define OSTRIX_EXPORT extern "C"

namespace {

std::mutex g_dialogMutex;
NoPrinterDialog g_noPrinterDialog;

CMagPage* Page(void* handle) { return static_cast<CMagPage*>(handle); }

int AskNoPrinter()
{
    NoPrinterDialog dialog;
    {
        std::lock_guard lock(g_dialogMutex);
        dialog = g_noPrinterDialog;
    }
    int dontShow = 0;
    RunOnUiThread([&] { dontShow = dialog ? dialog() : ShowNoPrinterDlg(); });
    return dontShow;
}

CMagPage* NewPageForDefaultPrinter()
{
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        AfxMessageBox("There is no default printer on this PC. Printing disabled!", MB_ICONINFORMATION);
        return nullptr;
    }
    QPrinter printer(info, QPrinter::HighResolution);
    if (!printer.isValid())
        return nullptr;
    Trace("HORZSIZE %d VERTSIZE %d HORZRES %d VERTRES %d\n", printer.widthMM(), printer.heightMM(), printer.width(),
          printer.height());
    return new CMagPage(printer.widthMM(), printer.heightMM());
}

} // namespace

void SetNoPrinterDialog(NoPrinterDialog dialog)
{
    std::lock_guard lock(g_dialogMutex);
    g_noPrinterDialog = std::move(dialog);
}

OSTRIX_EXPORT void* GetMagPage()
{
    try {
        return NewPageForDefaultPrinter();
    } catch (...) {
        return nullptr;
    }
}

OSTRIX_EXPORT void* GetMagPageWithWarning(int* dontWarn)
{
    try {
        if (!QPrinterInfo::defaultPrinter().isNull())
            return NewPageForDefaultPrinter();
        if (dontWarn && *dontWarn == 0)
            *dontWarn = AskNoPrinter();
    } catch (...) {
    }
    return nullptr;
}

OSTRIX_EXPORT void DeleteMagPage(void* handle)
{
    CMagPage* page = Page(handle);
    if (!page)
        return;
    try {
        StopContPrinting(page);
        ReleasePrintTimer(page);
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
                page->SetPaperSize(printer.widthMM(), printer.heightMM());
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

OSTRIX_EXPORT int ConfigurePrinterPage(const char*, void* interfaceArray, void* handle, int resetWindow,
                                       PrintAddFlagCallback addFlag, PrintListFlagsCallback listFlags, void* ctx)
{
    CMagPage* page = Page(handle);
    auto* array = static_cast<CInterfaceArray*>(interfaceArray);
    if (!page || !array)
        return -1;
    try {
        if (resetWindow) {
            char startTime[40] = {}, startDate[40] = {}, stopTime[40] = {}, stopDate[40] = {};
            const bool playback = array->GetType() == 1;
            if (playback)
                array->GetStartStopTimes(startTime, startDate, stopTime, stopDate, nullptr, nullptr);
            if (playback && startTime[0] && stopTime[0])
                page->SetWindowStart(startTime, startDate);
            else
                page->SetWindowToNow();
        }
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
