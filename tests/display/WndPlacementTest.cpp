// Window placement in the settings file: applied only when it meets the primary screen.
#include "display/WndPlacement.h"
#include "platform/Archive.h"
#include "platform/Profile.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Moves window placements between widgets, the settings file and archives, and checks what each
// step keeps. CWndPlacement holds a 44-byte record: Store and SaveToProfile fill it from a widget,
// and the restore calls apply it only if its normal rectangle meets the primary screen. The
// fixture gives each test its own settings file, which must be set as the profile path before any
// profile call. Record tests compare exact archive bytes, and the last test fits MDI child windows
// into their area.
class WndPlacementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side from sharing a file, and the
        // removal clears what an earlier run may have left.
        m_ini = (fs::temp_directory_path() / ("varnok-wndpos-" + std::to_string(::getpid()) + ".ini")).string();
        fs::remove(m_ini);
        SetAppProfilePath(m_ini);
    }
    void TearDown() override
    {
        // The path is reset first so that no later profile call goes to the removed file.
        SetAppProfilePath("");
        fs::remove(m_ini);
    }
    std::string m_ini;
};

} // namespace

TEST_F(WndPlacementTest, AppliedOnlyWhenTheNormalRectangleMeetsThePrimaryScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Case
    {
        WndRect rect;
        // Expected return of RestoreIfOnScreen: 1 when the rectangle was applied, 0 when the
        // widget was left alone.
        int applied;
    } cases[] = {
        {{-500, -400, -100, -50}, 0},
        {{-500, -400, 10, 10}, 1},
        {{100, 120, 400, 300}, 1},
        {{screen.right() + 1, 0, screen.right() + 300, 200}, 0},
        {{0, 0, 0, 0}, 0}, // nothing stored
        {{50, 50, 40, 80}, 0}, // empty rectangle
    };
    // Touching is not enough, there must be overlap. QRect::right() is the last column inside the
    // screen, so right() + 1 starts just outside it, while the rectangle ending at 10,10 still
    // shows a corner and is applied.
    for (const Case& c : cases) {
        QWidget w;
        w.setGeometry(30, 40, 200, 100);
        CWndPlacement wp;
        wp.m_wp.showCmd = SW_SHOWNORMAL;
        wp.m_wp.rcNormalPosition = c.rect;
        EXPECT_EQ(wp.RestoreIfOnScreen(&w), c.applied) << c.rect.left << "," << c.rect.top;
        // WndRect stores right and bottom as exclusive edges, so the width is right - left: 400 -
        // 100 = 300.
        if (c.applied)
            EXPECT_EQ(w.geometry(), QRect(c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top));
        else
            EXPECT_EQ(w.geometry(), QRect(30, 40, 200, 100));
    }
}

TEST_F(WndPlacementTest, ProfileRoundTripKeepsTheTenKeysInOrder)
{
    QWidget w;
    w.setGeometry(60, 70, 320, 240);
    w.show();
    CWndPlacement saved;
    saved.SaveToProfile("WNDPOS", &w);
    EXPECT_EQ(saved.m_wp.length, 44);

    // Read back through CProfileFile rather than CWndPlacement, so that a mistake made alike in
    // saving and loading would still show.
    const CProfileFile p(m_ini);
    // The file groups left with right and top with bottom, unlike the binary record, which goes
    // left, top, right, bottom.
    EXPECT_EQ(p.KeyNames("WNDPOS"), (std::vector<std::string>{"showCmd", "flags", "ptMinPosition.x", "ptMinPosition.y",
                                                              "ptMaxPosition.x", "ptMaxPosition.y", "left", "right",
                                                              "top", "bottom"}));
    // The default -9 differs from each expected value, so a missing key fails the check.
    EXPECT_EQ(p.GetInt("WNDPOS", "showCmd", -9), SW_SHOWNORMAL);
    EXPECT_EQ(p.GetInt("WNDPOS", "left", -9), 60);
    // Edges are stored, not sizes: 60 + 320 = 380, and below 70 + 240 = 310.
    EXPECT_EQ(p.GetInt("WNDPOS", "right", -9), 380);
    EXPECT_EQ(p.GetInt("WNDPOS", "top", -9), 70);
    EXPECT_EQ(p.GetInt("WNDPOS", "bottom", -9), 310);

    QWidget other;
    other.setGeometry(10, 10, 50, 50);
    CWndPlacement loaded;
    EXPECT_EQ(loaded.RestoreFromProfile("WNDPOS", &other), 1);
    EXPECT_EQ(other.geometry(), QRect(60, 70, 320, 240));
}

