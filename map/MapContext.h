#pragma once
// What the map engine reads of program-wide state that the application owns:
// the coordinate text format, the font switch and the way a map view is
// opened. The application installs its context at start-up; tests install
// their own. Without one, decimal degrees, fonts on, and no view.
//
// Threads: read by the drawing threads and the command worker; installed on
// the UI thread while no map draws.
#include <string>

class CMapWnd;
class CMapViewLink;

class CMapContext
{
public:
    virtual ~CMapContext() = default;
    // 0 decimal degrees, 1 degrees and minutes, 2 degrees, minutes and seconds.
    virtual int GetCoordinateFormat() const { return 0; }
    // The setting "Windows98FontProblem".
    virtual int GetWindows98FontProblem() const { return 0; }
    // Opens a new document of the map template for the map; the view it makes
    // registers itself with the map (CMapWnd::SetView). 0 when it cannot.
    virtual int OpenMapDocument(CMapWnd* /*map*/) { return 0; }
};

// nullptr restores the defaults. The context must outlive its installation.
void SetMapContext(CMapContext* context);
CMapContext& GetMapContext();
