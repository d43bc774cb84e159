#pragma once
// How far a long import (reading or converting GIS and plan files) has come,
// and the operator's wish to stop it.
//
// Threads: the worker that does the import reports and polls; the UI thread
// reads the share done and cancels. Everything is atomic.
#include <algorithm>
#include <atomic>

class CImportProgress
{
public:
    void Cancel() { m_cancel.store(1); }
    bool Cancelled() const { return m_cancel.load() != 0; }

    // Worker: the part of the whole (0..1) the next piece of work fills.
    void SetSpan(double from, double to)
    {
        m_from = from;
        m_to = to;
        Report(0.0);
    }
    // Worker: the share of the current piece done (0..1).
    void Report(double fraction)
    {
        const double whole = m_from + (m_to - m_from) * std::clamp(fraction, 0.0, 1.0);
        m_permille.store(static_cast<int>(whole * 1000.0));
    }
    // The share of the whole in thousandths.
    int Permille() const { return m_permille.load(); }

private:
    std::atomic<int> m_cancel{0};
    std::atomic<int> m_permille{0};
    double m_from = 0.0, m_to = 1.0; // the worker's own
};
