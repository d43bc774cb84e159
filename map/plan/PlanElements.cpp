/*
 * Keeps plan elements as one-line texts and turns a list of them into a table file, a plan file or
 * GPX routes. The formatters and parsers are pairs that agree on word positions, so a change to
 * one text layout must be made on both sides. The first word of an element picks its handling, and
 * a text with no known first word is taken as a shapefile path. Plan and GPX output both check the
 * clip region first, shift it when it crosses 180 degrees, and pass the resulting flag on to the
 * longitude conversions. Both write to a file opened for replacing, which is kept or dropped at
 * the end.
 */
#include "map/plan/PlanElements.h"

#include "interpolator/geodesy/Geodesy.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "map/GpxExport.h"
#include "map/ImportProgress.h"
#include "map/MapContext.h"
#include "map/plan/PlanFile.h"
#include "platform/Format.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// An element is worked on as at most this many characters.
constexpr size_t ELEMENT_MAX = 999;
// A longer table line is not cut off but comes back as several lines of at most this length, which
// are then handled one by one.
constexpr size_t TABLE_LINE_MAX = 1022;

// Holds a place in the text instead of a copy, so the remainder of the line can be taken from a
// word's start with its inner blanks intact.
struct Token
{
    size_t start, length;
};

// Splits at runs of blanks and tabs and stops after max words; the last token covers its own word,
// not the remainder. "Mark: Lon: 5" with max 2 gives {0, 5} and {6, 4}.
std::vector<Token> Tokens(const std::string& s, size_t max)
{
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size() && out.size() < max) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        // Trailing blanks end here; without this check they would add an empty token.
        if (i >= s.size())
            break;
        const size_t b = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            ++i;
        out.push_back({b, i - b});
    }
    return out;
}

// Reads the numbers at the given token positions in turn, as sscanf would: stops at the first miss.
int ReadNumbers(const std::string& s, const std::vector<Token>& t, std::initializer_list<size_t> at, double* out)
{
    // Because reading stops at the first miss, n is also the index of the first number not read.
    // Callers preset out to zeros, so fields without a number have a value too.
    int n = 0;
    for (size_t k : at) {
        if (k >= t.size())
            break;
        const std::string word = s.substr(t[k].start, t[k].length);
        if (ScanPlanNumbers(word.c_str(), out + n, 1) != 1)
            break;
        ++n;
    }
    return n;
}

// Runs to the end of the text, so a name of several words stays whole.
std::string RestFrom(const std::string& s, const std::vector<Token>& t, size_t k)
{
    return k < t.size() ? s.substr(t[k].start) : std::string();
}

std::string FirstWord(const std::string& s)
{
    const auto t = Tokens(s, 1);
    return t.empty() ? std::string() : s.substr(t[0].start, t[0].length);
}

// West above east is let through here, since it may mean a region across 180 degrees; CrossingClip
// deals with that. Equal borders are refused.
bool ClipOk(const PlanCreateOptions& o)
{
    return o.clip.south < o.clip.north && o.clip.west != o.clip.east;
}

// Across 180 degrees east is taken plus 360 so the region stays one range.
int CrossingClip(PlanClip& clip, UINT icon)
{
    // The result is used as a flag later: 1 for borders left as they are, 0 for a shifted east
    // border, -1 for a refused region.
    if (!(clip.west > 0.0 && clip.east < 0.0))
        return 1;
    clip.east += 360.0;
    // West 170, east -170 becomes 170..190 and passes; west 200, east -170 would become 200..190
    // and is refused.
    if (!(clip.east > clip.west)) {
        AfxMessageBox("Please check West and East borders. If you are crossing 180W, then West > 0, East <0", icon);
        return -1;
    }
    return 0;
}

} // namespace

// ParseMarkElement finds the numbers as words 2, 4 and 6 counted from zero, and the annotation
// from word 7 on. The size keeps two decimals, so a finer one is rounded by a trip through the
// text.
std::string FormatMarkElement(double lon, double lat, double size, const std::string& annotation)
{
    return Format("Mark: Lon: %.9lf Lat: %.9lf Size %.2lf ", lon, lat, size) + PlanLabelText(annotation);
}