// Each key replaces its own field and a missing key leaves the field as it was. Only left is in
// the file, so the rectangle becomes -600..220 by 30..130, 820 wide and 100 high, and it still
// meets the screen through its right part. Without any file, a fresh placement keeps its initial
// fields, and these are not applied.
TEST_F(WndPlacementTest, MissingKeysKeepTheFieldsThenApplyWhenOnScreen)
{
    ASSERT_TRUE(WritePrivateProfileString("WNDPOS", "left", "-600", m_ini));
    CWndPlacement wp;
    wp.m_wp.showCmd = SW_SHOWNORMAL;
    wp.m_wp.flags = 7;
    wp.m_wp.rcNormalPosition = {20, 30, 220, 130};
    QWidget w;
    w.setGeometry(5, 5, 40, 40);
    EXPECT_EQ(wp.RestoreFromProfile("WNDPOS", &w), 1);
    EXPECT_EQ(wp.m_wp.flags, 7);
    EXPECT_EQ(wp.m_wp.rcNormalPosition.left, -600);
    EXPECT_EQ(wp.m_wp.rcNormalPosition.right, 220);
    EXPECT_EQ(w.geometry(), QRect(-600, 30, 820, 100));

    CWndPlacement empty;
    QWidget untouched;
    untouched.setGeometry(5, 5, 40, 40);
    fs::remove(m_ini);
    EXPECT_EQ(empty.RestoreFromProfile("WNDPOS", &untouched), 0);
    EXPECT_EQ(untouched.geometry(), QRect(5, 5, 40, 40));
}

// The screen check uses the normal rectangle even when the command is to maximise; 40,50 to
// 440,350 overlaps the screen, so the widget is maximised. Store then reads the state back from
// the widget.
TEST_F(WndPlacementTest, MaximisedWindowKeepsItsNormalRectangle)
{
    CWndPlacement wp;
    wp.m_wp.showCmd = SW_SHOWMAXIMIZED;
    wp.m_wp.rcNormalPosition = {40, 50, 440, 350};
    QWidget w;
    ASSERT_EQ(wp.RestoreIfOnScreen(&w), 1);
    EXPECT_TRUE(w.isMaximized());
    CWndPlacement captured;
    captured.Store(&w);
    EXPECT_EQ(captured.m_wp.showCmd, SW_SHOWMAXIMIZED);
}

// A survey opened while the main window is maximised brings the placement it
// was saved with. A window manager refuses a maximised window a new size: the
// window keeps its maximised size and lays its status bar out at that size.
TEST_F(WndPlacementTest, AMaximisedWindowKeepsItsSizeWhenAPlacementArrives)
{
    for (const int cmd : {SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED, SW_SHOWNORMAL}) {
        QMainWindow w;
        w.statusBar()->showMessage("Ready");
        w.setGeometry(60, 70, 500, 400);
        w.showMaximized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // Maximising can complete some time after the window is exposed. Without this wait the
        // geometry saved next could still be the 500 by 400 one, and the later comparison would
        // mean nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.geometry().size() != QSize(500, 400); }, 5000));
        const QRect maximised = w.geometry();
        CWndPlacement wp;
        wp.m_wp.showCmd = cmd;
        wp.m_wp.rcNormalPosition = {40, 50, 440, 350};
        ASSERT_EQ(wp.RestoreIfOnScreen(&w), 1);
        // Only the normal command takes the window out of its maximised state, so only then can
        // the rectangle take effect. The other two leave the geometry as it was.
        if (cmd == SW_SHOWNORMAL) {
            // restored first, the window takes the rectangle
            EXPECT_FALSE(w.isMaximized());
            EXPECT_EQ(w.geometry(), QRect(40, 50, 400, 300));
        } else {
            EXPECT_EQ(w.geometry(), maximised) << cmd;
        }
    }
}

