#pragma once
// Names of the GPS fields that sentence patterns may capture.
#include <cstddef>

constexpr size_t GPS_FIELD_NAME_COUNT = 14;
extern const char* const g_GpsFieldNames[GPS_FIELD_NAME_COUNT];
