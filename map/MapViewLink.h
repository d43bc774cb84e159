#pragma once
// What the map engine asks of the view that shows it. The view registers
// itself with CMapWnd::SetView and unregisters before it goes away.
//
// Threads: RedrawView, GetDrawLock, GetClientRect and ShowPicture are called from the drawing threads and
// the command worker as well as the UI thread; the rest on the UI thread.
#include "display/WndPlacement.h"

#include <QImage>

#include <mutex>
#include <string>

class CCloneWnd;

class CMapViewLink
{
public:
    virtual ~CMapViewLink() = default;
    // Asks for a full redraw (the redraw thread's event).
    virtual void RedrawView() = 0;
    // The view's drawing lock, taken before the map's mapLock.
    virtual std::recursive_mutex& GetDrawLock() = 0;
    virtual bool IsWindowAlive() const = 0;
    virtual bool HasDocument() const = 0;
    virtual void SetDocumentTitle(const std::string& title) = 0;
    // Closes the view's frame (close allowed); the view forgets the map.
    virtual void CloseFrame() = 0;
    // The view window's screen rectangle; false without a window.
    virtual bool GetScreenRect(WndRect& rect) const = 0;
    // The frame's placement; false without a frame.
    virtual bool GetFramePlacement(WindowPlacementRecord& placement) const = 0;
    // Restores the frame's placement when it fits on the screen; false without a frame.
    virtual bool ApplyFramePlacement(const WindowPlacementRecord& placement) = 0;
    virtual void SetWindowRect(const WndRect& /*rect*/) {}
    // The view window's client rectangle (origin 0, 0); false without a window.
    // Any thread.
    virtual bool GetClientRect(WndRect& /*rect*/) const { return false; }
    // A finished picture of the client area to show now (the measure line);
    // the view copies it under its own lock. Any thread.
    virtual void ShowPicture(const QImage& /*picture*/) {}
    virtual void* GetPluginParent() { return nullptr; }
    // The survey's active route for the view's indicators (and a route-up
    // map); StopIndicators when there is none. UI thread; the caller holds
    // no route lock.
    virtual int SetIndicatorRoute(double /*startLon*/, double /*startLat*/, double /*endLon*/,
                                  double /*endLat*/, const std::string& /*name*/) { return 0; }
    virtual void StopIndicators() {}
    // Null: the clones' rectangles go to the map's saved list and the clones
    // close; else that clone leaves the view's list. UI thread.
    virtual void CloseCloneWindows(CCloneWnd* /*clone*/ = nullptr) {}
    // The read-out and horizon windows' refresh timers end. UI thread.
    virtual void StopPluginWindows() {}
};
