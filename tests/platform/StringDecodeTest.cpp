/*
 * Pins how byte strings cross between the core and the GUI. Decoding takes a string as UTF-8 when
 * it is valid and falls back to Windows-1252 for the malformed cases below, while encoding gives
 * UTF-8.
 */
#include "platform/ui/StringDecode.h"

#include <gtest/gtest.h>

TEST(StringDecode, Utf8WhenValidElseWindows1252)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        std::u16string text;
    };
    // The encoded surrogate shows the fallback: ED A0 80 is shaped like a three-byte sequence but
    // would give U+D800, which UTF-8 forbids. Each byte is then read alone, as U+00ED, U+00A0 and
    // the euro sign U+20AC.
    const Case cases[] = {
        {"empty", "", u""},
        {"ascii", "N 45 12.5", u"N 45 12.5"},
        {"utf-8 degree", "45\xC2\xB0", u"45\u00B0"},
        {"1252 degree", "45\xB0 12'", u"45\u00B0 12'"},
        {"utf-8 four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"1252 euro, quotes, trade mark", "\x80\x91\x92\x93\x94\x99", u"\u20AC\u2018\u2019\u201C\u201D\u2122"},
        {"1252 0x82..0x8C", "\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C",
         u"\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152"},
        {"1252 0x8E, 0x95..0x98, 0x9A..0x9F", "\x8E\x95\x96\x97\x98\x9A\x9B\x9C\x9E\x9F",
         u"\u017D\u2022\u2013\u2014\u02DC\u0161\u203A\u0153\u017E\u0178"},
        {"1252 unassigned stay controls", "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
        {"1252 upper half is Latin-1", "\xA0\xC4\xE9\xFF", u"\u00A0\u00C4\u00E9\u00FF"},
        {"broken sequence", "\xC3\x28", u"\u00C3("},
        {"overlong slash", "\xC0\xAF", u"\u00C0\u00AF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u20AC"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u20AC\u20AC"},
        {"cut short", "ab\xE2\x82", u"ab\u00E2\u201A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeCoreText(c.bytes), QString::fromStdU16String(c.text)) << c.what;
}

TEST(StringDecode, GuiTextGoesToTheCoreAsUtf8)
{
    EXPECT_EQ(EncodeCoreText(QString::fromStdU16String(u"Survey \u00B0 \u20AC")), "Survey \xC2\xB0 \xE2\x82\xAC");
    EXPECT_EQ(EncodeCoreText(QString()), "");
    // The round trip keeps the bytes because they are valid UTF-8; a lone B0 would come back as C2
    // B0.
    const std::string bytes = "Line \xC3\xA9t\xC3\xA9";
    EXPECT_EQ(EncodeCoreText(DecodeCoreText(bytes)), bytes);
}
