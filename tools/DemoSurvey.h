#pragma once
// The demo survey's recorded data: a boat sails a closed circuit of four
// parallel 1 km lines at about 2 m/s, its GPS sending GGA and VTG once a
// second, while a T70 magnetometer towed astern sends field, signal, depth
// and altitude ten times a second over a field with three buried dipoles.
//
// Everything is periodic in the circuit's period, so a replay that starts
// over after the last line continues where the first began. Each file opens
// with a lead-in line one interval before its first real record (replay
// uses the first line only to set its pace) and both span the same time,
// which keeps the two replays in step. Lines are written as the raw data
// files write them: the record, a blank, the text time stamp (which opens
// with a blank of its own), CR LF.
//
// Pure functions of a fixed seed: the same build makes the same bytes.
#include "instruments/gps/GpsSentence.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace demo {

constexpr double kPi = 3.14159265358979323846;

// Where and when.
constexpr double kOriginLat = 52.60; // the first line's south end
constexpr double kOriginLon = 3.05;
constexpr double kCentralMeridian = 3.0; // its UTM zone's
constexpr int kStartSecondOfDay = 8 * 3600;
constexpr const char* kDate = "06/15/26";

// The circuit.
constexpr double kLineLength = 1000.0;
constexpr double kLineSpacing = 100.0;
constexpr double kNominalSpeed = 2.0; // m/s
// Where on the circuit the recording begins: on the first line, so that the
// towed sensor crosses the first anomaly within half a minute of a start.
constexpr double kStartDistance = 280.0;

// The tow: GPS antenna to tow point, and cable out, in metres.
constexpr double kTowPointDistance = 5.0;
constexpr double kCable = 55.0;
constexpr double kLayback = kTowPointDistance + kCable;

// Magnetic setting of the site.
constexpr double kInclinationDeg = 68.0;
constexpr double kDeclinationDeg = 1.0;
constexpr double kBaseField = 49820.0;

constexpr std::uint64_t kSeed = 62;

struct Pose
{
    double x = 0; // east, metres
    double y = 0; // north, metres
    double heading = 0; // degrees clockwise from north
};

// One piece of the circuit: straight (radius 0) or a turn of 180 degrees,
// right (+1) or left (-1).
struct Piece
{
    double length;
    double radius;
    int turn;
};

inline const std::vector<Piece>& Circuit()
{
    static const std::vector<Piece> pieces = {
        {kLineLength, 0, 0},
        {kPi * kLineSpacing / 2, kLineSpacing / 2, 1},
        {kLineLength, 0, 0},
        {kPi * kLineSpacing / 2, kLineSpacing / 2, -1},
        {kLineLength, 0, 0},
        {kPi * kLineSpacing / 2, kLineSpacing / 2, 1},
        {kLineLength, 0, 0},
        // back from the far line's south end to the start, round the south side
        {kPi * kLineSpacing * 1.5, kLineSpacing * 1.5, 1},
    };
    return pieces;
}

inline double CircuitLength()
{
    double sum = 0;
    for (const Piece& p : Circuit())
        sum += p.length;
    return sum;
}

// Whole seconds per round, and the speed that makes a round take exactly that.
inline int PeriodSeconds() { return static_cast<int>(std::lround(CircuitLength() / kNominalSpeed)); }
inline double Speed() { return CircuitLength() / PeriodSeconds(); }

// The pose at a distance along the circuit (any value: it wraps).
inline Pose PoseAt(double s)
{
    const double total = CircuitLength();
    s = std::fmod(s, total);
    if (s < 0)
        s += total;
    Pose p;
    for (const Piece& piece : Circuit()) {
        const double u = std::min(s, piece.length);
        const double h0 = p.heading * kPi / 180;
        if (piece.turn == 0) {
            p.x += u * std::sin(h0);
            p.y += u * std::cos(h0);
        } else {
            const double d = piece.turn;
            const double h = h0 + d * u / piece.radius;
            p.x += d * piece.radius * (std::cos(h0) - std::cos(h));
            p.y += d * piece.radius * (std::sin(h) - std::sin(h0));
            p.heading = std::fmod(h * 180 / kPi + 360, 360);
        }
        s -= u;
        if (s <= 0)
            break;
    }
    return p;
}

