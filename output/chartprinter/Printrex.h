#pragma once
// The survey's direct chart printer and the per-device trace sets inside it.
#include "output/chartprinter/Print2Epson.h"
#include "platform/ParallelPort.h"
#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CArchive;
class CPrintrex;

class CPrintrexTraceSet
{
public:
    struct Trace
    {
        int channel;
        int gps;
        std::string formula;
        int firstColumn;
        double factor;
        int width;
        double low;
        double high;
        int centre;
        int trace;
    };

    explicit CPrintrexTraceSet(CPrintrex* printer, int gps) : m_printer(printer), m_gps(gps) {}
    void Clear() { m_traces.clear(); }
    void AddTrace(int channel, int gps, const std::string& formula, int firstColumn, double factor, int width,
                  double low, double high, int centre, int trace)
    {
        m_traces.push_back({channel, gps, formula, firstColumn, factor, width, low, high, centre, trace});
    }
    void AddSample(double /*timeMs*/, int /*count*/, const double* /*values*/) {}
    // Frees the set and its traces in the printer.
    void Release();

    CPrintrex* GetPrinter() const { return m_printer; }
    int IsGps() const { return m_gps; }
    const std::vector<Trace>& GetTraces() const { return m_traces; }

private:
    CPrintrex* m_printer;
    int m_gps;
    std::vector<Trace> m_traces;
};

// Threads: the UI thread constructs, configures, starts and stops; device threads
// add trace values and event marks; the plotting thread initialises the printer
// and sends thermal rows, text and Epson rows into the line builder; the print
// thread of the CPrint2Epson part sends Epson lines (SendToEpson). Port access
// (the port object, the shadow registers, the bytes on the wire) is serialised by
// the port lock, taken for a whole transfer; the pin status reads of IsOnline and
// IsPaperOut also hold the first lock. Lock order: port lock, then first lock.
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

    // Null when all sets are taken.
    CPrintrexTraceSet* CreateTraceSet(int gps)
    {
        if (m_sets.size() >= MAX_TRACE_SETS)
            return nullptr;
        m_sets.push_back(std::make_unique<CPrintrexTraceSet>(this, gps));
        return m_sets.back().get();
    }
    void ResetChannels() {}
    void SetModel(int model);
    int StartPlotting();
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

inline void CPrintrexTraceSet::Release()
{
    auto& sets = m_printer->m_sets;
    for (auto it = sets.begin(); it != sets.end(); ++it)
        if (it->get() == this) {
            sets.erase(it); // deletes this
            return;
        }
}
