// The survey routes dialog worked as the operator does: cell edits, the
// coordinate formats, adding routes, the operations on selected rows, loading
// and saving route tables, and the survey's command around it.
#include "../RouteTestSupport.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "instruments/gps/GpsFeed.h"
#include "interpolator/geodesy/Geodesy.h"
#include "display/controls/ColorBtn.h"
#include "platform/ui/LineStyleCombo.h"
#include "display/controls/MyListCtrl.h"
#include "map/dialogs/GPXExportDlg.h"
#include "map/dialogs/RouteEntryDlgs.h"
#include "map/dialogs/RouteOperationDlgs.h"
#include "map/dialogs/SurveyLinesDlg.h"
#include "map/gis/GisLibrary.h"
#include "platform/NumberText.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace routetest;

namespace {

// Records every message box and answers with the given button.
struct Messages
{
    std::vector<std::string> texts;
    // Read afresh at each box, so a test can change the reply between two operations.
    int answer = IDOK;
    Messages()
    {
        SetMessageBoxResponder([this](const std::string& t, UINT) {
            texts.push_back(t);
            return answer;
        });
    }
    ~Messages() { SetMessageBoxResponder(nullptr); }
};

// Holds the routes dialog with three parallel routes, each 1000 long and 100 apart, and runs the
// dialogs it opens from a script instead of on screen. A test fills `answers`, calls one of the
// dialog's commands and then looks at the cells, the routes, the messages and `runs`.
struct RoutesDialog
{
    // Declared before `dlg`, so the responder is in place while the dialog is built and is removed
    // only after the dialog has been destroyed.
    Messages messages;
    CSurveyLinesDlg dlg;
    // One handler per dialog the routes dialog opens, in order; each returns
    // the button it pressed.
    std::vector<std::function<int(QDialog&)>> answers;
    // Both the number of scripted dialogs run so far and the index of the next answer. Set it back
    // to 0 whenever `answers` is replaced after some have been used.
    int runs = 0;

