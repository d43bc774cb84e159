#pragma once
// The interpolator's positions for the printing library: live from the
// engine's output records, and in playback from the interpolator's file.
//
// Threads: AddPositions runs on the engine thread, GetRecord and the window
// calls on the printing library's timer threads; one lock guards the entries,
// so an entry is never served half written.
#include "devices/recording/FileAsDevice.h"
#include "output/VarnokPrintInterface.h"

#include <mutex>
#include <string>
#include <vector>

class CInterpolatorPrintInterface : public CVarnokPrintInterface
{
public:
    // 1, or -1 when memory fails. Grid names unless geographic.
    int Setup(const std::string& alias, int gridNames, int sensorPoints, int targets, int capacity, double scale,
              double falseEasting, double falseNorthing);
    // Entry index (the magnetometer ring's); the antenna and shifted point, then
    // 2 x points sensor and 2 x targets target values; time in ms since 1970.
    // 0, or -1 when not set up or the index is out of range.
    int AddPositions(int index, const double antennaAndShift[4], const std::vector<double>& sensors,
                     const std::vector<double>& targets, double timeMs);
    int GetRecord(void* values, double* time, int index) override;
    int GetStartStopSamples(double start, double stop) override;
    double GetFirstTime() override;
    double GetLastTime() override;
    int AddSample(const double*, int, double) override { return 0; }
    int GetCapacity() const { return m_capacity; }
    int IsGeographic() const { return m_geographic; }

private:
    struct Entry
    {
        double time = 0.0; // local-calendar seconds
        int set = 0;
        std::vector<double> values;
    };
    std::mutex m_entriesLock;
    std::vector<Entry> m_entries;
    int m_capacity = 0;
    int m_channels = 0;
    int m_points = 0;
    int m_targets = 0;
    int m_next = 0;
    int m_wrapped = 0;
    int m_firstWritten = -1; // the first entry written since set-up
    int m_geographic = 0;
    double m_scale = 0.9996;
    double m_falseEasting = 0.0;
    double m_falseNorthing = 0.0;
};

class CInterpolatorFileInterface : public CFileAsDevice
{
public:
    // 1, or -1 when the file cannot be read, its header lacks "DATE" before
    // "TIME", or it holds no dated line.
    int FindDateTimeColumns(const std::string& alias, const std::string& path);
    int GetRecord(void* values, double* time, int index) override;
};
