/*
 * Keeps a set of named survey routes and gives it lookup, activation, drawing, table file and
 * archive forms. A route's state says whether it is planned, active or done; most active-route
 * queries take the first route in the active state, while stepping to a neighbour starts from
 * activeName, so activation sets both. Rewind starts a walk that GetNext and GetRoutePen continue
 * with one shared cursor, so two walks cannot be interleaved. Archive loads fill a copy of the set
 * and take it over only after the last read.
 */
#include "map/SurveyLines.h"

#include "interpolator/geodesy/Geodesy.h"
#include "map/GpxExport.h"
#include "map/OrthographicProjection.h"
#include "platform/Archive.h"
#include "platform/NumberText.h"
#include "platform/TextFile.h"

#include <algorithm>
#include <cmath>
#include <utility>

const char* const ROUTE_STATE_NAMES[3] = {"-----", "ACTIVE", "-done-"};

namespace {
constexpr double ROUTE_POLYLINE_SPACING = 10000.0;
constexpr double MISSING_RADIUS = -99999999.0;
constexpr double DEFAULT_SEARCH_RADIUS = 100000.0;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Coverage 0 means that nothing has been measured, so it does not count as complete even with a
// limit of 0.
bool IsComplete(double coverage, double limit) { return coverage > 0.0 && coverage >= limit; }

// Runs of blanks separate like a single one, so the double blank that Format puts before "End:"
// does not shift the token numbers. Tabs do not separate.
std::vector<std::string> SplitAtBlanks(const std::string& line)
{
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const std::size_t b = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > b)
            tokens.push_back(line.substr(b, i - b));
    }
    return tokens;
}

int TokenToInt(const std::string& token)
{
    int v = 0;
    CTextScanner(token).Int(v);
    return v;
}

// Swaps the end nearer to the position to the start. A far-side end has no
// distance to compare: the route stays as it is.
void OrientRoute(CSurveyLine& line, double lon, double lat)
{
    double sx, sy, ex, ey;
    if (LocalMetres(lon, lat, line.startLon, line.startLat, sx, sy) != 0 ||
        LocalMetres(lon, lat, line.endLon, line.endLat, ex, ey) != 0)
        return;
    // At equal distances the route keeps its direction.
    if (std::hypot(ex, ey) < std::hypot(sx, sy))
        line.Reverse();
}

double GeodesicDistance(double lon1, double lat1, double lon2, double lat2)
{
    double faz, baz, s;
    Wgs84Inverse(lon1, lat1, lon2, lat2, faz, baz, s);
    return s;
}
}

// ---------------------------------------------------------------- CSurveyLine

CSurveyLine::CSurveyLine(const double coords[4])
    : startLon(coords[0]), startLat(coords[1]), endLon(coords[2]), endLat(coords[3]), state(STATE_PLANNED)
{
}

// Reads tokens by position: 2 and 3 are the start, 5 and 6 the end, 7 the name, 8 the state and 9
// the coverage. Fields that are absent keep their defaults, and name is written only when its
// token exists.
CSurveyLine::CSurveyLine(const std::string& line, std::string& name)
{
    const std::vector<std::string> t = SplitAtBlanks(line);
    if (t.empty() || t[0] != "Line:")
        return;
    if (t.size() > 2)
        startLon = AtofC(t[2]);
    if (t.size() > 3)
        startLat = AtofC(t[3]);
    if (t.size() > 5)
        endLon = AtofC(t[5]);
    if (t.size() > 6)
        endLat = AtofC(t[6]);
    if (t.size() > 7)
        name = t[7];
    if (t.size() > 8)
        state = TokenToInt(t[8]);
    if (t.size() > 9)
        coverage = AtofC(t[9]);
    // From five tokens on the text counts as a route, planned unless it gives a state. The readers
    // take a state that is still negative as a sign that the text was no route line.
    if (t.size() >= 5 && state < 0)
        state = STATE_PLANNED;
}

// Writes the form that the text constructor reads, so the two must change together. A negative
// state gives -1 and leaves out as it was. Nine decimals of a degree are about 0.1 mm on the
// ground.
int CSurveyLine::Format(std::string& out, const std::string& name) const
{
    if (state < 0)
        return -1;
    out = "Line: Start: " + FormatFixed(startLon, 9) + " " + FormatFixed(startLat, 9) +
          "  End: " + FormatFixed(endLon, 9) + " " + FormatFixed(endLat, 9) + " " + name + " " +
          std::to_string(state) + " " + FormatFixed(coverage, 6);
    return 0;
}

