// The map's polygon layers (plan layers, survey routes, the active route's
// run-in line) and the user flags drawn over them.
#include "MapWnd.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "map/MapContext.h"
#include "map/MapDrawing.h"
#include "map/MapSymbols.h"
#include "platform/ui/FontTable.h"
#include "platform/ui/StringDecode.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

using namespace mapdraw;

namespace {

// The pen values a segment asks for, comparable so that the painter's pen is replaced just when
// something differs.
struct PenState
{
    COLORREF colour = 0;
    int width = 0;
    int style = 0;
    bool operator==(const PenState&) const = default;
};

QPen LayerPen(const PenState& s)
{
    QPen pen = SolidPen(s.colour, s.width);
    // Style 2 is dotted and 1 is dashed; any other number keeps the solid line.
    if (s.style == 2)
        pen.setStyle(Qt::DotLine);
    else if (s.style == 1)
        pen.setStyle(Qt::DashLine);
    return pen;
}

void DrawIconCentred(QPainter& p, int id, int x, int y)
{
    const QImage& icon = GetMapIcon(id);
    // The offset of 16 centres a 32 pixel icon on the point. A null image is skipped.
    if (!icon.isNull())
        p.drawImage(x - 16, y - 16, icon);
}

} // namespace

// Draws the layers in list order and the flags on top. Returns 0 when the surfaces or the painter
// are not ready, and 1 otherwise, even with nothing to draw.
int CMapWnd::DrawLayersAndFlags()
{
    if (!surfacesReady.load())
        return 0;
    MainPainter p(*this);
    if (!p)
        return 0;
    p->setClipRect(QRect(static_cast<int>(mapArea.left), static_cast<int>(mapArea.top),
                         static_cast<int>(mapArea.right - mapArea.left),
                         static_cast<int>(mapArea.bottom - mapArea.top)));
    const PenState defaultPen{userMapColour, 0, 0};
    PenState current = defaultPen;
    p->setPen(LayerPen(current));

    // Route labels: a ground size when the routes dialog scales them.
    const MapAnnotationScaling scaling = GetMapContext().GetAnnotationScaling();
    const double k = 1.0; // square pixels
    int height = static_cast<int>(k * 12);
    // A metresPerPixel close to zero would blow up the division, so labels then keep 12 pixels.
    // Otherwise a 50 m label at 2 m per pixel is 25 pixels high before the limits are applied.
    if (scaling.on && std::fabs(metresPerPixel) >= 0.00001) {
        const double h = scaling.sizeM / metresPerPixel;
        // Limited before the cast, since converting a double too large for int is undefined. The
        // later floor of 1 is there because setPixelSize needs a positive size.
        height = static_cast<int>(std::clamp(h, -1e6, 1e6));
        if (height < k * scaling.minPixels)
            height = static_cast<int>(k * scaling.minPixels);
        else if (height > k * scaling.maxPixels)
            height = static_cast<int>(k * scaling.maxPixels);
        height = std::max(1, height);
    }
    QFont labelFont = MakeMappedFont("Arial", 10);
    labelFont.setPixelSize(height);
    labelFont.setWeight(QFont::DemiBold);
    p->setFont(labelFont);
    p->setBackgroundMode(Qt::TransparentMode);

    for (const auto& layer : polygonLayers) {
        if (!layer || layer->points.empty())
            continue;
        // Reset for each layer so that the last point of one is not joined to the first of the
        // next. A point that cannot be projected clears it too, leaving a gap instead of a line
        // across it.
        bool previousDrawable = false;
        double previousX = 0, previousY = 0;
        const size_t count = layer->points.size();
        for (size_t i = 0; i < count; ++i) {
            const CGpsPoint& point = *layer->points[i];
            double x = 0, y = 0;
            if (!GeoToScreenExact(point.longitude, point.latitude, x, y)) {
                previousDrawable = false;
                continue;
            }
            const int ix = static_cast<int>(std::clamp(x, -1e6, 1e6)), iy = static_cast<int>(std::clamp(y, -1e6, 1e6));
            if (layer->kind == CPolygone::KIND_ROUTE) {
                // A route with one point gets both icons, and an end that cannot be projected gets
                // none.
                if (i == 0)
                    DrawIconCentred(*p, ICON_ROUTE_START, ix, iy);
                if (i == count - 1)
                    DrawIconCentred(*p, ICON_ROUTE_END, ix, iy);
            }
            QPoint a, b;
            // Clipping works on the unrounded positions, not on ix and iy, whose limiting would
            // change the slope of a segment with a far endpoint.
            if (previousDrawable && ClipSegmentToView({previousX, previousY}, {x, y}, a, b, mapArea)) {
                // A segment takes the pen of the point it ends at, so the first point's pen draws
                // no line.
                const PenState wanted = point.hasPen ? PenState{point.penColour, point.penWidth, point.penStyle}
                                                     : defaultPen;
                if (!(wanted == current)) {
                    current = wanted;
                    p->setPen(LayerPen(current));
                }
                p->drawLine(a, b);
            }
            if (!point.label.empty()) {
                // The text colour is set behind the back of current, so the pen must be put back
                // or the next comparison would trust a pen the painter no longer has.
                const QPen keep = p->pen();
                p->setPen(Colour(point.hasPen ? point.penColour : userMapColour));
                p->drawText(ix, iy, DecodeCoreText(point.label));
                p->setPen(keep);
            }
            previousDrawable = true;
            previousX = x;
            previousY = y;
        }
    }

    // The user flags.
    std::vector<MapFlag> flags;
    MapFlagStyle style;
    if (GetMapContext().GetUserFlags(flags, style) && !flags.empty()) {
        // The size is held in tenths of a point, so 105 means 10.5.
        QFont font = MakeMappedFont(style.face, style.pointSize / 10.0);
        // The weight is rounded down to a multiple of 10, 455 giving 450, and kept within 100 to
        // 900.
        font.setWeight(static_cast<QFont::Weight>(std::clamp(style.weight / 10 * 10, 100, 900)));
        font.setItalic(style.italic != 0);
        p->setFont(font);
        const QPen markPen = SolidPen(style.markColour, 0);
        for (const MapFlag& flag : flags) {
            double fx = 0, fy = 0;
            if (!GeoToScreenExact(flag.lon, flag.lat, fx, fy))
                continue;
            const int x = static_cast<int>(std::clamp(fx, -1e6, 1e6)), y = static_cast<int>(std::clamp(fy, -1e6, 1e6));
            // Handled before the bounds test, so an icon whose centre is just outside still shows
            // its part inside the clip rectangle. This kind draws no name.
            if (flag.kind == 3) {
                DrawIconCentred(*p, ICON_MOB_FLAG, x, y);
                continue;
            }
            if (!(x >= mapArea.left && x <= mapArea.right && y >= mapArea.top && y <= mapArea.bottom))
                continue;
            p->setPen(markPen);
            p->drawLine(x - 5, y - 5, x + 5, y + 5);
            p->drawLine(x - 5, y + 5, x + 5, y - 5);
            if (style.showNames && !flag.name.empty()) {
                p->setPen(Colour(style.labelColour));
                // Bottom-aligned: the text's bottom-left corner at (x + 5, y - 2).
                const QFontMetrics fm(font, &mainImage);
                // drawText places the baseline, so the descent is taken off to lift the letters'
                // lower edge to the wanted row.
                p->drawText(x + 5, y - 2 - fm.descent(), DecodeCoreText(flag.name));
            }
        }
    }
    return 1;
}

