/*
 * Lets the user edit the graphs of one slot on clones, then swaps the result into the page on OK.
 * Graph ownership moves along a fixed path: EditSlotGraphs() puts the clones into m_graphs,
 * Populate() passes them to the list entries, accept() passes them back to m_graphs, and the slot
 * finally takes them over. At each step the previous holder is cleared, so that each graph has one
 * owner to delete it. Moving a graph to another slot is the exception, as it acts on the page's
 * slot at once.
 */
#include "printlib/dialogs/ConfigureSlotDlg.h"

#include "platform/ui/UiSeams.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagMarkers.h"
#include "printlib/MagPage.h"
#include "printlib/controls/ListBoxWithColorLine.h"
#include "printlib/controls/ColorBtn.h"
#include "platform/ui/DialogExchange.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The longest name that fits the 80-byte field along with its terminating zero.
constexpr int MAX_NAME = 79;

const CMagTrace* AsTrace(const CBaseGraph* graph) { return dynamic_cast<const CMagTrace*>(graph); }

} // namespace

// Appends the first free number from 1 to 999: with "GR" and "GR1" taken, "GR" becomes "GR2". A
// 79-character name that needs the number 10 is cut to 77 characters first. If all the numbers are
// taken, the name comes back unchanged.
std::string MakeUniqueGraphName(const std::string& name, const std::vector<std::string>& taken)
{
    auto used = [&taken](const std::string& candidate) {
        return std::find(taken.begin(), taken.end(), candidate) != taken.end();
    };
    if (!used(name))
        return name;
    for (int i = 1; i <= 999; ++i) {
        const std::string number = std::to_string(i);
        // The number must stay in the 80-byte name field: the name gives way.
        const std::string candidate = name.substr(0, MAX_NAME - number.size()) + number;
        if (!used(candidate))
            return candidate;
    }
    return name;
}

// ---------------------------------------------------------------- CAddNewGraph

CAddNewGraph::CAddNewGraph(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Add graph to the slot");
    auto* layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName("graphKind");
    // OnAdd() compares the row number with TRACE and MARKS, so the order of these entries has to
    // match those constants.
    m_list->addItems({"Trace", "Marks"});
    m_list->setCurrentRow(0);
    layout->addWidget(m_list);
    AddOkCancelButtons(this, layout);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
}

void CAddNewGraph::accept()
{
    m_choice = m_list->currentRow();
    QDialog::accept();
}

// ----------------------------------------------------------- CConfigureSlotDlg

CConfigureSlotDlg::CConfigureSlotDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Data to draw");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Graphic items:"));
    auto* row = new QHBoxLayout;
    m_list = new CListBoxWithColorLine(this);
    m_list->setObjectName("graphList");
    m_list->setMinimumSize(420, 200);
    row->addWidget(m_list, 1);
    auto* buttons = new QVBoxLayout;
    auto button = [this, buttons](const char* text, const char* name, void (CConfigureSlotDlg::*slot)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one of these instead of OK.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        return b;
    };
    button("Add...", "add", &CConfigureSlotDlg::OnAdd);
    button("Remove", "remove", &CConfigureSlotDlg::OnRemove);
    button("Edit...", "edit", &CConfigureSlotDlg::OnEdit);
    button("Remove All", "removeAll", &CConfigureSlotDlg::OnRemoveAll);
    m_moveButton = button("Move to slot:", "move", &CConfigureSlotDlg::OnMoveToSlot);
    m_moveList = new QComboBox(this);
    m_moveList->setObjectName("moveTarget");
    buttons->addWidget(m_moveList);
    button("Duplictate", "duplicate", &CConfigureSlotDlg::OnDuplicate);
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row);
    AddOkCancelButtons(this, layout);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnEdit(); });
}

// Before Populate() the clones are still in m_graphs and have to be deleted from there. After it
// they belong to the list entries, and whatever accept() puts back into m_graphs is for the caller
// to take over.
CConfigureSlotDlg::~CConfigureSlotDlg()
{
    DeleteEntries();
    if (!m_populated)
        for (int i = 0; i < m_graphCount; ++i)
            delete m_graphs[i];
}

int CConfigureSlotDlg::exec()
{
    Populate();
    return QDialog::exec();
}

