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


TEST(WizardPatternFiles, ShippedMagnetometerPatternsMatchTheirRecords)
{
    ASSERT_TRUE(BindRegExpLibrary());
    CRegExpSet mags;
    ASSERT_GT(mags.Load(JoinPath(JoinPath(VARNOK_FIXTURES, "regexp"), "Magnetometer.regexp")), 0);
    std::string errors;
    EXPECT_EQ(mags.CompileAll(errors), 0) << errors;
    PatternRuleContext rule{&mags, 0};
    EXPECT_EQ(PatternAcceptRule("$MAG,52345.12,99", "", 0, &rule, nullptr), 0);
    EXPECT_NE(PatternAcceptRule("$GPGGA,1", "", 0, &rule, nullptr), 0);
    rule.entry = -1;
    EXPECT_NE(PatternAcceptRule("$MAG,52345.12,99", "", 0, &rule, nullptr), 0);
}

