/*
 * Exercises parallel port access without hardware: the node lookup reads a made-up folder tree,
 * and the port calls land on a simulated port handed out by an installed opener. That opener
 * outlives the calls that use it, so the test that sets it also clears it. The simulated port
 * records writes, latches the data byte when the strobe bit falls, and plays back status values.
 */
#include "platform/ParallelPort.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

TEST(ParallelPort, PpdevNodeIsFoundByTheBaseAddressTheKernelReports)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const auto port = [&](const char* name, const char* addresses) {
        std::filesystem::create_directories(root + "/" + name);
        std::ofstream(root + "/" + name + "/base-addr") << addresses;
    };
    port("parport0", "888\t1912\n");
    port("parport1", "632\t1656\n");
    // 956 is 0x3BC, so the address does match, yet a folder named "default" must give no node.
    port("default", "956\n");
    EXPECT_EQ(FindPpdevNode(0x378, root), "/dev/parport0");
    EXPECT_EQ(FindPpdevNode(0x278, root), "/dev/parport1");
    EXPECT_EQ(FindPpdevNode(0x3BC, root), "");
    EXPECT_EQ(FindPpdevNode(0x378, root + "/missing"), "");
}

TEST(ParallelPort, PortKitOpensThroughTheInstalledOpenerAndRefusesMissingPorts)
{
    auto sim = std::make_shared<CSimParallelPort>();
    int asked = -1;
    SetParallelPortOpener([&](int base) -> std::shared_ptr<IParallelPort> {
        asked = base;
        return base == 0x378 ? sim : nullptr;
    });
    EXPECT_EQ(HwNewPortRange(0x278, 8), nullptr);
    HWPORT port = HwNewPortRange(0x378, 8);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(asked, 0x378);
    HwOutp(port, 0, 0x41);
    HwOutp(port, 2, 0x11);
    HwOutp(port, 2, 0x11); // still set: no edge
    HwOutp(port, 2, 0x10); // strobe released: the printer latches 0x41
    HwOutp(port, 0, 0x42);
    EXPECT_EQ(HwInp(port, 0), 0x42);
    EXPECT_EQ(HwInp(port, 2), 0x10);
    EXPECT_EQ(sim->Strobed(), std::vector<std::uint8_t>{0x41});
    // Counts each HwOutp on the port, the repeated 0x11 included; 0x42 is written but not strobed.
    EXPECT_EQ(sim->Writes().size(), 5u);
    HwDeletePort(port);
    // The opener refers to the locals sim and asked, so it must be removed before they go.
    SetParallelPortOpener(nullptr);

    // Without an opener the real ports are asked; nothing sits at this address.
    EXPECT_EQ(HwNewPortRange(0x1230, 8), nullptr);
    EXPECT_EQ(HwInp(nullptr, 1), 0xFF);
    HwOutp(nullptr, 0, 1);
}

TEST(ParallelPort, StatusReadsFollowTheScriptThenTheSteadyValue)
{
    CSimParallelPort sim;
    sim.SetStatus(0x90);
    // Each pair is a value and its number of reads: 0x10 twice, 0x00 skipped for its zero count,
    // 0x30 once, then the steady 0x90.
    sim.ScriptStatus({{0x10, 2}, {0x00, 0}, {0x30, 1}});
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i)
        seen.push_back(sim.Inp(1));
    EXPECT_EQ(seen, (std::vector<int>{0x10, 0x10, 0x30, 0x90, 0x90}));
    EXPECT_EQ(sim.StatusReads(), 5);
}
