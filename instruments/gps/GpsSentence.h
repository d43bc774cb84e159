#pragma once
// Position, time, quality, course and speed from a line that a sentence
// pattern matched, read by the names of the pattern's fields.
#include <string>

class CRegExpSet;

// ddmm.mmmm (or dddmm.mmmm) to decimal degrees.
double NmeaDegrees(double value);
// XOR of every character but the first (the '$'), as two upper-case
// hexadecimal digits; returns the XOR.
int NmeaChecksumText(const std::string& text, std::string& digits);

// 1 on success, 0 when the checksum, the pattern, the status or a required
// degrees field fails (outputs then hold what was set so far). Null outputs
// are left alone; hour, minute and seconds are filled only when all three
// are given. Course, speed and satellites keep the values passed in unless
// the pattern has those fields.
int ParseGpsSentence(const CRegExpSet& set, int pattern, int checksum, const std::string& line, double* lon,
                     double* lat, double* course, double* speed, double* height, double* qc, double* hdop,
                     int* satellites, int* hour, int* minute, double* seconds);
