/*
 * Turns the GPS-survey wizard's answers into a base route, the parallel routes beside it, summary
 * texts and a GPX file. A base page function fills the base route in GpsRouteGeometry,
 * GenerateParallelRoutes lays out the end point arrays from it, and BuildRoutes,
 * FormatRouteSummary and WriteGpxRouteFile then read those arrays, so the calls must come in that
 * order. Coordinates stay in radians until they are written as text or added to the route set. The
 * page checks only return messages; the caller has to run them before the geometry they guard.
 * Next and Back are worked out from the page and the answers alone, with no stored history.
 */
#include "GpsRoutes.h"

#include "interpolator/geodesy/Geodesy.h"
#include "map/GpxExport.h"
#include "map/ParseCoordinate.h"
#include "map/SurveyLines.h"
#include "platform/NumberText.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"
#include "wizard/WizardNavigation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
constexpr double DEG_TO_RAD = 0.017453292519943295;
constexpr double RAD_TO_DEG = 57.29577951308232;
constexpr double HALF_PI = 1.5707963267948966;

// Latitude comes before longitude here and in Direct, while the GPX writers below take longitude
// first; swapped arguments would compile without a word. The back azimuth is dropped.
void Inverse(double lat1, double lon1, double lat2, double lon2, double a, double f, double& faz, double& s)
{
    double baz = 0.0;
    EllipsoidInverse(lat1, lon1, lat2, lon2, faz, baz, s, a, f);
}

// Fixed to WGS-84, unlike Inverse. WriteGpxSurveyRoute has its own ellipsoid parameters and
// therefore calls GeodesicDirect itself.
void Direct(double lat1, double lon1, double faz, double s, double& lat2, double& lon2)
{
    double baz = 0.0;
    GeodesicDirect(lat1, lon1, lat2, lon2, faz, baz, s, WGS84_A, WGS84_F);
}

// The four arrays must grow together: Count() looks at startLats alone, and the readers index all
// four with it.
void AddRoute(GpsRouteGeometry& g, double sLat, double sLon, double eLat, double eLon)
{
    g.startLats.push_back(sLat);
    g.startLons.push_back(sLon);
    g.endLats.push_back(eLat);
    g.endLons.push_back(eLon);
}

// Routes per side the answers ask for, in double so a huge quotient shows as huge.
double RequestedRoutesPerSide(const GpsWizardAnswers& a)
{
    // Rounds to the nearest count, so the outermost route may lie up to half a separation past the
    // maximum: 1000 / 400 = 2.5 gives 3 routes, the last at 1200. Both values are in survey units,
    // so no conversion is needed.
    if (a.bUseMaxDistance)
        return std::floor(a.dMaxDistance / a.dSeparation + 0.5);
    return a.nParallelRoutes;
}

std::string Degrees9(double radians)
{
    // The ninth decimal of a degree is about 0.1 mm on the ground, so the text loses nothing that
    // matters to a survey.
    return FormatFixed(radians * RAD_TO_DEG, 9);
}
} // namespace

// FormatRouteSummary switches on the same unit codes; a new unit has to be added in both places.
double MetresPerUnit(int units)
{
    switch (units) {
    case 1: return 0.3048;
    case 2: return 1000.0;
    case 3: return 1609.344;
    case 4: return 1852.0;
    default: return 1.0;
    }
}

int BaseRouteFromTwoPoints(const GpsWizardAnswers& answers, GpsRouteGeometry& g)
{
    g.startLon = ParseCoordinate(answers.strStartLon, 'W') * DEG_TO_RAD;
    g.startLat = ParseCoordinate(answers.strStartLat, 'S') * DEG_TO_RAD;
    g.endLon = ParseCoordinate(answers.strEndLon, 'W') * DEG_TO_RAD;
    g.endLat = ParseCoordinate(answers.strEndLat, 'S') * DEG_TO_RAD;
    double faz = 0.0, s = 0.0;
    Inverse(g.startLat, g.startLon, g.endLat, g.endLon, WGS84_A, WGS84_F, faz, s);
    g.baseLength = s;
    g.azimuth = faz;
    // The geometry is filled in even when the ends coincide, and CheckBaseDistance reads the zero
    // length from it.
    return s == 0.0 ? -1 : 0;
}

