#pragma once
// The user flags as the survey file carries them: the label font and one
// flags-text line per flag. The application's flag list converts to and from it.
#include <string>
#include <vector>

class CArchive;

struct UserFlagsRecord
{
    int labelHeight = -11;
    int labelWeight = 400;
    int labelPointSize = 80;
    int labelColour = 0;
    unsigned char labelItalic = 0;
    std::string labelFace = "Courier New";
    std::vector<std::string> lines; // without their line ends
};

void StoreUserFlagsRecord(CArchive& ar, const UserFlagsRecord& record);
// A count that the lines do not fill is an endOfFile error.
void LoadUserFlagsRecord(CArchive& ar, UserFlagsRecord& record);
