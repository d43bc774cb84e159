#pragma once
// The small pictures of the map's context menu: a magnifier with a plus or
// a minus for the zoom commands, an arrow for each pan command. Drawn here so
// the program needs no image files for them. UI thread only.
#include <QIcon>

// The picture of a map command, or a null icon for a command without one.
QIcon MapMenuPicture(int command);
