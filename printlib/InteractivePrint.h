#pragma once
// Printing pages of the edited layout at once, from the preview: a started
// document, the page loops that move a print copy's window (never the edited
// page's), and the process-wide abort flag of the progress window.
//
// Threads: the preview's (UI) thread only; the abort procedure runs that
// thread's events between pages, so "Abort" is heard.
#include <memory>
#include <string>
#include <vector>

class CMagPage;
class QPainter;
class QPrinter;

// A started document: one painter, pages started and ended on it.
class CPrintDocument
{
public:
    virtual ~CPrintDocument() = default;
    // False when the page cannot start (also when the user aborted).
    virtual bool StartPage() = 0;
    // printed is the page as it was rendered.
    virtual void EndPage(const CMagPage& printed) = 0;
    virtual void EndDoc() = 0;
    virtual void AbortDoc() = 0;
    virtual QPainter* Painter() = 0;
    virtual int WidthPx() const = 0;
    virtual int HeightPx() const = 0;
};

// A document on a QPrinter (a queue or a PDF file); StartDoc begins it.
class CPrinterDocument : public CPrintDocument
{
public:
    explicit CPrinterDocument(QPrinter& printer);
    ~CPrinterDocument() override;
    bool StartDoc(const char* name, const std::string& outputFile);
    bool StartPage() override;
    void EndPage(const CMagPage& printed) override;
    void EndDoc() override;
    void AbortDoc() override;
    QPainter* Painter() override;
    int WidthPx() const override;
    int HeightPx() const override;

private:
    QPrinter& m_printer;
    std::unique_ptr<QPainter> m_painter;
    int m_pages = 0;
    bool m_open = false;
};

void SetPrintAbort();
void ClearPrintAbort();
bool IsPrintAborted();
// Runs the thread's waiting events; false once the user asked to abort.
bool PrintAbortProc();

// The page loops; each ends (or aborts) the document. 1 when every page printed.
int PrintCurrentPage(CMagPage& edited, CPrintDocument& doc);
int PrintAllPages(CMagPage& edited, CPrintDocument& doc);
int PrintLastPages(CMagPage& edited, CPrintDocument& doc, int n);
// selection[i] nonzero prints line i of the array's table, in table order.
int PrintLines(CMagPage& edited, CPrintDocument& doc, const std::vector<int>& selection);
