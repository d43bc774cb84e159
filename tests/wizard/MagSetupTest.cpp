/*
 * Checks the text and the counter tables that set up a TX90 for a system type. The command line is
 * compared whole and then split into arguments. The tables are filled for a type and compared with
 * themselves, first intact and then with one value changed.
 */
#include "wizard/MagSetup.h"

#include <gtest/gtest.h>

TEST(MagSetup, CommandLineCarriesTheListIndexesAndTheCounters)
{
    // List index 6 gives baud rate 5 and index 7 gives 6, one less each time. The cycle time is
    // multiplied by 100, so 0.1 becomes 10 and 2.5 becomes 250.
    const std::string line = BuildTx90CommandLine(2, 6, 0.1, 0);
    EXPECT_EQ(line, "TX90cfg.exe TX90 Port 2 Format 0 CurrentBaudRate 5 NewBaudRate 5 AutoClose 1 CycleTime 10"
                    " Counter0 1 Counter1 Counter2 Counter3 Counter4 Counter5 Counter6 Counter 7 TCP 0");
    EXPECT_EQ(BuildTx90CommandLine(0, 7, 2.5, 5),
              "TX90cfg.exe TX90 Port 0 Format 0 CurrentBaudRate 6 NewBaudRate 6 AutoClose 1 CycleTime 250"
              " Counter0 1 2 3 Counter1 1 2 3 Counter2 Counter3 Counter4 Counter5 Counter6 Counter 7 TCP 0");
    // Only T7x systems get a counter assignment.
    EXPECT_EQ(BuildTx90CommandLine(2, 6, 1.0, 6),
              "TX90cfg.exe TX90 Port 2 Format 0 CurrentBaudRate 5 NewBaudRate 5 AutoClose 1 CycleTime 100");

    // One argument a word, the program left out; "Counter 7" stays two words.
    const std::vector<std::string> args = Tx90CommandArguments(line);
    // The check below steps back four elements from the end, which needs at least four.
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args.front(), "TX90");
    EXPECT_EQ((std::vector<std::string>(args.end() - 4, args.end())),
              (std::vector<std::string>{"Counter", "7", "TCP", "0"}));
}

TEST(MagSetup, ExpectedTablesAgreeOnlyWithWhatTheTypeAsks)
{
    struct Case
    {
        int t, total, channels, second;
    };
    // Over types 0 to 5 the channels are t % 3 + 1 and the second counter is t / 3. Type 4 thus
    // has two channels on each of two counters.
    const Case cases[] = {{0, 1, 1, 0}, {1, 1, 2, 0}, {2, 1, 3, 0}, {3, 2, 1, 1}, {4, 2, 2, 1}, {5, 2, 3, 1}};
    for (const Case& c : cases) {
        T70CounterRow rows[T70_ROWS];
        EXPECT_EQ(FillExpectedTx90Table(c.t, rows), c.total) << c.t;
        EXPECT_EQ(rows[0].enabled, 1);
        EXPECT_EQ(rows[0].channelCount, c.channels);
        EXPECT_EQ(rows[0].selected[c.channels - 1], 1);
        EXPECT_EQ(rows[1].enabled, c.second);
        EXPECT_TRUE(Tx90TableMatches(c.t, c.total, rows)) << c.t;
        EXPECT_FALSE(Tx90TableMatches(c.t, c.total + 1, rows)) << c.t;
        // Picks a count that differs from the expected one: 1 becomes 2, while 2 and 3 become 1.
        rows[0].channelCount = c.channels == 1 ? 2 : 1;
        EXPECT_FALSE(Tx90TableMatches(c.t, c.total, rows)) << c.t;
    }
    // The second counter counts for two magnetometers only.
    T70CounterRow rows[T70_ROWS];
    FillExpectedTx90Table(4, rows);
    rows[1].channelCount = 1;
    EXPECT_FALSE(Tx90TableMatches(4, 2, rows));
    // Refilling for type 1 replaces the changed table. With a total of one, an enabled second row
    // is ignored.
    FillExpectedTx90Table(1, rows);
    rows[1].enabled = 1;
    EXPECT_TRUE(Tx90TableMatches(1, 1, rows));
    // Type 6 has no expected table, so even rows that just matched type 1 are refused.
    EXPECT_FALSE(Tx90TableMatches(6, 1, rows));
}
