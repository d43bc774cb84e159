#pragma once
// Program-wide facts about the open survey, read through the open-survey
// pointer; neutral answers without a survey.
#include <string>

class CDeviceArray;

CDeviceArray* GetOpenSurvey();
// UI thread only, while no worker runs.
void SetOpenSurvey(CDeviceArray* survey);

int IsPlaybackMode();
int IsSurveyLogging();
int IsReinterpolating();

// The application's "play back request": set around an open that must come up in playback.
int GetPlayBackRequest();
void SetPlayBackRequest(int on);

// The application's new-survey choice ("New Survey start default": 0 from the
// last hardware, 1 from another survey, 2 with port adjustment, 3 without
// hardware); the setting's default 1 while there is no application object.
int GetNewSurveyChoice();

// Appends a line to the survey's service-information log (flag: prefix the time).
void AppendSurveyInfoLine(const std::string& text, int flag);

// Buffer sizes and the slot-duration cap from the settings.
int GetDeviceMaxSample();
int GetDefaultSlotDuration();
