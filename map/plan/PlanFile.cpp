/*
 * Carries survey plans between text files and the map, in both directions. On the way in,
 * CPlanLineReader hands out lines, ReadPlanFile turns them into PlanFileData without touching the
 * map, and InstallPlanData moves the result into the map under its lock. On the way out, vector
 * files and shapefiles are read, cut at positions that cannot be used, optionally clipped and
 * written as text in the form that ReadPlanFile takes back: latitude or northing first, with blank
 * lines between polylines. Both directions share the UTM settings of the open survey and the
 * projection parameters set by ApplyUtmRecord, which has to run before grid metres are converted.
 */
#include "map/plan/PlanFile.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "interpolator/geodesy/Geodesy.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "interpolator/geodesy/Utm.h"
#include "map/MapContext.h"
#include "map/MapWnd.h"
#include "map/ImportProgress.h"
#include "map/gis/GisLibrary.h"
#include "platform/Format.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"

#include <shapefil.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr size_t PLAN_LINE_MAX = 998;
// Stands for "no end written yet" in WriteSegment's comparison, so that the first segment after a
// reset starts a polyline of its own.
constexpr double NO_POINT = 9999999.0;
constexpr double PI = 3.14159265358979323846;
// Degrees are multiplied by this on the way into the geodesic functions, which work in radians,
// and divided by it on the way out.
constexpr double DEG = PI / 180.0;

// Case counts, and a string shorter than the prefix does not match. Whatever follows the prefix is
// not looked at.
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

std::string Trim(const char* p)
{
    if (!p)
        return {};
    std::string s(p);
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The question state of one read: may ask, declined, UTM line seen, record.
struct UtmState
{
    // Stays 1 until a record is settled, by the sheet, by the survey's own settings or by a "UTM"
    // line. From then on st.record serves without a question.
    int mayAsk = 1;
    // One refusal holds for the rest of the read, so the operator is not asked again at each grid
    // point. A usable "UTM" line lifts it.
    int declined = 0;
    // Handed to ReadSurveyArea, which then takes the vertices of the area as northing and easting.
    int utmLineSeen = 0;
    PlanUtmRecord record;
};

// 1 with lat, lon converted; 0 when the point is to be skipped.
int ConvertPlanUtmPoint(UtmState& st, double northing, double easting, double& lat, double& lon)
{
    // Checked before mayAsk, which is still 1 after a refusal and would bring the question up
    // again.
    if (st.declined)
        return 0;
    // The question comes up when the survey works in degrees. A survey that already works in UTM
    // lends its own settings in the branch below, without asking.
    if (st.mayAsk && !SurveyWorksInUtm()) {
        if (AfxMessageBox("It appeared that part of your Survey Plan File is in UTM projection.\n"
                          "Would you like to enter UTM parameters?",
                          MB_YESNO | MB_ICONQUESTION) != IDYES) {
            st.declined = 1;
            return 0;
        }
        PlanUtmRecord record = GetSurveyUtmRecord();
        if (RunPlanUtmSheet(record) != 1) {
            st.declined = 1;
            return 0;
        }
        // Stored before the first conversion, because this also sets the projection parameters
        // that the conversion depends on.
        StoreSurveyUtmRecord(record);
        st.record = record;
        st.mayAsk = 0;
    } else if (st.mayAsk) {
        st.record = GetSurveyUtmRecord();
        // Needed although the survey already holds these values: the conversion is given offsets
        // and scale as arguments, while the meridian and the ellipsoid come through
        // ApplyUtmRecord.
        ApplyUtmRecord(st.record);
        st.mayAsk = 0;
    }
    // The order changes here: this function takes the northing first, as plan lines have it, and
    // PlanUtmToGeographic takes the easting first.
    PlanUtmToGeographic(st.record, easting, northing, lat, lon);
    return 1;
}

// A point the map can hold: finite degrees on the globe.
bool OnGlobe(double lat, double lon)
{
    // The limits themselves are accepted: 180 passes and 180.5 does not. That is why the writers
    // put longitudes through WrapLongitude.
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0;
}

// A "UTM" line's record the projection can work with.
bool UsableUtmRecord(const PlanUtmRecord& r)
{
    // The ellipsoid is used as an index by ApplyUtmRecord, so it must lie in 0..ELLIPSOID_COUNT-1.
    // ReadPlanFile passes -1 for a number outside that range, which is refused here.
    return std::isfinite(r.centralMeridian) && r.ellipsoid >= 0 && r.ellipsoid < ELLIPSOID_COUNT &&
           std::isfinite(r.xOffset) && std::isfinite(r.yOffset) && std::isfinite(r.scale) && r.scale > 0.0;
}

CPolygone& NewLayer(PlanFileData& data)
{
    // The layer lives behind a pointer, so the reference returned here stays good when data.layers
    // grows. A layer that gets no points does no harm, since InstallPlanData passes it over.
    data.layers.push_back(std::make_unique<CPolygone>(CPolygone::KIND_PLAN));
    return *data.layers.back();
}

} // namespace

// ---------------------------------------------------------------- UTM record

PlanUtmRecord GetSurveyUtmRecord()
{
    // With no survey open the caller gets the record's default values and no sign of it. Callers
    // to whom that matters ask GetOpenSurvey themselves.
    PlanUtmRecord r;
    if (CDeviceArray* survey = GetOpenSurvey()) {
        const CInterpolator& in = survey->m_interpolator;
        r.centralMeridian = in.m_dCentralMeridian.load();
        r.ellipsoid = in.m_iEllipsoid;
        r.xOffset = in.m_dFalseEasting;
        r.yOffset = in.m_dFalseNorthing;
        r.scale = in.m_dScaleFactor;
    }
    return r;
}

void StoreSurveyUtmRecord(const PlanUtmRecord& r)
{
    // An import worker hands the survey's settings to the UI thread, their owner.
    RunOnUiThread([&] {
        if (CDeviceArray* survey = GetOpenSurvey()) {
            CInterpolator& in = survey->m_interpolator;
            in.m_dCentralMeridian = r.centralMeridian;
            in.m_iEllipsoid = r.ellipsoid;
            in.m_dFalseEasting = r.xOffset;
            in.m_dFalseNorthing = r.yOffset;
            in.m_dScaleFactor = r.scale;
        }
    });
    // Done on the calling thread and also when no survey is open, so conversions that follow on
    // this thread already use r.
    ApplyUtmRecord(r);
}

void ApplyUtmRecord(const PlanUtmRecord& r)
{
    // Sets the central meridian and the ellipsoid. Offsets and scale are not kept here: they
    // travel with the record into every PlanUtmToGeographic call.
    const ELLIPSOID& e = GetEllipsoid(r.ellipsoid);
    SetUtmParameters(r.centralMeridian, e.a, e.invf);
}

