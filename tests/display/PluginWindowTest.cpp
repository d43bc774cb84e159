// Mini windows (docking, floating, snapping, the survey record), the digital
// read-out and clone windows.
#include "ChartTestSupport.h"

#include "devices/CurrentDataValues.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/CloneWnd.h"
#include "display/PluginDigitWindow.h"
#include "display/PluginWnd.h"
#include "display/VarnokView.h"
#include "display/dialogs/DigitPluginDlg.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <memory>

using namespace PluginGeometry;

namespace {
// Half-open rectangles, as placements keep them.
QRect R(int l, int t, int r, int b)
{
    // QRect's two-point constructor counts both corners as part of the rectangle, so 1 is taken
    // off r and b: R(100, 100, 500, 400) is 400 wide and 300 high.
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}
} // namespace

TEST(PluginGeometry, ClampAndSnap)
{
    const QRect owner = R(100, 100, 500, 400);
    // Wider than the view and past its right edge: a quarter, against the edge.
    EXPECT_EQ(ClampToOwner(R(120, 120, 620, 200), owner), R(400, 120, 500, 200));
    // Left of the view: moved in, size kept.
    EXPECT_EQ(ClampToOwner(R(50, 150, 150, 250), owner), R(100, 150, 200, 250));

    // The sibling covers 100 to 200 both ways. The calls below pass a snap distance of 10, which
    // is exclusive: a left edge at 209 leaves a gap of 9 and attaches, one at 210 leaves 10 and
    // stays.
    const std::vector<QRect> sibling{R(100, 100, 200, 200)};
    // Snapping side by side also aligns the top and takes the sibling's height, so 102..198
    // becomes 100..200. Stacked windows take its left edge and width instead: 104..196 becomes
    // 100..200, while the height of 76 is kept.
    struct Case {
        QRect moving;
        QRect expected;
    } cases[] = {
        {R(209, 102, 309, 198), R(200, 100, 300, 200)}, // 9 px right of it: attaches
        {R(210, 102, 310, 198), R(210, 102, 310, 198)}, // 10 px: stays
        {R(0, 95, 91, 205), R(9, 100, 100, 200)},       // left of it, takes its height
        {R(100, 205, 200, 255), R(100, 200, 200, 250)}, // below: keeps its own height
        {R(104, 20, 196, 96), R(100, 24, 200, 100)},    // above: bottom on its top
    };
    for (const Case& c : cases)
        EXPECT_EQ(SnapToSiblings(c.moving, sibling, 10, false), c.expected) << c.moving.x() << "," << c.moving.y();
    // Sizing moves only the contact edge.
    EXPECT_EQ(SnapToSiblings(R(205, 100, 300, 200), sibling, 10, true), R(200, 100, 300, 200));

    // A rectangle equal to the owner still counts as inside.
    EXPECT_TRUE(LiesInside(R(100, 100, 500, 400), owner));
    EXPECT_FALSE(LiesInside(R(100, 100, 501, 400), owner)); // one pixel outside
}

