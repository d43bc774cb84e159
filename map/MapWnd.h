#pragma once
// The map engine; the GPS device's displays are map engines.
#include "display/DisplayArray.h"

class CMapWnd : public CDisplay
{
    DECLARE_SERIAL(CMapWnd)

public:
    CMapWnd() = default;
    // Drops the on-track plot terms that refer to the device.
    virtual void RemoveDeviceFromPlots(CDevice* /*device*/) {}
    virtual void RedrawView() {}
};
