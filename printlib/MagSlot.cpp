/*
 * Keeps a slot's rectangle and border settings and owns its graphs, deleting them on reset, before
 * a copy and on destruction. Each graph added or cloned points back to its slot through m_slot.
 * The page pointer stays null until set from outside, and clipping does nothing before that.
 */
#include "MagSlot.h"

#include "BaseGraph.h"
#include "MagPage.h"

CMagSlot::CMagSlot() { Reset(); }

CMagSlot::~CMagSlot() { DeleteGraphs(); }

void CMagSlot::Reset()
{
    left = top = right = bottom = -1;
    borderOn = 1;
    borderColour[0] = borderColour[1] = borderColour[2] = 0;
    borderWidth = 0;
    page = nullptr;
    DeleteGraphs();
}

void CMagSlot::DeleteGraphs()
{
    for (int i = 0; i < MAX_GRAPHS; ++i) {
        delete graphs[i];
        graphs[i] = nullptr;
    }
    graphCount = 0;
}

void CMagSlot::CopyFrom(const CMagSlot& other)
{
    // Copying onto itself would delete the graphs before they could be cloned.
    if (this == &other)
        return;
    left = other.left;
    top = other.top;
    right = other.right;
    bottom = other.bottom;
    borderOn = other.borderOn;
    for (int i = 0; i < 3; ++i)
        borderColour[i] = other.borderColour[i];
    borderWidth = other.borderWidth;
    page = nullptr;
    DeleteGraphs();
    for (int i = 0; i < other.graphCount && i < MAX_GRAPHS; ++i) {
        if (!other.graphs[i])
            continue;
        CBaseGraph* g = other.graphs[i]->Clone();
        g->m_slot = this;
        graphs[graphCount++] = g;
    }
}

// Edges count as inside, so a point on a border shared by two slots is in both.
int CMagSlot::Contains(double x, double y) const { return left <= x && x <= right && top <= y && y <= bottom; }

int CMagSlot::AddGraph(CBaseGraph* graph)
{
    // On 0 the graph stays with the caller; on 1 the slot will delete it.
    if (!graph || graphCount >= MAX_GRAPHS)
        return 0;
    graphs[graphCount++] = graph;
    graph->m_slot = this;
    return 1;
}

int CMagSlot::IsBorderMovable(int side) const { return side == 2 && page ? 1 : 0; }

void CMagSlot::BeginClip()
{
    if (page)
        page->SetClipRect(left, top, right, bottom);
}

void CMagSlot::EndClip()
{
    if (page)
        page->ResetClip();
}
