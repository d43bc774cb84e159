// The serial instruments' settings through the shared dialog, headless.
#include "devices/DeviceTestSupport.h"
#include "devices/DialogTestSupport.h"
#include "devices/dialogs/SerialCfg.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "instruments/timing/EventMarkDevice.h"
#include "instruments/NumericInstruments.h"

#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

// Configures four serial instruments through one shared dialog type, checks what OK stores in each
// and then that Cancel stores nothing. Configure() waits for its dialog, so every answer is queued
// with OnNextDialog before the call. Three of the devices use the pseudo port with this number,
// and all are added to the open survey before they are configured.
constexpr int kCom = 231;

// Fills the dialog, accepts it and the port dialog that follows for a new device.
void Answer(std::function<void(CSerialDeviceCfg&)> fill, bool portDialog = true)
{
    // The callback runs after Answer has returned, so it keeps its own copy of fill. The port
    // dialog's answer is queued before accept(), because accepting is what leads on to that
    // dialog.
    OnNextDialog<CSerialDeviceCfg>([fill, portDialog](CSerialDeviceCfg& d) {
        fill(d);
        if (portDialog)
            OnNextDialog<CSerialCfg>([](CSerialCfg& p) { p.accept(); });
        d.accept();
    });
}

TEST(InstrumentCfg, OkStoresEachInstrumentsValues)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kCom);
    OpenSurveyScope open;

    auto* cable = new CCableDevice;
    // The index counts from 0, so port 231 is index 230.
    cable->m_portIndex = kCom - 1;
    open.survey->AddDevice(cable);
    Answer([](CSerialDeviceCfg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Cable device settings");
        d.Edit(IDC_CFG_ALIAS)->setText("CAB");
        d.List(IDC_CFG_UNITS)->setCurrentIndex(1);
        d.Edit(IDC_CFG_FIELD_COUNT)->setText("2");
    });
    cable->Configure();
    EXPECT_EQ(cable->GetAlias(), "CAB");
    EXPECT_EQ(cable->GetFieldNumber(), 2);
    EXPECT_EQ(cable->GetScale(), CABLE_SCALE_FEET);
    EXPECT_EQ(cable->IsConfigured(), 1);

    auto* helvo = new CHelvo12Device;
    helvo->m_portIndex = kCom - 1;
    open.survey->AddDevice(helvo);
    Answer([](CSerialDeviceCfg& d) {
        EXPECT_EQ(d.List(IDC_CFG_COILS)->currentIndex(), 2);
        d.Edit(IDC_CFG_ALIAS)->setText("HEL");
        d.List(IDC_CFG_COILS)->setCurrentIndex(0);
    });
    helvo->Configure();
    // The coil list opened on position 2; picking position 0 leaves the device with one channel.
    EXPECT_EQ(helvo->GetChannelCount(), 1);
    EXPECT_EQ(helvo->m_terminator, 13);

    auto* marks = new CSerialEventMark;
    marks->m_portIndex = kCom - 1;
    open.survey->AddDevice(marks);
    Answer([](CSerialDeviceCfg& d) {
        d.Edit(IDC_CFG_ALIAS)->setText("SEM");
        d.Edit(IDC_CFG_FIELD_COUNT)->setText("250");
    });
    marks->Configure();
    // The field count box takes 250 here, but the device still has a single channel.
    EXPECT_EQ(marks->GetFieldNumber(), 250);
    EXPECT_EQ(marks->GetChannelCount(), 1);

    // This device gets no port index and no answer for a port dialog; a counter is chosen for it
    // instead.
    auto* speed = new CSpeedDevice;
    open.survey->AddDevice(speed);
    Answer(
        [](CSerialDeviceCfg& d) {
            d.Edit(IDC_CFG_ALIAS)->setText("SPD");
            // For this device the length box carries the polling time in milliseconds.
            d.Edit(IDC_CFG_MAX_LENGTH)->setText("250");
            d.Edit(IDC_CFG_SCALE)->setText("0.5");
            d.List(IDC_CFG_COUNTER)->setCurrentIndex(3);
        },
        false);
    speed->Configure();
    EXPECT_EQ(speed->m_pollingMs, 250);
    EXPECT_EQ(speed->m_scale, 0.5);
    EXPECT_EQ(speed->m_counterIndex, 3);

    // Cancel changes nothing.
    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) {
        d.Edit(IDC_CFG_ALIAS)->setText("OTHER");
        d.reject();
    });
    EXPECT_EQ(cable->Configure(), 0);
    EXPECT_EQ(cable->GetAlias(), "CAB");
    for (CDevice* d : {static_cast<CDevice*>(cable), static_cast<CDevice*>(helvo), static_cast<CDevice*>(marks),
                       static_cast<CDevice*>(speed)}) {
        // Each device leaves the survey before it is deleted, so the survey is not left with a
        // pointer to freed memory.
        d->Remove();
        delete d;
    }
}

} // namespace
