/*
 * Holds the open-survey flag, fixed "nothing there" answers to line, logging and print queries,
 * and the deletion of the open survey.
 */
#include "SurveySeams.h"

#include "devices/DeviceArray.h"

int g_bSurveyOpen = 0;

BOOL GetSurveyLineNumber(int* /*line*/) { return FALSE; }

BOOL StopSurveyLogging() { return FALSE; }

BOOL GetSurveyPrintHandles(void** page, void** interfaceArray)
{
    if (page)
        *page = nullptr;
    if (interfaceArray)
        *interfaceArray = nullptr;
    return FALSE;
}

void DeleteOpenSurvey()
{
    CDeviceArray* survey = GetOpenSurvey();
    // Cleared first, so code run by the destructor finds no open survey.
    SetOpenSurvey(nullptr);
    delete survey;
}
