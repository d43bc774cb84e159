#pragma once
// GPS fix store of the collection engine: a ring of fixes with heading and
// cumulative along-track distance, jump rejection, readiness after a start
// distance, and the antenna and tow-point position at a sample time.
// Positions are in the engine's working plane (grid metres, or degrees).
// Times are ms since the engine's time base, compared as unsigned.
// Engine thread only, under the engine mutex; takes no lock itself.
#include <string_view>
#include <vector>

struct TRACKDATA;

// Heading, depth or target value not known.
constexpr double NO_HEADING = 99999.0;

class Gps
{
public:
    // day/month/year 0: the time base comes from the first fix. The dilution
    // threshold, log sizes, name and averaging half-width belong to the text input
    // and raw log of the direct-port mode, which this store does not have.
    Gps(int day, int month, int year, double dilutionThreshold, int logSizeLimit, int capacity,
        int logRingSize, int logRecordSize, const char* name, int halfWidth);
    virtual ~Gps() = default;
    Gps(const Gps&) = delete;
    Gps& operator=(const Gps&) = delete;

    // Hooks and operations, in slot order; the text parsers of the direct-port
    // mode are not part of this store.
    virtual int ParseFixRecord(const double* record, int length, int& baseDay, double& x, double& y,
                               float& dilution, unsigned int& time, double& heading, float& height,
                               double& spare);
    // 1 found, 0 not: then every position output is MISSING_VALUE.
    virtual int TrackPositionBehind(int slot, unsigned int time, double distance, double* antennaX,
                                    double* antennaY, double* towX, double* towY, int* quality,
                                    float* height, double* heading);
    virtual int OnTooManyJumps() { return 0; }
    virtual int WantsTimeBase() { return 0; }
    virtual int HasTimeBase() { return 0; }
    virtual int OnTimeBaseFixed() { return 0; }
    virtual int StopRawLog() { return 0; }
    virtual int OnFixAccepted() { return 0; }
    // The tow point as written to the outputs; the owner may replace it.
    virtual int OnTowPointFound(int /*slot*/, double* /*towX*/, double* /*towY*/) { return 0; }
    virtual int GetTargetCount() { return 0; }
    virtual const TRACKDATA* GetTargetRecord(int /*index*/) { return nullptr; }
    virtual int ParseTargetLine(std::string_view /*line*/) { return 0; }
    virtual int StoreTargets(int /*fix*/) { return 0; }
    virtual int InterpolateTargets(int /*c*/, int /*n*/, int /*slot*/, double /*f*/, double /*x*/,
                                   double /*y*/, const double* /*headings*/) { return 0; }
    virtual double HeadingAt(unsigned int /*time*/) { return NO_HEADING; }

    // record: time stamp (ms since 1970) then count values: x, y, quality, -, height.
    // 1 taken (or a jump skipped), 0 discarded (quality 0, "no fix", always is),
    // -1 offset on and no heading known.
    int AddFix(const double* record, int count, int unused = 0);
    // Time of the newest fix; 0 while not ready.
    unsigned int LatestFixTime();
    // Empties the ring; base day, last time and jump count stay.
    void ClearFixes();
    // Whether the ring holds a fix at or before the time (ms since the base).
    bool HasFixAtOrBefore(unsigned int time) const;

    int GetError() const { return m_error; }
    int GetCapacity() const { return m_capacity; }
    int GetPosition() const { return m_position; }
    int IsWrapped() const { return m_wrapped; }
    int GetReadyIndex() const { return m_readyIndex; }
    int GetBaseDay() const { return m_baseDay; }
    double GetLastFraction() const { return m_lastFraction; }
    // Fix i of the ring (0 .. capacity-1).
    double FixX(int i) const { return m_x[i]; }
    double FixY(int i) const { return m_y[i]; }
    unsigned int FixTime(int i) const { return m_time[i]; }
    double FixHeading(int i) const { return m_heading[i]; }
    double FixDistance(int i) const { return m_distance[i]; }
    int FixQuality(int i) const { return m_quality[i]; }

    void SetMinimumQuality(int q) { m_minQuality = q; }
    void SetHeadingFromTrack(int on) { m_headingFromTrack = on; }
    void SetStartDistance(double d) { m_startDistance = d; }
    void SetJumpLimit(double limit) { m_jumpLimit = limit; }
    // Antenna to tow point: x to starboard, y to the bow, metres.
    void SetTowPointOffset(int on, double x, double y)
    {
        m_offsetOn = on;
        m_offsetX = x;
        m_offsetY = y;
    }

private:
    int Previous(int p) const;

    int m_error = 0;
    int m_capacity;
    int m_wrapped = 0;
    int m_baseDay = 0;
    int m_position = 0;
    std::vector<double> m_x, m_y;
    std::vector<float> m_dilution;
    std::vector<unsigned int> m_time;
    std::vector<double> m_heading;
    std::vector<float> m_height;
    std::vector<int> m_quality;
    std::vector<double> m_spare;
    int m_minQuality = 0;
    int m_headingFromTrack = 1;
    std::vector<double> m_distance;
    unsigned int m_lastTime = 0;
    double m_jumpLimit = 1000.0;
    int m_jumpsAllowed = 1;
    int m_jumpCount = 0;
    int m_readyIndex = -1;
    double m_startDistance = 10.0;
    double m_lastFraction = 0.0;
    int m_offsetOn = 0;
    double m_offsetX = 0.0;
    double m_offsetY = 0.0;
};

// An angle in degrees brought into [0, 360).
double Reduce360(double a);
// Bearing from point 1 to point 2, degrees: 0 north (+y), 90 east (+x).
double TrackBearing(double x1, double y1, double x2, double y2);
// Heading a fraction g of the smaller turn from h1 towards h2; NO_HEADING on one
// side gives the other.
double InterpolateHeading(double h1, double h2, double g);
