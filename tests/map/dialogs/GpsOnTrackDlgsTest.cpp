// The on-track plots: the display formula dialog (devices, added terms,
// warnings), the plots dialog's enabling rules and checks, the map's command
// in feet, and the plots drawn on the map after the dialog switched them on.
#include "../MapDrawSupport.h"

#include "display/ChartContext.h"
#include "map/Formula.h"
#include "map/dialogs/GpsOnTrackDlgs.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace maptest;

namespace {

// A click where a user aims: a check box or radio at its box, a button in
// its middle.
void Click(QAbstractButton* button)
{
    // A null QPoint makes mouseClick aim at the widget's centre, which on a wide check box can lie
    // beyond the label and toggle nothing.
    const bool boxed = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, boxed ? QPoint(6, button->height() / 2) : QPoint());
}

// A failed ASSERT here returns from this helper only. The calling test goes on, so it has to check
// the dialog's result itself.
void ClickOk(QDialog* dlg)
{
    auto* box = dlg->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    Click(box->button(QDialogButtonBox::Ok));
}

// Collects the texts of message boxes for as long as it lives and answers them with OK. The
// responder captures this object's address, so it must stay in place, and the destructor removes
// the responder before the texts are gone.
struct Boxes
{
    std::vector<std::string> texts;
    Boxes()
    {
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            texts.push_back(text);
            return IDOK;
        });
    }
    ~Boxes() { SetMessageBoxResponder(nullptr); }
};

// Makes the program see a survey in feet while it is in scope. The destructor clears the chart
// context and does not restore one that was set earlier.
struct FeetContext : CChartContext
{
    FeetContext() { SetChartContext(this); }
    ~FeetContext() override { SetChartContext(nullptr); }
    int IsFeetUnit() const override { return 1; }
};

// Runs fn on the next modal dialog of type T once the event loop turns.
template <class T, class Fn>
void OnModal(Fn fn)
{
    // This must be armed before the call that opens the dialog, because that call blocks in its
    // own event loop and the timer fires inside it. The timer keeps a copy of fn, but whatever fn
    // captures by reference must live until then.
    QTimer::singleShot(0, [fn] {
        auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        fn(dlg);
    });
}

int Count(const QImage& image, QRgb colour)
{
    int n = 0;
    // The mask drops the alpha byte of each pixel, so colours can be given as plain 0xRRGGBB.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == colour;
    return n;
}

} // namespace

