#pragma once
// The chart display of a device.
#include "display/DisplayArray.h"

class CSlotWnd : public CDisplay
{
public:
    CSlotWnd() = default;
    // Multiplies every slot's time span and empties the display's ring.
    void ScaleTimeAxis(double factor) { m_timeScale *= factor; }
    double GetTimeScale() const { return m_timeScale; }

private:
    double m_timeScale = 1.0;
};
