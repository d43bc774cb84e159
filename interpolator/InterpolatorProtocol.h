#pragma once
// The external output's settings as the output dialog edits them, and the
// protocol file that documents them.
#include "interpolator/Interpolator.h"

#include <ctime>
#include <string>
#include <vector>

struct InterpolatorOutputSettings
{
    std::vector<std::string> fieldNames; // the available columns
    std::vector<CInterpolator::OutField> fields;
    int mode = 0; // 0 "Single string", 1 "Multi string"
    int names = 0;
    std::string prefix;
    std::string postfix;
    int separator = 0; // 0 SPACE, 1 TAB, 2 COMMA
    int checksum = 0;
    int decimation = 1;
    int gga = 0;
    std::string ggaTalker;
    int ggaLatField = -1;
    int ggaLonField = -1;
};

// The format names of the field dialog ("Original" ...) and of the protocol file.
const char* OutputFormatName(unsigned format);
const char* OutputFormatProtocolName(unsigned format);

// Writes the protocol file; `now` is the local time shown in its header.
// False when the file cannot be opened or written.
bool WriteOutputProtocolFile(const std::string& path, const InterpolatorOutputSettings& settings,
                             const std::tm& now);