TEST(TrackPlotDialogs, FormulaDialogListsDevicesAndAddsTerms)
{
    OpenSurvey open;
    open.Add("MAG", 3);
    open.Add("B", 1);
    CGpsOnTrackFormulaDlg dlg;
    dlg.m_plotAtFish = 1;
    // Fills the controls from the members and the open survey, so the devices and m_plotAtFish
    // have to be set before it.
    dlg.ToControls();
    dlg.show();
    ASSERT_EQ(dlg.DeviceCombo()->count(), 2);
    EXPECT_EQ(dlg.DeviceCombo()->itemText(0), "MAG");
    EXPECT_EQ(dlg.DeviceCombo()->itemText(1), "B");
    ASSERT_EQ(dlg.ChannelCombo()->count(), 3);
    // Channels are shown counting from 1, while the combo's index counts from 0.
    EXPECT_EQ(dlg.ChannelCombo()->itemText(2), "3");
    // No interpolator: no fish to plot at.
    EXPECT_TRUE(dlg.GpsRadio()->isChecked());
    EXPECT_FALSE(dlg.GpsRadio()->isEnabled());
    EXPECT_FALSE(dlg.FishRadio()->isEnabled());

    struct Step
    {
        const char* scale;
        int device, channel;
        const char* formula;
    };
    // The rows build on each other, as each click appends to the formula left by the row before. A
    // scale without a sign gets a plus, "-2.5" and "+4" keep their own sign, and an empty scale
    // adds the bare term.
    const Step steps[] = {
        {"3", 0, 0, "+3*[MAG#1]"},
        {"", 0, 2, "+3*[MAG#1]+[MAG#3]"},
        {"-2.5", 1, 0, "+3*[MAG#1]+[MAG#3]-2.5*[B#1]"},
        {"+4", 0, 1, "+3*[MAG#1]+[MAG#3]-2.5*[B#1]+4*[MAG#2]"},
    };
    for (const Step& s : steps) {
        dlg.ScaleEdit()->setText(s.scale);
        // The device is chosen before the channel because the channel list depends on it: MAG
        // offers three entries, B one.
        dlg.DeviceCombo()->setCurrentIndex(s.device);
        dlg.ChannelCombo()->setCurrentIndex(s.channel);
        Click(dlg.AddTermButton());
        EXPECT_EQ(dlg.FormulaEdit()->text().toStdString(), s.formula) << s.scale;
    }
    // A one-channel device offers one channel.
    EXPECT_EQ(dlg.ChannelCombo()->count(), 3);
    dlg.DeviceCombo()->setCurrentIndex(1);
    EXPECT_EQ(dlg.ChannelCombo()->count(), 1);
    // An empty scale on an empty formula: the term alone.
    dlg.FormulaEdit()->clear();
    dlg.ScaleEdit()->clear();
    Click(dlg.AddTermButton());
    // No plus is put in front here because the formula was empty; the second row above, with text
    // already present, gave "+[MAG#3]".
    EXPECT_EQ(dlg.FormulaEdit()->text(), "[B#1]");

    // With an interpolator the fish may be chosen, and GPS chosen back.
    CGpsOnTrackFormulaDlg fish;
    fish.m_plotAtFish = 1;
    // Set before ToControls, which decides from it whether the two position buttons are enabled.
    fish.m_interpolatorRunning = true;
    fish.ToControls();
    fish.show();
    EXPECT_TRUE(fish.FishRadio()->isChecked());
    EXPECT_TRUE(fish.GpsRadio()->isEnabled());
    Click(fish.GpsRadio());
    // A formula the check accepts, so OK brings up no warning in this test, which installs no
    // message responder.
    fish.FormulaEdit()->setText("[MAG#1]");
    ClickOk(&fish);
    EXPECT_EQ(fish.result(), QDialog::Accepted);
    // The choice reaches the member through OK, turning the 1 set at the start into 0.
    EXPECT_EQ(fish.m_plotAtFish, 0);
}

TEST(TrackPlotDialogs, FormulaDialogWarnsButKeepsTheText)
{
    OpenSurvey open;
    open.Add("MAG", 3);
    open.Add("A", 1);
    struct Case
    {
        const char* text;
        const char* warning;
    };
    // MAG has three channels, so both 4 and 0 are out of range. "[MAG#1]]+[" holds two brackets of
    // each kind and is still refused, so balance depends on their order and not just on their
    // number. A null warning means that no box may appear.
    const Case cases[] = {
        {"2*A#1", "Formula not accepted: there is no []"},
        {"[A#1]+[MAG#1", "Formula not accepted: no balance between [ and ]"},
        {"[XYZ#1]", "Formula not accepted: no such device XYZ"},
        {"[MAG#4]", "Formula not accepted: channel out of range in [MAG#4]."},
        {"[MAG#0]", "Formula not accepted: channel out of range in [MAG#0]."},
        // Every term the plot cannot use is named, so it never silently stays blank.
        {"[MAG1]", "Formula not accepted: [MAG1] is not [device alias#channel]"},
        {"[MAG#1]+[A]", "Formula not accepted: [A] is not [device alias#channel]"},
        {"[#1]", "Formula not accepted: [#1] is not [device alias#channel]"},
        {"[MAG#1]]+[", "Formula not accepted: no balance between [ and ]"},
        {"0.5*[MAG#3]+0.5*[A#1]+100", nullptr},
    };
    for (const Case& c : cases) {
        // Created anew for each case, so a warning from one formula cannot be counted for the
        // next.
        Boxes boxes;
        CGpsOnTrackFormulaDlg dlg;
        dlg.ToControls();
        dlg.show();
        dlg.FormulaEdit()->setText(c.text);
        ClickOk(&dlg);
        // A warning does not stop OK: the dialog closes as accepted and the text is stored exactly
        // as typed.
        EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.text;
        EXPECT_EQ(dlg.m_formulaText, c.text);
        if (c.warning)
            EXPECT_EQ(boxes.texts, std::vector<std::string>{c.warning}) << c.text;
        else
            EXPECT_TRUE(boxes.texts.empty()) << c.text;
    }
    // The fifth warning: an allocation that failed.
    CFormula failed;
    // The error code is set by hand, so this covers the wording and not the allocation itself.
    failed.errorCode = CFormula::ERR_MEMORY;
    EXPECT_EQ(failed.ErrorMessage(), "Formula not accepted: memory allocation error");
}

