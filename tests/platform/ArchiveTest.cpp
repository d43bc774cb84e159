/*
 * Pins the archive's byte format by storing values into memory, comparing them with bytes written
 * out by hand, and reading them back. Small serializable classes drive the object path, where
 * classes and objects get numbers as they first appear and later mentions are written as those
 * numbers. Scalars carry no type in the stream, so a reader has to ask for values in exactly the
 * order they were stored. Further tests feed damaged or shortened streams and check the reported
 * cause, cross the buffer of a real file, and create objects by class name.
 */
#include "platform/Archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The smallest object that can be archived: its body is one four-byte integer, which keeps the
// expected byte tables short. The class name itself goes into the stream, so renaming the class
// changes the bytes expected below.
class CTestItem : public CObject
{
    DECLARE_SERIAL(CTestItem)
public:
    int value = 0;
    void Serialize(CArchive& ar) override
    {
        // One method serves both directions, so the two branches must handle the same fields in
        // the same order.
        if (ar.IsStoring())
            ar << value;
        else
            ar >> value;
    }
};

// It adds no data and inherits Serialize, so its stored body looks just like its base's and the
// class name alone tells them apart. That makes it fit for testing type checks between base and
// derived class.
class CTestOther : public CTestItem
{
    DECLARE_SERIAL(CTestOther)
};

// A record that holds further objects, as a device holds its displays.
class CTestNode : public CObject
{
    DECLARE_SERIAL(CTestNode)
public:
    std::string name;
    std::vector<std::unique_ptr<CObject>> children;
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring()) {
            ar << name;
            // The count goes before the children because nothing in the stream marks the end of
            // the list.
            ar.WriteCount(static_cast<DWORD>(children.size()));
            for (auto& c : children)
                ar << c.get();
        } else {
            ar >> name;
            // Children are appended, so loading expects an empty node. Each pointer read is owned
            // from here on, which means that the stored tree must not mention one object twice:
            // both mentions would load as the same address and be deleted twice.
            DWORD n = ar.ReadCount();
            for (DWORD i = 0; i < n; ++i)
                children.emplace_back(ar.ReadObject());
        }
    }
};

// Forgot its own macros: it would be stored, and come back, as a CTestItem.
class CTestForgot : public CTestItem
{
};

// in the classes' own namespace, as the friend operator>> is declared there
IMPLEMENT_SERIAL(CTestItem, CObject, 1)
IMPLEMENT_SERIAL(CTestOther, CTestItem, 1)
IMPLEMENT_SERIAL(CTestNode, CObject, 1)

Bytes Store(const std::function<void(CArchive&)>& write)
{
    // The file is declared outside the block so that it outlives the archive, which holds a
    // pointer to it.
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        write(ar);
        // Closing hands the archive's buffered bytes to the file. Without it, Detach could return
        // a stream that is short of its end.
        ar.Close();
    }
    return f.Detach();
}

void Load(const Bytes& bytes, const std::function<void(CArchive&)>& read)
{
    // The archive reads from a file made of the given bytes. Exceptions pass through to the
    // caller, which LoadFailure relies on.
    CMemFile f(bytes);
    CArchive ar(&f, CArchive::load);
    read(ar);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives the bare letters, with no length and no terminator. Callers write the length themselves as
// part of the class record.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

int LoadFailure(const Bytes& bytes, const std::function<void(CArchive&)>& read)
{
    // Turns the outcome of a load into a plain cause: none if the reader finishes, otherwise the
    // cause carried by the archive exception. Exceptions of other types are not caught and fail
    // the test.
    try {
        Load(bytes, read);
    } catch (const CArchiveException& e) {
        return e.m_cause;
    }
    return CArchiveException::none;
}

} // namespace

