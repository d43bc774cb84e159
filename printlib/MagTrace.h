#pragma once
// A data curve in a slot: time runs down the slot, values across it on a
// wrapped scale (the curve re-enters at the other edge, labelled) or a fixed
// one (either direction), with a value grid, grid labels and a scale bar in
// the page's legend.
//
// Threads: none of its own; drawn by the page render, which keeps the lent
// data buffers valid (under the interface array's lock) while it draws.
#include "BaseGraph.h"

class CMagPage;

class CMagTrace : public CBaseGraph
{
    DECLARE_SERIAL(CMagTrace)

public:
    void Serialize(CArchive& ar) override;
    enum { SCALE_WRAPPED = 0, SCALE_RIGHT = 1, SCALE_LEFT = 2 };

    CMagTrace();

    CBaseGraph* Clone() const override;
    void Draw() override;
    void DrawLegend() override;
    void GetDescription(std::string& text) const override;
    int HasSlotLabel() const override { return 1; }
    void GetSlotLabel(std::string& text) const override;
    void GetScaleLabel(std::string& text) const override;
    int GetColors(int* r, int* g, int* b, int* lineStyle, int* symbol) const override;
    int Configure(CConfigureSlotDlg* slotDialog) override;
    void CopyTraceFields(const CMagTrace& source);

    // -1 without data; else sets maximum, minimum and centre (the page's median).
    int ComputeStats();
    // -1 without slot or page or with a time text that does not parse.
    int ComputeTimeWindow();
    double ValueToX(double value, int* outside, int* wrap) const;
    double TimeToY(double time, int* outside) const;
    int UsesUniformPen() const;

    CMagPage* Page() const;
    // Values as drawn: the number with digits (0..17) after the point, then units.
    static std::string FormatValue(double value, int digits, const char* units);

    int m_traceVersion = 0;
    char m_name[80] = {};
    char m_units[80] = {};
    int m_scaleType = SCALE_WRAPPED;
    double m_dataScale = 100.0;
    double m_lowerLimit = 0.0;
    double m_upperLimit = 100.0;
    int m_drawGrid = 1;
    double m_gridInterval = 10.0;
    int m_colour[3] = {0, 0, 0};
    int m_lineStyle = 0;
    double m_lineWidth = 0.0;
    int m_gridColour[3] = {0, 0, 0};
    int m_gridLineStyle = 0;
    double m_gridLineWidth = 0.0;
    double m_scaleFactor = 1.0;
    double m_windowStart = 0.0;
    double m_windowStop = 1.0;
    double m_secondsPerMm = 1.0;
    double m_wrapLabelWidth = 10.0;
    double m_wrapLabelHeight = 2.0;
    double m_wrapLabelSpacing = 10.0;
    int m_labelWraps = 1;
    double m_minGraphStep = 0.5;
    int m_drawGridLabels = 1;
    double m_gridLabelOffset = 10.0;
    double m_gridLabelHeight = 2.0;
    int m_gridLabelDigits = 0;

protected:
    // Sets the limits and scale factor for this render; 0 when the scale or
    // the window has no size, so nothing can be placed.
    int PrepareScale();
    void DrawGrid();
    void DrawDataLine();
    void SelectTracePen();
    // Where values and times land, as set for this render.
    struct Placement;
    Placement Place() const;
    // The first sample from j on that the curve draws after the last one drawn
    // (at prevX, prevY in wrap prevWrap): m_count when none is.
    int NextDrawn(const Placement& p, int j, double prevX, double prevY, int prevWrap) const;
    // The lent values as numbers; null unless they are plain doubles.
    const double* NumericValues() const;
};