void PlanUtmToGeographic(const PlanUtmRecord& r, double easting, double northing, double& lat, double& lon)
{
    // The record's offsets come on top of the usual 500000 m false easting. With an x offset of
    // 2000, an easting of 512000 becomes 10000 m east of the central meridian. ApplyUtmRecord must
    // have been called for the same record, since the meridian and ellipsoid are not passed along.
    UtmToGeographic(easting - r.xOffset - 500000.0, northing - r.yOffset, r.scale, lat, lon);
}

int RunPlanUtmSheet(PlanUtmRecord& r)
{
    int ok = 0; // also when the UI thread cannot take the sheet
    RunOnUiThread([&] {
        // The record's own fields are handed to the sheet. Callers use the record after a result
        // of 1 and discard it otherwise.
        ok = GetMapContext().RunUtmForMapSheet(r.centralMeridian, r.ellipsoid, r.xOffset, r.yOffset, r.scale) ? 1 : 0;
    });
    return ok;
}

int SurveyWorksInUtm()
{
    // No open survey gives 0, the same answer as a survey in degrees.
    CDeviceArray* survey = GetOpenSurvey();
    return survey && !survey->m_interpolator.m_bGeographic ? 1 : 0;
}

// Reads up to count numbers from the start of text and returns how many it got, stopping at the
// first thing that is no number. "45.5 -120.25 Gate" with count 2 gives 45.5 and -120.25; "12 abc"
// gives 1. Values that were not reached are left untouched, so callers fill the array beforehand.
// A null text gives 0.
int ScanPlanNumbers(const char* text, double* values, int count)
{
    int found = 0;
    const char* p = text;
    while (p && found < count) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        const char* start = p;
        // std::from_chars accepts no leading plus, so it is stepped over here, but just before a
        // digit or a point: "+-5" remains no number.
        if (*start == '+' && (std::isdigit(static_cast<unsigned char>(start[1])) || start[1] == '.'))
            ++start;
        const char* digits = *start == '-' ? start + 1 : start;
        // Without this test std::from_chars would also take words such as "inf" and "nan" as
        // values.
        if (!std::isdigit(static_cast<unsigned char>(*digits)) && *digits != '.')
            break;
        double v = 0;
        const char* end = p + std::strlen(p);
        const auto res = std::from_chars(start, end, v, std::chars_format::general);
        // A value beyond a double's range is no number either: reading it as 0 would place it.
        if (res.ec != std::errc())
            break;
        values[found++] = v;
        p = res.ptr;
    }
    return found;
}

// ---------------------------------------------------------------- reading

void CPlanLineReader::Watch(CImportProgress* progress, long long totalBytes)
{
    // A total of 0 means the size is not known: cancelling still works, but no progress is
    // reported.
    m_progress = progress;
    m_total = totalBytes;
}

// Gives pending lines first and then lines from the file. False means the end of the file or a
// cancelled import alike, so a caller that must tell them apart asks the progress object
// afterwards, as ReloadPlanFile does.
bool CPlanLineReader::Next(std::string& line)
{
    if (m_pending.empty()) {
        // Cancelling is looked for at every line taken from the file, reporting happens at every
        // 1024th.
        if (m_progress && (m_progress->Cancelled() || ++m_lines % 1024 == 0)) {
            if (m_progress->Cancelled())
                return false;
            if (m_total > 0)
                m_progress->Report(static_cast<double>(m_read) / static_cast<double>(m_total));
        }
        std::string text;
        if (!m_file.ReadLine(text))
            return false;
        // The line end is not part of text, so two bytes are added for it. The share reported is
        // an estimate, good enough for a progress bar.
        m_read += static_cast<long long>(text.size()) + 2;
        if (text.size() <= PLAN_LINE_MAX) {
            line = std::move(text);
            return true;
        }
        // A long line is read as several lines of PLAN_LINE_MAX characters.
        std::vector<std::string> pieces;
        for (size_t start = 0; start < text.size(); start += PLAN_LINE_MAX)
            pieces.push_back(text.substr(start, PLAN_LINE_MAX));
        // m_pending is taken from its back, so the pieces go in reversed. A line of 2000
        // characters is cut into 998, 998 and 4, stored as 4, 998, 998 and handed out in the order
        // of the text.
        m_pending.assign(pieces.rbegin(), pieces.rend());
    }
    line = std::move(m_pending.back());
    m_pending.pop_back();
    return true;
}

// The line comes back from the following Next call, ahead of the file and of other pending lines.
// It is not counted in m_read a second time.
void CPlanLineReader::PushBack(const std::string& line) { m_pending.push_back(line); }

// Reads the vertices of a survey area after its "SurveyAreaStart" line has been taken. They are
// gathered in local lists and reach data at "SurveyAreaEnd", so a block that is cut short leaves
// an empty area rather than half a one.
int ReadSurveyArea(PlanFileData& data, CPlanLineReader& reader, int utm)
{
    // Set before any vertex is read: even a block without a result makes InstallPlanData replace
    // the map's earlier area, in that case with an empty one.
    data.areaRead = 1;
    data.areaLons.clear();
    data.areaLats.clear();
    std::vector<double> lons, lats;
    // In the order south, north, west, east, as InstallPlanData copies them into the map's clip
    // region.
    double bounds[4] = {0, 0, 0, 0};
    double continuous = 0; // the last longitude, continuous from the first
    // The survey's record is the right one here, because the "UTM" line that sets the utm flag has
    // already stored its values in the survey.
    const PlanUtmRecord record = GetSurveyUtmRecord();
    std::string line;
    while (reader.Next(line)) {
        if (StartsWith(line, "SurveyAreaEnd")) {
            data.areaLons = std::move(lons);
            data.areaLats = std::move(lats);
            // West above east: the area crosses the 180th meridian.
            bounds[2] = WrapLongitude(bounds[2]);
            bounds[3] = WrapLongitude(bounds[3]);
            std::copy(bounds, bounds + 4, data.areaBounds);
            return 1;
        }
        double v[2] = {0, 0};
        // Lines with fewer than two leading numbers are passed over, among them the "PEN" line
        // that ConvertVectorFileToPlan may write inside the block. Text behind the two numbers is
        // ignored.
        if (ScanPlanNumbers(line.c_str(), v, 2) != 2)
            continue;
        double lat = v[0], lon = v[1];
        if (utm)
            PlanUtmToGeographic(record, v[1], v[0], lat, lon);
        if (!OnGlobe(lat, lon))
            continue;
        // West and east are taken along the edges, the short way round, so an
        // area across the 180th meridian is not the rest of the globe.
        if (lats.empty()) {
            bounds[0] = bounds[1] = lat;
            bounds[2] = bounds[3] = continuous = lon;
        } else {
            // std::remainder gives the step in -180..180. From 179 to -179 the difference of -358
            // becomes 2, so continuous goes to 181 and the bounds are 179 and 181. Wrapped at the
            // end of the block they read west 179, east -179.
            continuous += std::remainder(lon - lons.back(), 360.0);
            bounds[0] = std::min(bounds[0], lat);
            bounds[1] = std::max(bounds[1], lat);
            bounds[2] = std::min(bounds[2], continuous);
            bounds[3] = std::max(bounds[3], continuous);
        }
        lons.push_back(lon);
        lats.push_back(lat);
    }
    return 1; // ended inside the block: no area
}