TEST(TrackPlotDialogs, PlotsDialogEnablingRules)
{
    CGpsOnTrackPlotsDlg dlg;
    dlg.ToControls();
    dlg.show();
    // Gives the controls short names so that a whole enabling state can be compared as one set.
    // "colours" stands for the positive button; the lambda below checks that the negative one
    // agrees with it.
    const std::map<std::string, QWidget*> controls = {
        {"average", dlg.AverageEdit()},   {"scale", dlg.StackScaleEdit()}, {"azimuth", dlg.AzimuthEdit()},
        {"gradient", dlg.GradientEdit()}, {"amp", dlg.AmplitudeEdit()},    {"step", dlg.StepEdit()},
        {"distance", dlg.DistanceEdit()}, {"digits", dlg.DigitsSpin()},    {"range", dlg.UseRangeBox()},
        {"min", dlg.RangeMinEdit()},      {"max", dlg.RangeMaxEdit()},     {"colours", dlg.PositiveButton()},
        {"font", dlg.FontButton()},
    };
    // Returns the checked plots as a string and the names of the enabled controls. On each call it
    // also checks that a plot's Modify button is enabled exactly when its box is checked.
    auto enabled = [&] {
        std::set<std::string> on;
        for (const auto& [name, w] : controls)
            if (w->isEnabled())
                on.insert(name);
        EXPECT_EQ(dlg.PositiveButton()->isEnabled(), dlg.NegativeButton()->isEnabled());
        std::string plots;
        for (int p = 0; p < CMapWnd::PLOT_COUNT; ++p) {
            plots += dlg.PlotBox(p)->isChecked() ? 'x' : '-';
            EXPECT_EQ(dlg.ModifyButton(p)->isEnabled(), dlg.PlotBox(p)->isChecked());
        }
        return std::pair{plots, on};
    };
    using Names = std::set<std::string>;
    EXPECT_EQ(enabled(), std::pair(std::string("----"), Names{}));

    struct Step
    {
        QAbstractButton* click;
        const char* plots; // stack, gradient, amplitude, value
        Names on;
    };
    // The clicks accumulate, so a row gives the state after it and the rows before it. Stack and
    // then amplitude give "x-x-", and a second click on stack leaves "--x-". Turning the range on
    // swaps the amplitude edit for the minimum and maximum.
    const Step steps[] = {
        {dlg.PlotBox(CMapWnd::PLOT_STACK), "x---", {"average", "scale", "azimuth", "colours"}},
        {dlg.PlotBox(CMapWnd::PLOT_AMPLITUDE), "x-x-", {"average", "scale", "azimuth", "colours", "range", "amp"}},
        {dlg.UseRangeBox(), "x-x-", {"average", "scale", "azimuth", "colours", "range", "min", "max"}},
        // With the range in use the amplitude plot needs no average.
        {dlg.PlotBox(CMapWnd::PLOT_STACK), "--x-", {"colours", "range", "min", "max"}},
        {dlg.UseRangeBox(), "--x-", {"colours", "range", "amp", "average"}},
        // Lateral gradient and amplitude exclude each other.
        {dlg.PlotBox(CMapWnd::PLOT_GRADIENT), "-x--", {"colours", "gradient"}},
        {dlg.PlotBox(CMapWnd::PLOT_AMPLITUDE), "--x-", {"colours", "range", "amp", "average"}},
        {dlg.PlotBox(CMapWnd::PLOT_AMPLITUDE), "----", {}},
        {dlg.PlotBox(CMapWnd::PLOT_VALUE), "---x", {"colours", "step", "distance", "digits", "font"}},
    };
    int i = 0;
    for (const Step& s : steps) {
        Click(s.click);
        // The step number is printed because a failure in one row usually carries on into the rows
        // after it.
        EXPECT_EQ(enabled(), std::pair(std::string(s.plots), s.on)) << "step " << i;
        ++i;
    }
    EXPECT_EQ(dlg.DigitsSpin()->maximum(), 10);
    EXPECT_EQ(dlg.DigitsSpin()->minimum(), 0);
}

