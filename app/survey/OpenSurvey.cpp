#include "OpenSurvey.h"

#include "devices/DeviceArray.h"

int g_bSurveyOpen = 0;

BOOL GetSurveyLineNumber(int* line)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return FALSE;
    if (line)
        *line = survey->GetLineNumber();
    return TRUE;
}

BOOL StopSurveyLogging()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return FALSE;
    survey->StopLogging();
    return TRUE;
}

void DeleteOpenSurvey()
{
    CDeviceArray* survey = GetOpenSurvey();
    SetOpenSurvey(nullptr);
    delete survey;
}
