#pragma once
// "GPS/Dravik Survey Wizard...": runs the GPS-survey wizard over the remembered
// "GPX WIZARD" answers and, after Finish, keeps them and builds the GPS survey
// from the generated routes. UI thread.
class CVarnokApp;

void RunGpsSurveyWizard(CVarnokApp& app);
