/*
 * Pins down the binary page file format and how its reader copes with old, unknown and damaged
 * files. Image builds expected bytes by hand, while Store and Load run CMagPage::Serialize over a
 * memory file, so the tests can compare whole files byte for byte. Layout and version tests come
 * first, then slots with their graphs, then files that must fail with a given CArchiveException
 * cause. The last test damages a good file at random and checks that the page keeps its limits.
 */
#include "printlib/MagMarkers.h"
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"
#include "printlib/MagTrace.h"
#include "platform/Archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian writers for fixtures spelled out field by field.
struct Image
{
    // The bytes written so far, which the tests also read and extend directly. The writers return
    // the object itself so that calls can be chained in file order.
    Bytes b;
    // Goes through the unsigned type so that negative values shift in plain bit patterns. The low
    // byte comes first: 0x7FFFFFFF becomes FF FF FF 7F.
    Image& i32(std::int32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
        return *this;
    }
    Image& u16(std::uint16_t v)
    {
        b.push_back(v & 0xFF);
        b.push_back(v >> 8);
        return *this;
    }
    // Copies the bytes as the machine holds them, so the result is little-endian on a
    // little-endian machine, while i32 and u16 give that order on any.
    Image& f64(double v)
    {
        std::uint8_t raw[8];
        std::memcpy(raw, &v, 8);
        b.insert(b.end(), raw, raw + 8);
        return *this;
    }
    // One length byte, then the characters without a terminator. The cast would cut a length above
    // 255, so longer strings cannot be written with it.
    Image& text(const std::string& s)
    {
        b.push_back(static_cast<std::uint8_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Characters without a length, for class names, whose length is a separate 16-bit value, and
    // for loose bytes.
    Image& raw(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// The archive is closed and gone before the data is taken, because it may still hold buffered
// bytes until Close.
Bytes Store(CMagPage& page)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        page.Serialize(ar);
        ar.Close();
    }
    return file.Data();
}

// Lets archive exceptions through to the caller, and the damage tests rely on that.
void Load(CMagPage& page, const Bytes& bytes)
{
    CMemFile file(bytes);
    CArchive ar(&file, CArchive::load);
    page.Serialize(ar);
    ar.Close();
}

// The version 1 body of a default 210 x 297 page with the given slot count
// (slot records are appended by the caller) up to and including the count.
Image DefaultBody(int slots = 0)
{
    Image im;
    for (double v : {210.0, 297.0, 25.0, 20.0, 5.0, 50.0, 40.0, 10.0, 125.0, 5.0, 7.0})
        im.f64(v);
    im.i32(4).i32(3).f64(10).i32(10);
    im.text("00:00:00.000").text("00:10:00.000").text("01/01/00").text("01/01/00");
    im.f64(30);
    for (int v : {0, 0, 0, 0, 0, 0, 220, 220, 220, 0, 0, 0})
        im.i32(v);
    // The slot count comes last. A caller may pass a count and append fewer records, or none, to
    // make a damaged file.
    im.i32(0).i32(1).f64(10).i32(0).i32(slots);
    return im;
}

TEST(PageFile, DefaultPageMatchesTheHandWrittenImage)
{
    CMagPage page(210, 297);
    Image expected;
    // The writer produces version 5, where the layout name stands between the version and the
    // body.
    expected.i32(5).text("No name layout");
    const Bytes body = DefaultBody().b;
    expected.b.insert(expected.b.end(), body.begin(), body.end());
    expected.i32(0);                           // no printer blob, so no texts
    expected.i32(0).f64(0).i32(0).f64(0);      // flag arming, line width, uniform pens
    EXPECT_EQ(Store(page), expected.b);

    CMagPage other(100, 100);
    // The target starts with another size, so equal bytes afterwards show that the size was taken
    // from the file.
    Load(other, expected.b);
    EXPECT_EQ(Store(other), expected.b);
}

// Each older version is the body with its own surroundings; fields it lacks
// keep what the page had.
TEST(PageFile, ReadsEveryVersionAndIgnoresUnknownOnes)
{
    const Bytes body = DefaultBody().b;
    // Builds a file of the given version. The layout name goes before the body from version 3 on;
    // the rest follows the empty printer blob: the arming flag from 2, the line width from 4, the
    // uniform pens and their width from 5. Version 2, for example, is version, body, 0, 1.
    auto file = [&](int version) {
        Image im;
        im.i32(version);
        if (version >= 3)
            im.text("Mine");
        im.b.insert(im.b.end(), body.begin(), body.end());
        im.i32(0);
        if (version >= 2)
            im.i32(1);
        if (version >= 4)
            im.f64(12); // out of range: read as 0
        if (version >= 5)
            im.i32(1).f64(0.3);
        return im.b;
    };
    for (int version = 1; version <= 5; ++version) {
        SCOPED_TRACE(version);
        CMagPage page(100, 100);
        // These differ from what the file gives, so a field that was kept can be told from one
        // that was read: line width 2 against 0, pen width 0.1 against 0.3.
        page.lineWidth = 2;
        page.uniformPenWidth = 0.1;
        Load(page, file(version));
        EXPECT_EQ(page.paperWidth, 210);
        EXPECT_EQ(page.paperHeight, 297);
        EXPECT_STREQ(page.layoutName, version >= 3 ? "Mine" : "No name layout");
        EXPECT_EQ(page.printOnFlagArmed, version >= 2 ? 1 : 0);
        EXPECT_EQ(page.lineWidth, version >= 4 ? 0 : 2);
        EXPECT_EQ(page.uniformPens, version >= 5 ? 1 : 0);
        EXPECT_EQ(page.uniformPenWidth, version >= 5 ? 0.3 : 0.1);
    }

    // Version 6 touches nothing but the file name.
    const auto dir = std::filesystem::temp_directory_path() / ("pagefile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "survey.page").string();
    {
        // A real file is used here because the page takes its file name from it. The block closes
        // it before it is opened for reading.
        CFile out(path, CFile::modeCreate | CFile::modeWrite);
        Image im;
        im.i32(6).text("Other").f64(1).f64(2);
        out.Write(im.b.data(), static_cast<UINT>(im.b.size()));
    }
    CMagPage page(210, 297);
    const Bytes before = Store(page);
    {
        CFile in(path, CFile::modeRead);
        CArchive ar(&in, CArchive::load);
        page.Serialize(ar);
    }
    EXPECT_EQ(page.pageFileName, "survey.page");
    // The bytes are unchanged although pageFileName was set, so that name is not part of the
    // stored page.
    EXPECT_EQ(Store(page), before);
    std::filesystem::remove_all(dir);
}

// The upper limit is inclusive: 10 is kept, while the 12 in the version test is read as 0.
TEST(PageFile, LineWidthOfTenStays)
{
    CMagPage page(210, 297);
    page.lineWidth = 10;
    CMagPage back(210, 297);
    Load(back, Store(page));
    EXPECT_EQ(back.lineWidth, 10);
}

TEST(PageFile, SlotsAndGraphsRoundTripByteForByteWithSharedClassNumbers)
{
    CMagPage page(210, 297);
    ASSERT_GE(page.AddSlot(60, nullptr), 0);
    ASSERT_GE(page.AddSlot(40, nullptr), 0);
    CMagSlot* slot = page.GetSlot(0);
    auto* a = new CMagTrace;
    std::strcpy(a->m_name, "Mag1");
    std::strcpy(a->m_units, "nT");
    a->m_dataScale = 250;
    auto* b = new CMagTrace;
    std::strcpy(b->m_formula, "1.*[Mag][F]");
    b->m_gridLabelDigits = 3;
    auto* m = new CMagMarkers;
    m->m_digits = 4;
    m->m_printAll = 1;
    slot->AddGraph(a);
    slot->AddGraph(b);
    slot->AddGraph(m);
    page.GetSlot(1)->borderColour[1] = 200;
    // The zero in the middle would end a string copy early; the blob is a counted run of bytes. It
    // also has to be there for the print file name to be stored, since an empty blob is written
    // without texts.
    const unsigned char blob[] = {1, 2, 3, 0, 5};
    page.SetPrinterBlob(5, blob);
    page.SetPrintFileName("out.prn");

    const Bytes bytes = Store(page);
    // Class records: "CMagTrace" is new (schema 1), the second trace names its
    // class number, then "CMagMarkers" is new. Classes and objects share the
    // numbering: CMagTrace is 1, its object 2, the second trace 3.
    Image trace;
    // 0xFFFF announces a new class; the schema, the length of the name and the name itself follow.
    trace.u16(0xFFFF).u16(1).u16(9).raw("CMagTrace");
    Image markers;
    markers.u16(0xFFFF).u16(1).u16(11).raw("CMagMarkers");
    // Returns the position of the first match at or after from, or bytes.size() when there is
    // none, so a missing pattern shows up as the file's size.
    auto find = [&](const Bytes& what, std::size_t from = 0) {
        auto it = std::search(bytes.begin() + static_cast<long>(from), bytes.end(), what.begin(), what.end());
        return static_cast<std::size_t>(it - bytes.begin());
    };
    const std::size_t first = find(trace.b);
    ASSERT_LT(first, bytes.size());
    EXPECT_EQ(find(trace.b, first + 1), bytes.size()); // introduced once
    // The high bit marks a class introduced earlier and the rest is its number, so class 1 is
    // stored as 01 80. If it were missing, second would equal the file size and the comparison
    // with third would fail.
    const std::size_t second = find(Image().u16(0x8000 + 1).b, first + 1);
    const std::size_t third = find(markers.b);
    EXPECT_LT(second, third);
    EXPECT_LT(third, bytes.size());

    CMagPage back(210, 297);
    Load(back, bytes);
    ASSERT_EQ(back.slotCount, 2);
    CMagSlot* s = back.GetSlot(0);
    ASSERT_EQ(s->graphCount, 3);
    // The links back to the page and the slot must name the newly loaded objects, not those the
    // file was written from.
    EXPECT_EQ(s->page, &back);
    EXPECT_EQ(s->graphs[0]->m_slot, s);
    auto* la = dynamic_cast<CMagTrace*>(s->graphs[0]);
    auto* lm = dynamic_cast<CMagMarkers*>(s->graphs[2]);
    ASSERT_TRUE(la && lm && !dynamic_cast<CMagMarkers*>(s->graphs[1]));
    EXPECT_STREQ(la->m_units, "nT");
    EXPECT_EQ(la->m_dataScale, 250);
    EXPECT_EQ(la->m_traceVersion, 3);
    EXPECT_EQ(lm->m_digits, 4);
    EXPECT_EQ(lm->m_printAll, 1);
    EXPECT_STREQ(back.printFileName, "out.prn");
    // Covers the fields that are not checked one by one, such as the blob, the formula and the
    // border colour.
    EXPECT_EQ(Store(back), bytes);
}

TEST(PageFile, ReloadReplacesSlotsAndABlobOfZeroKeepsThePrintFileName)
{
    CMagPage one(210, 297);
    one.AddSlot(50, nullptr);
    const Bytes oneSlot = Store(one);

    CMagPage page(210, 297);
    for (int i = 0; i < 3; ++i)
        page.AddSlot(30, nullptr);
    const unsigned char blob[] = {9, 9};
    page.SetPrinterBlob(2, blob);
    page.SetPrintFileName("keep.prn");
    Load(page, oneSlot);
    // One slot and not four: loading replaces the slots the page had instead of adding to them.
    EXPECT_EQ(page.slotCount, 1);
    EXPECT_EQ(page.printerBlobSize, 0);
    EXPECT_STREQ(page.printFileName, "keep.prn");
}

TEST(PageFile, OldTraceRecordsKeepTheLaterDefaults)
{
    // Base part, then a version 1 trace part (items 2 to 21 only).
    Image body;
    body.i32(1).text("Mag").text("").text("F").i32(0).f64(1).i32(1);
    body.i32(1).text("T").text("nT").i32(1).f64(50).f64(-5).f64(5).i32(0).f64(2);
    body.i32(1).i32(2).i32(3).i32(0).f64(0.2).i32(4).i32(5).i32(6).i32(1).f64(0.1).f64(1).i32(0);
    CMemFile file(body.b);
    CArchive ar(&file, CArchive::load);
    CMagTrace t;
    // Called on the object directly, so the bytes start with the base part and no class record
    // comes before it.
    t.Serialize(ar);
    // The version read from the record is kept in the object; the round trip above gives 3 for a
    // new trace.
    EXPECT_EQ(t.m_traceVersion, 1);
    EXPECT_STREQ(t.m_deviceName, "Mag");
    EXPECT_EQ(t.m_scaleType, 1);
    EXPECT_EQ(t.m_labelWraps, 0);
    EXPECT_EQ(t.m_minGraphStep, 0.5);
    EXPECT_EQ(t.m_drawGridLabels, 1);
    EXPECT_EQ(t.m_gridLabelDigits, 0);
}

// Damaged files fail with the archive's error instead of overrunning a field,
// a slot table or memory.
TEST(PageFile, DamagedFilesFailTheLoad)
{
    // Puts version 5 and a short name before the body and nothing after it, so the damage must lie
    // in the body or its tail.
    auto withVersion5 = [](const Image& body) {
        Image im;
        im.i32(5).text("x");
        im.b.insert(im.b.end(), body.b.begin(), body.b.end());
        return im.b;
    };
    // Fails both when the load succeeds and when it ends with another cause, so each file has to
    // be refused for its own reason.
    auto expectFailure = [](const Bytes& bytes, int cause) {
        CMagPage page(210, 297);
        try {
            Load(page, bytes);
            ADD_FAILURE() << "loaded";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, cause);
        }
    };
    // No slot records follow the count, so a reader that accepted 101 would run into endOfFile
    // instead of badIndex.
    expectFailure(withVersion5(DefaultBody(101)), CArchiveException::badIndex);

    Image bigBlob = DefaultBody();
    // Claims a blob of about 2 GB with three bytes behind it; the expected outcome is the end of
    // the file, not a failed allocation.
    bigBlob.i32(0x7FFFFFFF).raw("abc");
    expectFailure(withVersion5(bigBlob), CArchiveException::endOfFile);

    Image slotWithManyGraphs = DefaultBody(1);
    slotWithManyGraphs.i32(1).f64(0).f64(0).f64(1).f64(1).i32(1).i32(0).i32(0).i32(0).i32(0).i32(101);
    expectFailure(withVersion5(slotWithManyGraphs), CArchiveException::badIndex);

    Image notAGraph = DefaultBody(1);
    notAGraph.i32(1).f64(0).f64(0).f64(1).f64(1).i32(1).i32(0).i32(0).i32(0).i32(0).i32(1);
    // The class record is well formed, but it names a class that is not a graph.
    notAGraph.u16(0xFFFF).u16(1).u16(8).raw("CMagSlot");
    expectFailure(withVersion5(notAGraph), CArchiveException::badClass);

    Image longTime;
    longTime.i32(1);
    for (int i = 0; i < 11; ++i)
        longTime.f64(1);
    // Version 1 has no layout name, so after the eleven doubles and four more values the first
    // time text comes next, here with 40 characters.
    longTime.i32(1).i32(1).f64(1).i32(1).text(std::string(40, '1'));
    expectFailure(longTime.b, CArchiveException::badIndex);

    Image longName;
    // One character more than the 79 that the layout name dialog lets through.
    longName.i32(3).text(std::string(80, 'n'));
    expectFailure(longName.b, CArchiveException::badIndex);

    // A 200-character formula inside a trace record.
    CMagPage page(210, 297);
    page.AddSlot(50, nullptr);
    auto* t = new CMagTrace;
    page.GetSlot(0)->AddGraph(t);
    Bytes bytes = Store(page);
    const std::size_t at = std::search(bytes.begin(), bytes.end(), std::begin("CMagTrace"), std::end("CMagTrace") - 1) -
                           bytes.begin() + 9 + 4 + 1; // class name, base version, device name
    // Confirms that the offset points at the length byte of an empty text; otherwise the edit
    // below would damage some other field.
    ASSERT_EQ(bytes[at], 0);
    bytes[at] = 200;
    // Inserts the 200 characters the new length promises, so the record stays consistent and the
    // length alone is at fault.
    bytes.insert(bytes.begin() + static_cast<long>(at) + 1, 200, 'f');
    expectFailure(bytes, CArchiveException::badIndex);
}

TEST(PageFile, ReaderSurvivesDamagedFiles)
{
    CMagPage page(210, 297);
    page.AddSlot(50, nullptr);
    page.AddSlot(50, nullptr);
    page.GetSlot(0)->AddGraph(new CMagTrace);
    page.GetSlot(0)->AddGraph(new CMagMarkers);
    page.GetSlot(1)->AddGraph(new CMagTrace);
    const unsigned char blob[] = {1, 2, 3};
    page.SetPrinterBlob(3, blob);
    const Bytes good = Store(page);

    // The fixed seed gives the same damage on every run, so a failing round can be repeated.
    std::mt19937 rng(56);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = good;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; ++i)
            bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
        // About one round in four also cuts the file, to anything from nothing up to one byte less
        // than its length.
        if (rng() % 4 == 0)
            bytes.resize(rng() % bytes.size());
        CMagPage target(210, 297);
        // A round may load or fail, as a changed byte can still give a valid file. Other
        // exceptions are not caught and fail the test.
        try {
            Load(target, bytes);
        } catch (const CArchiveException&) {
        }
        // Holds after a failed load too: a page left half read must keep its counts within the
        // limits, and its destructor runs at the end of the round.
        EXPECT_LE(target.slotCount, CMagPage::MAX_SLOTS);
        for (int s = 0; s < target.slotCount; ++s)
            EXPECT_LE(target.GetSlot(s)->graphCount, CMagSlot::MAX_GRAPHS);
    }
}

} // namespace
