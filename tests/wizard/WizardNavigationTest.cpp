#include "wizard/WizardNavigation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Walks Next from the welcome page to the finish page, then Back to the
// welcome page, and returns both paths.
std::vector<int> Walk(const WizardRoute& r, bool back)
{
    std::vector<int> path;
    int page = back ? IDD_WIZARD_FINISH : IDD_WIZARD_WELCOME;
    for (int guard = 0; page && guard < 40; ++guard) {
        path.push_back(page);
        page = back ? SurveyWizardBack(page, r) : SurveyWizardNext(page, r);
    }
    return path;
}

struct RouteCase
{
    int t;
    int layback;
    int predef;
    std::vector<int> middle; // from the magnetometer page to the printing page
};

} // namespace

TEST(WizardNavigation, EveryRouteGoesTheSameWayBackAsForward)
{
    const std::vector<RouteCase> cases = {
        // T = 0 skips calibration both ways and takes the simple layback page.
        {0, 1, 0, {197, 203, 323, 207, 246, 249, 205}},
        // T = 4 passes calibration, array geometry and full layback.
        {4, 1, 0, {197, 206, 203, 198, 204, 207, 246, 249, 205}},
        {6, 1, 0, {197, 203, 323, 207, 246, 249, 205}},
        {7, 1, 0, {197, 203, 323, 207, 246, 259, 205}},
        {8, 1, 0, {197, 203, 198, 204, 207, 246, 259, 205}},
        // A pattern magnetometer: simple layback, and no slot display page.
        {10, 1, 0, {197, 203, 323, 207, 246, 205}},
        // No real-time layback: straight to the slots.
        {0, 0, 0, {197, 203, 246, 249, 205}},
        {4, 0, 0, {197, 206, 203, 246, 249, 205}},
        {10, 0, 0, {197, 203, 246, 205}},
        // A pre-defined layout skips the slot display pages.
        {6, 1, 1, {197, 203, 323, 207, 246, 205}},
        {7, 0, 1, {197, 203, 246, 205}},
        {4, 1, 1, {197, 206, 203, 198, 204, 207, 246, 205}},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE("T=" + std::to_string(c.t) + " layback=" + std::to_string(c.layback) +
                     " predef=" + std::to_string(c.predef));
        WizardRoute r;
        r.hardwareType = c.t;
        r.realTimeLayback = c.layback;
        r.predefinedLayout = c.predef;
        std::vector<int> expected = {200, 199, 107, 247};
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.insert(expected.end(), {298, 201});
        EXPECT_EQ(Walk(r, false), expected);
        const std::vector<int> backward(expected.rbegin(), expected.rend());
        EXPECT_EQ(Walk(r, true), backward);
    }
}

TEST(WizardNavigation, GpsPageFollowsTheRouteMethodPage)
{
    WizardRoute r;
    r.hardwareType = 0;
    EXPECT_EQ(SurveyWizardNext(IDD_WIZARD_GPS, r), IDD_WIZARD_GPS_DISP);
    r.routeMethodPage = -1;
    EXPECT_EQ(SurveyWizardNext(IDD_WIZARD_GPS, r), IDD_WIZARD_GPS_DISP);
    r.routeMethodPage = 400;
    EXPECT_EQ(SurveyWizardNext(IDD_WIZARD_GPS, r), 400);
}

TEST(WizardNavigation, EndsAndUnknownPagesLeadNowhere)
{
    const WizardRoute r;
    EXPECT_EQ(SurveyWizardBack(IDD_WIZARD_WELCOME, r), 0);
    EXPECT_EQ(SurveyWizardNext(IDD_WIZARD_FINISH, r), 0);
    EXPECT_EQ(SurveyWizardNext(12345, r), 0);
    EXPECT_EQ(SurveyWizardPageIndex(12345), -1);
    EXPECT_EQ(SurveyWizardPageIndex(IDD_WIZARD_SIMPLE_OFFSET), 8);
    EXPECT_EQ(SurveyWizardPageIndex(IDD_WIZARD_OFFSETS), 9);
}
