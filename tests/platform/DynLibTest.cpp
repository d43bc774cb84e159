/*
 * Checks that library names written for Windows lead to Linux shared objects. MapLibraryName is
 * compared as plain text, while LoadLibrary and CPcreDynWrapper go through a real load, so the
 * PCRE2 library must be installed for these tests to pass.
 */
#include "platform/DynLib.h"
#include "platform/Paths.h"
#include "instruments/configurable/PcreDynWrapper.h"

#include <gtest/gtest.h>

namespace {

TEST(DynLib, WindowsNamesMapToLinuxFiles)
{
    const std::string prog = GetProgramFolder();
    EXPECT_EQ(MapLibraryName("Ostrix.dll"), prog + "/libostrix.so");
    EXPECT_EQ(MapLibraryName("OSTRIX.DLL"), prog + "/libostrix.so");
    EXPECT_EQ(MapLibraryName("pcre.dll"), "libpcre2-8.so.0");
    EXPECT_EQ(MapLibraryName("C:\\Program Files\\Varnok\\gdal18.dll"), "libgdal.so.32");
    EXPECT_EQ(MapLibraryName("cdrvxd32.dll"), prog + "/libcdrvxd32.so");
    // A Linux folder in the name is kept and only the file part changes; the Windows folder in the
    // gdal18.dll case is dropped.
    EXPECT_EQ(MapLibraryName("/opt/varnok/kalvprnt.dll"), "/opt/varnok/libkalvprnt.so");
    EXPECT_EQ(MapLibraryName("Other.DLL"), prog + "/libother.so");
}

TEST(DynLib, LoadBindAndMissingLibrary)
{
    HMODULE h = LoadLibrary("pcre.dll");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(GetProcAddress(h, "pcre2_compile_8"), nullptr);
    EXPECT_EQ(GetProcAddress(h, "no_such_export"), nullptr);
    EXPECT_TRUE(FreeLibrary(h));

    EXPECT_EQ(LoadLibrary("/nonexistent/folder/kalvprnt.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(DynLib, RegularExpressionBinding)
{
    CPcreDynWrapper pcre;
    EXPECT_EQ(pcre.Load("pcre.dll"), 1);
    EXPECT_TRUE(pcre.IsLoaded());
    EXPECT_NE(pcre.GetEntries().compile, nullptr);

    CPcreDynWrapper missing;
    // A failed load gives -1, not 0, and leaves the wrapper unloaded.
    EXPECT_EQ(missing.Load("/nonexistent/pcre_missing.dll"), -1);
    EXPECT_FALSE(missing.IsLoaded());
}

} // namespace
