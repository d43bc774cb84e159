// The pitch/roll horizon: attitude from channels or depths, styles, the SVG
// layers' pixels, its record, its square window and its options dialog.
#include "ChartTestSupport.h"

#include "devices/CurrentDataValues.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/Horizon.h"
#include "display/PluginHorizonWindow.h"
#include "display/PluginWnd.h"
#include "display/SlotWnd.h"
#include "display/VarnokView.h"
#include "display/dialogs/HorizonDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>

namespace {

// Takes the horizon from its arithmetic to a window on a chart view. Two channel values become
// roll and pitch, a style supplies the frame, background and arrow images with a pitch scale, and
// the drawn picture is probed at single pixels. Styles and options are set on a window before it
// is refreshed or drawn, and the values are stored before RefreshFrom or the timer reads them.
// Each test builds its own objects; only the timer test sets the open survey, and it clears it
// again.
const std::string kSvg = std::string(VARNOK_SOURCE_DIR) + "/resources/svg/";

std::vector<HorizonStyle> ShippedStyles()
{
    return HorizonStyles::Read(kSvg);
}

// Pure magenta has equal red and blue, so a pixel left unpainted passes neither this test nor
// IsGround.
bool IsSky(QColor c)
{
    return c.blue() > c.red() + 60;
}
bool IsGround(QColor c)
{
    return c.red() > c.blue() + 40;
}

} // namespace

// Roll and pitch go in as well as out. Each case starts them at 5 and 7, so a value the call
// leaves alone shows its starting number, as pitch does in the first two rows.
TEST(Horizon, AttitudeFromChannelsAndDepths)
{
    struct Case {
        int depthMode;
        // In depth mode roll is asin((b - a) / separation): (2.75 - 2.0) / 1.5 = 0.5 gives 30
        // degrees. A difference of 1.6 over 1.5 has no arcsine, so that row expects the biases
        // alone. In channel mode a is roll and b is pitch, each plus its bias: 10 + 1.5 = 11.5 and
        // -2 - 0.5 = -2.5.
        double a, b, separation, rollBias, pitchBias;
        double roll, pitch; // expected, starting from roll 5, pitch 7
    } cases[] = {
        {1, 2.0, 2.75, 1.5, 0, 0, 30, 7},      // port 2.0, starboard 2.75: asin(0.5), pitch kept
        {1, 2.75, 2.0, 1.5, 3, 4, -30, 7},     // no bias on the depth roll
        {1, 2.0, 3.6, 1.5, 3, 4, 3, 4},        // further apart than the sensors: the biases
        {0, 10, -2, 1.5, 1.5, -0.5, 11.5, -2.5} // channels plus biases
    };
    for (const Case& c : cases) {
        double roll = 5, pitch = 7;
        HorizonMath::Attitude(c.depthMode, c.a, c.b, c.separation, c.rollBias, c.pitchBias, roll, pitch);
        EXPECT_NEAR(roll, c.roll, 1e-9) << c.a << " " << c.b;
        EXPECT_NEAR(pitch, c.pitch, 1e-9) << c.a << " " << c.b;
    }
    EXPECT_FALSE(HorizonMath::Drawable(90, 0));
    EXPECT_FALSE(HorizonMath::Drawable(0, -90));
    EXPECT_TRUE(HorizonMath::Drawable(89.9, -89.9));
}

