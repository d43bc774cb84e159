#pragma once
// A view of a fixed size, a map context with test outlines, flags and a
// recorder for the automatic logging, and a map on a GPS-like device that
// takes fixes the way the view's drawing thread hands them over.
#include "MapTestSupport.h"

#include "map/MapContext.h"
#include "map/MapViewLink.h"
#include "map/MapWnd.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <vector>

namespace maptest {

struct SizedView : CMapViewLink
{
    int width, height;
    int redraws = 0;
    QImage shown;
    std::recursive_mutex drawLock;
    SizedView(int w, int h) : width(w), height(h) {}
    void RedrawView() override { ++redraws; }
    std::recursive_mutex& GetDrawLock() override { return drawLock; }
    bool IsWindowAlive() const override { return true; }
    bool HasDocument() const override { return true; }
    void SetDocumentTitle(const std::string&) override {}
    void CloseFrame() override {}
    bool GetScreenRect(WndRect&) const override { return false; }
    bool GetFramePlacement(WindowPlacementRecord&) const override { return false; }
    bool ApplyFramePlacement(const WindowPlacementRecord&) override { return false; }
    bool GetClientRect(WndRect& r) const override
    {
        r = {0, 0, width, height};
        return true;
    }
    void ShowPicture(const QImage& picture) override { shown = picture; }
};

struct DrawContext : CMapContext
{
    // One segment from the centre to the bow: where the mark points is plain.
    std::vector<double> outline{0, 0, 0, 1};
    std::vector<MapFlag> flags;
    MapFlagStyle style;
    int mob = 0;
    double mobLon = 0, mobLat = 0;
    std::vector<std::pair<int, int>> logging; // (start, resetEngine)
    CDeviceArray* survey = nullptr;

    DrawContext() { SetMapContext(this); }
    ~DrawContext() override { SetMapContext(nullptr); }
    std::vector<double> GetVehicleOutline(int) const override { return outline; }
    int GetManOverBoardPosition(double& lon, double& lat) const override
    {
        lon = mobLon;
        lat = mobLat;
        return mob;
    }
    int GetUserFlags(std::vector<MapFlag>& f, MapFlagStyle& s) const override
    {
        f = flags;
        s = style;
        return flags.empty() ? 0 : 1;
    }
    void GetBitmapSize(int& autoSize, int& w, int& h) const override
    {
        autoSize = 0;
        w = 400;
        h = 300;
    }
    void RunAutoLogging(int start, int reset) override
    {
        logging.push_back({start, reset});
        if (survey)
            survey->m_logging = start;
    }
};

// A map whose GPS mark heading the test sets.
class HeadingMap : public CMapWnd
{
public:
    double heading = 0.0;
    double GetMarkHeading() override { return heading; }
    void GetSurveyCourses(double& cog, double& compass) override
    {
        cog = heading;
        compass = 99999.0;
    }
};

// A map on a two-channel GPS device of an open survey, shown in a view.
struct DrawnTrack
{
    OpenSurvey open;
    CPlotDevice* gps;
    HeadingMap* map = new HeadingMap;
    SizedView view;
    QImage window;
    double time = 1000.0;

    explicit DrawnTrack(int w = 300, int h = 200, int maxSamples = 32)
        : gps(open.Add("GPS", 2, maxSamples)), view(w, h), window(w, h, QImage::Format_RGB32)
    {
        gps->GetDisplays().Add(map);
        map->Attach(gps);
        map->SetView(&view);
        window.fill(Qt::gray);
    }
    ~DrawnTrack() { map->SetView(nullptr); }
    // One fix into the ring, taken in and made the fix to draw.
    void Push(double lon, double lat, std::vector<double> extra = {})
    {
        SampleRecord s;
        std::vector<double> v{lon, lat};
        v.insert(v.end(), extra.begin(), extra.end());
        s.Init(static_cast<int>(v.size()));
        for (size_t i = 0; i < v.size(); ++i)
            s.values[i] = v[i];
        s.time = time += 1000.0;
        map->GetRing()->Push(s);
        map->AddFix();
        map->SnapshotNewest();
        map->NextFix();
    }
    int DrawNew()
    {
        QPainter p(&window);
        return map->DrawNewData(&p, &view);
    }
    int Redraw()
    {
        map->SnapshotNewest();
        QPainter p(&window);
        return map->Redraw(&p, &view);
    }
    QRgb At(int x, int y) const { return map->GetMainImage().pixel(x, y) & 0xFFFFFF; }
};

} // namespace maptest
