// The sample page layouts in resources/ are what the tool writes now, and the
// survey wizard's printer page finds exactly one of them for every counter
// module, unit and use of the interpolator.
#include "tools/SamplePages.h"

#include "wizard/WizardAnswers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
const fs::path kResources = fs::path(VARNOK_SOURCE_DIR) / "resources";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(SamplePages, FilesInTheRepositoryAreWhatTheToolWrites)
{
    const fs::path out = fs::temp_directory_path() / ("varnok-pages-" + std::to_string(::getpid()));
    fs::create_directories(out);
    ASSERT_TRUE(samplepages::WriteAll(out).empty());
    for (const std::string& name : samplepages::FileNames()) {
        SCOPED_TRACE(name);
        const std::string shipped = ReadFile(kResources / name);
        ASSERT_FALSE(shipped.empty()) << "missing: run sample_pages resources";
        EXPECT_TRUE(ReadFile(out / name) == shipped) << "stale: run sample_pages resources";
    }
    fs::remove_all(out);
}

TEST(SamplePages, PrinterPageListsOneSampleForEverySurveyKind)
{
    for (const auto& l : samplepages::Layouts())
        for (const auto& v : samplepages::kVariants) {
            const std::string expected = samplepages::Description(l, v);
            SCOPED_TRACE(expected);
            const auto items = ListPageLayouts(kResources.string(), l.type, v.interpolator, v.feet);
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(fs::path(items[0].path).filename(), samplepages::FileName(l, v));
            EXPECT_EQ(items[0].text, expected.substr(expected.find(':') + 1));
        }
    EXPECT_TRUE(ListPageLayouts(kResources.string(), 6, 0, 0).empty());
}
