/*
 * Carries the route dialogs' settings between the application object and one struct, and answers
 * their questions about the open survey and the user flags. GetRouteSettings and
 * StoreRouteSettings mirror each other field by field, except for the unit flag, which travels
 * outward only. Storing ends with a save of the settings. Without the application object the
 * dialogs get the struct's defaults and storing does nothing.
 */
#include "app/AppRouteContext.h"

#include "app/VarnokApp.h"
#include "app/dialogs/UserFlagsDlg.h"
#include "app/survey/SurveyAccessors.h"
#include "app/survey/UserFlags.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"

RouteDialogSettings CAppRouteContext::GetRouteSettings() const
{
    RouteDialogSettings s;
    const CVarnokApp* app = GetVarnokApp();
    if (!app)
        return s;
    // Unit code 1 means feet and any other value counts as not feet. StoreRouteSettings does not
    // write the flag back, so a dialog cannot switch the units through this struct.
    s.feet = app->m_nSurveyUnits == 1;
    // A reference into s, so the assignments through v fill the struct that is returned.
    RouteEntryValues& v = s.newRoute;
    v.startLat = app->m_dNewLineLat1;
    v.startLon = app->m_dNewLineLon1;
    v.endLat = app->m_dNewLineLat2;
    v.endLon = app->m_dNewLineLon2;
    v.annotation = app->m_strLineAnnotation;
    v.multipleRoutes = app->m_bMultipleLines;
    v.totalRoutes = app->m_nTotalLines;
    v.side = app->m_nLineSide;
    v.separation = app->m_dLineSeparation;
    v.creationType = app->m_nLineCreationType;
    v.azimuth = app->m_dLineAzimuth;
    v.distance = app->m_dLineDistance;
    s.assessSwath = app->m_dLineAssessmentSwath;
    s.assessMaxSeparation = app->m_dLineMaxSeparation;
    s.assessRule = app->m_nLineAssessmentParsingRule;
    s.assessAction = app->m_nLineAssessmentAction;
    s.assessDisableComplete = app->m_bLineAssessmentDisableComplete;
    s.doNotCountEnds = app->m_bDoNotCountLineEnds;
    s.useMouseButtons45 = app->m_bUseMouseButtons45;
    s.raceTrackSkip = app->m_nSkipLinesForRaceTrack;
    s.raceTrackPrefix = app->m_strRaceTrackPrefix;
    s.gpxInterval = app->m_dGpxRouteInterval;
    s.gpxFile = app->m_strGpxFile;
    s.gpxAlternate = app->m_bAlternateGpxLines;
    s.gpxCounter = app->m_nAlternationCounter;
    s.scaleAnnotations = app->m_bScaleAnnotationFonts;
    s.annotationSizeM = app->m_dAnnotationSizeMeters;
    s.annotationMinPx = app->m_nAnnotationMinPixels;
    s.annotationMaxPx = app->m_nAnnotationMaxPixels;
    return s;
}

// A setting added to GetRouteSettings needs its line here too, or what the user changed in the
// dialog is lost.
void CAppRouteContext::StoreRouteSettings(const RouteDialogSettings& s)
{
    CVarnokApp* app = GetVarnokApp();
    if (!app)
        return;
    const RouteEntryValues& v = s.newRoute;
    app->m_dNewLineLat1 = v.startLat;
    app->m_dNewLineLon1 = v.startLon;
    app->m_dNewLineLat2 = v.endLat;
    app->m_dNewLineLon2 = v.endLon;
    app->m_strLineAnnotation = v.annotation;
    app->m_bMultipleLines = v.multipleRoutes;
    app->m_nTotalLines = v.totalRoutes;
    app->m_nLineSide = v.side;
    app->m_dLineSeparation = v.separation;
    app->m_nLineCreationType = v.creationType;
    app->m_dLineAzimuth = v.azimuth;
    app->m_dLineDistance = v.distance;
    app->m_dLineAssessmentSwath = s.assessSwath;
    app->m_dLineMaxSeparation = s.assessMaxSeparation;
    app->m_nLineAssessmentParsingRule = s.assessRule;
    app->m_nLineAssessmentAction = s.assessAction;
    app->m_bLineAssessmentDisableComplete = s.assessDisableComplete;
    app->m_bDoNotCountLineEnds = s.doNotCountEnds;
    app->m_bUseMouseButtons45 = s.useMouseButtons45;
    app->m_nSkipLinesForRaceTrack = s.raceTrackSkip;
    app->m_strRaceTrackPrefix = s.raceTrackPrefix;
    app->m_dGpxRouteInterval = s.gpxInterval;
    app->m_strGpxFile = s.gpxFile;
    app->m_bAlternateGpxLines = s.gpxAlternate;
    app->m_nAlternationCounter = s.gpxCounter;
    // These four are the fields CAppMapContext::GetAnnotationScaling reads, so a change made in a
    // route dialog also reaches the maps the next time they ask.
    app->m_bScaleAnnotationFonts = s.scaleAnnotations;
    app->m_dAnnotationSizeMeters = s.annotationSizeM;
    app->m_nAnnotationMinPixels = s.annotationMinPx;
    app->m_nAnnotationMaxPixels = s.annotationMaxPx;
    app->SaveSettings();
}

int CAppRouteContext::HasCrossTrack() const
{
    CDeviceArray* survey = GetOpenSurvey();
    // No open survey counts as no cross track.
    return survey ? survey->HasCrossTrackPlugin() : 0;
}

// Tests a copy of the list, so the answer holds for this moment; the flags may change afterwards.
int CAppRouteContext::HasUserFlags() const { return ::GetUserFlags().Snapshot().empty() ? 0 : 1; }

int CAppRouteContext::EditUserFlag(double* lon, double* lat, std::string* name, int* format)
{
    // The free function takes the same arguments, so without the :: this would call itself.
    return ::EditUserFlag(lon, lat, name, format);
}

void CAppRouteContext::SaveSurveyAndDefaults()
{
    if (CVarnokApp* app = GetVarnokApp())
        app->SaveSurveyAndDefaults();
}

CAppRouteContext& GetAppRouteContext()
{
    // Built on the first call and kept until the program ends, so the reference stays valid for
    // whoever stores it.
    static CAppRouteContext context;
    return context;
}