// Reads files made of blocks: a header starting with a quotation mark, with the number of points
// behind its last comma, then that many "x,y" lines with the longitude first. The parameter out
// becomes 1 when the file ends inside a block. A file that starts differently is left for
// ReadPlanFile.
int ReadQuotedHeaderMapFile(PlanFileData& data, CPlanLineReader& reader, int& out)
{
    out = 0;
    std::string line;
    if (!reader.Next(line))
        return 0;
    if (line.empty() || line[0] != '"') {
        // The first line was read just to look at it. Without putting it back the plain reading
        // would lose it.
        reader.PushBack(line);
        return 1;
    }
    int firstPoint = 1;
    UtmState utm;
    const bool surveyOpen = GetOpenSurvey() != nullptr;
    while (line.find(',') != std::string::npos) {
        // The sign of the count is dropped: a header ending in ",-120" announces 120 points. Text
        // that is no number counts as 0 and gives a block without points.
        const long long n = std::llabs(std::atoll(line.c_str() + line.rfind(',') + 1));
        CPolygone* layer = &NewLayer(data);
        double b0x = 0, b0y = 0;
        int recurrences = 0;
        for (long long i = 0; i < n; ++i) {
            if (!reader.Next(line)) {
                out = 1;
                return 1;
            }
            const size_t comma = line.find(',');
            // ScanPlanNumbers parts numbers at blanks and would stop at the comma: "-120.5,45.25"
            // has to become "-120.5 45.25" to give both values.
            if (comma != std::string::npos)
                line[comma] = ' ';
            double v[2] = {0, 0};
            ScanPlanNumbers(line.c_str(), v, 2);
            double x = v[0], y = v[1];
            // An x beyond 360 cannot be a longitude and is taken as an easting. Without an open
            // survey there are no settings to convert with, and OnGlobe below drops the point.
            if (x > 360.0 && surveyOpen) {
                double lat = 0, lon = 0;
                if (!ConvertPlanUtmPoint(utm, y, x, lat, lon))
                    continue;
                x = lon;
                y = lat;
            }
            if (!OnGlobe(y, x))
                continue;
            // The first point that is kept becomes the centre of the map view.
            if (firstPoint) {
                data.hasCentre = 1;
                data.centreLon = x;
                data.centreLat = y;
                firstPoint = 0;
            }
            if (i == 0) {
                b0x = x;
                b0y = y;
            } else if (x == b0x && y == b0y) {
                // A return to the block's first point closes a ring. For A B C A D E A the first
                // return puts A at the end of the layer and starts a new one with A, giving A B C
                // A and A D E. The second return adds nothing.
                if (recurrences++ == 0) {
                    layer->Add(x, y);
                    layer = &NewLayer(data);
                    layer->Add(x, y);
                }
                continue;
            }
            layer->Add(x, y);
        }
        if (!reader.Next(line))
            return 1;
    }
    return 0;
}

// Fills data from the whole file and leaves the map alone, so it can run on an import worker
// without the map's lock. The quoted form is tried first, then the rest is read line by line:
// "PEN", "UTM", an area block, a point with an optional label, or a separator.
int ReadPlanFile(CPlanLineReader& reader, PlanFileData& data)
{
    int out = 0;
    const int quoted = ReadQuotedHeaderMapFile(data, reader, out);
    // The file ended inside a quoted block, so there is nothing left for the plain reading.
    if (out) {
        data.enableMap = 1;
        return quoted;
    }
    CPolygone* layer = &NewLayer(data);
    // The pen in force. It is copied into each point that follows, until another "PEN" line
    // changes it.
    int hasPen = 0;
    COLORREF penColour = 0;
    int penWidth = 0;
    int firstPoint = 1;
    UtmState utm;
    const bool surveyOpen = GetOpenSurvey() != nullptr;
    std::string line;
    while (reader.Next(line)) {
        if (StartsWith(line, "PEN")) {
            int r = 0, g = 0, b = 0, w = 0;
            // All four numbers are needed. A "PEN" line with fewer takes the pen away again, and
            // later points carry none.
            if (std::sscanf(line.c_str(), "%*s%d%d%d%d", &r, &g, &b, &w) == 4) {
                hasPen = 1;
                // A COLORREF holds red in its lowest byte: "PEN 255 128 0 0" gives 0x0080FF. Each
                // part is cut to eight bits so that it cannot spill into its neighbour.
                penColour = static_cast<COLORREF>((r & 255) | (g & 255) << 8 | (b & 255) << 16);
                penWidth = w;
            } else {
                hasPen = 0;
                penWidth = 0;
            }
            continue;
        }
        if (StartsWith(line, "UTM")) {
            // A "UTM" line is a record or nothing: a damaged one never becomes a point.
            double v[5] = {0, 0, 0, 0, 0};
            const char* rest = line.c_str() + 3;
            if (ScanPlanNumbers(rest, v, 5) == 5) {
                // The range is tested before the cast, since converting a double that does not fit
                // an int is undefined. The -1 makes UsableUtmRecord refuse the line.
                const PlanUtmRecord record{v[0], v[1] >= 0.0 && v[1] < ELLIPSOID_COUNT ? static_cast<int>(v[1]) : -1,
                                           v[2], v[3], v[4]};
                // Without a survey there is no record to fill: the line is passed over.
                // A damaged line is refused whole: the survey keeps its settings.
                if (surveyOpen && UsableUtmRecord(record)) {
                    StoreSurveyUtmRecord(record);
                    utm.record = record;
                    utm.mayAsk = 0;
                    // A record in the file answers the question that was declined earlier, so grid
                    // points from here on are converted again.
                    utm.declined = 0;
                    utm.utmLineSeen = 1;
                }
            }
            continue;
        }
        int numbers = 0;
        double v[2] = {0, 0};
        const char* pos = line.c_str();
        if (StartsWith(line, "SurveyAreaStart")) {
            // numbers stays 0 on this path, so after the block the current layer is closed if it
            // has points. A polyline is not carried across an area block.
            ReadSurveyArea(data, reader, utm.utmLineSeen);
            // The area gives the centre when no point has set it yet.
            if (firstPoint && !data.areaLats.empty()) {
                data.hasCentre = 1;
                data.centreLat = (data.areaBounds[0] + data.areaBounds[1]) / 2.0;
                const double west = data.areaBounds[2], east = data.areaBounds[3];
                // With west 179 and east -177 the width is -177 + 360 - 179 = 4, the middle is 181
                // and the wrapped centre -179. A plain mean would give 1, on the other side of the
                // globe.
                data.centreLon = WrapLongitude(west + (east < west ? east + 360.0 - west : east - west) / 2.0);
                firstPoint = 0;
            }
        } else {
            // pos is moved behind the numbers that were read, which is where the label starts.
            numbers = ParseNumbersAdvance(pos, v, 2);
        }
        if (numbers == 2) {
            double lat = v[0], lon = v[1];
            // A value beyond 360 in either place marks the line as northing and easting, for
            // example "4649776 500000". Without an open survey the pair stays as it is and OnGlobe
            // drops it.
            if ((v[0] > 360.0 || v[1] > 360.0) && surveyOpen && !ConvertPlanUtmPoint(utm, v[0], v[1], lat, lon))
                continue;
            if (!OnGlobe(lat, lon))
                continue;
            CGpsPoint& pt = layer->Add(lon, lat);
            pt.label = Trim(pos);
            pt.hasPen = hasPen;
            pt.penColour = hasPen ? penColour : 0;
            pt.penWidth = hasPen ? penWidth : 0;
            pt.penStyle = 0;
            if (firstPoint) {
                data.hasCentre = 1;
                data.centreLat = lat;
                data.centreLon = lon;
                firstPoint = 0;
            }
        } else if (numbers == 0 && !layer->points.empty()) {
            layer = &NewLayer(data);
        }
    }
    return 1;
}

