/*
 * Drives the GPS survey wizard through its own widgets, page by page, and checks what each page
 * refuses, stores and opens next. Input reaches a page in two ways: typed and clicked, or written
 * to m_answers before SetActivePage, which loads the page from those answers. The fixture answers
 * message boxes with OK and records their text, so a refusal shows both as an unchanged page and
 * as the last recorded box. Later tests cover the exported route files, the page pictures and the
 * tooltips.
 */
#include "wizard/dialogs/GpsSurveyWizard.h"

#include "platform/ui/UiSeams.h"
#include "wizard/SurveyFileName.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolTip>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Starts each test on the route type page of a shown wizard, with the survey file proposed inside
// a temporary folder.
class GpsWizardPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The responder captures the fixture itself, so TearDown has to remove it before the
        // fixture goes away. It is installed before the wizard is built so that a box raised
        // during construction is recorded too.
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            boxes.push_back(text);
            return IDOK;
        });
        w = std::make_unique<CSurveyGPSWizard>("GPS Survey Wizard", nullptr);
        w->m_answers.strSurveyFile = (fs::path(dir.path().toStdString()) / "run1").string();
        w->show();
        // Activation comes after the survey file is set, because a page takes its fields from the
        // answers when it becomes active.
        w->SetActivePage(IDD_GPS_WIZARD_TYPE);
    }
    void TearDown() override { SetMessageBoxResponder(nullptr); }

    int Page() const { return w->GetActivePage()->IDD(); }
    void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    void Next() { Click(w->m_nextButton); }
    // Types like a user, so the edit's validators and change signals take part. The field is
    // cleared first because key clicks insert at the cursor and would otherwise extend the old
    // text.
    static void Type(QLineEdit* e, const char* text)
    {
        e->clear();
        QTest::keyClicks(e, QString::fromUtf8(text));
    }

    // Members are destroyed in reverse order, so the wizard goes before the folder it may still
    // refer to is removed.
    QTemporaryDir dir;
    std::vector<std::string> boxes;
    std::unique_ptr<CSurveyGPSWizard> w;
};

// Reads in binary mode so that the CR LF line ends the tests look for are kept on every platform.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST_F(GpsWizardPages, RouteTypePageButtonsRadiosAndFileProbe)
{
    CGpsSurveyWizardType& p = *w->m_typePage;
    EXPECT_EQ(w->windowTitle(), "GPS Survey Wizard");
    EXPECT_EQ(w->m_captionLabel->text(), "Select how to create survey routes");
    // Counts as passed when the wizard itself is not visible, since a child cannot be visible
    // without its window.
    EXPECT_TRUE(w->m_nextButton->isVisible() || !w->isVisible());
    EXPECT_FALSE(w->m_backButton->isEnabled());
    EXPECT_EQ(p.m_byTwoPoints->toolTip().left(22), "Create survey grid by ");

    // Both boxes start checked. With both off there is nothing to ask, so Finish opens and Next
    // closes; checking the routes box again reverses that. The GPS box stays off for the rest of
    // the test, which is why Next later goes to the start point page without passing the GPS page.
    p.m_setupGps->click();
    p.m_createRoutes->click();
    EXPECT_FALSE(p.m_byStartPoint->isEnabled());
    EXPECT_TRUE(w->m_finishButton->isEnabled());
    EXPECT_FALSE(w->m_nextButton->isEnabled());
    p.m_createRoutes->click();
    EXPECT_TRUE(p.m_byStartPoint->isEnabled());
    EXPECT_TRUE(w->m_nextButton->isEnabled());

    // An existing file is refused and the page stays; the probe leaves nothing behind.
    const std::string taken = (fs::path(dir.path().toStdString()) / "taken.Survey").string();
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // page looks for it.
    std::ofstream(taken) << "x";
    Type(p.m_fileEdit, taken.c_str());
    Next();
    EXPECT_EQ(Page(), IDD_GPS_WIZARD_TYPE);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Survey file exists. Please choose different name");

    // Typed without an extension; the page adds it, so the stored answer ends in "/run1.Survey".
    Type(p.m_fileEdit, (dir.path().toStdString() + "/run1").c_str());
    p.m_byStartPoint->click();
    Next();
    EXPECT_EQ(Page(), IDD_GPS_WIZARD_START_POINT);
    EXPECT_EQ(w->m_answers.strSurveyFile, dir.path().toStdString() + "/run1.Survey");
    EXPECT_FALSE(fs::exists(w->m_answers.strSurveyFile));
    Click(w->m_backButton);
    EXPECT_EQ(Page(), IDD_GPS_WIZARD_TYPE);

    // A dot in a folder name is no extension, whichever separator.
    const std::string folder = dir.path().toStdString() + "/data.v2";
    fs::create_directories(folder);
    std::string name = folder + "/run1";
    EXPECT_EQ(ValidateSurveyFileName(name), 1);
    EXPECT_EQ(name, folder + "/run1.Survey");
    // Here the dot sits before a backslash. If only "/" ended a folder name, ".v2\run1" would pass
    // for an extension and none would be added. The 12 characters compared are the backslash,
    // "run1" and ".Survey".
    name = dir.path().toStdString() + "/C:\\data.v2\\run1";
    EXPECT_EQ(ValidateSurveyFileName(name), 1);
    EXPECT_EQ(name.substr(name.size() - 12), "\\run1.Survey");
}