TEST(Horizon, StyleFileSkipsShortLinesAndFallsBack)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    // A line needs five fields: Four has no scale and is dropped, while the sixth field of Big is
    // ignored. Day ends in CR LF and must still read as 4.75. The stream is a temporary, so the
    // file is closed before Read opens it.
    std::ofstream(folder + "horizon.txt") << "Day|f.svg|b.svg|a.svg|4.75\r\n"
                                             "Four|f.svg|b.svg|a.svg\n"
                                             "Big|f2.svg|b2.svg|a2.svg|9.5|extra\n";
    const auto styles = HorizonStyles::Read(folder);
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_EQ(styles[0].name, "Day");
    EXPECT_EQ(styles[0].frame, folder + "f.svg");
    EXPECT_EQ(styles[0].arrow, folder + "a.svg");
    EXPECT_FLOAT_EQ(styles[0].pitchScale, 4.75f);
    EXPECT_EQ(styles[1].name, "Big");
    EXPECT_FLOAT_EQ(styles[1].pitchScale, 9.5f);

    // nullptr means no horizon.txt at all, the other text a file without a usable line; both must
    // give the one built-in style. The list type is spelled out because nullptr and a literal have
    // no common type to deduce.
    for (const char* text : std::initializer_list<const char*>{nullptr, "just words\n"}) {
        QTemporaryDir other;
        const std::string f = other.path().toStdString() + "/";
        if (text)
            std::ofstream(f + "horizon.txt") << text;
        const auto fallback = HorizonStyles::Read(f);
        ASSERT_EQ(fallback.size(), 1u);
        EXPECT_EQ(fallback[0].name, "Default style");
        EXPECT_EQ(fallback[0].background, "background_path.svg");
    }
    // The shipped file names parseable images.
    const auto shipped = ShippedStyles();
    ASSERT_FALSE(shipped.empty());
    CLoadedSVGImage image;
    EXPECT_EQ(image.Load(shipped[0].background), 0);
    EXPECT_EQ(image.Load(kSvg + "horizon.txt"), -1);
    EXPECT_FALSE(image.HasImage());
}

TEST(Horizon, RollAndPitchMoveTheBackgroundPixels)
{
    const HorizonStyle s = ShippedStyles()[0];
    CHorizon horizon;
    horizon.Load(s.frame, s.background, s.arrow, s.pitchScale);
    const int side = 200; // one pixel per unit of the 200-unit frame
    // Rasterize gets a bare pointer, a width and a height but no stride. At four bytes a pixel a
    // QImage row has no padding, so the rows lie end to end.
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    // Refills with magenta first, so no pixel from the previous attitude can satisfy the next
    // check.
    auto render = [&](double roll, double pitch) {
        img.fill(Qt::magenta);
        EXPECT_EQ(horizon.Rasterize(img.bits(), side, side, roll, pitch), 0);
    };
    // 50 right of the middle, 15 below it: ground when level; a 30-degree roll
    // lowers the horizon there to 25 below the middle, so sky.
    render(0, 0);
    EXPECT_TRUE(IsGround(img.pixelColor(150, 115)));
    EXPECT_TRUE(IsSky(img.pixelColor(50, 85)));
    render(30, 0);
    EXPECT_TRUE(IsSky(img.pixelColor(150, 115)));
    EXPECT_TRUE(IsGround(img.pixelColor(50, 85))); // and raises it on the left
    // Nose up 10 degrees: 47.5 units of sky slide down past the middle.
    render(0, 10);
    // The probe is 30 below the middle, less than the 47.5 the horizon has moved down, so it must
    // show sky.
    EXPECT_TRUE(IsSky(img.pixelColor(130, 130)));
    // The frame stays: its corner is the bezel, not magenta.
    EXPECT_EQ(img.pixelColor(2, 2).rgb(), QColor("#2b2b2b").rgb());

    // Scaled to another size the picture is the same.
    QImage big(400, 400, QImage::Format_ARGB32_Premultiplied);
    horizon.Rasterize(big.bits(), 400, 400, 30, 0);
    // This is the probe (150, 115) doubled, the same spot in a picture twice the size.
    EXPECT_TRUE(IsSky(big.pixelColor(300, 230)));

    // A layer that does not parse: the buffer is left as it was.
    CHorizon broken;
    broken.Load(s.frame, kSvg + "missing.svg", s.arrow, s.pitchScale);
    img.fill(Qt::magenta);
    broken.Rasterize(img.bits(), side, side, 0, 0);
    EXPECT_EQ(img.pixelColor(100, 100), QColor(Qt::magenta));
}

