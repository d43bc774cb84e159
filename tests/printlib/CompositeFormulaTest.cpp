/*
 * Checks CCompositeFormula from text to resampled series. Parse turns a text such as
 * [mag][mag1]-[mag][mag2] into devices, channels, coefficients and a constant; Feed then points
 * the formula at one sample series per term, and Resample combines them on an even time step over
 * the range they share. Parse has to come first and Feed before each Resample on new data, since
 * the formula is handed bare pointers to the samples. Other cases cover bad steps, repeated use,
 * copies and random texts.
 */
#include "printlib/CompositeFormula.h"
#include "printlib/PageTime.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// One term's samples, as the interface array hands them over.
struct Term
{
    std::vector<double> times, values;
};

// Each time is computed from the index, so rounding errors do not add up, and the 1e-9 allowance
// lets the last time in: 0 to 20 by 2 gives 11 samples.
Term Sampled(double first, double last, double step, double (*f)(double))
{
    Term t;
    for (int i = 0; first + i * step <= last + 1e-9; ++i) {
        t.times.push_back(first + i * step);
        t.values.push_back(f(first + i * step));
    }
    return t;
}

// The formula gets pointers into the terms' vectors, so the terms must stay alive and unchanged in
// size until Resample has run. Terms go in the order of the channels in the parsed text. A term
// without samples is passed as count 0 and null.
void Feed(CCompositeFormula& f, std::vector<Term>& terms)
{
    f.m_termCounts.clear();
    f.m_termTimes.clear();
    f.m_termValues.clear();
    for (Term& t : terms) {
        f.m_termCounts.push_back(static_cast<int>(t.times.size()));
        f.m_termTimes.push_back(t.times.empty() ? nullptr : t.times.data());
        f.m_termValues.push_back(t.values.empty() ? nullptr : t.values.data());
    }
}

} // namespace

TEST(CompositeFormula, ParseTable)
{
    struct Case
    {
        const char* text;
        int result;
        std::vector<double> coefficients;
        std::vector<std::string> channels;
        double constant;
    };
    // A failed parse leaves no terms behind: [a][b]/ starts with a readable term, yet the lists
    // end up empty and the constant 0. The empty text succeeds with no terms. Of the leading
    // factors, 2* fails while 2.0*, +2* and a bare 25 pass. A number after the last term goes into
    // the constant, as 50 does in the first row.
    const Case cases[] = {
        {"[a][b]+50", 1, {1}, {"b"}, 50},
        {"[a][b]*2.5", 1, {1}, {"b"}, 2.5},
        {"2*[a][b]", -1, {}, {}, 0},
        {"2.0*[a][b]", 1, {2}, {"b"}, 0},
        {"+2*[a][b]", 1, {2}, {"b"}, 0},
        {"25[a][b] - [a][c]", 1, {25, -1}, {"b", "c"}, 0},
        {" [mag] [mag1] - [mag][mag2] ", 1, {1, -1}, {"mag1", "mag2"}, 0},
        {"[a][b]+0", -1, {}, {}, 0},
        {"[a][b]+x1", -1, {}, {}, 0},
        {"[b]", -1, {}, {}, 0},
        {"[a][b]/", -1, {}, {}, 0},
        {"", 1, {}, {}, 0},
    };
    for (const Case& c : cases) {
        CCompositeFormula f;
        EXPECT_EQ(f.Parse(c.text, 1, 1.0), c.result) << c.text;
        EXPECT_EQ(f.m_coefficients, c.coefficients) << c.text;
        EXPECT_EQ(f.m_channels, c.channels) << c.text;
        EXPECT_DOUBLE_EQ(f.m_constant, c.constant) << c.text;
    }
}

