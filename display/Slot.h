#pragma once
// One strip of a chart display: its traces plotted against time into an
// off-screen image, with a title line, a range label and (in CSlotEx) grid
// lines, flag marks and a digital read-out.
//
// Threads: Draw, Repaint and DrawNewData run on the chart view's drawing
// threads and hold the slot window's slot mutex for their whole run; trace
// operations hold the slot's drawing mutex. The UI thread takes the slot mutex
// to change slots and the drawing mutex to change traces. Lock order: slot
// mutex, drawing mutex, digital mutex; all are re-entrant.
#include "display/SlotWnd.h"
#include "display/WndPlacement.h"
#include "platform/Object.h"
#include "platform/Sync.h"
#include "platform/WinTypes.h"

#include <QImage>
#include <QPen>
#include <atomic>
#include <string>
#include <vector>

class CArchive;
class CSlotWnd;
class CTrace;
class QPainter;
struct PrintSlotDesc;

// A stored colour (red + 256 green + 65536 blue) for painting.
inline QColor ToQColor(COLORREF c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

class CSlot : public CObject
{
    DECLARE_SERIAL(CSlot)

public:
    static constexpr int VERSION = 4;
    static constexpr double DEFAULT_TIME_SPAN = 100000.0;

    CSlot();
    ~CSlot() override;
    CSlot(const CSlot&) = delete;
    CSlot& operator=(const CSlot&) = delete;

    void Serialize(CArchive& ar) override;
    // Grid, marks and read-out; empty here, built by CSlotEx.
    virtual int IsHorizontalDigits() { return 0; }
    virtual void DrawDigital(QPainter* /*dc*/) {}
    virtual void Invalidate() {}
    virtual void SetDigitalMode(int /*digital*/, int /*horizontal*/, int /*option*/) {}
    virtual void GetDigitalMode(int* /*digital*/, int* /*horizontal*/) {}
    virtual int IsDigitalOnly() { return 0; }
    virtual void DrawGrid(QPainter* /*dc*/) {}
    virtual void ScrollGrid(QPainter* /*dc*/, int /*start*/, int /*width*/) {}
    virtual int SetGrid(COLORREF /*colour*/, double /*dataStep*/, double /*timeStepS*/, int /*dataOn*/,
                        int /*timeOn*/)
    {
        return 0;
    }
    virtual int GetGrid(COLORREF* /*colour*/, double* /*dataStep*/, double* /*timeStepS*/, int* /*dataOn*/,
                        int* /*timeOn*/)
    {
        return 0;
    }
    virtual void DrawMarks(QPainter* /*dc*/) {}

    // --- membership
    void AddTrace(CTrace* trace);
    int GetTraceCount() const { return static_cast<int>(m_traces.size()); }
    CTrace* GetTrace(int index) const;
    // Takes the trace out of the list when it stands at its index.
    void RemoveTrace(CTrace* trace);
    void DetachFromWindow();

    // --- scaling and state
    void SetDataScale(double width);
    void RequestRestart() { m_restartPending = 1; }
    void InvalidateLayout() { m_layoutValid = 0; }
    void SetCurrent(int on) { m_current = on; }
    int IsCurrent() const { return m_current; }
    int IsHighlighted() const { return m_highlighted; }
    void SetHighlight(int on) { m_highlighted = on; }
    void CreateFramePen();
    void SetFlagTimeAtPoint(int x, int y);
    std::string GetDescription() const;

    // --- drawing; dc is the view's surface, keepLayout 0 forces a new layout
    int Draw(QPainter* dc, int keepLayout);
    int Repaint(QPainter* dc, int keepLayout);
    int DrawNewData(QPainter* dc, int keepLayout);
    void DrawFrame(QPainter* dc);
    void DrawRangeLabel(QPainter* dc);
    int CheckLayout(int keepLayout);
    int Layout();
    // Places the newest time on the time axis; 1 when the image scrolls.
    int AdvanceTime();
    int DrawHistory(QPainter* dc);
    // Time-axis position of a time in the current window.
    int TimeToPosition(double timeMs) const;

    int FillPrintSlot(PrintSlotDesc* record);

    // --- what traces and the slot window read
    CSlotWnd* GetOwner() const { return m_owner; }
    void SetOwner(CSlotWnd* owner) { m_owner = owner; }
    int GetIndex() const { return m_index; }
    void SetIndex(int index) { m_index = index; }
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    double GetDataRange() const { return m_dataRange; }
    double GetTimeSpan() const { return m_timeSpan; }
    double GetBaseTimeSpan() const { return m_baseTimeSpan; }
    // Sets the configured span (and the span shown).
    void SetTimeSpan(double ms);
    void ScaleTimeSpan(double factor) { m_timeSpan = m_baseTimeSpan * factor; }
    int IsFixedRange() const { return m_fixedRange; }
    double GetLimitA() const { return m_limitA; }
    double GetLimitB() const { return m_limitB; }
    void SetFixedRange(int fixed, double limitA, double limitB, int method);
    int GetFixedMethod() const { return m_fixedMethod; }
    static constexpr int MAX_DIGITS = 100;
    int GetDigits() const { return m_digits; }
    void SetDigits(int digits) { m_digits = digits; }
    int GetTracePenWidth() const { return m_tracePenWidth; }
    void SetTracePenWidth(int width) { m_tracePenWidth = width; }
    COLORREF GetFrameColor() const { return m_frameColour; }
    void SetFrameColor(COLORREF colour) { m_frameColour = colour; }
    CCriticalSection& GetDrawMutex() { return m_drawMutex; }
    bool IsVerticalLayout() const { return m_owner && m_owner->IsVerticalLayout(); }
    int GetDataExtent() const { return IsVerticalLayout() ? m_bitmapHeight : m_bitmapWidth; }
    int GetTimeExtent() const
    {
        return IsVerticalLayout() ? m_plotRect.right - m_plotRect.left : m_plotRect.bottom - m_plotRect.top;
    }
    int GetLastTimePos() const { return m_lastTimePos; }
    int GetNewTimePos() const { return m_newTimePos; }
    double GetWindowStart() const { return m_windowStart; }
    int GetScrollAmount() const { return m_scrollAmount; }
    const QImage& GetBitmap() const { return m_bitmap; }
    const WndRect& GetSlotRect() const { return m_slotRect; }
    const WndRect& GetPlotRect() const { return m_plotRect; }
    const std::string& GetRangeLabel() const { return m_rangeLabel; }
    const std::string& GetLastHeader() const { return m_lastHeader; }
    int IsLayoutValid() const { return m_layoutValid; }
    // For tests and the slot window: the time state of the newest sample.
    void SetTimeState(double windowStart, double lastDrawn, double newest);

protected:
    friend class CSlotEx;

    // A new layout redraws the history without a DC; false when it fails.
    bool KeepOrRedoLayout(int keepLayout);
    std::string BuildHeader();
    void DrawHeader(QPainter* dc, const std::string& text);
    void FillBitmap(QPainter& mem, int from, int to);
    void ScrollBitmap(int amount);
    // The plot, or only the time strip fromT..toT when fromT >= 0.
    void CopyToScreen(QPainter* dc, int fromT = -1, int toT = -1);
    QColor Background() const;
    void SanitizeLoaded();

    int m_loadedVersion = 0;
    std::string m_name;
    std::vector<CTrace*> m_traces;
    CSlotWnd* m_owner = nullptr;
    int m_index = -1;
    double m_dataRange = 10.0;
    double m_timeSpan = DEFAULT_TIME_SPAN;
    double m_baseTimeSpan = DEFAULT_TIME_SPAN;
    int m_tracePenWidth = 1;
    COLORREF m_frameColour = 0x7F7F7F;
    int m_framePenWidth = 2;
    int m_current = 0;
    int m_highlighted = 0;
    int m_titleX = 0;
    int m_titleY = 0;
    std::string m_rangeLabel;
    int m_rangeLabelX = 0;
    int m_rangeLabelY = 0;
    int m_marginLeft = 2;
    int m_marginRight = 2;
    int m_marginTop = 2;
    int m_marginBottom = 2;
    int m_lastTimePos = 0;
    int m_newTimePos = 0;
    int m_scrollAmount = 0;
    double m_lastDrawnTime = 0;
    double m_newestTime = 0;
    double m_windowStart = 0;
    WndRect m_slotRect{0, 0, 100, 100};
    WndRect m_frameRect;
    WndRect m_plotRect;
    CCriticalSection m_drawMutex;
    int m_historyPos = 0;
    QImage m_bitmap;
    int m_bitmapWidth = 0; // read at every point drawn
    int m_bitmapHeight = 0;
    WndRect m_referenceRect{-1, -1, -1, -1};
    int m_layoutValid = 0;
    QPen m_framePen;
    std::atomic<int> m_restartPending{1}; // set by the auto-centre timer thread
    int m_firstDraw = 1;
    std::string m_lastHeader;
    int m_lastHeaderWidth = 0;
    int m_headerRedraw = 1;
    int m_digits = 1;
    double m_limitA = 100.0;
    double m_limitB = 0.0;
    int m_fixedRange = 0;
    int m_fixedMethod = 0;
    WndRect m_lastLabelRect;
};
