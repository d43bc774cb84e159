// The small route dialogs' enabling rules and values, the line-style combo's
// drawing, and the route assessment's dialogs and command.
#include "../RouteTestSupport.h"
#include "RegExpTestSupport.h"

#include "devices/DeviceArray.h"
#include "platform/ui/LineStyleCombo.h"
#include "map/RouteDialogContext.h"
#include "map/dialogs/RouteAssessmentDlg.h"
#include "map/dialogs/RouteEntryDlgs.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace routetest;

namespace {

// Stands in for the application behind the route dialogs. It claims to have flags, answers the
// flag picker at once with one fixed position, and keeps stored settings in memory, so a test can
// read back what a command saved.
struct FlagsContext : CRouteDialogContext
{
    RouteDialogSettings settings;
    int HasUserFlags() const override { return 1; }
    int EditUserFlag(double* lon, double* lat, std::string* name, int* format) override
    {
        *lon = -120.5;
        *lat = 45.25;
        *name = "F1";
        *format = 1;
        return 1;
    }
    RouteDialogSettings GetRouteSettings() const override { return settings; }
    void StoreRouteSettings(const RouteDialogSettings& s) override { settings = s; }
};

// Registers its own member for as long as the scope lives and clears the registration on the way
// out, so no dialog is left with a pointer to a dead context. Declare it before the dialogs that
// need it.
struct ContextScope
{
    FlagsContext context;
    ContextScope() { SetRouteDialogContext(&context); }
    ~ContextScope() { SetRouteDialogContext(nullptr); }
};

// Takes the place of the message boxes: it keeps each text and returns `answer`. The responder
// holds `this`, so the object must stay where it was built, and it reads `answer` at each box, so
// a test can change the reply between two commands.
struct Messages
{
    std::vector<std::string> texts;
    int answer = IDYES;
    Messages()
    {
        SetMessageBoxResponder([this](const std::string& t, UINT) {
            texts.push_back(t);
            return answer;
        });
    }
    ~Messages() { SetMessageBoxResponder(nullptr); }
};

} // namespace

TEST(UserLineDlg, EnablingRulesFollowTypeAndMultipleRoutes)
{
    ContextScope scope;
    CSurveyLines routes;
    CUserLineDlg dlg;
    dlg.routeSet = &routes;
    // A latitude between -1 and 0 has a whole-degree part of zero, where a minus sign is easily
    // lost in formatting. The shown text must still begin with "-0".
    dlg.startLat = -0.5;
    dlg.coordinateFormat = 1;
    dlg.show();
    EXPECT_TRUE(dlg.m_startLat->text().startsWith("-0")) << dlg.m_startLat->text().toStdString();
    EXPECT_FALSE(dlg.m_total->isEnabled());
    dlg.m_multiple->click();
    EXPECT_TRUE(dlg.m_total->isEnabled());
    EXPECT_TRUE(dlg.m_separation->isEnabled());
    EXPECT_TRUE(dlg.m_fromRoutes->isEnabled());
    EXPECT_TRUE(dlg.m_endFlag->isEnabled());
    EXPECT_FALSE(dlg.m_azimuth->isEnabled());
    // The second type is given by azimuth instead of an end point, so the end fields go off
    // together with the two buttons that could fill them, while the start flag stays usable.
    dlg.m_type->setCurrentIndex(1);
    EXPECT_FALSE(dlg.m_endLat->isEnabled());
    EXPECT_FALSE(dlg.m_endLon->isEnabled());
    EXPECT_FALSE(dlg.m_fromRoutes->isEnabled());
    EXPECT_FALSE(dlg.m_endFlag->isEnabled());
    EXPECT_TRUE(dlg.m_azimuth->isEnabled());
    EXPECT_TRUE(dlg.m_startFlag->isEnabled());

    // a flag's position, in the flags dialog's format
    dlg.m_startFlag->click();
    dlg.accept();
    EXPECT_DOUBLE_EQ(dlg.startLon, -120.5);
    EXPECT_DOUBLE_EQ(dlg.startLat, 45.25);
    EXPECT_TRUE(dlg.m_startLon->text().startsWith("-120"));

    CUserLineDlg single;
    // Asking for multiple routes as well shows that the single-route restriction wins: the check
    // box and its dependent controls stay disabled although `multipleRoutes` is 1.
    single.singleRouteOnly = 1;
    single.multipleRoutes = 1;
    single.show();
    EXPECT_FALSE(single.m_multiple->isEnabled());
    EXPECT_FALSE(single.m_total->isEnabled());
    EXPECT_FALSE(single.m_side->isEnabled());
    EXPECT_FALSE(single.m_fromRoutes->isEnabled()); // no route set given
}

