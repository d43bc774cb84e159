// Every dialog of the printing library opens with its texts whole and spelled right.
#include "DialogFit.h"
#include "PreviewTestSupport.h"
#include "printlib/dialogs/ConfigurePageDlg.h"
#include "printlib/dialogs/ConfigureSlotDlg.h"
#include "printlib/dialogs/ConfigureTraceDlg.h"
#include "printlib/dialogs/PageLayoutDlg.h"
#include "printlib/dialogs/PrintChoiceDlg.h"
#include "printlib/dialogs/PrintDialogs.h"
#include "printlib/dialogs/PrintFlagDlg.h"

#include <gtest/gtest.h>

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A new dialog is checked once it has a row in the table; nothing here finds dialogs by itself.
TEST(DialogFit, EveryLibraryDialogShowsItsTextsWhole)
{
    Messages boxes;
    // The lambdas of the trace and marker dialogs capture this by reference, so it must live until
    // the loop has run.
    DeviceCatalogue catalogue;
    catalogue.AddDevice("GPS", 0, {"Lat", "Lon"});
    catalogue.AddDevice("mag", 0, {"mag1", "mag2", "depth"});
    // Factories instead of finished dialogs: each dialog is built, shown, checked and deleted
    // before the next exists. The names label the failures.
    const std::vector<std::pair<const char*, std::function<QDialog*()>>> dialogs = {
        {"CPageLayoutDlg", [] { return new CPageLayoutDlg(); }},
        {"CPrintFlagDlg", [] { return new CPrintFlagDlg(); }},
        {"CPageLayoutNameDlg", [] { return new CPageLayoutNameDlg(); }},
        {"CConfigurePageDlg", [] { return new CConfigurePageDlg(); }},
        {"CPrintChoiceDlg", [] { return new CPrintChoiceDlg(); }},
        {"CLinesToPrintDlg", [] { return new CLinesToPrintDlg(); }},
        {"CPrintFileDlg", [] { return new CPrintFileDlg(); }},
        {"CPrintProgressDlg", [] { return new CPrintProgressDlg("PDF"); }},
        {"CAddNewGraph", [] { return new CAddNewGraph(); }},
        {"CConfigureSlotDlg", [] { return new CConfigureSlotDlg(); }},
        {"CConfigureTraceDlg", [&] { return new CConfigureTraceDlg(catalogue, {"other"}, 0); }},
        {"CConfigureMarkersDlg", [&] { return new CConfigureMarkersDlg(catalogue, {"other"}); }},
        {"CNoPrinterDlg", [] { return ShowNoPrinterDlg(nullptr); }},
    };
    for (const auto& [name, make] : dialogs) {
        // Takes ownership, also of the dialog ShowNoPrinterDlg returns, so none survives its turn.
        std::unique_ptr<QDialog> dlg(make());
        // Qt settles the layout when a dialog is shown; measured earlier, the widgets could still
        // have their default sizes and the fit check would mean nothing.
        dlg->show();
        // Failures are added without stopping, so one run lists the findings of all dialogs.
        for (const std::string& cut : dialogfit::CutTexts(dlg.get()))
            ADD_FAILURE() << name << ": " << cut;
        for (const std::string& wrong : dialogfit::Misspellings(dlg.get()))
            ADD_FAILURE() << name << ": " << wrong;
    }
}