TEST(Readout, FormulaAndFormats)
{
    // Terms with a positive scale get a written plus sign. The bias is text: "3" gains a plus,
    // while "-4" in the next check already has its sign and is appended as it is.
    EXPECT_EQ(Readout::BuildFormula({"[A][x]", "[A][y]"}, {1.5, -2}, "3"), " +1.5*[A][x] -2*[A][y]+3");
    EXPECT_EQ(Readout::BuildFormula({"[A][x]"}, {1}, "-4"), " +1*[A][x]-4");
    EXPECT_EQ(Readout::HemisphereKind(" +1*[GPS][Lat]", 0), 1);
    // Longitude wins when both names occur. With neither name, as in the next check, the 2 passed
    // in comes back.
    EXPECT_EQ(Readout::HemisphereKind("[Lat] [Lon]", 0), 2);
    EXPECT_EQ(Readout::HemisphereKind("[MAG][F]", 2), 2);

    // The degree sign as its two UTF-8 bytes. Its code point, U+00B0, is 176, the last argument of
    // the calls below.
    const std::string deg = "\xC2\xB0";
    // Format 1 gives degrees and minutes, format 2 adds seconds. 33.99999 has 59.9994 minutes,
    // which would print as 60.00 with two digits, so the carry goes into the degrees and gives 34.
    // 12.99999999 carries in the same way from seconds through minutes to 13 degrees.
    struct Case {
        double value;
        int format, width, digits;
        const char* units;
        const char* letter;
        std::string expected;
    } cases[] = {
        {33.5, 1, 5, 2, "", "S", "33" + deg + "30.00'S "},
        // Rounded before the split: never 60.00 minutes.
        {33.99999, 1, 5, 2, "", "N", "34" + deg + " 0.00'N "},
        {10.5, 2, 2, 1, "", "E", "10" + deg + "30'0.0\"E "},
        {12.99999999, 2, 2, 2, "", "E", "13" + deg + "0'0.00\"E "},
        // Units holding '%' are text, not format.
        {57.123, 0, 5, 2, "%s%n%", "", "57.12 %s%n%"},
        {-1.5, 0, 6, 0, "nT", "", "    -2 nT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Readout::FormatValue(c.value, c.format, c.width, c.digits, c.units, c.letter, 176), c.expected)
            << c.value;
    // The pattern shows a d for each digit position. With 0 decimals there is no point, so width 3
    // is plain ddd.
    EXPECT_EQ(Readout::SamplePattern(0, 3, 0, "nT", 176), "ddd  nT");
    EXPECT_EQ(Readout::SamplePattern(1, 5, 2, "", 176), "dd" + deg + "dd.dd' ");
}

TEST(Readout, RefreshFilterAlarmAndMissingNames)
{
    CCurrentDataValues values;
    CPluginDigitWindow w;
    w.m_names = {"[GPS][Lat]"};
    w.m_coefficients = {1.0};
    // The fields are filled by hand here, as the dialog's StoreTo would do it. BuildFormat comes
    // after m_format is set and before the first refresh.
    w.m_formula = " +1*[GPS][Lat]";
    w.m_format = 1;
    w.BuildFormat();
    EXPECT_EQ(w.RefreshFrom(values), 0); // unknown name: nothing changes
    values.SetValues({"[GPS][Lat]"}, std::vector<double>{-33.5});
    ASSERT_EQ(w.RefreshFrom(values), 1);
    // The minus sign of -33.5 turns into the letter S and the number is printed without it. The
    // literal is split because a hex escape takes in every hex digit that follows, so the 30 would
    // otherwise become part of \xB0.
    EXPECT_EQ(w.GetText(), "33\xC2\xB0" "30.00'S ");

    CPluginDigitWindow f;
    f.m_names = {"[M][F]"};
    f.m_coefficients = {1.0};
    f.m_formula = " +1*[M][F]";
    f.m_rangeFilter = 1;
    f.m_alarmOn = 1;
    // The limit lies between the two values fed below: 10000 stays under it and 10000.001 passes
    // it.
    f.m_alarmHigh = 10000.0005;
    f.BuildFormat();
    values.SetValues({"[M][F]"}, std::vector<double>{10000});
    f.RefreshFrom(values);
    EXPECT_EQ(f.GetText(), "10000.00 ");
    EXPECT_FALSE(f.IsAlarm());
    values.SetValues({"[M][F]"}, std::vector<double>{10000.001});
    f.RefreshFrom(values);
    EXPECT_EQ(f.GetText(), "10000.00 "); // filtered: the previous text stays
    EXPECT_TRUE(f.IsAlarm());            // the alarm still looks at the new value

    // Filter and alarm limits may change between refreshes without another BuildFormat; the next
    // RefreshFrom already goes by them.
    f.m_rangeFilter = 0;
    f.m_alarmLow = -100000;
    f.m_alarmHigh = 100000;
    // The two limits differ at equality: a value equal to the high limit raises the alarm, one
    // equal to the low limit does not, and only something below it, such as -100000.5, does.
    for (auto [v, alarm] : {std::pair{100000.0, true}, {-100000.0, false}, {-100000.5, true}}) {
        values.SetValues({"[M][F]"}, std::vector<double>{v});
        f.RefreshFrom(values);
        EXPECT_EQ(f.IsAlarm(), alarm) << v;
    }
}

TEST(PluginRecords, ReadoutRoundTripVersionsAndPlacement)
{
    TestChartContext context;
    context.screen = QSize(1920, 1080);
    CPluginDigitWindow w;
    w.m_names = {"[M][F]", "[M][G]"};
    w.m_coefficients = {1.0, -0.5};
    w.m_formula = " +1*[M][F] -0.5*[M][G]";
    w.m_units = "nT";
    w.m_format = 2;
    w.m_rangeFilter = 1;
    w.m_displayMax = 55.5;
    w.m_floating = 1;
    w.SetTitle("Digital Data");
    // The left edge at 2000 lies past the 1920 pixel wide screen, which makes the loader relocate
    // the window.
    w.m_placement.rcNormalPosition = {2000, 100, 2100, 200};
    const Bytes bytes = StoreBytes([&](CArchive& ar) { w.Serialize(ar); });

    // Loading goes into a fresh object, so the values compared below can only come from the record
    // or from defaults.
    CPluginDigitWindow back;
    ASSERT_EQ(LoadCause(bytes, back), CArchiveException::none);
    EXPECT_EQ(back.m_names, w.m_names);
    EXPECT_EQ(back.m_coefficients, w.m_coefficients);
    EXPECT_EQ(back.m_units, "nT");
    EXPECT_EQ(back.m_format, 2);
    EXPECT_EQ(back.m_rangeFilter, 1);
    EXPECT_EQ(back.m_displayMax, 55.5);
    EXPECT_EQ(back.m_floating, 1);
    EXPECT_EQ(back.GetTitle(), "Digital Data");
    // Off the one 1920 x 1080 screen: moved to its middle, size kept.
    const WndRect& r = back.m_placement.rcNormalPosition;
    // The top left corner goes to half the screen size, 1920 / 2 = 960 and 1080 / 2 = 540. The
    // window is not centred on that point; its 100 x 100 size extends right and down from it.
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{960, 540, 1060, 640}));

    // Version 1 ends after the window record: no range filter.
    auto record = [](int version, int placementLength) {
        return StoreBytes([&](CArchive& ar) {
            // The order and the C++ type of each item make up the record: 0.0 writes a double
            // where 0 writes an int, so changing a literal's type shifts everything after it.
            ar << version << std::string("f") << std::string() << 0.0 << 0 << 0xFFFFFF << 0xFF
               << std::string("ann") << std::string("u") << 1000 << -1.0 << 1.0 << 0 << 2 << 5 << 0 << 0 << 0;
            // The term list: a count, then a name and its scale for each term.
            ar << 1 << std::string("[M][F]") << 2.0;
            ar << 1 << 0 << std::string("t") << placementLength;
            // At most 44 bytes follow whatever length was announced, and none for a negative one.
            // The huge length below therefore costs the test no memory.
            for (int i = 0; i < std::min(placementLength, 44); ++i)
                ar << static_cast<BYTE>(i == 0 ? 44 : 1);
        });
    };
    CPluginDigitWindow v1;
    // Set to 1 beforehand, so the 0 expected after loading shows that an old record resets the
    // filter instead of leaving the object's previous value.
    v1.m_rangeFilter = 1;
    ASSERT_EQ(LoadCause(record(1, 44), v1), CArchiveException::none);
    EXPECT_EQ(v1.m_rangeFilter, 0);
    EXPECT_EQ(v1.m_displayMin, -10000.0);
    EXPECT_EQ(v1.m_coefficients, std::vector<double>{2.0});

    CPluginDigitWindow shortPlacement;
    Bytes forty = record(1, 40);
    ASSERT_EQ(LoadCause(forty, shortPlacement), CArchiveException::none);
    // The record's placement starts with the bytes 44, 1, 1, 1, which do not read as 44. The
    // loader must therefore set the length itself, also when only 40 bytes were stored.
    EXPECT_EQ(shortPlacement.m_placement.length, 44);

    CPluginDigitWindow bad;
    // A version above the known ones is refused as a schema error.
    EXPECT_EQ(LoadCause(record(3, 44), bad), CArchiveException::badSchema);
    // Both lengths must fail as badIndex, not as an end of file: the length is judged on its own
    // before that many bytes are requested.
    EXPECT_EQ(LoadCause(record(1, -1), bad), CArchiveException::badIndex);
    EXPECT_EQ(LoadCause(record(1, 0x7FFFFFF0), bad), CArchiveException::badIndex);
}

