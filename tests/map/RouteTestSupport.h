#pragma once
// Routes placed in metres east and north of a fixed origin, through the inverse
// of the local-metre projection the route searches use.
#include "map/OrthographicProjection.h"
#include "map/SurveyLines.h"

#include <string>

namespace routetest {

constexpr double ORIGIN_LON = 10.0;
constexpr double ORIGIN_LAT = 55.0;
constexpr double SPHERE = 6378137.0;

struct Geo
{
    double lon, lat;
};

inline Geo At(double east, double north)
{
    double lon = 0.0, lat = 0.0;
    UnprojectOrthographic(ORIGIN_LON, ORIGIN_LAT, east / SPHERE, north / SPHERE, lon, lat, 0, 0.0, 1.0);
    return {lon * 57.29577951308232, lat * 57.29577951308232};
}

// A route from (e1, n1) to (e2, n2) metres about the origin.
inline void AddAt(CSurveyLines& set, const std::string& name, double e1, double n1, double e2, double n2)
{
    const Geo a = At(e1, n1), b = At(e2, n2);
    set.AddRoute(name, a.lon, a.lat, b.lon, b.lat);
}

inline CSurveyLine Route(CSurveyLines& set, const std::string& name) { return set.routesByName.at(name); }

}
