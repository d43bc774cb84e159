#pragma once
// The GPS page's scratch device: never started, it holds the GPS sentence
// patterns of "GPS.regexp" and takes the index of the one a probed receiver
// matched, which the new survey's GPS selects. UI thread only.
#include "devices/Device.h"

class CWizardScratchGps : public CDevice
{
public:
    CWizardScratchGps();
    // Loads "regexp/GPS.regexp" beside the program; a missing file is no error.
    int LoadPatterns();
    void SetSelectedSentence(int index) { m_selectedSentence = index; }
};
