/*
 * Supplies the line drawings for the vehicle and north-arrow symbols, either from a text file in a
 * given folder or from constant tables compiled in here. LoadVehicleOutline joins the folder with
 * the symbol's file name and tries the file reader first; the tables are copied out only when that
 * reader returns false. Both sources yield the same flat x, y list. No state is kept between
 * calls, so each load reads the file again.
 */
#include "VehicleSymbols.h"

#include "platform/NumberText.h"

#include "platform/Paths.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Four numbers make one segment: 0, 1, 0, -1 is the centre line from (0, 1) to (0, -1). Add or
// remove whole groups of four, since a stray pair would regroup the points of every later segment.
const double kBoat[] = {
    0, 1, 0, -1, 0, 0.8, -0.1, 0.7, -0.1, 0.7, -0.2, 0.5, -0.2, 0.5, -0.3, 0.2, -0.3, 0.2, -0.3, -0.5,
    -0.3, -0.5, -0.2, -0.9, -0.2, -0.9, 0.2, -0.9, 0.2, -0.9, 0.3, -0.5, 0.3, -0.5, 0.3, 0.2, 0.3, 0.2,
    0.2, 0.5, 0.2, 0.5, 0.1, 0.7, 0.1, 0.7, 0, 0.8, -0.4, 0, 0.4, 0, 0, 0.2, -0.1, 0.2, -0.1, 0.2,
    -0.2, 0.1, -0.2, 0.1, -0.2, 0, -0.2, 0, -0.2, -0.1, -0.2, -0.1, -0.1, -0.2, -0.1, -0.2, 0.1, -0.2,
    0.1, -0.2, 0.2, -0.1, 0.2, -0.1, 0.2, 0.1, 0.2, 0.1, 0.1, 0.2, 0, 0.2, 0, 0.3, 0, 0.2, 0, 0.2,
    0, 0.2, 0.1, 0.2, 0, 1, 0.1, 0.8, 0, 1, -0.1, 0.8};

const double kPlane[] = {
    0, 1, 0, -1, 0, 0.2, 0, 0.3, 0, 0.2, 0, 0.2, 0, 0.7, -0.1, 0.6, -0.1, 0.6, -0.1, 0.2, -0.1, 0.2,
    -0.6, -0.1, -0.6, -0.1, -0.6, -0.3, -0.6, -0.3, -0.1, -0.1, -0.1, -0.1, -0.1, -0.7, -0.1, -0.7,
    -0.3, -0.9, 0.3, -0.9, 0.1, -0.7, 0.1, -0.7, 0.1, -0.1, 0.1, -0.1, 0.6, -0.3, 0.6, -0.1, 0.1, 0.2,
    0.1, 0.2, 0.1, 0.6, 0.1, 0.6, 0, 0.7, -0.3, -0.9, -0.3, -1, -0.3, -1, -0.2, -1, -0.2, -1, 0, -0.9,
    0, -0.9, 0.2, -1, 0.2, -1, 0.3, -1, 0.3, -1, 0.3, -0.9, 0.6, -0.3, 0.6, -0.1, -0.2, 0.7, 0.2, 0.7};

const double kTruck[] = {
    0, 1, 0, -1, 0, 0.2, 0, 0.3, 0, 0.2, 0, 0.2, -0.3, 0.3, -0.2, 0.4, -0.2, 0.4, 0.2, 0.4, 0.2, 0.4,
    0.3, 0.3, 0.3, 0.3, 0.3, -0.9, 0.3, -0.9, -0.3, -0.9, -0.3, -0.9, -0.3, 0.3, -0.2, -0.1, -0.2, -0.8,
    -0.2, -0.8, 0.2, -0.8, 0.2, -0.8, 0.2, -0.1, 0.2, -0.1, -0.2, -0.1, -0.2, -0.1, -0.2, -0.1, -0.2, -0.1,
    -0.2, -0.1, -0.2, 0.3, -0.2, 0, -0.2, 0, 0.2, 0, 0.2, 0, 0.2, 0.3, 0.2, 0.3, -0.2, 0.3, -0.3, 0.2,
    -0.4, 0.2, -0.4, 0.2, -0.4, -0.1, -0.4, -0.1, -0.3, -0.1, -0.3, -0.5, -0.4, -0.5, -0.4, -0.5, -0.4, -0.8,
    -0.4, -0.8, -0.3, -0.8, 0.3, -0.5, 0.4, -0.5, 0.4, -0.5, 0.4, -0.8, 0.4, -0.8, 0.3, -0.8, 0.3, 0.2,
    0.4, 0.2, 0.4, 0.2, 0.4, -0.1, 0.4, -0.1, 0.3, -0.1, 0, 1, -0.2, 0.6, -0.2, 0.6, 0, 0.7, 0, 0.7,
    0.2, 0.6, 0.2, 0.6, 0, 1};

