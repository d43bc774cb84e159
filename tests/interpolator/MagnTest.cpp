// Magnetometer store: layback, decoding by the sensor table, channel limits.
#include "CollectTestUtil.h"

#include "devices/Sample.h"

using namespace itest;

TEST(Magn, LaybackFromCableDistanceAndDepth)
{
    struct Case { double cable, shift; float depth; double layback; };
    const Case cases[] = {
        {10, 2, Magn::NO_DEPTH, 12}, // no depth: the whole cable
        {10, 2, 6, 10},              // 8 m horizontally plus 2
        {10, 2, 12, 12},             // deeper than the cable is long
        {10, 2, 10, 12},             // straight down
        {0, 0, 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Magn::Layback(c.cable, c.shift, c.depth), c.layback) << c.cable << " " << c.depth;
}

class MagnDecode : public EngineTest
{
protected:
    // Two sensor rows, each with a layback depth channel.
    std::unique_ptr<CCollect> TwoDepthRows()
    {
        auto e = MakeEngine(0);
        e->SetChannelCodes(1, 0, -1);
        e->SetChannelCodes(2, 0, 1);
        e->CommitSensorTable(0);
        SetTimeBase(T0);
        return e;
    }
};

TEST_F(MagnDecode, DepthChannelsAverageInTheSurveyUnit)
{
    auto e = TwoDepthRows();
    EXPECT_EQ(e->GetRows(), 2);
    EXPECT_EQ(e->GetActiveChannels(), 3);
    e->m_depthScale = 0.3048f;
    const double record[6] = {T0 + 1000, 47000, 4, 47001, 6, 3};
    ASSERT_EQ(e->DecodeSample(record, 5), 1);
    EXPECT_NEAR(e->m_laybackDepth, 1.524, 1e-6);
    EXPECT_EQ(e->SampleTime(0), 80001000u);   // 22:13:21 UTC
    EXPECT_EQ(e->SampleField(0, 1), 47001.0);

    // Too few values for the table: refused, reported, nothing taken.
    TraceCapture trace;
    EXPECT_EQ(e->Magn::AddSample(record, 4, 4), 0);
    EXPECT_NE(trace.text.find("Magn error: Counter string too short. Skipped\n"), std::string::npos);
    EXPECT_EQ(e->GetInputIndex(), 0);
    // A time before the base cannot be placed.
    const double early[6] = {T0 - 86400000.0 * 2, 1, 1, 1, 1, 1};
    EXPECT_EQ(e->DecodeSample(early, 5), 0);
}

TEST_F(MagnDecode, ChannelLimitsAreExclusive)
{
    struct Case { double value; bool out; };
    const Case cases[] = {{9999.99, false}, {10000, true}, {-10000, true}, {-9999.99, false}, {1e6, true}};
    for (const Case& c : cases) {
        auto e = TwoDepthRows();
        TraceCapture trace;
        const double record[6] = {T0 + 1000, 1, 0, 1, c.value, 0};
        ASSERT_EQ(e->DecodeSample(record, 5), 1);
        EXPECT_EQ(trace.text.find("Warning :Analog channel 1 (2 of MAG 1) is out of limits") != std::string::npos, c.out)
            << c.value << trace.text;
    }
}

TEST_F(MagnDecode, AGapOfMoreThan500IntervalsIsReported)
{
    struct Case { double gapMs; bool reported; };
    const Case cases[] = {{500 * 10, false}, {500 * 10 + 1, true}, {-(500 * 10 + 1), true}};
    for (const Case& c : cases) {
        auto e = TwoDepthRows();
        ASSERT_EQ(e->m_samplingInterval, 10);
        const double first[6] = {T0 + 20000, 1, 0, 1, 0, 0};
        const double second[6] = {T0 + 20000 + c.gapMs, 1, 0, 1, 0, 0};
        ASSERT_EQ(e->Magn::AddSample(first, 5, 4), 1);
        TraceCapture trace;
        ASSERT_EQ(e->Magn::AddSample(second, 5, 4), 1);
        EXPECT_EQ(trace.text.find("Warning: Time interval too big") != std::string::npos, c.reported)
            << c.gapMs << trace.text;
    }
}

TEST_F(MagnDecode, SensorNamesAndRowFlags)
{
    auto e = MakeEngine(0);
    // Rows flagged for the depth average count their field value unscaled.
    ASSERT_EQ(e->SetSensorNames(3, {"A", "B", "C"}, {0, 1, 1}), 1);
    e->SetChannelCode(0, 0, Magn::CODE_PLAIN);
    e->CommitSensorTable(1);   // three rows and the extra one
    EXPECT_EQ(e->GetRows(), 4);
    SetTimeBase(T0);
    e->m_depthScale = 0.3048f;
    const double record[7] = {T0, 10, 99, 2, 4, 7};
    ASSERT_EQ(e->DecodeSample(record, 5), 1);
    EXPECT_FLOAT_EQ(e->m_laybackDepth, 3.0f);
}
