/*
 * Gives the magnetometer code its settings and its program runner from the application object,
 * looked up anew for each setting; without that object the getters return fixed values and the
 * setter drops its value.
 */
#include "AppMagHost.h"

#include "app/VarnokApp.h"
#include "app/survey/SurveyAccessors.h"

int CAppMagHost::RunProgramAndWait(const std::string& program, const std::vector<std::string>& args, int wait,
                                   int* exitCode)
{
    // Needs the ::, or the member would call itself.
    return ::RunProgramAndWait(program, args, wait, exitCode);
}

int CAppMagHost::GetTx90AutoClose() const
{
    const CVarnokApp* app = GetVarnokApp();
    return app ? app->m_bTX90AutoClose : 1;
}

int CAppMagHost::GetDoNotConfigureT70() const
{
    const CVarnokApp* app = GetVarnokApp();
    return app ? app->m_bDoNotConfigureT70 : 0;
}

int CAppMagHost::GetStoreT70Configuration() const
{
    const CVarnokApp* app = GetVarnokApp();
    return app ? app->m_bStoreT70Configuration : 0;
}

void CAppMagHost::SetStoreT70Configuration(int on)
{
    if (CVarnokApp* app = GetVarnokApp())
        app->m_bStoreT70Configuration = on;
}

double CAppMagHost::GetT64CalibrationMultiplier() const
{
    const CVarnokApp* app = GetVarnokApp();
    // The fallback equals the settings table's default for this key.
    return app ? app->m_dT64CalibrationMultiplier : 1.0;
}
