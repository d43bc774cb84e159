// The analog board's settings dialog, headless, and adding the board to a survey.
#include "devices/DeviceTestSupport.h"
#include "devices/DialogTestSupport.h"
#include "devices/DeviceCatalogue.h"
#include "devices/dialogs/DeviceConfig.h"
#include "instruments/analog/Analog.h"
#include "instruments/analog/AnalogDevice.h"
#include "instruments/analog/AnalogDriverName.h"
#include "instruments/dialogs/MetrabyteDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Opens the analog board's settings dialog by the two ways the program does,
// CAnalogDevice::Configure and CDeviceConfig::OnAdd, with a small text file deciding what the
// board reports. The fixture writes that file before each test, and tests rewrite it to change the
// answer. A lambda is handed to OnNextDialog before the call that opens the dialog; it works the
// widgets and closes the dialog with accept or reject. What the device, the list and the recorded
// message boxes hold is checked after that call returns.
class MetrabyteDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // XDG_CONFIG_HOME must be set before the test runs: getenv gives null otherwise, and a
        // path cannot be built from null.
        folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "varnok-drivers";
        std::filesystem::create_directories(folder);
        SetSim("Manual=1\nChannels=12\n");
        SetDriverLinxDllName("KMB1700.DLL");
    }
    void TearDown() override { std::filesystem::remove(folder / "drvlnx32.sim"); }
    // Opening the stream truncates the file, so a call replaces the whole content and does not add
    // keys. The temporary stream closes at the end of the statement, so the text is on disk before
    // the next query.
    void SetSim(const std::string& body) { std::ofstream(folder / "drvlnx32.sim") << body; }

    TestSurveyContext context;
    MessageRecorder boxes;
    std::filesystem::path folder;
};

TEST_F(MetrabyteDlgTest, ModeFollowsTheTypedBoardNumberAndOkChecksTheAlias)
{
    OpenSurveyScope open;
    // This device holds the alias MAG so that the later attempt with "mag" has something to
    // collide with.
    auto* other = new CTestDevice;
    other->SetAlias("MAG");
    open.survey->AddDevice(other);
    auto* dev = new CAnalogDevice;
    open.survey->AddDevice(dev);

    // Registered before Configure, because that call does not return until the dialog has closed.
    OnNextDialog<CMetrabyteDlg>([&](CMetrabyteDlg& d) {
        EXPECT_EQ(d.windowTitle(), "Analog Keithley Metrabyte Settings");
        EXPECT_EQ(d.m_modeLabel->text(), "8 channels differentiel mode");
        ASSERT_EQ(d.m_gainCombo->count(), 8);
        EXPECT_EQ(d.m_gainCombo->itemText(0), "Bipolar,  +-10    V ");
        EXPECT_EQ(d.m_gainCombo->itemText(7), "Unipolar, 0 to 1.25V");
        EXPECT_EQ(d.m_deviceNumberEdit->text(), "0");
        EXPECT_EQ(d.m_samplingEdit->text(), "1");

        d.m_deviceNumberEdit->clear();
        QTest::keyClicks(d.m_deviceNumberEdit, "5");
        EXPECT_EQ(d.m_modeLabel->text(), "Invalide device number");
        d.m_deviceNumberEdit->clear();
        // The new content has to be in place before the key is sent, since the keystroke makes the
        // dialog ask the board again.
        SetSim("Manual=1\nChannels=16\n");
        QTest::keyClicks(d.m_deviceNumberEdit, "2");
        EXPECT_EQ(d.m_modeLabel->text(), "16 channels single ended mode");
        SetSim("Manual=1\nAnalogInput=0\n");
        // No text changes here, so the mode is asked for directly.
        d.RefreshMode();
        EXPECT_EQ(d.m_modeLabel->text(), "Could not determine channels mode");
        SetSim("Manual=1\n");

        // A refused accept leaves the dialog open, which lets one lambda try several bad inputs in
        // a row before the good one.
        d.accept(); // no alias
        EXPECT_TRUE(d.isVisible());
        QTest::keyClicks(d.m_aliasEdit, "mag");
        d.accept(); // taken, in any case
        EXPECT_TRUE(d.isVisible());
        d.m_samplingEdit->setText("0.0001");
        // The alias is valid from here on, leaving the sampling time as the reason for the
        // refusal.
        d.m_aliasEdit->setText("ANA");
        d.accept(); // below the fastest rate
        EXPECT_TRUE(d.isVisible());
        d.m_samplingEdit->setText("0.1");
        d.m_gainCombo->setCurrentIndex(6);
        d.accept();
    });
    EXPECT_EQ(dev->Configure(), 1);
    // The text for the sampling rate is not compared, only that a third box came; the first two
    // follow the order of the refused accepts.
    ASSERT_GE(boxes.texts.size(), 3u);
    EXPECT_EQ(boxes.texts[0], "You must define an Alias name for this device.\nAlias Name must be unique.\nOnce you have "
                              "started a survey you can not ever change the alias.");
    EXPECT_EQ(boxes.texts[1], "Alias name already used by an other devices.\nAlias must be unique.\nOnce you have "
                              "started a survey you can not ever change the alias.");
    EXPECT_EQ(dev->GetAlias(), "ANA");
    // The 5 was cleared before 2 was typed, so the last number typed is the one stored.
    EXPECT_EQ(dev->m_deviceNumber, 2);
    EXPECT_EQ(dev->m_samplingTime, 0.1);
    EXPECT_EQ(dev->m_gainIndex, 6);
    ASSERT_NE(dev->GetAnalog(), nullptr);
    EXPECT_TRUE(dev->GetAnalog()->IsOpened());

    // Once configured, only the mode can be looked at; Cancel changes nothing.
    OnNextDialog<CMetrabyteDlg>([](CMetrabyteDlg& d) {
        EXPECT_FALSE(d.m_aliasEdit->isEnabled());
        EXPECT_FALSE(d.m_deviceNumberEdit->isEnabled());
        EXPECT_FALSE(d.m_samplingEdit->isEnabled());
        EXPECT_FALSE(d.m_gainCombo->isEnabled());
        EXPECT_EQ(d.m_gainCombo->currentIndex(), 6);
        d.reject();
    });
    EXPECT_EQ(dev->Configure(), 0);
    EXPECT_EQ(dev->GetAlias(), "ANA");
}