TEST(TrackPlotDialogs, PlotsDialogKeepsOutOfRangeValues)
{
    using D = CGpsOnTrackPlotsDlg;
    struct Case
    {
        // A pointer to the accessor, so that a row can name the edit it tests and the loop can
        // call it on a fresh dialog.
        QLineEdit* (D::*edit)() const;
        const char* text;
        bool ok;
    };
    // The upper limits are inclusive: 100000000 and 360 pass, 100000001 and 361 do not. A range
    // minimum may be negative, while the stack scale refuses -1.
    const Case cases[] = {
        {&D::AverageEdit, "100000000", true}, {&D::AverageEdit, "100000001", false},
        {&D::StackScaleEdit, "-1", false},    {&D::AzimuthEdit, "360", true},
        {&D::AzimuthEdit, "361", false},      {&D::AmplitudeEdit, "10000001", false},
        {&D::DistanceEdit, "10000000", true}, {&D::RangeMinEdit, "-50.5", true},
        {&D::RangeMaxEdit, "abc", false},
    };
    for (const Case& c : cases) {
        Boxes boxes;
        D dlg;
        // Runs before the text is set, since it fills the edits from the members and would
        // overwrite it.
        dlg.ToControls();
        (dlg.*c.edit)()->setText(c.text);
        dlg.show();
        ClickOk(&dlg);
        // A refused value keeps the dialog open and raises a message; an accepted one closes it
        // without any.
        EXPECT_EQ(dlg.isVisible(), !c.ok) << c.text;
        EXPECT_EQ(boxes.texts.empty(), c.ok) << c.text;
    }
}