void InstallPlanData(CMapWnd& map, PlanFileData& data)
{
    // ReloadPlanFile calls this with mapLock already held, so the lock must be one that the same
    // thread may take twice.
    std::lock_guard guard(map.mapLock);
    for (auto& layer : data.layers)
        if (layer && !layer->points.empty())
            map.polygonLayers.push_back(std::move(layer));
    // The layers that were moved have left null pointers behind, which are cleared away here.
    data.layers.clear();
    if (data.areaRead) {
        map.surveyAreaLons = data.areaLons;
        map.surveyAreaLats = data.areaLats;
        // An empty area clears the map's area lists above but leaves the clip region as it was.
        if (!data.areaLats.empty())
            std::copy(data.areaBounds, data.areaBounds + 4, map.clipRegion);
    }
    if (data.hasCentre) {
        map.centreLat = data.centreLat;
        map.centreLon = data.centreLon;
    }
    if (data.enableMap)
        map.userMapEnabled = 1;
}

int LoadPlanFile(CMapWnd& map, CTextFile& file)
{
    // Questions first, lock after: a modal dialog under mapLock would stall the drawing threads.
    PlanFileData data;
    // Watch is not called, so this way of loading neither reports progress nor can be cancelled.
    // The layers are added to those the map already has, unlike in ReloadPlanFile.
    CPlanLineReader reader(file);
    const int result = ReadPlanFile(reader, data);
    InstallPlanData(map, data);
    return result;
}

int ReloadPlanFile(CMapWnd& map, const std::string& path)
{
    CTextFile file;
    if (path.empty() || !file.Open(path, CTextFile::modeRead)) {
        AfxMessageBox("Could not load user map file", MB_OK);
        return 0;
    }
    std::error_code error;
    // The size serves the progress display alone. If it cannot be had, the error is turned into 0
    // below and the file is still read.
    const auto size = std::filesystem::file_size(path, error);
    PlanFileData data;
    const int read = GetMapContext().RunImportWork("Loading map file...", [&](CImportProgress& progress) {
        CPlanLineReader reader(file);
        reader.Watch(&progress, error ? 0 : static_cast<long long>(size));
        ReadPlanFile(reader, data);
        // A cancelled read ends like a finished one inside ReadPlanFile, so the progress object is
        // asked here. The half-filled data is then thrown away and the map keeps its old plan.
        return progress.Cancelled() ? 0 : 1;
    });
    if (!read)
        return 0;
    // Only the exchange is under the lock: the drawing threads never wait for the reading.
    std::lock_guard guard(map.mapLock);
    // Must come before the install: the new layers are of the same kind and would be removed with
    // the old ones.
    map.RemoveLayers(CPolygone::KIND_PLAN);
    InstallPlanData(map, data);
    map.userMapFile = path;
    map.userMapEnabled = 1;
    return 1;
}

// ---------------------------------------------------------------- writers

std::string PlanLabelText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Line ends are among the characters taken out, so a label cannot start a new line in the plan
    // file. The char is read as unsigned because bytes from 128 up would otherwise be negative and
    // fall under 32; they are kept, and with them UTF-8 text.
    for (unsigned char c : text)
        if (c >= 32 && c != 127)
            out += static_cast<char>(c);
    return out;
}

// Moves by one turn at most: 190 becomes -170, but 560 becomes 200. Both 180 and -180 are left as
// they are.
double WrapLongitude(double lon)
{
    if (lon > 180.0)
        return lon - 360.0;
    if (lon < -180.0)
        return lon + 360.0;
    return lon;
}

// Brings longitudes from -180..180 into 0..360, so that 179 and -179 become 179 and 181 and a
// segment between them is short. PlanPoint wraps them back when writing. A nonzero unshifted
// leaves the value alone.
double ContinuousLongitude(double lon, int unshifted) { return !unshifted && lon < 0.0 ? lon + 360.0 : lon; }