TEST(HorizonWindow, RefreshDrawsOnlyWhatIsBelowNinetyDegrees)
{
    CCurrentDataValues values;
    CPluginHorizonWindow w;
    w.SetStyles(ShippedStyles());
    // The second channel is passed first: pitch, then roll, though the window keeps them as roll,
    // pitch. After the interval come depth mode, roll bias, pitch bias, separation and style
    // index.
    w.SetOptions("[S][Pitch]", "[S][Roll]", 100, 0, 0, 0, 1.5, 0);
    EXPECT_EQ(w.RefreshFrom(values), 0); // channels not there yet
    values.SetValues({"[S][Roll]", "[S][Pitch]"}, std::vector<double>{30, 0});
    ASSERT_EQ(w.RefreshFrom(values), 1);
    const QImage thirty = w.Render(200);
    EXPECT_TRUE(IsSky(thirty.pixelColor(150, 115)));

    values.SetValues({"[S][Roll]", "[S][Pitch]"}, std::vector<double>{90, 0});
    EXPECT_EQ(w.RefreshFrom(values), 0);
    values.SetValues({"[S][Roll]", "[S][Pitch]"}, std::vector<double>{89.9, 0});
    EXPECT_EQ(w.RefreshFrom(values), 1);
    EXPECT_DOUBLE_EQ(w.GetRoll(), 89.9);

    // Depth sensors: port and starboard, 1.5 m apart.
    w.SetOptions("[E][Depth2]", "[E][Depth1]", 100, 1, 0, 0, 1.5, 0);
    values.SetValues({"[E][Depth1]", "[E][Depth2]"}, std::vector<double>{2.0, 2.75});
    ASSERT_EQ(w.RefreshFrom(values), 1);
    EXPECT_NEAR(w.GetRoll(), 30.0, 1e-9);
}

TEST(HorizonWindow, RecordRoundTripAndBadRecords)
{
    TestChartContext context;
    CPluginHorizonWindow w;
    w.SetOptions("[S][Pitch]", "[S][Roll]", 250, 1, 1.25, -2.5, 0.75, 1);
    w.SetTitle("Picth / roll indicator");
    const Bytes bytes = StoreBytes([&](CArchive& ar) { w.Serialize(ar); });

    CPluginHorizonWindow back;
    ASSERT_EQ(LoadCause(bytes, back), CArchiveException::none);
    EXPECT_EQ(back.m_channels, (std::vector<std::string>{"[S][Roll]", "[S][Pitch]"}));
    EXPECT_EQ(back.m_refreshMs, 250);
    EXPECT_EQ(back.m_depthMode, 1);
    EXPECT_EQ(back.m_rollBias, 1.25);
    EXPECT_EQ(back.m_pitchBias, -2.5);
    EXPECT_EQ(back.m_separation, 0.75);
    EXPECT_EQ(back.m_styleIndex, 1);
    EXPECT_EQ(back.GetTitle(), "Picth / roll indicator");

    // Writes the record field by field, so that the version, the channel count or the style index
    // alone can be off. The rest must keep the reader's order and types, since an archive stores
    // no field names. A negative count writes no channel names.
    auto record = [](int version, int count, int style) {
        return StoreBytes([&](CArchive& ar) {
            ar << version << 100 << count << 0 << 0.0 << 0.0 << 1.5 << style;
            for (int i = 0; i < std::max(count, 0); ++i)
                ar << std::string("[S][X]");
            ar << 1 << 0 << std::string("t") << 44;
            for (int i = 0; i < 44; ++i)
                ar << static_cast<BYTE>(i == 0 ? 44 : 1);
        });
    };
    CPluginHorizonWindow bad;
    EXPECT_EQ(LoadCause(record(2, 2, 0), bad), CArchiveException::badSchema);
    EXPECT_EQ(LoadCause(record(1, -1, 0), bad), CArchiveException::badIndex);

    // A style index off this installation's list draws the first style.
    CPluginHorizonWindow other;
    other.SetStyles(ShippedStyles());
    ASSERT_EQ(LoadCause(record(1, 2, 57), other), CArchiveException::none);
    // The index is kept as read, not clamped; the fallback happens when drawing.
    EXPECT_EQ(other.m_styleIndex, 57);
    EXPECT_EQ(other.Render(200).pixelColor(2, 2).rgb(), QColor("#2b2b2b").rgb());

    // Cut or flipped records fail cleanly.
    for (int round = 0; round < 200; ++round) {
        Bytes b = bytes;
        // Odd rounds cut the record short, even rounds change one byte. The XOR value runs from 1
        // to 199, so it is never 0, which would leave the byte as it was.
        if (round % 2)
            b.resize(static_cast<size_t>(round) % b.size());
        else
            b[static_cast<size_t>(round * 7) % b.size()] ^= static_cast<std::uint8_t>(1 + round);
        CPluginHorizonWindow f;
        LoadCause(b, f);
    }
}