TEST(Archive, ScalarsAreLittleEndian)
{
    // The casts choose the overload and with it the width: 4 + 4 + 2 + 1 + 8 + 2 + 1 gives 22
    // bytes. The double 1.0 is 0x3FF0000000000000, so its F0 and 3F come last.
    Bytes b = Store([](CArchive& ar) {
        ar << -2 << DWORD(0x01020304) << WORD(0xA1B2) << BYTE(0x7F) << 1.0 << short(-1) << char('x');
    });
    EXPECT_EQ(b, (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xB2, 0xA1, 0x7F, 0, 0, 0, 0, 0, 0, 0xF0,
                        0x3F, 0xFF, 0xFF, 'x'}));
    Load(b, [](CArchive& ar) {
        int i;
        DWORD d;
        WORD w;
        BYTE y;
        double x;
        short s;
        char c;
        ar >> i >> d >> w >> y >> x >> s >> c;
        EXPECT_EQ(i, -2);
        EXPECT_EQ(d, 0x01020304u);
        EXPECT_EQ(w, 0xA1B2);
        EXPECT_EQ(y, 0x7F);
        EXPECT_EQ(x, 1.0);
        EXPECT_EQ(s, -1);
        EXPECT_EQ(c, 'x');
    });
}

TEST(Archive, TextLengthEscapes)
{
    struct Case
    {
        std::size_t length;
        Bytes head;
    };
    // Lengths below 0xFF take one byte. From 0xFF on, an FF byte is followed by a WORD, and from
    // 0xFFFE on, FF and FFFF are followed by a DWORD. 70000 is 0x11170, stored as 70 11 01 00.
    const Case cases[] = {
        {0, {0x00}},
        {3, {0x03}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}}, // 0xFFFE as a WORD would read as the Unicode marker
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, '\0');
        // Because 7 and 256 share no factor, 256 steps in a row go through all byte values before
        // the pattern repeats.
        for (std::size_t i = 0; i < c.length; ++i)
            text[i] = static_cast<char>(i * 7 + 176); // every byte value, the degree sign too
        Bytes b = Store([&](CArchive& ar) { ar << text << 42; });
        // The 4 is the integer stored after the text. Reading it back as 42 shows that the reader
        // took exactly the head and the text, no byte more or less.
        ASSERT_EQ(b.size(), c.head.size() + c.length + 4);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<long>(c.head.size())), c.head);
        EXPECT_TRUE(std::equal(text.begin(), text.end(), b.begin() + static_cast<long>(c.head.size()),
                               [](char t, std::uint8_t s) { return static_cast<std::uint8_t>(t) == s; }));
        Load(b, [&](CArchive& ar) {
            std::string back;
            int tail;
            ar >> back >> tail;
            EXPECT_EQ(back, text);
            EXPECT_EQ(tail, 42);
        });
    }
}