    RoutesDialog()
    {
        // The routes must be there before show(), which fills the table. Tests that change
        // `dlg.routes` directly later on call LoadData() to bring the table up to date.
        AddAt(dlg.routes, "A", 0, 0, 1000, 0);
        AddAt(dlg.routes, "B", 0, 100, 1000, 100);
        AddAt(dlg.routes, "C", 0, 200, 1000, 200);
        dlg.runDialog = [this](QDialog& d) {
            d.show();
            // A dialog beyond the end of the script is cancelled and not counted, so a command
            // that asks again and again ends instead of hanging the test.
            if (runs >= static_cast<int>(answers.size()))
                return static_cast<int>(QDialog::Rejected);
            const int r = answers[runs++](d);
            if (r == QDialog::Accepted)
                d.accept();
            else
                d.reject();
            // This is the dialog's own result, not the button pressed: accept() may refuse the
            // input, and the caller must then not see an accepted dialog.
            return d.result();
        };
        dlg.show();
    }
    QString Cell(int row, int column) const { return dlg.m_list->item(row, column)->text(); }
    // Finds a row by the name shown in it, because a rename can change the order of the rows.
    // Returns -1 when no row has the name.
    int Row(const QString& name) const
    {
        for (int r = 0; r < dlg.m_list->rowCount(); ++r)
            if (Cell(r, 0) == name)
                return r;
        return -1;
    }
    // Goes through the list's own begin and end of an edit instead of setting the cell, so the
    // dialog's checks see the text as if it had been typed.
    void Edit(int row, int column, const QString& text)
    {
        dlg.m_list->BeginEdit(row, column, Cell(row, column));
        dlg.m_list->EndEdit(row, column, &text);
    }
    void Select(const std::vector<int>& rows)
    {
        dlg.m_list->clearSelection();
        // The rows are added one by one to the selection cleared above. A flag that clears on each
        // select would leave only the last one.
        for (int r : rows)
            dlg.m_list->selectionModel()->select(dlg.m_list->model()->index(r, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

// Makes a script entry for one kind of dialog: `fill` works its controls, then `button` is
// pressed. The type has to be named at the call, since it cannot be deduced from a lambda. If
// another dialog turns up, the test fails and that dialog is cancelled, without `fill` touching
// it.
template <class Dialog>
std::function<int(QDialog&)> Answer(std::function<void(Dialog&)> fill, int button = QDialog::Accepted)
{
    return [fill, button](QDialog& d) {
        auto* dialog = dynamic_cast<Dialog*>(&d);
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return static_cast<int>(QDialog::Rejected);
        fill(*dialog);
        return button;
    };
}

// Answers the first of the two dialogs that OnChangeStatus() opens, the choice of operation. The
// script's next entry must answer the chosen operation's own dialog. The save box is set either
// way, so its initial state does not matter.
std::function<int(QDialog&)> Choose(int operation, bool saveBefore = false)
{
    return Answer<CRouteTransformsDlg>([=](CRouteTransformsDlg& d) {
        d.m_ops[operation]->setChecked(true);
        d.m_save->setChecked(saveBefore);
    });
}

} // namespace

TEST(SurveyLinesDlg, ShowsEveryRouteAndItsPens)
{
    RoutesDialog t;
    ASSERT_EQ(t.dlg.m_list->rowCount(), 3);
    EXPECT_EQ(t.Cell(0, 0), "A");
    EXPECT_EQ(t.Cell(0, 1), "-----");
    EXPECT_EQ(t.Cell(0, 2), "0");
    EXPECT_EQ(t.Cell(0, 3).toStdString(), FormatFixed(t.dlg.routes.routesByName.at("A").startLon, 8));
    EXPECT_EQ(t.dlg.m_widths[0]->value(), 3);
    // the active pen is 3 wide and so drawn solid: its style cannot be chosen
    EXPECT_FALSE(t.dlg.m_styles[0]->isEnabled());
    EXPECT_TRUE(t.dlg.m_styles[1]->isEnabled());
    // A planned pen wider than 1 is drawn solid too, so its style goes off. The width reaches the
    // routes at once, without OK.
    t.dlg.m_widths[1]->setValue(2);
    EXPECT_FALSE(t.dlg.m_styles[1]->isEnabled());
    EXPECT_EQ(t.dlg.routes.plannedWidth, 2);
}

TEST(SurveyLinesDlg, NameStatusAndCoordinateEdits)
{
    RoutesDialog t;
    // A route name ends at the first blank, so "North line" becomes "North".
    t.Edit(0, 0, "North line");
    EXPECT_EQ(t.Cell(t.Row("North"), 0), "North");
    EXPECT_NE(t.dlg.routes.RouteExists("North"), 0);
    EXPECT_EQ(t.dlg.routes.RouteExists("A"), 0);

    t.Edit(t.Row("B"), 0, "C");
    EXPECT_EQ(t.messages.texts.back(), "Route \"C\" already exists. Please use different name!");
    EXPECT_GE(t.Row("B"), 0);
    // A name of blanks alone counts as empty, and the route keeps its old name.
    t.Edit(t.Row("B"), 0, "   ");
    EXPECT_EQ(t.messages.texts.back(), "Route cannot have empty name. Please use different name!");
    EXPECT_GE(t.Row("B"), 0);
    // Counting the messages shows that giving a route its own name again is not taken for a
    // duplicate.
    const std::size_t shown = t.messages.texts.size();
    t.Edit(t.Row("B"), 0, "B");  // its own name again
    EXPECT_EQ(t.messages.texts.size(), shown);
    EXPECT_EQ(t.dlg.routes.GetCount(), 3);

    t.Edit(t.Row("B"), 1, "ACTIVE");
    // Only one route can be active: making C active puts B back to planned, in the table as well
    // as in the routes.
    t.Edit(t.Row("C"), 1, "ACTIVE");
    EXPECT_EQ(t.Cell(t.Row("B"), 1), "-----");
    EXPECT_EQ(t.Cell(t.Row("C"), 1), "ACTIVE");
    EXPECT_EQ(t.dlg.routes.routesByName.at("C").state, CSurveyLine::STATE_ACTIVE);
    EXPECT_EQ(t.dlg.routes.routesByName.at("B").state, CSurveyLine::STATE_PLANNED);

    // a coordinate cell takes the canonical text of what was typed
    t.Edit(t.Row("C"), 4, "-0.5");
    EXPECT_EQ(t.Cell(t.Row("C"), 4), "-0.50000000");
    EXPECT_EQ(t.dlg.routes.routesByName.at("C").startLat, -0.5);
}

TEST(SurveyLinesDlg, FormatChangesKeepTheCoordinates)
{
    RoutesDialog t;
    // Both values lie between -1 and 0, where the whole degrees are zero and the sign is the first
    // thing a change of format could lose.
    t.Edit(t.Row("C"), 4, "-0.5");
    t.Edit(t.Row("C"), 6, "-0.123456789");
    const CSurveyLines before = t.dlg.routes;
    // Starting from format 0, this order makes each of the six possible changes between two
    // different formats once: 0 to 1, 1 to 2, 2 to 0, 0 to 2, 2 to 1 and 1 to 0.
    for (int format : {1, 2, 0, 2, 1, 0}) {
        t.dlg.m_format->setCurrentIndex(format);
        t.dlg.OnFormatChange(format);
        EXPECT_EQ(t.dlg.coordinateFormat, format);
    }
    EXPECT_TRUE(t.Cell(t.Row("C"), 4).startsWith("-0.5"));
    for (const auto& [name, line] : before.routesByName) {
        const CSurveyLine& now = t.dlg.routes.routesByName.at(name);
        // A tolerance of 1e-7 degrees is about a centimetre on the ground. It allows for rounding
        // in the texts, but not for an error that grows with each change.
        EXPECT_NEAR(now.startLat, line.startLat, 1e-7) << name;
        EXPECT_NEAR(now.startLon, line.startLon, 1e-7) << name;
        EXPECT_NEAR(now.endLat, line.endLat, 1e-7) << name;
        EXPECT_NEAR(now.endLon, line.endLon, 1e-7) << name;
    }
    t.dlg.m_format->setCurrentIndex(1);
    t.dlg.OnFormatChange(1);
    EXPECT_TRUE(t.Cell(t.Row("C"), 4).startsWith("-0")) << t.Cell(t.Row("C"), 4).toStdString();
}

TEST(SurveyLinesDlg, AddingRoutesAndRefusedNames)
{
    RoutesDialog t;
    t.dlg.routes.RemoveAll();
    t.dlg.LoadData();
    t.dlg.settings.feet = 1;
    // Used twice below: the first time it adds a route, the second time the same input runs into
    // the name already taken.
    auto single = Answer<CUserLineDlg>([](CUserLineDlg& d) {
        EXPECT_EQ(d.m_unit1->text(), "f:");
        // The fields take mixed notations: "55 30 N" is 55 degrees 30 minutes, so 55.5, and "10 W"
        // is -10, while the end point is typed as signed decimals.
        d.m_startLat->setText("55 30 N");
        d.m_startLon->setText("10 W");
        d.m_endLat->setText("55.51");
        d.m_endLon->setText("-10.02");
        d.m_annotation->clear();
        d.m_multiple->setChecked(false);
    });
    t.answers = {single};
    t.dlg.OnAddRoutes();
    // Without an annotation the route is named by its number alone.
    ASSERT_NE(t.dlg.routes.RouteExists("1"), 0);
    EXPECT_DOUBLE_EQ(t.dlg.routes.routesByName.at("1").startLat, 55.5);
    EXPECT_DOUBLE_EQ(t.dlg.routes.routesByName.at("1").startLon, -10.0);
    EXPECT_EQ(t.dlg.m_list->rowCount(), 1);
    EXPECT_EQ(t.dlg.settings.newRoute.annotation, "");

    // a second empty annotation is refused, and the dialog runs again with what was typed
    t.runs = 0;
    t.answers = {single, Answer<CUserLineDlg>([](CUserLineDlg& d) {
                     EXPECT_EQ(d.m_startLat->text(), "55 30 N");
                     d.m_annotation->setText("L10");
                     // The annotation "L10" is split into the prefix L and the start number 10.
                     // Two routes on each side of the entered one make five, L#10 to L#14, which
                     // with route "1" gives the six counted below.
                     d.m_multiple->setChecked(true);
                     d.m_total->setValue(2);
                     d.m_side->setCurrentIndex(2);
                     d.m_separation->setText("100");
                 })};
    t.dlg.OnAddRoutes();
    EXPECT_EQ(t.runs, 2);
    EXPECT_EQ(t.messages.texts.back(), "Duplicate route names. Please use different prefix or start number");
    EXPECT_EQ(t.dlg.routes.GetCount(), 6);
    EXPECT_EQ(t.Cell(1, 0), "L#10");
    // separations in feet
    const CSurveyLine& a = t.dlg.routes.routesByName.at("L#12");
    const CSurveyLine& b = t.dlg.routes.routesByName.at("L#13");
    double az = 0, back = 0, d = 0;
    Wgs84Inverse(a.startLon, a.startLat, b.startLon, b.startLat, az, back, d);
    // L#12 and L#13 are neighbours, so they lie one separation apart: 100 feet times 0.3048 is
    // 30.48 m.
    EXPECT_NEAR(d, 30.48, 1e-4);

    // a blank inside the annotation, then Cancel
    t.runs = 0;
    // A blank in the annotation is refused, so the dialog comes up a second time. Cancelling it
    // there adds nothing, and the count stays at 6.
    t.answers = {Answer<CUserLineDlg>([](CUserLineDlg& d) { d.m_annotation->setText("my line"); }),
                 Answer<CUserLineDlg>([](CUserLineDlg&) {}, QDialog::Rejected)};
    t.dlg.OnAddRoutes();
    EXPECT_EQ(t.runs, 2);
    EXPECT_EQ(t.dlg.routes.GetCount(), 6);
}

TEST(SurveyLinesDlg, OperationsOnSelectedRows)
{
    RoutesDialog t;
    t.dlg.settings.feet = 1;
    // A copy from before the operation. The expected result is worked out on it with MoveRoutes()
    // in metres, 100 feet being 30.48, and only for B.
    const CSurveyLines before = t.dlg.routes;
    t.Select({t.Row("B")});
    t.answers = {Choose(CRouteTransformsDlg::OP_ABSOLUTE), Answer<CRouteAbsTranslateDlg>([](CRouteAbsTranslateDlg& d) {
                     EXPECT_EQ(d.m_unit1->text(), "f:");
                     d.m_east->setText("0");
                     d.m_north->setText("100");
                 })};
    t.dlg.OnChangeStatus();
    CSurveyLines expected = before;
    expected.MoveRoutes(0.0, 30.48, {"B"});
    // A and C are compared as well, to show that routes that were not selected stay where they
    // were. The tolerance leaves room for rounding to eight decimals of a degree.
    for (const char* name : {"A", "B", "C"}) {
        EXPECT_NEAR(t.dlg.routes.routesByName.at(name).startLat, expected.routesByName.at(name).startLat, 2e-8);
        EXPECT_NEAR(t.dlg.routes.routesByName.at(name).endLat, expected.routesByName.at(name).endLat, 2e-8);
    }

    // length in feet, on the selected rows only
    double az = 0, back = 0, len = 0, oldLen = 0;
    {
        const CSurveyLine& a = t.dlg.routes.routesByName.at("A");
        Wgs84Inverse(a.startLon, a.startLat, a.endLon, a.endLat, az, back, oldLen);
    }
    // A copy, not a reference, because the operation below works on the dialog's routes and a
    // reference would follow any change.
    const CSurveyLine oldB = t.dlg.routes.routesByName.at("B");
    t.runs = 0;
    t.Select({t.Row("A"), t.Row("C")});
    t.answers = {Choose(CRouteTransformsDlg::OP_LENGTH), Answer<CRouteLengthDlg>([](CRouteLengthDlg& d) {
                     // This entry changes both ends, so 10 feet, or 3.048 m, is added twice and
                     // the route grows by 6.096 m.
                     d.m_end->setCurrentIndex(4);
                     d.m_amount->setText("10");
                 })};
    t.dlg.OnChangeStatus();
    const CSurveyLine& a = t.dlg.routes.routesByName.at("A");
    Wgs84Inverse(a.startLon, a.startLat, a.endLon, a.endLat, az, back, len);
    EXPECT_NEAR(len - oldLen, 2 * 3.048, 1e-4);
    EXPECT_EQ(t.dlg.routes.routesByName.at("B").endLon, oldB.endLon);

    // status, completion and reverse
    t.dlg.routes.SetRouteCoverage("A", 80);
    t.dlg.LoadData();
    t.runs = 0;
    t.Select({t.Row("A"), t.Row("B")});
    t.answers = {Choose(CRouteTransformsDlg::OP_STATUS), Answer<CChangeLines>([](CChangeLines& d) {
                     d.m_reverse->setChecked(true);
                     d.m_status->setCurrentIndex(2);
                     d.m_reset->setChecked(true);
                 })};
    const CSurveyLine oldA = t.dlg.routes.routesByName.at("A");
    t.dlg.OnChangeStatus();
    const CSurveyLine& newA = t.dlg.routes.routesByName.at("A");
    EXPECT_EQ(newA.state, CSurveyLine::STATE_DONE);
    EXPECT_EQ(newA.coverage, 0.0);
    // Reversing swaps the ends: the new start is the old end and the other way round.
    EXPECT_NEAR(newA.startLon, oldA.endLon, 1e-8);
    EXPECT_NEAR(newA.endLat, oldA.startLat, 1e-8);
    EXPECT_EQ(t.dlg.routes.routesByName.at("C").state, CSurveyLine::STATE_PLANNED);

    // nothing selected: the question first; No does nothing
    t.runs = 0;
    t.dlg.m_list->clearSelection();
    t.messages.answer = IDNO;
    t.dlg.OnChangeStatus();
    EXPECT_EQ(t.runs, 0);
    EXPECT_EQ(t.messages.texts.back(),
              "No routes selected for operationPress\"Yes\" to apply to all routes or \"No\" to cancel");
    // Yes: every route
    t.messages.answer = IDYES;
    t.answers = {Choose(CRouteTransformsDlg::OP_STATUS),
                 Answer<CChangeLines>([](CChangeLines& d) { d.m_status->setCurrentIndex(1); })};
    t.dlg.OnChangeStatus();
    // All three are planned again, including A and B, which the step before had marked done.
    EXPECT_EQ(t.dlg.routes.CountByState(CSurveyLine::STATE_PLANNED), 3);
}

TEST(SurveyLinesDlg, TrimPointsFromTextWithHemispheres)
{
    RoutesDialog t;
    t.dlg.routes.RemoveAll();
    // The arguments are longitude before latitude for each end. The route runs east along 30 S and
    // crosses 10 W halfway.
    t.dlg.routes.AddRoute("S", -10.02, -30.0, -9.98, -30.0);
    t.dlg.LoadData();
    t.Select({0});
    t.answers = {Choose(CRouteTransformsDlg::OP_TRIM), Answer<CRouteTrimDlg>([](CRouteTrimDlg& d) {
                     // The two points make a short north-south line on 10 W, ten seconds either
                     // side of 30 S, so it crosses the route. The hemisphere letter may follow the
                     // number or, as in "W10", come before it.
                     d.m_firstLat->setText("30 0 10 S");
                     d.m_firstLon->setText("10 W");
                     d.m_secondLat->setText("29 59 50 S");
                     d.m_secondLon->setText("W10");
                     d.m_side->setCurrentIndex(0);
                 })};
    t.dlg.OnChangeStatus();
    CSurveyLines expected;
    expected.AddRoute("S", -10.02, -30.0, -9.98, -30.0);
    // The same points as signed decimals: 30 0 10 S is -(30 + 10/3600) and 29 59 50 S is -(29 +
    // 59/60 + 50/3600). The result must match what the dialog read from the text.
    expected.TrimRoutes(-10.0, -(30 + 10.0 / 3600), -10.0, -(29 + 59.0 / 60 + 50.0 / 3600), 0, {});
    const CSurveyLine& got = t.dlg.routes.routesByName.at("S");
    const CSurveyLine& want = expected.routesByName.at("S");
    EXPECT_NEAR(got.startLon, want.startLon, 1e-8);
    EXPECT_NEAR(got.endLon, want.endLon, 1e-8);
    // Side 0 keeps the eastern half, so the western end of what is left lies on the cut. Taking
    // the smaller longitude makes the check independent of the route's direction.
    EXPECT_NEAR(std::min(got.startLon, got.endLon), -10.0, 1e-6); // cut at the flags' line
}

TEST(SurveyLinesDlg, RaceTrackSkipRangeAndSettings)
{
    RoutesDialog t;
    // Seven routes more make ten, so the new numbering has to reach R10.
    for (const char* name : {"D", "E", "F", "G", "H", "I", "J"})
        AddAt(t.dlg.routes, name, 0, 300, 1000, 300);
    t.dlg.LoadData();
    t.dlg.settings.raceTrackSkip = 3;
    t.answers = {Answer<CRaceTrackDlg>([&](CRaceTrackDlg& d) {
        EXPECT_EQ(d.m_skip->text(), "3");
        // Two numbers out of range and one text that is no number. accept() refuses each and
        // leaves the dialog open, so the valid 2 can be entered in the same run and is accepted by
        // the script's own press of OK.
        for (const char* bad : {"1", "100001", "x"}) {
            d.m_skip->setText(bad);
            d.accept();
            EXPECT_EQ(d.result(), QDialog::Rejected) << bad;
            EXPECT_TRUE(d.isVisible()) << bad;
        }
        d.m_skip->setText("2");
        d.m_prefix->setText("R");
    })};
    t.dlg.OnRaceTrack();
    // The warning comes before the dialog, so it is the first message. The refused values may have
    // added others after it.
    EXPECT_EQ(t.messages.texts.front(), "ATTENTION!\n\nRoutes should be sorted BEFORE re-numbering for race track!.");
    EXPECT_EQ(t.dlg.settings.raceTrackSkip, 2);
    EXPECT_EQ(t.dlg.settings.raceTrackPrefix, "R");
    EXPECT_EQ(t.Cell(0, 0), "R1");
    EXPECT_NE(t.dlg.routes.RouteExists("R10"), 0);
}

// With the GIS library loaded "Load..." offers the OGR formats and makes a
// route of every two-point line of such a file.
TEST(SurveyLinesDlg, LoadMakesRoutesOfGisLines)
{
    ASSERT_EQ(InitGdal("/opt/varnok/gdal18.dll"), 0);
    // Unloads the library even when an ASSERT leaves the test early. It is declared before `t`, so
    // the dialog is destroyed while the library is still loaded.
    struct Unload
    {
        ~Unload() { ShutdownGdal(); }
    } unload;
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("lines.geojson")).toStdString();
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read. Of the five lines, the first has three points and is passed over, and the next two
    // are good. Latitude 95 and the longitude 1e999, too large for a double, put the last two off
    // the globe.
    std::ofstream(path) << R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[20,10],[20.1,10.1],[20.2,10]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[21,10],[21.1,10.1]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[22,11],[22.1,11.1]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[23,95],[23.1,11]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[24,1e999],[24.1,11]]}}]})";
    const std::string offGlobe = "Lines with a point off the globe, left out of the routes: 2";

    RoutesDialog t;
    std::string offered;
    t.dlg.chooseOpenFile = [&](const std::string&, const std::string& filter) {
        offered = filter;
        return path;
    };
    t.dlg.ImportRoutes();
    EXPECT_NE(offered.find("OGR GIS Formats"), std::string::npos) << offered;
    // not taken for a route table; the lines off the globe are counted
    EXPECT_EQ(t.messages.texts, std::vector<std::string>{offGlobe});
    // The dialog's own three and the two good lines. The lines left out use up no number, so the
    // routes are named "1" and "2", beginning with the one at 21, 10.
    ASSERT_EQ(t.dlg.routes.GetCount(), 5);
    ASSERT_NE(t.Row("1"), -1);
    ASSERT_NE(t.Row("2"), -1);
    const CSurveyLine& first = t.dlg.routes.routesByName.at("1");
    EXPECT_DOUBLE_EQ(first.startLon, 21.0);
    EXPECT_DOUBLE_EQ(first.endLat, 10.1);
    EXPECT_DOUBLE_EQ(t.dlg.routes.routesByName.at("2").startLat, 11.0);

    // Loading the same file again makes the same names, so no route is added. The duplicates are
    // reported before the lines off the globe.
    t.dlg.ImportRoutes();
    EXPECT_EQ(t.dlg.routes.GetCount(), 5);
    EXPECT_EQ(t.messages.texts, (std::vector<std::string>{offGlobe, "Duplicate route names were detected!", offGlobe}));
}

