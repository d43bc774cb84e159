#pragma once
// What the magnetometers need of the application: its settings folder, its
// way of running a vendor tool and the magnetometer settings. The application
// installs its host at start-up; tests install their own. Without one no
// vendor tool runs ("DO NOT CONFIGURE T70" counts as set) and the other
// settings have their defaults.
//
// Threads: UI thread only (device construction, survey load, settings).
#include <string>
#include <vector>

class CMagHost
{
public:
    virtual ~CMagHost() = default;
    // The per-machine settings path of a file in a folder; 0, or -1 on failure.
    virtual int BuildAppDataPath(std::string& path, const std::string& folder, const std::string& file);
    // Starts a program (never through a shell) and, with wait, waits for its
    // end; 0 when it could not be started, else 1 and the exit code.
    virtual int RunProgramAndWait(const std::string& program, const std::vector<std::string>& args, int wait,
                                  int* exitCode);
    virtual int GetTx90AutoClose() const { return 1; }         // "TX90AutoClose"
    virtual int GetDoNotConfigureT70() const { return 0; } // "DO NOT CONFIGURE T70"
    virtual int GetStoreT70Configuration() const { return 0; } // "STORE T70 CONFIGURATION"
    virtual void SetStoreT70Configuration(int /*on*/) {}
    virtual double GetT64CalibrationMultiplier() const { return 1.0; } // "Multiplier for T64 Calibration"
};

// nullptr restores the defaults; the host must outlive its installation.
void SetMagHost(CMagHost* host);
CMagHost& GetMagHost();
