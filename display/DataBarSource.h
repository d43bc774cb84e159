#pragma once
// What the data bar shows: the display of the current chart or map window, and
// how many of its values (-1: all). The main frame sets them before each
// update, views as the focus moves; a display that frees its ring clears
// itself as the source.
//
// Threads: UI thread only (the bar reads the display's ring under its mutex).
class CDisplay;

void SetDataBarSource(CDisplay* display);
CDisplay* GetDataBarSource();
// Clears the source only when it is this display.
void ClearDataBarSource(CDisplay* display);
void SetDataBarCellLimit(int cells);
int GetDataBarCellLimit();
