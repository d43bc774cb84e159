#pragma once
// The GIS library (GDAL/OGR), loaded at run time by name, and the vector
// readers built on it: OGR data sources, Geosoft PLY polygon text and the
// two-point lines that become survey routes.
//
// Threads: the library is loaded at start-up and freed at exit on the UI
// thread; the readers run on the UI thread or one import worker at a time.
#include <string>
#include <utility>
#include <vector>

class CImportProgress;

int IsGdalLoaded();
// 0 loaded; -1 with "GDAL libdary already loaded." or "Can not load library %s %d".
int LoadGdalLibrary(const std::string& fileName, std::string& message);
// 0 freed; -1 with "GDAL libdary not loaded.".
int UnloadGdalLibrary(std::string& message);
// Loads the library, binds the OGR entry points and registers the drivers;
// 0 ready, -1 (reported to standard error) when any of it fails.
int InitGdal(const std::string& fileName);
int ShutdownGdal();

// Red, green, blue 0..255; all -1 when the file gave no pen.
struct GisPen
{
    int red = -1, green = -1, blue = -1;
    bool operator==(const GisPen&) const = default;
};

using GisCoords = std::vector<double>; // x0, y0, x1, y1, ... as stored in the file

// Grid metres beyond this lie off the Earth in any grid, false offsets and
// zone-prefixed eastings included.
constexpr double GIS_GRID_LIMIT_M = 1e9;
// A position a plan file or a route may hold: finite, and in degrees on the
// globe (latitude within 90, longitude within 360 either way) or, for grid
// data, metres within GIS_GRID_LIMIT_M.
bool GisPositionUsable(double x, double y, bool grid);

// A coordinate system a GIS file states, turned into WGS-84 longitude and
// latitude through the library's spatial references. Inactive (values pass
// as stored) when there is none, the library lacks the functions, the file is
// in WGS-84 degrees already, or no way to WGS-84 is known.
class CGisToWgs84
{
public:
    CGisToWgs84() = default;
    ~CGisToWgs84();
    CGisToWgs84(const CGisToWgs84&) = delete;
    CGisToWgs84& operator=(const CGisToWgs84&) = delete;

    // reference: the library's spatial-reference handle (a layer's).
    int SetFromReference(void* reference);
    // The first layer's reference of the file; 1 when active.
    int OpenFileReference(const std::string& path);
    int IsActive() const { return m_transform != nullptr; }
    // In place; ok[i] 0 where the library finds no WGS-84 position (inactive:
    // every value passes as it is). Users check each point with GisPositionUsable.
    void Transform(double* x, double* y, int* ok, int count) const;
    // x, y pairs in place; a point the library finds no position for becomes
    // NaN, NaN, so lines can be broken there and labels stay with their points.
    void Transform(std::vector<double>& xy) const;

private:
    void Reset();
    void* m_transform = nullptr;
};

// How much of a file a reader could take: a damaged or cut file still gives
// what could be read, and this says what it did not give.
struct GisReadReport
{
    long long read = 0;     // features (shapes) read without a failure
    long long counted = 0;  // what the file says it holds; -1 when it does not say
    int whole = 1;          // 0: a read failed, or fewer came than the file counts
    std::string failure;    // the library's first word on a failed read
    // Features of a type the reader does not take, by the type's name.
    std::vector<std::pair<std::string, long long>> leftOutTypes;

    void LeaveOut(const std::string& typeName, long long count = 1);
    // The operator's lines on a read that was not whole ("" when it was);
    // unit names what was counted ("features", "shapes").
    std::string ShortText(const char* unit) const;
    // The line on what was left out for its type ("" when nothing was).
    std::string LeftOutText(const char* unit) const;
};

// 0 read, -1 the file cannot be opened (or the library is not loaded), -2
// cancelled through progress. Layers that state their coordinate system come
// as WGS-84 longitude, latitude; the others as stored. A point that has no
// WGS-84 position stays in its place as NaN, NaN: users check every point
// with GisPositionUsable. report (optional) learns whether every layer was
// read to its end and what was left out for its type (multi points, multi
// polygons, collections); holes (optional) gets, per polygon ring, 1 for an
// inner ring of the polygon whose outer ring comes before it.
int ReadOgrVectorFile(const std::string& path, GisCoords& points, std::vector<std::string>& labels,
                      std::vector<GisCoords>& lines, std::vector<GisCoords>& polygons, std::vector<GisPen>& linePens,
                      std::vector<GisPen>& polygonPens, CImportProgress* progress = nullptr,
                      GisReadReport* report = nullptr, std::vector<int>* holes = nullptr);

// x1, y1, x2, y2 in degrees per two-point line of the file; 0 read, -1 failure
// or a cancelled UTM question. A line with a point off the globe is left out
// and counted in droppedLines; report (optional) tells a file read only in part.
int ImportGisRoutes(const std::string& path, std::vector<double>& segments, int* droppedLines = nullptr,
                    GisReadReport* report = nullptr);

// Geosoft PLY: "poly NAME" lines start polygons of "x y" lines, each closed by
// its first point; labels[i] names polygons[i] ("" for points before the
// first "poly" line; none at all in a file without names). 0 read, -1 the
// file cannot be opened, holds a zero byte (no text) or not one vertex.
int ReadPolygonFile(const std::string& path, std::vector<GisCoords>& polygons, std::vector<GisPen>& pens,
                    std::vector<std::string>& labels);