// Writes the line between two points as a polyline with points at regular spacing along the
// geodesic. The label stands at both ends, and blank lines keep the polyline apart from its
// neighbours. Returns 1, or -1 when the file cannot be written.
int WriteGeodesicLine(CTextFile& file, double lon1, double lat1, double lon2, double lat2, const char* label,
                      double spacing, double a, double f)
{
    const std::string text = PlanLabelText(label ? label : "");
    double faz = 0, baz = 0, distance = 0;
    EllipsoidInverse(lat1 * DEG, lon1 * DEG, lat2 * DEG, lon2 * DEG, faz, baz, distance, a, f);
    std::string out = Format("\n%.9lf %.9lf %s\n", lat1, WrapLongitude(lon1), text.c_str());
    if (distance >= spacing && spacing > 0) {
        // One step fewer than fits, so the last gap is at least one spacing and less than two. A
        // distance of 1050 with a spacing of 100 gives 9 points, the last at 900, and leaves 150
        // to the end.
        const long long steps = static_cast<long long>(std::floor(distance / spacing)) - 1;
        double lat = lat1 * DEG, lon = lon1 * DEG;
        for (long long i = 0; i < steps; ++i) {
            double nlat = 0, nlon = 0, back = 0;
            GeodesicDirect(lat, lon, nlat, nlon, faz, back, spacing, a, f);
            lat = nlat;
            lon = nlon;
            out += Format("%.9lf %.9lf\n", lat / DEG, WrapLongitude(lon / DEG));
            double s = 0;
            // Aims again from the new point at the far end. The next GeodesicDirect starts with
            // this azimuth, so rounding does not carry the line past its target.
            EllipsoidInverse(lat, lon, lat2 * DEG, lon2 * DEG, faz, back, s, a, f);
        }
    }
    out += Format("%.9lf %.9lf %s\n\n", lat2, WrapLongitude(lon2), text.c_str());
    return file.WriteString(out) ? 1 : -1;
}

namespace {

// Takes and gives degrees and works on the WGS84 ellipsoid. The longitude may come out beyond 180,
// and the caller wraps it.
void ArmEnd(double lon, double lat, double azimuth, double arm, double& elon, double& elat)
{
    double back = 0, rlat = 0, rlon = 0;
    GeodesicDirect(lat * DEG, lon * DEG, rlat, rlon, azimuth * DEG, back, arm, WGS84_A, WGS84_F);
    elat = rlat / DEG;
    elon = rlon / DEG;
}

} // namespace

int WriteMarkCross(CTextFile& file, double lon, double lat, const char* label, double arm)
{
    // Each end is held as longitude, then latitude; the lines below write them the other way
    // round.
    double ends[4][2];
    const double azimuths[4] = {90.0, -90.0, 0.0, 180.0};
    // Centre and arm ends back in -180..180: the reader drops any point beyond.
    for (int i = 0; i < 4; ++i) {
        ArmEnd(lon, lat, azimuths[i], arm, ends[i][0], ends[i][1]);
        ends[i][0] = WrapLongitude(ends[i][0]);
    }
    lon = WrapLongitude(lon);
    // Each arm is written as its own two-point polyline from the centre outwards, closed by a
    // blank line. The label goes to the centre point of the first arm, so it appears once; a null
    // label leaves it out.
    std::string out = label ? Format("\n%.9lf %.9lf %s\n%.9lf %.9lf\n\n", lat, lon, PlanLabelText(label).c_str(),
                                     ends[0][1], ends[0][0])
                            : Format("\n%.9lf %.9lf\n%.9lf %.9lf\n\n", lat, lon, ends[0][1], ends[0][0]);
    for (int i = 1; i < 4; ++i)
        out += Format("%.9lf %.9lf\n%.9lf %.9lf\n\n", lat, lon, ends[i][1], ends[i][0]);
    return file.WriteString(out) ? 1 : -1;
}

int WriteMarkCrossPlanar(CTextFile& file, double x, double y, const std::string& label, double arm)
{
    // The label stands on a single point of its own, and the cross follows as two whole strokes
    // through the centre. For y 4649776 and arm 5 the first stroke runs from 4649771.00 to
    // 4649781.00.
    std::string out = Format("\n%.2lf %.2lf %s\n\n", y, x, PlanLabelText(label).c_str());
    out += Format("%.2lf %.2lf\n", y - arm, x) + Format("%.2lf %.2lf\n\n", y + arm, x);
    out += Format("%.2lf %.2lf\n", y, x - arm) + Format("%.2lf %.2lf\n\n", y, x + arm);
    return file.WriteString(out) ? 1 : -1;
}

std::string FormatUtmLine(const PlanUtmRecord& r)
{
    // The order of the fields is the one ReadPlanFile expects in a "UTM" line, so the two must
    // change together.
    return Format("UTM %.8lf  %d  %.8lf  %.8lf  %.8lf\n", r.centralMeridian, r.ellipsoid, r.xOffset, r.yOffset,
                  r.scale);
}

namespace {

// A point as "y x": degrees with nine decimals and the longitude back in
// -180..180; grid metres with two decimals, as they are, like the planar marks.
std::string PlanPoint(double x, double y, bool grid)
{
    return grid ? Format("%.2lf %.2lf", y, x) : Format("%.9lf %.9lf", y, WrapLongitude(x));
}

// One clipped segment in the writers' forms; E the end written last.
void WriteSegment(std::string& out, int result, double x0, double y0, double x1, double y1, double& ex, double& ey,
                  const std::string& label, bool plain, bool grid)
{
    // A result of 0 writes nothing. Segments A-B and B-C with result 1 give A, B and then just C,
    // since C continues from the end written last. A result of 2 does the same and closes the
    // polyline with a blank line. A segment that does not continue opens a new polyline with both
    // its ends.
    if (result == 0)
        return;
    // Exact comparison is enough, because ex and ey are copies of the values written. A start
    // moved by clipping differs from them and so opens a new polyline.
    const bool continues = x0 == ex && y0 == ey;
    const std::string p0 = PlanPoint(x0, y0, grid), p1 = PlanPoint(x1, y1, grid);
    // An empty label leaves one blank at the end of the line, which Trim removes on reading.
    const std::string tail = plain ? std::string() : " " + label;
    if (result == 1 && continues)
        out += p1 + tail + "\n";
    else if (result == 2 && continues)
        out += p1 + tail + "\n\n";
    else
        out += "\n" + p0 + tail + "\n" + p1 + "\n";
    ex = x1;
    ey = y1;
}

// The fourth number is the width. It has to be there, because the reader takes a pen only with all
// four numbers.
std::string PenLine(const GisPen& pen) { return Format("PEN %d %d %d 0\n", pen.red, pen.green, pen.blue); }

bool UsableAt(const GisCoords& xy, size_t k, bool grid) { return GisPositionUsable(xy[k], xy[k + 1], grid); }

// Takes out what has no usable position and returns how many points that
// were: a line is broken there (its label goes to the first piece that is
// kept), an area or a mark holding one is left out whole with its pen and
// label. A point that the breaks leave alone is no line: it goes too and
// counts with them.
int DropUnusablePoints(bool grid, GisCoords& points, std::vector<std::string>& pointLabels,
                       std::vector<GisCoords>& lines, std::vector<GisPen>& linePens,
                       std::vector<std::string>& lineLabels, std::vector<GisCoords>& polygons,
                       std::vector<GisPen>& polygonPens, std::vector<std::string>& polygonLabels,
                       std::vector<int>& polygonHoles)
{
    // For a line A B ? C ? D E, with ? unusable, the parts are A B, C and D E. C is left alone and
    // goes too, so three points are counted; A B keeps the label and D E gets an empty one.
    int dropped = 0;
    std::vector<GisCoords> pieces;
    std::vector<GisPen> piecePens;
    std::vector<std::string> pieceLabels;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<GisCoords> parts;
        GisCoords piece;
        int bad = 0;
        const auto close = [&] {
            if (!piece.empty())
                parts.push_back(std::move(piece));
            // A moved-from vector has no stated content, so it is emptied before the next piece is
            // gathered.
            piece.clear();
        };
        for (size_t k = 0; k + 1 < lines[i].size(); k += 2) {
            if (UsableAt(lines[i], k, grid)) {
                piece.push_back(lines[i][k]);
                piece.push_back(lines[i][k + 1]);
            } else {
                ++bad;
                close();
            }
        }
        close();
        dropped += bad;
        bool first = true;
        for (GisCoords& part : parts) {
            // Only a line that was broken loses its single points here. One that arrived with a
            // single point is kept and not counted; ConvertVectorFileToPlan passes over it when
            // writing.
            if (bad && part.size() < 4) {
                ++dropped;
                continue;
            }
            pieces.push_back(std::move(part));
            // Every piece gets a pen and a label, if need be a default one, so the three lists
            // keep the same length and index.
            piecePens.push_back(i < linePens.size() ? linePens[i] : GisPen{});
            pieceLabels.push_back(first && i < lineLabels.size() ? lineLabels[i] : std::string());
            first = false;
        }
    }
    lines = std::move(pieces);
    linePens = std::move(piecePens);
    lineLabels = std::move(pieceLabels);

