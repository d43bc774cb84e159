/*
 * A GPS device object whose pattern loading returns LoadRegExpFile's result unchanged.
 */
#include "ScratchGps.h"

CWizardScratchGps::CWizardScratchGps() { SetName("GPS"); }

int CWizardScratchGps::LoadPatterns()
{
    std::string path;
    return LoadRegExpFile(path);
}
