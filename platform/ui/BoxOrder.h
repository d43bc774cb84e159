#pragma once
// The program's own stacking rules for windows that come up while a modal box
// waits for an answer. Without a window manager nothing else keeps a box in
// front or gives it the keys; with one, a box that belongs to the window in
// front stays above it. UI thread only.
#include <functional>
#include <vector>

class QPoint;
class QWidget;

// The window a new box belongs to: the modal box in front when one is up,
// else the active window unless that is the main window or none is active:
// then a window kept above the main window that is up (the playback window),
// else the active or the main window; null when the program has no window up.
// Where that window is held back by a window it owns, which disabled it
// while it is up (a device's message window), the box is that window's.
QWidget* BoxOwner();

// Brings a window that may show at any time (an alarm, a notice) to the top,
// and gives it the keys when asked to, unless a modal box that it cannot take
// input past is up: that box then stays in front of it and keeps the keys, so
// the window never covers the question it must wait for. A window marked
// KeepUncovered first moves the boxes that wait over it off it
// (PlaceClearOfUncovered).
void RaiseBelowModalBox(QWidget* window, bool activate = false);

// For a window of nobody's that shows beside the main window (the playback
// window, a notice): a window manager then keeps it above the main window,
// which a box owned by the main window brings up with it. The window stays
// its maker's to delete.
void KeepAboveMainWindow(QWidget* window);

// Marks a notice the operator must answer that is not modal (it holds nothing
// back): a window that opens later through ShowBelowWaitingNotices opens
// below it while it is up, so it is never hidden by a window that has
// nothing to ask. The notice stays its maker's to delete.
void KeepInFrontWhileUp(QWidget* notice);

// Shows a window that opens on its own (the playback window) in front of the
// program's other windows but below the notices that wait for an answer and
// a modal box that holds it back; the one in front of those takes the keys.
// Without a window manager nothing else would order them.
void ShowBelowWaitingNotices(QWidget* window);

// Marks a window the operator works from while it is up (the rescue window,
// the playback window): a window that comes on its own (a warning, a notice)
// stays off it, below it and away from its keys, as it does with a notice or
// a box that waits for an answer.
void KeepUncovered(QWidget* window);

// What a window that comes on its own must leave uncovered, as far as it
// shows now: the modal boxes, the notices that wait for an answer and the
// windows marked KeepUncovered; in the order to stack them, the top last.
std::vector<QWidget*> WindowsToLeaveUncovered();

// Brings a window that comes on its own (a warning) in front of the program's
// other windows but below every window it must leave uncovered, and gives it
// no keys.
void RaiseBelowUncovered(QWidget* window);

// Moves a window that comes on its own (a warning, a notice) to where it
// opens: over the middle of its parent's window (of the main window without
// one), or the first step down and right (or straight down) from there that
// `free` allows and that keeps it off every window it must leave uncovered;
// with no such step, the first one `free` allows. The steps wrap at the work
// area's edge to its corner (straight down: to its top). Before the window is
// first shown or given a handle (winId), as the frame a window manager puts
// round it then goes where it is moved; a message box, once shown, as it
// takes its size only then.
enum class PlacingSteps { DownAndRight, Down };
void PlaceClearOfUncovered(QWidget* window, const std::function<bool(QPoint)>& free = {},
                           PlacingSteps steps = PlacingSteps::DownAndRight);

// For a box about to open while a window the operator works from is up (the
// rescue window): the box opens off it (PlaceClearOfUncovered) and keeps off
// it until answered, so that it never covers its figures. Otherwise nothing:
// the box opens where it would.
void OpenBoxClearOfWorkWindows(QWidget* box);

// Keeps a window that waits beside the others (a notice) off the windows it
// must leave uncovered while it is up (a modal box: off the windows marked
// KeepUncovered): one that opens later (the playback window), or that a
// window manager frames after it was placed, moves it aside again, within
// STAY_CLEAR_LOOK_MS. The window's own timer: it goes with the window.
constexpr int STAY_CLEAR_LOOK_MS = 100;
void StayClearOfUncovered(QWidget* window);

// From now on, keys that a window of the program had stay in the program when
// that window goes (a box answered, a notice or a warning closed): they go back
// to the window that had them before, or to the main window. Keys the operator
// took to another application stay there. Without a window manager nothing
// else hands them on: the X server gives them to the root window, where no
// shortcut of the program is seen. For a moment after that
// (KEYS_HANDED_ON_MS), a window manager that gives them to a window that shows
// without taking them (a warning) is overruled. Once, on the UI thread, after
// the application object is made; later calls do nothing.
constexpr int KEYS_HANDED_ON_MS = 1000;
void ReturnKeysWhenWindowsGo();