    std::vector<GisCoords> areas;
    std::vector<GisPen> areaPens;
    std::vector<std::string> areaLabels;
    std::vector<int> areaHoles;
    bool outerLeftOut = false;
    for (size_t i = 0; i < polygons.size(); ++i) {
        // Without an entry in the list of holes a polygon counts as an outer ring.
        const int hole = i < polygonHoles.size() ? polygonHoles[i] : 0;
        int bad = 0;
        for (size_t k = 0; k + 1 < polygons[i].size(); k += 2)
            bad += UsableAt(polygons[i], k, grid) ? 0 : 1;
        dropped += bad;
        // The holes of a polygon left out go with it: none may pass for a hole of the one before.
        if (!hole)
            outerLeftOut = bad > 0;
        if (bad || (hole && outerLeftOut))
            continue;
        areas.push_back(std::move(polygons[i]));
        areaHoles.push_back(hole);
        // The list of pens or labels may be shorter than the polygons. It can lack entries just at
        // its end, so copying what exists keeps pens and areas on the same index.
        if (i < polygonPens.size())
            areaPens.push_back(polygonPens[i]);
        if (i < polygonLabels.size())
            areaLabels.push_back(polygonLabels[i]);
    }
    polygons = std::move(areas);
    polygonPens = std::move(areaPens);
    polygonLabels = std::move(areaLabels);
    polygonHoles = std::move(areaHoles);

    GisCoords marks;
    std::vector<std::string> markLabels;
    for (size_t k = 0; k + 1 < points.size(); k += 2) {
        if (!UsableAt(points, k, grid)) {
            ++dropped;
            continue;
        }
        marks.push_back(points[k]);
        marks.push_back(points[k + 1]);
        if (k / 2 < pointLabels.size())
            markLabels.push_back(pointLabels[k / 2]);
    }
    points = std::move(marks);
    pointLabels = std::move(markLabels);
    return dropped;
}

} // namespace

namespace {

// Whether a ring encloses anything: three distinct points not on one line.
// Degrees are taken the short way round from one point to the next.
bool RingHasArea(const GisCoords& ring, bool degrees)
{
    const size_t n = ring.size() / 2;
    if (n < 3)
        return false;
    std::vector<double> x(n), y(n);
    double west = 0, east = 0, south = 0, north = 0;
    for (size_t i = 0; i < n; ++i) {
        // Each longitude is set down next to the one before: 179 followed by -179 is taken as 181.
        // A ring across the 180th meridian then has its true width instead of nearly the whole
        // globe.
        x[i] = i && degrees ? x[i - 1] + std::remainder(ring[2 * i] - ring[2 * i - 2], 360.0) : ring[2 * i];
        y[i] = ring[2 * i + 1];
        west = i ? std::min(west, x[i]) : x[i];
        east = i ? std::max(east, x[i]) : x[i];
        south = i ? std::min(south, y[i]) : y[i];
        north = i ? std::max(north, y[i]) : y[i];
    }
    double twice = 0; // twice the signed area
    for (size_t i = 0, j = n - 1; i < n; j = i++)
        twice += (x[j] - x[0]) * (y[i] - y[0]) - (x[i] - x[0]) * (y[j] - y[0]);
    // Points on one line leave only the rounding of their products.
    const double span = (east - west) + (north - south);
    // The limit grows with the square of the extent, like the area itself, so it works for degrees
    // and metres alike. Points that all coincide give 0 > 0 and so no area.
    return std::fabs(twice) > 1e-9 * span * span;
}

} // namespace

