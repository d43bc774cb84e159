/*
 * Shares one calibration table by pointer; the pointer is never null, because installing null
 * selects the built-in table.
 */
#include "T70ChannelDefaults.h"

namespace {

T7xCalibrationEntry g_builtIn[T7X_SENSORS * T7X_CHANNELS];
T7xCalibrationEntry* g_table = g_builtIn;

} // namespace

T7xCalibrationEntry* GetT70ChannelDefaults()
{
    return g_table;
}

void SetT70ChannelDefaults(T7xCalibrationEntry* table)
{
    g_table = table ? table : g_builtIn;
}