// Local metres to degrees around the origin.
inline double MetresPerDegreeLat()
{
    const double f = kOriginLat * kPi / 180;
    return 111132.954 - 559.822 * std::cos(2 * f) + 1.175 * std::cos(4 * f);
}
inline double MetresPerDegreeLon()
{
    const double f = kOriginLat * kPi / 180;
    return 111412.84 * std::cos(f) - 93.5 * std::cos(3 * f);
}
inline double LatOf(double y) { return kOriginLat + y / MetresPerDegreeLat(); }
inline double LonOf(double x) { return kOriginLon + x / MetresPerDegreeLon(); }

// A magnetised object on the sea floor: position, depth and strength
// (nT m^3), induced along the earth's field.
struct Dipole
{
    double x, y, depth, strength;
};

inline const std::vector<Dipole>& Dipoles()
{
    static const std::vector<Dipole> list = {
        {3.0, 270.0, 24.0, 60000.0},    // under the first line, just ahead of the start
        {204.0, 640.0, 23.0, 150000.0}, // under the third: large
        {95.0, 150.0, 24.0, 25000.0},  // under the second, small
    };
    return list;
}

inline double WaterDepth(double x, double y)
{
    return 25.0 + 2.0 * std::sin(2 * kPi * x / 400) + 1.5 * std::cos(2 * kPi * y / 700);
}

// Total-field anomaly of the dipoles at a point (depth positive down).
inline double Anomaly(double x, double y, double depth)
{
    const double inc = kInclinationDeg * kPi / 180, dec = kDeclinationDeg * kPi / 180;
    const double tx = std::cos(inc) * std::sin(dec), ty = std::cos(inc) * std::cos(dec), tz = std::sin(inc);
    double sum = 0;
    for (const Dipole& d : Dipoles()) {
        const double rx = x - d.x, ry = y - d.y, rz = depth - d.depth;
        const double r = std::sqrt(rx * rx + ry * ry + rz * rz);
        const double c = (tx * rx + ty * ry + tz * rz) / r;
        sum += d.strength * (3 * c * c - 1) / (r * r * r);
    }
    return sum;
}

// splitmix64: the same numbers on every machine, unlike the standard
// library's distributions.
class Noise
{
public:
    explicit Noise(std::uint64_t seed) : m_state(seed) {}
    // Uniform in [-1, 1).
    double Next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) / 4503599627370496.0 - 1.0;
    }

private:
    std::uint64_t m_state;
};

// " %m/%d/%y %H:%M:%S." and milliseconds of a time in ms after the start.
inline std::string StampText(long long ms)
{
    const long long t = kStartSecondOfDay * 1000LL + ms;
    char buf[40];
    std::snprintf(buf, sizeof buf, " %s %02lld:%02lld:%02lld.%03lld", kDate, t / 3600000, t / 60000 % 60,
                  t / 1000 % 60, t % 1000);
    return buf;
}

inline std::string WithChecksum(const std::string& body)
{
    std::string digits;
    NmeaChecksumText(body, digits);
    return body + "*" + digits;
}

// Degrees as NMEA's ddmm.mmmmm / dddmm.mmmmm.
inline std::string NmeaAngle(double deg, int degreeDigits)
{
    int whole = static_cast<int>(deg);
    double minutes = (deg - whole) * 60;
    if (std::lround(minutes * 100000) >= 6000000) {
        ++whole;
        minutes = 0;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d%08.5f", degreeDigits, whole, minutes);
    return buf;
}

struct GpsRecord
{
    long long ms;   // after the start
    double lat, lon; // as written, degrees
    double course;  // degrees true, as written
    double knots;   // as written
    std::string gga, vtg;
};

struct MagRecord
{
    long long ms;
    double field, signal, depth, altitude; // as written
    double x, y;                           // the sensor's local position
    std::string line;
};

struct Replay
{
    std::vector<GpsRecord> gps; // [0] is the lead-in (its GGA alone is written)
    std::vector<MagRecord> mag; // [0] is the lead-in
    std::string gpsText, magText;
};

inline double ReadBack(const char* format, double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, format, v);
    return std::strtod(buf, nullptr);
}