TEST(CompositeFormula, ResamplesOneDeviceOnItsOwnStep)
{
    CCompositeFormula f;
    ASSERT_EQ(f.Parse("[mag][mag1]-[mag][mag2]", 1, 1.0), 1);
    // There are 21 samples from 100 to 110, but the end itself yields no result, so (110 - 100) /
    // 0.5 = 20 values.
    std::vector<Term> terms = {Sampled(100, 110, 0.5, [](double t) { return 3 * t; }),
                               Sampled(100, 110, 0.5, [](double t) { return t + 7; })};
    Feed(f, terms);
    ASSERT_EQ(f.Resample(), 1);
    EXPECT_DOUBLE_EQ(f.m_step, 0.5);
    ASSERT_EQ(f.m_resultCount, 20);
    for (int i = 0; i < 20; ++i) {
        const double t = 100 + 0.5 * i;
        EXPECT_DOUBLE_EQ(f.m_resultTimes[i], t);
        EXPECT_NEAR(f.m_resultValues[i], 3 * t - (t + 7), 1e-9);
    }

    // A fixed step wins over the data rate.
    ASSERT_EQ(f.Parse("[mag][mag1]-[mag][mag2]", 0, 0.25), 1);
    Feed(f, terms);
    ASSERT_EQ(f.Resample(), 1);
    EXPECT_EQ(f.m_resultCount, 40);
}

TEST(CompositeFormula, ResamplesTwoDevicesOntoTheirOverlap)
{
    CCompositeFormula f;
    ASSERT_EQ(f.Parse("[A][x]+[B][y]", 1, 1.0), 1);
    // The series share 1 to 20 s, which at a step of 1 s makes 19 results, from 1 to 19. Both are
    // straight lines, so interpolation between their 2 s samples is exact and the sum at t is 11 *
    // t.
    std::vector<Term> terms = {Sampled(0, 20, 2, [](double t) { return t; }),
                               Sampled(1, 21, 2, [](double t) { return 10 * t; })};
    Feed(f, terms);
    ASSERT_EQ(f.Resample(), 1);
    EXPECT_DOUBLE_EQ(f.m_step, 1.0);
    ASSERT_EQ(f.m_resultCount, 19);
    for (int i = 0; i < 19; ++i) {
        const double t = 1 + i;
        EXPECT_DOUBLE_EQ(f.m_resultTimes[i], t);
        EXPECT_NEAR(f.m_resultValues[i], t + 10 * t, 1e-9);
    }

    // A term without samples fails the whole formula and keeps the last result.
    terms[1] = Term{};
    Feed(f, terms);
    EXPECT_EQ(f.Resample(), -1);
    EXPECT_EQ(f.m_resultCount, 19);
}

TEST(CompositeFormula, DegenerateStepsAndCounts)
{
    // Samples of one time propose no step: one second instead of 0/0.
    CCompositeFormula same;
    ASSERT_EQ(same.Parse("[a][b]+1.0*[c][d]", 1, 1.0), 1);
    // The first term covers no time at all, so the shared range is empty: the call succeeds with
    // no results.
    std::vector<Term> flat = {Term{{5, 5, 5}, {1, 1, 1}}, Sampled(0, 10, 1, [](double) { return 2.0; })};
    Feed(same, flat);
    EXPECT_EQ(same.Resample(), 1);
    EXPECT_EQ(same.m_resultCount, 0);

    // A stored step of 0 or less resamples every second.
    CCompositeFormula zero;
    ASSERT_EQ(zero.Parse("[a][b]", 0, 0.0), 1);
    std::vector<Term> one = {Sampled(0, 10, 0.5, [](double t) { return t; })};
    Feed(zero, one);
    ASSERT_EQ(zero.Resample(), 1);
    // 10 s at the one second step make 10 results, not the 20 that the 0.5 s data rate would give.
    EXPECT_EQ(zero.m_resultCount, 10);
    EXPECT_DOUBLE_EQ(zero.m_resultTimes[1], 1.0);

    // Times out of order give a negative mean interval: one second too.
    CCompositeFormula backwards;
    ASSERT_EQ(backwards.Parse("[a][b]", 1, 1.0), 1);
    std::vector<Term> rev = {Term{{10, 5, 0}, {1, 2, 3}}};
    Feed(backwards, rev);
    EXPECT_EQ(backwards.Resample(), -1); // start after end: no overlap

    // Channels of one device with different counts: the shorter one bounds the sum.
    CCompositeFormula uneven;
    ASSERT_EQ(uneven.Parse("[m][a]+[m][b]", 1, 1.0), 1);
    std::vector<Term> two = {Sampled(0, 10, 1, [](double) { return 1.0; }),
                             Sampled(0, 4, 1, [](double) { return 2.0; })};
    Feed(uneven, two);
    ASSERT_EQ(uneven.Resample(), 1);
    EXPECT_DOUBLE_EQ(uneven.m_resultValues[3], 3.0);

    // A tiny fixed step over a day fails instead of allocating.
    CCompositeFormula tiny;
    ASSERT_EQ(tiny.Parse("[a][b]", 0, 1e-9), 1);
    // 86400 s at 1e-9 s would be 8.64e13 results.
    std::vector<Term> day = {Term{{0, 86400}, {0, 1}}};
    Feed(tiny, day);
    EXPECT_EQ(tiny.Resample(), -1);
    EXPECT_EQ(tiny.m_resultCount, 0);
}

