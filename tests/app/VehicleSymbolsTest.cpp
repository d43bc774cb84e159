/*
 * Checks how an outline of x,y pairs is loaded for a vehicle symbol: from a text file in the given
 * directory if it is there, else from the built-in table. Each test writes the file it needs into
 * a directory of its own and compares the flat list of doubles exactly. A missing file and an
 * empty one are kept apart, as only the first falls back to the built-in outline.
 */
#include "app/VehicleSymbols.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

class VehicleSymbols : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        m_dir = std::filesystem::temp_directory_path() / ("varnok-sym-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    void Write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
    }
    std::filesystem::path m_dir;
};

TEST_F(VehicleSymbols, MissingFileUsesBuiltInOutline)
{
    const auto boat = LoadVehicleOutline(m_dir.string(), VehicleSymbol::Boat);
    ASSERT_EQ(boat.size(), 108u);
    EXPECT_EQ(boat[0], 0);
    EXPECT_EQ(boat[1], 1);
    EXPECT_EQ(boat[106], -0.1);
    EXPECT_EQ(boat[107], 0.8);
    EXPECT_EQ(BuiltInVehicleOutline(VehicleSymbol::Plane).size(), 96u);
    EXPECT_EQ(BuiltInVehicleOutline(VehicleSymbol::Truck).size(), 140u);
    const auto arrow = BuiltInVehicleOutline(VehicleSymbol::NorthArrow);
    ASSERT_EQ(arrow.size(), 36u);
    EXPECT_EQ(arrow[7], 0.4134);
}

TEST_F(VehicleSymbols, FileReplacesOutlineAndLosesUnterminatedLastLine)
{
    // Only lines closed by a newline count: 0.3 0.3 has none and is dropped, which leaves three
    // points, or six values.
    Write("boat.dat", "# comment\r\n0 1\r\n0.5\t-0.5\n-1e-1 2.5\n0.3 0.3");
    const auto boat = LoadVehicleOutline(m_dir.string(), VehicleSymbol::Boat);
    EXPECT_EQ(boat, (std::vector<double>{0, 1, 0.5, -0.5, -0.1, 2.5}));
}

TEST_F(VehicleSymbols, OddPointCountKeepsLastPointWithoutPartner)
{
    Write("plane.dat", "0 0\n1 1\n2 2\n");
    const auto plane = LoadVehicleOutline(m_dir.string(), VehicleSymbol::Plane);
    EXPECT_EQ(plane, (std::vector<double>{0, 0, 1, 1, 2, 2}));
}

TEST_F(VehicleSymbols, LineThatDoesNotScanRepeatsTheLineBeforeOrZero)
{
    // before any line scanned the repeated point is 0,0 (never stray memory)
    Write("truck.dat", "abc\n1 2\nxyz\n3\n0x10 5\ninf 1\n");
    // A number that fails to scan keeps its old value: "3" gives 3,2, "0x10 5" stops at the x and
    // gives 0,2, and "inf 1" changes nothing.
    std::vector<double> out;
    ASSERT_TRUE(ReadVehicleSymbolFile((m_dir / "truck.dat").string(), out));
    EXPECT_EQ(out, (std::vector<double>{0, 0, 1, 2, 1, 2, 3, 2, 0, 2, 0, 2}));
}

TEST_F(VehicleSymbols, EmptyFileGivesEmptyOutline)
{
    Write("north_arrow.dat", "");
    EXPECT_TRUE(LoadVehicleOutline(m_dir.string(), VehicleSymbol::NorthArrow).empty());
}

} // namespace
