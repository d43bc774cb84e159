// The pages of "Interpolator params", worked as the operator does.
#include "interpolator/Interpolator.h"
#include "interpolator/dialogs/InterpolatorCfg.h"
#include "interpolator/geodesy/Geodesy.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Works the pages of the interpolator's parameter sheet, first as a whole and then one by one.
// LoadFrom() or LoadParams() fills a page's members, ExchangeToControls() puts them on the screen,
// ExchangeFromControls() checks and reads the widgets, and StoreTo() or StoreParams() hands the
// result on. Lengths are metres in the interpolator and are multiplied by a unit factor for
// display, which is what the constant below is for. Refusals and questions arrive as message
// boxes, collected by a small helper that also gives the answer.
constexpr double kFeet = 3.280839895013123;

// Installs itself as the message box responder for its lifetime and collects the texts. The
// responder holds this object's address, so the object must stay where it was created.
struct Boxes
{
    std::vector<std::string> texts;
    // Read when a box appears, so a test may change it at any time before that.
    int answer = IDOK;
    Boxes()
    {
        SetMessageBoxResponder([this](const std::string& t, UINT) {
            texts.push_back(t);
            return answer;
        });
    }
    ~Boxes() { SetMessageBoxResponder(nullptr); }
};

// The Positions page with the position dialog answered by a script.
struct ScriptedPositions : CAuxPosCfg
{
    std::vector<std::string> captions;
    std::vector<CSetAuxCfg*> seen; // valid only inside the call
    // What the script types into the next position dialogs; a value stays in force until the test
    // changes it.
    float distance = 0, azimuth = 0;
    int type = 0;
    std::vector<std::tuple<float, float, int>> prefilled;
    bool RunPositionDialog(CSetAuxCfg& dlg) override
    {
        dlg.show();
        captions.push_back(dlg.windowTitle().toStdString());
        // Taken before the script types, so it shows the values the page offered.
        prefilled.emplace_back(dlg.m_distanceEdit->text().toFloat(), dlg.m_azimuthEdit->text().toFloat(),
                               dlg.m_typeCombo->currentIndex());
        ShowTyped(dlg);
        dlg.accept();
        // A value out of range keeps the dialog from being accepted, and the page then sees a
        // cancelled dialog.
        return dlg.result() == QDialog::Accepted;
    }
    void ShowTyped(CSetAuxCfg& dlg) const
    {
        dlg.m_distanceEdit->setText(QString::number(distance));
        dlg.m_azimuthEdit->setText(QString::number(azimuth));
        dlg.m_typeCombo->setCurrentIndex(type);
    }
};

} // namespace

TEST(InterpolatorCfg, FeetShowLengthsTimesTheFactorAndStoreTypedOnesInMetres)
{
    Boxes boxes;
    CInterpolator ip;
    ip.m_dCableLayback = 110.0;
    ip.m_dGpsTowDistance = 10.0;
    ip.m_dGradSeparation = 2.0;
    ip.m_posPoints = {{1, 90.0f, 5.0f}};
    CInterpolatorCfg sheet;
    sheet.LoadFrom(ip, kFeet, 1);
    sheet.show();
    EXPECT_EQ(sheet.windowTitle(), "Interpolator params");
    QStringList tabs;
    for (int i = 0; i < sheet.m_tabs->count(); ++i)
        tabs << sheet.m_tabs->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Mags", "TRK", "UTM", "GRAD", "Positions", "Net"}));
    // The cable box leaves out the GPS tow distance: 110 - 10 = 100 m, or 328.08 ft.
    EXPECT_NEAR(sheet.m_mags.m_cableEdit->text().toDouble(), 328.08, 0.005);
    EXPECT_EQ(sheet.m_mags.m_units[0]->text(), "f");
    EXPECT_EQ(sheet.m_grad.m_units[0]->text(), "f");
    // 5 m times the factor is 16.404, shown with two decimals.
    EXPECT_EQ(sheet.m_positions.m_list->topLevelItem(0)->text(1), "16.40");

    sheet.m_mags.m_cableEdit->setText("328.08");
    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
    sheet.StoreTo(ip, kFeet);
    // The typed 328.08 ft comes back as 99.9988 m, hence the wider tolerance.
    EXPECT_NEAR(ip.m_dCableLayback - ip.m_dGpsTowDistance, 100.0, 0.005);
    // Boxes that nobody typed in come back almost exactly. Reading 10 m back from a rounded 32.81
    // ft would already be off by half a millimetre.
    EXPECT_NEAR(ip.m_dGpsTowDistance, 10.0, 1e-9);
    EXPECT_NEAR(ip.m_dGradSeparation, 2.0, 1e-9);
    EXPECT_NEAR(ip.m_posPoints[0].distance, 5.0, 1e-5);
}