TEST(Archive, UnicodeTextsReadAsUtf8)
{
    struct Case
    {
        Bytes bytes;
        std::string utf8;
    };
    // After the marker FF FE FF the length follows the same escapes as for plain text, but it
    // counts 16-bit units and not bytes. 256 is therefore FF followed by 00 01, and 512 bytes of
    // text come after it.
    Bytes longUnits = {0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x01}; // 256 units in the WORD form
    for (int i = 0; i < 256; ++i)
        longUnits.insert(longUnits.end(), {'a', 0});
    // The second case holds six units but five characters. Its last two units, D83D and DE00,
    // combine as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which takes four bytes in UTF-8.
    const Case cases[] = {
        {{0xFF, 0xFE, 0xFF, 0x00}, ""},
        // "A°é€" and a character outside the basic plane (a surrogate pair)
        {{0xFF, 0xFE, 0xFF, 0x06, 'A', 0, 0xB0, 0, 0xE9, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE},
         "A\xC2\xB0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // an unpaired surrogate becomes U+FFFD
        {{0xFF, 0xFE, 0xFF, 0x02, 0x3D, 0xD8, 'b', 0}, "\xEF\xBF\xBD" "b"},
        {longUnits, std::string(256, 'a')},
        // the DWORD form after the marker
        {{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 'z', 0}, "z"},
    };
    for (const Case& c : cases) {
        Bytes b = c.bytes;
        b.push_back(0x5A); // the next value must start right after the text
        Load(b, [&](CArchive& ar) {
            std::string s;
            BYTE next;
            ar >> s >> next;
            EXPECT_EQ(s, c.utf8);
            EXPECT_EQ(next, 0x5A);
        });
    }
}

TEST(Archive, CountsBelowAndAtTheEscape)
{
    struct Case
    {
        DWORD count;
        Bytes bytes;
    };
    // A count fits in a WORD up to 0xFFFE. 0xFFFF is itself the escape, so that count already
    // needs the DWORD after it, as does 70000.
    const Case cases[] = {
        {0, {0x00, 0x00}},
        {0xFFFE, {0xFE, 0xFF}},
        {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        Bytes b = Store([&](CArchive& ar) { ar.WriteCount(c.count); });
        EXPECT_EQ(b, c.bytes) << c.count;
        Load(b, [&](CArchive& ar) { EXPECT_EQ(ar.ReadCount(), c.count); });
    }
}

TEST(Archive, TaggedObjectsShareOneIndexCounter)
{
    CTestItem a, b;
    CTestOther c;
    a.value = 7;
    b.value = 8;
    c.value = 9;
    // Classes and objects draw numbers from one counter: CTestItem gets 1, a gets 2, b gets 3,
    // CTestOther gets 4 and c gets 5. The repeated a and b add no number and no body, and neither
    // does the null pointer.
    Bytes bytes = Store([&](CArchive& ar) { ar << &a << &b << &a << static_cast<CObject*>(nullptr) << &c << &b; });
    // A class seen for the first time is written as FFFF, its schema, the length of its name and
    // the name, and then the object's body follows. A known class is its number with the top bit
    // set, so class 1 is 0x8001, stored as 01 80.
    const Bytes expected = Concat({
        {0xFF, 0xFF, 0x01, 0x00, 0x09, 0x00}, Text("CTestItem"), {7, 0, 0, 0}, // class 1, object 2
        {0x01, 0x80, 8, 0, 0, 0},                                             // object 3 of class 1
        {0x02, 0x00},                                                         // object 2 again
        {0x00, 0x00},                                                         // no object
        {0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00}, Text("CTestOther"), {9, 0, 0, 0}, // class 4, object 5
        {0x03, 0x00},
    });
    EXPECT_EQ(bytes, expected);

    Load(bytes, [](CArchive& ar) {
        CObject *pa, *pb, *pa2, *pnull, *pc, *pb2;
        ar >> pa >> pb >> pa2 >> pnull >> pc >> pb2;
        // Six reads give three distinct objects, so just three pointers are owned; owning pa2 or
        // pb2 as well would delete an object twice. Ownership is taken before the first ASSERT so
        // that an early return still frees them.
        std::unique_ptr<CObject> own[] = {std::unique_ptr<CObject>(pa), std::unique_ptr<CObject>(pb),
                                          std::unique_ptr<CObject>(pc)};
        ASSERT_TRUE(pa && pb && pc);
        EXPECT_EQ(pa, pa2);
        EXPECT_EQ(pb, pb2);
        EXPECT_EQ(pnull, nullptr);
        EXPECT_NE(pa, pb);
        EXPECT_EQ(pa->GetRuntimeClass(), RUNTIME_CLASS(CTestItem));
        EXPECT_TRUE(pc->IsKindOf(RUNTIME_CLASS(CTestOther)));
        EXPECT_TRUE(pc->IsKindOf(RUNTIME_CLASS(CTestItem)));
        EXPECT_EQ(static_cast<CTestItem*>(pa)->value, 7);
        EXPECT_EQ(static_cast<CTestItem*>(pb)->value, 8);
        EXPECT_EQ(static_cast<CTestItem*>(pc)->value, 9);
    });
}

TEST(Archive, NestedObjectArraysRoundTrip)
{
    CTestNode root;
    root.name = "devices";
    auto child = std::make_unique<CTestNode>();
    child->name = "displays";
    // The raw pointer is kept just long enough to set the value. The child node owns the object
    // from the next statements on.
    auto* item = new CTestOther;
    item->value = -4;
    child->children.emplace_back(item);
    root.children.push_back(std::move(child));
    root.children.emplace_back(new CTestItem);

    // Calling Serialize directly writes the root's fields with no class record and no number of
    // its own. The reader must do the same, because ReadObject would take the first bytes of the
    // name for a tag.
    Bytes bytes = Store([&](CArchive& ar) { root.Serialize(ar); }); // an embedded record
    Load(bytes, [](CArchive& ar) {
        CTestNode back;
        back.Serialize(ar);
        EXPECT_EQ(back.name, "devices");
        ASSERT_EQ(back.children.size(), 2u);
        auto* n = dynamic_cast<CTestNode*>(back.children[0].get());
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->name, "displays");
        ASSERT_EQ(n->children.size(), 1u);
        auto* o = dynamic_cast<CTestOther*>(n->children[0].get());
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->value, -4);
        // The second child follows a whole nested subtree, so finding it with the right class
        // shows that the reader left the subtree at the right place.
        EXPECT_EQ(back.children[1]->GetRuntimeClass(), RUNTIME_CLASS(CTestItem));
    });
}

