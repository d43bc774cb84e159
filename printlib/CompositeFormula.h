#pragma once
// A linear combination of device channels ("[dev][ch]" terms with coefficients
// and a constant) resampled onto one time base.
//
// Threads: no lock of its own; the interface array that owns it calls it only
// under the array's lock.

#include <memory>
#include <string>
#include <vector>

class CCompositeFormula
{
public:
    // Results never exceed this many values: a tiny step over a long window
    // fails instead of exhausting memory (1 ms over about three hours).
    static constexpr double MAX_RESULT_COUNT = 1e7;

    CCompositeFormula() = default;
    // Terms, step and results are copied; the term data stays the interfaces'.
    CCompositeFormula(const CCompositeFormula& other);
    CCompositeFormula& operator=(const CCompositeFormula& other);
    virtual ~CCompositeFormula();

    // The text with every blank removed: what is parsed, and what names the
    // formula in the interface array.
    static std::string WithoutBlanks(const char* formula);

    // 1, or -1 when the text does not parse (the terms are then cleared).
    int Parse(const char* formula, int autoStep, double step);
    // 1, or -1 (previous results kept; count 0 when the allocation fails).
    int Resample();
    void ClearTerms();
    void Dump() const;

    double m_constant = 0.0;
    std::string m_text;
    std::vector<std::string> m_devices;
    std::vector<std::string> m_channels;
    std::vector<double> m_coefficients;
    std::vector<double*> m_termValues;
    std::vector<double*> m_termTimes;
    std::vector<int> m_termCounts;
    std::unique_ptr<double[]> m_resultValues;
    std::unique_ptr<double[]> m_resultTimes;
    int m_resultCount = 0;
    double m_step = 1.0;
    int m_autoStep = 1;

private:
    void FreeResults();
    // Room for count results (their count set to 0); false when it cannot be had.
    bool ReserveResults(int count);
    // Fills the count results from start by step when every term is of one device.
    void ResampleOneDevice(double start, double step, int count);

    std::size_t m_resultRoom = 0;
    // Each device's terms summed, kept between resamples.
    std::vector<std::vector<double>> m_seriesWork;
};
