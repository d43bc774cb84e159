#pragma once
// Room for texts that a layout does not make room for by itself: a window's
// title, which a window manager elides when the frame is too narrow ("Data
// Q...Warning"), and the column titles of a list with set column widths.
class QAbstractItemView;
class QWidget;

// Width the window needs for its title bar to show the title whole: the
// title in a bold face of the window's font, and the frame's icon and buttons.
int TitleBarWidth(const QWidget* window);
// Keeps the window at least TitleBarWidth wide for the title it has now, as
// a strut of no height in its top layout (a vertical box, a grid or a form),
// so a layout that needs more still widens the window. Call it once the
// layout is built.
void ReserveTitleRoom(QWidget* window);

// Widens each shown column of a tree or table view that is narrower than its
// title, and keeps the view wide enough to show every column without scrolling.
// Call it once the columns are set.
void FitColumnsToTitles(QAbstractItemView* view);
