#pragma once
// Program-wide facts about the open survey that need the application: the
// device-level ones are declared with the survey context.
#include "devices/SurveyContext.h"

// The application's "play back request": set around an open that must come up in playback.
void SetPlayBackRequest(int on);

// The context the application installs at start-up: the settings are the
// application object's members.
class CAppSurveyContext : public CSurveyContext
{
public:
    SurveySettings GetSettings() const override;
    void StoreBarPosition(int position) override;
    int GetPlayBackRequest() const override;
    std::string GetCurrentSurveyPath() const override;
    std::string GetProgramTitle() const override;
    CCommDrvService* GetCommDrvService() const override;
};
