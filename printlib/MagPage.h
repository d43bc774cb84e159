#pragma once
// The printable page: paper geometry in millimetres (origin top-left, y down),
// a header band, up to 100 slots side by side below it, the time window the
// slots show (kept as the texts the header prints), and the interface array its
// graphs fetch their data through. Canvas operations do nothing here; a drawing
// subclass implements them, so a plain page is the stored and edited layout.
//
// Threads: no lock of its own. The UI thread edits and configures a page; the
// print timer renders copies of it and moves its window. The data fetch runs
// under the interface array's lock (CInterfaceArrayLock), held by the render.
#include "platform/Object.h"

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

class CMagSlot;
class CInterfaceArray;

class CMagPage : public CObject
{
    DECLARE_DYNAMIC(CMagPage)

public:
    // Stores or loads the ".page" form. A damaged file raises the archive's
    // error; load into a scratch page and copy it over on success.
    void Serialize(CArchive& ar) override;
    static constexpr int MAX_SLOTS = 100;
    using AutoconfigureCallback = void (*)(void* page, int confirm);

    CMagPage(double width, double height);
    ~CMagPage() override;
    CMagPage(const CMagPage&) = delete;
    CMagPage& operator=(const CMagPage&) = delete;

    // Deep copy of the layout, texts, printer and state the print timer keeps.
    void CopyFrom(const CMagPage& other);

    // --- canvas: nothing on a plain page
    virtual void Line(double x1, double y1, double x2, double y2);
    virtual void Polygon(const double* xy, int count, int ignored);
    virtual void Polyline(const double* xy, int count);
    virtual int AllocPoints(int n);
    virtual void SetPoint(double x, double y, int index);
    virtual void DrawPoints(int n);
    virtual void BeginDrawing();
    virtual void EndDrawing();
    virtual void SelectPen(int style, double width, int r, int g, int b);
    virtual void SelectBrush(int r, int g, int b);
    virtual int IsOpaque();
    virtual int SetOpaque(int flag);
    virtual void SetClipRect(double left, double top, double right, double bottom);
    virtual void ResetClip();
    virtual void DrawMarker(double x, double y, double size, int symbol);
    virtual int GetPageStep();

    // Draws text with the selected pen through Line, fitted into the box
    // (x1, y1)-(x2, y2). fit: 0 stretch, 1 inside, 2 height, 3 width; align:
    // 0..7 round the box from bottom-left, -1 centred; vertical turns it a
    // quarter clockwise. With corners (8 doubles) it only measures.
    void DrawStrokeText(const char* text, double x1, double y1, double x2, double y2, int fit, int align,
                        double scale, int vertical, double* corners = nullptr);

    // --- slots
    // 1, or 0 with the reason in error (when given; a full page gives none).
    int AddSlot(double width, std::string* error);
    void RemoveSlot(int index);
    void DeleteSlot(CMagSlot* slot);
    void RemoveAllSlots();
    CMagSlot* GetSlot(int index) const;
    CMagSlot* const* GetSlots(int* count) const;
    CMagSlot* FindSlotAt(double x, double y, int* index) const;
    int GetFreeSlotArea(double* left, double* top, double* right, double* bottom) const;
    int MoveSlotBorder(CMagSlot* slot, double delta, int side);
    void FitSlotsToMargins();
    void SetPaperSize(double width, double height);

    // --- header layout
    int GetLegendCell(int index, double* x, double* y, double* width, double* height) const;
    int GetPageNumberBox(double* rightX, double* top, double* height) const;
    int GetHeaderLine(int index, double* x, double* y, double* width, double* height) const;

    // Tick of the continuous timer for a page of durationMs: the page prints
    // every cyclesPerPrint ticks (0: every tick); -1 when none fits.
    int ComputeTimerTick(int durationMs, int maxDelayMs);

    // --- rendering: the whole page in drawing order, through the canvas
    void RenderPageForPrint();
    void DrawLogo();
    void DrawTimeGrid();
    void DrawTimeLabels();
    void DrawGraphs();
    void DrawSlots();
    void DrawFrame();
    void DrawHeader();

    // --- data, in fetch-cycle order; the caller holds the array's lock throughout
    void RegisterChannels();
    void FetchChannelData();
    void FetchFormulaData();
    void CallAutoconfigure();
    // Median of the finite values among n >= 1, remembered for the current
    // render; NaN when none is finite. With maximum and minimum, also their
    // extremes as FiniteExtremes finds them, in the same sweep where it can.
    double GetMedian(int n, const double* values, double* maximum = nullptr, double* minimum = nullptr);
    void ClearMedianCache() { medianCache.clear(); }