TEST_F(MetrabyteDlgTest, DasBoardIsAddedFromTheCatalogueOnlyOnce)
{
    SetSim("Manual=1\n");
    OpenSurveyScope open;
    CDeviceConfig dlg(open.survey, CDeviceConfig::IDD_INPUT_DEVICES);
    dlg.m_catalogueList->setCurrentRow(CATALOGUE_ANALOG);
    ASSERT_EQ(dlg.m_catalogueList->currentItem()->text(), "DAS-1700");

    // Cancelling must leave the survey empty and the Add button usable, or the second attempt
    // below could not work.
    OnNextDialog<CMetrabyteDlg>([](CMetrabyteDlg& d) { d.reject(); });
    dlg.OnAdd();
    EXPECT_EQ(open.survey->GetDeviceCount(), 0);
    EXPECT_TRUE(dlg.m_addButton->isEnabled());

    OnNextDialog<CMetrabyteDlg>([](CMetrabyteDlg& d) {
        d.m_aliasEdit->setText("ANA");
        d.m_samplingEdit->setText("0.5");
        d.accept();
    });
    dlg.OnAdd();
    ASSERT_EQ(open.survey->GetDeviceCount(), 1);
    ASSERT_EQ(dlg.m_deviceList->count(), 1);
    // The row is built from the accepted values: alias ANA, the untouched board number 0, and 0.5
    // shown with three decimals.
    EXPECT_EQ(dlg.m_deviceList->item(0)->text(), "AnalogDevice, ANA, Device0 , Sampling Rate0.500, 0 Windows,0 Slots");
    EXPECT_FALSE(dlg.m_addButton->isEnabled());
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

// Added while the driver is missing: the dialog's mode says the board could
// not be asked, and adding it tells that once, with no mode change claimed.
TEST_F(MetrabyteDlgTest, AnAbsentBoardIsToldOnceWithNoModeClaimed)
{
    SetDriverLinxLibrary("/nonexistent/DRVLNX32.DLL");
    OpenSurveyScope open;
    CDeviceConfig dlg(open.survey, CDeviceConfig::IDD_INPUT_DEVICES);
    dlg.m_catalogueList->setCurrentRow(CATALOGUE_ANALOG);
    OnNextDialog<CMetrabyteDlg>([](CMetrabyteDlg& d) {
        EXPECT_EQ(d.m_modeLabel->text(), "Could not determine channels mode");
        QTest::keyClicks(d.m_deviceNumberEdit, "1"); // asked again at every keystroke
        d.m_aliasEdit->setText("ANA");
        d.accept();
    });
    dlg.OnAdd();
    SetDriverLinxLibrary("");
    // The whole vector is compared, so a second box from the opening query, the keystroke or the
    // adding would fail the test.
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Could not open DriverLINX driver."}));
}

} // namespace
