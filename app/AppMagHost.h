#pragma once
// The application's side of the magnetometers' host: its program runner
// (windows repaint, input is dropped) and its settings.
#include "magnetometers/MagHost.h"

class CAppMagHost : public CMagHost
{
public:
    int RunProgramAndWait(const std::string& program, const std::vector<std::string>& args, int wait,
                          int* exitCode) override;
    int GetTx90AutoClose() const override;
    int GetDoNotConfigureT70() const override;
    int GetStoreT70Configuration() const override;
    void SetStoreT70Configuration(int on) override;
    double GetT64CalibrationMultiplier() const override;
};