TEST(PluginRecords, ReadoutLoaderSurvivesCutAndFlippedBytes)
{
    CPluginDigitWindow w;
    w.m_names = {"[M][F]"};
    w.m_coefficients = {1.0};
    const Bytes good = StoreBytes([&](CArchive& ar) { w.Serialize(ar); });
    // Odd rounds cut the record, even rounds alter one byte. Round 1 keeps a single byte; round 2
    // changes byte 14 with the mask 0x5C. Nothing is random, so a failing round can be repeated.
    for (int round = 0; round < 300; ++round) {
        Bytes b = good;
        if (round % 2)
            b.resize(static_cast<size_t>(round) % b.size());
        else
            b[static_cast<size_t>(round * 7) % b.size()] ^= static_cast<std::uint8_t>(0x5A + round);
        CPluginDigitWindow into;
        // The cause is ignored on purpose: an altered byte inside a number or a text can still
        // give a record that loads.
        LoadCause(b, into); // no crash, no hang, no huge allocation
    }
}

namespace {
// A data window that records its AdjustMovingRect calls.
class CRecordingPlugin : public CPluginDataWindow
{
public:
    // The mode of each call in order of arrival. Tests clear it before a drag to see that drag's
    // calls alone.
    std::vector<int> modes;
    // Leaves the rectangle as it is, so the positions checked in the test come from the window's
    // own docking and snapping.
    void AdjustMovingRect(QRect&, int mode) override { modes.push_back(mode); }
    bool FillMenu(QMenu& menu) override
    {
        menu.addAction(QStringLiteral("Close"));
        return true;
    }
    int Make(QWidget* view, const QRect& r) { return CreateWnd(view, r); }
};

// Presses at from, then sends one move and one release at from + by. sendEvent returns after the
// event has been handled, so the caller can check the geometry at once. The left button is listed
// as held during the move and no longer at the release, as Qt reports a real drag.
void Drag(QWidget* w, QPoint from, QPoint by)
{
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + by), QPointF(w->mapToGlobal(from) + by), Qt::LeftButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(w, &move);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(from + by), QPointF(w->mapToGlobal(from) + by),
                   Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &up);
}
} // namespace

