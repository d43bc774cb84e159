/*
 * Keeps the latest of the noted records under the lock and freezes the first comparison made
 * against it, so the working order is Reset, then Note, then Decide.
 */
#include "devices/recording/EarlierRun.h"

#include "devices/recording/DataFileWriter.h"
#include "devices/recording/Line.h"

#include <cstdlib>

void CEarlierRun::Reset()
{
    std::lock_guard lock(m_lock);
    m_decided = false;
    m_lastMs = 0;
    m_decision = Decision();
}

void CEarlierRun::Note(const std::string& date, const std::string& time)
{
    double ms = 0;
    if (!RecordTimeToMs(date, time, ms))
        return;
    std::lock_guard lock(m_lock);
    // On equal times the record noted first stays.
    if (m_decided || (m_decision.known && ms <= m_lastMs))
        return;
    m_lastMs = ms;
    m_decision.known = true;
    m_decision.date = date;
    // atoi stops at the colon, so "13:59:07.250" gives hour 13.
    m_decision.hour = std::atoi(time.c_str());
}

CEarlierRun::Decision CEarlierRun::Decide(int hours, const std::string& date, int hour)
{
    std::lock_guard lock(m_lock);
    if (!m_decided) {
        m_decided = true;
        m_decision.closes = m_decision.known &&
                            IsAnotherIncrementalPeriod(hours, date == m_decision.date, m_decision.hour, hour);
    }
    return m_decision;
}
