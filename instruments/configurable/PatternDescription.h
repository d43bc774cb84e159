#pragma once
// The text file that describes a pattern device: description, expression
// (one line when written, any number of lines when read, up to "#end"),
// device type, buffer sizes, data length, separator and output prefix, and
// for BINARY the binary-parser definition. The pre-configured device file
// adds the trigger and the channel conversions before that definition.
#include "instruments/configurable/PcreDynWrapper.h"
#include "instruments/configurable/BinaryParser.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

// Largest input or parse buffer a survey or a description may ask for: the
// edits allow up to 1000000 and some instruments load with 131072; each byte
// also carries a time stamp.
constexpr int kMaxPatternBufferSize = 1 << 20;
inline bool IsPatternBufferSizeValid(int size) { return size >= 0 && size <= kMaxPatternBufferSize; }

struct PatternDescription
{
    std::string description;
    std::string regExp;
    int mode = 0;
    int inputBufferSize = 2048;
    int parseBufferSize = 2048;
    int dataLength = 0;
    int separatorKind = 0;
    std::string outputPrefix;
    CBinaryParser parser;
    // Pre-configured files only.
    double triggerInterval = 0;
    std::string triggerString;
    std::vector<RegExpConversion> conversions;
};

void WritePatternDescription(std::ostream& out, const PatternDescription& d);
// 1 when read; 0 when the file ends inside the expression (only the
// description has been taken then). A number line that does not read keeps
// its value.
int ReadPatternDescription(std::istream& in, PatternDescription& d);
// The pre-configured form; 1 when read, 0 when it ends inside the expression.
int ReadPreconfiguredDescription(std::istream& in, PatternDescription& d);
