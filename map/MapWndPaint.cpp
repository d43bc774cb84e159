// The map's paint operations: the full composition, the fix-by-fix drawing
// that extends it, automatic scrolling and the automatic start and stop of
// logging at the survey area's border.
#include "MapWnd.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "map/MapContext.h"
#include "map/MapDrawing.h"
#include "map/MapViewLink.h"

#include <cmath>

using namespace mapdraw;

namespace {

// Longitudes up to a full turn either way are accepted. NaN fails every comparison and is
// therefore invalid.
bool ValidPosition(double lon, double lat) { return lon >= -360.0 && lon <= 360.0 && lat >= -90.0 && lat <= 90.0; }

} // namespace

void CMapWnd::BeginPaint(QPainter& painter)
{
    SelectMainSurface(painter);
}

void CMapWnd::EndPaint()
{
    // The pointer refers to a painter local to the caller, so it must be cleared before that
    // painter goes away.
    mainPainter = nullptr;
}

// Takes no lock itself; CentreOnPosition and the paint operations call it with mapLock held.
void CMapWnd::CentreOn(double lon, double lat)
{
    centreLat = lat;
    PanLatitude(0);
    centreLon = lon;
    PanLongitude(0);
}

void CMapWnd::CentreOnPosition(double lon, double lat)
{
    if (!ValidPosition(lon, lat))
        return;
    {
        // The lock covers just the move and is released before RedrawView, because Redraw takes
        // mapLock itself.
        std::lock_guard guard(mapLock);
        CentreOn(lon, lat);
    }
    InvalidateLayers();
    RedrawView();
}

void CMapWnd::ShowWholeEarthUntilFirstFix()
{
    std::lock_guard guard(mapLock);
    // DrawAll returns to this size when the first fix arrives, provided the view is still as tall
    // as the earth.
    firstFixWidthM = viewWidthM;
    firstFixHeightM = viewHeightM;
    SetFullLongitudeExtent();
    SetFullLatitudeExtent();
}

// Composes the picture anew on every call. Without a dc the image is still updated, but the result
// is 0 because nothing was copied out.
int CMapWnd::Redraw(QPainter* dc, void* window)
{
    std::lock_guard guard(mapLock);
    auto* w = static_cast<CMapViewLink*>(window);
    if (!CheckClientRect(w) && !PrepareSurfaces(w))
        return 0;
    {
        // The inner block ends the painter before CopyToContext reads the image.
        QPainter painter(&mainImage);
        BeginPaint(painter);
        FillBackground(painter);
        DrawAll();
        EndPaint();
    }
    if (!dc)
        return 0;
    CopyToContext(dc);
    return 1;
}

// Unlike Redraw, this composes only when CheckClientRect fails. Otherwise the existing image is
// copied as it is, which keeps a plain window repaint cheap.
int CMapWnd::Repaint(QPainter* dc, void* window)
{
    std::lock_guard guard(mapLock);
    auto* w = static_cast<CMapViewLink*>(window);
    if (!CheckClientRect(w)) {
        if (!PrepareSurfaces(w))
            return 0;
        QPainter painter(&mainImage);
        BeginPaint(painter);
        FillBackground(painter);
        DrawAll();
        EndPaint();
    }
    if (!dc)
        return 0;
    CopyToContext(dc);
    return 1;
}

