#pragma once
// A re-interpolation writes the survey's interpolator file anew and keeps the
// recorded one aside under a name the operator chose. From before the
// recorded file is moved until the run has ended whole, a note beside the
// survey file ("NAME.Survey.reinterpolating") names both: a run that never
// ended (the program killed, the power cut) is found by it when the survey
// next opens, and the recorded file is put back when it was kept under the
// name the program offers (KeptInterpolatorFileName).
//
// Threads: UI thread only.
#include <string>

std::string ReinterpolationNotePath(const std::string& surveyPath);
// The name a run offers for the copy it keeps of the interpolator file.
std::string KeptInterpolatorFileName(const std::string& interpolatorFile);
// As a run starts, before the recorded file is moved (kept empty: the survey
// had none). False, with errno, when the note could not be written; a link or
// anything but a plain file under the note's name is not written through.
bool WriteReinterpolationNote(const std::string& surveyPath, const std::string& output, const std::string& kept);
// The run has ended whole, or what it left has been dealt with.
void RemoveReinterpolationNote(const std::string& surveyPath);
// The kept file back under the output's name, in place of what the run wrote;
// with none kept, the run's output goes. False while the recorded file is
// still to be put back; problem (empty when all went well) is what the
// operator is told, naming the files.
bool PutBackRecordedInterpolatorFile(const std::string& output, const std::string& kept, std::string& problem);
// As the survey at surveyPath opens, its interpolator file named: a run that
// did not end is dealt with, and the operator's text about it returned (empty
// when there was none). Only a note that names exactly the interpolator file
// and KeptInterpolatorFileName of it (or no kept file), each a plain file or
// absent, moves a file, and without a kept file none is deleted. Any other
// note is read no further than a note's size, changes nothing and stays, as it
// does while the recorded file could not be put back, so the next open tells
// (or tries) again.
std::string FinishUnendedReinterpolation(const std::string& surveyPath, const std::string& interpolatorFile);
