#pragma once
// The survey routes: straight planned lines between two geographic points, keyed
// by name, with their states, coverage, pens and route-following settings.
//
// Threads: the set has no lock of its own. The open survey's set is reached only
// through the device array's forwarding calls, each under the array's critical
// section; copies made for dialogs, the assessment and the wizard belong to one
// thread. The cursor belongs to the set, so two interleaved traversals disturb
// each other.
#include "platform/WinTypes.h"

#include <map>
#include <string>
#include <vector>

class CArchive;
class CTextFile;

class CSurveyLine
{
public:
    enum { STATE_INVALID = -1, STATE_PLANNED = 0, STATE_ACTIVE = 1, STATE_DONE = 2 };

    // All coordinates 0, state -1, coverage 0: what a line that does not parse gives.
    CSurveyLine() = default;
    // Start longitude, start latitude, end longitude, end latitude; planned.
    explicit CSurveyLine(const double coords[4]);
    // A route-table line; the name goes to name only when the line holds one.
    CSurveyLine(const std::string& line, std::string& name);
    CSurveyLine(const CSurveyLine&) = default;
    CSurveyLine& operator=(const CSurveyLine&) = default;
    virtual ~CSurveyLine() = default;

    // The route-table line; -1 and no text when the state is negative.
    int Format(std::string& out, const std::string& name) const;
    void Reverse();

    double startLon = 0.0;
    double startLat = 0.0;
    double endLon = 0.0;
    double endLat = 0.0;
    int state = STATE_INVALID;
    double coverage = 0.0;
};

// Display names of states 0, 1 and 2.
extern const char* const ROUTE_STATE_NAMES[3];

// True when name a precedes b: equal texts before the first digit compare by the
// value of the digit run that follows, anything else byte by byte.
bool CompareRouteNames(const std::string& a, const std::string& b);
struct RouteNameLess
{
    bool operator()(const std::string& a, const std::string& b) const { return CompareRouteNames(a, b); }
};

// A route name must be one word: the route table separates its fields by blanks
// and its lines by line ends.
bool IsRouteNameWord(const std::string& name);

// Lines (x0, y0) + t (dx0, dy0) and (x1, y1) + s (dx1, dy1): 0 and the crossing, or
// -1 for parallel lines (outputs untouched).
int IntersectLines(double x0, double y0, double dx0, double dy0, double x1, double y1, double dx1,
                   double dy1, double& x, double& y, double& t, double& s);

// Working ends of the route operations: general directions North, East, South,
// West, and for length changes also Both Ends.
enum { ROUTE_END_NORTH, ROUTE_END_EAST, ROUTE_END_SOUTH, ROUTE_END_WEST, ROUTE_END_BOTH };

class CSurveyLines
{
public:
    using RouteMap = std::map<std::string, CSurveyLine, RouteNameLess>;

    CSurveyLines() = default;
    CSurveyLines(const CSurveyLines& other);
    CSurveyLines& operator=(const CSurveyLines& other);
    virtual ~CSurveyLines() = default;
    void CopyFrom(const CSurveyLines& other);
    void Assign(const CSurveyLines& other) { CopyFrom(other); }

    // --- iteration
    int Rewind();
    int GetNext(CSurveyLine& line, std::string& name);
    int CountByState(int state) const;
    int GetCount() const { return static_cast<int>(routesByName.size()); }

    // --- editing
    int AddRoute(const std::string& name, double startLon, double startLat, double endLon, double endLat);
    int AddRouteLine(const std::string& name, const CSurveyLine& line);
    int RemoveRoute(const std::string& name);
    int RouteExists(const std::string& name) const;
    void RemoveAll();
    int SetRouteState(const std::string& name, int state);
    void SetAllStates(int state);
    // A cross-track indicator's line report: the route's name and coverage in percent.
    int SetRouteCoverage(const std::string& name, double coverage);