// Draws the background layers, then walks the ring from the newest fix to the oldest for track and
// plots, and puts the marks on last. The caller must hold mapLock and have BeginPaint in effect.
int CMapWnd::DrawAll()
{
    if (!m_ring) {
        // A survey plan has no device: its plan, grid and frame alone.
        UpdateScale();
        DrawSurveyArea();
        DrawWorldOutline();
        DrawGraticule();
        DrawFrameAndStatus();
        DrawLayersAndFlags();
        return 1;
    }
    // This also sets the position from which PreviousFix walks back, so nothing may move the
    // ring's cursor before the loop below.
    SampleRecord* newest = RewindBackward();
    double lon = centreLon, lat = centreLat;
    double fishLon = MISSING_VALUE, fishLat = MISSING_VALUE;
    bool fishUsable = false;
    const int n = newest ? newest->count - extraValueCount : 0;
    if (newest) {
        lon = FixValue(newest, 0);
        lat = FixValue(newest, 1);
        fishLon = FixValue(newest, n);
        fishLat = FixValue(newest, n + 1);
        fishUsable = plotFishPosition && !Missing(fishLon) && !Missing(fishLat);
    }
    if (!ValidPosition(lon, lat))
        return 0;
    UpdateScale();
    // The first fix centres the view before anything is drawn around it. A map
    // drawn before its first fix keeps waiting for it: centring on the map's
    // own centre would leave the boat wherever it shows up.
    const bool firstFix = centreOnFirstFix && newest;
    if (firstFix) {
        // Still as tall as the earth: the boat is shown at the survey's scale.
        if (firstFixHeightM > 0.0 && viewHeightM >= LARGEST_EXTENT) {
            viewWidthM = firstFixWidthM;
            viewHeightM = firstFixHeightM;
            UpdateScale();
        }
        CentreOn(lon, lat);
        centreOnFirstFix = 0;
    }
    if (recentreRequest && autoScroll)
        CentreOn(lon, lat);
    // Cleared even without automatic scrolling; otherwise DrawNewData would ask for a full
    // composition at every fix.
    recentreRequest = 0;

    int x = 0, y = 0, side = 0;
    int code = GeoToScreenClipped(lon, lat, x, y, &side, 0);
    // DrawNewData measures with a margin, this call with none. A fix inside the margin would give
    // code 0 here, so the code found there takes precedence once.
    if (pendingEdgeCode) {
        code = pendingEdgeCode;
        side = pendingEdgeSide;
        pendingEdgeCode = 0;
    }
    if (autoScroll) {
        if (code == -3) {
            CentreOn(lon, lat);
        } else {
            if (code == -2) {
                // On a turned map the view moves half its height towards the side that was left.
                // On an unturned map it is centred on the fix's latitude.
                if (orientation)
                    PanLatitude(side * heightDeg / 2.0);
                else {
                    centreLat = lat;
                    PanLatitude(0);
                }
                // The latitude move can bring the fix into view or leave it beyond the other pair
                // of edges, so the code is worked out again before the longitude test.
                int s = 0;
                code = GeoToScreenClipped(lon, lat, x, y, &s, 0);
                side = s != 0 ? s : side;
            }
            if (code == -1) {
                if (orientation)
                    PanLongitude(side * widthDeg / 2.0);
                else {
                    centreLon = lon;
                    PanLongitude(0);
                }
            }
        }
    }

    DrawSurveyArea();
    DrawWorldOutline();
    DrawGraticule();
    DrawFrameAndStatus();
    DrawLayersAndFlags();

    if (firstFix || centreOnFirstFix)
        return 0; // the track comes with the next composition
    code = GeoToScreenClipped(lon, lat, x, y, nullptr, 0);
    int fishX = 0, fishY = 0;
    if (fishUsable)
        GeoToScreenClipped(fishLon, fishLat, fishX, fishY, nullptr, 0);

    // The newest fix was taken by RewindBackward, so the loop begins with the one before it;
    // DrawGpsMark adds the newest at the end.
    SampleRecord* fix = PreviousFix();
    if (!fix)
        return 1;

    MainPainter p(*this);
    p->setClipRect(QRect(static_cast<int>(mapArea.left), static_cast<int>(mapArea.top),
                         static_cast<int>(mapArea.right - mapArea.left),
                         static_cast<int>(mapArea.bottom - mapArea.top)));
    // The stack line must not connect to a point from the previous picture.
    stackLastValid = 0;
    int enabled[PLOT_COUNT] = {};
    double starts[PLOT_COUNT] = {};
    {
        std::lock_guard plots(plotLock);
        for (int i = 0; i < PLOT_COUNT; ++i) {
            enabled[i] = plotFormulas[i].enabled;
            starts[i] = plotFormulas[i].timeStamp;
        }
    }
    // The newest fix ends the lateral-gradient chain, so its triangle to the
    // fix before is part of the picture too.
    SampleRecord* newerGradient = enabled[PLOT_GRADIENT] && starts[PLOT_GRADIENT] < newest->time ? newest : nullptr;
    // Starting from the newest fix's pixel, consecutive fixes on the same pixel are drawn once.
    int lastX = x, lastY = y;
    int rememberedX = -1, rememberedY = -1, rememberedValid = 0;
    // Value-label replay.
    int labelState = 0;
    double savedValue = lastLabelValue, savedLon = lastLabelLon, savedLat = lastLabelLat, savedTime = lastLabelTime;
    SampleRecord* candidate = nullptr;
    const int capacity = m_ring->GetCapacity();
    bool first = true;
    // The capacity bounds the walk, so it ends even if PreviousFix keeps delivering records.
    for (int visited = 0; fix && visited < capacity; ++visited, fix = PreviousFix()) {
        const int fn = fix->count - extraValueCount;
        int px = 0, py = 0;
        const int fixCode = GeoToScreenClipped(FixValue(fix, 0), FixValue(fix, 1), px, py, nullptr, 0);
        if (fixCode == 0 && (px != lastX || py != lastY)) {
            DrawTrackPoint(px, py, fix->logging);
            DrawGradientNeedle(FixValue(fix, fn + 2), FixValue(fix, fn + 3), FixValue(fix, fn + 4),
                               FixValue(fix, fn + 5));
            lastX = px;
            lastY = py;
        }
        for (int plot = 0; plot < PLOT_COUNT; ++plot) {
            // A plot shows only fixes later than its time stamp.
            if (!enabled[plot] || !(starts[plot] < fix->time))
                continue;
            const int at = plotAtFish[plot] ? fn : 0;
            const double plon = FixValue(fix, at), plat = FixValue(fix, at + 1);
            switch (plot) {
            case PLOT_STACK:
                DrawStackPlot(plon, plat, FixValue(fix, fn + 9), FixValue(fix, fn + 6), FixValue(fix, fn + 8));
                break;
            case PLOT_GRADIENT:
                // The walk runs backwards, so the current fix is the older end and comes first, as
                // DrawLateralGradient expects.
                if (newerGradient)
                    DrawLateralGradient(plon, plat, FixValue(newerGradient, at), FixValue(newerGradient, at + 1),
                                        FixValue(fix, fn + 10), FixValue(newerGradient, fn + 10));
                newerGradient = fix;
                break;
            case PLOT_AMPLITUDE:
                DrawAmplitudePlot(plon, plat, FixValue(fix, fn + 11), FixValue(fix, fn + 7));
                break;
            case PLOT_VALUE: {
                // The replay works backwards from the last label drawn. State 0 looks for its fix,
                // state 1 for the first older fix that passes the thinning test, and state 2
                // places the remaining labels. The saved values are those from before the replay
                // changes anything.
                if (labelState == 0) {
                    savedValue = lastLabelValue;
                    savedLon = lastLabelLon;
                    savedLat = lastLabelLat;
                    savedTime = lastLabelTime;
                }
                // A time of 0 means no label has been drawn yet. Fixes newer than the last label
                // were not labelled when they arrived, so they stay bare.
                if (lastLabelTime == 0.0 || fix->time > lastLabelTime)
                    break;
                const double value = FixValue(fix, fn + 12);
                if (labelState == 0) {
                    if (fix->time == lastLabelTime) {
                        DrawValueLabel(plon, plat, value, 0, 0);
                        labelState = 1;
                    }
                } else if (labelState == 1) {
                    if (DrawValueLabel(plon, plat, value, 1, 1))
                        labelState = 2;
                } else if (Missing(value) || DrawValueLabel(plon, plat, value, 1, 1)) {
                    // When a fix passes the test or has no value, the label goes to candidate, its
                    // neighbour on the newer side.
                    if (candidate) {
                        const int cn = candidate->count - extraValueCount;
                        const int cat = plotAtFish[plot] ? cn : 0;
                        DrawValueLabel(FixValue(candidate, cat), FixValue(candidate, cat + 1),
                                       FixValue(candidate, cn + 12), 0, 0);
                    }
                    // Drawing the candidate made it the reference, so the current fix is put back
                    // as the one that older fixes are compared with.
                    lastLabelLon = plon;
                    lastLabelLat = plat;
                    if (!Missing(value))
                        lastLabelValue = value;
                }
                if (labelState != 0)
                    candidate = fix;
                break;
            }
            default:
                break;
            }
        }
        // The first fix visited is the newest one's neighbour. Its stack point is kept because the
        // walk ends at the oldest fix, while DrawGpsMark has to continue the line from here.
        if (first) {
            rememberedX = stackLastX;
            rememberedY = stackLastY;
            rememberedValid = stackLastValid;
            first = false;
        }
    }
    // The reference must be the latest label again before DrawGpsMark decides whether the newest
    // fix gets one.
    if (labelState != 0) {
        lastLabelValue = savedValue;
        lastLabelLon = savedLon;
        lastLabelLat = savedLat;
        lastLabelTime = savedTime;
    }
    // A first fix without a stack value leaves nothing to continue from.
    stackLastX = rememberedX;
    stackLastY = rememberedY;
    stackLastValid = rememberedValid;
    p->setClipping(false);
    // The saved squares show the previous picture; restoring them would stamp old pixels onto the
    // new one.
    markSaved = 0;
    fishSaved = 0;

    if (code != 0)
        return 1;
    // The previous fix is null because the loop has already drawn the newest lateral-gradient
    // triangle.
    DrawGpsMark(x, y, MISSING_VALUE, MISSING_VALUE, MISSING_VALUE, MISSING_VALUE, 0, newest, nullptr);
    if (fishUsable)
        DrawFishMark(fishX, fishY, MISSING_VALUE, MISSING_VALUE, MISSING_VALUE, MISSING_VALUE, nullptr, nullptr);
    return 1;
}