// A shapefile of route lines cut short: the routes that could be read come,
// and the operator learns that the file was not read to its end.
TEST(SurveyLinesDlg, LoadTellsOfAFileReadInPart)
{
    ASSERT_EQ(InitGdal("/opt/varnok/gdal18.dll"), 0);
    struct Unload
    {
        ~Unload() { ShutdownGdal(); }
    } unload;
    QTemporaryDir dir;
    const std::string source = dir.filePath(QStringLiteral("lines.geojson")).toStdString();
    std::ofstream(source) << R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[21,10],[21.1,10.1]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[22,11],[22.1,11.1]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[23,12],[23.1,12.1]]}}]})";
    const std::string path = dir.filePath(QStringLiteral("lines.shp")).toStdString();
    // The library's own command-line tool makes the shapefile and must be on the path. A result
    // other than 0 ends the test here.
    ASSERT_EQ(std::system(("ogr2ogr -f 'ESRI Shapefile' '" + path + "' '" + source + "' 2>/dev/null").c_str()), 0);
    // A shapefile has a header of 100 bytes, and a line of two points takes 88: 8 for the record
    // header and 80 for its content. Cutting at 286 bytes leaves 10 of the third record. The
    // separate index file is untouched and still counts three.
    std::filesystem::resize_file(path, 100 + 88 * 2 + 10); // two lines whole, a piece of the third

    RoutesDialog t;
    t.dlg.chooseOpenFile = [&](const std::string&, const std::string&) { return path; };
    t.dlg.ImportRoutes();
    EXPECT_EQ(t.dlg.routes.GetCount(), 5); // the dialog's three and the two read
    ASSERT_EQ(t.messages.texts.size(), 1u);
    // rfind() from position 0 tests only whether the message begins with this text. What follows
    // the bracket is left open.
    EXPECT_EQ(t.messages.texts[0].rfind(path + "\nThe file could not be read to its end: 2 of the 3 features it "
                                               "counts were read.\n(",
                                        0),
              0u)
        << t.messages.texts[0];
}

