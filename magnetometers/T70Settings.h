#pragma once
// What the T7x settings dialog edits, as copies of the device's settings,
// and the rules of its OK: the alias, the channels that feed the layback,
// a changed channel selection and taking the settings back into the device.
//
// Threads: UI thread only.
#include "magnetometers/T70Mag.h"

#include <string>

class CDevice;

struct T70Settings
{
    std::string alias;
    int dataFormat = 0;
    int cycleTime = 10;
    int store = 0;      // "ONE TIME Configure and Store configuration..."
    int configured = 0;
    int fileRead = 0;   // the tool's settings file was read before the dialog
    float signal[MAG_SENSORS] = {};
    double noise[MAG_SENSORS] = {};
    double low[MAG_SENSORS] = {};
    double high[MAG_SENSORS] = {};
    T70Tables tables;   // counter rows, channel tables and angle map
};

// The device's settings as the dialog starts from them.
T70Settings MakeT70Settings(const CT70Mag& device);

// The alias rule of the dialog's OK (applied only while not configured):
// the refusal text, or empty when the alias is accepted.
std::string CheckT70Alias(const T70Settings& s, CDevice* device);

// The warning about channels used as depth readings for positions; empty
// when no enabled channel feeds the layback.
std::string MakeT70LaybackWarning(const T70Settings& s, const std::vector<std::string>& auxNames);

// A new channel selection for a sensor of a configured device (or one whose
// settings file was read) is asked about; false when the user keeps the old one.
bool AcceptT70Selection(const T70Settings& s, const int oldFlags[T70_CHANNELS], const int newFlags[T70_CHANNELS]);

// Takes the accepted settings into the device (with its warnings), the
// channel defaults and the store setting; the device is not restarted.
void ApplyT70Settings(CT70Mag& device, const T70Settings& s);
