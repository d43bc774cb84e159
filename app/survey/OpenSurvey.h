#pragma once
// The open survey as the application shell sees it.
#include "SurveyAccessors.h"
#include "platform/WinTypes.h"

#include <string>

class CDeviceArray;

// Set while a survey is open and running (the menu update rules test it).
extern int g_bSurveyOpen;

// The open survey's current line number; FALSE without a survey.
BOOL GetSurveyLineNumber(int* line);
// Stops logging on the open survey (disk-write failure); FALSE without a survey.
BOOL StopSurveyLogging();
// Gives the survey's page its survey, compacts the survey's devices, then
// attaches their logs, printer clients and displays; without a device it says
// so and attaches nothing.
void AttachSurveyFiles(CDeviceArray& survey, const std::string& path, int creationMode, int reset);
// The common start of a creation: any survey object deleted, the new survey's
// lock taken for path (see LockSurveyForThisCopy) and a new empty survey made
// the open survey; null when the lock or the object could not be had.
CDeviceArray* StartNewSurveyObject(const std::string& path);
// The common end of a creation: files, recent list, flags, settings; the
// survey's own page file (pageFile) and the start-time text (startTime).
class CVarnokApp;
int FinishNewSurvey(CVarnokApp& app, CDeviceArray& survey, bool pageFile, bool startTime);
// The process's current folder; empty when it cannot be read.
std::string CurrentFolder();
// Deletes the open survey, if any, and clears the pointer (shut-down); lets its
// lock go.
void DeleteOpenSurvey();
// Takes the lock of the survey at path for this copy of the program, once the
// survey before it was deleted: its files (the line numbers, the raw data, the
// survey file itself) have one writer. False, after saying so, when another
// running copy has that survey open, whoever started it and in whatever
// session, or when something at the lock file's name (a folder, a pipe, a
// file of another user) cannot be locked. A survey where no lock file can be
// made (a read-only folder) opens all the same; so does one without a path.
bool LockSurveyForThisCopy(const std::string& path);