// Reads a vector file and writes it as plan text: lines, then one survey area, then marks for the
// points. Returns 1 when done and -1 when nothing could be read, the import was cancelled or the
// main text could not be written. A cancelled import leaves the output file untouched, since the
// text is gathered in memory first.
int ConvertVectorFileToPlan(int ply, const std::string& path, int unshifted, double west, double south, double east,
                            double north, CTextFile& file, int clip, int polygonsToLines, int& asked,
                            CImportProgress* progress, PlanSourceReport* report)
{
    if (!IsGdalLoaded())
        return -1;
    // Takes the report when the caller wants none, so the code below can fill in said without
    // asking.
    PlanSourceReport ignored;
    PlanSourceReport& said = report ? *report : ignored;
    said = PlanSourceReport{};
    const auto cancelled = [progress] { return progress && progress->Cancelled(); };
    GisCoords points;
    std::vector<std::string> pointLabels, lineLabels, polygonLabels;
    std::vector<GisCoords> lines, polygons;
    std::vector<GisPen> linePens, polygonPens;
    std::vector<int> holes; // PLY polygons have none
    if (ply) {
        if (ReadPolygonFile(path, polygons, polygonPens, polygonLabels) != 0)
            return -1;
    } else if (ReadOgrVectorFile(path, points, pointLabels, lines, polygons, linePens, polygonPens, progress,
                                 &said.read, &holes) != 0) {
        return -1;
    }
    if (cancelled())
        return -1;
    if (polygonsToLines) {
        lines.insert(lines.end(), polygons.begin(), polygons.end());
        linePens.insert(linePens.end(), polygonPens.begin(), polygonPens.end());
        polygons.clear();
        polygonPens.clear();
        holes.clear();
        // Labels come from the PLY reader alone, and with it lines was empty before the insert, so
        // labels and lines have the same index.
        lineLabels = std::move(polygonLabels);
        polygonLabels.clear();
    }
    for (std::string& l : lineLabels)
        l = PlanLabelText(l);
    for (std::string& l : polygonLabels)
        l = PlanLabelText(l);

    // Only numbers count: an infinity is no sign of grid metres.
    const auto gridValue = [](double v) { return std::isfinite(v) && v > 360.0; };
    bool utm = false;
    for (const GisCoords& line : lines)
        for (size_t k = 0; k + 2 < line.size() && !utm; ++k)
            utm = gridValue(line[k]);
    for (const GisCoords& polygon : polygons)
        for (size_t k = 0; k < polygon.size() && !utm; ++k)
            utm = gridValue(polygon[k]);
    // Points alone also mark the data as grid values, so they get planar marks.
    for (size_t k = 0; k < points.size() && !utm; ++k)
        utm = gridValue(points[k]);
    // Has to follow the decision on utm, because what counts as a usable position depends on it.
    said.dropped = DropUnusablePoints(utm, points, pointLabels, lines, linePens, lineLabels, polygons, polygonPens,
                                      polygonLabels, holes);

    std::string out;
    // asked belongs to the caller and covers a whole run of files: once it is set, further calls
    // with it neither ask nor clip.
    if (!asked && utm) {
        asked = 1;
        if (AfxMessageBox("It appeared that your map data is in UTM projection\n"
                          "Please press \"Yes\" to assign UTM parameters to ALL files\n"
                          "or press \"No\" to proceed without UTM.\n\nNote: clipping is not used for UTM data",
                          MB_YESNO | MB_ICONQUESTION) == IDYES) {
            PlanUtmRecord record;
            if (RunPlanUtmSheet(record) == 1)
                out += FormatUtmLine(record);
        }
    }
    // asked is set by now whenever utm is, so grid metres are not clipped.
    if (asked)
        clip = 0;

    bool penWritten = false;
    GisPen lastPen;
    for (size_t i = 0; i < lines.size(); ++i) {
        const GisCoords& line = lines[i];
        const GisPen pen = i < linePens.size() ? linePens[i] : GisPen{};
        // The reader keeps a pen until the next "PEN" line, so one is written when the pen changes
        // and not for every line. A red of -1 stands for no pen.
        if (pen.red != -1 && (!penWritten || !(pen == lastPen))) {
            out += PenLine(pen);
            lastPen = pen;
            penWritten = true;
        }
        if (cancelled())
            return -1;
        if (line.size() < 4)
            continue;
        // Reset for every line, so that one starting where the last ended is still written as a
        // polyline of its own.
        double ex = NO_POINT, ey = NO_POINT;
        for (size_t j = 0; j + 3 < line.size(); j += 2) {
            double x[2] = {line[j], line[j + 2]};
            if (!utm) {
                x[0] = ContinuousLongitude(x[0], unshifted);
                x[1] = ContinuousLongitude(x[1], unshifted);
            }
            double y[2] = {line[j + 1], line[j + 3]};
            // Without clipping the segment counts as wholly inside, which is result 1.
            const int result = clip ? ClipSegmentToRect(west, south, east, north, x, y) : 1;
            const std::string label = j == 0 && i < lineLabels.size() ? lineLabels[i] : std::string();
            WriteSegment(out, result, x[0], y[0], x[1], y[1], ex, ey, label, false, utm);
        }
        // The blank lines make the reader close this polyline before the next begins.
        out += "\n\n";
    }

    // The plan holds one survey area (each block read takes the place of the
    // one before): the outer ring of the file's last polygon that has an
    // area. Its holes, the other polygons and those without an area (logging
    // could never start inside one) are left to the operator's report.
    size_t area = polygons.size();
    int outers = 0;
    for (size_t i = 0; i < polygons.size(); ++i)
        if (!(i < holes.size() && holes[i])) {
            if (RingHasArea(polygons[i], !utm)) {
                area = i;
                ++outers;
            } else {
                ++said.withoutArea;
            }
        }
    if (area < polygons.size()) {
        const GisCoords& polygon = polygons[area];
        const GisPen pen = area < polygonPens.size() ? polygonPens[area] : GisPen{};
        out += "\n\nSurveyAreaStart\n";
        if (pen.red != -1)
            out += PenLine(pen);
        const char* vertex = utm ? "%.2lf %.2lf" : "%.9lf %.9lf";
        for (size_t k = 0; k + 1 < polygon.size(); k += 2) {
            out += Format(vertex, polygon[k + 1], utm ? polygon[k] : WrapLongitude(polygon[k]));
            // The label follows the first vertex. ReadSurveyArea takes two numbers from the line
            // and ignores it.
            if (k == 0 && !polygonLabels.empty())
                out += " " + (area < polygonLabels.size() ? polygonLabels[area] : std::string());
            out += "\n";
        }
        out += "SurveyAreaEnd\n\n";
        said.areaWritten = 1;
        // All outer rings with an area, less the one that was written.
        said.otherPolygons = outers - 1;
        // the holes that follow its outer ring
        for (size_t i = area + 1; i < polygons.size() && i < holes.size() && holes[i]; ++i)
            ++said.areaHoles;
    }
    if (!file.WriteString(out))
        return -1;

    for (size_t k = 0; k + 1 < points.size(); k += 2) {
        const std::string label = k / 2 < pointLabels.size() ? pointLabels[k / 2] : std::string();
        if (utm)
            WriteMarkCrossPlanar(file, points[k], points[k + 1], label, 5.0);
        else
            WriteMarkCross(file, points[k], points[k + 1], label.c_str(), 5.0);
        file.WriteString("\n");
    }
    return 1;
}

