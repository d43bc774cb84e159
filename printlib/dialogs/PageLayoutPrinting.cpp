// "Start printing" of the print preview: what to print, then the page loop on
// the page's printer, or continuous / flag printing handed to the export.
#include "MagPageLayoutControl.h"
#include "PageLayoutDlg.h"
#include "PrintChoiceDlg.h"
#include "printlib/InteractivePrint.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPage.h"
#include "printlib/PrintJob.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QPrinter>

#include <filesystem>

namespace {

// Qt stacks override cursors, so each set needs exactly one restore. Tying the restore to the
// destructor covers the early returns of StartPrinting as well as its normal end.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// Works in stages: ask what to print, hand choices 3 (live) and 4 over to whoever reads the
// request flags once the dialog is closed, otherwise collect lines, set up the printer, settle the
// output file and run the page loop. Returns before SetJobButtons(false) need no cleanup; later
// ones must switch the buttons back on.
void CPageLayoutDlg::StartPrinting()
{
    CMagPage& page = Page();
    CInterfaceArray* array = page.interfaceArray;
    const int playback = array && array->GetType() == 1 ? 1 : 0;

    CPrintChoiceDlg choice(this);
    // An armed print on flag comes up preselected, and cancelling the choice disarms it.
    choice.choice = page.printOnFlagArmed ? 4 : 0;
    choice.playback = playback;
    if (choice.DoModal() != QDialog::Accepted) {
        page.printOnFlagArmed = 0;
        return;
    }

    std::vector<int> selection;
    const int what = choice.choice;
    if (what == 3 && !playback) {
        // Continuous printing runs on the print timer, which always has its periods.
        if (AfxMessageBox("Continuous printout will close preview dialog.\n Would you like to proceed?",
                          MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        // Raised before OnOK, so the request already stands when the dialog closes. It is
        // withdrawn only if the dialog was not accepted and is still on screen.
        continuousPrintingRequested = 1;
        OnOK();
        // The layout was not saved, so nothing is handed over.
        if (result() != QDialog::Accepted && isVisible())
            continuousPrintingRequested = 0;
        return;
    }
    if (what == 4) {
        if (AfxMessageBox("Print on flag  will close preview dialog.\n Would you like to proceed?",
                          MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        // OnOK can leave the dialog open, so the earlier armed state is kept to undo the arming in
        // that case.
        const int wasArmed = page.printOnFlagArmed;
        printOnFlagRequested = 1;
        page.printOnFlagArmed = 1;
        OnOK();
        if (result() != QDialog::Accepted && isVisible()) {
            printOnFlagRequested = 0;
            page.printOnFlagArmed = wasArmed;
        }
        return;
    }
    // Choice 3 gets this far only in playback, where it means "Print lines...". Without an array
    // the count is 0 and the choice ends in the message below.
    const int lines = array ? array->GetLineCount() : 0;
    if (what == 3) {
        if (!array || lines < 1) {
            AfxMessageBox("There are no lines to print. Stop.", MB_ICONINFORMATION);
            return;
        }
        CLinesToPrintDlg dlg(this);
        dlg.entries.push_back("Print all lines");
        for (int i = 0; i < lines; ++i) {
            InterfaceArrayLine line{};
            if (array->GetLine(i, &line))
                dlg.entries.push_back(LineListEntry(line));
        }
        if (dlg.DoModal() != QDialog::Accepted)
            return;
        selection = dlg.selection;
    }
    // A playback without a line table has its data all the same: all its pages.
    const bool allLines = what == 1 && playback && lines > 0;
    // Same shape as the selection of CLinesToPrintDlg, one element more than there are lines: 5
    // lines give 6 elements, of which the first 5 stand for lines.
    if (allLines)
        selection.assign(static_cast<std::size_t>(lines) + 1, 1);
    const bool byLines = what == 3 || allLines;
    // Pages are counted by dividing by the window length: an empty window is refused first.
    if ((what == 1 || byLines) && !(page.GetDuration() > 0)) {
        // Only choice 1 and line printing are stopped here; the current page and the last pages go
        // on without this test.
        AfxMessageBox("The page's time window is empty. Set a page duration above zero.", MB_ICONINFORMATION);
        return;
    }

    WaitCursor wait;
    SetJobButtons(false);
    PrinterNames names;
    QPrinter printer(QPrinter::HighResolution);
    printer.setResolution(300);
    // The blob is built only when both halves are there; otherwise ApplyPagePrinter gets a size of
    // 0.
    const Bytes blob = HasPrinter() ? JoinPrinterBlob(devMode, devNames) : Bytes();
    const bool readable = ApplyPagePrinter(blob.data(), static_cast<int>(blob.size()), printer, &names);
    // A port name containing "FILE" sends the job to a file. The printer itself then need not be
    // valid, but its settings must still be readable.
    const bool toFile = names.port.find("FILE") != std::string::npos;
    if (!readable || (!toFile && !printer.isValid())) {
        SetJobButtons(true);
        return;
    }
    // The paper is fitted before CPrinterDocument takes the printer, so the traced sizes and the
    // job both see the fitted page.
    FitPrinterToPaper(printer, page.paperWidth, page.paperHeight);
    Trace("HORZRES %d VERTRES %d\n", printer.width(), printer.height());
    Trace("HORZSIZE %d VERTSIZE %d\n", printer.widthMM(), printer.heightMM());
    Trace("NUMCOLORS %d\n", printer.colorCount());

    // Stays empty for a job that goes to a real printer.
    std::string output;
    if (toFile) {
        TakeDefaultPrintFileName(page);
        // Repeats until the name is not empty and its file does not exist. A name typed into the
        // dialog is stored in the page and read back on the next pass, so it goes through the same
        // test.
        for (;;) {
            const std::string name = page.printFileName ? page.printFileName : "";
            // Line printing uses the name as it stands. Other choices number it by the next page:
            // after 4 printed pages, 5 is passed.
            output = what == 3 ? name : NumberedPrintFileName(name, page.printedPages + 1);
            std::error_code ec;
            if (!name.empty() && !std::filesystem::exists(output, ec))
                break;
            CPrintFileDlg file(this);
            file.name = name;
            file.prompt = name.empty() ? "" : "Print file exists. Please enter different name:";
            if (file.DoModal() != QDialog::Accepted) {
                SetJobButtons(true);
                return;
            }
            page.SetPrintFileName(file.name.c_str());
        }
    }

    // The abort flag is process-wide, so one left from an earlier job is cleared before this job's
    // Abort button appears.
    ClearPrintAbort();
    CPrintProgressDlg progress(names.device, this);
    progress.show();
    {
        // The inner block ends the document's life before the buttons come back and the progress
        // window closes. The printer is declared earlier and so outlives it.
        CPrinterDocument doc(printer);
        if (!doc.StartDoc("varnok printing", output)) {
            AfxMessageBox("Printer wouldn't initalize", MB_OK);
        } else {
            switch (what) {
            case 0: PrintCurrentPage(page, doc); break;
            case 1:
                if (allLines)
                    PrintLines(page, doc, selection);
                else
                    PrintAllPages(page, doc);
                break;
            case 2: PrintLastPages(page, doc, static_cast<int>(choice.pages)); break;
            case 3: PrintLines(page, doc, selection); break;
            // Ends the document that StartDoc opened when the choice matches no kind of printing.
            default: doc.EndDoc(); break;
            }
        }
    }
    SetJobButtons(true);
    ClearPrintAbort();
    progress.close();
    view->viewport()->update();
}