TEST(SurveyLinesDlg, SaveLoadRemoveAndExport)
{
    RoutesDialog t;
    t.dlg.chooseSaveFile = [](const std::string&, const std::string&) { return std::string("routes.txt"); };
    ASSERT_TRUE(t.dlg.OnSaveRoutes());
    // The path is remembered and becomes the start path of the next Load, as the chooser below
    // checks.
    EXPECT_EQ(t.dlg.routeFilePath, "routes.txt");

    t.Select({t.Row("A"), t.Row("C")});
    t.dlg.OnRemoveRoutes();
    EXPECT_EQ(t.dlg.routes.GetCount(), 1);
    t.dlg.m_list->clearSelection();
    // With nothing selected, Remove must leave the one remaining route alone.
    t.dlg.OnRemoveRoutes();
    EXPECT_EQ(t.dlg.routes.GetCount(), 1);

    t.dlg.chooseOpenFile = [](const std::string& start, const std::string& filter) {
        EXPECT_EQ(start, "routes.txt");
        EXPECT_EQ(filter, "Varnok route table files (*.txt);;All files (*)");
        // Returning the offered path loads the table saved above. A and C come back, while B is
        // still there and gives the single duplicate message.
        return start;
    };
    t.dlg.ImportRoutes();
    EXPECT_EQ(t.dlg.routes.GetCount(), 3);
    EXPECT_EQ(t.dlg.m_list->rowCount(), 3);
    EXPECT_EQ(std::count(t.messages.texts.begin(), t.messages.texts.end(), "Duplicate route names were detected!"), 1);

    t.dlg.chooseOpenFile = [](const std::string&, const std::string&) { return std::string("nowhere/x.txt"); };
    t.dlg.ImportRoutes();
    EXPECT_EQ(t.messages.texts.back(), "Cannot open route file");

    t.answers = {Answer<CGPXExportDlg>([](CGPXExportDlg& d) {
        // The separation is in feet because of the setting below: 100 feet is 30.48 m. 1000 /
        // 30.48 is about 32.8, so there are 33 points at 0 to 32 steps and one more at the end, 34
        // in all.
        d.SeparationEdit()->setText("100");
        d.FileEdit()->setText("out.gpx");
    })};
    t.dlg.settings.feet = 1;
    t.dlg.OnExportGpx();
    EXPECT_EQ(t.dlg.settings.gpxFile, "out.gpx");
    std::ifstream gpx("out.gpx");
    const std::string text((std::istreambuf_iterator<char>(gpx)), std::istreambuf_iterator<char>());
    // 1000 m routes with a point every 30.48 m: 34 points each
    EXPECT_NE(text.find("<name>A/34</name>"), std::string::npos);
    EXPECT_EQ(text.find("<name>A/35</name>"), std::string::npos);

    t.dlg.OnRemoveAllRoutes();
    EXPECT_EQ(t.dlg.m_list->rowCount(), 0);
    // Without routes the command stops at a message.
    t.dlg.OnExportGpx();
    EXPECT_EQ(t.messages.texts.back(), "There are no routes to export. Stop.");
}

