/*
 * Checks that the pattern files shipped with the program load, compile and recognise the records
 * they are meant for. The GPS patterns are tested through the wizard that loads them while it is
 * built, the magnetometer patterns by loading their file directly. The regular expression library
 * is bound globally, so each test sets the binding it needs first.
 */
#include "wizard/dialogs/SurveyWizard.h"
#include "wizard/dialogs/WizardPages.h"

#include "RegExpTestSupport.h"
#include "devices/WizardRunning.h"
#include "platform/Paths.h"
#include "platform/ui/UiSeams.h"
#include "wizard/AutoDetect.h"
#include "wizard/ScratchGps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds the sheet and returns the messages raised meanwhile. The responder refers to a local list
// and is therefore removed before returning; the sheet lives on in the caller's pointer.
std::vector<std::string> BuildSheet(std::unique_ptr<CSurveyWizard>& sheet)
{
    std::vector<std::string> messages;
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        messages.push_back(text);
        return IDOK;
    });
    wizardRunning = 1;
    sheet = std::make_unique<CSurveyWizard>("Survey Wizard", nullptr, 0);
    wizardRunning = 0;
    SetMessageBoxResponder(nullptr);
    return messages;
}

} // namespace

TEST(WizardPatternFiles, ShippedGpsPatternsFindAnRmcOnlyReceiver)
{
    ASSERT_TRUE(BindRegExpLibrary());
    std::unique_ptr<CSurveyWizard> sheet;
    EXPECT_TRUE(BuildSheet(sheet).empty());
    CWizardScratchGps& gps = *sheet->m_gpsPage->m_scratchGps;
    double cm = 0;
    // GGA is the wanted sentence but an RMC record arrives. A result of 0 means that the rule
    // accepts it.
    EXPECT_EQ(GpsAcceptRule("$GPRMC,123519,A,4807.038,N,01131.000,W,022.4,084.4,230394,003.1,W*6A", "$GPGGA", 6, &gps,
                            &cm),
              0);
    EXPECT_DOUBLE_EQ(cm, -9);
    EXPECT_EQ(gps.GetSelectedSentence(), 1); // after the GGA rule
}

TEST(WizardPatternFiles, WithoutTheRegularExpressionLibraryBothPatternFilesAreReported)
{
    UnbindRegExpLibrary();
    std::unique_ptr<CSurveyWizard> sheet;
    const std::vector<std::string> messages = BuildSheet(sheet);
    // Bound again before the first assertion, as a failing ASSERT would leave the test and the
    // library unbound for the tests after it.
    BindRegExpLibrary();
    ASSERT_EQ(messages.size(), 2u);
    for (const std::string& m : messages)
        EXPECT_EQ(m.rfind("Error parsing regular expressions:\n", 0), 0u) << m;
}

TEST(WizardPatternFiles, ShippedMagnetometerPatternsMatchTheirRecords)
{
    ASSERT_TRUE(BindRegExpLibrary());
    CRegExpSet mags;
    ASSERT_GT(mags.Load(JoinPath(JoinPath(GetProgramFolder(), "regexp"), "Magnetometer.regexp")), 0);
    std::string errors;
    EXPECT_EQ(mags.CompileAll(errors), 0) << errors;
    // The context names the set and the entry to match with. Entry -1 selects none, so even the
    // record accepted before is then refused.
    PatternRuleContext rule{&mags, 0};
    EXPECT_EQ(PatternAcceptRule("$MAG,52345.12,99", "", 0, &rule, nullptr), 0);
    EXPECT_NE(PatternAcceptRule("$GPGGA,1", "", 0, &rule, nullptr), 0);
    rule.entry = -1;
    EXPECT_NE(PatternAcceptRule("$MAG,52345.12,99", "", 0, &rule, nullptr), 0);
}