namespace {

// Whether any finite vertex value of the shapes lies beyond 360.
bool FiniteVertexBeyond360(SHPHandle shp, int count, CImportProgress* progress)
{
    const auto beyond = [](double v) { return std::isfinite(v) && std::fabs(v) > 360.0; };
    for (int s = 0; s < count; ++s) {
        // False here is no finding about the units. ReadShapefileArea asks for cancelling itself
        // before it reads a shape.
        if (progress && progress->Cancelled())
            return false;
        SHPObject* obj = SHPReadObject(shp, s);
        if (!obj)
            continue;
        bool found = false;
        for (int v = 0; v < obj->nVertices && !found; ++v)
            found = beyond(obj->padfX[v]) || beyond(obj->padfY[v]);
        // Released before the result is looked at, so the early return leaves no shape behind.
        SHPDestroyObject(obj);
        if (found)
            return true;
    }
    return false;
}

} // namespace

// Writes the lines of a shapefile as plan text without labels. Returns the number of segments
// written, which is 0 for a file of points, or -2 when the file cannot be opened. Shapes and
// vertices left out are counted in the report.
int ReadShapefileArea(const std::string& path, int unshifted, double west, double south, double east, double north,
                      CTextFile& file, int clip, CImportProgress* progress, PlanSourceReport* report)
{
    PlanSourceReport ignored;
    PlanSourceReport& said = report ? *report : ignored;
    said = PlanSourceReport{};
    SHPHandle shp = SHPOpen(path.c_str(), "rb");
    if (!shp)
        return -2;
    // A stated coordinate system (the .prj beside it) is read through the GIS library.
    CGisToWgs84 toWgs84;
    toWgs84.OpenFileReference(path);
    int count = 0, type = 0;
    double low[4] = {0, 0, 0, 0}, high[4] = {0, 0, 0, 0};
    SHPGetInfo(shp, &count, &type, low, high);
    // Points, one or many to a shape, are no line.
    const bool points = type == SHPT_POINT || type == SHPT_POINTZ || type == SHPT_POINTM || type == SHPT_MULTIPOINT ||
                        type == SHPT_MULTIPOINTZ || type == SHPT_MULTIPOINTM;
    // Values beyond any angle are grid metres: neither shifted nor clipped.
    bool grid = false;
    // With an active transformation the coordinates come out as degrees, so the question of grid
    // metres does not arise.
    if (!toWgs84.IsActive() && !points) {
        // The header's bounds take in a vertex that is no number (an infinity,
        // say), which says nothing of the file's units: then the finite
        // vertices decide.
        if (std::isfinite(low[0]) && std::isfinite(high[0]) && std::isfinite(low[1]) && std::isfinite(high[1]))
            grid = std::max(std::fabs(low[0]), std::fabs(high[0])) > 360.0 ||
                   std::max(std::fabs(low[1]), std::fabs(high[1])) > 360.0;
        else
            grid = FiniteVertexBeyond360(shp, count, progress);
    }
    if (grid)
        clip = 0;
    int written = 0;
    said.unit = "shapes";
    said.read.counted = count;
    if (points)
        said.read.LeaveOut(SHPTypeName(type), count);
    else {
        // Kept from shape to shape: one whose first segment begins exactly where the last one
        // ended goes on with the same polyline.
        double ex = NO_POINT, ey = NO_POINT;
        std::string out;
        std::vector<int> ok;
        for (int s = 0; s < count; ++s) {
            if (progress) {
                if (progress->Cancelled())
                    break;
                if (s % 256 == 0)
                    progress->Report(static_cast<double>(s) / count);
            }
            // A shape that cannot be read (a file cut short, a damaged
            // record) is no end of the file: the rest is still read, and the
            // report says how many came.
            SHPObject* obj = SHPReadObject(shp, s);
            if (!obj)
                continue;
            const int n = obj->nVertices;
            bool sound = n >= 0 && obj->nParts >= 0;
            // The part starts come from the file and steer the loop over the vertices, so they are
            // checked first. A shape that fails is not counted as read.
            for (int p = 0; sound && p < obj->nParts; ++p)
                sound = obj->panPartStart[p] >= 0 && obj->panPartStart[p] <= n;
            if (!sound) {
                SHPDestroyObject(obj);
                continue;
            }
            ++said.read.read;
            // Every vertex begins as good. Transform can take the mark away where a position could
            // not be converted, and the loop below treats such a vertex as unusable.
            ok.assign(static_cast<size_t>(n), 1);
            toWgs84.Transform(obj->padfX, obj->padfY, ok.data(), n);
            int nextPart = 0;
            double px = 0, py = 0;
            bool havePrevious = false;
            // A part broken at unusable vertices loses a vertex left alone
            // between them as well: it is counted with them.
            int run = 0;
            bool broken = false;
            const auto endRun = [&] {
                if (run == 1 && broken)
                    ++said.dropped;
                run = 0;
            };
            for (int v = 0; v < n; ++v) {
                const double x = grid ? obj->padfX[v] : ContinuousLongitude(obj->padfX[v], unshifted);
                const double y = obj->padfY[v];
                // The first vertex starts a run even if the shape lists no parts.
                bool runStart = v == 0;
                // Passes over all parts that start at or before this vertex. With starts 0, 4 and
                // 4 the empty second part is used up together with the third at vertex 4.
                while (nextPart < obj->nParts && obj->panPartStart[nextPart] <= v) {
                    runStart = runStart || obj->panPartStart[nextPart] == v;
                    ++nextPart;
                }
                if (runStart) {
                    // Must come before broken is cleared, because endRun looks at it to judge the
                    // last run of the part that ends here.
                    endRun();
                    broken = false;
                }
                // A vertex without a usable position ends the run.
                if (!ok[static_cast<size_t>(v)] || !GisPositionUsable(obj->padfX[v], y, grid)) {
                    ++said.dropped;
                    // Set before endRun, so a vertex left alone in front of the gap is counted as
                    // well. For a part A ? B C, with ? unusable, two are dropped and the segment
                    // B-C is written.
                    broken = true;
                    endRun();
                    // Keeps the next usable vertex from being joined to the one before the gap.
                    havePrevious = false;
                    continue;
                }
                ++run;
                if (!runStart && havePrevious) {
                    double sx[2] = {px, x}, sy[2] = {py, y};
                    const int result = clip ? ClipSegmentToRect(west, south, east, north, sx, sy) : 1;
                    if (result) {
                        WriteSegment(out, result, sx[0], sy[0], sx[1], sy[1], ex, ey, {}, true, grid);
                        ++written;
                    }
                }
                px = x;
                py = y;
                havePrevious = true;
            }
            endRun();
            SHPDestroyObject(obj);
        }
        // Stays 0 when a shape was unreadable or damaged, and also when cancelling ended the loop
        // early.
        said.read.whole = said.read.read == count ? 1 : 0;
        file.WriteString(out);
    }
    SHPClose(shp);
    return written;
}
