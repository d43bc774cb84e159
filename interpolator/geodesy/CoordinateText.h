#pragma once
// Coordinate texts of degrees and minutes (and seconds), with the program-wide
// degree character. A value between -1 and 0 keeps its sign: its text starts with
// "-0" and the parsers take a leading "-" for the sign even when the degrees are 0.
// Any thread: the only state is the degree character.
#include <string>

// Splits |degrees| into whole degrees (negative for a negative value) and decimal
// minutes; with text writes "%d%c%.6lf'" and returns its length (else 0).
// A negative character means the program-wide degree character.
int DegreesToDmText(double degrees, int* wholeDegrees, double* minutes, std::string* text, int character);
// As above with whole minutes and decimal seconds: "%d%c%d'%.4lf\"".
int DegreesToDmsText(double degrees, int* wholeDegrees, int* wholeMinutes, double* seconds, std::string* text,
                     int character);

// Degrees from the first two (three) numbers of the text; missing numbers are 0.
double ParseDmText(const std::string& text);
double ParseDmsText(const std::string& text);

// Mode 0 "%.8lf", 1 degrees and decimal minutes, 2 degrees, minutes and seconds;
// any other mode an empty text.
std::string FormatCoordinate(double value, int mode);
// Reads a text written in a coordinate mode: 0 a plain number, 1 degrees and
// minutes, 2 degrees, minutes and seconds.
double ParseCoordinateByMode(const std::string& text, int mode);

// Character code of the degree sign (176 until the settings give another).
void SetDegreeCharacter(int character);
int GetDegreeCharacter();