// Only the ends change places; state and coverage stay with the route.
void CSurveyLine::Reverse()
{
    std::swap(startLon, endLon);
    std::swap(startLat, endLat);
}

// ---------------------------------------------------------------- helpers

bool CompareRouteNames(const std::string& a, const std::string& b)
{
    auto firstDigit = [](const std::string& s) {
        std::size_t i = 0;
        while (i < s.size() && !IsDigit(s[i]))
            ++i;
        return i;
    };
    // Names that share the text before their first digit are ordered by the number that follows,
    // so "L2" comes before "L10", although plain text order would put it behind.
    const std::size_t pa = firstDigit(a);
    const std::size_t pb = firstDigit(b);
    if (pa == pb && a.compare(0, pa, b, 0, pa) == 0) {
        // Digit runs compared by value without converting: no run is too long.
        auto run = [](const std::string& s, std::size_t p) {
            while (p < s.size() && s[p] == '0')
                ++p;
            std::size_t e = p;
            while (e < s.size() && IsDigit(s[e]))
                ++e;
            // The view points into the name itself. A run of zeros alone, or no digits at all,
            // gives an empty view, which sorts before every other number.
            return std::string_view(s).substr(p, e - p);
        };
        const std::string_view na = run(a, pa);
        const std::string_view nb = run(b, pb);
        // Without leading zeros the longer run is the larger number; runs of equal length compare
        // correctly as text.
        if (na.size() != nb.size())
            return na.size() < nb.size();
        if (const int c = na.compare(nb); c != 0)
            return c < 0;
    }
    // Decides between names with different prefixes, and between equal numbers: "L01" and "L1"
    // have the same value but must remain two distinct names.
    return a < b;
}

bool IsRouteNameWord(const std::string& name)
{
    // The text form of a route is split at blanks and line ends, so a name holding one would push
    // its remainder into the state and coverage fields when read back.
    if (name.empty())
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
    });
}

// Solves P0 + t * d0 = P1 + s * d1, so t and s are true lengths when the directions are unit
// vectors. For (0, 0) along (1, 0) and (5, -2) along (0, 1), det is -1, t is 5 and s is 2, and
// they meet at (5, 0). Parallel lines give -1 with the outputs untouched.
int IntersectLines(double x0, double y0, double dx0, double dy0, double x1, double y1, double dx1,
                   double dy1, double& x, double& y, double& t, double& s)
{
    const double det = dy0 * dx1 - dx0 * dy1;
    if (!(std::fabs(det) > 0.0))
        return -1;
    t = (dx1 * (y1 - y0) - dy1 * (x1 - x0)) / det;
    s = (dx0 * (y1 - y0) - dy0 * (x1 - x0)) / det;
    x = x0 + dx0 * t;
    y = y0 + dy0 * t;
    return 0;
}

// ---------------------------------------------------------------- the set

CSurveyLines::CSurveyLines(const CSurveyLines& other) { CopyFrom(other); }

CSurveyLines& CSurveyLines::operator=(const CSurveyLines& other)
{
    CopyFrom(other);
    return *this;
}

void CSurveyLines::CopyFrom(const CSurveyLines& other)
{
    // Copying the set onto itself would gain nothing and lose the cursor.
    if (&other == this)
        return;
    routesByName = other.routesByName;
    // An iterator belongs to one map, so the other set's cursor cannot be taken over. A copied set
    // gives no route until Rewind is called.
    cursor = routesByName.end();
    activeName = other.activeName;
    activeColour = other.activeColour;
    plannedColour = other.plannedColour;
    doneColour = other.doneColour;
    activeWidth = other.activeWidth;
    plannedWidth = other.plannedWidth;
    doneWidth = other.doneWidth;
    activeStyle = other.activeStyle;
    plannedStyle = other.plannedStyle;
    doneStyle = other.doneStyle;
    // Archive loads also end in this method, so a new setting that is not copied here would be
    // lost on loading as well as on assignment.
    startLoggingOnActivation = other.startLoggingOnActivation;
    markDoneByCrossTrack = other.markDoneByCrossTrack;
    acceptanceLimit = other.acceptanceLimit;
    noDoneReactivation = other.noDoneReactivation;
    activationRadius = other.activationRadius;
    manualDeactivationOnly = other.manualDeactivationOnly;
}