TEST(CompositeFormula, ResamplingAgainGivesWhatAFreshFormulaGives)
{
    // One formula resampled over windows of other lengths and term counts, as
    // each render does, against a new formula over each.
    auto wave = [](double t) { return std::sin(t) * 100; };
    auto ramp = [](double t) { return 0.25 * t; };
    const std::vector<std::vector<Term>> windows = {
        {Sampled(0, 100, 0.5, wave), Sampled(0, 100, 0.5, ramp), Sampled(1, 99, 0.7, wave)},
        {Sampled(0, 20, 0.5, wave), Sampled(0, 8, 0.5, ramp), Sampled(0.5, 30, 0.25, ramp)},
        {Sampled(0, 60, 0.1, ramp), Sampled(0, 60, 0.1, wave), Sampled(3, 50, 0.3, wave)},
    };
    const char* text = "[m][a]+2.0*[m][b]-[n][c]+4";
    CCompositeFormula reused;
    ASSERT_EQ(reused.Parse(text, 1, 1.0), 1);
    // The shared range shrinks and then grows again from window to window, so a leftover from the
    // previous call would show. The terms are copied because Feed needs vectors it may take
    // writable pointers into; both formulas read the same copy.
    for (std::vector<Term> terms : windows) {
        CCompositeFormula fresh;
        ASSERT_EQ(fresh.Parse(text, 1, 1.0), 1);
        Feed(fresh, terms);
        Feed(reused, terms);
        ASSERT_EQ(fresh.Resample(), 1);
        ASSERT_EQ(reused.Resample(), 1);
        ASSERT_EQ(reused.m_resultCount, fresh.m_resultCount);
        ASSERT_GT(fresh.m_resultCount, 0);
        const int n = fresh.m_resultCount;
        EXPECT_EQ(std::vector<double>(reused.m_resultTimes.get(), reused.m_resultTimes.get() + n),
                  std::vector<double>(fresh.m_resultTimes.get(), fresh.m_resultTimes.get() + n));
        EXPECT_EQ(std::vector<double>(reused.m_resultValues.get(), reused.m_resultValues.get() + n),
                  std::vector<double>(fresh.m_resultValues.get(), fresh.m_resultValues.get() + n));
    }
}

