/*
 * Turns a formula text into parallel per-term arrays of device, channel, scale, value and fresh
 * flag, then adds them up on request. Parse resolves the aliases against the open survey and marks
 * all terms as not fresh; the values and flags are filled in from outside this code, and Evaluate
 * gives a sum only once every term has one. Index i means the same term in all the arrays, so they
 * must be resized together and under the lock.
 */
#include "Formula.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "platform/NumberText.h"
#include "platform/Trace.h"

#include <algorithm>
#include <new>

namespace {

// "%lf" as the formula texts were made with; a '-' alone means -1.
double ReadCoefficient(std::string_view piece)
{
    // The piece is the text before a '['. "2.5*" gives 2.5 because the scan stops at the '*'; "+"
    // or an empty piece holds no number and gives 1.
    const ScannedDouble s = ScanDouble(piece);
    if (s.used > 0)
        return s.value;
    return piece.find('-') != std::string_view::npos ? -1.0 : 1.0;
}

CDevice* FindDeviceByAlias(CDeviceArray* survey, const std::string& alias)
{
    // The first match in survey order wins when two devices share an alias. Empty slots are
    // skipped.
    for (int i = 0; i < survey->GetDeviceCount(); ++i) {
        CDevice* d = survey->GetDevice(i);
        if (d && d->GetAlias() == alias)
            return d;
    }
    return nullptr;
}

} // namespace

CFormula::CFormula(const std::string& formula, int enabledValue) { Parse(&formula, enabledValue); }

CFormula::~CFormula() { Clear(); }

// The caller must hold the lock. The enabled flag and the error fields are left alone, so Parse
// can clear the terms and still report.
void CFormula::ClearLocked()
{
    text.clear();
    termCount = 0;
    bias = 0.0;
    termDevices.clear();
    termChannels.clear();
    termScales.clear();
    termValues.clear();
    termFresh.clear();
}

void CFormula::Clear()
{
    std::lock_guard guard(lock);
    ClearLocked();
}

void CFormula::SetEnabled(int flag)
{
    std::lock_guard guard(lock);
    enabled = flag;
}

int CFormula::Parse(const std::string* given, int enabledValue)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return -1;
    std::lock_guard guard(lock);
    // A copy is needed: without a given text this comes from the member, which ClearLocked empties
    // before it is stored again.
    const std::string t = given ? *given : text;
    errorCode = ERR_NONE;
    const size_t lastClose = t.rfind(']');
    if (t.find('[') == std::string::npos || lastClose == std::string::npos) {
        errorCode = ERR_NO_BRACKETS;
        return -2;
    }
    // The bias is what follows the last ']', 100 in "[MAG1#1]+100". It waits in a local so that a
    // text refused by the bracket checks leaves the earlier formula whole.
    const double newBias = ScanDouble(std::string_view(t).substr(lastClose + 1)).value;
    // A "[" after the last "]" opens a term that never closes, whatever the counts say.
    if (std::count(t.begin(), t.end(), '[') != std::count(t.begin(), t.end(), ']') || t.rfind('[') > lastClose) {
        errorCode = ERR_UNBALANCED;
        return -1;
    }

    // From here the earlier formula is gone. termCount stays 0 until all terms are accepted, so a
    // refusal further down leaves nothing that Evaluate would sum.
    ClearLocked();
    bias = newBias;
    text = t;
    const size_t terms = static_cast<size_t>(std::count(t.begin(), t.end(), '['));
    try {
        termDevices.assign(terms, nullptr);
        termChannels.assign(terms, 0);
        termScales.assign(terms, 1.0);
        termValues.assign(terms, 0.0);
        termFresh.assign(terms, 0);
    } catch (const std::bad_alloc&) {
        ClearLocked();
        errorCode = ERR_MEMORY;
        enabled = 0;
        return -2;
    }

    int k = 0;
    size_t pieceStart = 0; // after the previous ']'
    for (size_t open = t.find('['); open != std::string::npos; open = t.find('[', open + 1)) {
        const size_t close = t.find(']', open + 1);
        // The bracket check already ensures a ']' after every '[', so this is only a guard.
        if (close == std::string::npos)
            break;
        const size_t length = close - open - 1;
        const std::string term = t.substr(open + 1, length);
        // Every term names a device and a channel: one that cannot is refused
        // by name, or its plot would never draw and nobody would know why.
        const size_t hash = term.rfind('#');
        if (length < 2 || length > 199 || hash == std::string::npos || hash == 0) {
            errorText = "[" + term + "]";
            errorCode = ERR_TERM;
            enabled = 0;
            return -1;
        }
        const std::string alias = term.substr(0, hash);
        CDevice* device = FindDeviceByAlias(survey, alias);
        if (!device) {
            errorText = alias;
            errorCode = ERR_NO_DEVICE;
            enabled = 0;
            return -1;
        }
        int number = 0;
        CTextScanner(term.substr(hash + 1)).Int(number);
        // Channels are written from 1 and stored from 0. The wider type keeps the subtraction from
        // overflowing at the smallest int, and a channel number of 0 becomes -1 and is refused.
        const long long channel = static_cast<long long>(number) - 1;
        if (channel < 0 || channel >= device->GetChannelCount()) {
            errorText = "[" + term + "]";
            errorCode = ERR_CHANNEL;
            enabled = 0;
            return -1;
        }
        termDevices[k] = device;
        termChannels[k] = static_cast<int>(channel);
        termScales[k] = ReadCoefficient(std::string_view(t).substr(pieceStart, open - pieceStart));
        pieceStart = close + 1;
        ++k;
    }
    // A negative value keeps the present flag, so a formula can be parsed again without switching
    // it on or off.
    if (enabledValue >= 0)
        enabled = enabledValue;
    termCount = k;
    for (int i = 0; i < k; ++i)
        Trace("%p %lf %d\n", static_cast<void*>(termDevices[i]), termScales[i], termChannels[i]);
    return 0;
}

int CFormula::Evaluate(double& value)
{
    value = MISSING_VALUE;
    std::lock_guard guard(lock);
    if (!enabled || termCount <= 0)
        return -1;
    double sum = 0.0;
    for (int i = 0; i < termCount; ++i) {
        // One term without a value withholds the whole sum. The flags are not reset here, so later
        // calls reuse the last values.
        if (!termFresh[i])
            return -1;
        sum += termValues[i] * termScales[i];
    }
    // With 2.5*[MAG1#1]-2.5*[MAG2#1]+100 and values 50000 and 49990, the sum is 25 and the result
    // 125.
    value = sum + bias;
    return 0;
}

std::string CFormula::ErrorMessage() const
{
    switch (errorCode) {
    case ERR_NO_BRACKETS:
        return "Formula not accepted: there is no []";
    case ERR_UNBALANCED:
        return "Formula not accepted: no balance between [ and ]";
    case ERR_MEMORY:
        return "Formula not accepted: memory allocation error";
    case ERR_NO_DEVICE:
        return "Formula not accepted: no such device " + errorText;
    case ERR_CHANNEL:
        return "Formula not accepted: channel out of range in " + errorText + ".";
    case ERR_TERM:
        return "Formula not accepted: " + errorText + " is not [device alias#channel]";
    default:
        return {};
    }
}