void BaseRouteFromStartPoint(GpsWizardAnswers& answers, GpsRouteGeometry& g)
{
    g.startLon = ParseCoordinate(answers.strStartLon, 'W') * DEG_TO_RAD;
    g.startLat = ParseCoordinate(answers.strStartLat, 'S') * DEG_TO_RAD;
    // Lengths become metres and angles radians before the geodesic call: 2 in kilometres gives
    // 2000 m.
    g.baseLength = answers.dLength * MetresPerUnit(answers.nUnits);
    g.azimuth = answers.dAzimuth * DEG_TO_RAD;
    Direct(g.startLat, g.startLon, g.azimuth, g.baseLength, g.endLat, g.endLon);
    // Written back into the answers so that they hold both ends, as after the two-point page.
    answers.strEndLon = Degrees9(g.endLon);
    answers.strEndLat = Degrees9(g.endLat);
}

int GenerateParallelRoutes(const GpsWizardAnswers& answers, GpsRouteGeometry& g)
{
    // Emptied first, so going back in the wizard and generating again does not add to the earlier
    // routes.
    g.startLats.clear();
    g.startLons.clear();
    g.endLats.clear();
    g.endLons.clear();
    double s = 0.0;
    double A = 0.0, L = 0.0;
    // The bearing is computed afresh from the ends instead of taken from g.azimuth, which holds
    // radians after a base page but degrees after an earlier run of this function.
    Inverse(g.startLat, g.startLon, g.endLat, g.endLon, WGS84_A, WGS84_F, A, L);
    g.azimuth = A * RAD_TO_DEG;
    const double u = MetresPerUnit(answers.nUnits);
    if (answers.bCreateParallel) {
        // The page refuses more; the clamp keeps a caller that skipped it bounded.
        const int n = static_cast<int>(
            std::clamp(RequestedRoutesPerSide(answers), 0.0, static_cast<double>(MAX_PARALLEL_ROUTES_PER_SIDE)));
        // Stays 0 when no parallel routes are wanted, which makes the area below 0 as well.
        s = u * answers.dSeparation;
        const bool left = answers.nSide == 0 || answers.nSide == 2;
        const bool right = answers.nSide == 1 || answers.nSide == 2;
        // Both ends are offset along the bearing square to the base route at its start.
        auto offset = [&](double azimuth, int k) {
            double sLat, sLon, eLat, eLon;
            // Each offset is measured from the base route in one step, not from the neighbouring
            // route, so errors do not add up across the grid.
            Direct(g.startLat, g.startLon, azimuth, k * s, sLat, sLon);
            Direct(g.endLat, g.endLon, azimuth, k * s, eLat, eLon);
            AddRoute(g, sLat, sLon, eLat, eLon);
        };
        // Counting down on the left and up on the right puts neighbours next to each other in the
        // arrays. With n = 2 and both sides the order is left 2, left 1, base, right 1, right 2,
        // and the alternating directions in the GPX file rely on it.
        if (left)
            for (int k = n; k >= 1; --k)
                offset(A - HALF_PI, k);
        AddRoute(g, g.startLat, g.startLon, g.endLat, g.endLon);
        if (right)
            for (int k = 1; k <= n; ++k)
                offset(A + HALF_PI, k);
    } else {
        AddRoute(g, g.startLat, g.startLon, g.endLat, g.endLon);
    }
    const int N = g.Count();
    // Every route is taken to be as long as the base route, and N routes enclose N - 1 strips.
    // Five routes of 1000 m, 100 m apart, give 5000 m and 4 * 100 * 1000 = 400000 square metres.
    g.totalDistance = N * L;
    g.area = (N - 1) * s * L;
    return N;
}

std::string GpsRouteName(const std::string& prefix, int index) { return prefix + std::to_string(index); }

int BuildRoutes(const GpsWizardAnswers& answers, const GpsRouteGeometry& g, CSurveyLines& routes)
{
    routes.RemoveAll();
    // Names count from 1 just as in WriteGpxRouteFile, so a route has the same name in the survey
    // and in the GPX file.
    for (int i = 0; i < g.Count(); ++i)
        routes.AddRoute(GpsRouteName(answers.strPrefix, i + 1), g.startLons[i] * RAD_TO_DEG,
                        g.startLats[i] * RAD_TO_DEG, g.endLons[i] * RAD_TO_DEG, g.endLats[i] * RAD_TO_DEG);
    return 0;
}

