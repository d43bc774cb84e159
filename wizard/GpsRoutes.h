#pragma once
// The GPS-survey wizard without its windows: the answers, the base route, the
// parallel routes laid beside it, the summary texts, the page checks, the GPX
// route file and where Next and Back lead. Geometry is on WGS-84, passed to the
// geodesic routines explicitly. UI thread only.
#include <string>
#include <vector>

class CSurveyLines;
class CTextFile;

// Dialog template numbers of the GPS-survey wizard's own pages (the GPS page
// is the survey wizard's, IDD_WIZARD_GPS).
enum GpsWizardPage
{
    IDD_GPS_WIZARD_TYPE = 30130,
    IDD_GPS_WIZARD_2POINTS = 30131,
    IDD_GPS_WIZARD_START_POINT = 30132,
    IDD_GPS_WIZARD_PARALLEL = 30133,
    IDD_GPS_WIZARD_UPLOAD = 30134
};

// A grid wider than this is a typing slip, not a survey.
constexpr int MAX_PARALLEL_ROUTES_PER_SIDE = 10000;
// Intermediate GPX route points of one route.
constexpr int MAX_ROUTE_POINTS = 10000;

struct GpsWizardAnswers
{
    int nMethod = 0; // 0 two points, 1 start point, azimuth and length
    int nUnits = 0;  // unit code
    std::string strStartLon, strStartLat, strEndLon, strEndLat;
    double dAzimuth = 0.0; // degrees clockwise from north
    double dLength = 0.0;  // survey units
    int bCreateParallel = 1;
    int nSide = 0; // 0 left, 1 right, 2 both sides
    double dSeparation = 100.0;
    int nParallelRoutes = 2;
    int bUseMaxDistance = 0;
    double dMaxDistance = 1000.0;
    int bAlternate = 1;
    int nAlternateCount = 1;
    int bInsertRoutePoints = 0;
    int nRoutePointsType = 1; // 0 by separation, else by number
    double dRoutePointsSeparation = 200.0;
    int nRoutePointsNumber = 10;
    std::string strGpxFile;
    std::string strTxtFile;
    std::string strPrefix;
    int bSetupGps = 1;
    int bCreateRoutes = 1;
    std::string strSurveyFile;
    int bSaveGpx = 1;
    int bSaveTxt = 1;
};

// Radians and metres, one array element per route.
struct GpsRouteGeometry
{
    double startLat = 0.0, startLon = 0.0, endLat = 0.0, endLon = 0.0;
    double baseLength = 0.0;
    // Radians after a base page, degrees in (-180, 180] after generation.
    double azimuth = 0.0;
    std::vector<double> startLats, startLons, endLats, endLons;
    double totalDistance = 0.0;
    double area = 0.0;
    int Count() const { return static_cast<int>(startLats.size()); }
};

// Metres per survey unit; unknown codes are metres.
double MetresPerUnit(int units);

// The base route of the two-point page: 0, or -1 when its ends coincide.
int BaseRouteFromTwoPoints(const GpsWizardAnswers& answers, GpsRouteGeometry& geometry);
// The base route of the start-point page; the end texts take the computed end.
void BaseRouteFromStartPoint(GpsWizardAnswers& answers, GpsRouteGeometry& geometry);
// Lays the routes out from the base route; returns their number. Left routes
// come farthest first, then the base route, then right routes nearest first.
int GenerateParallelRoutes(const GpsWizardAnswers& answers, GpsRouteGeometry& geometry);
// Prefix and 1-based number.
std::string GpsRouteName(const std::string& prefix, int index);
// Empties the set and adds the routes in degrees; returns 0.
int BuildRoutes(const GpsWizardAnswers& answers, const GpsRouteGeometry& geometry, CSurveyLines& routes);

struct RouteSummaryTexts
{
    std::string routes, distance, area, azimuth;
};
// Unknown unit codes leave the distance and area texts as they were.
void FormatRouteSummary(int units, const GpsRouteGeometry& geometry, RouteSummaryTexts& texts);

// The page checks: the message to show, empty when the page may be left.
std::string CheckTwoPointsPage(const GpsWizardAnswers& answers);
// After CheckTwoPointsPage passed and the base route is computed.
std::string CheckBaseDistance(const GpsRouteGeometry& geometry);
std::string CheckStartPointPage(const GpsWizardAnswers& answers);
// baseLength: the base route in metres, to bound the route points.
std::string CheckParallelRoutesPage(const GpsWizardAnswers& answers, double baseLength);
std::string CheckRoutePrefix(const std::string& prefix);

// 0 written, -1 the file could not be opened or written, or a route point is
// not finite (after a message box). The file is written beside path and takes
// its place only when whole, so a failure leaves an earlier file as it was.
// The alternation count becomes its absolute value.
int WriteGpxRouteFile(const std::string& path, GpsWizardAnswers& answers, const GpsRouteGeometry& geometry);
// One <rte> element from the first point to the last (radians); a point every
// spacing metres, or count points when count is not 0. Returns 0, or -1 when
// a point was not finite and so left out.
int WriteGpxSurveyRoute(CTextFile& file, double lon1, double lat1, double lon2, double lat2, const std::string& name,
                        double spacing, double a, double f, int count);
// Index -1 the start (named by the route), 2.. intermediate, below -1 the end.
// A point without a finite longitude and latitude is refused: nothing
// written, -1.
int WriteGpxSurveyRoutePoint(CTextFile& file, double lon, double lat, const std::string& name, int index);

// The page after the GPS page: -1 none (the GPS page finishes), 0 in order.
int GpsRouteMethodPage(const GpsWizardAnswers& answers);
// Where Next and Back lead: a template number, 0 the neighbour in order, -1 none.
int GpsWizardNext(int page, const GpsWizardAnswers& answers);
int GpsWizardBack(int page, const GpsWizardAnswers& answers);
// Whether the route type page offers Next (else Finish).
bool GpsWizardTypeHasNext(const GpsWizardAnswers& answers);
