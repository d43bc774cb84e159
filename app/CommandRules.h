#pragma once
// When each menu command is enabled or checked, as one function of the
// program's state, so menus, accelerators and tests share the same answer.
#include "CommandIds.h"

struct CommandState
{
    bool survey = false;       // a survey object exists
    bool surveyOpen = false;   // the life cycle's survey-open flag
    bool locked = false;       // password refused
    bool logging = false;
    bool directPrinting = false;
    bool devices = false;
    bool engine = false;             // a running interpolation engine
    bool engineFewSensors = false;   // ... with at most 3 magnetometer sensors
    bool engineOutFields = false;    // ... whose output field list is not empty
    bool playback = false;
    bool reinterpolating = false;    // a re-interpolation run has the survey
    bool printLibraryReady = false;  // library loaded, survey holds page and interface array
    bool routesLocked = false;
    bool gpsHasDisplay = false;      // the first GPS device has a display
    bool interpolatorEnabled = false;
    bool disableMob = false;
    bool recentList = false;
    bool surveyPathEmpty = true;
    int units = 0; // 0 meters, 1 feet
};

struct CommandUpdate
{
    bool enabled = true;
    bool checked = false;
};

CommandUpdate GetCommandUpdate(UINT id, const CommandState& s);
