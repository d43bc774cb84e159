#pragma once
// Running median of a fixed window, optionally the mean of its middle ranks
// (the map's speed read-out). One thread.
#include <vector>

class CRunningMedianFilter
{
public:
    // The mean of ranks lower .. upper-1 replaces the median when trimmed.
    CRunningMedianFilter(int size, int lowerRank, int upperRank);

    // The raw value until the window has filled once, then its median or trimmed mean.
    float Add(float value, int trimmed);

private:
    std::vector<float> m_work;
    std::vector<float> m_window;
    int m_size;
    int m_write = 0;
    int m_filled = 0;
    float m_result = 0;
    int m_lower;
    int m_upper;
};
