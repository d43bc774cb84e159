#pragma once
// File name of the data-acquisition driver library of the analog boards,
// handed on by the settings reader; a missing (empty) text empties the name.
#include <string>

void SetDriverLinxDllName(const char* name);
std::string GetDriverLinxDllName();