TEST(InterpolatorCfg, AnUntouchedSheetStoresBackWhatItWasGiven)
{
    Boxes boxes;
    CInterpolator ip;
    ip.m_bEnabled = 1;
    ip.m_dCableLayback = 42.5;
    ip.m_dGpsTowDistance = 2.5;
    ip.m_dTowPointX = -1.25;
    ip.m_bUseTowPoint = 1;
    ip.m_bTrkEnabled = 1;
    ip.m_iTrkTargets = 3;
    ip.m_sTrkTargetList = "3 5 7";
    ip.m_fHydrophoneX = 1.5f;
    ip.m_dCentralMeridian = 9.0;
    ip.m_iEllipsoid = 4;
    ip.m_dFalseNorthing = 10000000.0;
    ip.m_bGradient = 1;
    ip.m_iGradSensor2 = 3;
    ip.m_dGradLag = 4.0;
    ip.m_posPoints = {{0, 180.0f, 3.0f}, {2, 45.5f, 7.25f}};
    ip.m_iAutoResetSec = 30;
    ip.m_bNoResetWhileLogging = 0;
    ip.m_bNetEnabled = 1;
    ip.m_iNetPort = 5000;
    ip.m_iNetMode = 2;
    ip.m_sNetHost = "10.0.0.7";
    ip.m_bSerialOut = 1;
    ip.m_iSerialPort = 4;
    ip.m_iSerialBaudIndex = 12;
    // Disagrees with entry 12 of the baud list, so the check below can tell a rate taken from the
    // entry from one merely copied.
    ip.m_iSerialBaud = 1;

    CInterpolatorCfg sheet;
    // A factor of 1 leaves lengths in metres, so the values can be compared without a rounding
    // allowance.
    sheet.LoadFrom(ip, 1.0, 1);
    sheet.show();
    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
    // Storing into a fresh interpolator shows up a setting the sheet forgets, because it would
    // keep its starting value there.
    CInterpolator back;
    sheet.StoreTo(back, 1.0);
    EXPECT_EQ(back.m_bEnabled, 1);
    EXPECT_DOUBLE_EQ(back.m_dCableLayback, 42.5);
    EXPECT_DOUBLE_EQ(back.m_dGpsTowDistance, 2.5);
    EXPECT_DOUBLE_EQ(back.m_dTowPointX, -1.25);
    EXPECT_EQ(back.m_bUseTowPoint, 1);
    EXPECT_EQ(back.m_iTrkTargets, 3);
    EXPECT_EQ(back.m_sTrkTargetList, "3 5 7");
    EXPECT_FLOAT_EQ(back.m_fHydrophoneX, 1.5f);
    EXPECT_DOUBLE_EQ(back.m_dCentralMeridian, 9.0);
    EXPECT_EQ(back.m_iEllipsoid, 4);
    EXPECT_DOUBLE_EQ(back.m_dFalseNorthing, 10000000.0);
    EXPECT_EQ(back.m_bGradient, 1);
    EXPECT_EQ(back.m_iGradSensor2, 3);
    EXPECT_DOUBLE_EQ(back.m_dGradLag, 4.0);
    ASSERT_EQ(back.m_posPoints.size(), 2u);
    EXPECT_EQ(back.m_posPoints[1].type, 2);
    EXPECT_FLOAT_EQ(back.m_posPoints[1].azimuth, 45.5f);
    EXPECT_FLOAT_EQ(back.m_posPoints[1].distance, 7.25f);
    EXPECT_EQ(back.m_iAutoResetSec, 30);
    EXPECT_EQ(back.m_bNoResetWhileLogging, 0);
    EXPECT_EQ(back.m_bNetEnabled, 1);
    EXPECT_EQ(back.m_iNetPort, 5000);
    EXPECT_EQ(back.m_iNetMode, 2);
    EXPECT_EQ(back.m_sNetHost, "10.0.0.7");
    EXPECT_EQ(back.m_iSerialPort, 4);
    EXPECT_EQ(back.m_iSerialBaudIndex, 12);
    EXPECT_EQ(back.m_iSerialBaud, 115200); // the rate follows the chosen entry
    EXPECT_EQ(sheet.m_net.m_statusText->text(), "Disconnected");
}

