#pragma once
// GPX 1.0 route files, and routes as polylines that follow the geodesic.
#include <string>
#include <vector>

class CTextFile;
class CSurveyLines;

// Route names as GPX element text: markup characters escaped, bytes that are not
// UTF-8 read as Windows-1252, control characters other than tab replaced by '?'.
std::string EscapeGpxText(const std::string& name);

// A longitude as GPX files hold it: ten decimals in [-180, 180), so a point
// at 180 or rounding to it at ten decimals is written as -180.
std::string GpxLongitudeText(double lon);

// Each returns 0, or -1 when the file did not take the text. The product is
// the creator's name.
int WriteGpxHeader(CTextFile& file, const std::string& product = "Varnok");
int WriteGpxFooter(CTextFile& file);
// Ends a GPX file opened with CTextFile::modeReplace whose writes so far gave
// rc: writes the footer, closes it and puts it in the place of the earlier
// file. False when any of it failed; what was written is then dropped, the
// earlier file keeps what it held, and the operator is told to check the disk.
bool FinishGpxFile(CTextFile& file, int rc);
// A negative number writes the point with the route name alone. A point
// without a finite longitude and latitude is refused: nothing written, -1.
int WriteGpxRoutePoint(CTextFile& file, double lon, double lat, const std::string& name, int number);
// One route block from point 1 to point 2, a point every separation metres along
// the geodesic on the ellipsoid (a, flattening f); the last leg is at most one
// separation long.
int WriteGpxRoute(CTextFile& file, double lon1, double lat1, double lon2, double lat2,
                  const std::string& name, double separation, double a, double f);

// Writes every route of the set in name order to a new GPX file and tells the
// operator how it went. With alternate set, routes are first turned to the first
// route's general direction, then the direction flips after every
// routesPerDirection routes. Returns the number of routes written, or -1 when the
// file could not be opened or written (a partly written file is removed).
int ExportRoutesToGpx(const CSurveyLines& routes, const std::string& path, double separationMetres,
                      int alternate, int routesPerDirection);

// Polyline along the WGS-84 geodesic from point 1 to point 2 with a point every
// spacing metres; the last leg is between one and two spacings long. Appends
// degrees to the two vectors; returns 0.
int BuildGeodesicPolyline(std::vector<double>& lons, std::vector<double>& lats, double lon1,
                          double lat1, double lon2, double lat2, double spacing);
