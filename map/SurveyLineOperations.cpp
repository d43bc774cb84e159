/*
 * Moves, lengthens, cuts, sorts and renumbers the routes of a set in place. Translating and
 * lengthening see each chosen route as a working pair, turned so that its second point lies in the
 * chosen direction, and turn it back afterwards. Sorting and renumbering leave the coordinates
 * alone: they copy the routes out in the wanted order, and RenameInOrder then rebuilds the map
 * under numbered names, since a route's place in the set follows from its name alone.
 */
#include "map/SurveyLines.h"

#include "interpolator/geodesy/Geodesy.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "map/OrthographicProjection.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {
// Names chosen by the operator; none means every route.
class CChosen
{
public:
    explicit CChosen(const CSurveyLines::Selection& selection) : m_names(selection.begin(), selection.end()) {}
    bool operator()(const std::string& name) const { return m_names.empty() || m_names.count(name) != 0; }

private:
    std::unordered_set<std::string> m_names;
};

// True when the route's start is the working pair's second point: the end that
// lies in the chosen direction.
bool WorkingPairSwapped(const CSurveyLine& line, int index)
{
    // Ends with equal coordinates, and choices without a case such as ROUTE_END_BOTH, keep the
    // route's own order.
    switch (index) {
    case ROUTE_END_NORTH: return line.startLat > line.endLat;
    case ROUTE_END_EAST: return line.startLon > line.endLon;
    case ROUTE_END_SOUTH: return line.startLat < line.endLat;
    case ROUTE_END_WEST: return line.startLon < line.endLon;
    default: return false;
    }
}

void MoveEnds(CSurveyLine& line, double azimuth, double distance)
{
    Wgs84Direct(line.startLon, line.startLat, azimuth, distance, line.startLon, line.startLat);
    Wgs84Direct(line.endLon, line.endLat, azimuth, distance, line.endLon, line.endLat);
}

// Brings an angle into the range 0 to 360; exactly 360 is left as it is.
double NormalizeDegrees(double a)
{
    while (a < 0.0)
        a += 360.0;
    while (a > 360.0)
        a -= 360.0;
    return a;
}

// Runs change on every chosen route with its working pair as start and end, and
// the azimuths at both ends (A1 at the first point, A2 at the second pointing
// back); the route keeps its own start and end afterwards.
template <class Change>
void ForEachWorkingPair(CSurveyLines::RouteMap& routes, const CSurveyLines::Selection& selection, int index,
                        Change change)
{
    const CChosen chosen(selection);
    for (auto& [name, line] : routes) {
        if (!chosen(name))
            continue;
        const bool swapped = WorkingPairSwapped(line, index);
        if (swapped)
            line.Reverse();
        double a1, a2, length;
        // Measured once, before the change: both azimuths describe the untouched route however
        // many steps the change makes.
        Wgs84Inverse(line.startLon, line.startLat, line.endLon, line.endLat, a1, a2, length);
        change(line, a1, a2);
        if (swapped)
            line.Reverse();
    }
}

// Blanks or line ends in a prefix would end up inside every new route name.
bool IsPrefixWord(const std::string& prefix) { return prefix.empty() || IsRouteNameWord(prefix); }
}

int CSurveyLines::TranslateRoutes(double along, double across, int direction, const Selection& selection)
{
    ForEachWorkingPair(routesByName, selection, direction, [&](CSurveyLine& line, double a1, double a2) {
        // Positive across is to the right of the working direction. With a1 = 0 and across = -5
        // this gives 0 + 90 + 180 = 270, and the ends move 5 that way.
        const double perpendicular = NormalizeDegrees(a1 + 90.0 + (across < 0.0 ? 180.0 : 0.0));
        // Moving backwards uses a2, which already points from the second point to the first, so
        // the distance can stay positive.
        if (along != 0.0)
            MoveEnds(line, along < 0.0 ? a2 : a1, std::fabs(along));
        if (across != 0.0)
            MoveEnds(line, perpendicular, std::fabs(across));
    });
    return 0;
}

int CSurveyLines::MoveRoutes(double east, double north, const Selection& selection)
{
    const CChosen chosen(selection);
    for (auto& [name, line] : routesByName) {
        if (!chosen(name))
            continue;
        // North comes first, so the eastward move starts from the shifted latitudes.
        if (north != 0.0)
            MoveEnds(line, north < 0.0 ? 180.0 : 0.0, std::fabs(north));
        if (east != 0.0)
            MoveEnds(line, east < 0.0 ? -90.0 : 90.0, std::fabs(east));
    }
    return 0;
}