TEST(InterpolatorPages, PositionsAddEditAndRemove)
{
    Boxes boxes;
    ScriptedPositions page;
    // The points lie in three parallel arrays indexed by row, which have to be as long as the
    // capacity before a point is added.
    page.m_iCapacity = 100;
    page.m_afAzimuth.assign(100, 0);
    page.m_afDistance.assign(100, 0);
    page.m_aiType.assign(100, 0);
    page.show();
    page.ExchangeToControls();
    EXPECT_FALSE(page.m_editButton->isEnabled());

    page.distance = 4.5f;
    page.azimuth = 270;
    page.type = 1;
    page.m_addButton->click();
    // Only the distance changes; azimuth 270 and type 1 are typed again for the second point.
    page.distance = 6;
    page.m_addButton->click();
    ASSERT_EQ(page.captions, (std::vector<std::string>{"Set parameters for mag # 1", "Set parameters for mag # 2"}));
    EXPECT_EQ(page.prefilled[0], std::make_tuple(0.0f, 180.0f, 0)); // first: the dialog's defaults
    EXPECT_EQ(page.prefilled[1], std::make_tuple(4.5f, 270.0f, 1)); // second: the last point's values
    ASSERT_EQ(page.m_list->topLevelItemCount(), 2);
    EXPECT_EQ(page.m_list->topLevelItem(0)->text(0), "Shifted");
    EXPECT_EQ(page.m_list->topLevelItem(1)->text(1), "6.00");
    EXPECT_EQ(page.m_list->topLevelItem(1)->text(2), "270.00");

    page.m_list->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(page.m_editButton->isEnabled());
    page.type = 2;
    page.m_editButton->click();
    // The number in the caption is that of the edited row, counted from 1, and not that of the
    // next free one.
    EXPECT_EQ(page.captions.back(), "Set parameters for mag # 2");
    EXPECT_EQ(page.m_list->topLevelItem(1)->text(0), "Target");

    // Cleared first so that row 0 alone is selected when Remove is clicked.
    page.m_list->clearSelection();
    page.m_list->topLevelItem(0)->setSelected(true);
    page.m_removeButton->click();
    ASSERT_EQ(page.m_iCount, 1);
    EXPECT_EQ(page.m_aiType[0], 2); // the later point moved up
    // All three arrays have to move up together, or a point would end up with another one's
    // distance or azimuth.
    EXPECT_FLOAT_EQ(page.m_afDistance[0], 6.0f);
    EXPECT_FALSE(page.m_editButton->isEnabled());

    // One short of the capacity of 100 is already full for the page. It refuses before opening the
    // dialog, so no caption is added.
    page.m_iCount = 99;
    const size_t asked = page.captions.size();
    page.m_addButton->click();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"No more points can be added"});
    EXPECT_EQ(page.captions.size(), asked);
    EXPECT_EQ(page.m_iCount, 99);
}

TEST(InterpolatorPages, PositionDialogChecksItsRanges)
{
    Boxes boxes;
    CSetAuxCfg dlg("f");
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Specify position");
    EXPECT_EQ(dlg.m_unit->text(), "f");
    // One above the upper limit of 360, so accept() reports the range and does not close the
    // dialog as accepted.
    dlg.m_azimuthEdit->setText("361");
    dlg.accept();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Enter a number between 0 and 360."});
    EXPECT_NE(dlg.result(), QDialog::Accepted);
}