void FormatRouteSummary(int units, const GpsRouteGeometry& g, RouteSummaryTexts& t)
{
    const double D = g.totalDistance, S = g.area;
    switch (units) {
    case 0:
        // Metres change to kilometres above 10000: 10000 shows as "10000.0 m", 12500 as "12.50
        // km".
        t.distance = D <= 10000.0 ? FormatFixed(D, 1) + " m" : FormatFixed(D / 1000.0, 2) + " km";
        t.area = S < 10000000.0 ? FormatFixed(S, 1) + " sq.m" : FormatFixed(S / 1000000.0, 3) + " sq.km";
        break;
    case 1:
        // Feet are shown up to one mile, 5280 feet, and miles beyond that. In this unit and in
        // unit 3 the "m" stands for miles, not metres.
        t.distance = D / 0.3048 <= 5280.0 ? FormatFixed(D / 0.3048, 1) + " f" : FormatFixed(D / 1609.344, 2) + " m";
        t.area = FormatFixed(S / 4046.8564224, 12) + " acr";
        break;
    case 2:
        t.distance = FormatFixed(D / 1000.0, 2) + " km";
        t.area = FormatFixed(S / 1000000.0, 3) + " sq.km";
        break;
    case 3:
        t.distance = FormatFixed(D / 1609.344, 2) + " m";
        // The divisor is the square of 1609.344, as 3429904 below is the square of 1852.
        t.area = FormatFixed(S / 2589988.110336, 3) + " sq.m";
        break;
    case 4:
        t.distance = FormatFixed(D / 1852.0, 2) + " n.m.";
        t.area = FormatFixed(S / 3429904.0, 3) + " sq.n.m";
        break;
    default:
        break;
    }
    // Comes after the switch so that it replaces the area text of any unit; a single route
    // encloses no area.
    if (S <= 0.0)
        t.area = "N/A";
    t.routes = std::to_string(g.Count());
    // Expects degrees, so GenerateParallelRoutes must have run; after a base page alone the value
    // would be radians.
    t.azimuth = FormatFixed(g.azimuth, 1);
}

std::string CheckTwoPointsPage(const GpsWizardAnswers& a)
{
    if (a.strStartLon.empty() || a.strStartLat.empty() || a.strEndLon.empty() || a.strEndLat.empty())
        return "Some of Lat/Lon coordinates are blank fields.\nPlease correct before advancing to next page.";
    return {};
}

std::string CheckBaseDistance(const GpsRouteGeometry& g)
{
    if (g.baseLength == 0.0)
        return "Distance between start is stop point is zero.\nPlease correct and try again";
    return {};
}

std::string CheckStartPointPage(const GpsWizardAnswers& a)
{
    if (a.strStartLon.empty() || a.strStartLat.empty())
        return "Some of Lat/Lon coordinates are blank fields.\nPlease correct before advancing to next page.";
    // Written as a negated comparison so that a NaN is refused too, which "dLength <= 0.0" would
    // let through.
    if (!(a.dLength > 0.0))
        return "Route length is zero or negative. Please correct.";
    return {};
}

// The order of the checks matters: the separations are known to be positive before the two limits
// further down divide by them. Settings that are switched off are not checked, so a leftover value
// in a disabled field does not hold the user on the page.
std::string CheckParallelRoutesPage(const GpsWizardAnswers& a, double baseLength)
{
    const bool C = a.bCreateParallel, M = a.bUseMaxDistance, A = a.bAlternate;
    if (C && !(a.dSeparation > 0.0))
        return "Route serapation is 0 or negative. Please correct.";
    if (C && M && !(a.dMaxDistance > 0.0))
        return "Maximum  distance is 0 or negative. Please correct.";
    if (C && !M && a.nParallelRoutes <= 0)
        return "Number of parallel routese is 0 or negative. Please correct.";
    if (C && A && a.nAlternateCount <= 0)
        return "Alternation count is 0 or negative. Please correct.";
    if (a.bInsertRoutePoints && a.nRoutePointsType == 0 && !(a.dRoutePointsSeparation > 0.0))
        return "Route point separation 0 or negative. Please correct or disable route points.";
    if (a.bInsertRoutePoints && a.nRoutePointsType != 0 && a.nRoutePointsNumber <= 0)
        return "Total route points is 0 or negative. Please correct or disable route points.";
    // Compared as a double, before anything is cast to int: 50000 at a separation of 1 asks for
    // 50000 routes and is refused.
    if (C && RequestedRoutesPerSide(a) > MAX_PARALLEL_ROUTES_PER_SIDE)
        return "Too many parallel routes: at most " + std::to_string(MAX_PARALLEL_ROUTES_PER_SIDE) +
               " on each side. Please increase the separation or reduce the distance.";
    if (a.bInsertRoutePoints) {
        // By separation, the count follows from the base length in metres: 5000 m at 0.1 km is
        // 5000 / (1000 * 0.1) = 50 points.
        const double points = a.nRoutePointsType == 0
                                  ? baseLength / (MetresPerUnit(a.nUnits) * a.dRoutePointsSeparation)
                                  : static_cast<double>(a.nRoutePointsNumber);
        if (points > MAX_ROUTE_POINTS)
            return "Too many route points: at most " + std::to_string(MAX_ROUTE_POINTS) +
                   " on each route. Please correct or disable route points.";
    }
    return {};
}