// The numbers are words 2, 3, 5 and 6 counted from zero, with "End:" as word 4. The double blank
// before it does no harm, as runs of blanks count as one gap.
std::string FormatLineElement(double lon1, double lat1, double lon2, double lat2, const std::string& name)
{
    return Format("Line: Start: %.9lf %.9lf  End: %.9lf %.9lf ", lon1, lat1, lon2, lat2) + PlanLabelText(name);
}

// Fills the mark even when it returns 0: numbers from the first miss on are then 0. The leading
// "Mark:" is not checked here, so callers test the first word themselves.
int ParseMarkElement(const std::string& element, MarkElement& mark, int* values)
{
    const std::string s = element.substr(0, ELEMENT_MAX);
    // Eight words are enough: the eighth marks where the annotation starts, and RestFrom takes
    // everything after that.
    const auto t = Tokens(s, 8);
    double v[3] = {0, 0, 0};
    const int n = ReadNumbers(s, t, {2, 4, 6}, v);
    if (values)
        *values = n;
    mark.lon = v[0];
    mark.lat = v[1];
    mark.size = v[2];
    // Kept as typed, even when the word is not a number.
    mark.sizeText = t.size() > 6 ? s.substr(t[6].start, t[6].length) : std::string();
    mark.annotation = RestFrom(s, t, 7);
    return n == 3 ? 1 : 0;
}

// Works like ParseMarkElement: the first word is the caller's check, and a failed parse still
// leaves zeros and whatever name was found.
int ParseLineElement(const std::string& element, LineElement& line, int* values)
{
    const std::string s = element.substr(0, ELEMENT_MAX);
    const auto t = Tokens(s, 8);
    double v[4] = {0, 0, 0, 0};
    const int n = ReadNumbers(s, t, {2, 3, 5, 6}, v);
    if (values)
        *values = n;
    line.lon1 = v[0];
    line.lat1 = v[1];
    line.lon2 = v[2];
    line.lat2 = v[3];
    line.name = RestFrom(s, t, 7);
    return n == 4 ? 1 : 0;
}

std::vector<std::string> MakeUserLineElements(const RouteEntryValues& v, double factor)
{
    std::vector<std::string> out;
    double endLon = 0.0, endLat = 0.0;
    EnteredLineEnd(v, factor, endLon, endLat);
    if (!v.multipleRoutes) {
        out.push_back(FormatLineElement(v.startLon, v.startLat, endLon, endLat, v.annotation));
        return out;
    }
    // The number is taken before the element is added, so an annotation "L" gives "L#1", "L#2" and
    // so on.
    for (const EnteredLine& l : ParallelLines(v, endLon, endLat, factor))
        out.push_back(FormatLineElement(l.lon1, l.lat1, l.lon2, l.lat2, v.annotation + "#" + std::to_string(out.size() + 1)));
    return out;
}

// Points are held longitude first but written latitude first; ReadElementTable swaps them back.
// Change both together.
bool WriteElementTable(CTextFile& file, const PlanClip& clip, const std::vector<std::string>& elements,
                       const std::vector<double>& areaPoints, const std::vector<std::string>& areaNames)
{
    std::string out = Format("Clip: %lf %lf %lf %lf\n", clip.west, clip.south, clip.east, clip.north);
    for (const std::string& e : elements)
        out += PlanLabelText(e) + "\n";
    if (areaPoints.size() >= 2) {
        out += "SurveyArea:\n";
        // Testing i + 1 keeps an odd trailing value from being read as half a point.
        for (size_t i = 0; i + 1 < areaPoints.size(); i += 2) {
            char text[128];
            std::snprintf(text, sizeof text, "%.9lf %.9lf ", areaPoints[i + 1], areaPoints[i]);
            out += text + PlanLabelText(i / 2 < areaNames.size() ? areaNames[i / 2] : std::string()) + "\n";
        }
    }
    // The empty line ends the survey area block for the reader, which stops at a line without two
    // numbers. After a table without an area it is merely skipped.
    out += "\n";
    return file.WriteString(out);
}

