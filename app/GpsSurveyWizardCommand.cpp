/*
 * Runs the modal GPS survey wizard on answers copied from the application's settings. Only when it
 * ends with Finish are the answers copied back, saved and followed by a new survey built from the
 * generated routes; any other ending leaves the settings as they were. An answer that is to be
 * remembered needs a line in both copy functions.
 */
#include "GpsSurveyWizardCommand.h"

#include "VarnokApp.h"
#include "app/survey/OpenSurvey.h"
#include "devices/WizardRunning.h"
#include "wizard/ScratchGps.h"
#include "wizard/WizardAnswers.h"
#include "wizard/dialogs/GpsSurveyWizard.h"

#include <memory>

namespace {

void SettingsToAnswers(const CVarnokApp& s, GpsWizardAnswers& a)
{
    a.nMethod = s.m_nGpxWizardType;
    a.nUnits = s.m_nGpxWizardUnits;
    a.strStartLon = s.m_strGpxWizardStartLon;
    a.strStartLat = s.m_strGpxWizardStartLat;
    a.strEndLon = s.m_strGpxWizardEndLon;
    a.strEndLat = s.m_strGpxWizardEndLat;
    a.dAzimuth = s.m_dGpxWizardAzimuth;
    a.dLength = s.m_dGpxWizardLength;
    a.bCreateParallel = s.m_bGpxWizardCreateParallel;
    a.nSide = s.m_nGpxWizardParallelSide;
    a.dSeparation = s.m_dGpxWizardRouteSpacing;
    a.nParallelRoutes = s.m_nGpxWizardParallelRoutes;
    a.bUseMaxDistance = s.m_bGpxWizardUseMaxDistance;
    a.dMaxDistance = s.m_dGpxWizardMaxDistance;
    a.bAlternate = s.m_bGpxWizardAlternateRoutes;
    a.nAlternateCount = s.m_nGpxWizardAlternateCount;
    a.bInsertRoutePoints = s.m_bGpxWizardInsertRoutePoints;
    a.nRoutePointsType = s.m_nGpxWizardRoutePointsType;
    a.dRoutePointsSeparation = s.m_dGpxWizardRoutePointsSeparation;
    a.nRoutePointsNumber = s.m_nGpxWizardRoutePointsNumber;
    a.strGpxFile = s.m_strGpxWizardUploadFile;
    a.strTxtFile = s.m_strVarnokTxtFile;
    a.bSetupGps = s.m_bSetupGpsAsPathOfGpsSurvey;
    a.bCreateRoutes = s.m_bSetupRoutesAsPathOfGpsSurvey;
    a.strSurveyFile = s.m_strWizardFile;
    // Crossed keys: stored settings were written this way.
    a.bSaveGpx = s.m_bSaveAsVarnokTxt;
    a.bSaveTxt = s.m_bSaveAsGpx;
}

void AnswersToSettings(const GpsWizardAnswers& a, CVarnokApp& s)
{
    s.m_nGpxWizardType = a.nMethod;
    s.m_nGpxWizardUnits = a.nUnits;
    s.m_strGpxWizardStartLon = a.strStartLon;
    s.m_strGpxWizardStartLat = a.strStartLat;
    s.m_strGpxWizardEndLon = a.strEndLon;
    s.m_strGpxWizardEndLat = a.strEndLat;
    s.m_dGpxWizardAzimuth = a.dAzimuth;
    s.m_dGpxWizardLength = a.dLength;
    s.m_bGpxWizardCreateParallel = a.bCreateParallel;
    s.m_nGpxWizardParallelSide = a.nSide;
    s.m_dGpxWizardRouteSpacing = a.dSeparation;
    s.m_nGpxWizardParallelRoutes = a.nParallelRoutes;
    s.m_bGpxWizardUseMaxDistance = a.bUseMaxDistance;
    s.m_dGpxWizardMaxDistance = a.dMaxDistance;
    s.m_bGpxWizardAlternateRoutes = a.bAlternate;
    s.m_nGpxWizardAlternateCount = a.nAlternateCount;
    // Stored as 0 whatever the answer was, so the choice is not carried over from a finished run.
    s.m_bGpxWizardInsertRoutePoints = 0;
    s.m_nGpxWizardRoutePointsType = a.nRoutePointsType;
    s.m_dGpxWizardRoutePointsSeparation = a.dRoutePointsSeparation;
    s.m_nGpxWizardRoutePointsNumber = a.nRoutePointsNumber;
    s.m_strGpxWizardUploadFile = a.strGpxFile;
    s.m_strVarnokTxtFile = a.strTxtFile;
    s.m_bSetupGpsAsPathOfGpsSurvey = a.bSetupGps;
    s.m_bSetupRoutesAsPathOfGpsSurvey = a.bCreateRoutes;
    s.m_strWizardFile = a.strSurveyFile;
    // The same crossing as in SettingsToAnswers, so each choice returns to the answer it came
    // from; uncrossing one side alone would swap the two at every run.
    s.m_bSaveAsVarnokTxt = a.bSaveGpx;
    s.m_bSaveAsGpx = a.bSaveTxt;
}

} // namespace

void RunGpsSurveyWizard(CVarnokApp& app)
{
    // Set for as long as the dialog is open, and cleared before the result is looked at, so that a
    // cancelled wizard does not leave it set.
    wizardRunning = 1;
    auto sheet = std::make_unique<CSurveyGPSWizard>("GPS Survey Wizard", nullptr);
    SettingsToAnswers(app, sheet->m_answers);
    // A reference into the sheet: it must not be used after sheet.reset() below.
    CWizardGpsPage& gps = *sheet->m_gpsRoutePage;
    gps.m_nPort = app.m_nWizardGpsPort;
    gps.m_nBaud = app.m_nWizardGpsBaud;
    gps.m_bDifferential = app.m_bWizardDifferential;
    gps.m_nSatellites = app.m_nWizardSatellites;
    const int result = sheet->DoModal();
    wizardRunning = 0;
    if (result != ID_WIZFINISH)
        return;
    AnswersToSettings(sheet->m_answers, app);
    app.m_nWizardGpsPort = gps.m_nPort;
    app.m_nWizardGpsBaud = gps.m_nBaud;
    app.m_bWizardDifferential = gps.m_bDifferential;
    app.m_nWizardSatellites = gps.m_nSatellites;
    // Without a scratch GPS there is no sentence to ask for, and -1 is stored.
    app.m_nWizardGpsSentence = gps.m_scratchGps ? gps.m_scratchGps->GetSelectedSentence() : -1;
    // Uses the spacing AnswersToSettings has just stored: a spacing of 25 gives a distance of 50.
    app.m_dCogDistance = 2 * app.m_dGpxWizardRouteSpacing;
    app.m_nCogType = 0;
    app.m_nCogDisplayType = 0;
    SplitSurveyFileAnswer(app.m_strWizardFile, CurrentFolder(), app.m_strNewSurveyName, app.m_strNewSurveyPath);
    // A copy, because the sheet that owns the routes is destroyed before they are used.
    const CSurveyLines routes = sheet->m_routes;
    // The wizard's scratch GPS goes before the survey's own opens its port.
    sheet.reset();
    app.SaveSettings();
    app.NewGpsSurveyFromWizard(routes);
}
