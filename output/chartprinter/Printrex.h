#pragma once
// The survey's direct chart printer and the per-device trace sets inside it.
#include "output/chartprinter/Print2Epson.h"
#include "platform/ParallelPort.h"
#include "platform/Sync.h"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CArchive;
class CPrinter;
class CPrintrex;

// Window message with which the plotting thread reports a printer problem (wParam 1..5).
constexpr unsigned WM_CHART_PRINTER_ERROR = 0x0400 + 100;

// The printer traces of one device.
// Threads: the UI thread sets the traces up (Clear, AddTrace, Release) while the
// device's processing thread calls AddSample; the set's mutex guards its traces.
class CPrintrexTraceSet
{
public:
    struct Trace
    {
        int channel;
        int gps;
        std::string formula; // empty for a single-channel trace
        int firstColumn;
        double factor;
        int width;
        double low;
        double high;
        int fixed;
        int trace;
        int record = -1; // the printer's trace record, -1 when none was free
        // The parsed formula: -1 not yet parsed (or unparsable), else the term count.
        int termCount = -1;
        std::vector<int> channels;
        std::vector<double> coefficients;
        double constant = 0.0;
        // The layout trace that channel and formula follow while plotting runs
        // (an edit acts at the next sample); none for a trace set up by hand.
        const CPrinter* layout = nullptr;
        std::uint64_t layoutTrace = 0;
    };

    explicit CPrintrexTraceSet(CPrintrex* printer, int gps) : m_printer(printer), m_gps(gps) {}
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_traces.clear();
    }
    // Takes a trace record of the printer (at most 32 traces in a set).
    void AddTrace(int channel, int gps, const std::string& formula, int firstColumn, double factor, int width,
                  double low, double high, int fixed, int trace, const std::string& name = {},
                  const CPrinter* layout = nullptr, std::uint64_t layoutTrace = 0);
    // A sample of count values: every trace's value from its channel or formula;
    // a channel past the count gives the missing value, and so does a trace whose
    // layout trace was removed. Takes the set's lock, then the layout's.
    void AddSample(double timeMs, int count, const double* values);
    // Frees the set's trace records and the set itself (deletes this).
    void Release();

    CPrintrex* GetPrinter() const { return m_printer; }
    int IsGps() const { return m_gps; }
    std::vector<Trace> GetTraces() const
    {
        std::lock_guard lock(m_lock);
        return m_traces;
    }

private:
    CPrintrex* m_printer;
    int m_gps;
    mutable std::mutex m_lock;
    std::vector<Trace> m_traces;
};

// What the settings dialog shows and gives back.
struct PrintrexCfgValues
{
    int interpolator = 0; // the survey has an interpolator
    int eventMarks = 0;   // the survey has an event-mark device
    double chartSpeed = 0;
    int column = 0;
    int printAnnotations = 0;
    double annotationInterval = 0;
    int printModeIndex = 0;
    int model = 0;
    int portIndex = 0;
    int portAddress = 0x378;
    int marksOnly = 0;
    int latLonFormat = 0;
};
// The settings dialog, installed by the application: 1 on OK.
using PrintrexDialogRunner = std::function<int(PrintrexCfgValues& values)>;
void SetPrintrexDialogRunner(PrintrexDialogRunner runner);

// The playback window's clock, installed by the application: the time of the
// record being played back (1), or 0 when no playback runs; and its data speed
// (<= 0 when unknown). Called on the plotting thread.
struct PlaybackClockSource
{
    std::function<int(std::string& timeText, std::string& dateText, double& seconds)> positionTime;
    std::function<double()> speedFactor;
};
void SetPlaybackClockSource(PlaybackClockSource source);
// The installed source's time of the played record; 0 without one.
int PlaybackPositionTime(std::string& timeText, std::string& dateText, double& seconds);

// Threads: the UI thread constructs, configures, starts and stops, allocates and
// frees trace records and calls CenterAllTraces; device threads add trace values
// (SetTraceValue) and event marks; the plotting thread (PlotLoop and everything
// under it: InitPrinter, PlotStep, SendRows, the Draw* operations, SendBanner)
// initialises the printer, draws into the bitmap and sends rows; the print thread
// of the CPrint2Epson part sends Epson lines (SendToEpson). Port access (the port
// object, the shadow registers, the bytes on the wire) is serialised by the port
// lock, taken for a whole transfer; the pin status reads of IsOnline and IsPaperOut
// also hold the first lock. The trace records and the position pair are guarded by
// the record lock, the choice of a free record by the allocation lock. Lock order:
// port lock, then first lock; allocation lock, then record lock. The bitmap, the
// timeline and the derived values belong to the plotting thread while it runs
// (tests drive the same calls from one thread instead).
class CPrintrex : public CPrint2Epson
{
public:
    static constexpr int MAX_TRACE_SETS = 12;

