/*
 * Lists the name strings in index order; a slot left unfilled would be null.
 */
#include "GpsFieldNames.h"

const char* const g_GpsFieldNames[GPS_FIELD_NAME_COUNT] = {
    "gpsalt", "altunits", "hdop", "trackmadegood", "speed", "numsat", "date_month",
    "date_day", "date_year", "time_hh", "time_mm", "time_sec", "nmea_string", "checksum"};
