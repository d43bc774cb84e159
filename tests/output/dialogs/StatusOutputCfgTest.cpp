// The status output's configuration dialog worked as a user works it.
#include "output/dialogs/StatusOutputCfg.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "output/StatusOutput.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Gives the device the alias by which status rows refer to it.
class CAliasDevice : public CDevice
{
public:
    explicit CAliasDevice(const std::string& alias) { SetAlias(alias); }
};

// A survey with devices MAG and GPS and a dialog set to one second, ASCII mode. Tests add rows
// with Row() and then call Load() to show them.
struct CfgFixture : ::testing::Test
{
    CDeviceArray* survey = new CDeviceArray;
    std::vector<std::string> shown;
    std::unique_ptr<CStatusOutputCfg> dlg;

    CfgFixture()
    {
        SetOpenSurvey(survey);
        survey->AddDevice(new CAliasDevice("MAG"));
        survey->AddDevice(new CAliasDevice("GPS"));
        // Records the text and answers OK. It captures this fixture, so the destructor has to
        // remove it.
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            shown.push_back(text);
            return IDOK;
        });
        dlg = std::make_unique<CStatusOutputCfg>(survey);
        dlg->m_enabled = 1;
        dlg->m_periodMs = 1000;
        dlg->m_recordMode = 0;
        dlg->m_portIndex = 2;
        dlg->m_baudIndex = 8;
        dlg->m_header = "0x00 0x00 0x00 0x08";
        dlg->m_devices = {"MAG", "GPS"};
    }
    ~CfgFixture() override
    {
        // The dialog holds a pointer to the survey, so it goes first and the survey last.
        dlg.reset();
        SetMessageBoxResponder(nullptr);
        SetOpenSurvey(nullptr);
        delete survey;
    }
    void Row(const std::string& device, const std::string& channels, const std::string& format)
    {
        // The entry starts with a null device and only an alias, as a row whose device is still to
        // be looked up.
        auto e = std::make_unique<CStatusData>(nullptr, channels, format);
        e->m_alias = device;
        dlg->m_entries.push_back(std::move(e));
    }
};

TEST_F(CfgFixture, OkRefusesWrongFormatsAndBadHeaders)
{
    // Two channels with a single format specifier do not match, so OK must refuse the row.
    Row("MAG", "1 2", "%lf");
    dlg->Load();
    EXPECT_EQ(dlg->m_list->topLevelItem(0)->text(1).toStdString(), "1 2 ");
    dlg->accept();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "ASCII mode: wrong format for device MAG.\nChannels: 1 2 \nFormat: %lf\nPlease correct (use "
                        "%lf or %.0lf).");
    EXPECT_NE(dlg->result(), QDialog::Accepted);

    // Index 1 selects the binary mode, which uses the header. The mismatched row no longer matters
    // there: the second message is about the header.
    dlg->m_formatCombo->setCurrentIndex(1);
    EXPECT_TRUE(dlg->m_headerEdit->isEnabled());
    dlg->m_headerEdit->setText("0x80 0x00 0x00 x00");
    dlg->accept();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "Incorrect 4 bytes binary header. Please correct and try again,\n(Example: 0x80 0x00 0x00 x00)");
    EXPECT_NE(dlg->result(), QDialog::Accepted);
}

TEST_F(CfgFixture, OkTakesTheControlsAndKeepsRowsOfKnownDevices)
{
    Row("GPS", "1 2 3", "%.6lf %.6lf %.0lf");
    // No device in the survey has this alias, so OK drops the row without a message.
    Row("GONE", "1", "%lf");
    dlg->Load();
    EXPECT_EQ(dlg->m_portCombo->count(), 256);
    // Ports count from 1, so index 199 is COM200.
    EXPECT_EQ(dlg->m_portCombo->itemText(199).toStdString(), "COM200  n/a");
    EXPECT_FALSE(dlg->m_headerEdit->isEnabled());
    dlg->m_baudCombo->setCurrentIndex(12);
    dlg->accept();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->m_baudRate, 115200);
    ASSERT_EQ(dlg->m_entries.size(), 1u);
    // OK resolved the alias to the device itself; GPS was added second and has index 1.
    EXPECT_EQ(dlg->m_entries[0]->m_device, survey->GetDevice(1));

    // Switching the output off disables the port list as well.
    dlg->m_enableCheck->click();
    EXPECT_FALSE(dlg->m_portCombo->isEnabled());
    EXPECT_FALSE(dlg->m_headerEdit->isEnabled());
}

} // namespace
