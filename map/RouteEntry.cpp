/*
 * Turns a typed entry into survey routes. AddEnteredRoutes works out the names and the end of the
 * base line, refuses the whole entry when a name or latitude does not fit, and only then adds.
 * Lines enter the set through the text form that route files use, so their coordinates are rounded
 * to nine decimals. Names and parallel lines are paired by index, so EnteredRouteNames and
 * ParallelLines must agree on count and order.
 */
#include "map/RouteEntry.h"

#include "interpolator/geodesy/Geodesy.h"
#include "map/SurveyLines.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// totalRoutes counts the routes beside the base on one side: 3 gives 4 routes for a single side
// and 7 for both, the base included once.
int RouteCount(const RouteEntryValues& v)
{
    return v.side == ROUTE_SIDE_BOTH ? 2 * v.totalRoutes + 1 : v.totalRoutes + 1;
}

std::string RouteLine(double lon1, double lat1, double lon2, double lat2, const std::string& name)
{
    char head[160];
    std::snprintf(head, sizeof head, "Line: Start: %.9lf %.9lf  End: %.9lf %.9lf ", lon1, lat1, lon2, lat2);
    return head + name;
}

int AddFromLine(CSurveyLines& routes, const std::string& text)
{
    // Filled by the constructor from the text, where a blank inside the name would end it early;
    // callers check the names first.
    std::string name;
    const CSurveyLine line(text, name);
    return routes.AddRouteLine(name, line);
}

} // namespace

std::vector<std::string> EnteredRouteNames(const RouteEntryValues& v)
{
    if (!v.multipleRoutes)
        return {v.annotation.empty() ? std::string("1") : v.annotation};
    // Text behind the first number is dropped: "L12a" gives L#12, L#13 and so on, while "L"
    // without a digit starts at L#1.
    const std::size_t digit = v.annotation.find_first_of("0123456789");
    const std::string prefix = v.annotation.substr(0, digit);
    long first = 1;
    if (digit != std::string::npos)
        first = std::strtol(v.annotation.c_str() + digit, nullptr, 10);
    std::vector<std::string> names;
    const int count = RouteCount(v);
    for (int k = 0; k < count; ++k)
        names.push_back(prefix + "#" + std::to_string(first + k));
    return names;
}

void EnteredLineEnd(const RouteEntryValues& v, double factor, double& endLon, double& endLat)
{
    endLon = v.endLon;
    endLat = v.endLat;
    if (v.creationType == ROUTE_BY_AZIMUTH)
        Wgs84Direct(v.startLon, v.startLat, v.azimuth, v.distance * factor, endLon, endLat);
}

std::vector<EnteredLine> ParallelLines(const RouteEntryValues& v, double endLon, double endLat, double factor)
{
    std::vector<EnteredLine> out;
    double azimuth = 0.0, back = 0.0, length = 0.0;
    Wgs84Inverse(v.startLon, v.startLat, endLon, endLat, azimuth, back, length);
    if (!(length > 0.0))
        return out;
    const double step = v.separation * factor;
    auto add = [&](double az, double offset) {
        EnteredLine l{};
        Wgs84Direct(v.startLon, v.startLat, az, offset, l.lon1, l.lat1);
        Wgs84Direct(endLon, endLat, az, offset, l.lon2, l.lat2);
        out.push_back(l);
    };
    if (v.side == ROUTE_SIDE_LEFT || v.side == ROUTE_SIDE_BOTH) {
        double left = azimuth - 90.0;
        while (left < 0.0)
            left += 360.0;
        // With both sides chosen the right run supplies the base, so the left run stops one short:
        // 2 routes at step 50 give 100 and 50 on the left, then 0, 50 and 100 on the right.
        const int last = v.side == ROUTE_SIDE_LEFT ? v.totalRoutes : v.totalRoutes - 1;
        for (int j = 0; j <= last; ++j)
            add(left, (v.totalRoutes - j) * step);
    }
    if (v.side == ROUTE_SIDE_RIGHT || v.side == ROUTE_SIDE_BOTH) {
        double right = azimuth + 90.0;
        while (right > 360.0)
            right -= 360.0;
        for (int j = 0; j <= v.totalRoutes; ++j)
            add(right, j * step);
    }
    return out;
}

int AddEnteredRoutes(CSurveyLines& routes, const RouteEntryValues& v, double factor)
{
    if (v.totalRoutes < 0)
        return ROUTE_ENTRY_NAMES_TAKEN;
    const std::vector<std::string> names = EnteredRouteNames(v);
    for (const std::string& name : names)
        if (!IsRouteNameWord(name) || routes.RouteExists(name))
            return ROUTE_ENTRY_NAMES_TAKEN;
    double endLon = 0.0, endLat = 0.0;
    EnteredLineEnd(v, factor, endLon, endLat);
    if (std::fabs(v.startLat) > 90.0 || std::fabs(endLat) > 90.0)
        return ROUTE_ENTRY_BAD_LATITUDE;

    if (!v.multipleRoutes) {
        AddFromLine(routes, RouteLine(v.startLon, v.startLat, endLon, endLat, names.front()));
        return ROUTE_ENTRY_ADDED;
    }
    std::size_t k = 0;
    for (const EnteredLine& l : ParallelLines(v, endLon, endLat, factor))
        AddFromLine(routes, RouteLine(l.lon1, l.lat1, l.lon2, l.lat2, names[k++]));
    return ROUTE_ENTRY_ADDED;
}
