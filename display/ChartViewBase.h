#pragma once
// What slots, traces and the slot window need of the chart view that shows
// their display: the flag time and label under the mouse or at a found
// extreme, the flag commands posted to it, and the window services the slot
// window drives (caption, placement, cursor, redraw requests). The view
// itself (CVarnokView) is a widget; this base keeps display/ code free of one.
//
// Threads: the flag time and label are set by drawing threads and read by the
// UI thread (one lock); PostCommand and RequestFullRedraw are called from any
// thread and must hand over to the UI or drawing threads. The rest runs on the
// UI thread.
#include "display/WndPlacement.h"

#include <mutex>
#include <string>

class CCloneWnd;
class CSlot;

// Context-menu commands of the chart view that add a flag at the flag time.
constexpr int ID_CHART_GPS_FLAG = 32819;
constexpr int ID_CHART_FISH_FLAG = 32823;

// Cursor shapes the slot window asks the view for.
enum ChartCursor
{
    CHART_CURSOR_ARROW,
    CHART_CURSOR_UPDOWN,
    CHART_CURSOR_LEFTRIGHT,
    CHART_CURSOR_MOVE
};

class CChartViewBase
{
public:
    virtual ~CChartViewBase() = default;

    void SetFlagTime(double timeMs)
    {
        std::lock_guard lock(m_flagLock);
        m_flagTime = timeMs;
    }
    double GetFlagTime() const
    {
        std::lock_guard lock(m_flagLock);
        return m_flagTime;
    }
    void SetFlagLabel(const std::string& label)
    {
        std::lock_guard lock(m_flagLock);
        m_flagLabel = label;
    }
    std::string GetFlagLabel() const
    {
        std::lock_guard lock(m_flagLock);
        return m_flagLabel;
    }
    virtual void PostCommand(int /*id*/) {}

    // Incremental drawing stops and the drawing threads redraw every slot
    // from the ring.
    virtual void RequestFullRedraw() {}
    // Slots changed their look: repaint them (the same full redraw here).
    virtual void InvalidateView() { RequestFullRedraw(); }
    virtual void SetCursorShape(int /*shape*/) {}
    virtual bool IsWindowAlive() const { return false; }
    virtual bool HasDocument() const { return false; }
    virtual void SetTitle(const std::string& /*title*/) {}
    // The view's rectangle in screen coordinates; false without a window.
    virtual bool GetScreenRect(WndRect& /*rect*/) const { return false; }
    virtual bool GetFramePlacement(WindowPlacementRecord& /*placement*/) const { return false; }
    virtual void ApplyFramePlacement(const WindowPlacementRecord& /*placement*/) {}
    virtual void SetReferenceRect(const WndRect& /*rect*/) {}
    // The program closes the frame (the user cannot) and the view lets go of the display.
    virtual void CloseByProgram() {}
    // 1 when a timer runs.
    virtual int StartAutoCenterTimer(int /*minutes*/) { return 0; }
    // The zoom factor of the scale commands is finer while Ctrl is held.
    virtual bool IsControlDown() const { return false; }
    virtual void SetSlotUnderMouse(CSlot* /*slot*/) {}
    // The lock the drawing threads hold while they walk the slots: slot lists
    // change only under it. Null without drawing threads.
    virtual std::recursive_mutex* GetDrawingLock() { return nullptr; }
    // Null: the clones' rectangles go to the display's saved list and the
    // clones close; else that clone leaves the view's list. UI thread.
    virtual void RemoveCloneWindow(CCloneWnd* /*clone*/) {}
    // The read-out and horizon windows' refresh timers end. UI thread.
    virtual void StopPluginWindows() {}

private:
    mutable std::mutex m_flagLock;
    double m_flagTime = -1;
    std::string m_flagLabel;
};