TEST(PluginWnd, DragsDockFloatAndSnap)
{
    QWidget view;
    view.setGeometry(100, 100, 400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    auto* a = new CRecordingPlugin;
    // The rectangle is relative to the view, so the window covers x 10 to 110 and y 10 to 70 of
    // its 400 x 300 area.
    ASSERT_EQ(a->Make(&view, QRect(10, 10, 100, 60)), 1);
    CPluginWnd* wa = a->GetWnd();
    EXPECT_FALSE(wa->IsFloating());
    EXPECT_EQ(wa->parentWidget(), &view);

    // Staying inside: only repainted, AdjustMovingRect not called.
    Drag(wa, QPoint(5, 5), QPoint(20, 0));
    EXPECT_FALSE(wa->IsFloating());
    // The drag leaves a single entry, mode -1. Modes 0 and 1 appear further down, when a drag ends
    // in floating or docking.
    EXPECT_EQ(a->modes, std::vector<int>{-1});
    EXPECT_EQ(wa->geometry().topLeft(), QPoint(30, 10));

    // A second window dropped 9 px beside the first snaps to it.
    auto* b = new CRecordingPlugin;
    ASSERT_EQ(b->Make(&view, QRect(200, 30, 80, 60)), 1);
    CPluginWnd* wb = b->GetWnd();
    // The offset is (-61, -17), which takes b from (200, 30) to (139, 13). The first window ends
    // at x = 130 and starts at y = 10, so b is 9 pixels off sideways and 3 down, and both
    // differences are closed.
    Drag(wb, QPoint(5, 5), QPoint(130 + 9 - 200, 10 - 30 + 3));
    EXPECT_EQ(wb->geometry(), QRect(130, 10, 80, 60));

    // Dragged one pixel out of the view: floats at the same screen place, with a menu bar.
    a->modes.clear();
    // Taken before the drag, since floating changes the window's parent and its coordinates become
    // screen coordinates.
    const QPoint screenBefore = wa->mapToGlobal(QPoint(0, 0));
    // The offset is 231. The window's bottom edge goes from 70 to 301, one past the view's height
    // of 300, which is enough to leave it.
    Drag(wa, QPoint(5, 5), QPoint(0, 300 - 10 - 60 + 1));
    EXPECT_TRUE(wa->IsFloating());
    EXPECT_TRUE(wa->isWindow());
    EXPECT_NE(wa->findChild<QMenuBar*>(), nullptr);
    EXPECT_EQ(a->modes, (std::vector<int>{-1, 0}));
    // The frame's corner is compared, not the client area's, because a floating window may have a
    // title bar around it.
    EXPECT_EQ(wa->frameGeometry().topLeft(), screenBefore + QPoint(0, 231));

    // Dropped wholly over the view again: docked child, menu bar gone, mode 1.
    a->modes.clear();
    Drag(wa, QPoint(5, 5), QPoint(0, -231));
    EXPECT_FALSE(wa->IsFloating());
    EXPECT_EQ(wa->parentWidget(), &view);
    EXPECT_EQ(wa->findChild<QMenuBar*>(), nullptr);
    EXPECT_EQ(a->modes, (std::vector<int>{-1, 1}));
    EXPECT_EQ(wa->geometry().topLeft(), QPoint(30, 10));
    // The window deletes its object.
    delete wa;
    delete wb;
}

TEST(CloneWnd, NoticeBlackCaptureAndClosedSource)
{
    QWidget source;
    source.setGeometry(100, 100, 200, 150);
    source.show();
    QImage picture(200, 150, QImage::Format_RGB32);
    picture.fill(Qt::green);
    // The lambda holds picture by reference, so refilling the image below changes what the next
    // capture step sees.
    auto src = std::make_shared<CCloneSource>([&] { return picture; });
    CCloneWnd clone(src, &source);
    // Starts at x = 400, clear of the source that ends at 300. At half the source's size, the
    // clone has to scale the picture down from 200 x 150 to 100 x 75.
    clone.setGeometry(400, 100, 100, 75);
    clone.UpdateRects(); // no thread: the steps are driven here

    // The step returns 0 while capturing may go on and 1 once it has to end.
    EXPECT_EQ(clone.CaptureStep(), 0);
    EXPECT_EQ(clone.GetFrame().size(), QSize(100, 75));
    EXPECT_EQ(clone.GetFrame().pixelColor(50, 40), QColor(Qt::green));

    // A black capture is not painted: the last picture stays.
    picture.fill(Qt::black);
    EXPECT_EQ(clone.CaptureStep(), 0);
    EXPECT_EQ(clone.GetFrame().pixelColor(50, 40), QColor(Qt::green));

    // One pixel of overlap: the notice.
    picture.fill(Qt::green);
    // The source covers x 100..299 and y 100..249. The clone now starts at column 299 and spans
    // rows 175..249, so they share one column.
    clone.setGeometry(299, 249 - 75 + 1, 100, 75);
    // The rectangles have to be taken again after the move, before the next step judges the
    // overlap.
    clone.UpdateRects();
    EXPECT_EQ(clone.CaptureStep(), 0);
    EXPECT_EQ(clone.GetFrame().pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(clone.GetFrame(), CCloneWnd::NoticeImage(QSize(100, 75)));

    // The source goes: the capture ends.
    src->Detach();
    EXPECT_EQ(clone.CaptureStep(), 1);
}

TEST(CloneWnd, CaptureThreadPaintsAndStops)
{
    QWidget source;
    source.setGeometry(100, 100, 200, 150);
    source.show();
    QImage picture(200, 150, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    auto src = std::make_shared<CCloneSource>([&] { return picture; });
    // Allocated with new because closing the window deletes it; the test must not use the pointer
    // after close.
    auto* clone = new CCloneWnd(src, &source);
    // Set before Create, so the short period already holds when capturing starts.
    clone->m_capturePeriodMs = 5;
    ASSERT_EQ(clone->Create(QRect(400, 100, 100, 75), "CLONE: test"), 1);
    // The first frame comes from another thread, so the test waits for it, with 5 seconds as the
    // upper bound.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !clone->GetFrame().isNull(); }, 5000));
    EXPECT_EQ(clone->GetFrame().pixelColor(10, 10), QColor(Qt::blue));
    clone->close(); // stops the thread and deletes the window
}

TEST(DigitPluginDlg, TermsAndAdvanced)
{
    CDigitPluginDlg dlg;
    dlg.SetChannels({"[M][F]", "[M][G]"});
    dlg.m_scaleEdit->setText("0");
    dlg.m_add->click();
    EXPECT_TRUE(dlg.m_names.empty()); // scale 0 adds nothing
    dlg.m_scaleEdit->setText("-2.5");
    dlg.m_channel->setCurrentIndex(1);
    dlg.m_add->click();
    EXPECT_EQ(dlg.m_formulaEdit->text().toStdString(), " -2.5*[M][G]");
    // Editing the bias rebuilds the formula text at once, without another click on the add button.
    dlg.m_biasEdit->setText("7");
    EXPECT_EQ(dlg.m_formulaEdit->text().toStdString(), " -2.5*[M][G]+7");

    // Takes the place of running the advanced dialog modally: it fills in the fields and reports
    // acceptance, so the click below returns without a user.
    dlg.m_runAdvanced = [](CAdvPluginDlg& a) {
        a.m_filter->setChecked(true);
        a.m_max->setText("12.5");
        return int(QDialog::Accepted);
    };
    dlg.m_advanced->click();
    CPluginDigitWindow w;
    // The dialog's terms, bias and advanced settings reach the window only through this call.
    dlg.StoreTo(w);
    EXPECT_EQ(w.m_rangeFilter, 1);
    EXPECT_EQ(w.m_displayMax, 12.5);
    EXPECT_EQ(w.m_names, std::vector<std::string>{"[M][G]"});
    EXPECT_EQ(w.m_biasText, "7");

    // OK without a formula keeps the dialog open with its message.
    std::string said;
    // Answers the message box in code, so accept cannot block. The lambda refers to the local
    // said, hence the responder is removed at the end of the test.
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        said = text;
        return IDOK;
    });
    dlg.m_clear->click();
    // Shown first, because a dialog that was never visible could not prove that accept left it
    // open.
    dlg.show();
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(said.find("There is no data to display."), std::string::npos);
    SetMessageBoxResponder(nullptr);
}

namespace {

// A survey of one device whose charts each have a bound view.
struct ChartSurvey
{
    // Members are destroyed in reverse order: the views go first, then the survey, and the context
    // last, so it outlives both.
    TestChartContext context;
    CDeviceArray survey;
    CDevice* device = new CDevice;
    std::vector<std::unique_ptr<CVarnokView>> views;
    explicit ChartSurvey(int charts)
    {
        survey.AddDevice(device);
        for (int i = 0; i < charts; ++i) {
            auto* chart = new CSlotWnd;
            // The chart gets its ring and joins the device's displays before a view is bound to
            // it.
            chart->CreateRing(16, 1);
            device->GetDisplays().Add(chart);
            Bind(*chart);
        }
        SetOpenSurvey(&survey);
    }
    ~ChartSurvey()
    {
        // The open survey is cleared first, so nothing can reach it while it is torn down. The
        // views are then unbound while their charts still exist.
        SetOpenSurvey(nullptr);
        for (auto& v : views)
            v->Unbind();
    }
    // Returns a reference to the view itself, which lives on the heap, so it stays valid when a
    // later Bind makes the vector grow.
    CVarnokView& Bind(CSlotWnd& chart)
    {
        auto& view = views.emplace_back(std::make_unique<CVarnokView>());
        view->resize(300, 200);
        view->show();
        view->Bind(&chart);
        return *view;
    }
    // The index must name an existing CSlotWnd; a failed cast would give a null pointer that is
    // dereferenced here.
    CSlotWnd& Chart(int i) { return *dynamic_cast<CSlotWnd*>(device->GetDisplays().GetDisplay(i)); }
};

} // namespace

TEST(SurveyCloseWindows, ClonesKeepTheirPlaceAndReadOutsStop)
{
    ChartSurvey s(1);
    CVarnokView& view = *s.views[0];
    // A QPointer becomes null when its window is deleted, which lets the test see the deletion
    // without touching freed memory.
    QPointer<CCloneWnd> clone = view.OnCloneWindow();
    ASSERT_TRUE(clone);
    clone->setGeometry(300, 200, 120, 90);
    CPluginDigitWindow* readout = view.OnMiniWindow();
    ASSERT_NE(readout, nullptr);
    readout->m_formula = "[M][F]";
    readout->m_refreshMs = 10;
    ASSERT_EQ(readout->Start(), 1);
    ASSERT_TRUE(readout->IsRunning());

    // What closing the survey does before it saves.
    s.survey.DetachCloneWindow(nullptr);
    s.survey.StopPluginWindows();
    EXPECT_FALSE(readout->IsRunning());
    EXPECT_TRUE(view.GetClones().empty());
    ASSERT_EQ(s.Chart(0).GetCloneRects().size(), 1u);
    const WndRect r = s.Chart(0).GetCloneRects()[0];
    // The stored rectangle has exclusive right and bottom edges: 300 + 120 = 420 and 200 + 90 =
    // 290.
    EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array{300, 200, 420, 290}));
    // The clone has left the view's list already, but its deletion may need the event loop, which
    // qWaitFor keeps running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clone.isNull(); }, 5000));

    // The display's record keeps the rectangle; a view bound to the loaded
    // display opens the clone there again.
    const Bytes bytes = StoreBytes([&](CArchive& ar) { s.Chart(0).Serialize(ar); });
    auto* back = new CSlotWnd;
    ASSERT_EQ(LoadCause(bytes, *back), CArchiveException::none);
    // The loaded chart gets a new ring before it is bound, as the fixture does for its own charts.
    back->CreateRing(16, 1);
    s.device->GetDisplays().Add(back);
    CVarnokView& reopened = s.Bind(*back);
    ASSERT_EQ(reopened.GetClones().size(), 1u);
    EXPECT_EQ(reopened.GetClones()[0]->geometry(), QRect(300, 200, 120, 90));
    EXPECT_TRUE(back->GetCloneRects().empty()); // held by the open clone now
    // The clone reopened by Bind has to be closed as well before the fixture is taken down.
    s.survey.DetachCloneWindow(nullptr);
    s.survey.StopPluginWindows();
}

