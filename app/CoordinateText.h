#pragma once
// Coordinate texts of the user-flag settings.
#include <string>

// Coordinate display: 0 plain, 1 degrees and decimal minutes, 2 degrees,
// minutes and seconds.
int GetUserFlagCoordinateFormat();
// Coordinate texts without hemisphere letter.
std::string DegreesToDmText(double degrees);
std::string DegreesToDmsText(double degrees);

// Character code of the degree sign in coordinate texts (176 by default).
void SetDegreeCharacter(int character);
int GetDegreeCharacter();