namespace {

// Counts what the survey's command stores and saves. GetRouteSettings() gives fresh settings with
// a skip of 5 and not `stored`, so a test can tell what the dialog was given from what it handed
// back.
struct TestRouteContext : CRouteDialogContext
{
    RouteDialogSettings stored;
    int stores = 0, saves = 0;
    RouteDialogSettings GetRouteSettings() const override
    {
        RouteDialogSettings s;
        s.raceTrackSkip = 5;
        return s;
    }
    void StoreRouteSettings(const RouteDialogSettings& s) override
    {
        stored = s;
        ++stores;
    }
    void SaveSurveyAndDefaults() override { ++saves; }
};

// Answers the routes dialog once it is up.
void WhenShown(std::function<void(CSurveyLinesDlg&)> act)
{
    // Must be called before EditSurveyLines(), which returns only when its dialog is closed. The
    // timer then fires inside that dialog's event loop, and it fires once, so each run of the
    // command needs a call of its own.
    QTimer::singleShot(0, [act] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<CSurveyLinesDlg*>(w); d && d->isVisible())
                return act(*d);
    });
}

} // namespace

// OK turns the active route to start at the end nearer the boat: only a fix
// that has come in says where the boat is.
TEST(SurveyLinesDlg, OkOrientsTheActiveRouteByTheGpsFixOnceThereIsOne)
{
    Messages messages;
    TestRouteContext context;
    SetRouteDialogContext(&context);
    CDeviceArray survey;
    SetOpenSurvey(&survey);
    auto* gps = new CGps;
    survey.AddDevice(gps);
    AddAt(survey.m_routes, "A", 0, 1000, 0, 0); // north to south; the south end is nearer to 0, 0
    survey.m_routes.ActivateRoute("A", 0, 75.0);
    // A copy of the route as it was, to compare with after each OK.
    const CSurveyLine before = Route(survey.m_routes, "A");
    auto ok = [](CSurveyLinesDlg& d) { d.accept(); };
    WhenShown(ok);
    EXPECT_EQ(survey.EditSurveyLines(), 1);
    // No sentence has come in yet, so OK must leave the route's direction alone.
    EXPECT_NEAR(Route(survey.m_routes, "A").startLat, before.startLat, 1e-6);

    // A fix at 54 N, 10 E, with quality 1 as valid. The return value 1 confirms that the receiver
    // took it, without which the next check would mean nothing.
    ASSERT_EQ(FeedGpsSentence(*gps, "$GPGGA,120000,5400.000,N,01000.000,E,1,08,0.9,1,M,,M,,", 1000.0), 1);
    WhenShown(ok);
    EXPECT_EQ(survey.EditSurveyLines(), 1);
    // The route now starts at its former end. The ends are 1000 m apart, about 0.009 degrees of
    // latitude, so a tolerance of 1e-6 cannot mistake one for the other.
    EXPECT_NEAR(Route(survey.m_routes, "A").startLat, before.endLat, 1e-6);
    // Both registrations point to local objects and have to be cleared before these go out of
    // scope.
    SetOpenSurvey(nullptr);
    SetRouteDialogContext(nullptr);
}

