#include "ReinterpolationFiles.h"

#include "platform/Paths.h"
#include "platform/TextFile.h"
#include "platform/Trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string ReinterpolationNotePath(const std::string& surveyPath) { return surveyPath + ".reinterpolating"; }

bool WriteReinterpolationNote(const std::string& surveyPath, const std::string& output, const std::string& kept)
{
    // In place whole or not at all: a note cut short by a power cut would name
    // no file, or the wrong one.
    CTextFile note;
    return note.Open(ReinterpolationNotePath(surveyPath), CTextFile::modeReplace) && note.WriteLine(output) &&
           note.WriteLine(kept) && note.Close();
}

void RemoveReinterpolationNote(const std::string& surveyPath)
{
    const std::string note = ReinterpolationNotePath(surveyPath);
    if (std::remove(note.c_str()) != 0 && errno != ENOENT)
        Trace("Cannot remove %s: %s\n", note.c_str(), std::strerror(errno));
}

bool PutBackRecordedInterpolatorFile(const std::string& output, const std::string& kept, std::string& problem)
{
    problem.clear();
    if (kept.empty()) {
        // The survey had no interpolator file before the run.
        if (std::remove(output.c_str()) == 0 || errno == ENOENT)
            return true;
        problem = "The unfinished interpolator file could not be deleted:\n" + output + "\n(" + std::strerror(errno) +
                  ")";
        return false;
    }
    // One step, so that at no moment neither file is there.
    if (std::rename(kept.c_str(), output.c_str()) == 0)
        return true;
    const int error = errno;
    if (!FileExists(kept)) {
        problem = "The recorded interpolator file is not where the re-interpolation kept it:\n" + kept + "\n" + output +
                  " holds what the re-interpolation wrote.";
        return true;
    }
    problem = "The recorded interpolator file could not be put back as\n" + output + "\n(" + std::strerror(error) +
              ").\nIt is kept as\n" + kept;
    return false;
}

std::string FinishUnendedReinterpolation(const std::string& surveyPath, const std::string& interpolatorFile)
{
    std::string output, kept;
    {
        CTextFile note;
        if (!note.Open(ReinterpolationNotePath(surveyPath), CTextFile::modeRead))
            return {};
        note.ReadLine(output);
        note.ReadLine(kept);
    }
    if (output.empty()) {
        Trace("%s names no interpolator file\n", ReinterpolationNotePath(surveyPath).c_str());
        RemoveReinterpolationNote(surveyPath);
        return {};
    }
    const std::string told = "The last re-interpolation of this survey did not end.\n";
    // A note names files to delete and rename, and may have come with a survey
    // from elsewhere: only the survey's own interpolator file is replaced, and
    // only by a file beside it.
    if (output != interpolatorFile) {
        RemoveReinterpolationNote(surveyPath);
        return told + "Its note names another file than this survey's interpolator file; nothing was changed:\n" +
               output + (kept.empty() ? "" : "\n" + kept);
    }
    const std::string folder = FolderOf(surveyPath);
    if (!kept.empty() && (FolderOf(kept) != folder || FileNameOf(kept) == "." || FileNameOf(kept) == "..")) {
        RemoveReinterpolationNote(surveyPath);
        return told + "The recorded interpolator file was kept outside this survey's folder and has not been "
                      "moved:\n" +
               kept + "\nIt belongs under the name\n" + output;
    }
    std::string problem;
    if (PutBackRecordedInterpolatorFile(output, kept, problem))
        RemoveReinterpolationNote(surveyPath);
    if (!problem.empty())
        return told + problem;
    if (kept.empty())
        return told + "Its unfinished interpolator file has been deleted:\n" + output;
    return told + "The interpolator file recorded before it has been put back:\n" + output;
}
