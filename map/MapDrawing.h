#pragma once
// Helpers shared by the map's drawing files (not for other folders).
#include "devices/Sample.h"
#include "map/MapWnd.h"

#include <QColor>
#include <QPainter>
#include <QPen>

#include <memory>

namespace mapdraw {

inline QColor Colour(COLORREF c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

inline bool Missing(double v) { return v == MISSING_VALUE; }

// A solid pen; width 0 is one pixel whatever the scale.
inline QPen SolidPen(COLORREF c, int width)
{
    QPen pen(Colour(c));
    pen.setWidth(std::max(0, width));
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

// A pen with a dash pattern given in pixels (Qt counts dashes in pen widths).
QPen DashedPen(COLORREF c, int width, const double* pattern, int count);

// The value at index i of a fix, MISSING_VALUE past its end.
double FixValue(const SampleRecord* fix, int i);

} // namespace mapdraw

// The painter of the main surface: the one of the running paint operation
// (its state saved and restored around the caller), else a new one for the
// caller's duration. Empty when the surface does not exist.
class MainPainter
{
public:
    explicit MainPainter(CMapWnd& map);
    ~MainPainter();
    MainPainter(const MainPainter&) = delete;
    MainPainter& operator=(const MainPainter&) = delete;
    explicit operator bool() const { return m_painter != nullptr; }
    QPainter& operator*() { return *m_painter; }
    QPainter* operator->() { return m_painter; }

private:
    CMapWnd& m_map;
    std::unique_ptr<QPainter> m_own;
    QPainter* m_painter = nullptr;
};