void CConfigureSlotDlg::Populate()
{
    if (m_populated)
        return;
    m_populated = true;
    setWindowTitle(ToQString(m_title));
    for (int i = 0; i < m_graphCount; ++i) {
        AppendGraph(m_graphs[i]);
        // The entry owns the graph from here on, so the array lets go of it.
        m_graphs[i] = nullptr;
    }
    m_graphCount = 0;
    m_moveList->clear();
    const bool canMove = m_slots && m_slotCount != 1;
    // The edited slot is left out, so a row number is not a slot number, and the real index
    // travels as item data. With three slots and the second being edited, the rows are "slot 1"
    // with 0 and "slot 3" with 2.
    if (canMove)
        for (int i = 0; i < m_slotCount; ++i)
            if (i != m_slotIndex)
                m_moveList->addItem(QString::asprintf("slot %d", i + 1), i);
    m_moveList->setCurrentIndex(-1);
    m_moveList->setEnabled(canMove);
    m_moveButton->setEnabled(canMove);
}

GraphListItem* CConfigureSlotDlg::MakeItem(CBaseGraph* graph) const
{
    auto* item = new GraphListItem;
    item->graph = graph;
    int r = 0, g = 0, b = 0, style = 0, symbol = -1;
    // When the graph reports no colours, the item keeps its defaults, with hasColour at 0.
    if (graph->GetColors(&r, &g, &b, &style, &symbol)) {
        item->colour = ostrix::PackRgb(r, g, b);
        item->penStyle = style;
        item->symbol = symbol;
        item->hasColour = 1;
    }
    return item;
}

QString CConfigureSlotDlg::EntryText(const CBaseGraph* graph) const
{
    std::string text;
    graph->GetDescription(text);
    return ToQString(text);
}

void CConfigureSlotDlg::AppendGraph(CBaseGraph* graph) { m_list->AddEntry(EntryText(graph), MakeItem(graph)); }

int CConfigureSlotDlg::EntryCount() const { return m_list->count(); }

CBaseGraph* CConfigureSlotDlg::EntryGraph(int index) const
{
    const GraphListItem* item = m_list->ItemData(index);
    return item ? item->graph : nullptr;
}

// Collects trace names only, as other kinds of graph fail the cast. Passing null leaves no trace
// out.
std::vector<std::string> CConfigureSlotDlg::OtherGraphNames(const CBaseGraph* graph) const
{
    std::vector<std::string> names;
    for (int i = 0; i < EntryCount(); ++i) {
        const CBaseGraph* other = EntryGraph(i);
        if (other && other != graph)
            if (const CMagTrace* trace = AsTrace(other))
                names.emplace_back(trace->m_name);
    }
    return names;
}

void CConfigureSlotDlg::OnAdd()
{
    CAddNewGraph choose(this);
    if (choose.exec() != QDialog::Accepted)
        return;
    CBaseGraph* graph = nullptr;
    if (choose.m_choice == CAddNewGraph::TRACE)
        graph = new CMagTrace;
    else if (choose.m_choice == CAddNewGraph::MARKS)
        graph = new CMagMarkers;
    if (!graph)
        return;
    // The graph joins the list only after its own dialog has been confirmed. Until then nothing
    // else holds it, so it is deleted here on Cancel.
    if (graph->Configure(this))
        AppendGraph(graph);
    else
        delete graph;
}

void CConfigureSlotDlg::OnEdit()
{
    const int index = m_list->currentRow();
    GraphListItem* item = m_list->ItemData(index);
    if (!item || !item->graph->Configure(this))
        return;
    CBaseGraph* graph = item->graph;
    // Configure() changed the graph in place, so its text and line sample are built anew. The old
    // item is freed only after the entry has been given the new one, and the graph stays alive
    // because both items point to it.
    m_list->SetEntry(index, EntryText(graph), MakeItem(graph));
    delete item;
}

void CConfigureSlotDlg::OnRemove()
{
    const int index = m_list->currentRow();
    if (index < 0)
        return;
    // The list does not delete the data of its entries, so the graph and the item are freed here,
    // the graph first because it is reached through the item.
    GraphListItem* item = m_list->TakeEntry(index);
    if (item)
        delete item->graph;
    delete item;
}

void CConfigureSlotDlg::OnRemoveAll() { DeleteEntries(); }

// Frees the graphs together with their entries. A second call finds an empty list and does
// nothing, so reject() and the destructor can both use it.
void CConfigureSlotDlg::DeleteEntries()
{
    while (m_list && m_list->count() > 0) {
        GraphListItem* item = m_list->TakeEntry(m_list->count() - 1);
        if (item)
            delete item->graph;
        delete item;
    }
}