int CSurveyLines::Rewind()
{
    cursor = routesByName.begin();
    return 0;
}

int CSurveyLines::GetNext(CSurveyLine& line, std::string& name)
{
    if (cursor == routesByName.end())
        return -1;
    // Copies are handed out; changing them does not change the set.
    name = cursor->first;
    line = cursor->second;
    ++cursor;
    return 0;
}

int CSurveyLines::CountByState(int state) const
{
    return static_cast<int>(std::count_if(routesByName.begin(), routesByName.end(),
                                          [state](const auto& r) { return r.second.state == state; }));
}

int CSurveyLines::AddRoute(const std::string& name, double startLon, double startLat, double endLon,
                           double endLat)
{
    if (!IsRouteNameWord(name))
        return -1;
    const double coords[4] = {startLon, startLat, endLon, endLat};
    // emplace does not overwrite: a name already in use gives -1 and the existing route stays as
    // it was.
    return routesByName.emplace(name, CSurveyLine(coords)).second ? 0 : -1;
}

int CSurveyLines::AddRouteLine(const std::string& name, const CSurveyLine& line)
{
    if (!IsRouteNameWord(name))
        return -1;
    if (!routesByName.emplace(name, line).second)
        return -1;
    // A line that arrives active also becomes the route from which SelectAdjacentRoute steps.
    if (line.state == CSurveyLine::STATE_ACTIVE)
        activeName = name;
    return 0;
}

int CSurveyLines::RemoveRoute(const std::string& name)
{
    const auto it = routesByName.find(name);
    if (it == routesByName.end())
        return -1;
    // A traversal standing on the removed route goes on with the next one.
    if (cursor == it)
        ++cursor;
    routesByName.erase(it);
    return 0;
}

int CSurveyLines::RouteExists(const std::string& name) const { return routesByName.count(name) ? 1 : 0; }

void CSurveyLines::RemoveAll()
{
    routesByName.clear();
    // The old position went with the routes, so the cursor has to be set again.
    cursor = routesByName.end();
}

// Success is 1 here, while adding and removing report it as 0. activeName is not changed, so
// ActivateRoute is the call that makes a route active.
int CSurveyLines::SetRouteState(const std::string& name, int state)
{
    const auto it = routesByName.find(name);
    if (it == routesByName.end())
        return -1;
    it->second.state = state;
    return 1;
}

void CSurveyLines::SetAllStates(int state)
{
    for (auto& r : routesByName)
        r.second.state = state;
}

int CSurveyLines::SetRouteCoverage(const std::string& name, double coverage)
{
    const auto it = routesByName.find(name);
    if (it == routesByName.end())
        return -1;
    it->second.coverage = coverage;
    return 1;
}

// ---------------------------------------------------------------- active route

CSurveyLine* CSurveyLines::FirstActive()
{
    // In the order of the set: if several routes are active, the first one stands for them all.
    for (auto& r : routesByName)
        if (r.second.state == CSurveyLine::STATE_ACTIVE)
            return &r.second;
    return nullptr;
}

const CSurveyLine* CSurveyLines::FirstActive(std::string* name) const
{
    for (const auto& r : routesByName)
        if (r.second.state == CSurveyLine::STATE_ACTIVE) {
            if (name)
                *name = r.first;
            return &r.second;
        }
    return nullptr;
}

int CSurveyLines::ActivateRoute(const std::string& name, int reverse, double limit)
{
    int result = -1;
    for (auto& [routeName, line] : routesByName) {
        // Every active route is demoted in the same pass, and before the name is compared, so
        // activating the route that is already active leaves it active. With a limit of 75 a
        // coverage of 80 becomes done and one of 60 planned.
        if (line.state == CSurveyLine::STATE_ACTIVE)
            line.state = IsComplete(line.coverage, limit) ? CSurveyLine::STATE_DONE : CSurveyLine::STATE_PLANNED;
        if (routeName == name) {
            line.state = CSurveyLine::STATE_ACTIVE;
            activeName = name;
            if (reverse)
                line.Reverse();
            result = 1;
        }
    }
    return result;
}