// Erases the layers of this kind together with any null entries. Removing plans also forgets the
// survey area, but userMapEnabled is cleared just when no layer of another kind is left.
int CMapWnd::RemoveLayers(int kind)
{
    std::lock_guard guard(mapLock);
    polygonLayers.erase(std::remove_if(polygonLayers.begin(), polygonLayers.end(),
                                       [kind](const auto& l) { return !l || l->kind == kind; }),
                        polygonLayers.end());
    if (kind == CPolygone::KIND_PLAN) {
        surveyAreaLons.clear();
        surveyAreaLats.clear();
        if (polygonLayers.empty())
            userMapEnabled = 0;
    }
    return 1;
}

namespace {

std::unique_ptr<CPolygone> MakeRouteLayer(int kind, const std::vector<double>& lons, const std::vector<double>& lats,
                                          COLORREF colour, int width, int style, const std::string& name)
{
    auto layer = std::make_unique<CPolygone>(kind);
    // Unpaired values at the end of the longer list are dropped. With no pairs the layer stays
    // empty, and drawing passes over it.
    const size_t n = std::min(lons.size(), lats.size());
    for (size_t i = 0; i < n; ++i) {
        CGpsPoint& pt = layer->Add(lons[i], lats[i]);
        pt.hasPen = 1;
        pt.penColour = colour;
        pt.penWidth = width;
        pt.penStyle = style;
        // The name goes on both ends of the route, or once when it has a single point.
        if (i == 0 || i == n - 1)
            pt.label = name;
    }
    return layer;
}

} // namespace

// Replaces the route and run-in layers with fresh ones from the open survey, and returns 0 without
// touching them if there is none. mapLock is held throughout and taken again by RemoveLayers. Plan
// layers keep their place at the front, so routes are drawn over them and the run-in last.
int CMapWnd::RebuildRouteLayer(int centre)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return 0;
    std::lock_guard guard(mapLock);
    // One copy under one survey lock: walking the survey's own cursor across
    // many locked calls would skip or repeat routes copied back meanwhile.
    CSurveyLines routes;
    survey->LockedGetLines(routes);
    RemoveLayers(CPolygone::KIND_ROUTE);
    RemoveLayers(CPolygone::KIND_ACTIVE_RUN_IN);
    double sumLon = 0, sumLat = 0;
    long long summed = 0;
    routes.Rewind();
    // Nothing else in the loop moves the cursor, so it ends because GetRoutePen does, also for a
    // route that is skipped.
    while (routes.cursor != routes.routesByName.end()) {
        COLORREF colour = 0;
        int width = 0, style = 0;
        std::vector<double> lons, lats;
        std::string name;
        // A route of an unknown state answers -1 like the end: skip it alone.
        if (routes.GetRoutePen(colour, width, style, lons, lats, name) != 0)
            continue;
        // The new centre is the mean of all route points, so a route with many points pulls it
        // harder than one with two.
        if (centre)
            for (size_t i = 0; i < std::min(lons.size(), lats.size()); ++i) {
                sumLon += lons[i];
                sumLat += lats[i];
                ++summed;
            }
        polygonLayers.push_back(MakeRouteLayer(CPolygone::KIND_ROUTE, lons, lats, colour, width, style, name));
    }
    COLORREF colour = 0;
    int width = 0, style = 0;
    std::vector<double> lons, lats;
    std::string name;
    // The pen returned here is not used: the run-in is drawn dotted, with width 0, in the survey's
    // active colour.
    if (routes.GetActiveRoutePolyline(-1.0, colour, width, style, lons, lats, name) == 0 && !lons.empty())
        polygonLayers.push_back(
            MakeRouteLayer(CPolygone::KIND_ACTIVE_RUN_IN, lons, lats, routes.activeColour, 0, 2, name));
    // Without any summed point the centre stays as it was, which also avoids a division by zero.
    if (centre && summed > 0) {
        centreLon = sumLon / summed;
        centreLat = sumLat / summed;
    }
    return 1;
}
