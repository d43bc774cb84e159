#pragma once
// The survey wizard's check of a new survey file's name: the file must not
// exist yet and must be creatable. A name without extension gets ".Survey".
#include <string>

// 1 accepted (path possibly completed), 0 refused after a message box.
int ValidateSurveyFileName(std::string& path);