TEST(Archive, BigIndexEscape)
{
    // Class 1 and objects 2..0x8000, then a new class at 0x8001 whose second object
    // needs the escaped class tag, and references on both sides of 0x7FFF.
    std::vector<CTestItem> items(0x7FFF);
    CTestOther other1, other2;
    other1.value = 1;
    other2.value = 2;
    Bytes bytes = Store([&](CArchive& ar) {
        for (auto& i : items)
            ar << &i;
        // These two items carry the numbers 0x7FFF and 0x7FFE. The first equals the escape value
        // and so cannot be written as a plain tag; the second is the largest object number that
        // can.
        ar << &other1 << &other2 << &items[0x7FFD] << &items[0x7FFC];
    });
    // The escape is the WORD 0x7FFF followed by a DWORD. In that wide form the class mark is the
    // top bit of the DWORD, so class 0x8001 becomes 0x80008001, stored as 01 80 00 80.
    const Bytes tail = Concat({
        {0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00}, Text("CTestOther"), {1, 0, 0, 0},
        {0xFF, 0x7F, 0x01, 0x80, 0x00, 0x80}, {2, 0, 0, 0}, // class 0x8001 behind the escape
        {0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x00},               // object 0x7FFF behind the escape
        {0xFE, 0x7F},                                       // object 0x7FFE as a plain tag
    });
    ASSERT_GT(bytes.size(), tail.size());
    EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(tail.size()), bytes.end()), tail);
    // objects of class 1 stay "0x8000 | 1" however high the object count runs
    EXPECT_EQ(bytes[bytes.size() - tail.size() - 6], 0x01);
    // The record just before the tail is the last plain item: a two-byte tag and a four-byte
    // value. Its tag therefore starts six bytes before the tail, and this is the high byte with
    // the class bit.
    EXPECT_EQ(bytes[bytes.size() - tail.size() - 5], 0x80);

    Load(bytes, [&](CArchive& ar) {
        std::vector<std::unique_ptr<CObject>> read;
        // The two extra reads are the CTestOther objects. Positions in this vector match those in
        // items, which the comparisons below depend on.
        for (std::size_t i = 0; i < items.size() + 2; ++i)
            read.emplace_back(ar.ReadObject());
        // References return pointers that the vector already owns, so they must not be deleted
        // again.
        CObject* ref1 = ar.ReadObject();
        CObject* ref2 = ar.ReadObject();
        EXPECT_EQ(ref1, read[0x7FFD].get());
        EXPECT_EQ(ref2, read[0x7FFC].get());
        auto* o2 = dynamic_cast<CTestOther*>(read.back().get());
        ASSERT_NE(o2, nullptr);
        EXPECT_EQ(o2->value, 2);
    });
}

