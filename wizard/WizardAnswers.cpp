/*
 * Turns the survey wizard's answers into column names, a column description file, a list of
 * fitting page layouts, a chart template name and the survey's name and path. ListPageLayouts has
 * the longest path: it collects the page files, reads each one's head with ReadPageDescription and
 * keeps those that MatchLayoutDescription accepts. InterpolatorColumns chooses the position
 * columns with UsesSimpleLayback, the same test the page navigation uses, so a change there
 * changes the columns too. Nothing is kept between calls.
 */
#include "wizard/WizardAnswers.h"
#include "wizard/WizardNavigation.h"

#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/TextFile.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

std::vector<std::string> InterpolatorColumns(int t, const std::vector<std::string>& channelNames)
{
    std::vector<std::string> c;
    switch (t) {
    case 0: c = {"MAG1", "SIGNAL1"}; break;
    case 1: c = {"MAG1", "SIGNAL1", "DEPTH1"}; break;
    case 2: c = {"MAG1", "SIGNAL1", "DEPTH1", "ALTITUDE1"}; break;
    case 3: c = {"MAG1", "SIGNAL1", "MAG2", "SIGNAL2", "GRADIENT"}; break;
    case 4: c = {"MAG1", "SIGNAL1", "DEPTH1", "MAG2", "SIGNAL2", "DEPTH2", "GRADIENT"}; break;
    case 5:
        c = {"MAG1", "SIGNAL1", "DEPTH1", "ALTITUDE1", "MAG2", "SIGNAL2", "DEPTH2", "ALTITUDE2", "GRADIENT"};
        break;
    case 6: c = channelNames; break;
    case 7: c = {"Fish1"}; break;
    case 8: c = {"Fish1", "Fish2"}; break;
    case 9: c = {"Fish1", "Fish2", "Fish3"}; break;
    // A type outside 0 to 9 has no sensor columns but still gets the common ones below.
    default: break;
    }
    for (const char* n : {"DATE", "TIME", "GPS_LONTITUDE", "GPS_LATITUDE", "SHIFT_LON", "SHIFT_LAT",
                          "ATARGETS(do not use)"})
        c.push_back(n);
    // One position for the types that passed the simple layback page, as the
    // interpolator then computes.
    if (UsesSimpleLayback(t)) {
        for (const char* n : {"NMAGS(do not use)", "MAG_LONGITUDE", "MAG_LATITUDE"})
            c.push_back(n);
    } else {
        for (const char* n : {"NMAGS(2)", "MAG1_LONGITUDE", "MAG1_LATITUDE", "MAG2_LONGITUDE", "MAG2_LATITUDE"})
            c.push_back(n);
    }
    for (const char* n : {"GPS_QC", "GPS_HEIGHT", "LAYBACK(meters)", "LINE"})
        c.push_back(n);
    return c;
}

std::string ColumnAnswerName(const std::string& listed)
{
    std::string s = listed.substr(0, 99);
    std::replace(s.begin(), s.end(), ' ', '_');
    return s;
}

bool WriteColumnDescription(const std::string& path, const std::string& surveyPath,
                            const std::vector<std::string>& columns)
{
    CTextFile f;
    if (!f.Open(path, CTextFile::modeReplace))
        return false;
    bool ok = f.WriteLine("INTERPOLATOR file column description for survey " + surveyPath);
    // The write stands before "&& ok", so the remaining lines are still written after a failed
    // one, and the failure is kept.
    for (std::size_t i = 0; i < columns.size(); ++i)
        ok = f.WriteLine(std::to_string(i + 1) + "\t" + columns[i].substr(0, 99)) && ok;
    // Close comes first so that the file is closed even after a failed line; an error on closing
    // counts as well.
    return f.Close() && ok;
}

bool MatchLayoutDescription(int t, const std::string& description, int interpolator, int feet)
{
    // The leading decimal number, as atoi reads it.
    std::size_t i = 0;
    while (i < description.size() && (description[i] == ' ' || description[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < description.size() && (description[i] == '-' || description[i] == '+'))
        negative = description[i++] == '-';
    long number = 0;
    // The bound stops the number before it can overflow: it is below 100000 when a digit is added,
    // so it ends at 999999 at most.
    while (i < description.size() && description[i] >= '0' && description[i] <= '9' && number < 100000)
        number = number * 10 + (description[i++] - '0');
    if (negative)
        number = -number;
    // Descriptions count the types from 1: type 3 needs a leading 4. Text without a leading number
    // counts as 0.
    if (number != t + 1)
        return false;
    const std::size_t colon = description.find(':');
    if (colon == std::string::npos)
        return false;
    // The search starts at the colon, so a "feet" in front of it does not count.
    const std::string rest = description.substr(colon);
    const bool hasFeet = rest.find("feet") != std::string::npos;
    const bool hasInterpol = rest.find("interpol", 1) != std::string::npos;
    return hasFeet == (feet != 0) && hasInterpol == (interpolator != 0);
}

bool ReadPageDescription(const std::string& path, int& version, std::string& description)
{
    CFile file;
    if (!file.Open(path, CFile::modeRead))
        return false;
    version = 0;
    description.clear();
    try {
        CArchive ar(&file, CArchive::load, 4096);
        ar >> version;
        // For an older file the description stays empty and the result is still true, which is why
        // ListPageLayouts tests the version itself.
        if (version > 2)
            ar >> description;
    } catch (const CArchiveException& e) {
        // A short or damaged page file is left out, not the end of the listing.
        Trace("page layout %s: archive error %d\n", path.c_str(), e.m_cause);
        return false;
    }
    return true;
}

std::vector<PageLayoutItem> ListPageLayouts(const std::string& folder, int t, int interpolator, int feet)
{
    std::vector<std::string> files;
    std::error_code ec;
    // With the error code a folder that cannot be read gives an empty list instead of an
    // exception. A failed is_regular_file skips just that entry, because increment sets the code
    // anew.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".page")
            continue;
        files.push_back(it->path().string());
    }
    // The directory gives its entries in no fixed order.
    std::sort(files.begin(), files.end());
    std::vector<PageLayoutItem> items;
    for (const std::string& path : files) {
        int version = 0;
        std::string description;
        if (!ReadPageDescription(path, version, description) || version <= 2)
            continue;
        if (!MatchLayoutDescription(t, description, interpolator, feet))
            continue;
        // MatchLayoutDescription has made sure of the colon. "4: Double feet" is listed as "
        // Double feet", with the blank kept.
        items.push_back({description.substr(description.find(':') + 1), path});
    }
    return items;
}

std::string ChartTemplateName(int t, bool feet)
{
    static const char* const names[10] = {"single_kt7x", "single_kt7x_depth", "single_kt7x_depth_alt",
                                          "double_kt7x", "double_kt7x_depth", "double_kt7x_depth_alt",
                                          "kt64",        "helvo12_1_coil",    "helvo12_2_coil",
                                          "helvo12_3_coil"};
    // Keeps the index inside the table. Type 3 in feet gives "double_kt7x_f.bin".
    if (t < 0 || t >= 10)
        return {};
    return std::string(names[t]) + (feet ? "_f.bin" : "_m.bin");
}

void SplitSurveyFileAnswer(const std::string& answer, const std::string& currentFolder, std::string& name,
                           std::string& path)
{
    const std::size_t cut = answer.find_last_of("/\\:");
    if (cut != std::string::npos) {
        name = answer.substr(cut + 1);
        path = answer;
        return;
    }
    name = answer;
    // Without a current folder the bare name is the path, as a "/" in front would point to the
    // root.
    path = currentFolder.empty() ? answer : currentFolder + "/" + answer;
}
