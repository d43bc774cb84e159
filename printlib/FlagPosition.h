#pragma once
// Where a flag set on a printed page lies on the map: two channels fetched
// around the flag time and interpolated at it. Core code, UI thread (the
// fetch takes the interface array's lock).
#include <string>
#include <vector>

class CMagPage;

// Linear interpolation over n samples ascending in time: 1 and *out, or -1
// when t lies outside the samples or only between samples of equal time.
int InterpolateAt(int n, const double* times, const double* values, double t, double* out);

// The flag types offered for these devices, in list order: "GPS" (a device
// named GPS, gps or Gps), "FISH" (a device named INT), "MAP" always.
std::vector<std::string> FlagTypesFor(const std::vector<std::string>& deviceNames);
// The index of the first device a flag type takes its position from; -1 when
// none is there or the type ("MAP") names no device.
int FlagTypeDevice(const std::vector<std::string>& deviceNames, const std::string& type);

// The survey line number that starts the line text, -1 when it starts with none.
int LineNumberOf(const char* lineText);

// Seconds since 1970 of the local calendar for page seconds (as the device
// interfaces count them), through the page's date and time texts; 0 when
// the texts do not convert.
double PageSecondsToDataSeconds(double pageSeconds);

// Fetches both channels within halfWindow seconds of the flag time (data
// seconds) through the page's interface array and interpolates each at it:
// 1 with x and y, -1 when either has no sample pair around the time, holds
// text records, or the page has no array.
int FetchFlagPosition(CMagPage& page, double flagSeconds, double halfWindow, const std::string& xDevice,
                      const std::string& xChannel, const std::string& yDevice, const std::string& yChannel,
                      double* x, double* y);