// ---------------------------------------------------------------- automatic logging

void CMapWnd::RequestAutoLogging(int start)
{
    // One request at a time: later fixes see it pending until the UI thread ran it.
    int expected = 0;
    // Pending holds 0 for none, 1 for start and 2 for stop. The exchange succeeds only from 0, so
    // further fixes cannot queue a second request.
    if (!autoLogPending.compare_exchange_strong(expected, start ? 1 : 2))
        return;
    const int reset = start && autoLogResetInterpolator && autoLogSource == 0 ? 1 : 0;
    std::weak_ptr<int> alive = aliveToken;
    GetMapContext().PostUiCall([this, alive, start, reset] {
        // The map is destroyed on this thread: alive cannot expire meanwhile.
        if (alive.expired())
            return;
        GetMapContext().RunAutoLogging(start, reset);
        // Released after the request ran, so the next check sees the resulting logging state.
        autoLogPending.store(0);
    });
}

void CMapWnd::CheckAutoLogging(SampleRecord* fix, int n)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!autoLogEnabled || IsPlaybackMode() || !survey)
        return;
    // Source 1 tests the fish's position, any other source the boat's. A missing position changes
    // nothing.
    const int at = autoLogSource == 1 ? n : 0;
    const double lon = FixValue(fix, at), lat = FixValue(fix, at + 1);
    if (Missing(lon) || Missing(lat))
        return;
    const size_t count = std::min(surveyAreaLons.size(), surveyAreaLats.size());
    const int inside = PointInPolygon(static_cast<int>(count), surveyAreaLons.data(), surveyAreaLats.data(), lon, lat);
    // A request is made only when the state differs from what the position asks for, so staying on
    // one side of the border causes none.
    const int logging = survey->IsLogging();
    if (inside && !logging)
        RequestAutoLogging(1);
    else if (!inside && logging)
        RequestAutoLogging(0);
}

