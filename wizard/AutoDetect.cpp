/*
 * Tries pairs of serial port and baud rate until a line arrives that the caller's rule accepts,
 * and supplies the rules the wizard pages pass in. ProbeSerialPorts builds the list of pairs and
 * gives each to TryPair, which opens the port, reads lines and hands them to the rule as plain
 * text with an untyped context. A rule returns 0 to accept, whereas the probe and the sentence
 * parser return 1 for success, so the two must not be mixed up. GpsAcceptRule and
 * ParseGpsPositionSentence share the work of finding the central meridian.
 */
#include "AutoDetect.h"

#include "devices/links/ComPort.h"
#include "devices/links/Serial.h"
#include "devices/links/SerialClient.h"
#include "instruments/configurable/RegExpSet.h"
#include "wizard/ScratchGps.h"
#include "instruments/gps/GpsSentence.h"
#include "interpolator/geodesy/EngineTime.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

bool DigitOrBlank(char c) { return c == ' ' || (c >= '0' && c <= '9'); }

// Character 0 may be anything but the terminator. The terminator is neither digit nor blank, so a
// short line fails before a byte beyond its end is read: "G1" stops at index 2.
bool PassesDigitCheck(const char* line)
{
    for (int i = 1; i <= 3; ++i)
        if (!line[i - 1] || !DigitOrBlank(line[i]))
            return false;
    return true;
}

// Reads one comma field, upper-cased; false when it is 30 characters or more.
bool TakeField(const char*& p, std::string& field)
{
    field.clear();
    while (*p && *p != ',') {
        field += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        ++p;
        if (field.size() >= 30)
            return false;
    }
    // Steps over the comma to the next field. At the end of the text the pointer stays put, so
    // further calls succeed with empty fields and callers must test for the end themselves.
    if (*p == ',')
        ++p;
    return true;
}

// One pair: 1 detected, 0 not, -1 cancelled.
int TryPair(const ProbeRequest& rq, int port, int baud, IProbeProgress& progress)
{
    auto link = std::make_unique<CSerial>();
    // A port that can't be opened counts as not detected, so the search goes on with the next
    // pair.
    if (link->Init(baud, port, NOPARITY, ONESTOPBIT, 8) != 1 || !link->OpenPort()) {
        link->Release();
        return 0;
    }
    auto reader = std::make_unique<CSerialClient>();
    if (reader->AttachToLink(link.get(), 1, PROBE_READER_LENGTH, rq.terminator) != 1) {
        link->Release();
        return 0;
    }
    std::vector<char> received(PROBE_READER_LENGTH + 32);
    char line[PROBE_LINE_BUFFER];
    const std::time_t start = rq.clock();
    int result = 0;
    for (int attempt = 0; attempt < PROBE_MAX_READS && result == 0; ++attempt) {
        if (progress.Cancelled()) {
            result = -1;
            break;
        }
        double t = 0;
        const int n = reader->ReadLineStamped(received.data(), &t);
        bool accepted = false;
        if (n > 0) {
            // The reader allows longer lines than the rules' buffer holds.
            const int len = std::min(n, PROBE_LINE_BUFFER - 1);
            std::memcpy(line, received.data(), static_cast<size_t>(len));
            line[len] = 0;
            accepted = rq.accept && rq.accept(line, rq.prefix.c_str(), static_cast<int>(rq.prefix.size()),
                                              rq.context, rq.centralMeridian) == 0;
        }
        if (accepted) {
            if (rq.mode == 0) {
                // GpsAcceptRule takes a GGA line without storing a meridian, so it is worked out
                // here. For a sentence the parser does not know, the value the rule stored stays.
                if (rq.centralMeridian)
                    ParseGpsPositionSentence(line, rq.centralMeridian);
                result = 1;
            } else if (PassesDigitCheck(line)) {
                result = 1;
            }
            // A line that fails the digit check costs an attempt but no time check.
            continue;
        }
        // The clock counts whole seconds and the test is strict: started at 100, the pair is still
        // read at 105 and given up at 106.
        if (rq.clock() - start > PROBE_SECONDS)
            break;
    }
    reader->DetachFromLink();
    link->Release();
    return result;
}

} // namespace

