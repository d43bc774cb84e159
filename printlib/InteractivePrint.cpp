/*
 * Prints one or more pages by moving the time window of a private copy of the edited page across a
 * started document. Each public loop makes the copy, hands the pages to PrintOne, directly or
 * through PrintPages, and closes the document itself. StartDoc must have succeeded before a loop
 * runs, since the copy takes the document's painter once at the beginning. Aborting is
 * cooperative: events run between pages, a handler may set the process-wide flag, and the next
 * StartPage then refuses.
 */
#include "InteractivePrint.h"

#include "InterfaceArray.h"
#include "MagPageWithDC.h"
#include "platform/DataFileIndex.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPrinter>

#include <atomic>
#include <memory>

namespace {

std::atomic<int> g_abort{0};

// The print copy: the edited page on the document's painter, its whole sheet
// on the document's (a millimetre of paper where the printer took its paper).
std::unique_ptr<CMagPageWithDC> MakePrintPage(const CMagPage& edited, CPrintDocument& doc)
{
    // The copy draws through a painter it does not own. EndDoc and AbortDoc destroy that painter,
    // so nothing may be rendered on the copy after either.
    auto page = std::make_unique<CMagPageWithDC>(nullptr, edited.paperWidth, edited.paperHeight);
    page->CopyFrom(edited);
    page->AttachDC(doc.Painter(), doc.WidthPx(), doc.HeightPx());
    return page;
}

// Prints the copy's current window as one page. False means the page did not start and nothing was
// drawn; closing the document is left to the caller.
bool PrintOne(CMagPageWithDC& print, CMagPage& edited, CPrintDocument& doc)
{
    if (!doc.StartPage())
        return false;
    print.pageStep = 1;
    print.RenderPageForPrint();
    // The count lives on the copy, which is discarded after the loop, so it is handed back to the
    // edited page after each page.
    edited.printedPages = print.printedPages;
    print.pageStep = 0;
    doc.EndPage(print);
    return true;
}

// A page of a multi-page loop that did not start: quietly when aborted.
void PageFailed(CPrintDocument& doc)
{
    if (IsPrintAborted()) {
        doc.EndDoc();
        return;
    }
    AfxMessageBox("Could not start page", MB_OK);
    doc.AbortDoc();
}

// On failure the document is already closed when this returns 0, so callers just return. On
// success it stays open, which lets PrintLines put several lines into one document.
int PrintPages(CMagPageWithDC& print, CMagPage& edited, CPrintDocument& doc, int pages)
{
    for (int i = 0; i < pages; ++i) {
        if (!PrintOne(print, edited, doc)) {
            PageFailed(doc);
            return 0;
        }
        // Runs after the last page too, leaving the window one page past what was printed. A
        // caller that goes on must set the start time again.
        print.ShiftWindow(1);
    }
    return 1;
}

} // namespace

// The flag stays set until ClearPrintAbort is called. The page loops do not clear it, so a
// leftover flag stops the next job at its first page.
void SetPrintAbort() { g_abort = 1; }
void ClearPrintAbort() { g_abort = 0; }
bool IsPrintAborted() { return g_abort != 0; }

bool PrintAbortProc()
{
    // Handlers run inside this call and may set the flag, so it is read only afterwards.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return g_abort == 0;
}

// --- the document on a QPrinter

CPrinterDocument::CPrinterDocument(QPrinter& printer) : m_printer(printer) {}

CPrinterDocument::~CPrinterDocument()
{
    if (m_open)
        EndDoc();
}

bool CPrinterDocument::StartDoc(const char* name, const std::string& outputFile)
{
    m_printer.setDocName(name);
    if (!outputFile.empty()) {
        m_printer.setOutputFormat(QPrinter::PdfFormat);
        m_printer.setOutputFileName(QString::fromStdString(outputFile));
    }
    m_painter = std::make_unique<QPainter>();
    if (!m_painter->begin(&m_printer)) {
        // Without a painter Painter() returns null and m_open stays false, so StartPage refuses
        // and EndDoc does nothing.
        m_painter.reset();
        return false;
    }
    m_painter->setRenderHint(QPainter::Antialiasing, false);
    m_open = true;
    m_pages = 0;
    return true;
}

bool CPrinterDocument::StartPage()
{
    if (!m_open)
        return false;
    if (!PrintAbortProc()) {
        // The spooler drops an aborted job.
        AbortDoc();
        return false;
    }
    // Beginning the painter already opened the first sheet, so newPage is asked for only from the
    // second page on; otherwise the job would start with a blank sheet.
    if (m_pages > 0 && !m_printer.newPage())
        return false;
    ++m_pages;
    return true;
}

