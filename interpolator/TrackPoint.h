#pragma once
// Acoustic target store of the collection engine: the latest line per target,
// the target offsets remembered per GPS fix, and each target's position per
// magnetometer sample slot. Engine thread only, under the engine mutex.
#include <cstdint>
#include <string_view>
#include <cstddef>
#include <vector>

// Latest values of one target; 99999 in a float means no value.
struct TRACKDATA
{
    float first;       // columns 11-13; in geometry mode the vessel heading used
    float bearing;     // degrees
    float slantRange;
    float xOffset;     // to starboard
    float yOffset;     // to the bow
    float depth;
    float value24;     // columns 55-62
    std::int32_t status;
    float value32;     // columns 67-71
    float value36;     // columns 73-77
    char time[9];
    char reserved[15];
};
static_assert(sizeof(TRACKDATA) == 64, "target records are 64 bytes");

constexpr float NO_TARGET_VALUE = 99999.0f;
constexpr int MAX_TARGET_NUMBERS = 20;

// Median of the last 2h+1 values; until the window is full, the value itself.
class CRunningMedian
{
public:
    explicit CRunningMedian(int halfWidth);
    float Add(float value);

private:
    std::vector<float> m_window;
    std::vector<float> m_sorted;
    int m_next = 0;
    int m_filled = 0;
};

class TrackPoint
{
public:
    explicit TrackPoint(int targetCount);
    virtual ~TrackPoint() = default;
    TrackPoint(const TrackPoint&) = delete;
    TrackPoint& operator=(const TrackPoint&) = delete;

    // Virtual operations in slot order.
    // 1 stored, 0 rejected, -1 target not configured.
    virtual int ParseLine(std::string_view line);
    virtual const TRACKDATA* GetRecord(int index);
    virtual int GetCount();
    virtual double VesselHeading() { return 99999.0; }
    virtual double DepthSource() { return 99999.0; }

    // Remembers every target's current offsets for a GPS fix; returns 0.
    int StoreTargets(int fixColumn);
    // Places every target at the sample slot: antenna (x, y) plus the offsets
    // interpolated between fixes c and n with fraction f. 0 without targets.
    int InterpolateTargets(int c, int n, int slot, double f, double x, double y);
    // 1 with the position (MISSING_VALUE when unknown), 0 for no such target.
    int GetTargetPosition(int target, int slot, double& x, double& y) const;
    int AllocateArrays(int fixColumns, int sampleColumns);
    void CreateMedianFilters(int halfWidth);

    void SetGeometryMode(int on) { m_geometryMode = on; }
    void SetHydrophoneOffset(float x, float y)
    {
        m_hydrophoneX = x;
        m_hydrophoneY = y;
    }
    // Numbers the targets carry in the lines; used when the first is positive.
    void SetTargetNumbers(const int* numbers, int count);
    int GetTargetNumber(int k) const { return k >= 0 && k < MAX_TARGET_NUMBERS ? m_numbers[k] : 0; }
    int GetError() const { return m_error; }
    int GetCycle() const { return m_cycle; }

private:
    struct Filters
    {
        CRunningMedian x, y, depth;
    };
    int TargetIndex(int number) const;
    std::size_t FixAt(int target, int column) const { return static_cast<std::size_t>(target) * m_fixColumns + column; }
    std::size_t SlotAt(int target, int slot) const { return static_cast<std::size_t>(target) * m_sampleColumns + slot; }

    int m_cycle = 0;
    int m_error = 0;
    int m_count;
    int m_numbers[MAX_TARGET_NUMBERS];
    int m_geometryMode = 0;
    float m_hydrophoneX = 0.0f;
    float m_hydrophoneY = 0.0f;
    std::vector<TRACKDATA> m_records;
    int m_fixColumns = 0;
    int m_sampleColumns = 0;
    std::vector<float> m_fixHeading, m_fixBearing, m_fixX, m_fixY, m_fixDepth;
    std::vector<double> m_slotX, m_slotY;
    std::vector<float> m_slotDepth;
    std::vector<Filters> m_filters;
};
