// The sample page layouts shipped beside the program read back as pages with
// the slots and description they were written with.
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"

#include "platform/Archive.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// A failed ASSERT ends the whole test, so later files in the folder go unchecked; the trace in the
// loop names the file at fault.
TEST(SamplePages, EveryShippedLayoutLoadsAsAPage)
{
    namespace fs = std::filesystem;
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(VARNOK_SOURCE_DIR) / "resources")) {
        if (entry.path().extension() != ".page")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++pages;
        CFile file;
        ASSERT_TRUE(file.Open(entry.path().string(), CFile::modeRead));
        // Starts as a 100 by 100 page, so the width of 297 expected below has to come from the
        // file.
        CMagPage page(100, 100);
        CArchive ar(&file, CArchive::load, 4096);
        ASSERT_NO_THROW(page.Serialize(ar));
        const std::string name = page.layoutName;
        EXPECT_NE(name.find(':'), std::string::npos);
        // Holds both ways: "_feet" in the file name needs "feet" in the layout name, and neither
        // may have it alone.
        EXPECT_EQ(name.find("feet") != std::string::npos,
                  entry.path().stem().string().find("_feet") != std::string::npos);
        EXPECT_DOUBLE_EQ(page.paperWidth, 297.0);
        ASSERT_GE(page.slotCount, 2);
        for (int s = 0; s < page.slotCount; ++s)
            EXPECT_GT(page.GetSlot(s)->graphCount, 0);
    }
    // Without this, a folder with no .page files would pass unchecked.
    EXPECT_GT(pages, 0);
}
