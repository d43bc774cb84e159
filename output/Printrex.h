/*
 * Keeps trace settings for a chart printer in memory, grouped into sets that the printer owns.
 * CreateTraceSet hands out a raw pointer to a new set, AddTrace fills it and Release ends it.
 * Starting and stopping only switch a running flag, event marks pile up as text, and samples
 * passed in are discarded.
 */
#pragma once
// The survey's direct chart printer and the per-device trace sets inside it.
#include <memory>
#include <string>
#include <vector>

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
    // Not owned: Release reaches the list of sets through it, so the printer must outlive the
    // pointers handed out.
    CPrintrex* m_printer;
    int m_gps;
    std::vector<Trace> m_traces;
};

class CPrintrex
{
public:
    static constexpr int MAX_TRACE_SETS = 12;

    // Null when all sets are taken.
    CPrintrexTraceSet* CreateTraceSet(int gps)
    {
        if (m_sets.size() >= MAX_TRACE_SETS)
            return nullptr;
        // Each set is held by its own pointer, so addresses already handed out stay valid when the
        // vector grows or another set is erased.
        m_sets.push_back(std::make_unique<CPrintrexTraceSet>(this, gps));
        return m_sets.back().get();
    }
    void ResetChannels() {}
    int StartPlotting() { m_running = 1; return 1; }
    int StopPlotting() { m_running = 0; return 1; }
    void AddEventMark(const std::string& text) { m_eventMarks.push_back(text); }
    int GetTraceSetCount() const { return static_cast<int>(m_sets.size()); }

    int m_nModel = 0;   // printer model 0..5
    int m_running = 0;
    std::vector<std::string> m_eventMarks;

private:
    friend class CPrintrexTraceSet;
    std::vector<std::unique_ptr<CPrintrexTraceSet>> m_sets;
};

// The caller's pointer is dead once this returns. No member may be touched after the erase, hence
// the immediate return.
inline void CPrintrexTraceSet::Release()
{
    auto& sets = m_printer->m_sets;
    for (auto it = sets.begin(); it != sets.end(); ++it)
        if (it->get() == this) {
            sets.erase(it); // deletes this
            return;
        }
}