TEST(UserLineDlg, RangesAndAddFromRoutes)
{
    Messages messages;
    CSurveyLines routes;
    // R2 is added before R1, so finding R1 first in the combo later shows that the list is ordered
    // by name and not by insertion.
    routes.AddRoute("R2", 1.5, 2.5, 3.5, 4.5);
    routes.AddRoute("R1", -1, -2, -3, -4);
    CUserLineDlg dlg;
    dlg.routeSet = &routes;
    dlg.show();
    for (const char* bad : {"400", "-1"}) {
        dlg.m_azimuth->setText(bad);
        dlg.accept();
        // A dialog that has not been closed still has the result Rejected, so this means that
        // accept() refused the value and did not finish.
        EXPECT_EQ(dlg.result(), QDialog::Rejected) << bad;
    }
    dlg.m_azimuth->setText("0");
    dlg.m_distance->setText("0.05");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    // One message for each refusal: azimuth 400, azimuth -1 and distance 0.05.
    EXPECT_EQ(messages.texts.size(), 3u);
    dlg.m_distance->setText("100");

    // The click below does not return until the dialog it opens is closed, so the answer is queued
    // first and runs inside that dialog's event loop. Queued after the click, it would come too
    // late.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<CAddFromRoutsDlg*>(w); d && d->isVisible()) {
                EXPECT_EQ(d->m_routes->count(), 2);
                EXPECT_EQ(d->m_routes->itemText(0), "R1");
                // Index 1 is R2, with start longitude 1.5 and end latitude 4.5. The fields checked
                // after the click show these with eight decimals.
                d->m_routes->setCurrentIndex(1);
                d->accept();
            }
    });
    dlg.m_fromRoutes->click();
    EXPECT_EQ(dlg.m_startLon->text(), "1.50000000");
    EXPECT_EQ(dlg.m_endLat->text(), "4.50000000");

    // With no route to pick, accepting must leave the coordinates at zero.
    CAddFromRoutsDlg none;
    CSurveyLines empty;
    none.routeSet = &empty;
    none.show();
    none.accept();
    EXPECT_EQ(none.startLat, 0.0);
    EXPECT_EQ(none.endLon, 0.0);
}

TEST(AdvancedLinesDlg, CrossTrackControls)
{
    CAdvancedLinesDlg without;
    without.show();
    // click() does nothing on a disabled button, so the box is enabled by force to reach its
    // handler. The three dependent controls must stay off even then, because `crossTrackFeatures`
    // was not set.
    without.m_manualOnly->setEnabled(true); // even when clicked somehow
    without.m_manualOnly->click();
    for (QWidget* w : std::initializer_list<QWidget*>{without.m_startLogging, without.m_markDone, without.m_limit})
        EXPECT_FALSE(w->isEnabled());

    CAdvancedLinesDlg with;
    with.crossTrackFeatures = 1;
    with.acceptanceLimit = 75;
    with.activationRadius = 12.5;
    with.show();
    EXPECT_TRUE(with.m_markDone->isEnabled());
    // Manual deactivation rules out marking routes done and the acceptance limit, but not the
    // start of logging.
    with.m_manualOnly->click();
    EXPECT_FALSE(with.m_markDone->isEnabled());
    EXPECT_FALSE(with.m_limit->isEnabled());
    EXPECT_TRUE(with.m_startLogging->isEnabled());
    with.m_mouse45->setChecked(true);
    with.accept();
    EXPECT_EQ(with.manualDeactivationOnly, 1);
    EXPECT_EQ(with.useMouseButtons45, 1);
    EXPECT_EQ(with.activationRadius, 12.5);
}

