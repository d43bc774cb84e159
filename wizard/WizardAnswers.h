#pragma once
// What the later survey-wizard pages work out from the answers: the
// interpolator's output columns per hardware type, their description file,
// the page layouts that suit a survey, and where a new survey's files go.
// Plain functions, any thread.
#include <string>
#include <vector>

// The interpolator file's columns for hardware type T (channel names are
// the proton magnetometer's, used for T = 6), names as listed.
std::vector<std::string> InterpolatorColumns(int hardwareType, const std::vector<std::string>& channelNames);
// The column answer: each name cut to 99 characters, blanks made "_".
std::string ColumnAnswerName(const std::string& listed);

// The column description: a header naming the survey, then "N\tNAME" per
// column; CR LF line ends. False when the file cannot be written.
bool WriteColumnDescription(const std::string& path, const std::string& surveyPath,
                            const std::vector<std::string>& columns);

// Whether a page file's description suits the survey: its leading number is
// T + 1, it has a colon, "feet" follows the colon exactly for a survey in
// feet, "interpol" exactly when the interpolator is used.
bool MatchLayoutDescription(int hardwareType, const std::string& description, int interpolator, int feet);
// The version and (from version 3 on) the description of a page file; false
// when it cannot be opened or is too short or damaged (traced).
bool ReadPageDescription(const std::string& path, int& version, std::string& description);

struct PageLayoutItem
{
    std::string text; // the description after the colon
    std::string path;
};
// The "*.page" files of the folder that suit the survey, by file name.
std::vector<PageLayoutItem> ListPageLayouts(const std::string& folder, int hardwareType, int interpolator, int feet);

// The chart layout template, in the program's "wizard" folder, that a survey
// of hardware type T (0..9) starts its chart from: "<base>_f.bin" in feet,
// "<base>_m.bin" in metres; empty for any other type.
std::string ChartTemplateName(int hardwareType, bool feet);

// The survey name and path of the wizard's "FILE" answer: a name with a
// folder (after "/", "\" or ":") keeps it; a bare name goes into the
// current folder.
void SplitSurveyFileAnswer(const std::string& answer, const std::string& currentFolder, std::string& name,
                           std::string& path);
