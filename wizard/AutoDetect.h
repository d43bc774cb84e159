#pragma once
// Finds the serial port and baud rate an instrument talks on: the first 20
// ports present, in COM-number order, are opened at every rate in turn and
// read until a line the caller's rule accepts arrives, for at most 1000 reads
// and 5 seconds a pair.
//
// Threads: the probe runs on the thread that calls it (the UI thread, whose
// progress window gets its events between reads); the rules are plain
// functions of their arguments.
#include <ctime>
#include <functional>
#include <string>

class CRegExpSet;

constexpr int PROBE_PORTS = 20;
constexpr int PROBE_BAUDS = 15;
constexpr int PROBE_MAX_READS = 1000;
constexpr int PROBE_SECONDS = 5;
constexpr int PROBE_READER_LENGTH = 5000;
// Lines handed to the rule are cut to this buffer.
constexpr int PROBE_LINE_BUFFER = 1000;

// 0 accepts the line. The context and the meridian are the caller's, passed through.
using ProbeAcceptFn = int (*)(const char* line, const char* prefix, int prefixLength, void* context,
                              double* centralMeridian);

// What the probe shows and asks while it runs: Show is called at each pair
// and between reads; true there means the operator cancelled.
class IProbeProgress
{
public:
    virtual ~IProbeProgress() = default;
    virtual bool Show(int portIndex, int baudIndex) = 0;
    virtual bool Cancelled() = 0;
};

struct ProbeRequest
{
    std::string prefix;
    int mode = 0; // 1: characters 1..3 must be digits or blanks as well
    double* centralMeridian = nullptr;
    int terminator = 10;
    ProbeAcceptFn accept = nullptr;
    void* context = nullptr;
    // Whole seconds of the system clock; tests drive their own.
    std::function<std::time_t()> clock;
};

// 1 with the pair stored in the indexes, 0 when nothing was found or the
// operator cancelled (the indexes are then unchanged).
int ProbeSerialPorts(const ProbeRequest& request, int* baudIndex, int* portIndex, IProbeProgress& progress);

// 1 with the UTM central meridian of the GGA or PTNL,GGK sentence's
// longitude in *result; 0 and *result untouched otherwise.
int ParseGpsPositionSentence(const char* line, double* result);

// The acceptance rules of the GPS page (context: its CWizardScratchGps), of the
// built-in magnetometers and of the pattern magnetometers (context: the
// pattern set, its user index in PatternRuleContext).
int GpsAcceptRule(const char* line, const char* prefix, int prefixLength, void* context, double* centralMeridian);
int PrefixAcceptRule(const char* line, const char* prefix, int prefixLength, void* context, double* centralMeridian);
struct PatternRuleContext
{
    const CRegExpSet* set = nullptr;
    int entry = -1; // hardware type minus 10; negative accepts nothing
};
int PatternAcceptRule(const char* line, const char* prefix, int prefixLength, void* context, double* centralMeridian);
