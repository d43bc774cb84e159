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

#include <filesystem>
#include <string>
#include <vector>

namespace charttemplates {

struct Template
{
    int type;
    const char* base;
};

inline const std::vector<Template>& Templates()
{
    static const std::vector<Template> t = {
        {0, "single_kt7x"}, {1, "single_kt7x_depth"}, {2, "single_kt7x_depth_alt"},
        {3, "double_kt7x"}, {4, "double_kt7x_depth"}, {5, "double_kt7x_depth_alt"},
    };
    return t;
}

inline std::vector<std::string> FileNames()
{
    std::vector<std::string> names;
    for (const Template& t : Templates()) {
        names.push_back(std::string(t.base) + "_m.bin");
        names.push_back(std::string(t.base) + "_f.bin");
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
    for (const Template& t : Templates())
        for (bool feet : {false, true}) {
            const std::string name = std::string(t.base) + (feet ? "_f.bin" : "_m.bin");
            if (!WriteTemplate(folder / name, t.type, feet))
                failed.push_back(name);
        }
    return failed;
}

} // namespace charttemplates
