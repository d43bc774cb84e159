#pragma once
// The chart display of a device: its sample ring with the cursors its slots
// draw through, its slots and their borders, the annotation font and colours,
// and its survey-file record. The view that shows it (and the view's drawing
// threads) drive the drawing.
//
// Threads: the cursors are moved by the view's drawing threads inside the
// view's drawing lock; slots are changed on the UI thread under the slot
// mutex, which slot drawing holds too (see CSlot).
#include "display/DisplayArray.h"
#include "platform/WinTypes.h"

#include <QFont>
#include <QRect>
#include <memory>
#include <string>
#include <vector>

class CChartViewBase;
class CSlot;
class CSlotEx;
struct SampleRecord;

class CSlotWnd : public CDisplay
{
    DECLARE_SERIAL(CSlotWnd)

public:
    static constexpr int VERSION = 5;

    CSlotWnd();
    ~CSlotWnd() override;

    void Serialize(CArchive& ar) override;
    int AttachAndOpen(CDevice* device) override;
    int Attach(CDevice* device) override;
    int Close() override;
    int GetSlotCount() override { return static_cast<int>(m_slots.size()); }
    int FillPrintSlots(PrintSlotDesc** records) override;

    // --- slots
    CSlot* GetSlot(int index) const;
    int AddSlot(CSlot* slot);
    // Takes the slot out without deleting it; 0 when there is none.
    int RemoveSlot(int index);
    CSlot* FindSlot(const std::string& name) const;
    int RefreshSlots();
    // Every slot's time span (and grid step) := its base value x factor; the
    // ring is emptied.
    void ScaleTimeAxis(double factor);
    void CenterAllSlots();

    // --- layout
    // The client area of the view (set by the view when it is sized).
    void SetClientRect(const QRect& rect) { m_client = rect; }
    const QRect& GetClientRect() const { return m_client; }
    void ComputeBorderPixels();
    void ResetBorders();
    // The band rectangle of slot index (unchanged without a client area).
    void GetSlotRect(int index, WndRect& rect) const;
    std::vector<double>& GetRelativeBorders() { return m_relativeBorders; }
    const std::vector<WORD>& GetPixelBorders() const { return m_pixelBorders; }
    int IsVerticalLayout() const { return m_layout; }
    void SetLayout(int vertical) { m_layout = vertical; }

    // --- ring cursors
    void SnapshotNewest();
    void AdvanceCursor();
    SampleRecord* GetDrawRecord() const { return m_exposed; }
    SampleRecord* ResetWalkToNewest();
    SampleRecord* PreviousRecord();

    // --- look
    const QFont& GetFont() const { return m_font; }
    COLORREF GetTextColor() const { return m_textColour; }
    COLORREF GetBackgroundColor() const { return m_backgroundColour; }
    void SetBackgroundColor(COLORREF colour) { m_backgroundColour = colour; }
    int HasBackgroundBrush() const { return m_hasBrush; }
    int GetScrollStep() const { return m_scrollStep; }
    void SetScrollStep(int step) { m_scrollStep = step; }
    void SetFont(const std::string& face, int tenthsOfPoint, int weight, int italic);

    CChartViewBase* GetView() const { return m_view; }
    void SetView(CChartViewBase* view) { m_view = view; }
    CCriticalSection& GetSlotMutex() { return m_slotMutex; }
    // A ring of its own for a display that no device feeds (layout previews, tests).
    void CreateRing(int capacity, int valuesPerSample);

private:
    void MakeFont();
    void EqualBorders();

    int m_schemaRead = 0;
    double m_defaultDataRange = 1.0;
    double m_defaultTimeSpan = 100000.0;
    WindowPlacementRecord m_framePlacement;
    QFont m_font;
    int m_autoCentreMinutes = 0;
    COLORREF m_slotBorderColour = 0x7F7F7F;
    CChartViewBase* m_view = nullptr;
    int m_sameTimeScale = 1;
    int m_targetIndex = -1;
    int m_cursor = -1;
    int m_walk = -1;
    SampleRecord* m_target = nullptr;
    SampleRecord* m_exposed = nullptr;
    int m_layout = 0;
    COLORREF m_textColour = 0;
    int m_fontSize = 80;
    std::string m_faceName = "Courier New";
    int m_reservedFont = 0;
    int m_fontWeight = 400;
    BYTE m_italic = 0;
    COLORREF m_backgroundColour = 0xFFFFFF;
    int m_hasBrush = 0;
    int m_scrollStep = 0;
    std::vector<double> m_relativeBorders;
    std::vector<WORD> m_pixelBorders;
    std::vector<CSlot*> m_slots;
    CCriticalSection m_slotMutex;
    std::unique_ptr<CSampleRing> m_ownRing;
    // Slots of old records after their conversion to CSlotEx.
    std::vector<std::unique_ptr<CSlot>> m_retiredSlots;
    QRect m_client;
};
