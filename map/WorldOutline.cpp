/*
 * Wraps the compiled-in outline tables in one shared record, its line count taken from the count
 * table.
 */
#include "WorldOutline.h"

#include "WorldOutlineData.inc"

const WorldOutline& GetWorldOutline()
{
    static const WorldOutline outline{static_cast<int>(sizeof WORLD_LINE_COUNTS / sizeof WORLD_LINE_COUNTS[0]),
                                      WORLD_LINE_COUNTS, WORLD_POINTS};
    return outline;
}