// Nine segments: the crossbar, two strokes at each end of the shaft, the shaft itself, and three
// strokes above the tip that form the letter N.
const double kNorthArrow[] = {
    -0.25, 0, 0.25, 0, 0, 0.5, 0.05, 0.4134, 0, 0.5, -0.05, 0.4134, 0, -0.5, -0.05, -0.5866, 0, -0.5,
    0.05, -0.5866, 0, 0.5, 0, -0.5, -0.025, 0.55, -0.025, 0.65, -0.025, 0.65, 0.025, 0.55, 0.025, 0.55,
    0.025, 0.65};

// N is deduced from the table, so a table can change length without a count to update.
template <size_t N>
std::vector<double> ToVector(const double (&a)[N])
{
    return std::vector<double>(a, a + N);
}


// One "%lf" conversion; false leaves the cursor and value unchanged.
bool ScanLf(const char*& p, const char* end, double& out)
{
    const ScannedDouble r = ScanDouble(std::string_view(p, static_cast<size_t>(end - p)));
    if (r.used == 0)
        return false;
    out = r.value;
    // Moving the cursor past the number lets the next call read y from the same line.
    p += r.used;
    return true;
}

} // namespace

const char* VehicleSymbolFileName(VehicleSymbol kind)
{
    switch (kind) {
    case VehicleSymbol::Boat: return "boat.dat";
    case VehicleSymbol::Plane: return "plane.dat";
    case VehicleSymbol::Truck: return "truck.dat";
    case VehicleSymbol::NorthArrow: return "north_arrow.dat";
    }
    return "";
}

std::vector<double> BuiltInVehicleOutline(VehicleSymbol kind)
{
    switch (kind) {
    case VehicleSymbol::Boat: return ToVector(kBoat);
    case VehicleSymbol::Plane: return ToVector(kPlane);
    case VehicleSymbol::Truck: return ToVector(kTruck);
    case VehicleSymbol::NorthArrow: return ToVector(kNorthArrow);
    }
    return {};
}

bool ReadVehicleSymbolFile(const std::string& path, std::vector<double>& outline)
{
    outline.clear();
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f)
        return false;
    // Declared outside the loop so that values carry over between lines. Lines "0 1", "abc" and
    // "0.5" give (0, 1), (0, 1) and (0.5, 1).
    double x = 0, y = 0;
    char line[78]; // 77 characters at most per read; a longer line continues in the next read
    for (;;) {
        if (!std::fgets(line, sizeof line, f.get()))
            break;
        // a piece that ran into the end of the file has no line end: not used
        if (std::feof(f.get()))
            break;
        if (line[0] == '#')
            continue;
        const char* p = line;
        const char* end = line + std::strlen(line);
        // y is tried only after x scanned; otherwise both keep their earlier values, and a point
        // is still added.
        if (ScanLf(p, end, x))
            ScanLf(p, end, y);
        outline.push_back(x);
        outline.push_back(y);
    }
    return true;
}

std::vector<double> LoadVehicleOutline(const std::string& programFolder, VehicleSymbol kind)
{
    std::vector<double> outline;
    // Success means the file opened, so one without usable lines gives an empty outline, not the
    // built-in one.
    if (ReadVehicleSymbolFile(JoinPath(programFolder, VehicleSymbolFileName(kind)), outline))
        return outline;
    return BuiltInVehicleOutline(kind);
}
