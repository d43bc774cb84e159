#pragma once
// The map's orthographic projection about a tangent point, optionally rotated.
// Projected pairs are x = 180 X, y = -90 Y of the unit sphere (y grows downwards).

// Degrees in. 0, or -3 when the point lies on the far side (outputs untouched).
int ProjectOrthographic(double lon0, double lat0, double lon, double lat, double& x, double& y,
                        int rotate, double sinRot, double cosRot);
// X and Y on the unit sphere (x / 180 and -y / 90); longitude and latitude out in
// radians. 0, or -1 when the point lies off the globe (outputs untouched).
int UnprojectOrthographic(double lon0, double lat0, double X, double Y, double& lon, double& lat,
                          int rotate, double sinRot, double cosRot);

// Metres east and north of (lon0, lat0) on the 6378137 m sphere through the
// projection above. 0, or -3 on the far side.
int LocalMetres(double lon0, double lat0, double lon, double lat, double& east, double& north);