    // --- the active route: the first in name order whose state is 1
    int ActivateRoute(const std::string& name, int reverse, double limit);
    int DeactivateRoute(const std::string& name);
    int ReverseActiveRoute();
    int OrientActiveRoute(double lon, double lat);
    int SelectAdjacentRoute(int previous, double lon, double lat, double& startLon, double& startLat,
                            double& endLon, double& endLat, std::string& name);
    int FindClosestRoute(double lon, double lat, double radius, int noActivate, double& startLon,
                         double& startLat, double& endLon, double& endLat, std::string& name,
                         double* coverage = nullptr);
    int GetActiveRoute(double& startLon, double& startLat, double& endLon, double& endLat,
                       std::string& name) const;
    int GetActiveRouteAzimuth(double& azimuth) const;
    int GetActiveRouteGeometry(double& midLon, double& midLat, double& length, double& azimuth,
                               double& eastWest, double& northSouth, std::string& name) const;
    int GetActiveRoutePolyline(double length, COLORREF& colour, int& width, int& style,
                               std::vector<double>& lons, std::vector<double>& lats, std::string& name) const;

    // --- drawing and view
    int GetRoutePen(COLORREF& colour, int& width, int& style, std::vector<double>& lons,
                    std::vector<double>& lats, std::string& name);
    int GetBoundingBox(double& midLon, double& midLat, double& eastWest, double& northSouth) const;

    // --- route table file and archive block
    // One line per route in name order; -1 when the file did not take them all.
    int WriteTable(CTextFile& file) const;
    // Returns how many lines named a route that already existed (listed in names).
    int ReadTableFile(CTextFile& file, std::vector<std::string>& names);
    // Two-point lines of GIS data (x1, y1, x2, y2), named by their numbers from 1.
    int AddRoutesFromVectors(const std::vector<std::vector<double>>& sequences,
                             std::vector<std::string>& names);
    // The whole block (version 2): storing writes it, loading reads it. This is
    // what a survey file of version 12 or later holds.
    void Serialize(CArchive& ar);
    void Store(CArchive& ar) const;
    // 0, or -1 for a block version other than 2 (nothing read beyond the version).
    int Load(CArchive& ar);
    // The body alone, as survey files of versions 1 to 11 hold it.
    void LoadBody(CArchive& ar);
    void LoadRest(CArchive& ar);
    static void ReadBody(CArchive& ar, CSurveyLines& loaded);
    void SerializeBody(CArchive& ar) const;

    // --- operations on selections (an empty selection means every route)
    using Selection = std::vector<std::string>;
    int TranslateRoutes(double along, double across, int direction, const Selection& selection);
    int MoveRoutes(double east, double north, const Selection& selection);
    int ChangeRouteLength(double amount, int endChoice, const Selection& selection);
    int TrimRoutes(double lon1, double lat1, double lon2, double lat2, int side, const Selection& selection);
    // -1 when the base route is unknown or has no length, or the prefix is not
    // one word; nothing changes then.
    int SortRoutes(const std::string& baseName, int inversePerpendicular, int inverseParallel,
                   const std::string& prefix, int addTo);
    int RenumberForRaceTrack(int skip, const std::string& prefix);
    static std::vector<int> RaceTrackOrder(int n, int skip);

    RouteMap routesByName;
    RouteMap::iterator cursor = routesByName.end();
    std::string activeName;
    COLORREF activeColour = 0x0000FF;
    COLORREF plannedColour = 0xFF0000;
    COLORREF doneColour = 0x808080;
    int activeWidth = 3;
    int plannedWidth = 0;
    int doneWidth = 0;
    int activeStyle = 0;
    int plannedStyle = 2;
    int doneStyle = 2;
    int startLoggingOnActivation = 1;
    int markDoneByCrossTrack = 1;
    double acceptanceLimit = 75.0;
    int noDoneReactivation = 0;
    double activationRadius = 0.0;
    int manualDeactivationOnly = 0;

private:
    CSurveyLine* FirstActive();
    const CSurveyLine* FirstActive(std::string* name = nullptr) const;
    // Replaces every route by the given ones, named prefix followed by first, first + 1, ...
    void RenameInOrder(const std::vector<CSurveyLine>& ordered, const std::string& prefix, int first);
};