std::string CheckRoutePrefix(const std::string& prefix)
{
    // An empty prefix is allowed; the routes are then named by their number alone.
    if (!prefix.empty() && !IsRouteNameWord(prefix))
        return "The route prefix must be one word, without blanks, tabs or line breaks. Please correct.";
    return {};
}

int WriteGpxSurveyRoutePoint(CTextFile& file, double lon, double lat, const std::string& name, int index)
{
    // Tested before the first write, so a refused point leaves no half-open element in the file.
    if (!std::isfinite(lon) || !std::isfinite(lat))
        return -1;
    file.WriteString("<rtept lat=\"" + FormatFixed(lat, 10) + "\" lon=\"" + GpxLongitudeText(lon) +
                     "\">\n");
    // The start must be tested before the other negative indexes. An end point carries its number
    // negated: -5 is written as "5" in red.
    if (index == -1)
        file.WriteString("<name>" + EscapeGpxText(name) + "</name>\n<sym>Square, Green</sym>\n");
    else if (index < -1)
        file.WriteString("<name>" + std::to_string(-index) + "</name>\n<sym>Square, Red</sym>\n");
    else
        file.WriteString("<name>" + std::to_string(index) + "</name>\n<sym>Waypoint</sym>\n");
    file.WriteString("</rtept>\n");
    return 0;
}

int WriteGpxSurveyRoute(CTextFile& file, double lon1, double lat1, double lon2, double lat2, const std::string& name,
                        double p, double a, double f, int count)
{
    file.WriteString("<rte>\n<name>" + EscapeGpxText(name) + "</name>\n");
    double az = 0.0, d = 0.0;
    Inverse(lat1, lon1, lat2, lon2, a, f, az, d);
    int rc = WriteGpxSurveyRoutePoint(file, lon1 * RAD_TO_DEG, lat1 * RAD_TO_DEG, name, -1);
    int k = 2;
    // A spacing no shorter than the route leaves just the two ends, which is how WriteGpxRouteFile
    // turns intermediate points off.
    if (p < d) {
        // Bounded whatever the settings hold: the page refuses more, this keeps
        // a tiny spacing from writing billions of points.
        const double steps = count != 0 ? std::abs(static_cast<double>(count)) : std::floor(d / p);
        const int m = static_cast<int>(std::min(steps, static_cast<double>(MAX_ROUTE_POINTS)));
        double lat = lat1, lon = lon1;
        for (int step = 0; step < m; ++step) {
            double baz = 0.0, nLat = 0.0, nLon = 0.0;
            GeodesicDirect(lat, lon, nLat, nLon, az, baz, p, a, f);
            // Results are 0 or -1, so once a point has failed the -1 sticks through the later
            // ones.
            rc |= WriteGpxSurveyRoutePoint(file, nLon * RAD_TO_DEG, nLat * RAD_TO_DEG, name, k);
            ++k;
            lat = nLat;
            lon = nLon;
            // Aims at the end again after each step, because the bearing changes along a geodesic,
            // and gets the distance left. The loop stops when that is no more than one spacing, so
            // no point lands on or past the end. With 1000 m and a spacing of 300 the points 2, 3
            // and 4 lie at 300, 600 and 900, and the end becomes 5.
            Inverse(lat, lon, lat2, lon2, a, f, az, d);
            if (p >= d)
                break;
        }
    }
    rc |= WriteGpxSurveyRoutePoint(file, lon2 * RAD_TO_DEG, lat2 * RAD_TO_DEG, name, -k);
    file.WriteString("</rte>\n");
    return rc;
}

