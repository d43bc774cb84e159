/*
 * Checks a table of named double values: a lookup returns 0 and fills its output, or returns -1
 * for an unknown name and leaves the output alone. The tests cover plain use, a write that meets a
 * held name lock, and lookups beside a stream of new names. The threaded tests signal through
 * atomic flags and join their thread before the table goes away.
 */
#include "devices/CurrentDataValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(CurrentDataValues, UnknownStoredAndCleared)
{
    CCurrentDataValues table;
    double v = 42;
    EXPECT_EQ(table.GetValue("[M1][1]", v), -1);
    EXPECT_EQ(v, 42);

    table.SetValues({"[M1][1]", "[M1][2]"}, {1.5, -2.5});
    EXPECT_EQ(table.GetValue("[M1][1]", v), 0);
    EXPECT_EQ(v, 1.5);
    EXPECT_EQ(table.GetValue("[M1][2]", v), 0);
    EXPECT_EQ(v, -2.5);
    // Names are exact byte strings.
    EXPECT_EQ(table.GetValue("[m1][1]", v), -1);

    table.SetValues({"[M1][1]"}, {9.0});
    EXPECT_EQ(table.GetValue("[M1][1]", v), 0);
    EXPECT_EQ(v, 9.0);

    table.SetValues({}, {});
    table.SetValues({"[A]", "[B]"}, {7.0}); // only paired entries count
    EXPECT_EQ(table.GetValue("[A]", v), 0);
    EXPECT_EQ(table.GetValue("[B]", v), -1);

    table.Clear();
    EXPECT_EQ(table.GetValue("[M1][1]", v), -1);
    EXPECT_EQ(table.GetValue("[A]", v), -1);
}

TEST(CurrentDataValues, BusyNameKeepsItsValueOthersTakeTheirs)
{
    CCurrentDataValues table;
    table.SetValues({"A", "B", "C"}, {0.0, 20.0, 0.0});
    auto lockB = table.GetNameLock("B");
    ASSERT_TRUE(lockB);

    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        lockB->lock();
        held = true;
        while (!done)
            std::this_thread::yield();
        lockB->unlock();
    });
    // Without this wait the read below could run before the lock is taken and succeed.
    while (!held)
        std::this_thread::yield();

    double v = 0;
    EXPECT_EQ(table.GetValue("B", v), -1); // a reader waits 100 ms only
    // The other thread still holds B's lock, so this write sets A and C and skips B, which stays
    // at 20.0.
    table.SetValues({"A", "B", "C"}, {1.0, 2.0, 3.0});
    done = true;
    holder.join();

    EXPECT_EQ(table.GetValue("A", v), 0);
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(table.GetValue("B", v), 0);
    EXPECT_EQ(v, 20.0);
    EXPECT_EQ(table.GetValue("C", v), 0);
    EXPECT_EQ(v, 3.0);
}

TEST(CurrentDataValues, NewNamesWhileOthersRead)
{
    CCurrentDataValues table;
    table.SetValues({"fixed"}, {1.0});
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            double v = 0;
            if (table.GetValue("fixed", v) != 0 || v != 1.0)
                ++bad;
        }
    });
    // Each pass adds one name, ending with [D1999][1] = 1999, while the reader expects "fixed" to
    // stay 1.0.
    for (int i = 0; i < 2000; ++i)
        table.SetValues({"[D" + std::to_string(i) + "][1]"}, {double(i)});
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    double v = 0;
    EXPECT_EQ(table.GetValue("[D1999][1]", v), 0);
    EXPECT_EQ(v, 1999.0);
}
