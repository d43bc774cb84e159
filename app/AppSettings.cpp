#include "AppSettings.h"

std::string g_strCurrentSurveyPath;
BOOL g_bExitWindows = 0;

CAppSettings::CAppSettings() = default;
CAppSettings::~CAppSettings() = default;

void CAppSettings::LoadSettings() {}
void CAppSettings::SaveSettings() {}