TEST(HorizonWindow, KeepsASquareClient)
{
    QWidget view;
    view.setGeometry(100, 100, 600, 400);
    view.show();
    auto* docked = new CPluginHorizonWindow;
    ASSERT_EQ(docked->CreateDocked(&view, QRect(10, 10, 150, 150)), 1);
    QRect r(0, 0, 180, 90);
    docked->AdjustMovingRect(r, 1);
    EXPECT_EQ(r.height(), 180);

    auto* floating = new CPluginHorizonWindow;
    // Both fields are set before CreateInView, which opens the window floating because of them.
    floating->m_floating = 1;
    floating->m_placement.rcNormalPosition = {300, 300, 460, 460};
    ASSERT_EQ(floating->CreateInView(&view), 1);
    CPluginWnd* w = floating->GetWnd();
    ASSERT_TRUE(w->IsFloating());
    w->resize(260, 180);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->ClientSize().width() == w->ClientSize().height(); }, 2000))
        << w->ClientSize().width() << "x" << w->ClientSize().height();
    EXPECT_EQ(w->ClientSize().width(), 260);
    QRect moving = w->ScreenRect();
    moving.setWidth(300);
    floating->AdjustMovingRect(moving, 0);
    // The moving rectangle is the outer one. Taking the frame's extra width and height off must
    // leave equal client sides, so the outer rectangle is itself square only if those extras are
    // equal.
    EXPECT_EQ(moving.height() - (w->ScreenRect().height() - w->ClientSize().height()),
              300 - (w->ScreenRect().width() - w->ClientSize().width()));
    floating->DestroyWindow();

    // Dropped partly out of the view it floats, the menu bar above a square.
    CPluginWnd* dw = docked->GetWnd();
    // The window starts 10 into the view and is 150 wide, so a shift of 520 puts it at 530 to 680
    // across a view 600 wide: 80 pixels hang outside.
    dw->PlaceAt(dw->ScreenRect().translated(520, 0));
    dw->DockOrFloat();
    ASSERT_TRUE(dw->IsFloating());
    EXPECT_TRUE(QTest::qWaitFor([&] { return dw->ClientSize().width() == dw->ClientSize().height(); }, 2000))
        << dw->ClientSize().width() << "x" << dw->ClientSize().height();
    docked->DestroyWindow();
}

TEST(HorizonWindow, TimerRefreshesWhileASurveyIsOpen)
{
    CDeviceArray survey;
    QWidget view;
    view.resize(400, 300);
    view.show();
    auto* w = new CPluginHorizonWindow;
    w->SetStyles(ShippedStyles());
    w->SetOptions("[E][Depth2]", "[E][Depth1]", 10, 1, 0, 0, 1.5, 0);
    ASSERT_EQ(w->CreateDocked(&view, QRect(10, 10, 150, 150)), 1);
    EXPECT_EQ(w->Start(), 0); // no survey
    SetOpenSurvey(&survey);
    survey.m_currentValues.SetValues({"[E][Depth1]", "[E][Depth2]"}, std::vector<double>{2.0, 2.75});
    EXPECT_EQ(w->Start(), 1);
    // The wait runs the event loop, without which no timer would fire. The test never calls
    // RefreshFrom itself, so a roll of 30 has to come from the timer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(w->GetRoll() - 30.0) < 1e-9; }, 5000));
    w->DestroyWindow(); // stops the timer first
    // The survey is a local, so the global pointer to it must be cleared before the test returns.
    SetOpenSurvey(nullptr);
}

