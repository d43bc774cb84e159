// The device and client records of the survey file.
#include "DeviceTestSupport.h"
#include "RegExpTestSupport.h"

#include "platform/Archive.h"
#include "platform/Profile.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One length byte, then the characters without a terminator: "M1" gives 02 4D 31. This holds only
// for strings short enough for a one-byte length.
Bytes Text(const std::string& s)
{
    Bytes out{static_cast<std::uint8_t>(s.size())};
    for (char c : s)
        out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

// Low byte first, whatever the host's own order. The value is made unsigned before shifting, so -1
// gives four FF bytes.
Bytes Int(std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}

template <class Fn>
Bytes Store(Fn fn)
{
    CMemFile f;
    {
        // The inner block ends the archive's life before Detach takes the bytes, so nothing it may
        // still buffer is missing from the result.
        CArchive ar(&f, CArchive::store);
        fn(ar);
    }
    return f.Detach();
}

// Exceptions from reading pass through to the caller, which CauseOf relies on.
template <class Fn>
void Load(const Bytes& bytes, Fn fn)
{
    CMemFile f(bytes);
    CArchive ar(&f, CArchive::load);
    fn(ar);
}

// The embedded records of no displays (version 1, no current display) and of
// an empty printer layout (version 1, scaling 1.0), each with an empty object array.
void EmptyDisplaysAndPrinter(CArchive& ar)
{
    ar << 1 << -1;
    ar.WriteCount(0);
    ar << 1 << 1.0;
    ar.WriteCount(0);
}

// A device record of the given version, written field by field.
Bytes DeviceRecord(int version, const std::string& alias, int selected = -1, int channels = 2)
{
    // The order here has to match what the device reads: version, index, name, alias, channel
    // count and sampling interval, then the port share flag from version 3, the displays and
    // printer layout, and the selected sentence from version 4. The version is not checked, so
    // records of versions 0, 5 or -1 can be written for the refusal tests.
    return Store([&](CArchive& ar) {
        ar << version << 5 << std::string("Tester") << alias << channels << 0.25;
        if (version >= 3)
            ar << 1;
        EmptyDisplaysAndPrinter(ar);
        if (version >= 4)
            ar << selected;
    });
}

// Tells how loading the bytes ended, as the archive exception's cause or none. Bytes left over
// after the record go unnoticed, and exceptions of other types pass through.
int CauseOf(const Bytes& bytes, CObject& into)
{
    try {
        Load(bytes, [&](CArchive& ar) { into.Serialize(ar); });
    } catch (const CArchiveException& e) {
        return e.m_cause;
    }
    return CArchiveException::none;
}

// Stands for the T70 magnetometer: the alias rule knows it only by its class name.
class CTestT70 : public CTestDevice
{
public:
    static const CRuntimeClass classTestT70;
    const CRuntimeClass* GetRuntimeClass() const override { return &classTestT70; }
};
// The name given here differs from the C++ class name, and it is the name the alias rule sees. No
// creation function is supplied, so the test makes the object with new. CTestDevice as the base
// class keeps it a kind of CDevice.
const CRuntimeClass CTestT70::classTestT70 = {"CT70Mag", sizeof(CTestT70), 1, nullptr, RUNTIME_CLASS(CTestDevice),
                                             &typeid(CTestT70)};

} // namespace

TEST(DeviceRecord, StoredInATaggedObjectAndCreatedByNameOnLoading)
{
    OpenSurveyScope open;
    CTestDevice dev;
    dev.SetIndex(2);
    dev.SetAlias("M1");
    dev.SetSamplingInterval(0.5);
    dev.SetPortShareNoAsk(1);

    const Bytes bytes = Store([&](CArchive& ar) { ar << &dev; });
    // The tag comes first: FFFF for a class not seen before in this archive, schema 1, the name's
    // length 11 and the name. Then follow version 4, index 2, both texts, 3 channels, the interval
    // 0.5 as a double (3FE0 in its top bytes), the port share flag, the empty displays and printer
    // layout, and -1 for no selected sentence.
    const Bytes expected = Concat({{0xFF, 0xFF, 0x01, 0x00, 0x0B, 0x00},
                                   {'C', 'T', 'e', 's', 't', 'D', 'e', 'v', 'i', 'c', 'e'},
                                   Int(4),
                                   Int(2),
                                   Text("Tester"),
                                   Text("M1"),
                                   Int(3),
                                   {0, 0, 0, 0, 0, 0, 0xE0, 0x3F},
                                   Int(1),
                                   Int(1), Int(-1), {0, 0},
                                   Int(1), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {0, 0},
                                   Int(-1)});
    EXPECT_EQ(bytes, expected);

    std::unique_ptr<CObject> back;
    // CDevice is what the caller accepts, while the tag names the class to create. CTestDevice can
    // be found by that name because DeviceTest.cpp registers it with IMPLEMENT_SERIAL. The
    // unique_ptr takes over the new object.
    Load(bytes, [&](CArchive& ar) { back.reset(ar.ReadObject(RUNTIME_CLASS(CDevice))); });
    ASSERT_TRUE(back);
    ASSERT_EQ(back->GetRuntimeClass(), RUNTIME_CLASS(CTestDevice));
    auto& d = static_cast<CTestDevice&>(*back);
    EXPECT_EQ(d.GetRecordVersion(), 4);
    EXPECT_EQ(d.GetIndex(), 2);
    EXPECT_EQ(d.GetName(), "Tester");
    EXPECT_EQ(d.GetAlias(), "M1");
    EXPECT_EQ(d.GetChannelCount(), 3);
    EXPECT_EQ(d.GetSamplingInterval(), 0.5);
    EXPECT_EQ(d.GetPortShareNoAsk(), 1);
    EXPECT_EQ(d.GetSelectedSentence(), -1);
    EXPECT_EQ(d.IsConfigured(), 1);
    EXPECT_EQ(d.IsNew(), 0);
}

