/*
 * Turns a time on the page into a position by reading two channels of the interface array around
 * that time and interpolating both. FetchFlagPosition does this under one lock, in a fixed order:
 * register the channels, set the interval, take the buffers, commit, then interpolate. The other
 * functions work on plain values: they choose the device behind a flag type, read a line number
 * and convert page seconds to data seconds.
 */
#include "FlagPosition.h"

#include "InterfaceArray.h"
#include "MagPage.h"
#include "PageTime.h"
#include "platform/DataFileIndex.h"

#include <cstdio>

int InterpolateAt(int n, const double* times, const double* values, double t, double* out)
{
    // n is tested first because times[n - 1] is read in the same condition. A single sample passes
    // when t equals it, but the loop then has no pair and the result is -1.
    if (n < 1 || !times || !values || t < times[0] || t > times[n - 1])
        return -1;
    for (int i = 1; i < n; ++i) {
        // The inequality keeps the division from being by zero. For times 10 and 20 with values 1
        // and 3, t = 15 gives 1 + 5 * 2 / 10 = 2.
        if (times[i - 1] <= t && t <= times[i] && times[i - 1] != times[i]) {
            if (out)
                *out = values[i - 1] + (t - times[i - 1]) * (values[i] - values[i - 1]) / (times[i] - times[i - 1]);
            return 1;
        }
    }
    return -1;
}

int FlagTypeDevice(const std::vector<std::string>& deviceNames, const std::string& type)
{
    const bool gps = type == "GPS", fish = type == "FISH";
    for (std::size_t i = 0; i < deviceNames.size(); ++i) {
        const std::string& name = deviceNames[i];
        if ((gps && (name == "GPS" || name == "gps" || name == "Gps")) || (fish && name == "INT"))
            return static_cast<int>(i);
    }
    return -1;
}

std::vector<std::string> FlagTypesFor(const std::vector<std::string>& deviceNames)
{
    std::vector<std::string> types;
    if (FlagTypeDevice(deviceNames, "GPS") >= 0)
        types.emplace_back("GPS");
    if (FlagTypeDevice(deviceNames, "FISH") >= 0)
        types.emplace_back("FISH");
    types.emplace_back("MAP");
    return types;
}

int LineNumberOf(const char* lineText)
{
    int number = -1;
    // The %d conversion skips leading blanks and stops at the first other character, so "120 N"
    // gives 120 and "L120" gives -1.
    if (!lineText || std::sscanf(lineText, "%d", &number) != 1)
        return -1;
    return number;
}

double PageSecondsToDataSeconds(double pageSeconds)
{
    char date[40] = {}, time[40] = {};
    SecondsToDateTime(pageSeconds, date, time);
    const std::string text = std::string(date) + " " + time;
    double seconds = 0;
    return ParseTimeDate(text.c_str(), &seconds) == 1 ? seconds : 0;
}

int FetchFlagPosition(CMagPage& page, double flagSeconds, double halfWindow, const std::string& xDevice,
                      const std::string& xChannel, const std::string& yDevice, const std::string& yChannel,
                      double* x, double* y)
{
    CInterfaceArray* array = page.interfaceArray;
    if (!array)
        return -1;
    // Held to the end, because the sample pointers below point into buffers the array's interfaces
    // manage and another user of the array could change them.
    CInterfaceArrayLock lock(array);
    page.RegisterChannels();
    array->AddChannel(xDevice.c_str(), xChannel.c_str());
    array->AddChannel(yDevice.c_str(), yChannel.c_str());
    // This reaches every device of the array, not only the two asked for.
    array->SetInterval(flagSeconds - halfWindow, flagSeconds + halfWindow);
    int xn = 0, yn = 0, kind = 0, size = 0;
    double *xt = nullptr, *xv = nullptr, *yt = nullptr, *yv = nullptr;
    const int xr = array->GetChannelData(xDevice.c_str(), xChannel.c_str(), &xn, &xt, &xv, &kind, &size);
    // Judged before the second fetch, which reuses kind and size. Only 8-byte numbers can be read
    // through a double pointer.
    const bool xNumbers = kind == 0 && size == 8;
    const int yr = array->GetChannelData(yDevice.c_str(), yChannel.c_str(), &yn, &yt, &yv, &kind, &size);
    const bool yNumbers = kind == 0 && size == 8;
    // The buffers handed out are filled by the commit.
    array->Commit(0);
    // Text records carry no number to interpolate.
    if (xr != 1 || yr != 1 || !xNumbers || !yNumbers)
        return -1;
    // Both results go to locals first, so the caller's x and y stay untouched unless both channels
    // interpolate.
    double xv0 = 0, yv0 = 0;
    if (InterpolateAt(xn, xt, xv, flagSeconds, &xv0) != 1 || InterpolateAt(yn, yt, yv, flagSeconds, &yv0) != 1)
        return -1;
    if (x)
        *x = xv0;
    if (y)
        *y = yv0;
    return 1;
}
