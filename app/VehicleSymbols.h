#pragma once
// Vehicle outlines drawn on the map: x, y pairs in the symbol's own frame (+y
// along the heading, extent within -1..1); points 1-2 are the first segment,
// 3-4 the second, and so on.
#include <string>
#include <vector>

enum class VehicleSymbol { Boat = 0, Plane, Truck, NorthArrow };

// The file name beside the program ("boat.dat", ...).
const char* VehicleSymbolFileName(VehicleSymbol kind);
// The outline used when the file is missing.
std::vector<double> BuiltInVehicleOutline(VehicleSymbol kind);

// Reads a symbol file into outline (emptied first): one point per line, x then y;
// "#" lines are skipped; a line that does not scan repeats the numbers of the
// line before (0 before any line scanned); a last line without a line end is not
// used. False when the file cannot be opened (outline left empty).
bool ReadVehicleSymbolFile(const std::string& path, std::vector<double>& outline);

// The file's outline when it opens, else the built-in one.
std::vector<double> LoadVehicleOutline(const std::string& programFolder, VehicleSymbol kind);
