// The shared colour palette, its ranks and where the pop-up opens.
#include "display/controls/ColorBtn.h"

#include <gtest/gtest.h>

TEST(ColorPalette, RanksAndCustomColours)
{
    ResetPalette();
    EXPECT_EQ(GetPaletteRank(10), 20); // RGB(255,251,240) is the least recent
    // A colour already in the palette replaces nothing.
    const COLORREF red = 0x0000FF;
    const int at = ChooseCustomColor(red);
    EXPECT_EQ(at, 13);
    EXPECT_EQ(GetPaletteRank(13), 1);
    EXPECT_EQ(GetPaletteColor(10), static_cast<COLORREF>(255 | (251 << 8) | (240 << 16)));
    // New colours replace the entry of rank 20 in turn.
    const int first = ChooseCustomColor(0x123456);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(GetPaletteColor(10), 0x123456u);
    EXPECT_EQ(GetPaletteRank(10), 1);
    const int second = ChooseCustomColor(0x654321);
    EXPECT_NE(second, 10);
    EXPECT_EQ(GetPaletteColor(second), 0x654321u);
    EXPECT_EQ(GetPaletteRank(10), 2);
    // Ranks stay a permutation of 1..20.
    std::vector<int> ranks;
    for (int i = 0; i < 20; ++i)
        ranks.push_back(GetPaletteRank(i));
    std::sort(ranks.begin(), ranks.end());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ranks[i], i + 1);
    ResetPalette();
}

TEST(ColorPalette, PopupPlacement)
{
    const QRect screen(0, 0, 1000, 800);
    const QSize popup(100, 120);
    EXPECT_EQ(PlacePalettePopup(QRect(50, 100, 80, 20), popup, screen), QPoint(50, 120));
    EXPECT_EQ(PlacePalettePopup(QRect(50, 760, 80, 20), popup, screen), QPoint(50, 640)); // above
    EXPECT_EQ(PlacePalettePopup(QRect(950, 100, 40, 20), popup, screen), QPoint(900, 120));
}