// The command in a survey in feet: lengths shown in feet, stored in metres;
// Modify... edits plot 0's formula; OK raises plotsDirty; Cancel keeps all.
TEST(TrackPlots, CommandShowsFeetAndStoresMetres)
{
    DrawContext context;
    FeetContext feet;
    DrawnTrack t;
    t.open.Add("MAG", 3);
    CMapWnd& map = *t.map;
    // The first two values must survive the trip through feet: 1000 m shows as about 3280.84 and a
    // scale of 2 as about 6.56. The distance of 150 is replaced in the dialog.
    map.averageWindow = 1000.0;
    map.stackScale = 2.0;
    map.valueDistance = 150.0;
    map.plotFormulas[CMapWnd::PLOT_VALUE].text = "[MAG#2]";
    map.plotFormulas[CMapWnd::PLOT_VALUE].enabled = 1;

    // Cancel first: nothing changes.
    OnModal<CGpsOnTrackPlotsDlg>([](CGpsOnTrackPlotsDlg* dlg) {
        dlg->AverageEdit()->setText("1");
        dlg->reject();
    });
    // Blocks until the dialog closes, which is why the callback that closes it was queued
    // beforehand.
    EXPECT_EQ(RunTrackPlots(map, nullptr), 0);
    EXPECT_EQ(map.averageWindow, 1000.0);
    EXPECT_EQ(map.plotsDirty.load(), 0);

    // The texts are read inside the callback, while the dialog is open, and compared after the
    // command has returned.
    std::map<std::string, std::string> shown;
    OnModal<CGpsOnTrackPlotsDlg>([&](CGpsOnTrackPlotsDlg* dlg) {
        shown["average"] = dlg->AverageEdit()->text().toStdString();
        shown["scale"] = dlg->StackScaleEdit()->text().toStdString();
        shown["units"] = (dlg->AverageUnit()->text() + " " + dlg->DistanceUnit()->text() + " " +
                          dlg->StackScaleUnit()->text())
                             .toStdString();
        shown["value"] = dlg->FormulaLabel(CMapWnd::PLOT_VALUE)->text().toStdString();
        Click(dlg->PlotBox(CMapWnd::PLOT_STACK));
        dlg->DistanceEdit()->setText("328.083989501312");
        // Queued before the Modify click below, because that click runs the formula dialog in a
        // modal loop of its own. The label is read after the click and so shows the formula just
        // confirmed.
        OnModal<CGpsOnTrackFormulaDlg>([](CGpsOnTrackFormulaDlg* formula) {
            formula->ScaleEdit()->setText("2");
            formula->DeviceCombo()->setCurrentIndex(formula->DeviceCombo()->findText("MAG"));
            Click(formula->AddTermButton());
            ClickOk(formula);
        });
        Click(dlg->ModifyButton(CMapWnd::PLOT_STACK));
        shown["stack"] = dlg->FormulaLabel(CMapWnd::PLOT_STACK)->text().toStdString();
        ClickOk(dlg);
    });
    const int redraws = t.view.redraws;
    EXPECT_EQ(RunTrackPlots(map, nullptr), 1);
    EXPECT_EQ(shown["average"], "3280.83989501312");
    EXPECT_NEAR(std::stod(shown["average"]), 3280.839895013123, 1e-9);
    EXPECT_EQ(shown["scale"], "6.56167979002625");
    EXPECT_EQ(shown["units"], "f f feet/units");
    EXPECT_EQ(shown["value"], "[MAG#2]");
    EXPECT_EQ(shown["stack"], "+2*[MAG#1]");
    // Compared with a tolerance because the value was shown as text with 15 digits and converted
    // back to metres.
    EXPECT_NEAR(map.averageWindow, 1000.0, 1e-9);
    EXPECT_NEAR(map.stackScale, 2.0, 1e-12);
    // The typed 328.083989501312 feet times 0.3048 gives 100 m.
    EXPECT_NEAR(map.valueDistance, 100.0, 1e-9);
    EXPECT_EQ(map.plotFormulas[CMapWnd::PLOT_STACK].text, "+2*[MAG#1]");
    EXPECT_EQ(map.plotFormulas[CMapWnd::PLOT_STACK].enabled, 1);
    // The value plot was on before the dialog and was not touched there, so OK must leave it on.
    EXPECT_EQ(map.plotFormulas[CMapWnd::PLOT_VALUE].enabled, 1);
    EXPECT_EQ(map.plotAtFish[CMapWnd::PLOT_STACK], 0);
    EXPECT_EQ(map.plotsDirty.load(), 1);
    EXPECT_GT(t.view.redraws, redraws);

    // In metres the map's own numbers show.
    SetChartContext(nullptr);
    // A new number, so that the text checked below cannot be the one left in shown by the run in
    // feet.
    map.averageWindow = 250.0;
    OnModal<CGpsOnTrackPlotsDlg>([&](CGpsOnTrackPlotsDlg* dlg) {
        shown["average"] = dlg->AverageEdit()->text().toStdString();
        shown["units"] = (dlg->AverageUnit()->text() + " " + dlg->DistanceUnit()->text() + " " +
                          dlg->StackScaleUnit()->text())
                             .toStdString();
        dlg->reject();
    });
    RunTrackPlots(map, nullptr);
    EXPECT_EQ(shown["average"], "250");
    EXPECT_EQ(shown["units"], "m m meter/units");
}