    // --- printer settings and names
    int SetPrinterBlob(int size, const unsigned char* bytes);
    int GetPrinterBlob(int size, unsigned char* buffer) const;
    void SetPrintFileName(const char* name);
    int GetFileName(char* buffer, int size) const;

    // --- time window (page seconds)
    void SetStartTime(const char* time, const char* date);
    void SetStopTime(const char* time, const char* date);
    void GetStartTexts(char* time, char* date) const;
    void GetStopTexts(char* time, char* date) const;
    double GetDuration() const;
    void SetDuration(double seconds, int keepStop);
    void SetStopFromDuration(double seconds);
    void ShiftWindow(int direction);
    void SetWindowStart(const char* time, const char* date);
    void SetWindowToNow();
    // Where the preview opens the window, its length kept: at the start of a
    // playback's data, else (live, or no data span known) ending now.
    void SetWindowOnData(CInterfaceArray* array);
    double SetOnFlagPlot(double flagSeconds);
    double TimeAtY(double y, char* date, char* time) const;
    void CenterWindowAtY(double y);

    // Header texts, cut to their fields.
    void SetVersionText(const char* text);
    void SetSurveyText(const char* text);
    void SetLineText(const char* text);
    void SetLayoutName(const char* text);

    std::string pageFileName;
    std::string reservedText;
    double paperWidth;
    double paperHeight;
    double leftMargin = 25;
    double rightMargin = 20;
    double bottomMargin = 5;
    double slotAreaTop = 50;
    double headerBoxBottom = 40;
    double topMargin = 10;
    double headerBoxLeftInset = 125;
    double headerBoxRightInset = 5;
    double footerHeight = 7;
    int legendColumns = 4;
    int legendRows = 3;
    int headerLines = 10;
    double reservedValue = 10;
    char startTime[40] = "00:00:00.000";
    char stopTime[40] = "00:10:00.000";
    char startDate[40] = "01/01/00";
    char stopDate[40] = "01/01/00";
    double timeGrid = 30;
    CMagSlot* slots[MAX_SLOTS] = {};
    int slotCount = 0;
    double minSlotWidth = 10;
    int outlineColour[3] = {0, 0, 0};
    int gridColour[3] = {0, 0, 0};
    int logoColour[3] = {220, 220, 220};
    int textColour[3] = {0, 0, 0};
    int gridLineStyle = 0;
    int drawLogo = 1;
    double lineWidth = 0;
    int uniformPens = 0;
    double uniformPenWidth = 0;
    char versionText[1024] = {};
    int printedPages = 0;
    char surveyText[2048] = {};
    char lineText[100] = {};
    int loggingOn = 0;
    int keepAutoconfiguring = 0;
    int tickLength = 0;
    int legendCounter = 0;
    int printerBlobSize = 0;
    unsigned char* printerBlob = nullptr;
    char* printFileName = nullptr;
    std::map<std::string, double> medianCache;
    // Room for GetMedian's selection, kept from one trace to the next.
    std::vector<double> medianWork;
    AutoconfigureCallback autoconfigureCallback = nullptr;
    unsigned int timerId = 0;
    int printReady = 1; // only through std::atomic_ref
    // A flag's page its one-shot timer has not printed yet; a stop leaves it
    // owed, for the last page or the page's deletion to print. Not copied.
    std::atomic<int> flagPageOwed{0};
    // When the flag's one-shot timer is due, on the print timers' clock; unset
    // (the epoch) while no flag timer is set. UI thread only. Not copied.
    std::chrono::steady_clock::time_point flagPrintDue{};
    // Set from a page that failed until one prints, so that a run of failures
    // is reported once. Not copied.
    std::atomic<int> printFailing{0};
    int printOnFlagArmed = 0;
    int cyclesPerPrint = 0;
    int tickCount = 0;
    int timerPeriod = 0;
    char layoutName[80] = "No name layout";
    CInterfaceArray* interfaceArray = nullptr;

private:
    double SlotBandHeight() const { return paperHeight - bottomMargin - slotAreaTop - footerHeight; }
    void WriteWindow(double start, double stop);
    // Calls f with every graph of every slot, in drawing order.
    template <class F>
    void ForEachGraph(F f) const;
};

// The greatest and least finite values of n >= 1 (both NaN when none is);
// false when some value is not finite.
bool FiniteExtremes(const double* values, int n, double* maximum, double* minimum);

// Copies text into a fixed field of size bytes, cut to fit.
void CopyPageText(char* field, int size, const char* text);

// Page files. Reading goes through a scratch copy, so a file that does not
// read leaves the page as it was; a page read registers its channels.
// 1 when read, 0 when the file does not open, -1 when it is not a page.
int ReadPageFile(CMagPage& page, const char* path);
// False when the file cannot be written.
bool WritePageFile(CMagPage& page, const char* path);