TEST(InterpolatorPages, NetModesPortsAndBauds)
{
    Boxes boxes;
    CNetCfg page;
    page.m_bNetEnabled = 1;
    page.m_iMode = 1;
    page.show();
    page.ExchangeToControls();
    ASSERT_EQ(page.m_comCombo->count(), 256);
    EXPECT_EQ(page.m_comCombo->itemText(0), "COM1");
    EXPECT_EQ(page.m_comCombo->itemText(255), "COM256");
    EXPECT_EQ(page.m_baudCombo->itemText(9), "38400");
    // List rows count from 0 and ports from 1, so row 1 is COM2.
    EXPECT_EQ(page.m_comCombo->currentIndex(), 1); // the page's default: COM2
    EXPECT_TRUE(page.m_hostEdit->isEnabled());     // Client

    const struct
    {
        int mode;
        bool host;
    } modes[] = {{0, false}, {1, true}, {2, true}, {3, false}};
    for (const auto& m : modes) {
        page.m_modeCombo->setCurrentIndex(m.mode);
        // Setting the index from code does not emit activated(), which Qt keeps for the operator's
        // own choice, so the test sends it.
        Q_EMIT page.m_modeCombo->activated(m.mode);
        EXPECT_EQ(page.m_hostEdit->isEnabled(), m.host) << m.mode;
    }
    page.m_netCheck->click();
    EXPECT_FALSE(page.m_portEdit->isEnabled());
    EXPECT_FALSE(page.m_modeCombo->isEnabled());
    // The serial controls follow their own check box, which is still off here.
    EXPECT_FALSE(page.m_comCombo->isEnabled());
    page.m_serialCheck->click();
    EXPECT_TRUE(page.m_comCombo->isEnabled());
    EXPECT_TRUE(page.m_baudCombo->isEnabled());

    // 70000 would go out on port 4464: refused
    for (const char* port : {"70000", "-1"}) {
        page.m_portEdit->setText(port);
        EXPECT_FALSE(page.ExchangeFromControls()) << port;
    }
    // Both refusals give the same text, once for the value too high and once for the negative one.
    EXPECT_EQ(boxes.texts, (std::vector<std::string>(2, "Enter an integer between 0 and 65535.")));
    // The upper limit itself is accepted.
    page.m_portEdit->setText("65535");
    EXPECT_TRUE(page.ExchangeFromControls());
    EXPECT_EQ(page.m_iPort, 65535);
}

TEST(InterpolatorPages, GradientNeedsACapableMagnetometerDifferentSensorsAndNonZeroDistances)
{
    Boxes boxes;
    {
        CTGCalcPropPage page;
        page.m_bGradient = 1;
        // With 0 the magnetometer cannot supply a gradient: the check is cleared and locked
        // although the setting was on.
        page.OnInitDialog(0);
        EXPECT_FALSE(page.m_gradientCheck->isChecked());
        EXPECT_FALSE(page.m_gradientCheck->isEnabled());
        EXPECT_FALSE(page.m_sensor1Spin->isEnabled());
    }
    CTGCalcPropPage page;
    page.m_bGradient = 1;
    page.OnInitDialog(1);
    EXPECT_TRUE(page.m_gradientCheck->isEnabled());
    EXPECT_TRUE(page.m_separationEdit->isEnabled());

    // a zero would divide by zero in the gradient: refused while it is on
    page.m_separationEdit->setText("0");
    EXPECT_FALSE(page.ExchangeFromControls());
    // While the gradient is off its distances are not used, so the same zero passes.
    page.m_gradientCheck->click();
    EXPECT_FALSE(page.m_separationEdit->isEnabled());
    EXPECT_TRUE(page.ExchangeFromControls());
    page.m_gradientCheck->click();
    // Just above the limit, which brings a different message from the one for zero.
    page.m_separationEdit->setText("1000.5");
    EXPECT_FALSE(page.ExchangeFromControls());
    page.m_separationEdit->setText("2");
    // Makes both sensors the same. The exchange still accepts this and leaves the gradient on;
    // OnOK() is the step that warns and switches it off.
    page.m_sensor2Spin->setValue(1);
    ASSERT_TRUE(page.ExchangeFromControls());
    EXPECT_EQ(page.m_bGradient, 1);
    page.OnOK();
    EXPECT_EQ(page.m_bGradient, 0);
    ASSERT_EQ(boxes.texts.size(), 3u);
    EXPECT_EQ(boxes.texts[0], "Enter a number greater than 0 and not above 1000.");
    EXPECT_EQ(boxes.texts[1], "Enter a number between 0 and 1000.");
    EXPECT_EQ(boxes.texts[2], "GRADIENT Warning:\nPlease select different values for sensors #1 and #2\nGradient "
                              "calculation has been disabled");
}

TEST(InterpolatorPages, TrackpointEnabling)
{
    const struct
    {
        bool use, median, gyro;
        bool targets, filter, offsets;
    } rows[] = {
        {false, true, true, false, false, false},
        {true, false, false, true, false, false},
        {true, true, false, true, true, false},
        {true, false, true, true, false, true},
    };
    for (const auto& r : rows) {
        CTrackpointCfg page;
        page.m_bEnabled = r.use;
        page.m_bMedian = r.median;
        page.m_bGyro = r.gyro;
        page.ExchangeToControls();
        EXPECT_EQ(page.m_targetsSpin->isEnabled(), r.targets);
        EXPECT_EQ(page.m_medianCheck->isEnabled(), r.targets);
        EXPECT_EQ(page.m_filterEdit->isEnabled(), r.filter);
        EXPECT_EQ(page.m_xEdit->isEnabled(), r.offsets);
        EXPECT_EQ(page.m_yEdit->isEnabled(), r.offsets);
    }
    CTrackpointCfg page;
    page.ExchangeToControls();
    // Both clicks are needed, since the offsets depend on the use check and the gyro check
    // together.
    page.m_enabledCheck->click();
    page.m_gyroCheck->click();
    EXPECT_TRUE(page.m_xEdit->isEnabled()); // follows each click
}