int CSurveyLines::ChangeRouteLength(double amount, int endChoice, const Selection& selection)
{
    // Shortening turns the outward azimuth round: with -5 the second point moves 5 along a1 + 180,
    // towards the first. An amount larger than the route carries the end past the other one.
    const double turn = amount < 0.0 ? 180.0 : 0.0;
    ForEachWorkingPair(routesByName, selection, endChoice, [&](CSurveyLine& line, double a1, double a2) {
        Wgs84Direct(line.endLon, line.endLat, a1 + turn, std::fabs(amount), line.endLon, line.endLat);
        if (endChoice == ROUTE_END_BOTH)
            Wgs84Direct(line.startLon, line.startLat, a2 + turn, std::fabs(amount), line.startLon, line.startLat);
    });
    return 0;
}

int CSurveyLines::TrimRoutes(double lon1, double lat1, double lon2, double lat2, int side,
                             const Selection& selection)
{
    double fx = 0.0, fy = 0.0, gx, gy;
    // The first flag is the tangent point of the plane in which all cuts are made.
    ProjectOrthographic(lon1, lat1, lon1, lat1, fx, fy, 0, 0.0, 1.0);
    // A second flag on the far side gives no cutting line in this plane, so no route is touched.
    if (ProjectOrthographic(lon1, lat1, lon2, lat2, gx, gy, 0, 0.0, 1.0) != 0)
        return 0;
    const CChosen chosen(selection);
    for (auto& [name, line] : routesByName) {
        if (!chosen(name))
            continue;
        double px, py, qx, qy, ix, iy;
        // Ends beyond the horizon of the first flag cannot be cut in its plane.
        if (ProjectOrthographic(lon1, lat1, line.startLon, line.startLat, px, py, 0, 0.0, 1.0) != 0 ||
            ProjectOrthographic(lon1, lat1, line.endLon, line.endLat, qx, qy, 0, 0.0, 1.0) != 0)
            continue;
        if (!SegmentIntersection(fx, fy, gx, gy, px, py, qx, qy, ix, iy))
            continue;
        // y grows southwards here, so the left side of F1->F2 has the smaller cross product.
        const double dx = gx - fx, dy = gy - fy;
        // With F2 due east of F1, dy is 0 and the product is dx * (py - fy). A start to the north
        // has a smaller y, so its product is negative: it lies on the left.
        const double crossStart = dx * (py - fy) - dy * (px - fx);
        const double crossEnd = dx * (qy - fy) - dy * (qx - fx);
        const bool swapped = crossStart > crossEnd;
        // side 0 cuts away the left part, any other value the right part; the end on that side is
        // replaced by the crossing. swapped means that the start is the right-hand end.
        const bool cutStart = (side == 0) != swapped;
        double lon, lat;
        if (UnprojectOrthographic(lon1, lat1, ix / 180.0, iy / -90.0, lon, lat, 0, 0.0, 1.0) != 0)
            continue;
        constexpr double RAD_TO_DEG = 57.29577951308232;
        (cutStart ? line.startLon : line.endLon) = lon * RAD_TO_DEG;
        (cutStart ? line.startLat : line.endLat) = lat * RAD_TO_DEG;
    }
    return 0;
}

