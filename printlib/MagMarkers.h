#pragma once
// A column of marks: at the y of each sample a symbol and a label (the value
// as a decimal, degrees and minutes, degrees-minutes-seconds, or the time);
// text records (a flag name with two numbers) also get a line across the slot.
// Marks crowding the previous one are left out unless every mark is wanted.
//
// Threads: as CMagTrace.
#include "MagTrace.h"

class CMagMarkers : public CMagTrace
{
    DECLARE_SERIAL(CMagMarkers)

public:
    void Serialize(CArchive& ar) override;
    enum { FORMAT_DECIMAL = 0, FORMAT_DEG_MIN = 1, FORMAT_DEG_MIN_SEC = 2 };

    CMagMarkers();

    CBaseGraph* Clone() const override;
    void Draw() override;
    void DrawLegend() override;
    int HasSlotLabel() const override { return 0; }
    int GetColors(int* r, int* g, int* b, int* lineStyle, int* symbol) const override;
    int Configure(CConfigureSlotDlg* slotDialog) override;
    virtual void DrawValueMarks();
    virtual void DrawTextMarks();

    // Digits are clamped to 0..17; neither carries a 60 into the next unit.
    static void FormatDegMin(double value, int* degrees, double* minutes, std::string* text, int digits);
    static void FormatDegMinSec(double value, int* degrees, int* minutes, double* seconds, std::string* text,
                                int digits);

    int m_markerVersion = 0;
    int m_symbol = 1;
    double m_position = 0.0;
    double m_symbolSize = 1.0;
    double m_textWidth = 18.0;
    double m_textHeight = 2.0;
    double m_minSeparation = 20.0;
    int m_digits = 7;
    int m_format = FORMAT_DECIMAL;
    int m_printTime = 0;
    int m_printAll = 0;

private:
    // Applies the separation rule; y is the mark's page y.
    bool Skipped(int index, double time, double lastY, double* y) const;
    std::string FormatNumber(double value, bool withUnits) const;
    static std::string TimeText(double seconds);
};
