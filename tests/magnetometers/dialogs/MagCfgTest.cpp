// The magnetometer settings dialog as the operator works it.
#include "magnetometers/MagTestSupport.h"
#include "devices/dialogs/SerialCfg.h"
#include "instruments/gps/Gps.h"
#include "interpolator/geodesy/Igrf.h"
#include "magnetometers/MagTuning.h"
#include "magnetometers/Tx90Config.h"
#include "magnetometers/T41Mag.h"
#include "magnetometers/QrdmMag.h"
#include "magnetometers/T76Mag.h"
#include "magnetometers/dialogs/MagCfg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// The value the dialog should compute: total field for 2014.0 at height 0, rounded to a whole
// number, so 53999.6 gives 54000. IgrfField takes the longitude before the latitude, the reverse
// of this helper.
double IgrfAt(double lat, double lon)
{
    double f = 0, i = 0, d = 0;
    IgrfField(2014.0, lon, lat, 0, f, i, d);
    return std::floor(f + 0.5);
}

// A device reaches its dialogs through replaceable hooks. They are installed for each test and
// cleared afterwards, so no later test opens a dialog by way of a hook left here.
struct MagCfgFixture : ::testing::Test
{
    MagCfgFixture() { InstallMagnetometerDialogs(); }
    ~MagCfgFixture() override
    {
        SetMagCfgDialog(nullptr);
        SetTx90TotalSensorDialog(nullptr);
        SetT76MessageWindowFactory(nullptr);
    }
};

} // namespace

TEST_F(MagCfgFixture, NewT27XOpensThePortDialogAfterOk)
{
    MagOnPty<CT27XMag> m(231, "");
    bool portAsked = false;
    // Two handlers wait at once, one for each dialog type. Accepting this dialog is what brings up
    // the port dialog for the second.
    OnNextDialog<CMagCfg>([](CMagCfg& d) {
        EXPECT_EQ(d.windowTitle(), "Mag Settings");
        EXPECT_TRUE(d.m_optionCheck->isEnabled());
        d.m_aliasEdit->setText("T27");
        d.m_countEdit->setText("1");
        d.m_highEdit->setText("60000");
        d.accept();
    });
    OnNextDialog<CSerialCfg>([&](CSerialCfg& d) {
        portAsked = true;
        d.reject();
    });
    m.device->Configure();
    EXPECT_TRUE(portAsked);
    // the settings stay accepted though the port dialog was cancelled
    EXPECT_EQ(m.device->GetAlias(), "T27");
    EXPECT_EQ(m.device->IsConfigured(), 1);
    EXPECT_EQ(m.device->m_highFieldLimit[0], 60000.0);
}

// Each case spoils one entry, expects exactly one message and an open dialog, and then cancels. As
// nothing is ever accepted, the device must still have its empty alias after the last case.
TEST_F(MagCfgFixture, RefusedValuesKeepTheDialogOpen)
{
    MagOnPty<CT41Mag> m(232, "");
    CDevice* other = new CT27XMag;
    // The case "taken" differs from this alias in its letters' case and is still refused. "flag"
    // is refused too, though no device in this survey carries it.
    other->SetAlias("TAKEN");
    m.open.survey->AddDevice(other);
    struct Case
    {
        const char* alias;
        const char* count;
        // Compared with the start of the message. An empty text accepts any wording, but one
        // message must still have come.
        const char* message;
    };
    const Case cases[] = {
        {"flag", "1", "Alias name already used by an other devices."},
        {"taken", "1", "Alias name already used by an other devices."},
        {"", "1", "You must define an Alias name for this device."},
        {"T41", "0", ""},
        {"T41", "99", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.alias) + "/" + c.count);
        m.boxes.texts.clear();
        OnNextDialog<CMagCfg>([&](CMagCfg& d) {
            d.m_aliasEdit->setText(c.alias);
            d.m_countEdit->setText(c.count);
            d.accept();
            EXPECT_TRUE(d.isVisible());
            ASSERT_EQ(m.boxes.texts.size(), 1u);
            EXPECT_EQ(m.boxes.texts[0].rfind(c.message, 0), 0u) << m.boxes.texts[0];
            // The dialog is modal, so Configure would not return without this.
            d.reject();
        });
        EXPECT_EQ(m.device->Configure(), 0);
    }
    EXPECT_EQ(m.device->GetAlias(), "");
}

TEST_F(MagCfgFixture, AFieldRangeTheWrongWayRoundIsRefused)
{
    MagOnPty<CT27XMag> m(234, "T27");
    m.device->SetConfigured(1);
    OnNextDialog<CMagCfg>([&](CMagCfg& d) {
        d.m_highEdit->setText("20000");
        d.m_lowEdit->setText("80000");
        d.accept();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(m.boxes.texts, (std::vector<std::string>{"Minimum / Maximum magnetic field: the minimum 80000 is "
                                                           "above the maximum 20000."}));
        d.reject();
    });
    EXPECT_EQ(m.device->Configure(), 0);
    // The limits reach the device when the dialog is accepted, so the refused pair leaves the old
    // 0.
    EXPECT_EQ(m.device->m_lowFieldLimit[0], 0.0);
}