TEST(LineStyleCombo, DrawsEachPenStyle)
{
    CLineStyleCombo combo;
    ASSERT_EQ(combo.count(), 6);
    EXPECT_EQ(combo.currentIndex(), 0);
    // Paints one item on a red image and counts the black pixels along its middle row. Red is
    // neither the item's white ground nor its black pen, so pixels the drawing left alone can be
    // told apart.
    auto inkAlongTheMiddle = [&](int style) {
        QImage image(60, 16, QImage::Format_RGB32);
        image.fill(Qt::red);
        QPainter painter(&image);
        combo.DrawItem(painter, image.rect(), style, false, true);
        painter.end();
        int ink = 0;
        // With a margin of 2 on each side, the 16-pixel height leaves 12, so the middle row is 2 +
        // 6 = 8. The columns 2 to 57 give at most 56 black pixels.
        for (int x = 2; x < 58; ++x)
            ink += image.pixelColor(x, 2 + 12 / 2) == QColor(Qt::black);
        EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::red)); // 2 pixels of the item stay
        EXPECT_EQ(image.pixelColor(4, 3), QColor(Qt::white));
        return ink;
    };
    const int solid = inkAlongTheMiddle(0);
    // Up to two of the 56 pixels may be missing, which leaves room at the line's ends.
    EXPECT_GE(solid, 54);
    EXPECT_GT(inkAlongTheMiddle(2), 0);
    EXPECT_LT(inkAlongTheMiddle(2), solid);
    // The last style draws no line at all.
    EXPECT_EQ(inkAlongTheMiddle(5), 0);
    CLineStyleCombo markers(nullptr, CLineStyleCombo::MODE_MARKERS);
    EXPECT_EQ(markers.count(), 12);
}

TEST(RouteAssessmentDlg, FileListButtons)
{
    CRouteAssessmentDlg dlg;
    dlg.feet = 1;
    dlg.files = {"a.GPS.1", "b.GPS.1", "c.GPS.1", "d.GPS.1"};
    dlg.ruleNames = {"GGA position"};
    dlg.show();
    EXPECT_EQ(dlg.m_unit1->text(), "f:");
    // No default file was given, so there is nothing for this button to put in the list. The
    // second dialog below has one.
    EXPECT_FALSE(dlg.m_default->isEnabled());
    EXPECT_FALSE(dlg.m_remove->isEnabled());
    EXPECT_TRUE(dlg.m_ok->isEnabled());
    // Three adjacent rows go in one click. Removing a row shifts those after it, so a removal that
    // kept using the old row numbers would leave some behind.
    for (int i : {1, 2, 3})
        dlg.m_files->item(i)->setSelected(true);
    EXPECT_TRUE(dlg.m_remove->isEnabled());
    dlg.m_remove->click();
    ASSERT_EQ(dlg.m_files->count(), 1);
    dlg.chooseFiles = [] { return std::vector<std::string>{"a.GPS.1", "e.GPS.1"}; };
    dlg.m_add->click();
    EXPECT_EQ(dlg.m_files->count(), 3); // also when already there
    dlg.m_action->setCurrentIndex(2);
    EXPECT_FALSE(dlg.m_disable->isEnabled());
    // An empty list leaves nothing to assess, so OK goes off along with the button that emptied
    // it.
    dlg.m_removeAll->click();
    EXPECT_FALSE(dlg.m_ok->isEnabled());
    EXPECT_FALSE(dlg.m_removeAll->isEnabled());

    CRouteAssessmentDlg other;
    other.defaultFile = "s.GPS.2";
    other.files = {"x"};
    other.show();
    // The default file replaces the list instead of joining it: "x" is gone afterwards.
    other.m_default->click();
    other.accept();
    EXPECT_EQ(other.files, std::vector<std::string>{"s.GPS.2"});
}

namespace {

// The assessment dialog, once up, gets these files and settings.
void AnswerAssessment(std::vector<std::string> files, int action, bool cancel = false)
{
    // Call this before the command that opens the dialog, once for each run. The arguments are
    // captured by copy because the lambda runs after this function has returned.
    QTimer::singleShot(0, [files, action, cancel] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<CRouteAssessmentDlg*>(w); d && d->isVisible()) {
                if (cancel)
                    return d->reject();
                // Clearing first makes the list exactly what the test passed, whatever the dialog
                // started with.
                d->m_files->clear();
                for (const auto& f : files)
                    d->m_files->addItem(QString::fromStdString(f));
                d->m_swath->setText("20");
                d->m_separation->setText("100");
                d->m_action->setCurrentIndex(action);
                EXPECT_EQ(d->m_rule->count(), 3); // the shipped rules
                EXPECT_EQ(d->m_rule->currentText(), "GGA position");
                d->accept();
            }
    });
}