TEST(DeviceRecord, StoringWritesTheChannelDescriptionToTheSurveyLog)
{
    LoggedSurveyScope open;
    CTestDevice dev;
    dev.SetAlias("M1");
    ASSERT_EQ(LoadSentenceText(dev.GetSentenceSet(), "1 user 13 2000 $MAG\nMag sentence\n(?<F1>\\d+),(?<F2>\\d+)\nEND\n"), 1);
    ASSERT_EQ(dev.SelectSentence("$MAG"), 0);
    // One entry for each field of the selected sentence, as scale, bias, depth and interpolator:
    // {2.0, 0.5, 1, 0} is logged as 2.000000,0.500000,Yes,No. If the number of entries did not
    // match the fields, nothing would be logged.
    dev.GetChannelCalibrations() = {{2.0, 0.5, 1, 0}, {1.0, 0.0, 0, 1}};

    const Bytes bytes = Store([&](CArchive& ar) { dev.Serialize(ar); });
    EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), Int(0)); // the selected sentence
    const std::vector<std::string> log = {
        "Device description:Mag sentence",
        "Device,Alias,ChannelNum,ChannelName,Scale,Bias,Depth,Interpolator,Date,Time",
        "Tester,M1,1,F1,2.000000,0.500000,Yes,No",
        "Tester,M1,2,F2,1.000000,0.000000,No,Yes",
        ""};
    EXPECT_EQ(open.LogLines(), log);
}

TEST(DeviceRecord, EveryVersionFromOneToFourLoads)
{
    for (int version = 1; version <= 4; ++version) {
        CTestDevice dev;
        // The stored selection is 0, but only version 4 writes it. Fields that an older version
        // lacks come out at their defaults: no port sharing before version 3 and no selected
        // sentence before version 4.
        ASSERT_EQ(CauseOf(DeviceRecord(version, "M2", 0), dev), CArchiveException::none) << version;
        EXPECT_EQ(dev.GetRecordVersion(), version);
        EXPECT_EQ(dev.GetIndex(), 5);
        EXPECT_EQ(dev.GetName(), "Tester");
        EXPECT_EQ(dev.GetAlias(), "M2");
        EXPECT_EQ(dev.GetChannelCount(), 2);
        EXPECT_EQ(dev.GetSamplingInterval(), 0.25);
        EXPECT_EQ(dev.GetPortShareNoAsk(), version >= 3 ? 1 : 0) << version;
        EXPECT_EQ(dev.GetSelectedSentence(), -1) << version; // no sentence file for "Tester"
        EXPECT_EQ(dev.IsConfigured(), 1);
        EXPECT_EQ(dev.IsNew(), 0);
    }
}

TEST(DeviceRecord, UnknownVersionsAndShortRecordsAreRefused)
{
    for (int version : {0, 5, -1}) {
        CTestDevice dev;
        EXPECT_EQ(CauseOf(DeviceRecord(version, "M2"), dev), CArchiveException::badSchema) << version;
    }
    // Counts are checked before Start could size anything from them.
    for (int channels : {0x7FFFFFFF, 1001, -1}) {
        CTestDevice dev;
        EXPECT_EQ(CauseOf(DeviceRecord(4, "M2", -1, channels), dev), CArchiveException::badSchema) << channels;
    }
    // The limit is inclusive: 1000 channels load, while 1001 is refused above.
    CTestDevice largest;
    EXPECT_EQ(CauseOf(DeviceRecord(4, "M2", -1, 1000), largest), CArchiveException::none);
    const Bytes whole = DeviceRecord(4, "M2");
    // The cuts fall inside the version (2), between the length byte and the letters of the name (4
    // + 4 + 1 = 9), inside the printer layout's last count (5 short), and inside the selected
    // sentence (1 short).
    for (std::size_t keep : {std::size_t{2}, std::size_t{9}, whole.size() - 5, whole.size() - 1}) {
        CTestDevice dev;
        EXPECT_EQ(CauseOf(Bytes(whole.begin(), whole.begin() + keep), dev), CArchiveException::endOfFile) << keep;
    }
}

