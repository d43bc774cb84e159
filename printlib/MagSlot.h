#pragma once
// One vertical band of a page: its rectangle in page millimetres, its outline,
// and the graphs it owns, in drawing order.
//
// Threads: none of its own (see CMagPage).
#include "platform/Object.h"

class CBaseGraph;
class CMagPage;

class CMagSlot : public CObject
{
    DECLARE_SERIAL(CMagSlot)

public:
    void Serialize(CArchive& ar) override;
    static constexpr int MAX_GRAPHS = 100;

    CMagSlot();
    ~CMagSlot() override;
    CMagSlot(const CMagSlot&) = delete;
    CMagSlot& operator=(const CMagSlot&) = delete;

    void Reset();
    // Rectangle and border; the graphs are cloned; the page is left unset.
    void CopyFrom(const CMagSlot& other);
    int Contains(double x, double y) const;
    int AddGraph(CBaseGraph* graph);
    int IsBorderMovable(int side) const;
    void BeginClip();
    void EndClip();
    void DeleteGraphs();
    void DrawBorder();
    void DrawLabels();

    double left = -1, top = -1, right = -1, bottom = -1;
    int borderOn = 1;
    int borderColour[3] = {0, 0, 0};
    int borderWidth = 0;
    CMagPage* page = nullptr;
    CBaseGraph* graphs[MAX_GRAPHS] = {};
    int graphCount = 0;
};