// Writes 21 position sentences, one every 50 along the line from 0,0 to 1000,0. That is the course
// of R1 in the test below.
void WriteRun(const std::string& path)
{
    // Binary mode keeps the explicit line ends as written on platforms that translate newlines.
    std::ofstream f(path, std::ios::binary);
    for (int a = 0; a <= 1000; a += 50) {
        const Geo g = At(a, 0);
        char line[160];
        // NMEA positions are degrees and minutes run together: latitude 54.5 becomes 5430.000000
        // and longitude 10.25 becomes 01015.000000. The letters N and E are fixed, so both
        // coordinates must be positive.
        std::snprintf(line, sizeof line, "$GPGGA,101500.00,%02d%09.6f,N,%03d%09.6f,E,1,08,0.9,1,M,1,M,,*00\r\n",
                      int(g.lat), (g.lat - int(g.lat)) * 60, int(g.lon), (g.lon - int(g.lon)) * 60);
        f << line;
    }
}

} // namespace

TEST(AssessRoutes, SummaryConfirmationAndTheSurveysRoutes)
{
    ASSERT_TRUE(BindRegExpLibrary());
    Messages messages;
    ContextScope scope;
    CDeviceArray survey;
    AddAt(survey.m_routes, "R1", 0, 0, 1000, 0);
    // R2 runs 500 to the side of the recorded run, far beyond the swath of 20, so only R1 can
    // count as covered in the steps below.
    AddAt(survey.m_routes, "R2", 0, 500, 1000, 500);
    WriteRun("run.GPS.1");

    // Cancel: nothing happens
    AnswerAssessment({}, 0, true);
    survey.AssessRoutes();
    EXPECT_TRUE(messages.texts.empty());

    // only reports
    AnswerAssessment({"run.GPS.1"}, 2);
    survey.AssessRoutes();
    EXPECT_EQ(messages.texts.back(), "No routes selected for removal - All incomplete!");
    EXPECT_EQ(survey.m_routes.GetCount(), 2);
    // The files and settings are remembered even though this run changed no route.
    EXPECT_EQ(survey.m_assessmentFiles, std::vector<std::string>{"run.GPS.1"});
    EXPECT_EQ(scope.context.settings.assessAction, 2);
    EXPECT_EQ(scope.context.settings.assessSwath, 20.0);

    // removal, with a missing file, answered No
    messages.answer = IDNO;
    AnswerAssessment({"gone.GPS.1", "run.GPS.1"}, 1);
    survey.AssessRoutes();
    EXPECT_EQ(messages.texts.back(), "*** NOTICE: Number of routes to REMOVE 1 *** \n\nPress \"Yes\" to proceed or "
                                     "\"No\" to abort operation\n\nErrors:\nFile not found:\ngone.GPS.1");
    EXPECT_EQ(survey.m_routes.GetCount(), 2);

    // marked done, answered Yes
    messages.answer = IDYES;
    AnswerAssessment({"run.GPS.1"}, 0);
    survey.AssessRoutes();
    EXPECT_EQ(messages.texts.back(), "Numer of routes to disable 1\n\nPress \"Yes\" to proceed or \"No\" to abort "
                                     "operation");
    EXPECT_EQ(survey.m_routes.routesByName.at("R1").state, CSurveyLine::STATE_DONE);
    EXPECT_EQ(survey.m_routes.routesByName.at("R2").state, CSurveyLine::STATE_PLANNED);

    // nothing to read
    AnswerAssessment({"gone.GPS.1"}, 0);
    survey.AssessRoutes();
    EXPECT_EQ(messages.texts.back(), "\n\nErrors:\nFile not found:\ngone.GPS.1\n\nOperation aborted!");
    EXPECT_EQ(survey.m_routes.routesByName.at("R1").state, CSurveyLine::STATE_DONE);
}
