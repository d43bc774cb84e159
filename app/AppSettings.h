#pragma once
// The settings the program remembers between runs, held as members of the
// application object (CVarnokApp derives from this class).
#include "platform/WinTypes.h"

#include <string>

class CAppSettings
{
public:
    CAppSettings();
    virtual ~CAppSettings();

    // Fill the members from the application's profile file / write them all back.
    void LoadSettings();
    void SaveSettings();

    // "DATABAR"
    BOOL m_bShowDataBar = 1;          // "Show data bar"
    BOOL m_bShowLightBar = 1;         // "Show light bar"
    int m_nBarPosition = 1;           // "BAR POSITION"
    // "DEBUG"
    BOOL m_bConsoleWindow = 0;        // "Console window"
    BOOL m_bDisplayWdjWarning = 0;    // "Display wdj.sys warning"
    // "INFO"
    int m_nSurveyUnits = 0;           // "SURVEY UNITS" 0 metres, 1 feet
    int m_nDefaultDblclickAction = 1; // "Default dblclick action"
    BOOL m_bAllowMultipleCopies = 0;  // "Allow multiple copies to run"
    int m_nHistoryFiles = 1;          // "Number of history files"
    int m_nVarnokPriority = 0;        // "Varnok priority": 0 high, else normal
    // "Use dynamic interface to GDAL library"
    BOOL m_bUseGdal = 1;              // "Use GADL"
    // "Update check data"
    int m_nVersionCheckType = 0;      // "Version check type"
    // "START UP PARAMETERS"
    std::string m_strStartUpShortCut; // "START UP SHORT CUT"
    int m_nStartUpType = 0;           // "TYPE" 0 all users, 1 current user
    BOOL m_bStartUpAutoClose = 1;     // "AUTOCLOSE"
    BOOL m_bStartUpAutoLogging = 1;   // "AUTOLOGGING"
    BOOL m_bStartUpAutoStartSurvey = 1; // "AUTOSTARTSURVEY"
};

// Program-wide values of the application shell that live in the settings file.
extern std::string g_strCurrentSurveyPath; // "Recent File List" "File1" at start-up
extern BOOL g_bExitWindows;                // "ExitWindows"
