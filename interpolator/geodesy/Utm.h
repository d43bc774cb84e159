#pragma once
// Transverse Mercator projection (Snyder's series) with one set of program-wide
// parameters. The parameters are an immutable snapshot swapped whole, so a
// conversion on any thread sees one complete set: the set made last.
// Scale factor, false easting and false northing are applied by the callers.

// Central meridian in degrees, semi-major axis in metres, inverse flattening.
// The latitude of origin becomes 0 and the calling thread's grid convergence 0.
void SetUtmParameters(double centralMeridian, double a, double invf);

// Forward projection about the program's central meridian and latitude 0.
// x, y in metres before the scale factor; k is the point scale divided by k0.
// gamma (optional) receives the grid convergence of this conversion, degrees.
void GeoToUtm(double lat, double lon, double& x, double& y, double& k, double* gamma = nullptr);

// The same with latitude of origin and central meridian as arguments.
void GeographicToTmWithOrigin(double lat0, double lon0, double lat, double lon,
                              double& x, double& y, double& k, double* gamma = nullptr);

// Inverse projection: x, y with the false easting and northing removed (still scaled
// by k0); results in degrees.
void UtmToGeographic(double x, double y, double k0, double& lat, double& lon);

// Grid convergence (degrees) of the last forward conversion made by the calling
// thread since the parameters were last set; 0 before any.
double GetGridConvergence();