void CConfigureSlotDlg::OnMoveToSlot()
{
    const int index = m_list->currentRow();
    m_moveTarget = m_moveList->currentIndex();
    if (index < 0 || m_moveTarget < 0 || !m_slots)
        return;
    const int slot = m_moveList->itemData(m_moveTarget).toInt();
    if (slot < 0 || slot >= m_slotCount || !m_slots[slot])
        return;
    GraphListItem* item = m_list->ItemData(index);
    if (!item)
        return;
    // A full slot refuses the graph, which then stays here rather than being lost.
    if (!m_slots[slot]->AddGraph(item->graph)) {
        char text[160];
        std::snprintf(text, sizeof text, "Slot %d already holds %d graphs. The graph stays in this slot.", slot + 1,
                      CMagSlot::MAX_GRAPHS);
        AfxMessageBox(text, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // The target slot owns the graph now, so only the entry's data is freed.
    delete m_list->TakeEntry(index);
}

void CConfigureSlotDlg::OnDuplicate()
{
    const GraphListItem* item = m_list->ItemData(m_list->currentRow());
    if (!item)
        return;
    CBaseGraph* clone = item->graph->Clone();
    if (auto* trace = dynamic_cast<CMagTrace*>(clone)) {
        // Null keeps the source's own name among the taken ones, so the copy of a trace named "GR"
        // gets a number, such as "GR1".
        std::vector<std::string> names = OtherGraphNames(nullptr);
        CopyPageText(trace->m_name, sizeof trace->m_name, MakeUniqueGraphName(trace->m_name, names).c_str());
    }
    AppendGraph(clone);
}

void CConfigureSlotDlg::accept()
{
    const int count = EntryCount();
    // A slot holds at most MAX_GRAPHS: refuse rather than drop the rest.
    if (count > CMagSlot::MAX_GRAPHS) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "A slot holds at most %d graphs. Please remove %d of the %d graphs in the list.",
                      CMagSlot::MAX_GRAPHS, count - CMagSlot::MAX_GRAPHS, count);
        AfxMessageBox(text, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // The graphs go back to m_graphs before the list is emptied, and the loop below deletes only
    // the items. Entries left in the list would be deleted by the destructor along with graphs the
    // caller now holds.
    for (int i = 0; i < count; ++i)
        m_graphs[i] = EntryGraph(i);
    m_graphCount = count;
    while (m_list->count() > 0)
        delete m_list->TakeEntry(m_list->count() - 1);
    QDialog::accept();
}

void CConfigureSlotDlg::reject()
{
    DeleteEntries();
    QDialog::reject();
}

int EditSlotGraphs(QWidget* parent, CMagPage& page, int slotIndex, const DeviceCatalogue& catalogue)
{
    CMagSlot* slot = page.GetSlot(slotIndex);
    CInterfaceArray* array = page.interfaceArray;
    if (!slot || !array)
        return 0;
    CConfigureSlotDlg dlg(parent);
    // Empty places in the slot are skipped, so the clones stand in m_graphs without gaps, as
    // Populate() expects.
    for (int i = 0; i < slot->graphCount && i < CMagSlot::MAX_GRAPHS; ++i)
        if (slot->graphs[i])
            dlg.m_graphs[dlg.m_graphCount++] = slot->graphs[i]->Clone();
    dlg.m_catalogue = catalogue;
    dlg.m_title = "Data to draw for slot #" + std::to_string(slotIndex + 1);
    // The slots, the title and the index have to be set before exec(), because Populate() builds
    // the list of move targets from them just once.
    dlg.m_slots = page.GetSlots(&dlg.m_slotCount);
    dlg.m_slotIndex = slotIndex;
    dlg.m_uniformPens = page.uniformPens;
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    for (int i = 0; i < slot->graphCount; ++i) {
        CBaseGraph* old = slot->graphs[i];
        if (!old)
            continue;
        // The array is told by name which channel and formula to drop, and those names live in the
        // old graph, so this comes before the delete.
        array->RemoveChannel(old->m_deviceName, old->m_channelName);
        array->RemoveCompositeFormula(old->m_formula);
        delete old;
        slot->graphs[i] = nullptr;
    }
    slot->graphCount = 0;
    for (int i = 0; i < dlg.m_graphCount; ++i) {
        // accept() has limited the count to MAX_GRAPHS and the slot was emptied above, so there is
        // room for each graph. The slot owns them from here, and the dialog's pointers are
        // cleared.
        slot->AddGraph(dlg.m_graphs[i]);
        dlg.m_graphs[i] = nullptr;
    }
    dlg.m_graphCount = 0;
    // The whole page: a channel just dropped may still be drawn by another
    // slot, and graphs moved in the dialog sit in their new slots already.
    page.RegisterChannels();
    return 1;
}
