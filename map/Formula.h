#pragma once
// A display formula of the map's on-track plots: a weighted sum of device
// channels plus a bias, written as '2.5*[MAG1#1]-2.5*[MAG2#1]+100'.
//
// Threads: Parse, Clear, SetEnabled and Evaluate take the formula's lock and
// may run on any thread. The term values and fresh flags are written by the
// map's drawing thread under the map's plotLock; the settings dialog writes
// text and enabled flag on the UI thread under the same plotLock.
#include "platform/Object.h"

#include <mutex>
#include <string>
#include <vector>

class CDevice;

class CFormula : public CObject
{
public:
    enum Error
    {
        ERR_NONE = 0,
        ERR_NO_BRACKETS = 1,
        ERR_UNBALANCED = 2,
        ERR_MEMORY = 3,
        ERR_NO_DEVICE = 4,
        ERR_CHANNEL = 5,
        ERR_TERM = 6 // a term that is no "alias#channel"
    };

    CFormula() = default;
    // Checks a text: parses it with enabled value 0.
    CFormula(const std::string& text, int enabled);
    ~CFormula() override;
    CFormula(const CFormula&) = delete;
    CFormula& operator=(const CFormula&) = delete;

    // 0 on success, -1 or -2 on failure (errorCode tells why). Without a text
    // the formula's own text is parsed; enabled >= 0 is stored on success.
    int Parse(const std::string* text, int enabled);
    int Parse(const std::string& text, int enabled) { return Parse(&text, enabled); }
    // 0 and the value, or -1 and the missing value when the formula is off,
    // has no terms or a term has had no value since the last parse.
    int Evaluate(double& value);
    void SetEnabled(int flag);
    void Clear();

    // The warning the formula dialog shows for an error code; empty for none.
    std::string ErrorMessage() const;

    std::string text;
    std::string errorText; // the alias (ERR_NO_DEVICE) or the whole term (ERR_CHANNEL, ERR_TERM) refused
    int termCount = 0;
    int errorCode = ERR_NONE;
    int enabled = 0;
    std::vector<CDevice*> termDevices;
    std::vector<int> termChannels;
    std::vector<double> termScales;
    std::vector<double> termValues;
    std::vector<int> termFresh;
    double bias = 0.0;
    double lastSmoothed = 0.0;
    double timeStamp = 0.0;
    std::recursive_mutex lock;

private:
    void ClearLocked();
};