// With neither GPS setup nor routes wanted, the first page is also the last and accepts the dialog
// without a question.
TEST_F(GpsWizardPages, BothBoxesOffFinishesOnTheFirstPage)
{
    w->m_answers.bSetupGps = 0;
    w->m_answers.bCreateRoutes = 0;
    // The page is already active, but activating it again makes it take over the two answers just
    // changed.
    w->SetActivePage(IDD_GPS_WIZARD_TYPE);
    ASSERT_TRUE(w->m_finishButton->isEnabled());
    Click(w->m_finishButton);
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.empty());
}

// Walks the longest path forwards, hitting each refusal on the way, and then back again through
// the same pages.
TEST_F(GpsWizardPages, WalkWithGpsTwoPointsAndParallelRoutes)
{
    Next();
    ASSERT_EQ(Page(), IDD_WIZARD_GPS);
    Click(w->m_backButton);
    ASSERT_EQ(Page(), IDD_GPS_WIZARD_TYPE);
    Next();
    Next(); // the "not detected" question answered OK
    ASSERT_EQ(Page(), IDD_GPS_WIZARD_2POINTS);
    CSurvey2PointsDlg& two = *w->m_twoPointsPage;
    // Coordinates are given as degrees, minutes and hemisphere: "45 30 S" equals -45.5. The end
    // latitude is still blank at the first Next, which brings the message about blank fields.
    Type(two.m_startLon, "10 30 W");
    Type(two.m_startLat, "45 30 S");
    Type(two.m_endLon, "10 30 W");
    Next();
    EXPECT_EQ(Page(), IDD_GPS_WIZARD_2POINTS);
    EXPECT_EQ(boxes.back(), "Some of Lat/Lon coordinates are blank fields.\nPlease correct before advancing to next page.");
    // The same latitude as "45 30 S" in decimal form, and the longitudes are equal too. The
    // distance is therefore zero although the texts differ, so the check must work on parsed
    // values.
    Type(two.m_endLat, "-45.5");
    Next();
    EXPECT_EQ(Page(), IDD_GPS_WIZARD_2POINTS);
    EXPECT_EQ(boxes.back(), "Distance between start is stop point is zero.\nPlease correct and try again");
    // One tenth of a degree north on the same meridian, which gives the azimuth of 0.0 on the
    // summary page.
    Type(two.m_endLat, "-45.4");
    Next();
    ASSERT_EQ(Page(), IDD_GPS_WIZARD_PARALLEL);

    CCreateParallelRoutesDlg& par = *w->m_parallelPage;
    EXPECT_FALSE(par.m_maxDistance->isEnabled());
    // The maximum distance and the route count exclude each other: checking this box opens one
    // field and closes the other. It is clicked again below so that the count can be set.
    par.m_useMax->click();
    EXPECT_TRUE(par.m_maxDistance->isEnabled());
    EXPECT_FALSE(par.m_count->isEnabled());
    par.m_useMax->click();
    // Text that is no number and a number out of range are refused with different messages, so
    // both are tried.
    Type(par.m_separation, "abc");
    Next();
    EXPECT_EQ(boxes.back(), "Enter a number.");
    Type(par.m_separation, "0");
    Next();
    EXPECT_EQ(boxes.back(), "Route serapation is 0 or negative. Please correct.");
    Type(par.m_separation, "50");
    // Side index 2 puts routes on both sides, so a count of 2 gives 1 + 2 * 2 = 5 routes including
    // the base route.
    par.m_side->setCurrentIndex(2);
    par.m_count->setValue(2);
    Next();
    ASSERT_EQ(Page(), IDD_GPS_WIZARD_UPLOAD);
    CUploadRoutesDlg& up = *w->m_uploadPage;
    EXPECT_EQ(up.m_routes->text(), "5");
    EXPECT_EQ(up.m_azimuth->text(), "0.0");
    EXPECT_EQ(w->m_finishButton->isEnabled(), true);

    // Back to the parallel page and off: one route, no area.
    Click(w->m_backButton);
    ASSERT_EQ(Page(), IDD_GPS_WIZARD_PARALLEL);
    // Zero was refused above. With parallel routes switched off the field is not checked, so Next
    // passes without a message.
    Type(par.m_separation, "0");
    par.m_create->click();
    EXPECT_FALSE(par.m_side->isEnabled());
    boxes.clear();
    Next();
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(Page(), IDD_GPS_WIZARD_UPLOAD);
    EXPECT_EQ(up.m_routes->text(), "1");
    EXPECT_EQ(up.m_area->text(), "N/A");
    Click(w->m_backButton);
    Click(w->m_backButton);
    EXPECT_EQ(Page(), IDD_GPS_WIZARD_2POINTS);
    Click(w->m_backButton);
    EXPECT_EQ(Page(), IDD_WIZARD_GPS);
}

