#pragma once
// The chart display of a device: its sample ring with the cursors its slots
// draw through, its slots and their borders, the annotation font and colours,
// and its survey-file record. The view that shows it (and the view's drawing
// threads) drive the drawing.
//
// Threads: the cursors are moved by the view's drawing threads inside the
// view's drawing lock; slots are changed on the UI thread under the slot
// mutex, which slot drawing holds too (see CSlot).
#include "display/ChartViewBase.h"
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

class CSlotWnd;
// Runs the slot window's properties dialog: 1 on OK, 0 on Cancel. The view
// installs it (the dialog is a widget this file may not know).
using SlotWndDialogRunner = int (*)(CSlotWnd&);
void SetSlotWndPropertiesRunner(SlotWndDialogRunner runner);
// The display configuration dialog on a window and the device it shows (which
// a window not yet attached does not know).
using SlotWndConfigureRunner = int (*)(CSlotWnd&, CDevice*);
void SetSlotWndConfigureRunner(SlotWndConfigureRunner runner);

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

    // --- the view
    int OpenView() override;
    int StoreWindowPos() override;
    int EditProperties() override;
    // The display configuration dialog: 1 on close, 0 without one.
    int Configure() override { return ConfigureFor(GetDevice()); }
    int ConfigureFor(CDevice* device);
    bool HasFrameWindow() override { return m_view && m_view->IsWindowAlive(); }
    void RefreshView() override { RefreshSlots(); }
    int UpdateCaption();

    // --- current slot (the one the keyboard's scale commands act on)
    CSlot* GetCurrentSlot() const;
    CSlot* GetNextSlot(CSlot* slot) const;
    CSlot* GetPrevSlot(CSlot* slot) const;
    int SelectNextSlot();
    int SelectPrevSlot();
    int SelectSlot(CSlot* slot);
    void OnViewSetFocus();
    void OnViewKillFocus();

    // --- scale commands; each ends with a full redraw
    // factor is 2, or 1.1 while Ctrl is held.
    double GetZoomFactor() const;
    // Multiplies or divides the data scale by the zoom factor: of one slot, or
    // of every slot without one.
    void ZoomDataScale(bool multiply, CSlot* only = nullptr);
    void MultiplyScaleFactor();
    void DivideScaleFactor();
    void CenterEveryWindow();
    void MultiplyScaleFactorEveryWindow();
    void DivideScaleFactorEveryWindow();
    void RequestFullRedraw();

    // --- mouse
    // Index of the border within 2 pixels of the point (never the far edge), or -1.
    int HitTestBorder(int x, int y);
    void MoveBorder(int index, int position);
    // 1 when the point is on a slot: it becomes the view's slot under the mouse.
    int HitTestSlot(int x, int y);
    // The slot whose rectangle holds the point, or null.
    CSlot* SlotAt(int x, int y) const;
    void SwapSlots(CSlot* a, CSlot* b);

    // --- look and behaviour set by the properties dialog
    int GetAutoCentreMinutes() const { return m_autoCentreMinutes; }
    void SetAutoCentreMinutes(int minutes) { m_autoCentreMinutes = minutes; }
    int GetSameTimeScale() const { return m_sameTimeScale; }
    void SetSameTimeScale(int on) { m_sameTimeScale = on; }
    COLORREF GetSlotBorderColor() const { return m_slotBorderColour; }
    void SetSlotBorderColor(COLORREF colour) { m_slotBorderColour = colour; }
    double GetDefaultDataRange() const { return m_defaultDataRange; }
    void SetDefaultDataRange(double width) { m_defaultDataRange = width; }
    double GetDefaultTimeSpan() const { return m_defaultTimeSpan; }
    void SetDefaultTimeSpan(double ms) { m_defaultTimeSpan = ms; }
    void GetFontRecord(std::string& face, int& size, int& reserved, int& weight, int& italic, COLORREF& text) const;
    void SetFontRecord(const std::string& face, int size, int reserved, int weight, int italic, COLORREF text);
    WindowPlacementRecord& GetFramePlacement() { return m_framePlacement; }

    // --- building (wizard and tests)
    // Default slots of a magnetometer configuration type.
    void CreateDefaultSlots(int type);
    // Types 7, 8, 9: one slot per coil.
    void CreateCoilSlots(int type);
    // A template from the program's "wizard" folder; 0 when it cannot be read.
    int LoadLayoutTemplate(const std::string& name);
    // The same from a full path (0 on a damaged file, nothing kept of it).
    int LoadLayoutFile(const std::string& path);
    // Writes the window as a layout template; false when the file cannot be written.
    bool SaveLayoutFile(const std::string& path);
    // Copies the "SLOTS WINDOW DEFAULTS" look into the window.
    void ApplyWindowDefaults();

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
    // The next incremental draw continues from the draw target.
    void SyncCursorToTarget();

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
    void AddBuiltSlot(CSlot* slot, double timeSpanMs);
    void FinishBuild();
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
