#pragma once
// Where a magnetometer's tuning field comes from when it is computed: the
// IGRF main field at a position, and the position of the survey's GPS.

// The total field (nT, rounded) of the IGRF model for 2014.0 at sea level;
// false when the model fails.
bool ComputeIgrfTuning(double latitude, double longitude, double& tuning);

// The survey GPS's last fix; false without a GPS or when it never had a fix.
bool GetGpsTuningPosition(double& latitude, double& longitude);
