#pragma once
// The map's small pictures, drawn once in code: the orientation indicator of
// the bitmap GPS mark (north up and rotated), the fish mark and the overlay
// icons (route start and end, man-over-board flag).
#include <QImage>

// White background, black symbol; side pixels square.
QImage MakeOrientationIndicator(int side, bool rotated);
// White background; the fish drawn in colour.
QImage MakeFishImage(int side);
enum MapIcon { ICON_ROUTE_START = 352, ICON_ROUTE_END = 353, ICON_MOB_FLAG = 407 };
// A 32 x 32 icon with a transparent background; null for an unknown id.
const QImage& GetMapIcon(int id);
