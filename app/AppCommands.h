#pragma once
// Pieces of the application commands that are worth having apart from the
// application object. UI thread only.
#include "platform/Units.h"

#include <functional>
#include <string>
#include <vector>

class CAppSettings;
class CDeviceArray;
class CTransmitter;


// Converts the length settings that are kept in the survey units to newUnits
// (0 meters, 1 feet); nothing when the units do not change.
void ConvertUnitSettings(CAppSettings& settings, int newUnits);

// Reads a GPS fix with read, at most tries times and for at most budgetMs in
// all (a fix lock held elsewhere must not stall the window); 1 when read.
int ReadLastFixBounded(const std::function<int(double*, double*, double*)>& read, int tries, int budgetMs,
                       double* lon, double* lat, double* timeMs);

// The open survey's page printing as the printing library reports it: non-zero
// while it prints or waits for a flag, with its mode (0 off, 1 timed, 2 on
// flag) and the minutes to the next page; 0 and both left alone without the
// library, its export or the survey's page and interface array.
int GetWindowsPrintingState(int* mode, int* minutes);
// True while the printing library reports a running page printing timer.
bool IsWindowsPrintingRunning();
// Tells the survey's page what the program gives it before its preview: the
// survey it prints for (path), the program's title and the current line, which
// its header shows, and the program's autoconfigure callback. Print files it
// names none for go beside the survey. Nothing without the library or the
// survey's page.
void GivePageItsSurvey(const CDeviceArray& survey, const std::string& path);

// Replaces the survey's re-transmitters by copies (taking them over) once no
// forwarding pass runs; waits 10 ms at most maxTries times. 0 on time-out
// ("Timeout: Cannot set new transmitters" shown, copies deleted, the old list
// kept), else 1. A copy that cannot open shows its error and stays listed.
int SwapTransmitters(CDeviceArray& survey, std::vector<CTransmitter*>& copies, int maxTries = 1001);
