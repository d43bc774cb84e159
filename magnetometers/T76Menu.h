#pragma once
// What the T76/T64 menu dialogue needs around it: a clock for its limits and
// pauses (tests set their own), the application's way of keeping its windows
// alive while the dialogue runs, the depth calibration dialog, and the wait
// for a quiet port.
#include <functional>
#include <string>

class CSerialClient;
class IT76MessageWindow;

class IT76Clock
{
public:
    virtual ~IT76Clock() = default;
    virtual long long NowMs() = 0;
    // The dialogue's fixed pauses (settling, one per typed character).
    virtual void Pause(int ms) = 0;
};
// nullptr restores the steady clock; the clock must outlive its installation.
void SetT76Clock(IT76Clock* clock);
IT76Clock& GetT76Clock();

// Runs a dialogue to its end and gives its result. The application's runner
// keeps the user interface responsive meanwhile (the dialogue then runs on a
// thread of its own); without a runner it runs on the calling thread.
using T76DialogueRunner = std::function<int(const std::function<int()>& dialogue)>;
void SetT76DialogueRunner(T76DialogueRunner runner);
int RunT76Dialogue(const std::function<int()>& dialogue);

// The automatic calibration of the depth channel, reading the instrument's
// lines itself: IDOK with the fitted scale and bias, or IDCANCEL. Without a
// dialog installed the calibration is cancelled.
struct T76DepthCalibration
{
    std::function<bool(std::string& line)> readLine; // the next line, false when none waits
    int fieldNumber = -1;                             // which number of a line is the depth
    double multiplier = 1.0;                          // applied to every entered value
    double scale = 1.0;
    double bias = 0.0;
};
using T76DepthCalibrationDialog = std::function<int(T76DepthCalibration& calibration)>;
void SetT76DepthCalibrationDialog(T76DepthCalibrationDialog dialog);

// Waits until the reader found no input in more than 10 checks 100 ms apart;
// input found is dropped and starts the count again. Gives up after 100
// checks or a cancel in the window, so a chattering port cannot hold the
// dialogue for ever. 1 when the port went quiet.
int DrainComInput(CSerialClient& reader, IT76MessageWindow* window = nullptr);