int CSurveyLines::DeactivateRoute(const std::string& name)
{
    const auto it = routesByName.find(name);
    if (it == routesByName.end())
        return -1;
    CSurveyLine& line = it->second;
    // Done needs markDoneByCrossTrack as well as enough coverage. activeName is kept, so stepping
    // to a neighbour can still start from this route.
    line.state = markDoneByCrossTrack && IsComplete(line.coverage, acceptanceLimit) ? CSurveyLine::STATE_DONE
                                                                                    : CSurveyLine::STATE_PLANNED;
    return 1;
}

int CSurveyLines::ReverseActiveRoute()
{
    if (routesByName.empty())
        return -1;
    // Having no active route is not an error: only an empty set gives -1.
    if (CSurveyLine* line = FirstActive())
        line->Reverse();
    return 0;
}

int CSurveyLines::OrientActiveRoute(double lon, double lat)
{
    if (routesByName.empty())
        return -1;
    if (CSurveyLine* line = FirstActive())
        OrientRoute(*line, lon, lat);
    return 0;
}

int CSurveyLines::SelectAdjacentRoute(int previous, double lon, double lat, double& startLon,
                                      double& startLat, double& endLon, double& endLat, std::string& name)
{
    RouteMap::iterator it;
    // With an active name the step goes to its neighbour, and there is no wrapping round: before
    // the first route or behind the last one the result is -1 with nothing changed. Without a
    // name, stepping back starts at the last route and stepping on at the first.
    if (!activeName.empty()) {
        it = routesByName.find(activeName);
        if (it == routesByName.end())
            return -1;
        if (previous) {
            if (it == routesByName.begin())
                return -1;
            --it;
        } else if (++it == routesByName.end()) {
            return -1;
        }
    } else {
        if (routesByName.empty())
            return -1;
        it = previous ? std::prev(routesByName.end()) : routesByName.begin();
    }
    // Comes after the neighbour is found, so a step that leads nowhere leaves the current route
    // active.
    DeactivateRoute(activeName);
    CSurveyLine& line = it->second;
    line.state = CSurveyLine::STATE_ACTIVE;
    activeName = it->first;
    // Must precede the outputs: they report the route as turned, starting at the end nearer to the
    // position.
    OrientRoute(line, lon, lat);
    startLon = line.startLon;
    startLat = line.startLat;
    endLon = line.endLon;
    endLat = line.endLat;
    name = it->first;
    return 1;
}

int CSurveyLines::FindClosestRoute(double lon, double lat, double radius, int noActivate, double& startLon,
                                   double& startLat, double& endLon, double& endLat, std::string& name,
                                   double* coverage)
{
    // The set's own radius, when given, has priority over the caller's. The missing-radius marker
    // overrules both and searches within DEFAULT_SEARCH_RADIUS.
    double r = activationRadius > 0.0 ? activationRadius : radius;
    if (radius == MISSING_RADIUS)
        r = DEFAULT_SEARCH_RADIUS;
    if (routesByName.empty())
        return -1;

    RouteMap::iterator found = routesByName.end();
    int reverse = 0;
    bool atEnd = false;
    double bestH = 0.0;
    for (auto it = routesByName.begin(); it != routesByName.end(); ++it) {
        const CSurveyLine& line = it->second;
        if (line.state == CSurveyLine::STATE_DONE && noDoneReactivation)
            continue;
        double sx, sy, ex, ey;
        // Ends beyond the horizon have no local position: such a route is not searched.
        if (LocalMetres(lon, lat, line.startLon, line.startLat, sx, sy) != 0 ||
            LocalMetres(lon, lat, line.endLon, line.endLat, ex, ey) != 0)
            continue;
        // The position is the origin of the local metres, so zeros mean that it lies exactly on an
        // end. That route wins at once, turned so that this end becomes the start, and *coverage
        // is left as the caller set it.
        if ((sx == 0.0 && sy == 0.0) || (ex == 0.0 && ey == 0.0)) {
            found = it;
            reverse = !(sx == 0.0 && sy == 0.0);
            atEnd = true;
            break;
        }
        const double len = std::hypot(ex - sx, ey - sy);
        if (!(len > 0.0))
            continue; // a route without length has no direction to measure across
        const double ux = (ex - sx) / len, uy = (ey - sy) / len;
        // The cross product with the unit direction is the distance from the position to the
        // route's extended line. For a start at (30, -40) and an end at (30, 60), u is (0, 1) and
        // h is 30.
        const double h = std::fabs(sx * uy - sy * ux);
        const double d1 = std::hypot(sx, sy), d2 = std::hypot(ex, ey);
        // The ends' distances along the route have opposite signs when the foot of the
        // perpendicular falls between them: -40 and 60 in the same example.
        const bool onSegment = (sx * ux + sy * uy) * (ex * ux + ey * uy) <= 0.0;
        // Being near the extended line is not enough: an end must be within the radius too, or the
        // foot must lie on the route. The smallest h wins, and a tie keeps the earlier route.
        if (h <= r && (d1 <= r || d2 <= r || onSegment) && (found == routesByName.end() || h < bestH)) {
            found = it;
            bestH = h;
            // The nearer end becomes the start; unlike in OrientRoute, equal distances turn the
            // route round.
            reverse = !(d2 > d1);
        }
    }
    if (found == routesByName.end())
        return -1;

    // A turned copy gives the caller the right direction even with noActivate, when the stored
    // route keeps its own.
    CSurveyLine oriented = found->second;
    if (reverse)
        oriented.Reverse();
    name = found->first;
    if (!atEnd && coverage)
        *coverage = found->second.coverage;
    // Turns the stored route itself, so it must not be given the copy's direction a second time.
    if (!noActivate)
        ActivateRoute(name, reverse, acceptanceLimit);
    startLon = oriented.startLon;
    startLat = oriented.startLat;
    endLon = oriented.endLon;
    endLat = oriented.endLat;
    return 1;
}