    struct ModelValues
    {
        int dotsPerLine;
        int bytesPerLine;
        int busyTimeoutMs;
    };
    // Models 0 and 1 are the thermal chart printers, 2 to 5 the Epson dot-matrix ones.
    static const ModelValues& GetModelValues(int model);
    static bool IsEpsonModel(int model) { return model >= 2 && model <= 5; }

    CPrintrex();
    ~CPrintrex() override;

    static constexpr int MAX_TRACES = 32;
    static constexpr int EXTRA_ROWS = 50;  // carried-over rows after the block
    static constexpr int SPILL_ROWS = 25;  // text and grid past the block's end
    static constexpr double MISSING_VALUE = -99999999.0;

    struct TraceRecord
    {
        std::uint8_t id = 0xFF;
        double value = 0.0;
        int prevX = 0;
        int count = 0;
        double scale = 1.0;
        double column = 0.0;
        double width = 1.0;
        char name[5] = {};
        double valueTime = 0.0;
        double drawnTime = 0.0;
        double base = 0.0;
        double lastRow = 0.0;
        int centre = 0;
        double right = 0.0;
        double left = 0.0;
        int fixed = 0;
        double lastLabelTime = 0.0;
    };

    // Null when all sets are taken.
    CPrintrexTraceSet* CreateTraceSet(int gps)
    {
        if (m_sets.size() >= MAX_TRACE_SETS)
            return nullptr;
        m_sets.push_back(std::make_unique<CPrintrexTraceSet>(this, gps));
        return m_sets.back().get();
    }
    void RemoveTraceSet(CPrintrexTraceSet* set);
    // Record index, or -1 when all are in use.
    int AllocateTrace(const std::string& name, double column, double scale, double width, double left, double right,
                      int fixed);
    void FreeTrace(int index);
    void SetTraceValue(int index, double value, double timeMs);
    void SetPosition(double x, double y, double timeMs);
    void ResetChannels();
    void CenterAllTraces();
    TraceRecord GetTrace(int index) const;
    int GetTracesInUse() const { return m_tracesInUse.load(); }

    // loaded: the model comes from a stored survey (47.0 dots per cm on the wide Epsons).
    void SetModel(int model, bool loaded = false);
    void SetPlaybackSpeedFactor(double f) { m_speedFactor = f > 0 ? f : 1.0; }
    double GetPlaybackSpeedFactor() const { return m_speedFactor.load(); }
    // 1 when the plotting thread runs.
    int StartPlotting();
    // Bounded: past 10 s the thread is left to end on its own (the object waits
    // for it when destroyed).
    int StopPlotting();
    int IsPlotting() const { return m_bPlotting.load(); }
    void AddEventMark(const std::string& text);
    std::vector<std::string> GetEventMarks() const;
    int GetTraceSetCount() const { return static_cast<int>(m_sets.size()); }

    // The parallel-port protocol.
    int ReadPin(int pin);
    int WritePin(int pin, int level);
    // 1 when strobed out, 0 after the busy time-out.
    int SendByte(std::uint8_t b);
    int IsOnline(int force);
    int IsPaperOut(int force);
    void SendToEpson(const std::uint8_t* line, int length) override;
    // Opens the port in use and resets the printer: 0, or the error code 4 (port
    // did not open) or 2 (printer not on line).
    int InitPrinterPort();
    // One raster command of count rows for the thermal models: 1, or 0 when the
    // transfer was abandoned.
    int SendRasterRows(const std::uint8_t* rows, int count);
    // A line of text ended by the model's line end; byte failures are ignored.
    void SendTextLine(const std::string& text);
    void SendEventMarks();

    // --- the plotting thread's work (public so tests can drive it step by step)
    // StartPlotting without the thread.
    void BeginPlotting();
    int InitPrinter();
    int AllocateBitmap();
    void FreeBitmap();
    int PlotStep();
    int SendRows(int n);
    int DrawTraces();
    void DrawGrid();
    int DrawPositionText();
    // The position part of an annotation, by print mode and coordinate format.
    std::string PositionText(double a, double b) const;
    int SendBanner();
    int CheckTraceNames();
    int CheckTraceName(int index);
    // The last code reported to the main window (0 none).
    int GetLastReportedCode() const { return m_lastCode.load(); }

