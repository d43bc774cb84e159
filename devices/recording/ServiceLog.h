#pragma once
// The survey's service log ".loginfo.csv": events and device descriptions
// worth keeping with the data, one CSV line each.
//
// Threads: UI thread only (the survey's accessor appends from there).
#include <string>

class CServiceLog
{
public:
    // path = survey path + ".loginfo.csv"; opens it.
    explicit CServiceLog(const std::string& surveyPath);
    ~CServiceLog();
    CServiceLog(const CServiceLog&) = delete;
    CServiceLog& operator=(const CServiceLog&) = delete;

    // 1 when the file is open. A file another program holds locked is not
    // opened; the operator hears once when it is locked and once when it is free.
    int Open();
    // The text (with ",%m/%d/%y,%H:%M:%S" of now when withTime is set) and CR LF.
    void Append(const std::string& text, int withTime);

    const std::string& GetPath() const { return m_path; }
    int IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::string m_path;
    int m_lockedWarningShown = 0;
};