TEST(Archive, BadStreamsAreRefused)
{
    // In the cases below the read is expected to throw before there is anything to delete. The
    // delete covers a stream that is wrongly accepted.
    auto readObject = [](CArchive& ar) { delete ar.ReadObject(); };
    struct Case
    {
        const char* what;
        Bytes bytes;
        int cause;
    };
    // Each stream goes wrong in one place. The first claims schema 2 where the class was
    // registered with 1, and the last announces nine letters but holds five. The two index cases
    // start from an empty table, so a number such as 5 or 3 cannot have been given out yet.
    const Case cases[] = {
        {"wrong schema", Concat({{0xFF, 0xFF, 0x02, 0x00, 0x09, 0x00}, Text("CTestItem"), {1, 0, 0, 0}}),
         CArchiveException::badSchema},
        {"unknown class", Concat({{0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00}, Text("CNope")}), CArchiveException::badClass},
        {"class not archivable", Concat({{0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00}, Text("CObject")}),
         CArchiveException::badClass},
        {"reference to nothing", {0x05, 0x00}, CArchiveException::badIndex},
        {"class index never defined", {0x03, 0x80}, CArchiveException::badIndex},
        {"name cut short", Concat({{0xFF, 0xFF, 0x01, 0x00, 0x09, 0x00}, Text("CTest")}),
         CArchiveException::endOfFile},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadFailure(c.bytes, readObject), c.cause) << c.what;

    // an object of another class than the one asked for
    Bytes item = Store([](CArchive& ar) {
        CTestItem i;
        ar << &i;
    });
    EXPECT_EQ(LoadFailure(item,
                          [](CArchive& ar) {
                              // The pointer's type sets the class asked for. A CTestItem is not a
                              // CTestOther, so the typed read has to refuse it although the stream
                              // itself is well formed.
                              CTestOther* p = nullptr;
                              ar >> p;
                              delete p;
                          }),
              CArchiveException::badClass);
    // The same bytes read through the matching type succeed, which proves that the refusal above
    // comes from the type and not from the data.
    Load(item, [](CArchive& ar) {
        CTestItem* p = nullptr;
        ar >> p;
        ASSERT_NE(p, nullptr);
        delete p;
    });
    // after one object (class 1, object 2): an index naming an object as a
    // class, and object and class references exactly one past the table
    const std::pair<const char*, Bytes> afterOne[] = {
        {"class index names an object", {0x02, 0x80}},
        {"object one past the last", {0x03, 0x00}},
        {"class one past the last", {0x03, 0x80}},
    };
    for (const auto& [what, tail] : afterOne)
        EXPECT_EQ(LoadFailure(Concat({item, tail}),
                              [](CArchive& ar) {
                                  // The first object must load and is held by a smart pointer, so
                                  // that it is freed when the second read throws.
                                  std::unique_ptr<CObject> first(ar.ReadObject());
                                  delete ar.ReadObject();
                              }),
                  CArchiveException::badIndex)
            << what;
}

TEST(Archive, EveryTruncationIsEndOfFile)
{
    CTestNode node;
    // 300 letters need the longer length form, FF 2C 01, so some of the cuts below fall in the
    // middle of a length.
    node.name = std::string(300, 'n');
    node.children.emplace_back(new CTestItem);
    // The node is stored through a pointer, so its class record and the nested child's are among
    // the bytes that get cut.
    Bytes bytes = Store([&](CArchive& ar) { ar << 5 << 2.5 << std::string("text") << &node; });
    auto readAll = [](CArchive& ar) {
        int i;
        double d;
        std::string s;
        ar >> i >> d >> s;
        delete ar.ReadObject();
    };
    // The full stream has to load first. Otherwise the failures in the loop could come from the
    // reader and not from the cuts.
    ASSERT_EQ(LoadFailure(bytes, readAll), CArchiveException::none);
    // The loop runs from an empty stream to one that lacks just its last byte, so each field is
    // cut at each of its positions.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_EQ(LoadFailure(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)), readAll),
                  CArchiveException::endOfFile)
            << "cut at " << cut;
    // a corrupt huge length meets the end of the stream without allocating it
    EXPECT_EQ(LoadFailure({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x7F, 'a'},
                          [](CArchive& ar) {
                              // The DWORD in the head claims 0x7FFFFFFE bytes, and a single letter
                              // follows.
                              std::string s;
                              ar >> s;
                          }),
              CArchiveException::endOfFile);
}