int CSurveyLines::SortRoutes(const std::string& baseName, int inversePerpendicular, int inverseParallel,
                             const std::string& prefix, int addTo)
{
    const auto base = routesByName.find(baseName);
    if (base == routesByName.end() || !IsPrefixWord(prefix))
        return -1;
    const double oLon = base->second.startLon, oLat = base->second.startLat;
    double bx, by;
    if (LocalMetres(oLon, oLat, base->second.endLon, base->second.endLat, bx, by) != 0)
        return -1;
    const double baseLength = std::hypot(bx, by);
    if (!(baseLength > 0.0))
        return -1;
    const double ux = bx / baseLength, uy = by / baseLength;
    // The base route's right-hand normal: a base running north, u = (0, 1), gives n = (1, 0),
    // which is east.
    const double nx = uy, ny = -ux;

    struct Keyed
    {
        double key;
        const CSurveyLine* line;
    };
    // Routes within 45 degrees of the base, in either direction, go to parallel and the others to
    // cross.
    std::vector<Keyed> parallel, cross;
    // Routes without a key (beyond the horizon, or without length) follow the others.
    std::vector<const CSurveyLine*> unkeyed;
    for (const auto& [name, line] : routesByName) {
        double sx, sy, ex, ey, x, y, t, s;
        if (LocalMetres(oLon, oLat, line.startLon, line.startLat, sx, sy) != 0 ||
            LocalMetres(oLon, oLat, line.endLon, line.endLat, ex, ey) != 0) {
            unkeyed.push_back(&line);
            continue;
        }
        const double length = std::hypot(ex - sx, ey - sy);
        if (!(length > 0.0)) {
            unkeyed.push_back(&line);
            continue;
        }
        const double vx = (ex - sx) / length, vy = (ey - sy) / length;
        if (std::fabs(vx * ux + vy * uy) > 1.0 / std::sqrt(2.0)) {
            // The key is where the route's extended line meets the normal through the base's
            // start, in metres to the right of the base. A parallel route 200 m to the right gets
            // 200, or -200 when inverted, which reverses the order.
            if (IntersectLines(0.0, 0.0, nx, ny, sx, sy, vx, vy, x, y, t, s) == 0)
                parallel.push_back({inversePerpendicular ? -t : t, &line});
            else
                unkeyed.push_back(&line);
        } else {
            // Crossing routes are keyed by where they meet the base line, in metres from its start
            // towards its end.
            if (IntersectLines(0.0, 0.0, ux, uy, sx, sy, vx, vy, x, y, t, s) == 0)
                cross.push_back({inverseParallel ? -t : t, &line});
            else
                unkeyed.push_back(&line);
        }
    }
    auto byKey = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };
    // Stable, so routes with equal keys keep the order they had in the set.
    std::stable_sort(parallel.begin(), parallel.end(), byKey);
    std::stable_sort(cross.begin(), cross.end(), byKey);
    // Copies, because the pointers lead into the map that RenameInOrder clears.
    std::vector<CSurveyLine> ordered;
    ordered.reserve(routesByName.size());
    for (const auto& k : parallel)
        ordered.push_back(*k.line);
    for (const auto& k : cross)
        ordered.push_back(*k.line);
    for (const CSurveyLine* line : unkeyed)
        ordered.push_back(*line);
    // addTo is the last number already taken: 10 makes the first new name end in 11.
    RenameInOrder(ordered, prefix, addTo + 1);
    return 0;
}

int CSurveyLines::RenumberForRaceTrack(int skip, const std::string& prefix)
{
    if (!IsPrefixWord(prefix))
        return -1;
    const int n = static_cast<int>(routesByName.size());
    if (n <= 2 || skip == 0)
        return 0;
    // Holds 1-based places in the present order; the route at place order[i] gets the number i +
    // 1.
    const std::vector<int> order = RaceTrackOrder(n, skip);
    std::vector<const CSurveyLine*> byNumber;
    for (const auto& r : routesByName)
        byNumber.push_back(&r.second);
    std::vector<CSurveyLine> ordered;
    for (std::size_t i = 0; i < order.size(); ++i) {
        Trace("i=%d  %d\n", static_cast<int>(i), order[i]);
        ordered.push_back(*byNumber.at(order[i] - 1));
    }
    RenameInOrder(ordered, prefix, 1);
    return 0;
}

std::vector<int> CSurveyLines::RaceTrackOrder(int n, int skip)
{
    std::vector<int> order;
    if (n <= 0)
        return order;
    int h = std::max(skip, 0);
    // The skip is limited so that one block fits into n; the wide arithmetic keeps a huge skip
    // from overflowing.
    if (2LL * h + 1 > n)
        h = (n - 1) / 2;
    const int p = 2 * h + 1;
    const int m = n / p;
    order.push_back(1);
    int c = 1;
    for (int block = 0; block < m; ++block)
        for (int i = 1; i <= p; ++i) {
            // Alternates h + 1 forward with h back, so a block of p = 2h + 1 steps visits each of
            // the next p numbers once and ends on the highest. With n = 7 and skip 1 the order is
            // 1 3 2 4 6 5 7.
            c += i % 2 ? h + 1 : -h;
            order.push_back(c);
        }
    // When p divides n the blocks end on n + 1, which is the last entry, so cutting to n drops
    // just that one.
    if (static_cast<int>(order.size()) >= n) {
        order.resize(n);
        return order;
    }
    const int last = order.back();
    const int r = n - last;
    if (r == 1) {
        order.push_back(last + 1);
    } else if (r == 2) {
        order.push_back(last + 2);
        order.push_back(last + 1);
    } else if (r >= 3) {
        // The rest is shorter than a block and gets the widest skip it allows. With n = 12 and
        // skip 3 the block ends on 8, and the remaining 4 follow as 9 11 10 12.
        for (int e : RaceTrackOrder(r, (r - 1) / 2))
            order.push_back(last + e);
    }
    return order;
}

void CSurveyLines::RenameInOrder(const std::vector<CSurveyLine>& ordered, const std::string& prefix, int first)
{
    routesByName.clear();
    for (std::size_t i = 0; i < ordered.size(); ++i)
        routesByName.emplace(prefix + std::to_string(static_cast<long long>(first) + static_cast<long long>(i)),
                             ordered[i]);
    // Clearing the map invalidated the cursor, so a new walk has to begin with Rewind.
    cursor = routesByName.end();
}