// The start point page takes a start, an azimuth and a length, and has to work out the end point
// itself.
TEST_F(GpsWizardPages, StartPointPageChecksAndWritesTheEnd)
{
    // Without GPS setup, Back from this page leads to the route type page and not to the GPS page,
    // as the last check shows.
    w->m_answers.bSetupGps = 0;
    w->m_answers.nMethod = 1;
    w->SetActivePage(IDD_GPS_WIZARD_START_POINT);
    CSurveyByStartPoint& p = *w->m_startPointPage;
    Type(p.m_startLon, "0");
    Type(p.m_startLat, "0");
    // Typing an empty text just clears the field, and a blank azimuth is refused like any other
    // text that is no number.
    Type(p.m_azimuth, "");
    Next();
    EXPECT_EQ(boxes.back(), "Enter a number.");
    Type(p.m_azimuth, "90");
    Type(p.m_length, "-1");
    Next();
    EXPECT_EQ(boxes.back(), "Route length is zero or negative. Please correct.");
    Type(p.m_length, "1000");
    Next();
    ASSERT_EQ(Page(), IDD_GPS_WIZARD_PARALLEL);
    EXPECT_EQ(w->m_answers.strEndLat, "0.000000000");
    // Going 1000 m due east along the equator, at roughly 111 km to a degree, ends near longitude
    // 0.00898. Comparing the first six characters leaves room for the exact earth model.
    EXPECT_EQ(w->m_answers.strEndLon.substr(0, 6), "0.0089");
    Click(w->m_backButton);
    EXPECT_EQ(Page(), IDD_GPS_WIZARD_START_POINT);
    Click(w->m_backButton);
    EXPECT_EQ(Page(), IDD_GPS_WIZARD_TYPE);
}

