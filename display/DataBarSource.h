#pragma once
// What the data bar shows: the display whose view has the keyboard focus, and
// how many of its values (-1: all). Views set them as the focus moves; a
// display that frees its ring clears itself as the source.
//
// Threads: UI thread only (the bar reads the display's ring under its mutex).
class CDisplay;

void SetDataBarSource(CDisplay* display);
CDisplay* GetDataBarSource();
// Clears the source only when it is this display.
void ClearDataBarSource(CDisplay* display);
void SetDataBarCellLimit(int cells);
int GetDataBarCellLimit();