// The sheet itself is finished by the next newPage or by EndDoc. Only events are run here, and an
// abort heard now takes effect at the next StartPage.
void CPrinterDocument::EndPage(const CMagPage&) { PrintAbortProc(); }

void CPrinterDocument::EndDoc()
{
    // Makes a second close harmless, as when StartPage has already aborted the job and the loop
    // closes it again.
    if (!m_open)
        return;
    m_painter->end();
    m_painter.reset();
    m_open = false;
}

void CPrinterDocument::AbortDoc()
{
    if (!m_open)
        return;
    // Abort comes before the painter ends, because ending the painter would complete the job
    // normally.
    m_printer.abort();
    m_painter->end();
    m_painter.reset();
    m_open = false;
}

QPainter* CPrinterDocument::Painter() { return m_painter.get(); }
int CPrinterDocument::WidthPx() const { return m_printer.width(); }
int CPrinterDocument::HeightPx() const { return m_printer.height(); }

// --- the loops

int PrintCurrentPage(CMagPage& edited, CPrintDocument& doc)
{
    auto print = MakePrintPage(edited, doc);
    if (!PrintOne(*print, edited, doc)) {
        // An abort is the user's own wish and gets no message; AbortDoc below then does nothing if
        // the document is already closed.
        if (!IsPrintAborted())
            AfxMessageBox("Could not start page", MB_OK);
        doc.AbortDoc();
        return 0;
    }
    doc.EndDoc();
    return 1;
}

int PrintLastPages(CMagPage& edited, CPrintDocument& doc, int n)
{
    auto print = MakePrintPage(edited, doc);
    // Moves back n - 1 windows so that the edited page's own window prints last: n = 3 prints the
    // windows at -2, -1 and 0.
    for (int i = 0; i < n - 1; ++i)
        print->ShiftWindow(-1);
    if (!PrintPages(*print, edited, doc, n))
        return 0;
    doc.EndDoc();
    return 1;
}

int PrintAllPages(CMagPage& edited, CPrintDocument& doc)
{
    if (!edited.interfaceArray) {
        doc.EndDoc();
        return 0;
    }
    auto print = MakePrintPage(edited, doc);
    // Taken before the start time moves, so that the page length can be restored from it below.
    const double d = print->GetDuration();
    char startTime[40] = {}, startDate[40] = {}, stopTime[40] = {}, stopDate[40] = {};
    double start = 0, stop = 0;
    edited.interfaceArray->GetStartStopTimes(startTime, startDate, stopTime, stopDate, &start, &stop);
    Trace("%s %s %s %s %lf %lf\n", startTime, startDate, stopTime, stopDate, start, stop);
    // An empty window would never step past the data.
    if (!(d > 0)) {
        doc.EndDoc();
        return 0;
    }
    print->SetStartTime(startTime, startDate);
    print->SetStopFromDuration(d);
    // The fraction is cut off after adding one, so a partly filled last page is still printed: a
    // span of 250 with d = 100 gives 3.5, hence 3 pages.
    const int pages = static_cast<int>((stop - start) / d + 1);
    Trace("n_pages = %d\n", pages);
    if (!PrintPages(*print, edited, doc, pages))
        return 0;
    doc.EndDoc();
    return 1;
}

int PrintLines(CMagPage& edited, CPrintDocument& doc, const std::vector<int>& selection)
{
    CInterfaceArray* array = edited.interfaceArray;
    auto print = MakePrintPage(edited, doc);
    const double d = print->GetDuration();
    if (!array || !(d > 0)) {
        doc.EndDoc();
        return 0;
    }
    // Table and selection may differ in length; the loop stops at the shorter one, and lines
    // without a selection entry are not printed.
    const int lines = array->GetLineCount();
    for (int i = 0; i < lines && i < static_cast<int>(selection.size()); ++i) {
        // GetLine copies the entry under the array's lock, so no lock is held while pages print
        // and events run.
        InterfaceArrayLine line{};
        if (!selection[static_cast<std::size_t>(i)] || !array->GetLine(i, &line))
            continue;
        char time[16] = {}, date[16] = {};
        FormatTimeDate(line.start, time, date);
        print->SetStartTime(time, date);
        // Every line starts from its own first time with the same page length, which undoes the
        // shifts of the line before.
        print->SetStopFromDuration(d);
        print->SetLineText(line.name);
        const int pages = static_cast<int>((line.stop - line.start) / d + 1);
        if (!PrintPages(*print, edited, doc, pages))
            return 0;
    }
    doc.EndDoc();
    return 1;
}