int CSurveyLines::GetActiveRoute(double& startLon, double& startLat, double& endLon, double& endLat,
                                 std::string& name) const
{
    std::string activeRoute;
    const CSurveyLine* line = FirstActive(&activeRoute);
    if (!line)
        return -1;
    startLon = line->startLon;
    startLat = line->startLat;
    endLon = line->endLon;
    endLat = line->endLat;
    name = activeRoute;
    return 1;
}

int CSurveyLines::GetActiveRouteAzimuth(double& azimuth) const
{
    const CSurveyLine* line = FirstActive();
    if (!line)
        return -1;
    double faz, baz, s;
    Wgs84Inverse(line->startLon, line->startLat, line->endLon, line->endLat, faz, baz, s);
    while (faz > 360.0)
        faz -= 360.0;
    while (faz < 0.0)
        faz += 360.0;
    azimuth = faz;
    return 1;
}

int CSurveyLines::GetActiveRouteGeometry(double& midLon, double& midLat, double& length, double& azimuth,
                                         double& eastWest, double& northSouth, std::string& name) const
{
    std::string activeRoute;
    const CSurveyLine* line = FirstActive(&activeRoute);
    if (!line)
        return -1;
    midLon = (line->startLon + line->endLon) / 2.0;
    midLat = (line->startLat + line->endLat) / 2.0;
    double baz;
    // Called from the end to the start, so azimuth is the direction at the route's end looking
    // back to its start.
    Wgs84Inverse(line->endLon, line->endLat, line->startLon, line->startLat, azimuth, baz, length);
    // Both extents are unsigned lengths: east to west along the start's latitude, north to south
    // along its longitude.
    eastWest = GeodesicDistance(line->endLon, line->startLat, line->startLon, line->startLat);
    northSouth = GeodesicDistance(line->startLon, line->startLat, line->startLon, line->endLat);
    name = activeRoute;
    return 1;
}

int CSurveyLines::GetActiveRoutePolyline(double length, COLORREF& colour, int& width, int& style,
                                         std::vector<double>& lons, std::vector<double>& lats,
                                         std::string& name) const
{
    lons.clear();
    lats.clear();
    std::string activeRoute;
    const CSurveyLine* line = FirstActive(&activeRoute);
    if (!line)
        return -1;
    double azimuth, baz, routeLength;
    // The azimuth leads from the end to the start. Continued from the start by the direct problem,
    // it gives a line lying before the route, the run-in, and not the route itself.
    Wgs84Inverse(line->endLon, line->endLat, line->startLon, line->startLat, azimuth, baz, routeLength);
    // Zero or a negative length makes the run-in as long as the route.
    const double d = length > 0.0 ? length : routeLength;
    double pLon, pLat;
    Wgs84Direct(line->startLon, line->startLat, azimuth, d, pLon, pLat);
    BuildGeodesicPolyline(lons, lats, line->startLon, line->startLat, pLon, pLat, ROUTE_POLYLINE_SPACING);
    colour = activeColour;
    // Only the colour comes from the active pen; width and style are fixed here.
    width = 0;
    style = 0;
    name = activeRoute;
    return 0;
}

