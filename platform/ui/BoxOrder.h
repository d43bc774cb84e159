#pragma once
// The program's own stacking rules for windows that come up while a modal box
// waits for an answer. Without a window manager nothing else keeps a box in
// front or gives it the keys; with one, a box that belongs to the window in
// front stays above it. UI thread only.
class QWidget;

// The window a new box belongs to: the modal box in front when one is up,
// else the active window; null when the program has no window in front.
QWidget* BoxOwner();

// Brings a window that may show at any time (an alarm, a notice) to the top,
// and gives it the keys when asked to, unless a modal box that it cannot take
// input past is up: that box then stays in front of it and keeps the keys, so
// the window never covers the question it must wait for.
void RaiseBelowModalBox(QWidget* window, bool activate = false);

// For a window of nobody's that shows beside the main window (the playback
// window, a notice): a window manager then keeps it above the main window,
// which a box owned by the main window brings up with it. The window stays
// its maker's to delete.
void KeepAboveMainWindow(QWidget* window);
