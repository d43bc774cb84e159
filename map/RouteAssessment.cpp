/*
 * Projects the planned routes and the fixes from recorded GPS files onto one plane centred on the
 * routes, notes how far along each route the fixes within the swath lie, and judges a route by the
 * largest gap between those positions. The files are gone through twice, first for their sizes and
 * then for their sentences, so that progress can be a share of the total. The set is changed only
 * after the reading ends.
 */
#include "map/RouteAssessment.h"

#include "instruments/gps/GpsSentence.h"
#include "interpolator/geodesy/Utm.h"
#include "map/SurveyLines.h"
#include "platform/Trace.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace {

// A count rather than a flag, so overlapping runs keep it above zero until the last one ends.
std::atomic<int> g_running{0};

struct RunningMark
{
    RunningMark() { ++g_running; }
    ~RunningMark() { --g_running; }
};

double WrapLongitude(double lon)
{
    lon = std::fmod(lon + 180.0, 360.0);
    // fmod keeps the sign of its argument: -190 gives -10 here, is raised to 350 and returns as
    // 170.
    if (lon < 0.0)
        lon += 360.0;
    return lon - 180.0;
}

// A route in the plane: u is the unit vector from start to end, n its normal, and positions the
// distances of the counted fixes along u from the start.
struct RouteRecord
{
    double sx = 0, sy = 0, ex = 0, ey = 0;
    double ux = 0, uy = 0, nx = 0, ny = 0;
    double length = 0;
    std::string name;
    std::vector<double> positions;
};

constexpr std::size_t LINE_LIMIT = 4095;

// Lines of at most LINE_LIMIT bytes, as a fixed read buffer delivers them:
// a longer line arrives in pieces.
bool ReadPiece(std::istream& in, std::string& piece)
{
    piece.clear();
    char c;
    while (piece.size() < LINE_LIMIT && in.get(c)) {
        // The line feed is kept, so the piece sizes add up to the file sizes the percentage is
        // measured against.
        piece.push_back(c);
        if (c == '\n')
            return true;
    }
    return !piece.empty();
}

} // namespace

bool IsRouteAssessmentRunning() { return g_running.load() != 0; }

void RouteSetCentre(const CSurveyLines& routes, double& lat0, double& lon0)
{
    lat0 = lon0 = 0.0;
    if (routes.routesByName.empty())
        return;
    const double ref = routes.routesByName.begin()->second.startLon;
    double latSum = 0.0, lonSum = 0.0;
    for (const auto& [name, line] : routes.routesByName) {
        latSum += (line.startLat + line.endLat) / 2.0;
        // A single route from 179 to -179 gives the differences 0 and 2, so a mean of 1; the
        // centre 180 then wraps to -180.
        lonSum += (WrapLongitude(line.startLon - ref) + WrapLongitude(line.endLon - ref)) / 2.0;
    }
    const double n = static_cast<double>(routes.routesByName.size());
    lat0 = latSum / n;
    lon0 = WrapLongitude(ref + lonSum / n);
}

int AssessRouteCoverage(const CRegExpSet& set, CSurveyLines& routes, const std::vector<std::string>& files,
                        double swath, double maxSeparation, int rule, int action, int countEnds,
                        std::vector<std::string>& messages, const AssessmentProgress& progress)
{
    const RunningMark running;
    messages.clear();
    double lat0 = 0.0, lon0 = 0.0;
    RouteSetCentre(routes, lat0, lon0);
    auto project = [&](double lat, double lon, double& x, double& y) {
        double k = 0.0;
        // differences from the centre wrapped, so a route across 180 degrees stays whole
        GeographicToTmWithOrigin(lat0, 0.0, lat, WrapLongitude(lon - lon0), x, y, k);
    };

    std::vector<RouteRecord> records;
    for (const auto& [name, line] : routes.routesByName) {
        RouteRecord r;
        project(line.startLat, line.startLon, r.sx, r.sy);
        project(line.endLat, line.endLon, r.ex, r.ey);
        r.length = std::hypot(r.ex - r.sx, r.ey - r.sy);
        // Also true for NaN. Such a route has no direction to measure along; it gets no record and
        // ends up planned.
        if (!(r.length > 0.0))
            continue;
        r.ux = (r.ex - r.sx) / r.length;
        r.uy = (r.ey - r.sy) / r.length;
        r.nx = r.uy;
        r.ny = -r.ux;
        r.name = name;
        records.push_back(std::move(r));
    }

    double total = 0.0;
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) {
            messages.push_back("File not found:\n");
            messages.push_back(path);
            continue;
        }
        const auto size = static_cast<double>(in.tellg());
        if (size > 0.0)
            total += size;
        else
            messages.push_back("File " + path + " has zero bytes!\n");
    }
    if (total <= 0.0)
        return -1;

    double bytes = 0.0;
    bool cancelled = false;
    std::string piece;
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            continue;
        while (ReadPiece(in, piece)) {
            bytes += static_cast<double>(piece.size());
            const int percent = static_cast<int>(bytes / total * 100.0);
            if (progress && progress(percent))
                cancelled = true;
            if (cancelled)
                break;
            double lon = 0.0, lat = 0.0;
            if (ParseGpsSentence(set, rule, 0, piece, &lon, &lat, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr) != 1)
                continue;
            double x = 0.0, y = 0.0;
            project(lat, lon, x, y);
            for (RouteRecord& r : records) {
                // a is the distance along the route, c the distance to either side of it; one fix
                // may count for several routes.
                const double a = (x - r.sx) * r.ux + (y - r.sy) * r.uy;
                const double c = std::fabs((x - r.sx) * r.nx + (y - r.sy) * r.ny);
                if (a >= 0.0 && a <= r.length && c <= swath)
                    r.positions.push_back(a);
            }
        }
    }

    routes.SetAllStates(CSurveyLine::STATE_PLANNED);
    for (RouteRecord& r : records) {
        if (r.positions.empty())
            continue;
        // Fixes arrive in recording order, whichever way the route was run, so neighbours are only
        // comparable once sorted.
        std::sort(r.positions.begin(), r.positions.end());
        double gap = 0.0;
        for (std::size_t i = 1; i < r.positions.size(); ++i)
            gap = std::max(gap, r.positions[i] - r.positions[i - 1]);
        // On a route of 150 with positions 30, 40 and 80 the inner gap is 40; the far end raises
        // it to 150 - 80 = 70.
        if (countEnds)
            gap = std::max({gap, r.positions.front(), r.length - r.positions.back()});
        if (gap <= maxSeparation) {
            if (action == ASSESS_MARK_DONE)
                routes.SetRouteState(r.name, CSurveyLine::STATE_DONE);
            else if (action == ASSESS_REMOVE)
                routes.RemoveRoute(r.name);
        }
        char text[256];
        std::snprintf(text, sizeof text, "Route %.100s Distance %lf\n", r.name.c_str(), r.positions.back());
        TRACE("%s", text);
    }
    return 0;
}
