#pragma once
// Program-wide values that the settings reader hands on at start-up.
#include <string>

// File name of the data-acquisition driver library of the analog boards; a
// missing (empty) text empties the name.
void SetDriverLinxDllName(const char* name);
std::string GetDriverLinxDllName();

// Character code of the degree sign in coordinate texts (176 by default).
void SetDegreeCharacter(int character);
int GetDegreeCharacter();

// When the named file does not exist, the path becomes the program's folder
// followed by the file name (the text after the last '\', '/' or ':'), provided
// that folder exists; otherwise the path stays.
void ResolveMissingFileToProgramFolder(std::string& path);