// Exporting asks for two file names in turn, and the dialog closes after both files are written. A
// bad prefix, a cancelled file dialog or a file that cannot be opened leaves the wizard open.
TEST_F(GpsWizardPages, FinishExportsBothFilesAndCancelledDialogStays)
{
    GpsWizardAnswers& a = w->m_answers;
    a.nMethod = 1;
    a.strStartLon = "0";
    a.strStartLat = "0";
    a.dAzimuth = 0;
    a.dLength = 400;
    a.nSide = 1;
    a.nParallelRoutes = 1;
    w->SetActivePage(IDD_GPS_WIZARD_START_POINT);
    // Two steps, from the start point page over the parallel page to the summary, with the answers
    // above accepted as they are.
    Next();
    Next();
    ASSERT_EQ(Page(), IDD_GPS_WIZARD_UPLOAD);
    CUploadRoutesDlg& up = *w->m_uploadPage;
    std::vector<std::string> asked;
    std::string answer; // empty: cancel
    // Replaces the file dialog: it notes the extension asked for and either cancels or appends
    // that extension to the chosen base name.
    up.m_saveDialog = [&](const char* ext, const char*, std::string& path) {
        asked.push_back(ext);
        if (answer.empty())
            return false;
        path = answer + "." + ext;
        return true;
    };
    // A blank in the prefix is refused before any file dialog opens, so the list of asked
    // extensions stays empty.
    Type(up.m_prefix, "A B");
    Click(w->m_finishButton);
    EXPECT_EQ(w->result(), 0);
    EXPECT_EQ(boxes.back().substr(0, 26), "The route prefix must be o");
    EXPECT_TRUE(asked.empty());

    // A letter outside ASCII is accepted. Cancelling the first dialog ends the attempt, so just
    // "TXT" was asked for, but the routes have been computed by then: the base route and one
    // parallel route make 2.
    up.m_prefix->setText("Süd");
    Click(w->m_finishButton);
    EXPECT_EQ(asked, (std::vector<std::string>{"TXT"}));
    EXPECT_EQ(w->result(), 0);
    EXPECT_EQ(w->m_routes.GetCount(), 2);

    answer = dir.path().toStdString() + "/routes";
    Click(w->m_finishButton);
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(a.strTxtFile, answer + ".TXT");
    EXPECT_EQ(a.strGpxFile, answer + ".gpx");
    const std::string table = ReadAll(a.strTxtFile);
    EXPECT_EQ(table.substr(0, 13), "Line: Start: ");
    // Route names are the prefix and a number counted from 1. The search text runs across the line
    // end, so it also proves that the next record follows directly after CR LF.
    EXPECT_NE(table.find(" Süd1 0 0.000000\r\nLine: Start: "), std::string::npos) << table;
    EXPECT_NE(table.find(" Süd2 0 0.000000\r\n"), std::string::npos) << table;
    EXPECT_NE(ReadAll(a.strGpxFile).find("<name>Süd2</name>\r\n"), std::string::npos);

    // An unwritable table stays on the page with its message.
    w->setResult(0);
    // The accepted export above left its result in the dialog, so it had to be reset before a
    // result of 0 can mean that this Finish failed.
    answer = "/nonexistent-folder/x";
    Click(w->m_finishButton);
    EXPECT_EQ(w->result(), 0);
    EXPECT_EQ(boxes.back(), "Cannot open output TXT file. Please check file name");
}

// Each page draws its own picture beside (or above) its controls.
TEST_F(GpsWizardPages, EveryPageDrawsItsIllustration)
{
    // Must match the background the pictures are painted on, as each pixel of another colour
    // counts as drawn.
    const QColor background(0xdd, 0xec, 0xf6);
    std::vector<QImage> drawings;
    // The list type is spelled out because the pages are of different classes and a bare brace
    // list would have no common type to deduce.
    for (CGpsWizardPage* page : std::initializer_list<CGpsWizardPage*>{
             w->m_typePage, w->m_twoPointsPage, w->m_startPointPage, w->m_parallelPage, w->m_uploadPage}) {
        SCOPED_TRACE(page->IDD());
        ASSERT_TRUE(w->SetActivePage(page->IDD()));
        const QImage shot = page->grab().toImage();
        // The shot covers the whole page, so the picture's rectangle is mapped to page coordinates
        // first.
        const QRect area(page->m_picture->mapTo(page, QPoint()), page->m_picture->size());
        ASSERT_GE(area.width(), 80);
        ASSERT_GE(area.height(), 80);
        int drawn = 0, filled = 0;
        // Leaves out two pixels at each edge, so a frame round the picture does not count as
        // drawing. With 80 rows, numbered 0 to 79, rows 2 to 77 are looked at.
        for (int y = area.top() + 2; y < area.bottom() - 1; ++y)
            for (int x = area.left() + 2; x < area.right() - 1; ++x)
                (shot.pixelColor(x, y) == background ? filled : drawn)++;
        EXPECT_GT(filled, drawn);
        EXPECT_GT(drawn, 150);

        // The controls sit right of the picture, or under it on the summary page.
        const QPoint corner = page->findChild<QLineEdit*>()->mapTo(page, QPoint());
        if (page == w->m_uploadPage)
            EXPECT_GE(corner.y(), area.bottom());
        else
            EXPECT_GE(corner.x(), area.right());

        // Each picture is drawn again at one fixed size. The pages lay theirs out in different
        // sizes, and images of unequal size would differ without proving anything about their
        // content.
        QImage same(140, 200, QImage::Format_ARGB32);
        QPainter painter(&same);
        DrawGpsWizardIllustration(painter, same.rect(), page->IDD());
        painter.end();
        for (const QImage& other : drawings)
            EXPECT_NE(same, other);
        drawings.push_back(same);
    }
}