TEST(CompositeFormula, OneDeviceResamplesToTheBitAsItsTermsSummedAndInterpolated)
{
    // The plain way: each term times its coefficient summed into one series,
    // interpolated onto the result times, then the constant added.
    auto plain = [](const CCompositeFormula& f, const std::vector<Term>& terms) {
        std::size_t n = terms[0].values.size();
        for (const Term& t : terms)
            n = std::min(n, t.values.size());
        std::vector<double> series(n);
        for (std::size_t i = 0; i < n; ++i)
            series[i] = f.m_coefficients[0] * terms[0].values[i];
        for (std::size_t k = 1; k < terms.size(); ++k)
            for (std::size_t i = 0; i < n; ++i)
                series[i] += f.m_coefficients[k] * terms[k].values[i];
        const int count = f.m_resultCount;
        std::vector<double> times(static_cast<std::size_t>(count)), values(static_cast<std::size_t>(count), 0.0);
        for (int i = 0; i < count; ++i)
            times[std::size_t(i)] = f.m_resultTimes[0] + f.m_step * i;
        AddInterpolatedSeries(times.data(), values.data(), count, terms[0].times.data(), series.data(), int(n));
        for (double& v : values)
            v += f.m_constant;
        return std::make_pair(times, values);
    };
    auto wave = [](double t) { return std::sin(t * 1.7) * 3e4 + 1e-7 * t; };
    auto ramp = [](double t) { return -0.3 * t; };
    struct Case
    {
        const char* text;
        int autoStep;
        double step;
        std::vector<Term> terms;
    };
    // Repeated times give intervals of zero length, and the NaN has to reach the same results in
    // both computations.
    Term repeats{{0, 1, 1, 2, 3, 3, 4, 5}, {1, 2, 3, 4, std::nan(""), 6, 7, 8}};
    const Case cases[] = {
        {"[m][a]", 1, 1, {Sampled(0, 30, 0.1, wave)}},
        {"[m][a]+2.5*[m][b]-[m][c]+7.25", 1, 1,
         {Sampled(0, 30, 0.1, wave), Sampled(0, 30, 0.1, ramp), Sampled(0, 20, 0.1, wave)}},
        {"[m][a]-0.5*[m][b]", 0, 0.037, {Sampled(0, 10, 0.25, wave), Sampled(0, 10, 0.25, ramp)}},
        {"[m][a]+1", 0, 0.25, {repeats}},
        {"[m][a]+3", 1, 1, {Term{{5}, {2}}}},
    };
    for (const Case& c : cases) {
        CCompositeFormula f;
        ASSERT_EQ(f.Parse(c.text, c.autoStep, c.step), 1) << c.text;
        std::vector<Term> terms = c.terms;
        Feed(f, terms);
        ASSERT_EQ(f.Resample(), 1) << c.text;
        // The single sample at 5 s spans no time and gives no results, so there is no first time
        // for the comparison to start from.
        if (f.m_resultCount == 0)
            continue;
        const auto [times, values] = plain(f, terms);
        const int n = f.m_resultCount;
        EXPECT_EQ(std::vector<double>(f.m_resultTimes.get(), f.m_resultTimes.get() + n), times) << c.text;
        // Bytes are compared because a NaN is unequal to itself and 0.0 equals -0.0.
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(std::memcmp(&f.m_resultValues[i], &values[std::size_t(i)], sizeof(double)) == 0)
                << c.text << " at " << i << ": " << f.m_resultValues[i] << " against " << values[std::size_t(i)];
    }
}

TEST(CompositeFormula, CopiesOwnTheirResults)
{
    CCompositeFormula f;
    ASSERT_EQ(f.Parse("[a][b]+5", 1, 1.0), 1);
    std::vector<Term> one = {Sampled(0, 4, 1, [](double t) { return t; })};
    Feed(f, one);
    ASSERT_EQ(f.Resample(), 1);
    {
        // The inner scope destroys the copy before the original is read again, so a shared buffer
        // could not go unnoticed as easily. Value 2 is the sample 2 plus the constant 5.
        CCompositeFormula copy(f);
        EXPECT_NE(copy.m_resultValues.get(), f.m_resultValues.get());
        EXPECT_DOUBLE_EQ(copy.m_resultValues[2], 7);
        EXPECT_EQ(copy.m_channels, f.m_channels);
    }
    EXPECT_DOUBLE_EQ(f.m_resultValues[2], 7);
}

TEST(CompositeFormula, ParserSurvivesFuzz)
{
    // The fixed seed makes each run try the same texts, so a failure can be repeated.
    std::mt19937 rng(55);
    const std::string alphabet = "[]*+-. 0123456789eaXb";
    std::vector<Term> terms(3, Sampled(0, 5, 1, [](double t) { return t; }));
    for (int i = 0; i < 50000; ++i) {
        std::string text;
        for (int n = rng() % 24; n > 0; --n)
            text += alphabet[rng() % alphabet.size()];
        CCompositeFormula f;
        if (f.Parse(text.c_str(), rng() % 2, 0.5) != 1)
            continue;
        ASSERT_EQ(f.m_devices.size(), f.m_channels.size()) << text;
        // There are three series to feed; formulas with more terms are checked for matching lists
        // and not resampled.
        if (f.m_devices.size() <= terms.size()) {
            std::vector<Term> some(terms.begin(), terms.begin() + static_cast<long>(f.m_devices.size()));
            Feed(f, some);
            f.Resample();
            // The series span 5 s, so the fixed step of 0.5 s gives 10 results; the bound leaves
            // room for one more.
            ASSERT_LE(f.m_resultCount, 11) << text;
        }
    }
}
