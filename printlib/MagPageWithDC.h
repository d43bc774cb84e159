#pragma once
// A page that draws: its canvas operations paint through a QPainter (a QImage
// for previews and tests, a QPrinter for jobs), millimetres scaled to pixels.
//
// Threads: as CMagPage; one painter is used by one thread at a time.
#include "MagPage.h"

#include <QBrush>
#include <QFont>
#include <QPen>
#include <QPoint>
#include <vector>

class QPainter;

class CMagPageWithDC : public CMagPage
{
public:
    // With a painter the device's pixel size sets the scales, so a millimetre
    // of the page is a millimetre of paper when width and height are the paper's.
    CMagPageWithDC(QPainter* dc, double width, double height);
    ~CMagPageWithDC() override;

    // Takes another painter (or none) of the given pixel size.
    void AttachDC(QPainter* dc, int widthPx, int heightPx);

    void Line(double x1, double y1, double x2, double y2) override;
    void Polygon(const double* xy, int count, int ignored) override;
    void Polyline(const double* xy, int count) override;
    int AllocPoints(int n) override;
    void SetPoint(double x, double y, int index) override;
    void DrawPoints(int n) override;
    void BeginDrawing() override;
    void EndDrawing() override;
    void SelectPen(int style, double width, int r, int g, int b) override;
    void SelectBrush(int r, int g, int b) override;
    int IsOpaque() override;
    int SetOpaque(int flag) override;
    void SetClipRect(double left, double top, double right, double bottom) override;
    void ResetClip() override;
    void DrawMarker(double x, double y, double size, int symbol) override;
    int GetPageStep() override { return pageStep; }

    QPoint ToDevice(double x, double y) const;
    int PenPixels(double widthMm) const;

    int deviceWidth = 0;
    int deviceHeight = 0;
    double scaleX = 0;
    double scaleY = 0;
    int pageStep = 0;

private:
    void SetScales(int widthPx, int heightPx);
    void RestoreSaved();

    QPainter* m_dc = nullptr;
    bool m_saved = false;
    QPen m_savedPen;
    QBrush m_savedBrush;
    QFont m_savedFont;
    std::vector<QPoint> m_points; // at least m_room long
    int m_room = 0;
};

