#pragma once
// What the interpolator's set-up commands need of the application: the survey
// wizard's remembered layback answers, the re-interpolation settings and the
// playback window. The application installs its host at start-up; tests install
// their own. Without one every question answers as Cancel would. UI thread only.
#include <string>

// The survey wizard's remembered layback answers, as typed on its pages (lengths
// in the survey's unit).
struct LaybackWizardAnswers
{
    double centralMeridian = 0.0;
    int longitudinal = 0;
    int reverse = 0;
    double c = 10.0;
    double c1 = 2.0;
    double c2 = 2.0;
    double d = 0.0;
    int drawFish = 0;
};

class CInterpolatorHost
{
public:
    virtual ~CInterpolatorHost() = default;
    // 1 when a magnetometer of the survey can deliver a gradient; with
    // requireEngine the running engine must accept it too.
    virtual int HasGradientChannel(int /*requireEngine*/) const { return 0; }
    // "Use line by line layback" of "How to re-interpolate layback".
    virtual int GetUseLineByLineLayback() const { return 1; }
    virtual void SetUseLineByLineLayback(int /*on*/) {}
    virtual LaybackWizardAnswers GetWizardAnswers() const { return {}; }
    virtual void SetWizardAnswers(const LaybackWizardAnswers& /*answers*/) {}
    virtual void SaveSurveyAndDefaults() {}
    // A save-file question; empty when cancelled. filter as "Text (*.txt);;All (*)".
    virtual std::string AskSaveFileName(const std::string& /*title*/, const std::string& /*proposed*/,
                                        const std::string& /*filter*/, bool /*confirmOverwrite*/)
    {
        return {};
    }
    // The playback window's re-interpolation of every line.
    virtual int HasPlaybackDialog() const { return 0; }
    // 1 when the old file moved to the new name and the run waits to be resumed;
    // 0 when it could not be moved; -1 when the run did not start and the
    // operator has been told why.
    virtual int StartReinterpolation(const std::string& /*newName*/, const std::string& /*oldName*/) { return 0; }
    virtual void ResumeReinterpolation() {}
};

// nullptr restores the default. The host must outlive its installation.
void SetInterpolatorHost(CInterpolatorHost* host);
CInterpolatorHost& GetInterpolatorHost();
