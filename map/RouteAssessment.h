#pragma once
// Which planned routes recorded GPS files show as run: every fix within a swath
// of a route counts, and a route is complete when its fixes leave no gap longer
// than the maximum separation.
//
// Threads: UI thread (the progress callback pumps its events).
#include <functional>
#include <string>
#include <vector>

class CRegExpSet;
class CSurveyLines;

enum { ASSESS_MARK_DONE = 0, ASSESS_REMOVE = 1, ASSESS_STATISTICS = 2 };

// Percent of the bytes read so far; returns non-zero once the operator cancelled.
using AssessmentProgress = std::function<int(int percent)>;

// Measures the routes against the files and applies the action to the set (every
// route first becomes planned). 0 when data were read, -1 when the files held no
// bytes at all (the set unchanged). rule is the user pattern index of the set.
int AssessRouteCoverage(const CRegExpSet& set, CSurveyLines& routes, const std::vector<std::string>& files,
                        double swath, double maxSeparation, int rule, int action, int countEnds,
                        std::vector<std::string>& messages, const AssessmentProgress& progress = {});

// Set while an assessment reads its files: the survey must not close under it.
bool IsRouteAssessmentRunning();

// The projection centre of a set of routes: mean latitude, and mean longitude
// taken as differences from the first route's start so that routes on both sides
// of 180 degrees average near it, wrapped into [-180, 180).
void RouteSetCentre(const CSurveyLines& routes, double& lat0, double& lon0);
