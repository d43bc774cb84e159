/*
 * Answers for one command id whether it is enabled and checked, from the state passed in alone.
 * The answer starts as enabled and unchecked. Recent-file ids are settled first and return at
 * once; other ids go through one switch, and a running re-interpolation then has the last word.
 * Nothing is stored between calls, so the same id and state give the same answer.
 */
#include "CommandRules.h"

namespace {

// A re-interpolation runs the survey with its windows taken down, sets the
// layback, line and engine line by line, and its end saves nothing: what
// these commands change in the survey file would be lost (or, saved, carry
// the run's own state), and what they change in the engine or the devices
// would spoil the run.
bool ChangesTheSurveyOrTheRun(UINT id)
{
    // Commands not listed stay as the main switch left them during a run, so a new command that
    // alters the survey, the engine or the devices has to be added here as well.
    switch (id) {
    case ID_USER_FLAGS:
    case ID_INPUT_DEVICES:
    case ID_DISPLAYS_CONFIGURATION:
    case ID_PORTS:
    case ID_LINE_NUMBER:
    case ID_COMMENT:
    case ID_UNITS_METERS:
    case ID_UNITS_FEET:
    case ID_VIDEO_TITLER:
    case ID_PRINTER:
    case ID_RETRANSMITTERS:
    case ID_INCREMENTAL_LOGGING:
    case ID_INTERPOLATOR:
    case ID_INTERPOLATOR_WIZARD:
    case ID_INTERPOLATOR_LAYBACK:
    case ID_INTERPOLATOR_OUTPUT:
    case ID_INTERPOLATOR_RESET:
    case ID_SURVEY_ROUTES:
    case ID_ROUTE_ASSESSMENT: return true;
    default: return false;
    }
}

} // namespace

CommandUpdate GetCommandUpdate(UINT id, const CommandState& s)
{
    CommandUpdate u;
    // Shared condition for changing the set-up: an open survey, password not refused, and no
    // logging under way.
    const bool configurable = s.survey && s.surveyOpen && !s.locked && !s.logging;
    const bool canStartPrinting = s.survey && s.surveyOpen && s.devices && !s.directPrinting;
    if (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_LAST) {
        // The first recent entry also needs a survey path. Any other entry, or the first one with
        // a path, is offered only while no survey is open.
        if (!s.recentList || (s.surveyPathEmpty && id == ID_FILE_MRU_FILE1))
            u.enabled = false;
        else
            u.enabled = !s.surveyOpen;
        return u;
    }
    switch (id) {
    // These two look at the survey-open flag, whereas the wizards and playback below look at
    // whether a survey object exists. The flags are tested separately, so one must not be swapped
    // for the other.
    case ID_FILE_NEW:
    case ID_CONTINUE_SURVEY: u.enabled = !s.surveyOpen; break;
    case ID_SURVEY_WIZARD:
    case ID_GPS_SURVEY_WIZARD:
    case ID_CREATE_SURVEY_PLAN:
    case ID_PLAYBACK_SURVEY:
    case ID_DEVICE_BUFFERS:
    case ID_MAP_COMMDRV_PORTS: u.enabled = !s.survey; break;
    case ID_START_LOGGING: u.enabled = s.survey && s.surveyOpen && s.devices && !s.logging && !s.playback; break;
    case ID_STOP_LOGGING: u.enabled = s.survey && s.surveyOpen && s.logging; break;
    case ID_START_PRINTING:
    case ID_PRINTER: u.enabled = canStartPrinting; break;
    case ID_STOP_PRINTING: u.enabled = s.survey && s.surveyOpen && s.directPrinting; break;
    case ID_WINDOWS_PRINTING: u.enabled = s.survey && s.printLibraryReady; break;
    case ID_TERMINATE_SURVEY:
    case ID_COMMENT: u.enabled = s.surveyOpen; break;
    case ID_INPUT_DEVICES: u.enabled = configurable && !s.directPrinting; break;
    case ID_DISPLAYS_CONFIGURATION: u.enabled = s.survey && s.devices; break;
    case ID_PORTS:
    case ID_RETRANSMITTERS: u.enabled = s.survey; break;
    case ID_LINE_NUMBER: u.enabled = s.survey && s.surveyOpen && s.devices && !s.logging; break;
    // The units are a pair of check marks: 0 marks meters, 1 marks feet, and any other value marks
    // neither.
    case ID_UNITS_METERS: u.checked = s.units == 0; break;
    case ID_UNITS_FEET: u.checked = s.units == 1; break;
    case ID_DISPLAY_VIEW: u.enabled = s.survey && !s.locked; break;
    case ID_INCREMENTAL_LOGGING: u.enabled = s.survey && !s.logging; break;
    case ID_VIDEO_TITLER:
    case ID_INTERPOLATOR:
    // The three share one condition, but the reset also needs an engine; for the other two ids the
    // bracket is true by itself.
    case ID_INTERPOLATOR_RESET: u.enabled = configurable && (id != ID_INTERPOLATOR_RESET || s.engine); break;
    case ID_INTERPOLATOR_WIZARD: u.enabled = configurable && s.engine && s.engineFewSensors; break;
    case ID_INTERPOLATOR_LAYBACK: u.enabled = s.survey && s.engine; break;
    case ID_INTERPOLATOR_LAYBACK_MENU128: u.enabled = false; break;
    case ID_INTERPOLATOR_OUTPUT: u.enabled = s.survey && s.engine && s.engineOutFields; break;
    case ID_STATUS_OUTPUT: u.enabled = s.survey && !s.playback; break;
    // Available without a survey; once one exists, only while its routes are locked.
    case ID_ROUTE_ASSESSMENT: u.enabled = !s.survey || s.routesLocked; break;
    case ID_SET_GPS_FLAG: u.enabled = s.gpsHasDisplay; break;
    case ID_SET_FISH_FLAG: u.enabled = s.gpsHasDisplay && s.interpolatorEnabled; break;
    case ID_MAN_OVER_BOARD: u.enabled = s.survey && s.devices && !s.disableMob; break;
    // ID_USER_FLAGS and ID_SURVEY_ROUTES have no case above and land here, so only the
    // re-interpolation test below can disable them.
    default: break; // always enabled
    }
    // Comes after the switch so that it overrides any case that enabled the command. It only takes
    // away: a disabled command stays disabled, and a check mark is kept.
    if (s.reinterpolating && ChangesTheSurveyOrTheRun(id))
        u.enabled = false;
    return u;
}