TEST(DeviceRecord, SelectedSentenceOutsideTheSetBecomesNone)
{
    struct Case
    {
        int stored;
        int loaded;
    } cases[] = {{0, 0}, {1, 1}, {2, -1}, {7, -1}, {-1, -1}, {-5, -1}};
    for (const Case& c : cases) {
        CTestDevice dev;
        // The sentences must be in place before the record is loaded, because the stored index is
        // checked against them. With two patterns 0 and 1 stand, while 2, 7 and -5 become -1.
        ASSERT_EQ(LoadSentenceText(dev.GetSentenceSet(), "1 user 13 2000 $A\nA\n(?<x>\\d)\nEND\n"
                                                         "2 user 13 2000 $B\nB\n(?<y>\\d)\nEND\n"), 2);
        ASSERT_EQ(CauseOf(DeviceRecord(4, "M2", c.stored), dev), CArchiveException::none);
        EXPECT_EQ(dev.GetSelectedSentence(), c.loaded) << c.stored;
    }
}

TEST(DeviceRecord, T70AliasMagBecomesTalvinInHardwareCarriedIntoANewSurvey)
{
    TestSurveyContext context;
    // The rows with "TALVIN" meet the whole rule: the T70 class, version 3 or 4, no playback,
    // choice 0 or 1, and the alias "mag" in either case. The other rows break one condition each:
    // playback, choice 2, version 2, a longer alias, another class.
    struct Case
    {
        bool t70;
        int version;
        int playback;
        int choice;
        const char* alias;
        const char* loaded;
    } cases[] = {
        {true, 4, 0, 0, "mag", "TALVIN"}, {true, 4, 1, 0, "mag", "mag"},   {true, 3, 0, 1, "MAG", "TALVIN"},
        {true, 4, 0, 2, "mag", "mag"},    {true, 2, 0, 0, "mag", "mag"},   {true, 4, 0, 0, "MAG2", "MAG2"},
        {false, 4, 0, 0, "mag", "mag"},
    };
    for (const Case& c : cases) {
        OpenSurveyScope open;
        open.survey->m_playback = c.playback;
        // The settings outlive the single round, unlike the survey, so the choice has to be set
        // again for each case.
        context.settings.newSurveyChoice = c.choice;
        std::unique_ptr<CTestDevice> dev(c.t70 ? new CTestT70 : new CTestDevice);
        ASSERT_EQ(CauseOf(DeviceRecord(c.version, c.alias), *dev), CArchiveException::none);
        EXPECT_EQ(dev->GetAlias(), c.loaded) << c.t70 << " v" << c.version << " playback " << c.playback << " choice "
                                             << c.choice << " " << c.alias;
    }
}

TEST(DeviceClientRecord, VersionAndIndexInATaggedObject)
{
    CDeviceClient client;
    client.SetIndex(2);
    const Bytes bytes = Store([&](CArchive& ar) { ar << &client; });
    // Tag as for a device, with the name's length 13, then just the version and the index.
    const Bytes expected = Concat({{0xFF, 0xFF, 0x01, 0x00, 0x0D, 0x00},
                                   {'C', 'D', 'e', 'v', 'i', 'c', 'e', 'C', 'l', 'i', 'e', 'n', 't'},
                                   Int(1),
                                   Int(2)});
    EXPECT_EQ(bytes, expected);

    std::vector<std::string> trace;
    SetTraceSink([&](const std::string& t) { trace.push_back(t); });
    std::unique_ptr<CObject> back;
    Load(bytes, [&](CArchive& ar) { back.reset(ar.ReadObject(RUNTIME_CLASS(CDeviceClient))); });
    // The sink refers to a local vector, so it is taken down before that vector goes, and before
    // the loads below could add to it.
    SetTraceSink(nullptr);
    ASSERT_TRUE(back);
    auto& c = static_cast<CDeviceClient&>(*back);
    EXPECT_EQ(c.GetVersion(), 1);
    EXPECT_EQ(c.GetIndex(), 2);
    // The device is not part of the record: a loaded client has its index but stays unattached.
    EXPECT_EQ(c.GetDevice(), nullptr);
    EXPECT_EQ(trace, std::vector<std::string>{"Read class version 1\n"});

    for (int version : {0, 2}) {
        CDeviceClient other;
        EXPECT_EQ(CauseOf(Store([&](CArchive& ar) { ar << version << 3; }), other), CArchiveException::badSchema);
    }
    CDeviceClient shortOne;
    // The version alone is valid, but the index after it is missing.
    EXPECT_EQ(CauseOf(Int(1), shortOne), CArchiveException::endOfFile);
}
