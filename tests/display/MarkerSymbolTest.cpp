// Marker symbols through a painter that records what is drawn.
#include "platform/ui/MarkerSymbol.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Lets DrawMarkerSymbol paint into an engine that keeps line segments in a list and merely counts
// other shapes, so symbols are checked without looking at pixels. Draw opens a painter on a
// device, paints one symbol centred on (50, 60) and returns the engine held inside that device.
// Nothing resets the list or the count, so each check uses a fresh device.
class RecordingEngine : public QPaintEngine
{
public:
    std::vector<QLine> lines;
    int shapes = 0; // ellipses, polygons, rectangles, arcs (as paths)
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    Type type() const override { return User; }
    void drawLines(const QLine* l, int n) override { lines.insert(lines.end(), l, l + n); }
    // Rounds to whole points, so both overloads fill the same list.
    void drawLines(const QLineF* l, int n) override
    {
        for (int i = 0; i < n; ++i)
            lines.push_back(l[i].toLine());
    }
    void drawEllipse(const QRectF&) override { ++shapes; }
    void drawEllipse(const QRect&) override { ++shapes; }
    void drawRects(const QRect*, int n) override { shapes += n; }
    void drawRects(const QRectF*, int n) override { shapes += n; }
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override { ++shapes; }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++shapes; }
    void drawPath(const QPainterPath&) override { ++shapes; }
};

class RecordingDevice : public QPaintDevice
{
public:
    // Mutable because paintEngine() is const yet must hand out a pointer to a non-const engine.
    mutable RecordingEngine engine;
    QPaintEngine* paintEngine() const override { return &engine; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
        case PdmHeight: return 200;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        // Qt divides this metric by the same scale factor, so the ratio comes out as 1.
        case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }
};

// The result refers into dev, so dev must outlive it.
RecordingEngine& Draw(RecordingDevice& dev, unsigned type, int size)
{
    QPainter p(&dev);
    DrawMarkerSymbol(&p, 50, 60, type, size);
    p.end();
    return dev.engine;
}

} // namespace

TEST(MarkerSymbol, CrossArmsAndTypesOutsideTheTable)
{
    RecordingDevice cross;
    const auto& lines = Draw(cross, 2, 10).lines;
    ASSERT_EQ(lines.size(), 2u);
    // The arms reach 7 each way, 50 ± 7 and 60 ± 7, which puts each tip about 9.9 from the centre
    // for size 10.
    EXPECT_EQ(lines[0], QLine(57, 53, 43, 67));
    EXPECT_EQ(lines[1], QLine(43, 53, 57, 67));

    // 0 and 12 lie just outside the types 1 to 11 that draw something.
    for (unsigned type : {0u, 12u}) {
        RecordingDevice none;
        Draw(none, type, 10);
        EXPECT_TRUE(none.engine.lines.empty() && none.engine.shapes == 0) << type;
    }
}

TEST(MarkerSymbol, EveryTypeDrawsItsShapeEvenAtSizeZero)
{
    struct Case
    {
        unsigned type;
        size_t lines;
        int shapes;
    } cases[] = {{1, 2, 0}, {2, 2, 0}, {3, 3, 0}, {4, 0, 1}, {5, 3, 0}, {6, 4, 0},
                 {7, 4, 0}, {8, 0, 1}, {9, 0, 1}, {10, 0, 1}, {11, 0, 1}};
    for (int size : {6, 0})
        for (const Case& c : cases) {
            RecordingDevice dev;
            Draw(dev, c.type, size);
            EXPECT_EQ(dev.engine.lines.size(), c.lines) << c.type << " size " << size;
            EXPECT_EQ(dev.engine.shapes, c.shapes) << c.type << " size " << size;
            // With no size each line shrinks to the centre but must still be issued, so the counts
            // above stay the same.
            if (size == 0) {
                for (const QLine& l : dev.engine.lines)
                    EXPECT_EQ(l, QLine(50, 60, 50, 60)) << c.type; // a point
            }
        }
    // the plus spans the half-width both ways
    RecordingDevice plus;
    const auto& l = Draw(plus, 1, 6).lines;
    EXPECT_EQ(l[0], QLine(44, 60, 56, 60));
    EXPECT_EQ(l[1], QLine(50, 54, 50, 66));
}