namespace {

// Negative points and coordinates above 255 make sign and byte order visible in the stored bytes:
// -30 becomes E2 FF FF FF and 1124, or 0x464, becomes 64 04 00 00. The length is not set here, yet
// the record starts with 44.
CWndPlacement SamplePlacement()
{
    CWndPlacement wp;
    wp.m_wp.flags = WPF_RESTORETOMAXIMIZED;
    wp.m_wp.showCmd = SW_SHOWMAXIMIZED;
    wp.m_wp.ptMinPosition = {-1, -1};
    wp.m_wp.ptMaxPosition = {-8, -30};
    wp.m_wp.rcNormalPosition = {100, 120, 1124, 888};
    return wp;
}

// length 44, flags, showCmd, min x/y, max x/y, left, top, right, bottom.
const std::vector<std::uint8_t> kSampleRecord = {
    0x2C, 0, 0, 0,          0x02, 0, 0, 0,          0x03, 0, 0, 0,          //
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                         //
    0xF8, 0xFF, 0xFF, 0xFF, 0xE2, 0xFF, 0xFF, 0xFF,                         //
    0x64, 0, 0, 0,          0x78, 0, 0, 0,          0x64, 0x04, 0, 0,       0x78, 0x03, 0, 0};

bool SameRecord(const WindowPlacementRecord& a, const WindowPlacementRecord& b)
{
    // Comparing raw memory is sound because the record is eleven four-byte fields, 44 bytes with
    // no padding between them; a field that brought padding in would break this.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST(WndPlacementRecord, GoldenBytesInAllThreeForms)
{
    static_assert(sizeof(WindowPlacementRecord) == 44);
    CWndPlacement wp = SamplePlacement();

    CMemFile embedded;
    {
        // The archive buffers its output, so its scope has to end before the bytes in the memory
        // file are compared.
        CArchive ar(&embedded, CArchive::store);
        StoreWndPlacement(ar, wp.m_wp);
        wp.Serialize(ar);
    }
    // The free function and Serialize write the same bare record, without any class tag, so
    // together they give the sample bytes twice.
    std::vector<std::uint8_t> twice = kSampleRecord;
    twice.insert(twice.end(), kSampleRecord.begin(), kSampleRecord.end());
    EXPECT_EQ(embedded.Data(), twice);

    CMemFile tagged;
    {
        CArchive ar(&tagged, CArchive::store);
        ar << &wp;
    }
    // Writing through a pointer puts a class tag before the record: 0xFFFF for a class new to the
    // archive, schema 1, then the name length 13, each as 16 bits with the low byte first, and the
    // name without a terminator.
    std::vector<std::uint8_t> expected = {0xFF, 0xFF, 0x01, 0x00, 0x0D, 0x00};
    for (char c : std::string("CWndPlacement"))
        expected.push_back(static_cast<std::uint8_t>(c));
    expected.insert(expected.end(), kSampleRecord.begin(), kSampleRecord.end());
    EXPECT_EQ(tagged.Data(), expected);

    // Back by class name and through both readers.
    tagged.Seek(0, CFile::begin);
    CArchive in(&tagged, CArchive::load);
    // ReadObject creates the object named by the tag, and the caller owns it.
    std::unique_ptr<CObject> back(in.ReadObject(RUNTIME_CLASS(CWndPlacement)));
    ASSERT_TRUE(back);
    EXPECT_TRUE(SameRecord(static_cast<CWndPlacement&>(*back).m_wp, wp.m_wp));

    CMemFile twoFile(twice);
    CArchive twoIn(&twoFile, CArchive::load);
    WindowPlacementRecord first;
    CWndPlacement second;
    // Each reader must consume exactly 44 bytes, or the second would start in the wrong place.
    // Reading with a different function for each record shows that the forms are interchangeable.
    LoadWndPlacement(twoIn, first);
    second.Serialize(twoIn);
    EXPECT_TRUE(SameRecord(first, wp.m_wp));
    EXPECT_TRUE(SameRecord(second.m_wp, wp.m_wp));
}

TEST(WndPlacementRecord, ShortRecordAndWrongDirectionAreRefused)
{
    // Turns the exception into its cause so that the lengths can be checked in a loop. The cast
    // gives both returns the same type, which the lambda's deduced return type needs.
    auto causeOfLoading = [](std::vector<std::uint8_t> bytes) {
        CMemFile f(std::move(bytes));
        CArchive ar(&f, CArchive::load);
        WindowPlacementRecord wp;
        try {
            LoadWndPlacement(ar, wp);
        } catch (const CArchiveException& e) {
            return e.m_cause;
        }
        return static_cast<int>(CArchiveException::none);
    };
    // The cuts fall before the first field, after the third, after the minimum position and one
    // byte before the end.
    for (std::size_t keep : {std::size_t{0}, std::size_t{12}, std::size_t{20}, std::size_t{43}})
        EXPECT_EQ(causeOfLoading({kSampleRecord.begin(), kSampleRecord.begin() + keep}),
                  CArchiveException::endOfFile)
            << keep;
    EXPECT_EQ(causeOfLoading(kSampleRecord), CArchiveException::none);

    CWndPlacement wp = SamplePlacement();
    CMemFile f(kSampleRecord);
    CArchive loading(&f, CArchive::load);
    try {
        // An archive works in one direction. Storing to a loading one throws readOnly, and loading
        // from a storing one throws writeOnly; ADD_FAILURE is reached only if nothing was thrown.
        StoreWndPlacement(loading, wp.m_wp);
        ADD_FAILURE() << "stored on a loading archive";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::readOnly);
    }
    CMemFile out;
    CArchive storing(&out, CArchive::store);
    try {
        LoadWndPlacement(storing, wp.m_wp);
        ADD_FAILURE() << "loaded from a storing archive";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::writeOnly);
    }
}

