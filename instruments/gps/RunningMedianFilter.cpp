/*
 * Keeps the latest values in a ring and, once it has filled, sorts a copy to take the middle value
 * or the mean of a band of ranks.
 */
#include "RunningMedianFilter.h"

#include <algorithm>

CRunningMedianFilter::CRunningMedianFilter(int size, int lowerRank, int upperRank)
    : m_work(static_cast<std::size_t>(std::max(size, 1))), m_window(m_work.size()),
      m_size(static_cast<int>(m_work.size())), m_lower(std::clamp(lowerRank, 0, m_size)),
      m_upper(std::clamp(upperRank, 0, m_size))
{
}

float CRunningMedianFilter::Add(float value, int trimmed)
{
    m_window[m_write] = value;
    m_result = value;
    if (m_filled) {
        // Sorting the window itself would lose the arrival order that m_write relies on to
        // overwrite the oldest value.
        m_work = m_window;
        std::sort(m_work.begin(), m_work.end());
        m_result = m_work[m_size / 2];
        if (trimmed && m_upper > m_lower) {
            double sum = 0;
            for (int i = m_lower; i < m_upper; ++i)
                sum += m_work[i];
            m_result = static_cast<float>(sum / (m_upper - m_lower));
        }
    }
    if (++m_write >= m_size) {
        m_write = 0;
        m_filled = 1;
    }
    return m_result;
}
