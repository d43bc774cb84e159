/*
 * Checks how clients join and leave a device and how they turn queued lines into samples. A client
 * gets its index on attaching; Detach, deletion or removal by index takes it out of the device's
 * list, and the clients behind it move down. Input is queued per client, and each ProcessData call
 * moves at most one line into the ring it is given. The last test sets a thread that keeps
 * attaching and leaving against a walk of the list, with the device mutex between them.
 */
#include "DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

TEST(DeviceClient, AttachAndDetachRenumber)
{
    CTestDevice dev;
    auto* a = new CDeviceClient;
    auto* b = new CDeviceClient;
    auto* c = new CDeviceClient;
    for (CDeviceClient* x : {a, b, c})
        EXPECT_EQ(x->Attach(&dev), 1);
    EXPECT_EQ(a->GetIndex(), 0);
    EXPECT_EQ(b->GetIndex(), 1);
    EXPECT_EQ(c->GetIndex(), 2);
    EXPECT_EQ(a->GetVersion(), 1);

    // Deleting an attached client takes it off the list, so c moves from index 2 to 1 and index 2
    // has no client left.
    delete b;
    ASSERT_EQ(dev.GetClientCount(), 2);
    EXPECT_EQ(dev.GetClient(0), a);
    EXPECT_EQ(dev.GetClient(1), c);
    EXPECT_EQ(c->GetIndex(), 1);
    EXPECT_EQ(dev.GetClient(2), nullptr);

    // Detached once: a second detach finds nothing and keeps the device.
    EXPECT_EQ(a->Detach(), 1);
    EXPECT_EQ(a->Detach(), 0);
    EXPECT_EQ(a->GetDevice(), &dev);
    EXPECT_EQ(c->GetIndex(), 0);
    // This client already left the list through Detach, so its deletion must not lower the count
    // again.
    delete a;
    EXPECT_EQ(dev.GetClientCount(), 1);
    EXPECT_EQ(dev.RemoveClients(), 1);
    EXPECT_EQ(dev.GetClientCount(), 0);
}

TEST(DeviceClient, UnattachedClients)
{
    CDeviceClient loose;
    EXPECT_EQ(loose.Attach(nullptr), 0);
    EXPECT_EQ(loose.GetDevice(), nullptr);
    EXPECT_EQ(loose.Detach(), 0);
    std::string line;
    double t = 0;
    EXPECT_EQ(loose.ReadString(line, &t), 0);
    EXPECT_EQ(loose.ProcessData(nullptr), 0);

    CTestClient reader;
    CSampleRing ring;
    EXPECT_EQ(reader.ProcessData(&ring), -10);
}

TEST(DeviceClient, EachClientReadsEveryLineAtItsOwnPace)
{
    CTestDevice dev;
    auto* fast = static_cast<CTestClient*>(dev.CreateDeviceClient(0));
    auto* slow = static_cast<CTestClient*>(dev.CreateDeviceClient(0));
    for (CTestClient* c : {fast, slow}) {
        c->Feed("1 2", 1000);
        c->Feed("3 4", 2000);
    }
    CSampleRing a, b;
    ASSERT_EQ(a.Allocate(4, 2), 4);
    ASSERT_EQ(b.Allocate(4, 2), 4);
    // Two queued lines take two calls, and a third finds nothing and returns 0. The slow client
    // still has "3 4" waiting, so its latest record comes from "1 2".
    EXPECT_EQ(fast->ProcessData(&a), 1);
    EXPECT_EQ(fast->ProcessData(&a), 1);
    EXPECT_EQ(fast->ProcessData(&a), 0);
    EXPECT_EQ(slow->ProcessData(&b), 1);
    EXPECT_EQ(a.GetCount(), 2);
    EXPECT_EQ(b.GetCount(), 1);
    int i;
    EXPECT_EQ(b.GetLatest(i)->values[1], 2);
    // The device deletes what is still attached.
}

TEST(DeviceClient, AttachWaitsForAWalkOfTheClientList)
{
    // A thread that walks the clients under the device mutex (the master
    // clock's poll) sees the list stand still while clients attach.
    // Leaving by its own detach or taken out by index, alike.
    for (const bool byIndex : {false, true}) {
        CTestDevice dev;
        std::atomic<bool> done{false};
        std::atomic<int> changed{0};
        std::thread attacher([&] {
            while (!done) {
                CDeviceClient client;
                client.Attach(&dev);
                if (byIndex)
                    dev.RemoveClientAt(client.GetIndex());
            } // detaches
        });
        for (int walk = 0; walk < 50; ++walk) {
            // The count is read twice under one hold of the mutex, 200 microseconds apart. A
            // client that came or went without waiting for the mutex would show as a difference.
            std::lock_guard lock(dev.GetMutex());
            const int before = dev.GetClientCount();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (dev.GetClientCount() != before)
                ++changed;
        }
        done = true;
        attacher.join();
        EXPECT_EQ(changed, 0) << byIndex;
        EXPECT_EQ(dev.GetClientCount(), 0);
    }
}
