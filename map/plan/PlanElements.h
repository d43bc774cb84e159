#pragma once
// The plan elements of "Create or import map data": mark and line element
// texts, the element table file, and the plan file made from a list of
// elements, a survey area and a clip region. Tells the operator through the
// message-box seam. UI thread; the plan file is written on an import worker
// behind the map context's progress window.
#include "map/RouteEntry.h"

#include <string>
#include <vector>

class CTextFile;

std::string FormatMarkElement(double lon, double lat, double size, const std::string& annotation);
std::string FormatLineElement(double lon1, double lat1, double lon2, double lat2, const std::string& name);

// Number fields of an element line, read with bounds: 1 with every field
// present; rest is the text from the eighth word on (may be empty).
struct MarkElement
{
    double lon = 0, lat = 0, size = 0;
    std::string sizeText, annotation;
};
struct LineElement
{
    double lon1 = 0, lat1 = 0, lon2 = 0, lat2 = 0;
    std::string name;
};
// values: how many of the numbers were read (the reads stop at the first miss).
int ParseMarkElement(const std::string& element, MarkElement& mark, int* values = nullptr);
int ParseLineElement(const std::string& element, LineElement& line, int* values = nullptr);

// The line elements "New line(s) create" makes: one, or parallel lines named
// "annotation#n". factor turns the entered lengths into metres.
std::vector<std::string> MakeUserLineElements(const RouteEntryValues& values, double factor);

struct PlanClip
{
    double west = 0, south = 0, east = 0, north = 0;
};

// The table: "Clip:" line, the elements, "SurveyArea:" with the points, an empty line.
// areaPoints hold longitude, latitude per point.
bool WriteElementTable(CTextFile& file, const PlanClip& clip, const std::vector<std::string>& elements,
                       const std::vector<double>& areaPoints, const std::vector<std::string>& areaNames);
// Appends the elements to the list; an area block replaces the area and ends the table.
void ReadElementTable(CTextFile& file, PlanClip& clip, std::vector<std::string>& elements,
                      std::vector<double>& areaPoints, std::vector<std::string>& areaNames);

struct PlanCreateOptions
{
    PlanClip clip;
    std::string path;
    int append = 0;
    int dontClip = 0;
    int polygonsToLines = 0;
};

// Checks the area, the clip region and the output name, then writes the plan
// file. 1 written, 0 nothing to do or stopped after telling why.
int CreatePlanFile(const std::vector<std::string>& elements, const std::vector<double>& areaPoints,
                   const std::vector<std::string>& areaNames, const PlanCreateOptions& options);

// The line elements as GPX routes; the number written, -1 when stopped or
// not written whole (a partly written file is removed).
int ExportPlanLinesGpx(const std::vector<std::string>& elements, const PlanCreateOptions& options,
                       const std::string& gpxPath, double separationM, int alternate, int counter);