// A chart window stored on a larger screen comes back inside a smaller frame:
// moved in where it would stick out, shrunk where it is larger than the area.
TEST(DocumentFramePlacement, AChildRestoredOutsideTheMdiAreaIsMovedInside)
{
    QMainWindow frame;
    auto* area = new QMdiArea;
    frame.setCentralWidget(area);
    frame.setGeometry(0, 0, 800, 600);
    frame.show();
    // Measured after show(), when the layout has given the viewport its real size; the expected
    // rectangles are worked out from it.
    const QSize room = area->viewport()->size();
    ASSERT_GT(room.width(), 300);
    struct Case
    {
        WndRect stored;
        QRect expected; // x, y, w, h; a negative x: w and h as stored, moved in at the right/bottom
    } cases[] = {
        {{10, 20, 310, 220}, QRect(10, 20, 300, 200)},                                     // inside: kept
        {{700, 500, 1000, 700}, QRect(room.width() - 300, room.height() - 200, 300, 200)}, // sticks out
        {{-50, 10, 250, 210}, QRect(0, 10, 300, 200)},
        {{100, 50, 1380, 850}, QRect(0, 0, room.width(), room.height())}, // larger than the area
    };
    // Moving keeps the size: the window stored at 700..1000 is 300 wide, so its left edge goes to
    // the room's width less 300, and one stored at -50 goes to 0. The last is 1280 by 800, more
    // than the area holds, so it starts at 0,0 and takes the size of the area.
    for (const Case& c : cases) {
        auto* view = new QWidget;
        QMdiSubWindow* child = area->addSubWindow(view);
        child->show();
        WindowPlacementRecord wp;
        wp.showCmd = SW_SHOWNORMAL;
        wp.rcNormalPosition = c.stored;
        // The call gets the view, but what moves is the QMdiSubWindow around it, so the geometry
        // is read from the child.
        EXPECT_EQ(ApplyDocumentFramePlacement(view, wp), 1);
        EXPECT_EQ(child->geometry(), c.expected) << c.stored.left << "," << c.stored.top;
        EXPECT_TRUE(QRect(QPoint(0, 0), room).contains(child->geometry()));
        // Deletes the view along with its subwindow and leaves the area empty for the next case.
        delete child;
    }
}