int CSurveyLines::GetRoutePen(COLORREF& colour, int& width, int& style, std::vector<double>& lons,
                              std::vector<double>& lats, std::string& name)
{
    if (cursor == routesByName.end())
        return -1;
    const std::string& routeName = cursor->first;
    const CSurveyLine line = cursor->second;
    // Moved on before the state is looked at, so a route with an unknown state is passed over and
    // the next call goes on behind it. routeName refers to the map's key, which moving the cursor
    // does not touch.
    ++cursor;
    switch (line.state) {
    case CSurveyLine::STATE_PLANNED:
        colour = plannedColour, width = plannedWidth, style = plannedStyle;
        break;
    case CSurveyLine::STATE_ACTIVE:
        colour = activeColour, width = activeWidth, style = activeStyle;
        break;
    case CSurveyLine::STATE_DONE:
        colour = doneColour, width = doneWidth, style = doneStyle;
        break;
    default:
        return -1;
    }
    lons.clear();
    lats.clear();
    BuildGeodesicPolyline(lons, lats, line.startLon, line.startLat, line.endLon, line.endLat,
                          ROUTE_POLYLINE_SPACING);
    name = routeName;
    return 0;
}

int CSurveyLines::GetBoundingBox(double& midLon, double& midLat, double& eastWest, double& northSouth) const
{
    if (routesByName.empty())
        return -1;
    // Starts from a real point, since zeros would pull the box towards latitude and longitude 0.
    double minLon = routesByName.begin()->second.startLon, maxLon = minLon;
    double minLat = routesByName.begin()->second.startLat, maxLat = minLat;
    for (const auto& [routeName, line] : routesByName) {
        minLon = std::min({minLon, line.startLon, line.endLon});
        maxLon = std::max({maxLon, line.startLon, line.endLon});
        minLat = std::min({minLat, line.startLat, line.endLat});
        maxLat = std::max({maxLat, line.startLat, line.endLat});
    }
    midLon = (minLon + maxLon) / 2.0;
    midLat = (minLat + maxLat) / 2.0;
    // The extents are measured through the middle of the box: the height along midLon, the width
    // along midLat.
    northSouth = GeodesicDistance(midLon, maxLat, midLon, minLat);
    eastWest = GeodesicDistance(minLon, midLat, maxLon, midLat);
    return 0;
}

// ---------------------------------------------------------------- table file and archive

int CSurveyLines::WriteTable(CTextFile& file) const
{
    bool written = true;
    for (const auto& [name, line] : routesByName) {
        std::string text;
        // The write stands before the && so that the remaining routes are still written after one
        // has failed. Routes that Format refuses are left out without counting as a failure.
        if (line.Format(text, name) == 0)
            written = file.WriteString(text + "\n") && written;
    }
    return written ? 0 : -1;
}

int CSurveyLines::ReadTableFile(CTextFile& file, std::vector<std::string>& names)
{
    constexpr std::size_t PIECE = 1021;
    names.clear();
    std::string name;
    std::string whole;
    while (file.ReadLine(whole)) {
        // A line longer than the reader's buffer arrives as several lines.
        for (std::size_t at = 0; at == 0 || at < whole.size(); at += PIECE) {
            std::string piece = whole.substr(at, PIECE);
            if (const auto cr = piece.rfind('\r'); cr != std::string::npos)
                piece.resize(cr);
            const CSurveyLine line(piece, name);
            if (line.state < 0)
                continue;
            // The route already in the set wins, and the refused name is reported. The return
            // value counts these refusals, not the routes read.
            if (!routesByName.emplace(name, line).second)
                names.push_back(name);
        }
    }
    return static_cast<int>(names.size());
}

int CSurveyLines::AddRoutesFromVectors(const std::vector<std::vector<double>>& sequences,
                                       std::vector<std::string>& names)
{
    names.clear();
    int number = 0;
    for (const auto& seq : sequences) {
        // Counts skipped sequences too, so a name tells the place in the input: sequences of 4, 3
        // and 4 values give routes 1 and 3.
        ++number;
        if (seq.size() != 4)
            continue;
        const std::string name = std::to_string(number);
        if (!routesByName.emplace(name, CSurveyLine(seq.data())).second)
            names.push_back(name);
    }
    return static_cast<int>(names.size());
}

