/*
 * Pins down the exact behaviour of small helpers for reading numbers from free text, splitting
 * fields, sorting and rounding, clipping segments and writing fixed decimals. Much of it concerns
 * edge cases: what is cleared, what is left alone, and what a count means when input runs short.
 * The parsing tests use tables of inputs and results, whereas the number writer is compared with
 * snprintf over a large generated set. The tests share no state and can run in any order.
 */
#include "interpolator/geodesy/NumericHelpers.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

TEST(ParseNumbers, ReadsNumbersBetweenText)
{
    struct Case
    {
        const char* text;
        int count;
        std::vector<double> expected;   // the count values afterwards
        int found;
    };
    // The returned count is of number starts met, not of numbers read well: "--5 7" returns 2
    // although its first value is 0. D and d work as exponent letters, so "1.5D3" is 1500.
    const Case cases[] = {
        {"T=12.5,V=-3e2 mV", 3, {12.5, -300, 0}, 2},
        {"$GPGGA,123519,4807.038,N,01131.000,E", 4, {123519, 4807.038, 1131.0, 0}, 3},
        {"1.5D3 2.5d-1 7E+2", 3, {1500, 0.25, 700}, 3},
        {"0x1A inf nan", 3, {0, 1, 0}, 2},       // "0", then the 1 of "1A"
        {".5 -.25 5.", 3, {0.5, -0.25, 5}, 3},
        {"12e", 2, {12, 0}, 1},                  // an exponent without digits is no exponent
        {"--5 7", 2, {0, 7}, 2},                 // no number at "--5": 0, then the next
        {"no numbers here", 2, {0, 0}, 0},
        {"1 2 3 4", 2, {1, 2}, 2},
        {"", 1, {0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Filling with 99 shows that slots beyond the last number found are set to 0 and not just
        // left as they were.
        std::vector<double> v(c.count, 99.0);
        EXPECT_EQ(ParseNumbers(c.text, v.data(), c.count), c.found);
        for (int i = 0; i < c.count; ++i)
            EXPECT_DOUBLE_EQ(v[i], c.expected[i]) << i;
    }
}

TEST(ParseNumbers, AdvanceContinuesWhereItStopped)
{
    const char* text = "A 1.5 B 2.5 C 3.5";
    const char* pos = text;
    double v[3] = {9, 9, 9};
    EXPECT_EQ(ParseNumbersAdvance(pos, v, 2), 2);
    EXPECT_EQ(v[0], 1.5);
    EXPECT_EQ(v[1], 2.5);
    ASSERT_NE(pos, nullptr);
    // The position stops directly behind the last character used, before the blank, so a following
    // call can go on from there.
    EXPECT_STREQ(pos, " C 3.5");
    EXPECT_EQ(ParseNumbersAdvance(pos, v + 2, 1), 1);
    EXPECT_EQ(v[2], 3.5);
    EXPECT_STREQ(pos, "");
    // Running out of numbers turns the position into null, and the call after that must accept
    // this null and return 0. A loop can therefore end on either sign.
    EXPECT_EQ(ParseNumbersAdvance(pos, v, 1), 0);   // ran out of number starts
    EXPECT_EQ(pos, nullptr);
    // ParseNumbers zeroes unfilled slots, but this variant keeps the old contents, so callers must
    // look at the count before using them.
    EXPECT_EQ(v[0], 1.5);                           // not cleared
    EXPECT_EQ(ParseNumbersAdvance(pos, v, 1), 0);
}

TEST(GetNthNumber, CountsNumbersWithTheLetterRule)
{
    struct Case
    {
        const char* text;
        int n;
        double expected;
    };
    // A result of 0 is ambiguous: it comes back for n beyond the last number, for n = 0 and for a
    // start that does not read as a number, as well as for a real zero.
    const Case cases[] = {
        {"1.5 2.5 3.5", 3, 3.5},
        {"1.5 2.5 3.5", 1, 1.5},
        {"1.5 2.5 3.5", 4, 0},
        {"Depth 12.3 Temp 4.5", 2, 0},     // the e of "Temp" starts the second number
        {"Depth 12.3 Temp 4.5", 1, 12.3},
        {"Depth 12.3 Temp 4.5", 3, 0},     // a letter start does not move on: still the e
        {"x 1 +7", 2, 7},                  // a plus sign starts a number
        {"1e5 7", 2, 0},                   // the exponent stops the skip
        {"", 1, 0},
        {"5", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(GetNthNumber(c.text, c.n), c.expected) << c.text << " n=" << c.n;
}

TEST(SplitFields, FieldStartsWithoutEmptyFields)
{
    const char* text = ",,a,,b";
    const char* starts[5];
    // Runs of separators count as one and leading ones are ignored, so the return value is the
    // number of non-empty fields. In ",,a,,b" these begin at offsets 2 and 5.
    EXPECT_EQ(SplitFields(text, starts, 5, ','), 2);
    // The results point into the caller's text, which is not cut up: a field runs on into the rest
    // of the line, and the pointers are good only as long as the text is.
    EXPECT_EQ(starts[0], text + 2);
    EXPECT_EQ(starts[1], text + 5);
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(starts[i], nullptr);

    const char* line = "12 34  56 78";
    // With room for 3 starts the fourth field is dropped, and the return value does not reveal it.
    // The double blank puts the third field at offset 7.
    EXPECT_EQ(SplitFields(line, starts, 3, ' '), 3);
    EXPECT_EQ(starts[0], line);
    EXPECT_EQ(starts[2], line + 7);
    EXPECT_EQ(SplitFields("", starts, 5, ','), 0);
    // The array still held pointers from the call before, so this shows that empty input clears
    // them.
    EXPECT_EQ(starts[0], nullptr);
    EXPECT_EQ(SplitFields(",,,", starts, 5, ','), 0);
}

TEST(Floats, SortMedianAndRounding)
{
    float a[] = {3, 1, 2};
    float m = -1;
    MedianOfFloats(a, 3, m);
    EXPECT_EQ(m, 2.0f);
    // The median is found by sorting the caller's array in place, so the original order is lost.
    EXPECT_EQ(a[0], 1.0f);
    EXPECT_EQ(a[2], 3.0f);
    float b[] = {4, 1, 3, 2};
    MedianOfFloats(b, 4, m);
    // An even count takes the mean of the middle two: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5.
    EXPECT_EQ(m, 2.5f);
    float one[] = {7};
    MedianOfFloats(one, 1, m);
    EXPECT_EQ(m, 7.0f);
    // A count of 0 must leave the result alone; m still holds the 7 of the previous call.
    MedianOfFloats(one, 0, m);
    EXPECT_EQ(m, 7.0f);
    float c[] = {5, -1, 5, 0, -3, 2, 2};
    SortFloats(c, 7);
    EXPECT_TRUE(std::is_sorted(std::begin(c), std::end(c)));

    // Exact halves go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. Values just beside a
    // half round to the nearest.
    const std::pair<double, int> rounding[] = {
        {2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.0, 0}, {0.5, 0}, {1.5, 2},
        {2.4999999, 2}, {2.5000001, 3}, {-0.7, -1}, {-1.2, -1}, {1e6 + 0.5, 1000000},
    };
    for (auto [v, r] : rounding)
        EXPECT_EQ(RoundHalfEven(v), r) << v;
}

TEST(Segments, IntersectionAndClipping)
{
    double x, y;
    EXPECT_EQ(SegmentIntersection(0, 0, 10, 10, 0, 10, 10, 0, x, y), 1);
    EXPECT_DOUBLE_EQ(x, 5);
    EXPECT_DOUBLE_EQ(y, 5);
    EXPECT_EQ(SegmentIntersection(0, 0, 10, 0, 0, 1, 10, 1, x, y), 0);    // parallel
    EXPECT_EQ(SegmentIntersection(0, 0, 1, 1, 2, 0, 0, 2, x, y), 1);      // touching at the end
    EXPECT_EQ(SegmentIntersection(0, 0, 0.9, 0.9, 2, 0, 0, 2, x, y), 0);  // short of it

    struct Case
    {
        double x0, y0, x1, y1;
        int result;
        double rx0, ry0, rx1, ry1;
    };
    // Result 0 means no stretch lies inside and 1 that the whole segment does, both leaving the
    // ends as given. Result 2 means one end was cut and 3 that both were. The direction is kept,
    // and a segment leaving from the border shrinks to a point but still returns 2.
    const Case cases[] = {
        {-5, 5, 5, 5, 2, 0, 5, 5, 5},
        {5, 5, -5, 5, 2, 5, 5, 0, 5},
        {-5, 5, 15, 5, 3, 0, 5, 10, 5},
        {-5, 15, 15, 15, 0, -5, 15, 15, 15},
        {2, 2, 8, 8, 1, 2, 2, 8, 8},
        {-5, -5, 15, 15, 3, 0, 0, 10, 10},    // through two corners
        {-5, 5, 5, -5, 0, -5, 5, 5, -5},      // touching one corner only
        {0, 5, 15, 5, 2, 0, 5, 10, 5},        // an end on the border crossing the inside
        {0, 5, -5, 5, 2, 0, 5, 0, 5},         // an end on the border leaving outwards
    };
    for (const Case& c : cases) {
        // The ends are replaced in place, so after a result of 0 the arrays still hold points
        // outside the rectangle.
        double xs[2] = {c.x0, c.x1}, ys[2] = {c.y0, c.y1};
        EXPECT_EQ(ClipSegmentToRect(0, 0, 10, 10, xs, ys), c.result)
            << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
        EXPECT_DOUBLE_EQ(xs[0], c.rx0);
        EXPECT_DOUBLE_EQ(ys[0], c.ry0);
        EXPECT_DOUBLE_EQ(xs[1], c.rx1);
        EXPECT_DOUBLE_EQ(ys[1], c.ry1);
    }
}

TEST(AppendFixedNumber, WritesWhatPrintfWritesToTheByte)
{
    // The blank in the format is part of what AppendFixedNumber must write. The longest value,
    // 1e300 with 7 decimals, needs about 310 characters and fits the buffer.
    auto printf = [](double v, int precision) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f ", precision, v);
        return std::string(buf);
    };
    // Signs matter too: -1e-7 with 3 decimals must come out as "-0.000". The value
    // 4503599627370495.5 lies just below 2^52, from where on doubles have no fraction.
    std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.0005, 1.0005, 0.125, 0.375, 1e-300, -1e-7,
                                  0.00000005, 49815.3, -99999999.0, 99999999.9999999, 4503599627370495.5,
                                  9.0e15, 1e17, -1e20, 1e300, 563967.4235, 0.1 + 0.2, 12.345, 2.675,
                                  std::nextafter(0.5, 0.0), std::nextafter(1.0005, 2.0), INFINITY, -INFINITY, NAN};
    // Halves at every place the rows use, and their neighbours, where rounding is decided.
    for (int k = -3000; k <= 3000; ++k)
        for (double scale : {2e1, 2e2, 2e3, 2e6, 2e7})
            for (double v : {k / scale + 1000.0, k / scale, (k + 0.5) / scale * 1e4})
                values.insert(values.end(), {v, std::nextafter(v, 1e300), std::nextafter(v, -1e300)});
    // The fixed seed repeats the same numbers on each run. It must not be 0, since shifting and
    // xoring would then yield 0 for ever.
    std::uint64_t seed = 88172645463325252ull;
    for (int i = 0; i < 200000; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        double v;
        std::memcpy(&v, &seed, sizeof v);
        // The random bits are taken as a double, which spreads the values over many magnitudes.
        // Infinities, NaNs and sizes from 1e18 up are replaced by a number below 1e7 with four
        // decimals: a remainder of 12345678901 becomes 1234567.8901.
        values.push_back(std::isfinite(v) && std::fabs(v) < 1e18 ? v : static_cast<double>(seed % 100000000000ull) / 1e4);
    }
    for (double v : values)
        for (int precision : {0, 2, 3, 6, 7}) {
            // The leading "x" proves that text already in the string is kept.
            std::string text = "x";
            AppendFixedNumber(text, v, precision);
            ASSERT_EQ(text, "x" + printf(v, precision)) << v << " at " << precision;
        }
}
