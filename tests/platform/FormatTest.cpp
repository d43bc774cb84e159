#include "platform/Format.h"

#include <gtest/gtest.h>

TEST(Format, TextOfAnyLengthIsKeptWhole)
{
    EXPECT_EQ(Format("%d %.2lf|%s", 7, 1.005, "x"), "7 1.00|x");
    EXPECT_EQ(Format("%s", ""), "");
    // Longer than any fixed buffer the callers had (256, 512, a data line).
    const std::string alias(5000, 'A');
    const std::string text = Format("device %s alias %s end", alias.c_str(), "B");
    EXPECT_EQ(text, "device " + alias + " alias B end");
    EXPECT_EQ(Format("%255s", "z").size(), 255u);
    EXPECT_EQ(Format("%256s", "z").size(), 256u);
}
