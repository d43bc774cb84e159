// The re-transmitter dialogs driven the way the operator works them.
#include "output/Transmitter.h"
#include "output/dialogs/TransmittersDlg.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {
const std::vector<std::string> kAliases = {"GPS", "MAG", "GYRO"};

// Ticks the rows whose text is listed.
void Tick(QListWidget* list, const std::vector<std::string>& names)
{
    // Rows not listed are unticked, so the outcome does not depend on what was ticked before. A
    // name without a row is ignored.
    for (int i = 0; i < list->count(); ++i) {
        const bool on = std::find(names.begin(), names.end(), list->item(i)->text().toStdString()) != names.end();
        list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}
}

TEST(TransmittersDlg, AddingATransmitterShowsItsLine)
{
    std::vector<CTransmitter*> list;
    CTransmittersDlg dlg(list, kAliases);
    // This hook stands in for running the configuration dialog modally. It works the widgets
    // directly, and its return value tells the list dialog whether to keep the entry, so it must
    // be set before Add is clicked.
    dlg.m_runConfig = [](CTransmitterCfg& cfg) {
        EXPECT_EQ(cfg.windowTitle(), "Transmitter configuration");
        EXPECT_EQ(cfg.m_comCombo->count(), 256);
        EXPECT_EQ(cfg.m_baudCombo->count(), 15);
        EXPECT_EQ(cfg.m_baudCombo->currentText(), "9600");
        EXPECT_FALSE(cfg.m_portEdit->isEnabled());
        // The network switch alone opens the port field. The host field stays shut because a new
        // transmitter starts in server mode, as the line text below confirms.
        cfg.m_netCheck->click();
        EXPECT_TRUE(cfg.m_portEdit->isEnabled());
        EXPECT_FALSE(cfg.m_hostEdit->isEnabled()); // a server names no host
        cfg.m_serialCheck->setChecked(true);
        EXPECT_TRUE(cfg.m_baudCombo->isEnabled());
        // GYRO stays unticked, so the line below must name just the first two aliases, joined by a
        // comma.
        Tick(cfg.m_devices, {"GPS", "MAG"});
        cfg.accept();
        return cfg.result();
    };
    dlg.m_add->click();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(dlg.m_list->count(), 1);
    // The text joins the network part, the serial part and the devices. Port 9999, COM1 and 9600
    // were never entered here, so they are the values a new transmitter starts with.
    EXPECT_EQ(dlg.m_list->item(0)->text(), "TCP server port:9999  COM1, baud:9600  Devices: GPS,MAG");
    EXPECT_EQ(dlg.m_list->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(list[0]->m_enabled, 1);

    // Unticked in the list, then OK: the flag follows the row.
    dlg.m_list->item(0)->setCheckState(Qt::Unchecked);
    dlg.accept();
    EXPECT_EQ(list[0]->m_enabled, 0);
    // The records outlive the dialog: the vector's holder still has to free them after OK.
    for (CTransmitter* t : list)
        delete t;
}

TEST(TransmittersDlg, PropertiesRemoveAndTheMulticastCheck)
{
    std::vector<CTransmitter*> list = {new CTransmitter, new CTransmitter};
    // The first argument counts ports from zero, so 1 appears as COM2 in the dialog. The baud rate
    // 4800, the network port 7000 and the device GYRO come back in the checks further down.
    list[0]->Assign(1, 4800, "", 7000, 0, 1, 0, {"GYRO"});
    list[1]->m_enabled = 1;
    CTransmittersDlg dlg(list, kAliases);
    ASSERT_EQ(dlg.m_list->count(), 2);
    EXPECT_EQ(dlg.m_list->item(1)->checkState(), Qt::Checked);

    std::vector<std::string> boxes;
    // Message boxes are answered here instead of being shown, and their texts are kept for
    // counting. The responder holds a reference to a local vector, so it has to be taken out again
    // before the test ends.
    SetMessageBoxResponder([&boxes](const std::string& text, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    dlg.m_list->setCurrentRow(0);
    dlg.m_runConfig = [](CTransmitterCfg& cfg) {
        EXPECT_EQ(cfg.m_baudCombo->currentText(), "4800");
        EXPECT_EQ(cfg.m_comCombo->currentText(), "COM2");
        EXPECT_EQ(cfg.m_devices->item(2)->checkState(), Qt::Checked);
        cfg.m_netCheck->setChecked(true);
        cfg.m_modeCombo->setCurrentIndex(CTransmitter::NET_MULTICAST);
        EXPECT_TRUE(cfg.m_hostEdit->isEnabled());
        // Each address breaks another rule: a stray character after a good address, a part above
        // 255, and the first address past the top of the multicast range.
        for (const char* bad : {"239.1.1.1x", "224.999.1.1", "240.0.0.1"}) {
            cfg.m_hostEdit->setText(bad);
            cfg.accept();
            // A refused OK leaves the result at Rejected and the dialog usable, so the next
            // address can be tried on the same object.
            EXPECT_EQ(cfg.result(), QDialog::Rejected) << bad;
        }
        // The very last address of the range must pass, which shows that the upper limit is
        // inclusive.
        cfg.m_hostEdit->setText("239.255.255.255");
        cfg.accept();
        return cfg.result();
    };
    dlg.m_properties->click();
    // Three refusals give three boxes. The accepted address must add none.
    EXPECT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0],
              "Multicast UDP IP is not valid.\nValid range is 224.0.0.0 - 239.255.255.255\nPlease correct.");
    EXPECT_EQ(dlg.m_list->item(0)->text(), "Multicast 239.255.255.255:7000  COM2, baud:4800  Devices: GYRO");
    EXPECT_EQ(list.size(), 2u);

    // Cancel changes nothing.
    dlg.m_runConfig = [](CTransmitterCfg& cfg) {
        // The change is made in the dialog's widgets alone. Since the hook reports Rejected, the
        // record must still have its serial output on afterwards.
        cfg.m_serialCheck->setChecked(false);
        return static_cast<int>(QDialog::Rejected);
    };
    dlg.m_properties->click();
    EXPECT_EQ(list[0]->m_serialOut, 1);

    // In Qt, clearing the selection does not reset the current row, so a Remove that looked at the
    // current row alone could still delete an entry here.
    dlg.m_list->clearSelection();
    dlg.m_remove->click(); // no row selected: nothing
    EXPECT_EQ(list.size(), 2u);
    dlg.m_list->setCurrentRow(1);
    dlg.m_remove->click();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(dlg.m_list->count(), 1);
    dlg.m_removeAll->click();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(dlg.m_list->count(), 0);
    SetMessageBoxResponder(nullptr);
}

TEST(TransmittersDlg, RowButtonsWaitForARow)
{
    std::vector<CTransmitter*> list;
    CTransmittersDlg dlg(list, kAliases);
    // The dialog is really shown because the simulated mouse clicks and the row's rectangle need
    // widgets that have been laid out.
    dlg.show();
    // The order of the three flags is Remove, Properties, Remove all.
    const auto enabled = [&dlg] {
        return std::vector<bool>{dlg.m_remove->isEnabled(), dlg.m_properties->isEnabled(),
                                 dlg.m_removeAll->isEnabled()};
    };
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false}));
    dlg.m_runConfig = [](CTransmitterCfg& cfg) {
        cfg.accept();
        return cfg.result();
    };
    QTest::mouseClick(dlg.m_add, Qt::LeftButton);
    ASSERT_EQ(dlg.m_list->count(), 1);
    // Adding a row does not select it, so the two buttons that act on a row stay off while Remove
    // all, which needs just a non-empty list, comes on.
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true}));
    const QRect row = dlg.m_list->visualItemRect(dlg.m_list->item(0));
    // The rectangle is in viewport coordinates, so the click has to go to the viewport and not to
    // the list widget itself.
    QTest::mouseClick(dlg.m_list->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true}));
    QTest::mouseClick(dlg.m_remove, Qt::LeftButton);
    EXPECT_EQ(dlg.m_list->count(), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false}));
}
