#pragma once
// The application's side of the interpolator's set-up: the survey wizard's
// remembered answers, the re-interpolation setting, the save-file question and
// the playback window.
#include "interpolator/InterpolatorHost.h"

class CAppInterpolatorHost : public CInterpolatorHost
{
public:
    int HasGradientChannel(int requireEngine) const override;
    int GetUseLineByLineLayback() const override;
    void SetUseLineByLineLayback(int on) override;
    LaybackWizardAnswers GetWizardAnswers() const override;
    void SetWizardAnswers(const LaybackWizardAnswers& answers) override;
    void SaveSurveyAndDefaults() override;
    std::string AskSaveFileName(const std::string& title, const std::string& proposed, const std::string& filter,
                                bool confirmOverwrite) override;
    int HasPlaybackDialog() const override;
    int StartReinterpolation(const std::string& newName, const std::string& oldName) override;
    void ResumeReinterpolation() override;
};