// Goes through the sources of the tuning value in one dialog: a typed position, first cancelled
// and then taken, a GPS without a fix, and automatic tuning. What one step leaves, such as the
// position, is the starting point of the next.
TEST_F(MagCfgFixture, TuningByIgrf)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    CGps* gps = new CGps;
    open.survey->AddDevice(gps);
    MessageRecorder boxes;
    CT41Mag* mag = new CT41Mag;
    open.survey->AddDevice(mag);
    CMagCfg dlg(mag, 208);
    dlg.m_configured = 1;
    // A value unlike any computed field, so that a tuning left unchanged would show.
    dlg.m_tuning = 1234;
    dlg.m_option = 0;
    OnNextDialog<CMagCfg>([&](CMagCfg& d) {
        EXPECT_EQ(d.windowTitle(), "T63 / T76 / T64 magnetometer setup ");
        // a typed position, the position dialog cancelled: tuning from 0, 0
        OnNextDialog<CIgrfManualPosition>([](CIgrfManualPosition& p) { p.reject(); });
        d.m_tuningList->setCurrentIndex(2);
        d.OnTuningSourceChanged(2);
        EXPECT_EQ(d.m_tuning, IgrfAt(0, 0));
        EXPECT_EQ(d.m_positionSet, 0);

        // a typed position taken
        OnNextDialog<CIgrfManualPosition>([](CIgrfManualPosition& p) {
            p.m_latEdit->setText("45.5");
            p.m_lonEdit->setText("-73.6");
            p.accept();
        });
        d.OnTuningSourceChanged(2);
        EXPECT_EQ(d.m_tuning, IgrfAt(45.5, -73.6));
        EXPECT_EQ(d.m_tuningEdit->text().toStdString(), std::to_string(static_cast<int>(IgrfAt(45.5, -73.6))));
        EXPECT_EQ(d.m_positionSet, 1);

        // a GPS that never had a fix gives no position
        d.OnTuningSourceChanged(3);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "Can not get GPS position. Please check that GPS device is available.");
        // A GPS that gives nothing must not wipe the position typed earlier.
        EXPECT_EQ(d.m_latitude, 45.5);

        // automatic: no tuning to type
        d.m_tuningList->setCurrentIndex(1);
        d.OnTuningSourceChanged(1);
        EXPECT_FALSE(d.m_tuningEdit->isEnabled());
        d.m_aliasEdit->setText("T76");
        d.accept();
        // If OK is refused, the dialog is closed here, so the test fails and does not hang.
        if (d.isVisible()) {
            ADD_FAILURE() << "refused";
            d.reject();
        }
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // Automatic tuning is kept as option 1; the dialog started with 0.
    EXPECT_EQ(dlg.m_option, 1);
    double lat = 0, lon = 0;
    EXPECT_FALSE(GetGpsTuningPosition(lat, lon));
}

// The T64's settings: sensors give 2 x sensors + 3 named channels and a
// changed cycle time makes the commands pending.
TEST_F(MagCfgFixture, T76Settings)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    auto* device = new CT76Mag(40, 8, 1.0, "T64", 0);
    open.survey->AddDevice(device);
    CT76Mag& mag = *device;
    // Cleared by hand, so the 1 at the end can come from nothing but the change of cycle time from
    // 1.0 to 0.5.
    mag.m_commandsPending = 0;
    // Two sensors make 2 x 2 + 3 = 7 channels, but this call adds no names for the second sensor.
    // The dialog's OK has to supply the last one, "Channel7" at index 6.
    mag.SetChannelCount(7); // two sensors, named for one
    OnNextDialog<CMagCfg>([](CMagCfg& d) {
        EXPECT_TRUE(d.IsT76());
        EXPECT_EQ(d.m_depthCalibCheck, nullptr); // configured: no depth calibration offer
        d.m_cycleEdit->setText("0.5");
        d.accept();
        if (d.isVisible()) {
            ADD_FAILURE() << "refused";
            d.reject();
        }
    });
    mag.Configure();
    EXPECT_EQ(mag.GetChannelCount(), 7);
    std::string name;
    EXPECT_EQ(mag.GetChannelName(6, name), 1);
    EXPECT_EQ(name, "Channel7");
    EXPECT_EQ(mag.m_cycleTime, 0.5);
    EXPECT_EQ(mag.m_commandsPending, 1);
}

// The QRDM list offers what the system runs, and the choice made with the
// keyboard is what the device keeps.
TEST_F(MagCfgFixture, QrdmOffersOneToFourSensorSystems)
{
    MagOnPty<CQRDMMag> m(233, "");
    // The channel count follows 2 x sensors + 3: 5 for one sensor, and 11 for the four chosen
    // below.
    m.device->SetChannelCount(5); // one sensor
    std::vector<std::string> items;
    int shown = -1;
    OnNextDialog<CMagCfg>([&](CMagCfg& d) {
        EXPECT_EQ(d.windowTitle(), "QRDM setup");
        for (int i = 0; i < d.m_countList->count(); ++i)
            items.push_back(d.m_countList->itemText(i).toStdString());
        // Read before the key press, so it shows the entry the dialog chose from the device's
        // channel count.
        shown = d.m_countList->currentIndex();
        d.m_aliasEdit->setText("QR");
        d.m_countList->setFocus();
        // The End key moves to the last entry, the four sensor system. The list needs the focus
        // for the key to act as it does for an operator.
        QTest::keyClick(d.m_countList, Qt::Key_End);
        d.accept();
    });
    OnNextDialog<CSerialCfg>([](CSerialCfg& d) { d.reject(); });
    m.device->Configure();
    EXPECT_EQ(items, (std::vector<std::string>{"1 sensor system", "2 sensor system", "3 sensor system",
                                               "4 sensor system"}));
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(m.device->GetSensorCount(), 4);
    EXPECT_EQ(m.device->GetChannelCount(), 11);
}