int WriteGpxRouteFile(const std::string& path, GpsWizardAnswers& answers, const GpsRouteGeometry& g)
{
    CTextFile file;
    if (!file.Open(path, CTextFile::modeReplace)) {
        AfxMessageBox("Can not open output GPX file.\nPlease check file name", MB_OK | MB_ICONINFORMATION);
        return -1;
    }
    double A = 0.0, L = 0.0;
    Inverse(g.startLat, g.startLon, g.endLat, g.endLon, WGS84_A, WGS84_F, A, L);
    const double u = MetresPerUnit(answers.nUnits);
    // Twice the base length exceeds a route about as long as the base, so without route points
    // only the ends are written.
    double p = 2.0 * L;
    int c = 0;
    if (answers.bInsertRoutePoints) {
        if (answers.nRoutePointsType == 0) {
            p = u * answers.dRoutePointsSeparation;
        } else if (answers.nRoutePointsNumber > 0) {
            c = answers.nRoutePointsNumber;
            // n points divide the route into n + 1 gaps: 10 points on 1100 m are 100 m apart. The
            // count goes along as well, so a slightly longer parallel route does not get an extra
            // point.
            p = L / (answers.nRoutePointsNumber + 1);
        }
    }
    answers.nAlternateCount = std::abs(answers.nAlternateCount);
    // Route files from the wizard name the map product as their creator. A
    // write that fails is caught by Close, which then keeps the earlier file.
    WriteGpxHeader(file, "Brelvon2000");
    bool forward = true;
    int block = 0;
    for (int i = 0; i < g.Count(); ++i) {
        const std::string name = GpsRouteName(answers.strPrefix, i + 1);
        // A reversed route swaps its ends but keeps its name and its place in the file.
        const int rc = forward ? WriteGpxSurveyRoute(file, g.startLons[i], g.startLats[i], g.endLons[i], g.endLats[i],
                                                     name, p, WGS84_A, WGS84_F, c)
                               : WriteGpxSurveyRoute(file, g.endLons[i], g.endLats[i], g.startLons[i], g.startLats[i],
                                                     name, p, WGS84_A, WGS84_F, c);
        if (rc != 0) {
            // Discarded before the message box, so the incomplete output is given up whatever the
            // user does next.
            file.Discard();
            AfxMessageBox("Can not write output GPX file " + path + ".\nRoute " + name +
                              " has a point that is not a valid position. Please check the route coordinates",
                          MB_OK | MB_ICONINFORMATION);
            return -1;
        }
        ++block;
        // With a count of 2, routes 1 and 2 run forward, 3 and 4 backward, 5 and 6 forward again.
        // The block is at least 1 here, so a count of 0 never matches and no route is turned.
        if (answers.bAlternate && block == answers.nAlternateCount) {
            block = 0;
            forward = !forward;
        }
    }
    WriteGpxFooter(file);
    if (!file.Close()) {
        // A full disk must not pass for an exported route file.
        AfxMessageBox("Can not write output GPX file " + path + ".\nPlease check the disk", MB_OK | MB_ICONINFORMATION);
        return -1;
    }
    return 0;
}

namespace {
// The page that takes the base route of the chosen method; 0 for an unknown method.
int BaseRoutePage(const GpsWizardAnswers& a)
{
    return a.nMethod == 0 ? IDD_GPS_WIZARD_2POINTS : a.nMethod == 1 ? IDD_GPS_WIZARD_START_POINT : 0;
}
} // namespace

// Keeps two cases apart: -1 when no routes are to be created, 0 when the method is unknown.
int GpsRouteMethodPage(const GpsWizardAnswers& a) { return a.bCreateRoutes ? BaseRoutePage(a) : -1; }

int GpsWizardNext(int page, const GpsWizardAnswers& a)
{
    switch (page) {
    case IDD_GPS_WIZARD_TYPE:
        // Without GPS setup the GPS page is skipped and the base route page comes next.
        return a.bSetupGps ? static_cast<int>(IDD_WIZARD_GPS) : BaseRoutePage(a);
    case IDD_WIZARD_GPS: {
        const int next = GpsRouteMethodPage(a);
        // GpsWizardNext has no use for that difference, so both answers become 0 here.
        return next > 0 ? next : 0;
    }
    case IDD_GPS_WIZARD_2POINTS:
    case IDD_GPS_WIZARD_START_POINT:
        return IDD_GPS_WIZARD_PARALLEL;
    case IDD_GPS_WIZARD_PARALLEL:
        return 0;
    default:
        return -1;
    }
}

int GpsWizardBack(int page, const GpsWizardAnswers& a)
{
    switch (page) {
    case IDD_WIZARD_GPS:
    case IDD_GPS_WIZARD_UPLOAD:
        return 0;
    case IDD_GPS_WIZARD_2POINTS:
    case IDD_GPS_WIZARD_START_POINT:
        // Mirrors the choice in GpsWizardNext; if one changes, the other must follow, or Back
        // leads to a page the user never saw.
        return a.bSetupGps ? static_cast<int>(IDD_WIZARD_GPS) : static_cast<int>(IDD_GPS_WIZARD_TYPE);
    case IDD_GPS_WIZARD_PARALLEL:
        return BaseRoutePage(a);
    default:
        return -1;
    }
}

// Next is offered if at least one of the two tasks is chosen, since each has pages of its own.
bool GpsWizardTypeHasNext(const GpsWizardAnswers& a) { return a.bSetupGps || a.bCreateRoutes; }
