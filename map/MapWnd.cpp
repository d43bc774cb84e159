#include "MapWnd.h"

#include "platform/Archive.h"

// Until the map engine keeps a record of its own, a map display stores the
// display record.
IMPLEMENT_SERIAL(CMapWnd, CDisplay, 1)
