// The survey wizard's chart layout templates in resources/ are what the tool
// writes now, and each reads back into a chart in its own length unit.
#include "tools/ChartTemplates.h"

#include "display/Slot.h"
#include "display/Trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
const fs::path kWizard = fs::path(VARNOK_SOURCE_DIR) / "resources" / "wizard";

// Reads bytes unchanged. A file that can't be opened gives an empty string, which the test below
// reports as missing.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// Writes a fresh set into a temporary folder and compares it byte for byte with the shipped one,
// so a change to the writer needs the shipped files written again.
TEST(ChartTemplates, FilesInTheRepositoryAreWhatTheToolWrites)
{
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path out = fs::temp_directory_path() / ("varnok-templates-" + std::to_string(::getpid()));
    fs::create_directories(out);
    EXPECT_TRUE(charttemplates::WriteAll(out).empty());
    for (const std::string& name : charttemplates::FileNames()) {
        SCOPED_TRACE(name);
        const std::string shipped = ReadFile(kWizard / name);
        ASSERT_FALSE(shipped.empty()) << "missing: run chart_templates resources/wizard";
        // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not both
        // files.
        EXPECT_TRUE(ReadFile(out / name) == shipped) << "stale: run chart_templates resources/wizard";
    }
    fs::remove_all(out);
}

// Depth traces carry the template's unit; "[3]+[4]" fish sums keep theirs.
TEST(ChartTemplates, EachTemplateLoadsWithItsSlotsAndLengthUnit)
{
    for (int type : charttemplates::kTypes)
        for (const char* unit : {"m", "f"}) {
            // The second argument picks the feet variant: false for "m", true for "f".
            const std::string name = ChartTemplateName(type, *unit == 'f');
            SCOPED_TRACE(name);
            CSlotWnd chart;
            ASSERT_EQ(chart.LoadLayoutFile((kWizard / name).string()), 1);
            EXPECT_GT(chart.GetSlotCount(), 1);
            // Only these two types must have a depth slot; the others just have to load with more
            // than one slot.
            if (type == 1 || type == 4) {
                bool depth = false;
                for (int s = 0; s < chart.GetSlotCount(); ++s)
                    if (chart.GetSlot(s)->GetName().find("Depth") != std::string::npos) {
                        depth = true;
                        ASSERT_GT(chart.GetSlot(s)->GetTraceCount(), 0);
                        EXPECT_EQ(chart.GetSlot(s)->GetTrace(0)->GetUnits(), unit);
                    }
                // Fails when no slot name contains "Depth", as the unit check in the loop would
                // then never have run.
                EXPECT_TRUE(depth);
            }
        }
}