inline Replay MakeReplay()
{
    Replay r;
    const int period = PeriodSeconds();
    const double v = Speed();
    const double knots = v * 3600 / 1852;

    // GPS: the lead-in one second before the first fix, then GGA and VTG
    // each second up to one second short of a full round.
    for (int k = -1; k < period; ++k) {
        const long long ms = k * 1000LL;
        const Pose p = PoseAt(kStartDistance + v * k);
        GpsRecord g;
        g.ms = ms;
        const std::string lat = NmeaAngle(LatOf(p.y), 2), lon = NmeaAngle(LonOf(p.x), 3);
        g.lat = NmeaDegrees(std::stod(lat));
        g.lon = NmeaDegrees(std::stod(lon));
        const long long t = kStartSecondOfDay + k;
        char body[160];
        std::snprintf(body, sizeof body, "$GPGGA,%02lld%02lld%02lld.00,%s,N,%s,E,2,09,0.9,1.4,M,46.9,M,1.0,0100",
                      t / 3600, t / 60 % 60, t % 60, lat.c_str(), lon.c_str());
        g.gga = WithChecksum(body);
        g.course = ReadBack("%.1f", p.heading);
        if (g.course >= 360)
            g.course -= 360;
        g.knots = ReadBack("%.3f", knots);
        std::snprintf(body, sizeof body, "$GPVTG,%05.1f,T,%05.1f,M,%06.3f,N,%06.3f,K", g.course,
                      std::fmod(g.course - kDeclinationDeg + 360, 360), g.knots, v * 3.6);
        g.vtg = WithChecksum(body);
        const std::string stamp = " " + StampText(ms) + "\r\n";
        r.gpsText += g.gga + stamp;
        if (k >= 0)
            r.gpsText += g.vtg + stamp;
        r.gps.push_back(std::move(g));
    }

    // T70: ten records a second from 0.9 s before the first fix, so that
    // both files begin one second before their first delivered line.
    Noise noise(kSeed);
    for (int j = 0; j <= period * 10; ++j) {
        const long long ms = -1000 + 100LL * j;
        const double t = ms / 1000.0;
        const double w = 2 * kPi * t / period; // periodic in the round
        const Pose sensor = PoseAt(kStartDistance + v * t - kLayback);
        MagRecord m;
        m.ms = ms;
        m.x = sensor.x;
        m.y = sensor.y;
        const double depth = 12.0 + 0.6 * std::sin(41 * w) + 0.03 * noise.Next();
        const double field = kBaseField + 3.0 * std::sin(w) + 0.002 * sensor.y +
                             Anomaly(sensor.x, sensor.y, depth) + 0.02 * noise.Next();
        const double signal = 1150 + 40 * std::sin(25 * w) + 6 * noise.Next();
        const double altitude = WaterDepth(sensor.x, sensor.y) - depth;
        char body[96];
        std::snprintf(body, sizeof body, "%.3f %.0f %.2f %.2f", field, signal, depth, altitude);
        m.field = ReadBack("%.3f", field);
        m.signal = ReadBack("%.0f", signal);
        m.depth = ReadBack("%.2f", depth);
        m.altitude = ReadBack("%.2f", altitude);
        m.line = body;
        r.magText += m.line + " " + StampText(ms) + "\r\n";
        r.mag.push_back(std::move(m));
    }
    return r;
}

// File names: the replay files lie beside the program, the survey in its folder.
constexpr const char* kGpsFile = "DemoGps.dat";
constexpr const char* kMagFile = "DemoT70.dat";
constexpr const char* kSurveyFolder = "demosurvey";
constexpr const char* kSurveyFile = "DemoT70.Survey";
constexpr const char* kMagAlias = "TALVIN";
constexpr const char* kGpsAlias = "GPS";

} // namespace demo
