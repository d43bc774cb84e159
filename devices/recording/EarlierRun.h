#pragma once
// The records an earlier run of a continued survey left in its files: whether
// they close as a period of their own is decided once for the survey, by the
// first record of this run against the earlier run's last record, whichever
// device's file holds it. Every file then follows that one answer: the
// devices' files, the line file and the interpolator's log close together, or
// none does and the earlier run's last period goes on in the current files.
//
// Threads: the UI thread forgets it and notes each device file's last record
// as the survey opens (Reset, Note); the devices' writer threads and the
// interpolator's engine thread ask at their first record of this run (Decide).
// One lock guards it all.
#include <mutex>
#include <string>

class CEarlierRun
{
public:
    struct Decision
    {
        bool closes = false; // the earlier run's records close as a period of their own
        bool known = false;  // an earlier run left records: its last one's date and hour follow
        std::string date;    // "mm/dd/yy"
        int hour = -1;
    };

    // A survey opened anew: no earlier record, nothing decided.
    void Reset();
    // The date and time texts of the last record a file was left with. Once
    // decided, a file opened later changes nothing.
    void Note(const std::string& date, const std::string& time);
    // The first call decides, with the date and hour of its record and the
    // closing interval (hours, -1: never); every later one gets that answer.
    Decision Decide(int hours, const std::string& date, int hour);

private:
    std::mutex m_lock;
    bool m_decided = false;
    double m_lastMs = 0;
    Decision m_decision;
};
