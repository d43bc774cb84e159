/*
 * Supplies a tuning value from the IGRF field at a position, and that position from GPS; outputs
 * change only on success.
 */
#include "MagTuning.h"

#include "devices/SurveyContext.h"
#include "interpolator/geodesy/Igrf.h"

bool ComputeIgrfTuning(double latitude, double longitude, double& tuning)
{
    double f = 0, inclination = 0, declination = 0;
    if (IgrfField(2014.0, longitude, latitude, 0.0, f, inclination, declination) != 0)
        return false;
    // Rounds to a whole number: 48123.6 becomes 48124.
    tuning = static_cast<double>(static_cast<long long>(f + 0.5));
    return true;
}

bool GetGpsTuningPosition(double& latitude, double& longitude)
{
    double lon = 0, lat = 0;
    if (!GetGpsPosition(&lon, &lat, nullptr))
        return false;
    latitude = lat;
    longitude = lon;
    return true;
}
