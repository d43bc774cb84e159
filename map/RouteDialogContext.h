#pragma once
// What the route dialogs and the survey's route commands need of the
// application: its route settings, the user flags, the cross-track plug-in
// and saving the survey. The application installs its
// context at start-up; tests install their own. Without one: the settings'
// defaults, no flags, nothing saved.
//
// Threads: UI thread only.
#include "map/RouteEntry.h"

#include <string>

struct RouteDialogSettings
{
    int feet = 0; // the program's lengths are in feet
    // "New line(s) create"
    RouteEntryValues newRoute{0.0, 0.0, 0.0, 0.0, "", 0, 1, 0, 100.0, 0, 0.0, 100.0};
    double assessSwath = 2.0;
    double assessMaxSeparation = 2.0;
    int assessRule = 0;
    int assessAction = 0;
    int assessDisableComplete = 0;
    int doNotCountEnds = 0;
    int useMouseButtons45 = 1;
    int raceTrackSkip = 3;
    std::string raceTrackPrefix;
    // "GPX export"
    double gpxInterval = 100.0;
    std::string gpxFile;
    int gpxAlternate = 1;
    int gpxCounter = 1;
    // "Route annotations fonts"
    int scaleAnnotations = 1;
    double annotationSizeM = 10.0;
    int annotationMinPx = 1;
    int annotationMaxPx = 50;
};

class CRouteDialogContext
{
public:
    virtual ~CRouteDialogContext() = default;
    virtual RouteDialogSettings GetRouteSettings() const { return {}; }
    virtual void StoreRouteSettings(const RouteDialogSettings& /*settings*/) {}
    // 1 when the survey has user flags to pick from.
    virtual int HasUserFlags() const { return 0; }
    // The flag list to pick a position from: 1 with the flag's coordinates,
    // name and coordinate format, else 0.
    virtual int EditUserFlag(double* /*lon*/, double* /*lat*/, std::string* /*name*/, int* /*format*/)
    {
        return 0;
    }
    virtual int HasCrossTrack() const { return 0; }
    virtual void SaveSurveyAndDefaults() {}
};

// nullptr restores the defaults. The context must outlive its installation.
void SetRouteDialogContext(CRouteDialogContext* context);
CRouteDialogContext& GetRouteDialogContext();
