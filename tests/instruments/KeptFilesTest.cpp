// Device description files the operator saves replace the earlier file only
// when whole.
#include "FileTestSupport.h"
#include "RegExpTestSupport.h"
#include "devices/DeviceTestSupport.h"
#include "instruments/dialogs/SerialBinDeviceCfg.h"
#include "instruments/dialogs/SerialTriggerDlg.h"

#include <QLineEdit>

#include <gtest/gtest.h>

// Both dialogs are set up with something to save, then run through ExpectEarlierFilesStay, which
// supplies the path and the texts to compare.
TEST(KeptFiles, DeviceDescriptionsKeepTheEarlierFile)
{
    ASSERT_TRUE(BindRegExpLibrary());
    TestSurveyContext context;
    CSerialBinDeviceCfg pattern;
    pattern.m_regExp = "(?<v>\\d+)";
    pattern.DataToControls();
    // The text goes in after DataToControls, so copying the fields to the controls cannot replace
    // it.
    pattern.m_descriptionEdit->setText("Counter");
    CSerialTriggerDlg trigger;
    trigger.m_alias = "T1";
    trigger.m_configured = 1;
    trigger.DataToControls();
    trigger.m_triggerEdit->setText("0D0A");
    ExpectEarlierFilesStay({
        {"pattern device",
         [&](const std::string& path) {
             // The prompt is replaced by a lambda that holds path by reference, so it is good only
             // for the OnSave that follows; a further run installs a new one.
             pattern.m_askSavePath = [&](const std::string&) { return path; };
             pattern.OnSave();
             return -1;
         },
         "Cannot open output file!\n", "Cannot open output file!\n"},
        {"triggered device",
         [&](const std::string& path) {
             trigger.m_askSavePath = [&](const std::string&) { return path; };
             trigger.OnSave();
             return -1;
         },
         "The trigger device file {path} could not be saved.", "The trigger device file {path} could not be saved."},
    });
}
