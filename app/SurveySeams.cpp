#include "SurveySeams.h"

CDeviceArray* g_pDeviceArray = nullptr;
int g_bSurveyOpen = 0;

int IsSurveyLogging() { return 0; }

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

void DeleteOpenSurvey() { g_pDeviceArray = nullptr; }
