#pragma once
// The plan (user map) file: polylines with labels and pens, a survey area and
// UTM parameter lines, read onto the map; and the writers that turn marks,
// geodesic lines, GIS, PLY and shapefile data into it.
//
// Threads: called on the UI thread; the reading and the writers may run on one
// import worker at a time (ReloadPlanFile, CreatePlanFile), whose UTM questions
// and survey settings go to the UI thread. Reading asks its questions before
// mapLock is taken, which is held only to install what was read.
#include "map/Polygone.h"
#include "map/gis/GisLibrary.h"

#include <memory>
#include <string>
#include <vector>

class CImportProgress;
class CMapWnd;
class CTextFile;

// UTM parameters as the plan file's "UTM" line and the interpolator keep them.
struct PlanUtmRecord
{
    double centralMeridian = 0.0;
    int ellipsoid = 0;
    double xOffset = 0.0; // false easting added by the user
    double yOffset = 0.0; // false northing
    double scale = 0.9996;
};

// The open survey's interpolator record; the defaults without a survey.
PlanUtmRecord GetSurveyUtmRecord();
// Stores the record into the open survey's interpolator and sets the projection.
void StoreSurveyUtmRecord(const PlanUtmRecord& record);
// Sets the program's projection from the record.
void ApplyUtmRecord(const PlanUtmRecord& record);
// Grid to degrees: easting' = easting - xOffset - 500000, northing' = northing - yOffset.
void PlanUtmToGeographic(const PlanUtmRecord& record, double easting, double northing, double& lat, double& lon);
// The "UTM parameters for plan file" sheet through the map context: 1 on OK.
int RunPlanUtmSheet(PlanUtmRecord& record);
// 1 when the open survey's interpolator puts out grid positions (not
// "Geographical output"): its record then holds, and no one is asked.
int SurveyWorksInUtm();

// Reads leading blank-separated numbers as "%lf%lf" does, without the locale,
// hex, infinities, NaN or values beyond a double's range; stops at the first
// word that is no number.
int ScanPlanNumbers(const char* text, double* values, int count);

// What a plan file holds, read without touching the map.
struct PlanFileData
{
    std::vector<std::unique_ptr<CPolygone>> layers;
    int areaRead = 0;     // a survey-area block started: the old area goes
    std::vector<double> areaLons, areaLats;
    double areaBounds[4] = {0, 0, 0, 0}; // south, north, west, east
    int hasCentre = 0;
    double centreLat = 0.0, centreLon = 0.0;
    int enableMap = 0;    // a quoted-header file was read to its end
};

// Reads lines of at most 998 characters (longer lines come as several) and
// can give back the first line.
class CPlanLineReader
{
public:
    explicit CPlanLineReader(CTextFile& file) : m_file(file) {}
    // Reports the share of totalBytes read; the file ends early once cancelled.
    void Watch(CImportProgress* progress, long long totalBytes);
    bool Next(std::string& line);
    void PushBack(const std::string& line);

private:
    CTextFile& m_file;
    std::vector<std::string> m_pending; // back is next
    CImportProgress* m_progress = nullptr;
    long long m_total = 0, m_read = 0, m_lines = 0;
};

// Reads the whole file into data, asking the UTM questions on the way. 1, or 0
// when nothing could be read.
int ReadPlanFile(CPlanLineReader& reader, PlanFileData& data);
// 1 after the blocks ended at the end of the file, 0 when a plain-format line
// follows (read on from the next line); out 1 when the file ended inside a block.
int ReadQuotedHeaderMapFile(PlanFileData& data, CPlanLineReader& reader, int& out);
// Up to the "SurveyAreaEnd" line; a block without its end leaves no area. Returns 1.
int ReadSurveyArea(PlanFileData& data, CPlanLineReader& reader, int utm);
// Adds what was read to the map's plan layers, survey area and centre under mapLock.
void InstallPlanData(CMapWnd& map, PlanFileData& data);
// Reads the file, then installs it. 1, or 0 when nothing could be read.
int LoadPlanFile(CMapWnd& map, CTextFile& file);
// Reads the map's plan file behind the map context's progress window, then
// replaces the old plan layers with it under mapLock. 0 (after telling the
// user) when it cannot be opened, or after Cancel: the map stays as it was.
int ReloadPlanFile(CMapWnd& map, const std::string& path);

// ---- writers

// Bytes below 32 and 127 dropped, so a label stays on its own line.
std::string PlanLabelText(const std::string& text);
// Longitudes of a region across 180 degrees are kept continuous (below 0 plus
// 360) while clipping; written back into -180..180.
double WrapLongitude(double lon);
// The clipping form of a longitude: below 0 plus 360 unless unshifted.
double ContinuousLongitude(double lon, int unshifted);

// A polyline along the geodesic with a point every spacing metres; label null for none.
int WriteGeodesicLine(CTextFile& file, double lon1, double lat1, double lon2, double lat2, const char* label,
                      double spacing, double a, double f);
// Four arms from the centre: east, west, north, south; label null writes the
// east arm without one.
int WriteMarkCross(CTextFile& file, double lon, double lat, const char* label, double arm);
int WriteMarkCrossPlanar(CTextFile& file, double x, double y, const std::string& label, double arm);
std::string FormatUtmLine(const PlanUtmRecord& record);

// What one GIS, PLY or shape file gave the plan short of what it holds.
struct PlanSourceReport
{
    GisReadReport read;      // a read that broke off, types left out
    const char* unit = "features"; // what the file holds: "shapes" in a shapefile
    int dropped = 0;         // points without a usable position, left out
    int areaWritten = 0;     // the file wrote the plan's survey area
    int otherPolygons = 0;   // polygons besides the one that became the area
    int areaHoles = 0;       // holes of that polygon: the area is its outer ring alone
    int withoutArea = 0;     // polygons left out that enclose nothing (fewer than three distinct points, or a line)
};

enum { PLAN_GIS = 0, PLAN_PLY = 1 };
// unshifted 0: the clip region crosses 180 degrees and east is given plus 360.
// asked is shared by all files of one run so the UTM question comes once.
// Values above 360 are grid metres unless the file states its coordinate
// system (then it comes as WGS-84 degrees). progress (optional) gets the share
// done; after its Cancel the result is -1 and the file holds a part. The plan
// holds one survey area: the outer ring of the file's last polygon that
// encloses an area, never a hole. report (optional) learns what was not read, the points without a
// usable position (GisPositionUsable: a line is broken there, an area or a
// mark holding one is left out, and a point the breaks leave alone goes too)
// and the polygons that did not become the area.
int ConvertVectorFileToPlan(int ply, const std::string& path, int unshifted, double west, double south, double east,
                            double north, CTextFile& file, int clip, int polygonsToLines, int& asked,
                            CImportProgress* progress = nullptr, PlanSourceReport* report = nullptr);
// Number of segments written, -2 when the shapefile cannot be opened. A file
// that states its coordinate system is converted to WGS-84 degrees; without,
// finite values above 360 are grid metres, written as they are and not clipped.
// report (optional) learns the shapes that could not be read, point shapes
// (no line to write) and the vertices without a usable position, which break
// their line, with any vertex the breaks leave alone.
int ReadShapefileArea(const std::string& path, int unshifted, double west, double south, double east, double north,
                      CTextFile& file, int clip, CImportProgress* progress = nullptr,
                      PlanSourceReport* report = nullptr);
