// The sample page layouts in resources/ are what the tool writes now, and the
// survey wizard's printer page finds exactly one of them for every counter
// module, unit and use of the interpolator, and each draws its traces.
#include "tools/SamplePages.h"

#include "printlib/PrintTestSupport.h"

#include "platform/Archive.h"
#include "platform/DataFileIndex.h"
#include "platform/File.h"
#include "printlib/MagPageWithDC.h"
#include "printlib/MagSlot.h"
#include "printlib/MagTrace.h"
#include "wizard/WizardAnswers.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
const fs::path kResources = fs::path(VARNOK_SOURCE_DIR) / "resources";

// A missing or unreadable file gives an empty string rather than an error, so a caller has to
// treat empty as absent. Binary mode keeps the bytes as they are on disk, which a byte comparison
// needs.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(SamplePages, FilesInTheRepositoryAreWhatTheToolWrites)
{
    // The process id in the folder name keeps two test runs on one machine from writing into each
    // other's output.
    const fs::path out = fs::temp_directory_path() / ("varnok-pages-" + std::to_string(::getpid()));
    fs::create_directories(out);
    ASSERT_TRUE(samplepages::WriteAll(out).empty());
    for (const std::string& name : samplepages::FileNames()) {
        SCOPED_TRACE(name);
        // An empty shipped file counts as missing. This check comes first, since two unreadable
        // files would otherwise compare as equal.
        const std::string shipped = ReadFile(kResources / name);
        ASSERT_FALSE(shipped.empty()) << "missing: run sample_pages resources";
        // Comparing inside EXPECT_TRUE keeps the contents of both files out of the failure output.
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
            // The list shows only what follows the first colon of the description. With no colon,
            // find returns npos, the added 1 wraps to 0, and the whole text is expected.
            EXPECT_EQ(items[0].text, expected.substr(expected.find(':') + 1));
        }
    EXPECT_TRUE(ListPageLayouts(kResources.string(), 6, 0, 0).empty());
}

TEST(SamplePages, EveryShippedLayoutDrawsEachTraceInItsSlot)
{
    // The counter module's channels over the pages' stored window, a slow wave
    // round a level, so a trace centred on its median crosses its slot.
    const std::string channels = "signal mag depth alt signal1 signal2 mag1 mag2 depth1 depth2 alt1 alt2 grad";
    double t0 = 0;
    ASSERT_TRUE(ParseTimeDate("01/01/27 00:00:00", &t0));
    CTableInterface* table = MakeTable(samplepages::kDevice, channels, t0, t0 + 1200, 1, [](double t) {
        std::vector<double> row;
        // The thirteen levels stand in the order of the thirteen names in channels, so a channel
        // added to one must be added at the same place in the other.
        for (double level : {80, 50000, 20, 5, 80, 75, 50000, 50010, 20, 22, 5, 6, 1})
            row.push_back(level + 2 * std::sin(t / 60 + row.size()));
        return row;
    });
    CInterfaceArray array;
    array.AddInterface(table);
    for (const std::string& name : samplepages::FileNames()) {
        SCOPED_TRACE(name);
        // The image has two pixels for each unit of the 297 x 210 page, which is where the factor
        // 2 in the slot bounds below comes from.
        QImage image(594, 420, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        CMagPageWithDC page(&painter, 297, 210);
        {
            CFile file;
            ASSERT_TRUE(file.Open((kResources / name).string(), CFile::modeRead));
            CArchive ar(&file, CArchive::load, 4096);
            ASSERT_NO_THROW(page.Serialize(ar));
        }
        page.interfaceArray = &array;
        page.drawLogo = 0;
        page.RenderPageForPrint();
        ASSERT_GE(page.slotCount, 2);
        for (int s = 0; s < page.slotCount; ++s) {
            const CMagSlot* slot = page.GetSlot(s);
            for (int g = 0; g < slot->graphCount; ++g) {
                const auto* trace = dynamic_cast<const CMagTrace*>(slot->graphs[g]);
                ASSERT_NE(trace, nullptr);
                SCOPED_TRACE(trace->m_name);
                const QRgb colour = qRgb(trace->m_colour[0], trace->m_colour[1], trace->m_colour[2]);
                int drawn = 0;
                // Starting one pixel inside the top and left edges leaves the slot's border out of
                // the count.
                for (int y = int(slot->top * 2) + 1; y < int(slot->bottom * 2); ++y)
                    for (int x = int(slot->left * 2) + 1; x < int(slot->right * 2); ++x)
                        drawn += image.pixel(x, y) == colour;
                // a curve down the whole slot, not a legend mark
                EXPECT_GT(drawn, slot->bottom - slot->top);
            }
        }
    }
    // The table belongs to this test. It leaves the array before it is deleted, so the array holds
    // no pointer to freed memory.
    array.RemoveDevice(samplepages::kDevice);
    delete table;
}
