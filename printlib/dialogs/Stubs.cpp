// Temporary: every dialog answers as Cancel until its body lands.
#include "printlib/dialogs/ConfigurePageDlg.h"
#include "printlib/dialogs/ConfigureSlotDlg.h"
#include "printlib/dialogs/ConfigureTraceDlg.h"
#include "printlib/dialogs/PrintFlagDlg.h"
#include "printlib/BaseGraph.h"
#include "printlib/MagMarkers.h"
#include "printlib/MagPage.h"

// Links the flag dialog and its command with bodies that touch no state: exec shows no window, and
// the public members keep whatever values they held.
CPrintFlagDlg::CPrintFlagDlg(QWidget* parent) : QDialog(parent) {}
int CPrintFlagDlg::exec() { return QDialog::Rejected; }
void CPrintFlagDlg::accept() {}
void CPrintFlagDlg::Start() {}
void CPrintFlagDlg::OnXDevice() {}
void CPrintFlagDlg::OnYDevice() {}
void CPrintFlagDlg::OnFlagType() {}
void CPrintFlagDlg::ReadFields() {}
void CPrintFlagDlg::ShowFields() {}
void CPrintFlagDlg::FillChannels(QComboBox*, int) {}
int SetFlagCommand(QWidget*, CMagPage&, double, double, const DeviceCatalogue&, FlagChoice&, PrintAddFlagCallback,
                   void*)
{
    // 0 tells the view that nothing was done; addFlag is not called, and the page and the last
    // choice stay unchanged.
    return 0;
}