int ProbeSerialPorts(const ProbeRequest& request, int* baudIndex, int* portIndex, IProbeProgress& progress)
{
    // Works on a copy so that the default clock can be filled in without changing the caller's
    // request.
    ProbeRequest rq = request;
    if (!rq.clock)
        rq.clock = [] { return std::time(nullptr); };
    // USB adapters sit at COM33 and above, so the probe takes the ports
    // that exist rather than the first COM numbers.
    std::vector<int> ports;
    for (const auto& entry : ListComPorts()) {
        if (static_cast<int>(ports.size()) == PROBE_PORTS)
            break;
        // Indexes are one below the listed port number; the caller gets the same numbering back.
        ports.push_back(entry.first - 1);
    }
    if (ports.empty())
        return 0;

    std::vector<std::pair<int, int>> pairs;
    // The pair already in the indexes goes first, so an instrument that has not moved is found at
    // once. With the full sweep that makes at most 20 * 15 + 1 = 301 pairs.
    if (baudIndex && portIndex && *baudIndex >= 0 && *baudIndex < PROBE_BAUDS && *portIndex >= 0)
        pairs.emplace_back(*portIndex, *baudIndex);
    for (int port : ports)
        for (int j = 0; j < PROBE_BAUDS; ++j)
            pairs.emplace_back(port, j);

    for (const auto& [port, baud] : pairs) {
        if (progress.Show(port, baud))
            return 0;
        const int r = TryPair(rq, port, baud, progress);
        if (r < 0)
            return 0;
        if (r == 1) {
            *portIndex = port;
            *baudIndex = baud;
            return 1;
        }
    }
    return 0;
}

int ParseGpsPositionSentence(const char* line, double* result)
{
    if (!line)
        return 0;
    const char* p = std::strchr(line, '$');
    if (!p)
        return 0;
    ++p;
    std::string field;
    if (!TakeField(p, field))
        return 0;
    int skip = 0;
    // The two letters before GGA are not compared, so GPGGA and GNGGA both pass.
    if (field.size() >= 5 && field.compare(2, 3, "GGA") == 0) {
        skip = 3; // time, latitude, hemisphere
    } else if (field == "PTNL") {
        if (!TakeField(p, field) || field != "GGK")
            return 0;
        skip = 4; // time, date, latitude, hemisphere
    } else {
        return 0;
    }
    for (int i = 0; i < skip; ++i)
        if (!TakeField(p, field))
            return 0;
    std::string lonText, hemisphere;
    if (!TakeField(p, lonText) || !TakeField(p, hemisphere))
        return 0;
    // Two more fields and some text after them must follow the hemisphere, which turns away a
    // sentence cut off early: one ending in ",E,1,08" fails, one ending in ",E,1,08,0.9" passes.
    for (int i = 0; i < 2; ++i)
        if (!TakeField(p, field))
            return 0;
    if (!*p)
        return 0;
    const double x = lonText.empty() ? 0.0 : std::strtod(lonText.c_str(), nullptr);
    // The field holds degrees times 100 plus minutes. 01131.000 gives d = 11, and (1131 - 440) /
    // 60 = 11.5167 degrees.
    const double d = std::trunc(x / 100.0);
    double lon = (x - 40.0 * d) / 60.0;
    if (hemisphere.find('W') != std::string::npos)
        lon = -lon;
    *result = UtmZoneCentralMeridian(lon);
    return 1;
}

int GpsAcceptRule(const char* line, const char*, int, void* context, double* centralMeridian)
{
    if (!line || line[0] != '$')
        return 1;
    if (std::strlen(line) >= 6 && std::strncmp(line + 3, "GGA", 3) == 0)
        return 0;
    // Without a context or a place for the meridian, GGA is the one sentence accepted.
    if (!context || !centralMeridian)
        return 1;
    auto* gps = static_cast<CWizardScratchGps*>(context);
    const CRegExpSet& set = gps->GetSentenceSet();
    std::vector<std::string> names;
    set.GetUserPatternNames(names);
    // The first user pattern that parses the line wins, and its index is left selected in the
    // scratch GPS for the page to use.
    for (int k = 0; k < static_cast<int>(names.size()); ++k) {
        double lon = 0, lat = 0, course = 0, speed = 0, height = 0, qc = 0, hdop = 0;
        int satellites = 0;
        if (ParseGpsSentence(set, k, 0, line, &lon, &lat, &course, &speed, &height, &qc, &hdop, &satellites, nullptr,
                             nullptr, nullptr) == 1) {
            *centralMeridian = UtmZoneCentralMeridian(lon);
            gps->SetSelectedSentence(k);
            return 0;
        }
    }
    return 1;
}

// An empty prefix accepts every line, because a comparison of zero characters is equal.
int PrefixAcceptRule(const char* line, const char* prefix, int prefixLength, void*, double*)
{
    if (!line || !prefix)
        return 1;
    return std::strncmp(line, prefix, static_cast<size_t>(prefixLength)) == 0 ? 0 : 1;
}

int PatternAcceptRule(const char* line, const char*, int, void* context, double*)
{
    const auto* rule = static_cast<const PatternRuleContext*>(context);
    if (!line || !rule || !rule->set || rule->entry < 0)
        return 1;
    std::string text;
    int count = 0;
    // Only whether the pattern matched counts; the formatted text and count are dropped.
    return rule->set->FormatMatch(rule->entry, line, text, count) == 1 ? 0 : 1;
}
