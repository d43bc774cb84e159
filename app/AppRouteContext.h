#pragma once
// The application's side of the route dialogs and commands: its route
// settings, user flags and survey saving.
#include "map/RouteDialogContext.h"

class CAppRouteContext : public CRouteDialogContext
{
public:
    RouteDialogSettings GetRouteSettings() const override;
    void StoreRouteSettings(const RouteDialogSettings& settings) override;
    int HasUserFlags() const override;
    int EditUserFlag(double* lon, double* lat, std::string* name, int* format) override;
    int HasCrossTrack() const override;
    void SaveSurveyAndDefaults() override;
};

// The one context the application installs.
CAppRouteContext& GetAppRouteContext();