TEST(InterpolatorPages, MagsOffsetsFollowTheTowPointCheck)
{
    CMagCalibDlg page;
    // The offsets matter only with a tow point in use, so they start disabled and open with the
    // check box.
    page.ExchangeToControls();
    EXPECT_FALSE(page.m_xEdit->isEnabled());
    page.m_towPointCheck->click();
    EXPECT_TRUE(page.m_xEdit->isEnabled());
    EXPECT_TRUE(page.m_yEdit->isEnabled());
}

TEST(UTMSetupDlg, SuggestedMeridianEllipsoidsAndTheSouthernNote)
{
    // The ellipsoid table is global and this test overwrites its user row, so the row is kept here
    // and put back once it has been checked.
    const ELLIPSOID userRow = g_Ellipsoids[ELLIPSOID_USER];
    Boxes boxes;
    boxes.answer = IDYES;
    UtmParamRecord record;
    // A suggestion in the record is what makes OnInitDialog() ask; Yes puts the 9 into the
    // meridian box.
    record.suggestedCm = 9;
    CUTMSetupDlg page;
    page.LoadParams(record);
    page.show();
    page.OnInitDialog();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Your present central meridian more then 6 degrees avay from your data,\nProper value "
                              "would be 9. Press YES to adjust or NO to continue");
    EXPECT_EQ(page.m_cmEdit->text(), "9");
    EXPECT_FALSE(page.m_internalCheck->isEnabled());
    EXPECT_TRUE(page.m_internalCheck->isChecked());
    ASSERT_TRUE(page.ExchangeFromControls());
    page.StoreParams(record);
    EXPECT_EQ(record.centralMeridian, 9.0);
    // Storing replaces the suggestion with a value that counts as none, which is why a second page
    // loaded from the same record asks nothing.
    EXPECT_EQ(record.suggestedCm, 999999.0);
    CUTMSetupDlg again;
    again.LoadParams(record);
    again.OnInitDialog();
    EXPECT_EQ(boxes.texts.size(), 1u); // nothing asked the second time

    // findText() gives -1 when no entry matches, so the index is checked before it is used.
    const int clarke = page.m_ellipsoidCombo->findText("Clarke-1866", Qt::MatchStartsWith);
    ASSERT_GE(clarke, 0);
    page.m_ellipsoidCombo->setCurrentIndex(clarke);
    Q_EMIT page.m_ellipsoidCombo->activated(clarke);
    // Choosing a named ellipsoid fills in its semi-major axis and inverse flattening and locks
    // both boxes; only the user entry can be typed over.
    EXPECT_EQ(page.m_aEdit->text(), "6378206.4");
    EXPECT_EQ(page.m_invfEdit->text(), "294.9786982");
    EXPECT_FALSE(page.m_aEdit->isEnabled());

    page.m_ellipsoidCombo->setCurrentIndex(ELLIPSOID_USER);
    Q_EMIT page.m_ellipsoidCombo->activated(ELLIPSOID_USER);
    EXPECT_TRUE(page.m_aEdit->isEnabled());
    EXPECT_TRUE(page.m_invfEdit->isEnabled());
    page.m_aEdit->clear();
    // Typed key by key, because setText() does not emit textEdited() as an operator's typing does.
    QTest::keyClicks(page.m_aEdit, "6378000");
    ASSERT_TRUE(page.ExchangeFromControls());
    page.StoreParams(record);
    // The typed axis goes into the shared table and not just into the page.
    EXPECT_EQ(g_Ellipsoids[ELLIPSOID_USER].a, 6378000.0);
    g_Ellipsoids[ELLIPSOID_USER] = userRow;

    // Set first so that the click that follows is sure to uncheck it, whatever state the page
    // started in.
    page.m_geographicCheck->setChecked(true);
    page.m_geographicCheck->click(); // unchecked
    // The note about the south is shown while the geographic check is off and hidden again once it
    // is on.
    EXPECT_FALSE(page.m_southNote->isHidden());
    page.m_geographicCheck->click();
    EXPECT_TRUE(page.m_southNote->isHidden());
}
