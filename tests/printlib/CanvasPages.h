/*
 * Stands in for a real output device by overriding CMagPage's canvas methods, so tests can check
 * drawing as numbers or as pixels. Both pages take coordinates in page millimetres and share one
 * point protocol: AllocPoints sizes a buffer, SetPoint fills it by index and DrawPoints joins the
 * first n points. Strokes and ContainsStrokes build on the recording page: the first draws a text
 * alone to get its lines, the second looks for such lines in a larger drawing.
 */
#pragma once
// Pages that draw: one records every canvas operation, one paints into a QImage
// at a given resolution (page millimetres to pixels).
#include "printlib/MagPage.h"

#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <cmath>
#include <string>
#include <vector>

struct RecordedLine
{
    double x1, y1, x2, y2;
};

// Coordinates computed along different paths can differ in the last bits, so ends within 1e-9
// count as equal. Direction matters: a line drawn from its other end is a different one.
inline bool operator==(const RecordedLine& a, const RecordedLine& b)
{
    auto near = [](double u, double v) { return std::abs(u - v) < 1e-9; };
    return near(a.x1, b.x1) && near(a.y1, b.y1) && near(a.x2, b.x2) && near(a.y2, b.y2);
}

struct RecordedOp
{
    std::string op; // "line", "polyline", "polygon", "pen", "brush", "clip", "unclip"
    std::vector<double> v;
};

class CRecordingPage : public CMagPage
{
public:
    CRecordingPage(double w = 210, double h = 297) : CMagPage(w, h) {}
    void Line(double x1, double y1, double x2, double y2) override
    {
        lines.push_back({x1, y1, x2, y2});
        ops.push_back({"line", {x1, y1, x2, y2}});
    }
    // The count is of doubles, not points: a triangle comes with count 6.
    void Polygon(const double* xy, int count, int) override { ops.push_back({"polygon", {xy, xy + count}}); }
    void Polyline(const double* xy, int count) override { ops.push_back({"polyline", {xy, xy + count}}); }
    int AllocPoints(int n) override
    {
        points.assign(2 * std::max(n, 0), 0.0);
        return 1;
    }
    void SetPoint(double x, double y, int i) override
    {
        // An index outside the allocated points is dropped: after AllocPoints(3) the buffer holds
        // 6 doubles, so index 2 writes elements 4 and 5 and index 3 is ignored.
        if (i >= 0 && 2 * i + 1 < static_cast<int>(points.size()))
            points[2 * i] = x, points[2 * i + 1] = y;
    }
    void DrawPoints(int n) override
    {
        if (n >= 2 && 2 * n <= static_cast<int>(points.size()))
            polylines.emplace_back(points.begin(), points.begin() + 2 * n);
        // Recorded even when n is too small or too large to give a polyline, so ops shows the call
        // and polylines the shape.
        ops.push_back({"points", {double(n)}});
    }
    void SelectPen(int style, double width, int r, int g, int b) override
    {
        ops.push_back({"pen", {double(style), width, double(r), double(g), double(b)}});
    }
    void SelectBrush(int r, int g, int b) override { ops.push_back({"brush", {double(r), double(g), double(b)}}); }
    void SetClipRect(double l, double t, double r, double b) override { ops.push_back({"clip", {l, t, r, b}}); }
    void ResetClip() override { ops.push_back({"unclip", {}}); }
    void DrawMarker(double x, double y, double size, int symbol) override
    {
        markers.push_back({x, y, size, double(symbol)});
    }

    std::vector<RecordedLine> lines;
    std::vector<std::vector<double>> markers;
    std::vector<RecordedOp> ops;
    std::vector<double> points;
    std::vector<std::vector<double>> polylines;
};

class CImagePage : public CMagPage
{
public:
    // The painter stays open on the image for the life of the page, so the image must outlive it.
    CImagePage(QImage* image, double pixelsPerMm, double w = 210, double h = 297)
        : CMagPage(w, h), m_k(pixelsPerMm), m_painter(image)
    {
        // Without smoothing, pixels take the pen or brush colour itself and not a blend with the
        // background.
        m_painter.setRenderHint(QPainter::Antialiasing, false);
    }
    void Line(double x1, double y1, double x2, double y2) override
    {
        m_painter.drawLine(QPointF(x1 * m_k, y1 * m_k), QPointF(x2 * m_k, y2 * m_k));
    }
    void Polygon(const double* xy, int count, int) override
    {
        m_painter.setBrush(m_brush);
        m_painter.drawPolygon(Scaled(xy, count));
    }
    void Polyline(const double* xy, int count) override { m_painter.drawPolyline(Scaled(xy, count)); }
    int AllocPoints(int n) override
    {
        m_points.assign(2 * std::max(n, 0), 0.0);
        return 1;
    }
    void SetPoint(double x, double y, int i) override
    {
        if (i >= 0 && 2 * i + 1 < static_cast<int>(m_points.size()))
            m_points[2 * i] = x, m_points[2 * i + 1] = y;
    }
    void DrawPoints(int n) override
    {
        if (n >= 2 && 2 * n <= static_cast<int>(m_points.size()))
            Polyline(m_points.data(), 2 * n);
    }
    void SelectPen(int, double width, int r, int g, int b) override
    {
        QPen pen(QColor(r, g, b));
        pen.setWidthF(width * m_k);
        m_painter.setPen(pen);
    }
    void SelectBrush(int r, int g, int b) override { m_brush = QColor(r, g, b); }
    void SetClipRect(double l, double t, double r, double b) override
    {
        // Edges become origin and size: at 4 pixels per mm, l 10 and r 30 give x 40 and width 80.
        m_painter.setClipRect(QRectF(l * m_k, t * m_k, (r - l) * m_k, (b - t) * m_k));
    }
    void ResetClip() override { m_painter.setClipping(false); }

private:
    QPolygonF Scaled(const double* xy, int count) const
    {
        QPolygonF p;
        for (int i = 0; i + 1 < count; i += 2)
            p << QPointF(xy[i] * m_k, xy[i + 1] * m_k);
        return p;
    }
    double m_k;
    QPainter m_painter;
    QColor m_brush = Qt::white;
    std::vector<double> m_points;
};

// The strokes a text makes in a box: what a label drawn there must equal.
inline std::vector<RecordedLine> Strokes(const char* text, double x1, double y1, double x2, double y2, int fit = 0,
                                         int align = -1, double scale = 1)
{
    CRecordingPage page;
    page.DrawStrokeText(text, x1, y1, x2, y2, fit, align, scale, 0);
    return page.lines;
}

// True when the lines contain the run of strokes.
inline bool ContainsStrokes(const std::vector<RecordedLine>& lines, const std::vector<RecordedLine>& run)
{
    // A text that made no strokes would match anywhere, so it counts as not found.
    if (run.empty())
        return false;
    // Adding to i instead of subtracting the sizes keeps the unsigned bound right when the run is
    // longer than the lines.
    for (std::size_t i = 0; i + run.size() <= lines.size(); ++i)
        if (std::equal(run.begin(), run.end(), lines.begin() + i))
            return true;
    return false;
}