// The operator switches an amplitude plot with a range on: dots in the
// positive colour where the value lies above the range, in the negative
// colour below it, none before the plot was on.
TEST(TrackPlots, AmplitudeDotsAppearOnTheMapAfterTheDialog)
{
    DrawContext context;
    DrawnTrack t(400, 300, 256);
    CPlotDevice* mag = t.open.Add("MAG", 3);
    CMapWnd& map = *t.map;
    constexpr QRgb GREEN = 0x00C000, MAGENTA = 0xC000C0;
    map.positiveColour = GREEN; // the same in either byte order
    map.negativeColour = MAGENTA;
    map.viewWidthM = map.viewHeightM = 1000.0;
    map.keepAspect = 0;
    map.centreLon = 10.0;
    map.centreLat = 55.0;
    // Recentring, centring on the first fix and scrolling are turned off so that the view stays on
    // 10 E, 55 N and the dots cannot move out of it.
    map.recentreRequest = 0;
    map.centreOnFirstFix = 0;
    map.SetAutoScroll(0);
    // Degrees of longitude for one metre at 55 N: a degree is about 111319 m at the equator and
    // about 63850 m here.
    const double dLon = 1.0 / (111319.49 * std::cos(55.0 * CMapWnd::DEG_TO_RAD));
    int k = 0;
    // Sails east in steps of 10 m, publishing the device value before the position that goes with
    // it. The counter k runs on between calls, so the three legs join up: -300 to -210 m, -200 to
    // -10 m and 0 to 190 m, inside the 1000 m view.
    auto sail = [&](int fixes, double value) {
        for (int i = 0; i < fixes; ++i, ++k) {
            mag->Publish({value, 0, 0}, 1000.0 * k);
            t.Push(10.0 + (-300 + 10 * k) * dLon, 55.0);
            // When DrawNew returns zero the whole window is redrawn, so the image is current
            // before the pixels are counted.
            if (!t.DrawNew())
                t.Redraw();
        }
    };
    sail(10, 100.0);
    // These values of 100 would lie above the range set later, but with the plot still off they
    // must leave no green.
    EXPECT_EQ(Count(t.window, GREEN), 0);

    OnModal<CGpsOnTrackPlotsDlg>([](CGpsOnTrackPlotsDlg* dlg) {
        Click(dlg->PlotBox(CMapWnd::PLOT_AMPLITUDE));
        // The range box is disabled until the amplitude plot is on, so the order of these two
        // clicks matters.
        Click(dlg->UseRangeBox());
        dlg->RangeMinEdit()->setText("0");
        dlg->RangeMaxEdit()->setText("50");
        OnModal<CGpsOnTrackFormulaDlg>([](CGpsOnTrackFormulaDlg* formula) {
            formula->DeviceCombo()->setCurrentIndex(formula->DeviceCombo()->findText("MAG"));
            Click(formula->AddTermButton());
            ClickOk(formula);
        });
        Click(dlg->ModifyButton(CMapWnd::PLOT_AMPLITUDE));
        ClickOk(dlg);
    });
    ASSERT_EQ(RunTrackPlots(map, nullptr), 1);
    // The scale was left empty and the formula had no text, so the term stands without a sign.
    EXPECT_EQ(map.plotFormulas[CMapWnd::PLOT_AMPLITUDE].text, "[MAG#1]");
    // Against the range 0 to 50, the value 100 lies above and draws green, and -10 in the next leg
    // lies below and draws magenta.
    sail(20, 100.0);
    sail(20, -10.0);
    // With the environment variable set, the picture is also saved for a look by eye; the checks
    // do not depend on it.
    if (const char* path = std::getenv("VARNOK_PLOTS_PNG"))
        t.window.save(path);
    EXPECT_GT(Count(t.window, GREEN), 100) << "value above the range";
    EXPECT_GT(Count(t.window, MAGENTA), 100) << "value below the range";
}
