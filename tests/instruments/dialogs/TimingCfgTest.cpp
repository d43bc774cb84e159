// The timing devices' settings dialogs, headless.
#include "devices/DeviceTestSupport.h"
#include "devices/DialogTestSupport.h"
#include "instruments/timing/EventMarkDevice.h"
#include "instruments/timing/MasterClockDevice.h"
#include "instruments/timing/PpsDevice.h"
#include "instruments/dialogs/TimingCfg.h"
#include "instruments/timing/TriggerDevice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

// Runs the settings dialogs of the trigger, event mark, PPS and master clock devices through
// Configure, with a lambda registered first that fills in the widgets and closes the dialog. The
// device fields are then read to see which values were taken. The result of Configure is not the
// same as the dialog's: the trigger gives 0 even after an accepted dialog when its start fails,
// while the master clock gives 1. Devices are removed from the survey before they are deleted,
// while the survey scope is still open.
TEST(TimingCfg, TriggerRefusesADurationNotBelowThePeriod)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    auto* dev = new CTriggerDevice;
    open.survey->AddDevice(dev);
    OnNextDialog<CTriggerCfg>([&](CTriggerCfg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Trigger settings");
        EXPECT_FALSE(d.m_toleranceEdit->isEnabled());
        d.m_aliasEdit->setText("TRG");
        d.m_periodEdit->setText("100");
        // Equal values test the edge of the rule: 100 against 100 is refused, so the duration has
        // to be strictly below the period.
        d.m_durationEdit->setText("100");
        d.accept();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(boxes.texts.back(), "Duration must be less then period\nPlease correct your input");
        d.m_durationEdit->setText("1");
        d.m_syncCheck->setChecked(true);
        d.m_filterCheck->setChecked(true);
        // The tolerance field was disabled when the dialog opened and is usable once both boxes
        // are ticked.
        EXPECT_TRUE(d.m_toleranceEdit->isEnabled());
        d.reject();
    });
    EXPECT_EQ(dev->Configure(), 0);
    // The typed period was also 100, so the empty alias is the check that shows the cancelled
    // input was dropped.
    EXPECT_EQ(dev->GetAlias(), "");
    EXPECT_EQ(dev->m_periodMs, 100);

    // OK takes the values; without the board the start then fails.
    OnNextDialog<CTriggerCfg>([](CTriggerCfg& d) {
        d.m_aliasEdit->setText("TRG");
        d.m_periodEdit->setText("250");
        d.m_durationEdit->setText("5");
        d.m_syncCheck->setChecked(true);
        d.accept();
    });
    EXPECT_EQ(dev->Configure(), 0);
    EXPECT_EQ(dev->GetAlias(), "TRG");
    EXPECT_EQ(dev->m_periodMs, 250);
    EXPECT_EQ(dev->m_durationMs, 5);
    EXPECT_EQ(dev->IsLoggingSynchronizedWithTrigger(), 1);
    dev->Remove();
    delete dev;
}

TEST(TimingCfg, TtlPortChoiceSetsInterruptAndAddress)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    auto* other = new CTestDevice;
    other->SetAlias("USED");
    open.survey->AddDevice(other);
    auto* dev = new CEventMarkDevice;
    open.survey->AddDevice(dev);
    OnNextDialog<CEventMarkDlg>([&](CEventMarkDlg& d) {
        EXPECT_EQ(d.m_addressEdit->text().toStdString(), "0x378");
        // Choosing a port fills in both fields at once: index 2 gives interrupt 9 and address
        // 0x3bc in place of 0x378.
        d.OnPortChosen(2);
        EXPECT_EQ(d.m_irqEdit->text().toStdString(), "9");
        EXPECT_EQ(d.m_addressEdit->text().toStdString(), "0x3bc");
        // The handler above was called directly, so the list still has to be set to the same row
        // for the choice to be read back as 2.
        d.m_portList->setCurrentIndex(2);
        d.m_resetCheck->setChecked(false);
        // Without the reset there is no use for a start value, so its field is locked.
        EXPECT_FALSE(d.m_startEdit->isEnabled());
        d.m_aliasEdit->setText("USED");
        d.accept();
        // The first 30 characters end just after "by an ", enough to tell this message from others
        // without repeating its long remainder.
        EXPECT_EQ(boxes.texts.back().substr(0, 30), "Alias name already used by an ");
        d.m_aliasEdit->setText("TTL");
        d.m_holdoffEdit->setText("50");
        d.accept();
    });
    dev->Configure();
    EXPECT_EQ(dev->GetAlias(), "TTL");
    EXPECT_EQ(dev->m_portChoice, 2);
    EXPECT_EQ(dev->m_interruptNumber, 9);
    // The address travels as hexadecimal text, so "0x3bc" in the field must come back as the
    // number 0x3BC, not as a decimal reading.
    EXPECT_EQ(dev->m_portAddress, 0x3BC);
    EXPECT_EQ(dev->m_reset, 0);
    EXPECT_EQ(dev->m_holdoffMs, 50);
    // The casts give both pointers one type, which the braced list needs for its elements.
    for (CDevice* d : {static_cast<CDevice*>(dev), static_cast<CDevice*>(other)}) {
        d->Remove();
        delete d;
    }
}

TEST(TimingCfg, PpsAndMasterClockDialogsTakeTheirValues)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    auto* pps = new CPpsDevice;
    open.survey->AddDevice(pps);
    OnNextDialog<CPpsCfg>([](CPpsCfg& d) {
        EXPECT_FALSE(d.m_intervalEdit->isEnabled());
        d.m_aliasEdit->setText("PPS");
        d.m_filterCheck->setChecked(true);
        // The interval can be edited only after the filter is ticked, so the box comes before the
        // typing.
        EXPECT_TRUE(d.m_intervalEdit->isEnabled());
        d.m_intervalEdit->setText("0");
        d.accept(); // out of range: stays open
        EXPECT_TRUE(d.isVisible());
        // The refused 0 must leave nothing behind; the device is expected to hold 500 after the
        // second accept.
        d.m_intervalEdit->setText("500");
        d.m_toleranceEdit->setText("2");
        d.accept();
    });
    pps->Configure();
    EXPECT_EQ(pps->GetAlias(), "PPS");
    EXPECT_EQ(pps->m_filterMode, 1);
    EXPECT_EQ(pps->m_interval, 500);
    EXPECT_EQ(pps->m_tolerance, 2);

    auto* clock = new CMasterClockDevice;
    open.survey->AddDevice(clock);
    // An ASSERT, because the driver version and the successful start checked below depend on the
    // library.
    ASSERT_TRUE(clock->IsLibraryAvailable());
    OnNextDialog<CMasterClockCfg>([](CMasterClockCfg& d) {
        EXPECT_EQ(d.m_driverLabel->text().toStdString(), "MCR driver v 2.5");
        d.m_aliasEdit->setText("MCR");
        d.m_intervalEdit->setText("10");
        d.m_correctionCheck->setChecked(true);
        d.accept();
    });
    EXPECT_EQ(clock->Configure(), 1);
    EXPECT_EQ(clock->m_intervalSeconds, 10);
    EXPECT_EQ(clock->m_useCorrection, 1);
    for (CDevice* d : {static_cast<CDevice*>(pps), static_cast<CDevice*>(clock)}) {
        d->Remove();
        delete d;
    }
}

} // namespace
