/*
 * Passes the application shell's requests on to the survey that GetOpenSurvey returns, and copes
 * when there is none.
 */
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

BOOL GetSurveyPrintHandles(void** page, void** interfaceArray)
{
    CDeviceArray* survey = GetOpenSurvey();
    // Without a survey the outputs are still written, as null, so no old handle lingers.
    if (page)
        *page = survey ? survey->m_page : nullptr;
    if (interfaceArray)
        *interfaceArray = survey ? survey->m_interfaceArray : nullptr;
    return survey ? TRUE : FALSE;
}

void DeleteOpenSurvey()
{
    CDeviceArray* survey = GetOpenSurvey();
    // Cleared before the delete, so the destructor runs with no survey registered as open.
    SetOpenSurvey(nullptr);
    delete survey;
}