TEST(Archive, WrongDirectionAndUnarchivableObjectsAreRefused)
{
    CMemFile f;
    CArchive ar(&f, CArchive::store);
    int v;
    EXPECT_THROW(ar >> v, CArchiveException);
    // It inherits CTestItem's runtime class, so the archive has to notice that the object's real
    // type differs from the class it reports.
    CTestForgot forgot;
    try {
        ar << &forgot;
        FAIL() << "a subclass without its own class record was stored";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::badClass);
    }
    // Ends the archive without the normal Close, since the steps above were meant to fail and
    // there is no finished stream to keep.
    ar.Abort();

    CMemFile g(Bytes{1, 0, 0, 0});
    CArchive in(&g, CArchive::load);
    EXPECT_THROW(in << 1, CArchiveException);
}

TEST(Archive, FileArchiveCrossesItsBufferAndNamesTheFile)
{
    // The process number in the name keeps test runs that go on at the same time from using one
    // another's file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("varnok-archive-" + std::to_string(getpid()) + ".bin")).string();
    std::string big(70000, 'b');
    {
        CFile f(path, CFile::modeCreate | CFile::modeWrite);
        // With a 4096-byte buffer, the 12000 bytes of integers cross its edge more than once, and
        // the 70000-letter text is by itself larger than the whole buffer.
        CArchive ar(&f, CArchive::store, 4096);
        for (int i = 0; i < 3000; ++i)
            ar << i;
        ar << big << 1.5;
        // The archive goes first, because closing it still writes its buffered rest through the
        // file.
        ar.Close();
        f.Close();
    }
    // The 7 is the length head of a text of 70000: FF, FFFF and a DWORD. Together the parts make
    // 12000 + 7 + 70000 + 8 = 82015 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 3000u * 4 + 7 + 70000 + 8);
    {
        CFile f(path, CFile::modeRead);
        CArchive ar(&f, CArchive::load, 4096);
        for (int i = 0; i < 3000; ++i) {
            int v;
            ar >> v;
            ASSERT_EQ(v, i);
        }
        std::string s;
        double d;
        ar >> s >> d;
        EXPECT_EQ(s, big);
        EXPECT_EQ(d, 1.5);
        EXPECT_EQ(ar.GetFilePath(), path);
        try {
            // Everything stored has been read by now, so one more value must fail. The exception
            // has to carry the path as well as the cause.
            ar >> d;
            FAIL() << "read past the end";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
            EXPECT_EQ(e.m_strFileName, path);
        }
    }
    std::filesystem::remove(path);

    CFile missing;
    CFileException err(CFileException::none, 0, {});
    // The file was removed above. With an error object passed in, Open reports the failure through
    // its result and that object instead of throwing.
    EXPECT_FALSE(missing.Open(path, CFile::modeRead, &err));
    EXPECT_EQ(err.m_cause, CFileException::fileNotFound);
}

TEST(RuntimeClass, RegistryCreatesByName)
{
    // The registry finds the class by the name that IMPLEMENT_SERIAL recorded. The macro's other
    // arguments, the base class and the schema, are what the next checks read back.
    std::unique_ptr<CObject> o(CRuntimeClass::CreateObject("CTestOther"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetRuntimeClass(), RUNTIME_CLASS(CTestOther));
    EXPECT_STREQ(o->GetRuntimeClass()->m_pBaseClass->m_lpszClassName, "CTestItem");
    EXPECT_EQ(RUNTIME_CLASS(CTestOther)->m_wSchema, 1u);
    EXPECT_EQ(CRuntimeClass::FromName("ctestother"), nullptr); // names are exact
    // An unknown name gives a null pointer here, whereas an unknown name met in a stream raises
    // badClass.
    EXPECT_EQ(CRuntimeClass::CreateObject("CNope"), nullptr);
    EXPECT_FALSE(o->IsKindOf(RUNTIME_CLASS(CTestNode)));
}