// Borders, elements and area go straight into the caller's variables. A table without a "Clip:" or
// "SurveyArea:" line leaves the caller's clip or area as it was.
void ReadElementTable(CTextFile& file, PlanClip& clip, std::vector<std::string>& elements,
                      std::vector<double>& areaPoints, std::vector<std::string>& areaNames)
{
    std::vector<std::string> pending; // pieces of an over-long line, back first
    auto next = [&](std::string& line) {
        if (pending.empty()) {
            std::string text;
            if (!file.ReadLine(text))
                return false;
            // Putting pieces in at the front leaves the first one at the back, where it is taken
            // next. A text of 2000 characters gives 1022, then 978.
            for (size_t i = 0; i < text.size(); i += TABLE_LINE_MAX)
                pending.insert(pending.begin(), text.substr(i, TABLE_LINE_MAX));
            // An empty text makes no piece in the loop above, yet a blank line must still be
            // handed on: it can end an area block, and back() needs an entry.
            if (pending.empty())
                pending.push_back({});
        }
        line = pending.back();
        pending.pop_back();
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        return true;
    };
    std::string line;
    while (next(line)) {
        if (line.empty())
            continue;
        const std::string word = FirstWord(line);
        if (word == "Clip:") {
            double v[4] = {0, 0, 0, 0};
            const char* p = line.c_str() + line.find("Clip:") + 5;
            const int n = ScanPlanNumbers(p, v, 4);
            // Borders are replaced in file order as far as numbers were read; a line with two
            // numbers changes west and south and leaves the others.
            double* borders[4] = {&clip.west, &clip.south, &clip.east, &clip.north};
            for (int i = 0; i < n; ++i)
                *borders[i] = v[i];
            continue;
        }
        if (word == "SurveyArea:") {
            areaPoints.clear();
            areaNames.clear();
            int running = 0;
            while (next(line)) {
                double v[2] = {0, 0};
                // The line that ends the block is used up and not looked at again, since the
                // function returns right after.
                if (ScanPlanNumbers(line.c_str(), v, 2) != 2)
                    break;
                const auto t = Tokens(line, 3);
                std::string name = t.size() > 2 ? line.substr(t[2].start, t[2].length) : std::string();
                // The count runs over nameless points alone: names "A", "", "B", "" become "A",
                // "1", "B", "2".
                if (name.empty())
                    name = std::to_string(++running);
                areaPoints.push_back(v[1]);
                areaPoints.push_back(v[0]);
                areaNames.push_back(name);
            }
            return;
        }
        // Other lines are taken unchecked; whether an element makes sense shows when the plan is
        // created.
        elements.push_back(line);
    }
}

namespace {

std::string Counted(int n, const char* one, const char* many) { return Format("%d %s", n, n == 1 ? one : many); }

// What the operator is told of a file that gave the plan less than it holds;
// areaTakenBy names what took the survey area from it ("" when nothing did).
std::string PlanSourceReportText(const PlanSourceReport& r, const std::string& areaTakenBy)
{
    // Either text may be empty; the join at the end leaves empty ones out.
    std::vector<std::string> lines = {r.read.ShortText(r.unit), r.read.LeftOutText(r.unit)};
    if (r.dropped > 0)
        lines.push_back(Format("Points left out of the map file: %d\n"
                               "Lines are broken at points without a position on the globe, and a point left alone "
                               "by that goes too; areas and marks holding such points are left out.",
                               r.dropped));
    if (r.withoutArea > 0)
        lines.push_back(Counted(r.withoutArea, "polygon", "polygons") +
                        (r.withoutArea == 1 ? " encloses" : " enclose") +
                        " no area (fewer than three distinct points, or all on one line) and " +
                        (r.withoutArea == 1 ? "was" : "were") + " left out: automatic logging could never start in " +
                        (r.withoutArea == 1 ? "it." : "them."));
    // When another source supplied the survey area, this file's spare polygons and holes no longer
    // matter, so one of the two messages is enough.
    if (r.areaWritten && !areaTakenBy.empty())
        lines.push_back("None of its polygons is the survey area: the map file holds one, and it comes from " +
                        areaTakenBy + ".");
    else if (r.areaWritten && (r.otherPolygons > 0 || r.areaHoles > 0)) {
        // With 2 other polygons and 1 hole this gives "2 other polygons and 1 hole", and the sum
        // of 3 picks "were" below.
        std::string left = r.otherPolygons ? Counted(r.otherPolygons, "other polygon", "other polygons") : "";
        if (r.areaHoles)
            left += (left.empty() ? "" : " and ") + Counted(r.areaHoles, "hole", "holes");
        lines.push_back("The survey area is the outer ring of its last polygon (the map file holds one survey area); " +
                        left + (r.otherPolygons + r.areaHoles == 1 ? " was" : " were") +
                        " not made the survey area.");
    }
    // Stays empty when there is nothing to tell, which the caller takes as a sign to show no
    // message.
    std::string text;
    for (const std::string& line : lines)
        if (!line.empty())
            text += (text.empty() ? "" : "\n") + line;
    return text;
}

} // namespace

