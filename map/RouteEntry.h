#pragma once
// Routes typed in by the operator: one route, or a set of routes parallel to a
// base route, named from an annotation. Any thread, on a set it owns.
#include <string>
#include <vector>

class CSurveyLines;

enum { ROUTE_SIDE_RIGHT = 0, ROUTE_SIDE_LEFT = 1, ROUTE_SIDE_BOTH = 2 };
enum { ROUTE_BY_TWO_POINTS = 0, ROUTE_BY_AZIMUTH = 1 };

struct RouteEntryValues
{
    double startLat = 0.0, endLat = 0.0, startLon = 0.0, endLon = 0.0;
    std::string annotation;
    int multipleRoutes = 0;
    int totalRoutes = 0;
    int side = ROUTE_SIDE_RIGHT;
    double separation = 0.0; // in the caller's units
    int creationType = ROUTE_BY_TWO_POINTS;
    double azimuth = 0.0;
    double distance = 100.0; // in the caller's units
};

// The names the entry adds, in order: the annotation (or "1") for one route;
// prefix#number for parallel routes, the annotation split at its first digit.
std::vector<std::string> EnteredRouteNames(const RouteEntryValues& values);

// One entered line with both ends in degrees.
struct EnteredLine
{
    double lon1, lat1, lon2, lat2;
};
// The end of the base line: the entered end, or the point the azimuth and
// distance reach (factor turns the caller's units into metres).
void EnteredLineEnd(const RouteEntryValues& values, double factor, double& endLon, double& endLat);
// The parallel lines of an entry, from the base's end given, in the order the
// routes are numbered: the far left first, the far right last. None for a base
// of no length.
std::vector<EnteredLine> ParallelLines(const RouteEntryValues& values, double endLon, double endLat, double factor);

enum { ROUTE_ENTRY_ADDED = 0, ROUTE_ENTRY_NAMES_TAKEN = -1, ROUTE_ENTRY_BAD_LATITUDE = -2 };
// Adds the entered routes; factor turns the caller's units into metres. Names
// already in the set, or names that are not one word, give NAMES_TAKEN; a
// latitude beyond +-90 BAD_LATITUDE; nothing is added then. Parallel routes
// whose base has no length add nothing and still report ADDED.
int AddEnteredRoutes(CSurveyLines& routes, const RouteEntryValues& values, double factor);