TEST(SurveyLinesDlg, SurveyCommandTakesTheCopyBackOnlyOnOk)
{
    Messages messages;
    TestRouteContext context;
    SetRouteDialogContext(&context);
    CDeviceArray survey;
    AddAt(survey.m_routes, "A", 0, 0, 1000, 0);

    WhenShown([](CSurveyLinesDlg& d) {
        // This empties the dialog's copy only. After Cancel the survey must still have its route,
        // and nothing may be saved.
        d.OnRemoveAllRoutes();
        d.settings.raceTrackPrefix = "P";
        d.reject();
    });
    EXPECT_EQ(survey.EditSurveyLines(), 0);
    EXPECT_EQ(survey.m_routes.GetCount(), 1);
    EXPECT_EQ(context.saves, 0);
    EXPECT_EQ(context.stored.raceTrackPrefix, "P"); // what its dialogs remembered stays

    WhenShown([](CSurveyLinesDlg& d) {
        EXPECT_EQ(d.settings.raceTrackSkip, 5);
        // The cell is set directly, without an edit, so the new name can reach the survey only if
        // OK reads the table.
        d.m_list->item(0, 0)->setText("Z");
        // The second colour button belongs to the planned pen, as the check of `plannedColour`
        // below shows.
        d.m_colours[1]->m_color = 0x00FF00;
        d.accept();
    });
    EXPECT_EQ(survey.EditSurveyLines(), 1);
    EXPECT_NE(survey.m_routes.RouteExists("Z"), 0);
    EXPECT_EQ(survey.m_routes.plannedColour, 0x00FF00u);
    EXPECT_EQ(context.saves, 1);
    SetRouteDialogContext(nullptr);
}
