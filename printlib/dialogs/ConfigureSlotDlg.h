#pragma once
// "Data to draw": the graphs of one slot, added, edited, removed, duplicated
// or moved to another slot of the page; and "Add graph to the slot".
// UI thread only.
#include "printlib/DeviceCatalogue.h"
#include "printlib/MagSlot.h"

#include <QDialog>
#include <string>
#include <vector>

class CBaseGraph;
class CListBoxWithColorLine;
class QComboBox;
class QPushButton;
struct GraphListItem;

// The name itself when no entry has it, else the name followed by the first
// of 1..999 that no entry has; the name itself when all are taken.
std::string MakeUniqueGraphName(const std::string& name, const std::vector<std::string>& taken);

class CAddNewGraph : public QDialog
{
    Q_OBJECT
public:
    explicit CAddNewGraph(QWidget* parent = nullptr);
    enum { TRACE = 0, MARKS = 1 };
    // The chosen entry after OK; -1 with none.
    int m_choice = TRACE;
    void accept() override;

private:
    class QListWidget* m_list;
};

class CConfigureSlotDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CConfigureSlotDlg(QWidget* parent = nullptr);
    // Deletes whatever graphs it still holds (after Cancel, or when never run).
    ~CConfigureSlotDlg() override;

    // Set up by the caller before exec(). The graphs belong to the dialog from
    // then on; after OK m_graphs/m_graphCount hold the edited graphs, which
    // then belong to the caller.
    std::string m_title = "Data to draw.";
    CBaseGraph* m_graphs[CMagSlot::MAX_GRAPHS] = {};
    int m_graphCount = 0;
    DeviceCatalogue m_catalogue;
    CMagSlot* const* m_slots = nullptr;
    int m_slotCount = 0;
    int m_slotIndex = -1;
    int m_moveTarget = -1;
    // The page's "uniform pen widths" flag, for the trace dialog.
    int m_uniformPens = 0;

    // Names of every listed graph other than this one (graph dialogs' check).
    std::vector<std::string> OtherGraphNames(const CBaseGraph* graph) const;
    int EntryCount() const;
    CBaseGraph* EntryGraph(int index) const;

    // Fills the controls from the members; exec() does it on its own.
    void Populate();
    void OnAdd();
    void OnEdit();
    void OnRemove();
    void OnRemoveAll();
    void OnMoveToSlot();
    void OnDuplicate();
    void accept() override;
    void reject() override;
    int exec() override;

    CListBoxWithColorLine* m_list = nullptr;
    QComboBox* m_moveList = nullptr;
    QPushButton* m_moveButton = nullptr;

private:
    GraphListItem* MakeItem(CBaseGraph* graph) const;
    QString EntryText(const CBaseGraph* graph) const;
    void AppendGraph(CBaseGraph* graph);
    void DeleteEntries();
    bool m_populated = false;
};

// The layout view's "Traces..." on slot index of the page: the dialog runs on
// clones of the slot's graphs; OK replaces the slot's graphs and registers
// their data with the page's interface array. 1 after OK, 0 otherwise.
int EditSlotGraphs(QWidget* parent, class CMagPage& page, int slotIndex, const DeviceCatalogue& catalogue);
