#pragma once
// Date and time texts on the program's own time scale: seconds since
// 1980-02-29 00:00:00 (so 1980-03-01 00:00:00 is 86400). Used for the version
// check's remembered dates, the settings file and the line-number records.
#include <string>

// order 1: date "month/day/year"; otherwise "day/month/year" with fields of at
// most two digits. time "hours:minutes:seconds[.fraction]". Years below 1000 are
// completed (0..80 -> 2000..2080, 81..999 -> +1900). 0 for an invalid date or time.
double DateTextToSeconds(const std::string& date, const std::string& time, int order);

// Inverse: date "%02ld/%02ld/%02ld" (month/day/year with order 1, else
// day/month/year, two-digit year) and time "hh:mm:ss.mmm". With order 0 or
// seconds not above 0 both outputs become empty. Either output may be null.
void SecondsToDateText(double seconds, std::string* date, std::string* time, int order);