// The checks run before the output is opened, so a refused request leaves an existing file
// untouched. Element files that cannot be read do not stop the run; they are collected and named
// after the plan is written.
int CreatePlanFile(const std::vector<std::string>& elements, const std::vector<double>& areaPoints,
                   const std::vector<std::string>& areaNames, const PlanCreateOptions& o)
{
    if (elements.empty() && areaPoints.empty())
        return 0;
    // No points at all is fine and means a plan without an added area; one or two points cannot
    // enclose anything.
    const size_t areaCount = areaPoints.size() / 2;
    if (areaCount == 1 || areaCount == 2) {
        AfxMessageBox("Survey area has less than three points. Please correct.", MB_OK);
        return 0;
    }
    if (!o.dontClip && !ClipOk(o)) {
        AfxMessageBox("Error in clip region. Please correct and repeat", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    PlanClip clip = o.clip;
    // Runs even when clipping is off, because the flag also governs how longitudes are converted
    // below.
    const int unshifted = CrossingClip(clip, MB_OK | MB_ICONEXCLAMATION);
    if (unshifted < 0)
        return 0;
    if (o.path.empty()) {
        AfxMessageBox("There is no name for output file. Please specify file name and  try again.",
                      MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    // The plan replaces the file only when whole: a cancelled or failed run
    // leaves it as it was. Appending starts the new file with the earlier one.
    std::string earlier;
    // Appending to a file that does not exist yet is allowed. Another open failure must stop the
    // run, or the replacement would lose content that could not be read.
    bool opened = true;
    if (o.append) {
        CTextFile in;
        if (in.Open(o.path, CTextFile::modeRead)) {
            std::string line;
            // Tells whether the line had its line end, so an unfinished last line is copied
            // without gaining one.
            bool terminated = true;
            while (in.ReadLine(line, &terminated))
                earlier += terminated ? line + "\n" : line;
        } else {
            opened = errno == ENOENT;
        }
    }
    CTextFile file;
    if (!opened || !file.Open(o.path, CTextFile::modeReplace) || !file.WriteString(earlier)) {
        file.Discard();
        AfxMessageBox("Can not open output file", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    const int clipOn = o.dontClip ? 0 : 1;
    long long points = 0;
    std::vector<std::string> unread; // element files gone or unreadable since they were added
    std::vector<std::pair<std::string, PlanSourceReport>> reports; // per file read, in list order
    const int done = GetMapContext().RunImportWork("Creating map file...", [&](CImportProgress& progress) {
        int asked = 0;
        // One part more than there are elements: three elements take a quarter each and end at
        // 0.75. It also avoids dividing by zero when the plan holds just a survey area.
        const double share = 1.0 / static_cast<double>(elements.size() + 1);
        for (size_t i = 0; i < elements.size(); ++i) {
            if (progress.Cancelled())
                return 0;
            progress.SetSpan(i * share, (i + 1) * share);
            const std::string element = elements[i].substr(0, ELEMENT_MAX);
            const std::string word = FirstWord(element);
            if (word == "Mark:") {
                MarkElement m;
                if (!ParseMarkElement(element, m))
                    continue;
                WriteMarkCross(file, m.lon, m.lat, m.annotation.empty() ? nullptr : m.annotation.c_str(), m.size);
            } else if (word == "Line:") {
                LineElement l;
                if (!ParseLineElement(element, l))
                    continue;
                // Both ends must lie in the same longitude range as the clip borders, or a line
                // near -170 would miss a region held as 170..190.
                double x[2] = {ContinuousLongitude(l.lon1, unshifted), ContinuousLongitude(l.lon2, unshifted)};
                double y[2] = {l.lat1, l.lat2};
                if (clipOn && ClipSegmentToRect(clip.west, clip.south, clip.east, clip.north, x, y) == 0)
                    continue;
                WriteGeodesicLine(file, x[0], y[0], x[1], y[1], l.name.empty() ? nullptr : l.name.c_str(), 1000.0,
                                  WGS84_A, WGS84_F);
            } else if (word == "OGR:" || word == "PLY:") {
                PlanSourceReport report;
                // The path starts at character 5, after the four of "OGR:" or "PLY:" and one
                // blank, so the element must begin with exactly that.
                const int result = ConvertVectorFileToPlan(word == "PLY:" ? PLAN_PLY : PLAN_GIS, element.substr(5),
                                                           unshifted, clip.west, clip.south, clip.east, clip.north,
                                                           file, clipOn, o.polygonsToLines, asked, &progress, &report);
                if (result < 0)
                    unread.push_back(element.substr(5));
                else
                    reports.emplace_back(element.substr(5), report);
                points += result;
            } else {
                // There is no prefix here: the whole element is the path.
                PlanSourceReport report;
                const int result = ReadShapefileArea(element, unshifted, clip.west, clip.south, clip.east, clip.north,
                                                     file, clipOn, &progress, &report);
                if (result == -2)
                    unread.push_back(element);
                else
                    reports.emplace_back(element, report);
                points += result;
            }
        }
        // The loop looks for a cancel before each element, so one that comes during the last
        // element is caught here.
        return progress.Cancelled() ? 0 : 1;
    });
    if (!done) {
        file.Discard();
        return 0;
    }
    // Written after the elements so that this block is the last in the plan and takes precedence
    // over an area from an element file.
    if (areaCount) {
        std::string out = "\n\nSurveyAreaStart\n";
        for (size_t i = 0; i < areaCount; ++i) {
            char text[128];
            std::snprintf(text, sizeof text, "%.9lf %.9lf ", areaPoints[2 * i + 1], areaPoints[2 * i]);
            out += text + PlanLabelText(i < areaNames.size() ? areaNames[i] : std::string()) + "\n";
        }
        out += "SurveyAreaEnd\n\n";
        file.WriteString(out);
    }
    // Draws the clip region as a closed outline of five latitude, longitude points, from the
    // south-west corner by north-west, north-east and south-east back to the start. A shifted
    // border is wrapped first, so 190 is written as -170.
    if (!o.append && !o.dontClip) {
        const double w = WrapLongitude(clip.west), e = WrapLongitude(clip.east);
        file.WriteString(Format("\n\n%.9lf %.9lf\n", clip.south, w) + Format("%.9lf %.9lf\n", clip.north, w) +
                         Format("%.9lf %.9lf\n", clip.north, e) + Format("%.9lf %.9lf\n", clip.south, e) +
                         Format("%.9lf %.9lf\n", clip.south, w));
    }
    // The messages about the sources come after this, so they appear only for a plan that was
    // closed successfully.
    if (!file.Close()) {
        AfxMessageBox("Can not open output file", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    if (!unread.empty()) {
        std::string text = "Files that could not be read, left out of the map file:";
        for (const std::string& path : unread)
            text += "\n" + path;
        AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
    }
    // One message per file that gave less than it holds, named, so several
    // files chosen at once can be told apart.
    for (size_t i = 0; i < reports.size(); ++i) {
        // The plan's last survey-area block is the one a map takes.
        std::string areaTakenBy = areaCount ? "the one added with \"Add survey area...\"" : std::string();
        // Later files overwrite the name, so the last one with an area wins: if A, B and C each
        // wrote one, A and B are told of C, and C of nothing. An added area skips the search, as
        // it comes after them all.
        for (size_t later = i + 1; later < reports.size() && areaCount == 0; ++later)
            if (reports[later].second.areaWritten)
                areaTakenBy = reports[later].first;
        const std::string text = PlanSourceReportText(reports[i].second, areaTakenBy);
        if (!text.empty())
            AfxMessageBox(reports[i].first + "\n" + text,
                          MB_OK | (reports[i].second.read.whole ? MB_ICONINFORMATION : MB_ICONEXCLAMATION));
    }
    // Counts what the file readers returned; marks and single lines add nothing to it.
    if (points > 10000)
        AfxMessageBox("Total number of points exceeds 10000. Please note \nthat it might slow down GPS display!",
                      MB_OK | MB_ICONINFORMATION);
    return 1;
}

// Takes "Line:" elements alone; marks and element files are passed over. Clipping follows the same
// steps as in CreatePlanFile.
int ExportPlanLinesGpx(const std::vector<std::string>& elements, const PlanCreateOptions& o,
                       const std::string& gpxPath, double separationM, int alternate, int counter)
{
    if (!o.dontClip && !ClipOk(o)) {
        AfxMessageBox("Error in clip region. Please correct and repeat", MB_OK | MB_ICONINFORMATION);
        return -1;
    }
    PlanClip clip = o.clip;
    const int unshifted = CrossingClip(clip, MB_OK | MB_ICONINFORMATION);
    if (unshifted < 0)
        return -1;
    CTextFile file;
    if (!file.Open(gpxPath, CTextFile::modeReplace)) {
        AfxMessageBox("Can not open output GPX file.\nPlease check file name", MB_OK | MB_ICONEXCLAMATION);
        return -1;
    }
    // A header that fails is reported by the finishing step, which also takes away what was written.
    int rc = WriteGpxHeader(file);
    // Counts routes, not elements: lines skipped or clipped away affect neither the numbering nor
    // the change of direction.
    int written = 0;
    bool forward = true;
    for (const std::string& element : elements) {
        if (FirstWord(element) != "Line:")
            continue;
        LineElement l;
        if (!ParseLineElement(element, l))
            continue;
        double x[2] = {ContinuousLongitude(l.lon1, unshifted), ContinuousLongitude(l.lon2, unshifted)};
        double y[2] = {l.lat1, l.lat2};
        if (!o.dontClip && ClipSegmentToRect(clip.west, clip.south, clip.east, clip.north, x, y) == 0)
            continue;
        // Clipping needed the continuous range; the routes get ordinary longitudes again.
        x[0] = WrapLongitude(x[0]);
        x[1] = WrapLongitude(x[1]);
        // A nameless line gets its place among the written ones: as the third it is "3", even if
        // the first two had names.
        const std::string name = l.name.empty() ? std::to_string(written + 1) : l.name;
        // Failures are gathered in rc and judged once by FinishGpxFile, so the loop goes on after
        // one.
        if (forward)
            rc |= WriteGpxRoute(file, x[0], y[0], x[1], y[1], name, separationM, WGS84_A, WGS84_F);
        else
            rc |= WriteGpxRoute(file, x[1], y[1], x[0], y[0], name, separationM, WGS84_A, WGS84_F);
        ++written;
        if (alternate && counter > 0 && written % counter == 0)
            forward = !forward;
    }
    if (!FinishGpxFile(file, rc))
        return -1;
    if (written == 0)
        AfxMessageBox("GPX Export failure. No lines were exported", MB_OK | MB_ICONINFORMATION);
    else
        AfxMessageBox("GPX Export completed. Total exported lines " + std::to_string(written) + ".",
                      MB_OK | MB_ICONINFORMATION);
    return written;
}
