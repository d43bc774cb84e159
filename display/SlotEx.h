#pragma once
// The slot every chart display makes and stores: a CSlot with time and data
// grid lines, the survey's user flags as marks, and a digital read-out that
// can take the place of the plot. Threads: see CSlot; the read-out and
// Invalidate also take the digital mutex, last.
#include "display/Slot.h"

#include <QFont>

class CSlotEx : public CSlot
{
    DECLARE_SERIAL(CSlotEx)

public:
    CSlotEx();
    // Takes over a slot read from an old record: its settings and traces (the
    // source is left without traces); the grid starts black, dotted, 50 s.
    explicit CSlotEx(CSlot& source);

    void Serialize(CArchive& ar) override;
    int IsHorizontalDigits() override { return !m_verticalReadout; }
    void DrawDigital(QPainter* dc) override;
    void Invalidate() override;
    void SetDigitalMode(int digital, int horizontal, int option) override;
    void GetDigitalMode(int* digital, int* horizontal) override;
    int IsDigitalOnly() override { return !m_chartMode; }
    void DrawGrid(QPainter* dc) override;
    void ScrollGrid(QPainter* dc, int start, int width) override;
    int SetGrid(COLORREF colour, double dataStep, double timeStepS, int dataOn, int timeOn) override;
    int GetGrid(COLORREF* colour, double* dataStep, double* timeStepS, int* dataOn, int* timeOn) override;
    void DrawMarks(QPainter* dc) override;

    void CreateDigitalFont();
    const char* GetValueFormat() const { return m_valueFormat; }
    // The read-out text of one value.
    std::string FormatValue(double value, const std::string& units) const;
    void ScaleGridTimeStep(double factor) { m_timeGridStep = m_baseTimeGridStep * factor; }
    Qt::PenStyle GetGridPenStyle() const { return m_gridPenStyle; }

private:
    void MakeGridPen();
    void TimeLine(QPainter* dc, int position);
    void DataLine(QPainter* dc, int position);

    QFont m_digitalFont;
    char m_valueFormat[20] = "%5.1f%s";
    int m_gridPenWidth = 0;
    COLORREF m_gridColour = 255;
    Qt::PenStyle m_gridPenStyle = Qt::SolidLine;
    QPen m_gridPen;
    double m_timeGridStep = 10000.0;
    double m_baseTimeGridStep = 10000.0;
    double m_dataGridStep = 100.0;
    int m_timeGridOn = 0;
    int m_dataGridOn = 0;
    int m_gridPenCurrent = 1;
    float m_timeGridPhase = 0;
    float m_lastTimeLine = 0;
    float m_lastTimeLineSpacing = -1.0f;
    int m_digitalFontInvalid = 1;
    CCriticalSection m_digitalMutex;
    int m_readoutDigits = 1;
    int m_readoutFieldWidth = 5;
    int m_chartMode = 1;
    int m_verticalReadout = 1;
};
