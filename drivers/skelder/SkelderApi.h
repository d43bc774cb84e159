#pragma once
// The cross-track indicator library's exports and the position record it shares
// with the program. Both sides include this header.
#include <cstddef>
#include <cstdint>

// One position record per indicator window, passed with every position.
// 160 bytes, little-endian; fields the program does not use stay zero.
#pragma pack(push, 1)
struct CrossTrackPosition
{
    double reserved0;        // 0
    double onLine;           // 8: > 0 while the position is on the line (program clears it first)
    double coverage;         // 16: percent of the route covered
    double reserved24;       // 24
    int32_t endOfLine;       // 32: requested by the program; set after a call, the line is finished
    int32_t reserved36;      // 36
    char routeName[100];     // 40: zero-terminated
    int32_t loggingStarted;  // 140: this indicator started logging for the line
    double heading;          // 144: degrees
    int32_t units;           // 152: 0 metres, 1 feet
    int32_t routeOption;     // 156
};
#pragma pack(pop)
static_assert(sizeof(CrossTrackPosition) == 160);
static_assert(offsetof(CrossTrackPosition, endOfLine) == 32);
static_assert(offsetof(CrossTrackPosition, routeName) == 40);
static_assert(offsetof(CrossTrackPosition, heading) == 144);
static_assert(offsetof(CrossTrackPosition, routeOption) == 156);

// The library's part of the survey file: this marker, the payload length in
// bytes, then the payload. A reader without the library skips it by the length.
constexpr int32_t CROSS_TRACK_PART_MARKER = 0x4B585443; // "CTXK"
constexpr int32_t CROSS_TRACK_PART_MAX = 1 << 20;

extern "C" {
// Handles are small positive ints; 0 is failure. Window and drawing arguments are
// the program's QWidget* (indicator area, main window), QPainter* and CArchive*.
using PFN_NewCrossIndicator = int (*)();
using PFN_InitCrossIndicator = int (*)(int handle, void* area);
using PFN_DeleteCrossIndicator = int (*)(int handle);
using PFN_AddPositionToCrossIndicator = int (*)(int handle, double lon, double lat, double timeMs,
                                                CrossTrackPosition* record);
using PFN_DrawCrossTrack = int (*)(int handle, void* painter);
using PFN_EditCrossTrack = int (*)(int handle, void* mainWindow);
using PFN_CrossTrackKeyDown = int (*)(int handle, unsigned key, unsigned repeat, unsigned flags);
using PFN_SetupCrossIndicatorLine = int (*)(int handle, double startLon, double startLat, double endLon,
                                            double endLat, const char* name);
using PFN_SizeCrossIndicator = int (*)(int handle, int width, int height);
using PFN_SetupLineWithAzimuth = int (*)(int handle, double lon, double lat, double azimuth, double length,
                                         const char* name);
using PFN_SaveCrossTrackParams = int (*)(int handle, const char* path, const char* description);
using PFN_LoadCrossTrackParams = int (*)(int handle, const char* path);
using PFN_SerializeCrossIndicator = int (*)(int handle, void* archive);
using PFN_SetNoLine = int (*)(int handle);
using PFN_SetUnits = int (*)(int handle, int units, int flag);
}