    struct Derived
    {
        double rowsPerCm;    // table value
        double dotsPerCm;    // exact
        double paperInches;
        int columns;
        int stride;
        int bitmapDots;
        int wholeDotsPerCm;
        int rowsPerBlock;    // R
        double rowsPerSecond;
    };
    Derived GetDerived() const;
    const std::vector<std::uint8_t>& GetBitmap() const { return m_bitmap; }
    int RowsPerBlock() const { return m_R; }
    // Timeline (plotting thread).
    double m_blockStart = 0;
    double m_now = 0;
    double m_nextTick = 0;
    double m_lastAnnotation = 0;
    double m_rowPos = 0;
    double m_rowsDrawn = 0;
    double m_rowsSent = 0;
    int m_carried = 0;
    int m_carriedSent = 0;
    int m_firstBlock = 0;
    std::vector<std::uint16_t> m_separators;
    std::string m_lastMarks;

    // The settings dialog: 1 when confirmed (values taken, model applied).
    int Configure();
    // In playback, ties data time to the plotting clock at `at` (ms); 0 when
    // the playback window gives no time.
    int RenewPlaybackClock(double at);
    double GetPlaybackOffset() const { return m_playOffset; }

    // The chart printer's record in the survey file: version 5 when written,
    // versions 1 to 5 load.
    void Serialize(CArchive& ar);

    // Settings kept in the survey file.
    double m_chartSpeed = 1.5;
    int m_annotationColumn10 = 110;
    int m_printAnnotations = 1;
    double m_annotationInterval = 1.0;
    int m_printMode = 0;
    std::atomic<int> m_nModel{0};  // printer model 0..5
    int m_nPortAddress = 0x378;
    int m_nPortIndex = 0;
    int m_plotSlotSeparators = 1;
    int m_marksOnly = 0;
    int m_latLonFormat = 0;
    double m_ownLabelSpacing = 2.0;
    double m_columnLabelSpacing = 1.0;

private:
    friend class CPrintrexTraceSet;
    void Report(int code);
    void PlotLoop();
    void ApplyDerived();
    void ClearBlock();
    // Text clipped to one line that ends before x = `limit` (-1: the paper's edge).
    void DrawText(const std::string& text, int x, int y, int limit = -1);
    int FontHeight() const;
    int TextAdvance() const;
    // Where the time labels start, right of the last column.
    int TimeLabelX() const;
    void SendText(const std::string& text);

    TraceRecord m_records[MAX_TRACES];      // record lock
    mutable std::mutex m_recordLock;
    std::mutex m_allocLock;
    std::atomic<int> m_tracesInUse{0};
    double m_posX = 0, m_posY = 0, m_posTime = 0; // record lock
    int m_posValid = 0;                           // record lock
    std::atomic<bool> m_loadedModel{false};
    std::atomic<double> m_speedFactor{1.0};
    double m_playOffset = 0;
    std::vector<std::uint8_t> m_bitmap;
    int m_R = 790;
    int m_stride = 216;
    double m_rowsPerSecond = 11.85;
    int m_wholeDpc = 80;
    std::atomic<int> m_lastCode{0};

    std::thread m_thread;
    std::mutex m_endLock;
    std::condition_variable m_endCv;
    bool m_threadEnded = true; // m_endLock
    bool Stopped() const { return !m_bRun.load() || IsPrintThreadStopping(); }
    void WriteRegister(int offset, std::uint8_t value);
    // Raster data: one status read per poll, 1000 ms per byte; 0 when abandoned.
    int FastSendBytes(const std::uint8_t* bytes, std::size_t count);

    std::vector<std::unique_ptr<CPrintrexTraceSet>> m_sets;

    std::recursive_mutex m_portLock;
    CCriticalSection m_firstLock;
    HWPORT m_hPort = nullptr;          // port lock
    std::uint8_t m_shadow[3] = {0, 0, 0}; // port lock
    std::atomic<int> m_bRun{0};
    std::atomic<int> m_bPlotting{0};
    std::atomic<int> m_bOffline{1};
    std::atomic<int> m_bEpsonPaperOut{0};
    std::atomic<int> m_bEpsonOnline{1};

    mutable std::mutex m_eventMarkLock;
    std::vector<std::string> m_eventMarks;
};

// Printer initialisations since the program started; from the second on the
// printer is reset first.
extern std::atomic<int> g_nPrinterInitCount;