// ---------------------------------------------------------------- incremental drawing

int CMapWnd::DrawNewData(QPainter* dc, void* window)
{
    std::lock_guard guard(mapLock);
    auto* w = static_cast<CMapViewLink*>(window);
    SampleRecord* fix = m_ring ? GetCursorRecord() : nullptr;
    if (!fix)
        return 0;
    SampleRecord* before = PeekBeforeCursor();
    double mobLon = 0, mobLat = 0;
    const bool mob = GetMapContext().GetManOverBoardPosition(mobLon, mobLat) == 1;
    const int n = fix->count - extraValueCount;
    // With n of 6 or less, index 6 would already be in the fish and computed values, so the speed
    // is taken as 0.
    const double speed = n > 6 ? FixValue(fix, 6) : 0.0;
    const double lon = FixValue(fix, 0), lat = FixValue(fix, 1);
    if (!ValidPosition(lon, lat))
        return 0;
    const double fishLon = FixValue(fix, n), fishLat = FixValue(fix, n + 1);
    const bool fishDrawn = plotFishPosition && !Missing(fishLon) && !Missing(fishLat);

    // Placed before the early returns below, so that a fix which leads to a full composition is
    // still checked against the area.
    CheckAutoLogging(fix, n);

    bool rebuild = false;
    if (!CheckClientRect(w)) {
        if (!PrepareSurfaces(w))
            return 0;
        rebuild = true;
    }
    QPainter painter(&mainImage);
    BeginPaint(painter);
    // Declared after painter and so destroyed before it: every early return clears mainPainter
    // while the painter still exists.
    struct EndGuard
    {
        CMapWnd* map;
        ~EndGuard() { map->EndPaint(); }
    } endGuard{this};
    if (rebuild)
        FillBackground(painter);

    UpdateScale();
    if (recentreRequest)
        rebuild = true;

    const ProcessDefaults& defaults = GetProcessDefaults();
    const int marginSetting = std::abs(defaults.autoScrollMargin);
    const int margin = !defaults.routeUp || orientation == 2 ? marginSetting : 0;
    int x = 0, y = 0, side = 0;
    const int code = GeoToScreenClipped(lon, lat, x, y, &side, margin);
    // One fix past the margin only notes its side. The next on the same side stores the code for
    // DrawAll, and a fix back inside clears both.
    if (marginSetting != 0) {
        if (side == 0) {
            pendingEdgeSide = 0;
            pendingEdgeCode = 0;
        } else if (side == pendingEdgeSide) {
            pendingEdgeCode = code;
        } else if (pendingEdgeSide == 0) {
            pendingEdgeSide = side;
        }
    }
    int fx = 0, fy = 0, mx = 0, my = 0;
    if (fishDrawn)
        GeoToScreenClipped(fishLon, fishLat, fx, fy, nullptr, 0);
    if (mob)
        GeoToScreenClipped(mobLon, mobLat, mx, my, nullptr, 0);

    bool hidden = false;
    if (autoScroll) {
        // Scrolling moves the whole background, which a single added fix cannot show.
        if (code != 0)
            rebuild = true;
    } else if (code != 0 && !mob) {
        hidden = true;
    }

    if (orientation == 1) {
        double heading = 0.0;
        if (CDeviceArray* survey = GetOpenSurvey())
            heading = survey->GetGpsAndGyroHeading(nullptr, nullptr);
        if (heading == 9999.0 || !std::isfinite(heading))
            heading = 0.0;
        // Above -360 and at most 0, as the rotation expects it.
        heading = std::fmod(heading, 360.0);
        if (heading > 0.0)
            heading -= 360.0;
        SetOrientation(1, heading);
        rebuild = true;
    }

    // A wrapped ring is full; before that the write index is the number of fixes.
    const int stored = m_ring->IsWrapped() ? m_ring->GetCapacity() : m_ring->GetWrite();
    if (centreOnFirstFix || stored <= 1 || rebuild)
        return 0;

    const double gLon = FixValue(fix, n + 2), gLat = FixValue(fix, n + 3), gEast = FixValue(fix, n + 4),
                 gNorth = FixValue(fix, n + 5);
    // Closer than the diagonal the two squares could overlap, so the fish mark is left out and
    // DrawGpsMark draws the needle and the fish plots.
    const bool fishNow = fishDrawn && std::hypot(x - fx, y - fy) >= indicatorDiagonal;
    double cog = 0, compass = 99999.0;
    GetSurveyCourses(cog, compass);
    // Both courses are made relative to the turned map. The marker 99999.0 must stay exact to
    // remain recognisable, so it is not shifted.
    if (cog != 99999.0)
        cog -= rotationDeg;
    if (compass != 99999.0)
        compass -= rotationDeg;
    // Off the map, the marks are lifted from their old places and not drawn again.
    if (hidden) {
        DrawPredictors(x, y, cog, compass, speed, 1);
        RestoreUnderGpsMark();
        if (fishDrawn)
            RestoreUnderFishMark();
    } else {
        DrawPredictors(x, y, cog, compass, speed, 1);
        if (mob)
            DrawMobLine(1, 0, 0, 0, 0);
        DrawGpsMark(x, y, gLon, gLat, gEast, gNorth, fishNow ? 0 : 1, fix, before);
        if (fishNow)
            DrawFishMark(fx, fy, gLon, gLat, gEast, gNorth, fix, before);
        DrawPredictors(x, y, cog, compass, speed, 0);
    }
    if (mob)
        DrawMobLine(hidden ? 1 : 0, x, y, mx, my);
    // The painter has to end before the image is copied. The guard calls EndPaint once more on
    // leaving, which only clears the pointer again.
    EndPaint();
    painter.end();
    if (!dc)
        return 0;
    CopyToContext(dc);
    return 1;
}
