#pragma once
// The open survey as the application shell sees it.
#include "SurveyAccessors.h"
#include "platform/WinTypes.h"

// Set while a survey is open and running (the menu update rules test it).
extern int g_bSurveyOpen;

// The open survey's current line number; FALSE without a survey.
BOOL GetSurveyLineNumber(int* line);
// Stops logging on the open survey (disk-write failure); FALSE without a survey.
BOOL StopSurveyLogging();
// The printing library's page and interface-array handles held by the open survey.
BOOL GetSurveyPrintHandles(void** page, void** interfaceArray);
// Deletes the open survey, if any, and clears the pointer (shut-down).
void DeleteOpenSurvey();
