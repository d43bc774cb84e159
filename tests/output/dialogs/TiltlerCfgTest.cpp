// The titler's settings dialog worked as a user works it.
#include "output/dialogs/TiltlerCfg.h"

#include "devices/links/ComPort.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Works the dialog once it is up, then presses OK (or Cancel).
void WhenShown(std::function<void(CTiltlerCfg&)> work, bool ok)
{
    // A zero timer fires once an event loop runs, and the modal dialog starts one inside
    // RunTiltlerCfgDialog. The call must therefore come before that function. The work is captured
    // by value because this function has returned long before the timer fires.
    QTimer::singleShot(0, [work, ok] {
        auto* dlg = dynamic_cast<CTiltlerCfg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        work(*dlg);
        ok ? dlg->accept() : dlg->reject();
    });
}

TEST(TiltlerCfg, PortFollowsTheSwitchAndOffersTwelvePortsWithTheirPaths)
{
    RegisterComPortPath(1, "/dev/null");
    // Ports are stored counting from zero, so 3 must show as COM4, and picking row 9 must store 9,
    // which is COM10.
    int enabled = 0, port = 3;
    WhenShown(
        [](CTiltlerCfg& dlg) {
            EXPECT_EQ(dlg.windowTitle(), "Video Titler");
            EXPECT_EQ(dlg.m_port->count(), 12);
            EXPECT_EQ(dlg.m_port->itemText(0), "COM1  /dev/null");
            EXPECT_TRUE(dlg.m_port->itemText(11).startsWith("COM12  ")) << dlg.m_port->itemText(11).toStdString();
            EXPECT_TRUE(dlg.m_port->currentText().startsWith("COM4  ")) << dlg.m_port->currentText().toStdString();
            EXPECT_FALSE(dlg.m_port->isEnabled());
            QTest::mouseClick(dlg.m_check, Qt::LeftButton);
            EXPECT_TRUE(dlg.m_port->isEnabled());
            dlg.m_port->setCurrentIndex(9);
        },
        true);
    EXPECT_EQ(RunTiltlerCfgDialog(enabled, port), 1);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(port, 9);

    // This run starts from the enabled state the first one stored. The click turns the box off,
    // and Cancel must keep that from reaching the caller's variable.
    WhenShown([](CTiltlerCfg& dlg) { QTest::mouseClick(dlg.m_check, Qt::LeftButton); }, false);
    EXPECT_EQ(RunTiltlerCfgDialog(enabled, port), 0);
    EXPECT_EQ(enabled, 1);
    RegisterComPortPath(1, "");
}

TEST(TiltlerCfg, AStoredTelnetPortShowsNothingAndSurvivesOk)
{
    // The combo has rows 0 to 11, so 12 has no row and the current index is -1. OK must not write
    // that -1 over the stored port.
    int enabled = 1, port = 12;
    WhenShown(
        [](CTiltlerCfg& dlg) {
            EXPECT_TRUE(dlg.m_check->isChecked());
            EXPECT_EQ(dlg.m_port->currentIndex(), -1);
        },
        true);
    EXPECT_EQ(RunTiltlerCfgDialog(enabled, port), 1);
    EXPECT_EQ(port, 12);
}

} // namespace