TEST(HorizonDlg, GuessesChannelsAndNeedsBoth)
{
    // Names match in either case, so ROLL and Pitch pair up in mode 0. Two depths pair up in mode
    // 1, ordered by their endings: Depth1 comes first though listed last, and the plain Depth is
    // passed over. Endings a and b serve as well as 1 and 2. One roll with one depth makes no
    // pair.
    struct Case {
        std::vector<std::string> channels;
        bool guessed;
        std::string first, second;
        int mode;
    } cases[] = {
        {{"[G][Heading]", "[M][ROLL]", "[M][Pitch]"}, true, "[M][ROLL]", "[M][Pitch]", 0},
        {{"[E][Depth]", "[E][Depth2]", "[E][Depth1]"}, true, "[E][Depth1]", "[E][Depth2]", 1},
        {{"[A][depth_a]", "[B][DepthB]"}, true, "[A][depth_a]", "[B][DepthB]", 1},
        {{"[M][Roll]", "[E][Depth1]"}, false, "", "", 0},
    };
    for (const Case& c : cases) {
        std::string first, second;
        int mode = -1;
        EXPECT_EQ(CHorizonDlg::GuessChannels(c.channels, first, second, mode), c.guessed);
        if (c.guessed) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(second, c.second);
            EXPECT_EQ(mode, c.mode);
        }
    }

    CHorizonDlg dlg;
    dlg.SetChannels({"[M][F]", "[E][Depth1]", "[E][Depth2]"});
    QPushButton* ok = dlg.m_buttons->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    // Empty names leave the choice to the guess. [M][F] fits no pair, so the two depths are taken,
    // the type becomes 1 and the separation can be edited.
    dlg.SelectChannels("", "");
    EXPECT_EQ(dlg.m_dataType->currentIndex(), 1);
    EXPECT_TRUE(dlg.m_separation->isEnabled());
    EXPECT_TRUE(ok->isEnabled());
    dlg.m_second->setCurrentIndex(-1);
    EXPECT_FALSE(ok->isEnabled());

    CPluginHorizonWindow w;
    w.SetStyles({HorizonStyles::Default(), HorizonStyles::Default()});
    w.SetOptions("[M][F]", "[E][Depth1]", 100, 0, 0, 0, 1.5, 5);
    dlg.LoadFrom(w);
    EXPECT_EQ(dlg.m_style->currentIndex(), 0); // past the end: the first style
    EXPECT_EQ(dlg.m_first->currentText().toStdString(), "[E][Depth1]");
    EXPECT_EQ(dlg.m_second->currentText().toStdString(), "[M][F]");
    dlg.m_dataType->setCurrentIndex(0);
    EXPECT_FALSE(dlg.m_separation->isEnabled());
    dlg.m_interval->setValue(500);
    dlg.StoreTo(w);
    EXPECT_EQ(w.m_refreshMs, 500);
    EXPECT_EQ(w.m_depthMode, 0);
    EXPECT_EQ(w.m_channels, (std::vector<std::string>{"[E][Depth1]", "[M][F]"}));
}

TEST(HorizonWindow, ChartViewCommandOpensItAndTheDisplayRecordKeepsIt)
{
    TestChartContext context;
    CSlotWnd display;
    display.CreateRing(16, 1);
    CVarnokView view;
    view.resize(400, 300);
    view.show();
    view.Bind(&display);
    // Cancel opens nothing.
    EXPECT_EQ(view.OnHorizon([](CHorizonDlg&) { return int(QDialog::Rejected); }), nullptr);
    // The callback stands in for the modal dialog: it sets the controls as a user would and
    // returns the dialog's result code.
    CPluginHorizonWindow* w = view.OnHorizon([](CHorizonDlg& dlg) {
        dlg.SetChannels({"[S][Roll]", "[S][Pitch]"});
        dlg.SelectChannels("", "");
        dlg.m_interval->setValue(250);
        return int(QDialog::Accepted);
    });
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->m_channels, (std::vector<std::string>{"[S][Roll]", "[S][Pitch]"}));
    EXPECT_EQ(w->m_refreshMs, 250);
    EXPECT_EQ(w->GetTitle(), "Picth / roll indicator");
    ASSERT_NE(w->GetWnd(), nullptr);
    EXPECT_FALSE(w->GetWnd()->IsFloating());
    EXPECT_EQ(w->GetWnd()->geometry(), QRect(10, 10, 150, 150));
    ASSERT_EQ(display.GetPluginList().GetWindows(), std::vector<CPluginDataWindow*>{w});

    // The display's record brings it back by its class name.
    CDisplay holder;
    w->AttachToList(&holder.GetPluginList());
    const Bytes bytes = StoreBytes([&](CArchive& ar) { holder.Serialize(ar); });
    CDisplay back;
    ASSERT_EQ(LoadCause(bytes, back), CArchiveException::none);
    const auto windows = back.GetPluginList().GetWindows();
    ASSERT_EQ(windows.size(), 1u);
    // The cast gives null if the record rebuilt some other class.
    auto* restored = dynamic_cast<CPluginHorizonWindow*>(windows[0]);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->m_channels, w->m_channels);
    EXPECT_EQ(restored->m_placement.rcNormalPosition.left, 10);
    // 10 + 150 = 160: the placement keeps the edge one past the last pixel, where QRect::right()
    // would give 159.
    EXPECT_EQ(restored->m_placement.rcNormalPosition.right, 160);
    back.DestroyPluginWindows();
    holder.DestroyPluginWindows();
    view.Unbind();
}
