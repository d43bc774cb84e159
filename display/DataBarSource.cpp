/*
 * Keeps the bar's source display and cell limit in two plain globals; the display is borrowed, not
 * owned here.
 */
#include "DataBarSource.h"

namespace {
CDisplay* g_source = nullptr;
int g_cellLimit = -1;
} // namespace

void SetDataBarSource(CDisplay* display) { g_source = display; }
CDisplay* GetDataBarSource() { return g_source; }
void ClearDataBarSource(CDisplay* display)
{
    if (g_source == display)
        g_source = nullptr;
}
void SetDataBarCellLimit(int cells) { g_cellLimit = cells; }
int GetDataBarCellLimit() { return g_cellLimit; }
