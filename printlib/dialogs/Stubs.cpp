// Temporary: every dialog answers as Cancel until its body lands.
#include "printlib/dialogs/ConfigurePageDlg.h"
#include "printlib/dialogs/ConfigureSlotDlg.h"
#include "printlib/dialogs/ConfigureTraceDlg.h"
#include "printlib/dialogs/PrintFlagDlg.h"
#include "printlib/BaseGraph.h"
#include "printlib/MagMarkers.h"
#include "printlib/MagPage.h"

std::string MakeUniqueGraphName(const std::string& name, const std::vector<std::string>&) { return name; }
CAddNewGraph::CAddNewGraph(QWidget* parent) : QDialog(parent), m_list(nullptr) {}
void CAddNewGraph::accept() { QDialog::accept(); }
CConfigureSlotDlg::CConfigureSlotDlg(QWidget* parent) : QDialog(parent) {}
CConfigureSlotDlg::~CConfigureSlotDlg()
{
    for (int i = 0; i < m_graphCount; ++i)
        delete m_graphs[i];
}
std::vector<std::string> CConfigureSlotDlg::OtherGraphNames(const CBaseGraph*) const { return {}; }
int CConfigureSlotDlg::EntryCount() const { return 0; }
CBaseGraph* CConfigureSlotDlg::EntryGraph(int) const { return nullptr; }
void CConfigureSlotDlg::Populate() {}
void CConfigureSlotDlg::OnAdd() {}
void CConfigureSlotDlg::OnEdit() {}
void CConfigureSlotDlg::OnRemove() {}
void CConfigureSlotDlg::OnRemoveAll() {}
void CConfigureSlotDlg::OnMoveToSlot() {}
void CConfigureSlotDlg::OnDuplicate() {}
void CConfigureSlotDlg::accept() { QDialog::reject(); }
void CConfigureSlotDlg::reject() { QDialog::reject(); }
int CConfigureSlotDlg::exec() { return QDialog::Rejected; }
int EditSlotGraphs(QWidget*, CMagPage&, int, const DeviceCatalogue&) { return 0; }
int CMagTrace::Configure(CConfigureSlotDlg*) { return 0; }
int CMagMarkers::Configure(CConfigureSlotDlg*) { return 0; }
CPageLayoutNameDlg::CPageLayoutNameDlg(QWidget* parent) : QDialog(parent) {}
int CPageLayoutNameDlg::exec() { return QDialog::Rejected; }
void CPageLayoutNameDlg::accept() {}
CConfigurePageDlg::CConfigurePageDlg(QWidget* parent) : QDialog(parent) {}
void CConfigurePageDlg::FillFromPage(const CMagPage&) {}
void CConfigurePageDlg::WriteToPage(CMagPage&) const {}
bool CConfigurePageDlg::ReadFields() { return false; }
void CConfigurePageDlg::ShowFields() {}
int CConfigurePageDlg::exec() { return QDialog::Rejected; }
void CConfigurePageDlg::accept() {}
void CConfigurePageDlg::OnUniformPens() {}
void CConfigurePageDlg::OnGridColour() {}
void CConfigurePageDlg::OnLayoutName() {}
void CConfigurePageDlg::OnAtStart() {}
void CConfigurePageDlg::OnAtEnd() {}
bool CConfigurePageDlg::EntryTime(const char*, std::time_t*) const { return false; }
void CConfigurePageDlg::Start() {}
int ConfigurePageCommand(QWidget*, CMagPage&) { return 0; }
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
    return 0;
}
void CConfigureTraceDlg::accept() {}
void CConfigureTraceDlg::UpdateEnabled() {}
void CConfigureMarkersDlg::accept() {}
void CConfigureMarkersDlg::UpdateEnabled() {}
