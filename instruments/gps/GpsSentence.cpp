/*
 * Converts the text fields captured by a sentence pattern into numbers, and supplies the degree
 * conversion and checksum text that the built-in reader uses too. ParseGpsSentence sets defaults,
 * tests the checksum, matches the pattern and judges the status before it converts the
 * coordinates. Outputs are written as fields are found, so a caller should pass copies and discard
 * them after a 0. Nothing is kept between calls.
 */
#include "GpsSentence.h"

#include "instruments/configurable/RegExpSet.h"
#include "platform/NumberText.h"

#include <climits>
#include <cmath>
#include <map>

namespace {

using Fields = std::map<std::string, std::string>;

const std::string* Find(const Fields& f, const char* name)
{
    auto it = f.find(name);
    return it == f.end() ? nullptr : &it->second;
}

double Number(const std::string& text) { return AtofC(text); }

int Integer(const std::string& text)
{
    const double v = std::trunc(AtofC(text));
    return v >= INT_MAX ? INT_MAX : v <= INT_MIN ? INT_MIN : static_cast<int>(v);
}

template <class T>
void Put(T* out, T value)
{
    if (out)
        *out = value;
}

// A fix quality letter, or the field's number.
double QualityOf(const std::string& text, const char* one)
{
    if (text == "D" || text == "d")
        return 2;
    if (text == "A")
        return 1;
    for (const char* p = one; *p; ++p)
        if (text.size() == 1 && text[0] == *p)
            return 1;
    return Number(text);
}

// Degrees from the degree, minute and decimal-minute fields; false without degrees.
bool Coordinate(const Fields& f, const char* deg, const char* min, const char* decimals, const char* hem,
                char negative, double& out)
{
    const std::string* d = Find(f, deg);
    if (!d)
        return false;
    double v = Number(*d) * 100;
    const std::string* m = Find(f, min);
    if (m)
        v += Number(*m);
    if (const std::string* dec = Find(f, decimals))
        v += Number("0." + *dec);
    // With minutes the number is in ddmm form: 7, 30 and decimals 50 give 700 + 30 + 0.5 = 730.5,
    // or 7.508333 degrees. Without a minute field the degrees may carry their own fraction, and
    // 52.25 comes back unchanged from 5225 / 100.
    out = m ? NmeaDegrees(v) : v / 100;
    const std::string* h = Find(f, hem);
    if (h && h->size() == 1 && ((*h)[0] == negative || (*h)[0] == negative + ('a' - 'A')))
        out = -out;
    return true;
}

} // namespace

double NmeaDegrees(double value) { return (value - 40 * std::trunc(value / 100)) / 0.6 / 100; }

int NmeaChecksumText(const std::string& text, std::string& digits)
{
    unsigned char x = 0;
    for (std::size_t i = 1; i < text.size(); ++i)
        x ^= static_cast<unsigned char>(text[i]);
    static constexpr char hex[] = "0123456789ABCDEF";
    digits = {hex[x >> 4], hex[x & 15]};
    return x;
}

int ParseGpsSentence(const CRegExpSet& set, int pattern, int checksum, const std::string& line, double* lon,
                     double* lat, double* course, double* speed, double* height, double* qc, double* hdop,
                     int* satellites, int* hour, int* minute, double* seconds)
{
    const bool wantTime = hour && minute && seconds;
    Put(lon, 0.0);
    Put(lat, 0.0);
    Put(height, 0.0);
    Put(qc, 1.0);
    Put(hdop, 1.0);
    if (wantTime) {
        *hour = 0;
        *minute = 0;
        *seconds = 0;
    }

    Fields f;
    // The sums are compared only when the line yields both the text and its checksum; otherwise it
    // goes on to the pattern untested. The comma operator fills digits before they are compared.
    if (checksum && set.MatchNamedAll(line, f) == 1) {
        const std::string* sentence = Find(f, "nmea_string");
        const std::string* sum = Find(f, "checksum");
        std::string digits;
        if (sentence && sum && (NmeaChecksumText(*sentence, digits), digits != *sum))
            return 0;
    }

    if (set.MatchNamed(pattern, line, f) != 1)
        return 0;

    double quality = 1;
    if (const std::string* status = Find(f, "status")) {
        if (*status == "0" || *status == "N" || *status == "S" || *status == "_" || *status == "V")
            return 0;
        quality = QualityOf(*status, "Gg");
        Put(qc, quality);
    }
    if (const std::string* s = Find(f, "speed"))
        Put(speed, Number(*s));
    if (const std::string* s = Find(f, "trackmadegood"))
        Put(course, Number(*s));
    if (const std::string* s = Find(f, "numsat"))
        Put(satellites, Integer(*s));
    // gps_status is consulted only when status gave 0 or less. Without a status field quality
    // stays 1 and gps_status is not read.
    if (quality <= 0)
        if (const std::string* s = Find(f, "gps_status")) {
            quality = QualityOf(*s, "EeVv");
            Put(qc, quality);
        }
    if (const std::string* s = Find(f, "hdop"))
        Put(hdop, Number(*s));

    double v = 0;
    if (!Coordinate(f, "londeg", "lonmin", "lonmindecimal", "lonhem", 'W', v))
        return 0;
    Put(lon, v);
    if (!Coordinate(f, "latdeg", "latmin", "latmindecimal", "lathem", 'S', v))
        return 0;
    Put(lat, v);
    if (const std::string* s = Find(f, "gpsalt"))
        Put(height, Number(*s));

    // Minutes are read only when hours were found, and seconds only when minutes were, so a gap
    // leaves the rest at 0.
    if (wantTime)
        if (const std::string* h = Find(f, "hh")) {
            *hour = Integer(*h);
            if (const std::string* m = Find(f, "min")) {
                *minute = Integer(*m);
                if (const std::string* sec = Find(f, "ss"))
                    *seconds = Number(*sec);
            }
        }
    return 1;
}
