#pragma once
// The slot dialog's list of graphs: each entry shows a sample of its graph's
// line or marker symbol in the graph's colour before its text. UI thread only.
#include <QListWidget>

class CBaseGraph;

// The data of one list entry; the slot dialog owns it and the graph.
struct GraphListItem
{
    CBaseGraph* graph = nullptr;
    unsigned int colour = 0; // red in the low byte
    int penStyle = 0;
    int hasColour = 0;
    int symbol = -1;
};

class CListBoxWithColorLine : public QListWidget
{
    Q_OBJECT
public:
    explicit CListBoxWithColorLine(QWidget* parent = nullptr);

    // Entries carry their GraphListItem; the list never deletes it.
    int AddEntry(const QString& text, GraphListItem* item);
    void SetEntry(int index, const QString& text, GraphListItem* item);
    GraphListItem* ItemData(int index) const;
    // Removes the entry and hands back its data.
    GraphListItem* TakeEntry(int index);

    // Draws one entry into rect as the list shows it; the x where its text starts.
    static int DrawEntry(QPainter& painter, const QRect& rect, const QString& text, const GraphListItem* item,
                         bool selected);
};
