#pragma once
// Writes the chart layout templates the survey wizard offers ("<base>_m.bin",
// "<base>_f.bin" in the program's "wizard" folder) with the chart window's own
// layout writer: the default slots of each counter-module configuration, in
// metres and in feet. The proton magnetometer's layout follows the channels
// the instrument reports, and the coil systems always get coil slots, so
// neither has a template. Needs the program's library and a GUI application
// object (the windows keep fonts).
#include "display/ChartContext.h"
#include "display/SlotWnd.h"
#include "magnetometers/T70Mag.h"
#include "wizard/WizardAnswers.h"

#include <filesystem>
#include <string>
#include <vector>

namespace charttemplates {

// The counter-module configurations; the file names are the ones the wizard
// asks for.
constexpr int kTypes[] = {0, 1, 2, 3, 4, 5};

inline std::vector<std::string> FileNames()
{
    std::vector<std::string> names;
    for (int type : kTypes) {
        names.push_back(ChartTemplateName(type, false));
        names.push_back(ChartTemplateName(type, true));
    }
    return names;
}

class UnitsContext : public CChartContext
{
public:
    explicit UnitsContext(bool feet) : m_feet(feet) {}
    int IsFeetUnit() const override { return m_feet ? 1 : 0; }

private:
    bool m_feet;
};

// One template file; false when it cannot be written.
inline bool WriteTemplate(const std::filesystem::path& path, int type, bool feet)
{
    UnitsContext units(feet);
    SetChartContext(&units);
    bool ok;
    {
        CT70Mag device;
        CSlotWnd chart;
        chart.Attach(&device);
        chart.CreateDefaultSlots(type);
        ok = chart.SaveLayoutFile(path.string());
        chart.Attach(nullptr);
    }
    SetChartContext(nullptr);
    return ok;
}

// Every template into folder; the names of those that failed.
inline std::vector<std::string> WriteAll(const std::filesystem::path& folder)
{
    std::vector<std::string> failed;
    for (int type : kTypes)
        for (bool feet : {false, true}) {
            const std::string name = ChartTemplateName(type, feet);
            if (!WriteTemplate(folder / name, type, feet))
                failed.push_back(name);
        }
    return failed;
}

} // namespace charttemplates