TEST(SurveyCloseWindows, AClosedCloneLeavesEveryDisplay)
{
    ChartSurvey s(2);
    QPointer<CCloneWnd> gone = s.views[0]->OnCloneWindow();
    QPointer<CCloneWnd> kept = s.views[1]->OnCloneWindow();
    kept->setGeometry(50, 60, 100, 80);
    gone->close(); // the user closes it
    EXPECT_TRUE(s.views[0]->GetClones().empty());
    // The other chart's list must be unaffected by the closing.
    ASSERT_EQ(s.views[1]->GetClones().size(), 1u);
    EXPECT_EQ(s.views[1]->GetClones()[0], kept);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
    // The survey's walk alone takes a closed clone off the lists, without
    // its own view's callback.
    QPointer<CCloneWnd> orphan = s.views[0]->OnCloneWindow();
    // Without this callback the view is not told directly, so only the survey's walk can empty its
    // list.
    orphan->m_onClosed = nullptr;
    orphan->close();
    EXPECT_TRUE(s.views[0]->GetClones().empty());

    // Closing the survey afterwards touches only the clone still open.
    s.survey.DetachCloneWindow(nullptr);
    // A clone the user closed leaves no rectangle, so it would not come back with the survey.
    // Chart 1 keeps one, since its clone was still open when the survey detached it.
    EXPECT_TRUE(s.Chart(0).GetCloneRects().empty());
    EXPECT_EQ(s.Chart(1).GetCloneRects().size(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return kept.isNull(); }, 5000));
}
