#pragma once
// Services of other subsystems that start-up and shut-down call. Each does the
// neutral thing until its subsystem exists: no autostart entry.
#include <string>

class QWidget;

// GIS library: 0 on success, -1 on failure (trace "GDAL Error #1/#2 %s\n").
int InitGdal(const std::string& libraryPath);
int IsGdalLoaded();
int ShutdownGdal();

// Autostart entry for the elevated copy: 0 on success, -1 when the start-up
// folder cannot be obtained (shortcutPath unchanged).
int CreateAutostartShortcut(int type, int autoClose, int autoLog, int autoStart, std::string& shortcutPath);

// Window placement records in the settings file: 1 when a stored placement was
// applied, 0 otherwise.
int RestoreWindowPlacementFromProfile(const std::string& section, QWidget* window);
void SaveWindowPlacementToProfile(const std::string& section, QWidget* window);

// Coordinate display of the user-flag settings: 0 plain, 1 degrees and decimal
// minutes, 2 degrees, minutes and seconds.
int GetUserFlagCoordinateFormat();
// Coordinate texts without hemisphere letter.
std::string DegreesToDmText(double degrees);
std::string DegreesToDmsText(double degrees);