TEST_F(GpsWizardPages, TipsWakeAfter200MsStayTenSecondsAndWrap)
{
    const int applicationDelay = qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay);
    // If the application's own delay were 200 already, the checks below could not tell the
    // wizard's style from the default.
    EXPECT_NE(applicationDelay, 200);
    int tips = 0;
    for (CGpsWizardPage* page : std::initializer_list<CGpsWizardPage*>{
             w->m_typePage, w->m_twoPointsPage, w->m_startPointPage, w->m_parallelPage, w->m_uploadPage})
        for (QWidget* control : page->findChildren<QWidget*>()) {
            if (control->toolTip().isEmpty())
                continue;
            ++tips;
            SCOPED_TRACE(control->toolTip().toStdString());
            // The hint is asked of the control's own style with the control passed along, as a
            // style may answer differently for each widget.
            EXPECT_EQ(control->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, control), 200);
            EXPECT_EQ(control->toolTipDuration(), 10000);
        }
    // Guards the loop above, which would pass without checking anything if no control had a tip.
    EXPECT_GE(tips, 20);
    // Only the wizard's controls: the rest of the program keeps its delay.
    EXPECT_EQ(qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), applicationDelay);
    // The Next button belongs to the sheet and not to a page, and keeps the application's delay.
    EXPECT_EQ(w->m_nextButton->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), applicationDelay);

    // The lines stay as written; only a line too wide is broken, at blanks.
    const char* const lonTip = "Specify Longitude of start point of the base route\nUse decimal degrees, space "
                               "separated degrees and minutes,\n or space separated degrees minutes and seconds\n"
                               "You can also use E and W for hemisphere";
    EXPECT_EQ(w->m_twoPointsPage->m_startLon->toolTip(), QString(lonTip));
    const QString words = QString("word ").repeated(400).trimmed();
    const QString wrapped = GpsWizardTipText(words.toUtf8().constData());
    // Turning the breaks back into blanks must give the input again, which shows that each break
    // replaced one blank and no word was lost or split.
    EXPECT_EQ(QString(wrapped).replace('\n', ' '), words);
    const QStringList lines = wrapped.split('\n');
    EXPECT_GE(lines.size(), 2);
    const QFontMetrics metrics(QToolTip::font());
    for (const QString& line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), GPS_WIZARD_TIP_WIDTH);
    // Lines are filled as far as they go: one more word would make the first line too wide.
    EXPECT_GT(metrics.horizontalAdvance(lines[0] + " word"), GPS_WIZARD_TIP_WIDTH);

    QToolTip::showText(QPoint(10, 10), wrapped, w->m_uploadPage->m_prefix);
    QWidget* label = nullptr;
    // Qt shows a tip in a top-level label of its own, which can be found by its object name.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "qtooltip_label" && top->isVisible())
            label = top;
    ASSERT_NE(label, nullptr);
    // The extra 20 pixels allow for the label's margins and frame.
    EXPECT_LE(label->width(), GPS_WIZARD_TIP_WIDTH + 20);
    QToolTip::hideText();
}