void CSurveyLines::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        Store(ar);
    else
        Load(ar);
}

void CSurveyLines::Store(CArchive& ar) const
{
    // The order of the fields is the format: Load reads the version, the body, the flag and the
    // active name in this same sequence.
    ar << 2;
    SerializeBody(ar);
    ar << manualDeactivationOnly;
    ar << activeName;
}

int CSurveyLines::Load(CArchive& ar)
{
    int version = 0;
    ar >> version;
    // Another version gives -1 with only the version number taken from the archive and the set
    // unchanged.
    if (version != 2)
        return -1;
    LoadRest(ar);
    return 0;
}

void CSurveyLines::LoadRest(CArchive& ar)
{
    // All of the block is read before any of it is kept: a block that ends in
    // its last fields leaves the set as it was.
    CSurveyLines loaded(*this);
    ReadBody(ar, loaded);
    int manualOnly = 0;
    std::string name;
    ar >> manualOnly;
    ar >> name;
    loaded.manualDeactivationOnly = manualOnly;
    loaded.activeName = name;
    // Taking over the loaded copy also puts the cursor at the end, so a walk in progress has to be
    // started again.
    CopyFrom(loaded);
}

void CSurveyLines::SerializeBody(CArchive& ar) const
{
    // Collected before anything is written, because Format leaves out routes with a negative state
    // and the count must match the strings that follow it.
    std::vector<std::string> lines;
    for (const auto& [name, line] : routesByName) {
        std::string text;
        if (line.Format(text, name) == 0)
            lines.push_back(std::move(text));
    }
    // ReadBody takes these fields back in the same order; a field added to one must be added at
    // the same place in the other.
    ar << static_cast<int>(activeColour) << static_cast<int>(plannedColour) << static_cast<int>(doneColour);
    ar << activeWidth << plannedWidth << doneWidth;
    ar << activeStyle << plannedStyle << doneStyle;
    ar << startLoggingOnActivation << markDoneByCrossTrack << acceptanceLimit;
    ar << noDoneReactivation << activationRadius;
    ar << static_cast<int>(lines.size());
    for (const auto& text : lines)
        ar << text;
}

void CSurveyLines::LoadBody(CArchive& ar)
{
    // Read into a copy first: an archive that ends early leaves this set as it was.
    CSurveyLines loaded(*this);
    ReadBody(ar, loaded);
    // The body carries no active name, so the set keeps the one it has.
    loaded.activeName = activeName;
    CopyFrom(loaded);
}

void CSurveyLines::ReadBody(CArchive& ar, CSurveyLines& loaded)
{
    int colours[3];
    ar >> colours[0] >> colours[1] >> colours[2];
    loaded.activeColour = static_cast<COLORREF>(colours[0]);
    loaded.plannedColour = static_cast<COLORREF>(colours[1]);
    loaded.doneColour = static_cast<COLORREF>(colours[2]);
    ar >> loaded.activeWidth >> loaded.plannedWidth >> loaded.doneWidth;
    ar >> loaded.activeStyle >> loaded.plannedStyle >> loaded.doneStyle;
    ar >> loaded.startLoggingOnActivation >> loaded.markDoneByCrossTrack >> loaded.acceptanceLimit;
    ar >> loaded.noDoneReactivation >> loaded.activationRadius;
    int count = 0;
    ar >> count;
    // Only the copy loses its routes here; the set still has its own if a later read fails.
    loaded.routesByName.clear();
    std::string name;
    for (int i = 0; i < count; ++i) {
        std::string text;
        ar >> text;
        CSurveyLine line(text, name);
        // A string that is no route line holds nothing to keep.
        if (line.state < 0)
            continue;
        // An active route comes back as done, so no route is active after loading until one is
        // activated. The name that LoadRest reads still gives SelectAdjacentRoute its starting
        // point.
        if (line.state == CSurveyLine::STATE_ACTIVE)
            line.state = CSurveyLine::STATE_DONE;
        // Of two lines with the same name the first is kept.
        loaded.routesByName.emplace(name, line);
    }
}
