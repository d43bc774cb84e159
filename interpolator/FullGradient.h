#pragma once
// Horizontal gradient of one pair of sensor rows: whenever the layback point has
// moved the distance lag, one entry with the mean position of the stretch and
// the gradient vector (along track from the change of the pair's mean reading,
// across from the difference between the two sensors over their separation).
// Used under the engine mutex only (engine thread and the map's query).
#include <cstddef>
#include <vector>

class CFullGradient
{
public:
    // Rows are zero-based. An object that cannot allocate is invalid.
    CFullGradient(double separation, double distanceLag, int sensorA, int sensorB, int entries = 1024);

    // Sample l of the magnetometer store: field values sample-major
    // (fields[k * rows + row]), layback points and times per sample.
    // 1 when an entry was stored.
    int AddSample(const double* fields, const double* layX, const double* layY, const unsigned int* times,
                  int rows, int l, int wrapped, int capacity);
    // The newest entry not later than time: -1 when there is none, otherwise its
    // taken flag (0 the first time), which is then set.
    int GetAtTime(unsigned int time, double& meanX, double& meanY, double& gradX, double& gradY);

    int IsInvalid() const { return m_invalid; }
    int GetNewest() const { return m_newest; }
    unsigned int EntryTime(int i) const { return m_time[i]; }

private:
    int m_entries;
    int m_newest = -1;
    int m_invalid = 0;
    int m_wrapped = 0;
    int m_start = 0;
    int m_sensorA, m_sensorB;
    std::vector<double> m_meanX, m_meanY, m_gradX, m_gradY;
    std::vector<int> m_taken;
    std::vector<unsigned int> m_time;
    double m_lastX, m_lastY;
    double m_separation;
    double m_lag;
};
