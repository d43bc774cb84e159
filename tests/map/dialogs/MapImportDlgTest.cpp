// "Create or import map data", "Add mark", "Add point to the survey area" and
// the map's UTM sheet, worked the way a user does.
#include "map/MapContext.h"
#include "map/dialogs/MapImportDlg.h"
#include "map/dialogs/RouteEntryDlgs.h"
#include "map/dialogs/UserMarkDlgs.h"
#include "map/dialogs/UtmForMapDlg.h"
#include "map/gis/GisLibrary.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>
#include <sstream>

namespace {

// Works the dialogs through their own widgets while the test stands in for the person answering
// whatever pops up. Message boxes are recorded and answered by one shared reply, file names come
// from strings set beforehand, and a nested dialog is handed to the next function queued in the
// fixture. A test therefore queues its answer or sets its file name first and clicks afterwards.
// One test lets the real file chooser open and types into it from a timer. The last two tests
// build their dialogs without the fixture.
struct Messages
{
    std::vector<std::string> texts;
    int answer = IDYES;
    Messages()
    {
        // The responder keeps a pointer to this object, so the destructor takes it out before the
        // texts and the answer go. The answer is read at the time of asking, so a test can change
        // it between two clicks.
        SetMessageBoxResponder([this](const std::string& t, UINT) {
            texts.push_back(t);
            return answer;
        });
    }
    ~Messages() { SetMessageBoxResponder(nullptr); }
};

struct AreaContext : CMapContext
{
    int RunSurveyAreaDialog(std::vector<double>& points, std::vector<std::string>& names) override
    {
        // Three points as longitude, latitude pairs: 20, 10 is the point the plan file later shows
        // as "10.000000000 20.000000000 a".
        points.insert(points.end(), {20, 10, 21, 10, 21, 11});
        names.insert(names.end(), {"a", "b", "c"});
        return 1;
    }
};

void Type(QLineEdit* edit, const QString& text)
{
    // Key clicks insert at the cursor, so the old text has to go first; otherwise an edited field
    // would hold both.
    edit->clear();
    QTest::keyClicks(edit, text);
}

// Members are destroyed in reverse order, so the dialog goes before the context and before the
// message responder, and a question asked while it is being torn down would still find its answer.
class ImportDialog : public ::testing::Test
{
protected:
    Messages messages;
    AreaContext context;
    QTemporaryDir dir;
    CmapImport dlg;
    std::vector<std::function<void(QDialog&)>> answers; // each accepts by calling accept()
    std::string saveName, openName;

    void SetUp() override
    {
        SetMapContext(&context);
        // Replaces the modal loop: the nested dialog is shown, worked by the queued function and
        // its result handed back at once. With nothing queued it counts as cancelled.
        dlg.runDialog = [this](QDialog& d) {
            d.show();
            if (answers.empty())
                return static_cast<int>(QDialog::Rejected);
            auto fn = answers.front();
            // Taken off the queue before it runs, so that a function whose clicks open a further
            // dialog gets the next answer and not itself again.
            answers.erase(answers.begin());
            fn(d);
            return d.result();
        };
        dlg.chooseSaveFile = [this](const std::string&, bool) { return saveName; };
        dlg.chooseOpenFile = [this] { return openName; };
        dlg.mapFilePath = dir.filePath("plan.map").toStdString();
        dlg.clipSouth = 0;
        dlg.clipNorth = 20;
        dlg.clipWest = 0;
        dlg.clipEast = 30;
        dlg.show();
    }
    void TearDown() override { SetMapContext(nullptr); }
    void Click(const char* caption)
    {
        QPushButton* b = dlg.Button(caption);
        // The assertion leaves this helper alone, not the test; it keeps a missing button from
        // being clicked through a null pointer.
        ASSERT_NE(b, nullptr) << caption;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void AddMark(const QString& lat, const QString& lon, const QString& size, const QString& note)
    {
        answers.push_back([=](QDialog& d) {
            // The cast is to a reference, so it throws and fails the test if the click opened some
            // other dialog.
            auto& m = dynamic_cast<CAddUserMarkDlg&>(d);
            Type(m.m_lat, lat);
            Type(m.m_lon, lon);
            Type(m.m_size, size);
            Type(m.m_annotation, note);
            m.accept();
        });
        Click("Add user mark...");
    }
    std::string Item(int row) { return dlg.m_list->item(row)->text().toStdString(); }
};

TEST_F(ImportDialog, MarksLinesAndAreaMakeThePlanFile)
{
    EXPECT_FALSE(dlg.m_create->isEnabled());
    AddMark("10 30 S", "20", "50", "two words");
    ASSERT_EQ(dlg.m_list->count(), 1);
    // Degrees, minutes and hemisphere become signed degrees: 10 30 S is -(10 + 30/60) = -10.5.
    EXPECT_EQ(Item(0), "Mark: Lon: 20.000000000 Lat: -10.500000000 Size 50.00 two words");
    EXPECT_TRUE(dlg.m_create->isEnabled());
    EXPECT_EQ(dlg.tableModified, 1);

    answers.push_back([](QDialog& d) {
        auto& l = dynamic_cast<CUserLineDlg&>(d);
        Type(l.m_startLat, "5");
        Type(l.m_startLon, "5");
        Type(l.m_endLat, "5");
        Type(l.m_endLon, "6");
        Type(l.m_annotation, "L");
        l.accept();
    });
    Click("Add user line(s)...");
    ASSERT_EQ(dlg.m_list->count(), 2);
    // Longitude comes first in the list text, which the end point shows: 6 was typed as its
    // longitude and 5 as its latitude.
    EXPECT_EQ(Item(1), "Line: Start: 5.000000000 5.000000000  End: 6.000000000 5.000000000 L");

    Click("Add survey area...");
    // Two numbers for each of the three points the context supplies.
    EXPECT_EQ(dlg.areaPoints.size(), 6u);

    Click("Create Varnok map file...");
    EXPECT_EQ(dlg.mapFileCreated, 1);
    std::stringstream s;
    s << std::ifstream(dlg.mapFilePath, std::ios::binary).rdbuf();
    // The file puts latitude first, unlike the list. The mark lies south of clipSouth, which is 0,
    // and is written all the same.
    EXPECT_NE(s.str().find("-10.500000000 20.000000000 two words\r\n"), std::string::npos);
    EXPECT_NE(s.str().find("SurveyAreaStart\r\n10.000000000 20.000000000 a\r\n"), std::string::npos);
    EXPECT_TRUE(dlg.isVisible()); // stays open for more
    // Cleared so that anything found afterwards was asked by Close; with a map file created it
    // asks nothing.
    messages.texts.clear();
    Click("Close");
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(ImportDialog, EditRemoveAndCloseQuestions)
{
    Click("Edit element...");
    Click("Remove element...");
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(messages.texts[0], "There is no element selected in the list, or selected element is not Mark or "
                                 "Line\nPlease select appropriate element to edit.");
    EXPECT_EQ(messages.texts[1], "Nothing selected for removal");

    AddMark("1", "2", "10", "old note");
    dlg.m_list->setCurrentRow(0);
    answers.push_back([](QDialog& d) {
        auto& m = dynamic_cast<CAddUserMarkDlg&>(d);
        // The edit dialog opens filled from the chosen element, and the size comes back as 10
        // although the list shows 10.00.
        EXPECT_EQ(m.m_annotation->text(), "old note");
        EXPECT_EQ(m.m_size->text(), "10");
        Type(m.m_annotation, "new long note");
        m.accept();
    });
    Click("Edit element...");
    EXPECT_EQ(Item(0), "Mark: Lon: 2.000000000 Lat: 1.000000000 Size 10.00 new long note");

    messages.texts.clear();
    messages.answer = IDNO;
    Click("Close");
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "You did not create any map file and did not save your table. Close anyway?");
    EXPECT_TRUE(dlg.isVisible());

    // a saved table asks the shorter question
    saveName = dir.filePath("table.txt").toStdString();
    Click("Save table...");
    EXPECT_EQ(dlg.tableModified, 0);
    openName = saveName;
    Click("Load table...");
    // Loading adds to the list instead of replacing it: the mark already there plus the same mark
    // from the file makes two.
    EXPECT_EQ(dlg.m_list->count(), 2);
    messages.texts.clear();
    messages.answer = IDYES;
    Click("Close");
    EXPECT_EQ(messages.texts.at(0), "You did not create any map file. Close anyway?");
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(ImportDialog, ShapefileChecksOnImport)
{
    auto write = [&](const char* name, const std::string& bytes) {
        const std::string path = dir.filePath(name).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    // The length is given because the code starts with zero bytes, at which a plain C string would
    // end. 0x270A is 39 * 256 + 10 = 9994.
    const std::string code("\x00\x00\x27\x0A", 4); // 9994, big-endian
    const std::string good = write("a.shp", code + "rest");
    write("a.shx", code);
    const std::string noIndex = write("b.shp", code);
    const std::string wrongIndex = write("c.shp", code);
    write("c.shx", "xxxx");
    // This file has no index either, yet the message expected first is the one about the shape
    // file, so the .shp code is checked before the .shx.
    const std::string notShape = write("d.shp", "abcd");
    // Several files are chosen at once: every message names the file it is about.
    const auto index = [](const std::string& shp) { return shp.substr(0, shp.size() - 4) + ".shx"; };
    struct
    {
        std::string path;
        std::string element;
        std::string message;
    } cases[] = {
        {good, good, ""},
        {noIndex, "", "Can not open index (shx) file.\n" + index(noIndex)},
        {wrongIndex, "", "Wrong index file. Please try another one.\n" + index(wrongIndex)},
        {notShape, "", "This is not a shape file. Please try another one.\n" + notShape},
        {dir.filePath("none.shp").toStdString(), "", ""},
    };
    for (const auto& c : cases) {
        messages.texts.clear();
        EXPECT_EQ(ImportElementFor(c.path, 1, 0), c.element) << c.path;
        if (!c.message.empty()) {
            EXPECT_EQ(messages.texts.at(0), c.message);
        }
    }
    // The loop clears the messages before each case, so what is left here belongs to the last one.
    // The missing file must stay last in the table.
    EXPECT_EQ(messages.texts.at(0), "Can not open file:\n" + dir.filePath("none.shp").toStdString());
    // The file refused above is accepted with these arguments, and the second argument picks the
    // prefix.
    EXPECT_EQ(ImportElementFor(notShape, 2, 1), "OGR: " + notShape);
    EXPECT_EQ(ImportElementFor(notShape, 3, 1), "PLY: " + notShape);
}

// Names typed side by side in the file chooser: one the chosen type does not
// list is named in a message, not dropped without a word, while the other is
// added.
TEST_F(ImportDialog, TypedNamesTheChosenTypeDoesNotListAreNamed)
{
    ASSERT_EQ(InitGdal("/opt/varnok/gdal18.dll"), 0);
    // A failed assertion returns from the test early; the destructor unloads the library on that
    // path too.
    struct Unload
    {
        ~Unload() { ShutdownGdal(); }
    } unload;
    const QString shp = dir.filePath("a.shp"), gpkg = dir.filePath("b.gpkg");
    std::ofstream(shp.toStdString()) << "x";
    std::ofstream(gpkg.toStdString()) << "x";
    bool typed = false;
    int ticks = 0;
    QTimer driver;
    // The click below does not return until the chooser closes, so the chooser is worked from this
    // timer. Each tick checks one stage and leaves the rest to a later tick if the chooser is not
    // ready.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser || typed)
            return;
        // A chooser that never shows the folder fails the case, not hangs it.
        if (++ticks > 1500) {
            chooser->reject();
            return;
        }
        // These are the object names inside Qt's own file dialog; a native chooser would have no
        // such widgets.
        auto* view = chooser->findChild<QListView*>(QStringLiteral("listView"));
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(view && name);
        if (chooser->directory() != QDir(dir.path()))
            chooser->setDirectory(dir.path());
        // Typed once the folder is listed, as a user sees it: the chooser
        // shows the .shp and hides the .gpkg.
        auto* files = chooser->findChild<QFileSystemModel*>();
        // Qt reads folders in the background, so three things are awaited: the view stands in the
        // folder, the .shp is known, and one row is left, which means the type filter has been
        // applied.
        if (!files || view->rootIndex().data(QFileSystemModel::FilePathRole).toString() != dir.path() ||
            !files->index(shp).isValid() || view->model()->rowCount(view->rootIndex()) != 1)
            return;
        chooser->activateWindow();
        name->setFocus();
        if (!name->hasFocus())
            return;
        // Set before the keys are sent, so that no later tick types the names again.
        typed = true;
        // Quoted names side by side are how Qt's chooser takes several files in one line.
        QTest::keyClicks(name, "\"a.shp\" \"b.gpkg\"");
        // The listed name alone stands marked, as the chooser marks a typed name
        // it shows; the hidden one has no row to mark.
        const QModelIndex listed = view->model()->index(0, 0, view->rootIndex());
        view->selectionModel()->select(listed, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::keyClick(name, Qt::Key_Return);
    });
    driver.start(20);
    Click("Add ArcInfo(TM) shape or Google Earth KML file...");
    driver.stop();
    ASSERT_TRUE(typed);
    ASSERT_EQ(dlg.m_list->count(), 1);
    EXPECT_EQ(Item(0), "OGR: " + shp.toStdString());
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_NE(messages.texts[0].find("not added"), std::string::npos) << messages.texts[0];
    EXPECT_NE(messages.texts[0].find("\n" + gpkg.toStdString() + "\n"), std::string::npos) << messages.texts[0];
    EXPECT_NE(messages.texts[0].find("OGR GIS Formats"), std::string::npos) << messages.texts[0];
}

TEST(AreaPointDialog, FormatSwitchKeepsThePointAndFlagsAreOffered)
{
    CCreateAreaPointDlg dlg;
    dlg.point[0] = 10.1234567;
    dlg.point[1] = -20.7654321;
    dlg.coordinateFormat = 0;
    dlg.show();
    EXPECT_EQ(dlg.m_lat->text(), "10.12345670");
    dlg.m_format->setCurrentIndex(1);
    dlg.OnAreaFormatChange();
    // The second format shows minutes: 0.1234567 * 60 = 7.407402.
    EXPECT_NE(dlg.m_lat->text().indexOf("7.40"), -1);
    dlg.m_format->setCurrentIndex(0);
    dlg.OnAreaFormatChange();
    dlg.accept();
    // The point has gone through text in both formats. 5e-8 degrees is 0.000003 minutes, so the
    // minutes text must carry enough decimals to stay within that.
    EXPECT_NEAR(dlg.point[0], 10.1234567, 5e-8);
    EXPECT_NEAR(dlg.point[1], -20.7654321, 5e-8);

    CCreateAreaPointDlg typed;
    typed.coordinateFormat = 0;
    typed.show();
    Type(typed.m_lat, "10 30");
    typed.accept();
    // Here "10 30" is not read as 10.5, unlike the mark dialog, which takes the second number as
    // minutes.
    EXPECT_DOUBLE_EQ(typed.point[0], 10.0); // the first number only
}

TEST(UtmForMap, SheetStoresTheFiveValuesAndAsksNoSuggestion)
{
    Messages messages;
    double cm = 3, fe = 0, fn = 0, k = 0.9996;
    int e = 0;
    // The function passed in takes the place of the modal loop, and its result decides between 1
    // for accepted and 0 for cancelled. On acceptance the values come back through the reference
    // arguments.
    const int ok = RunUtmForMapSheet(cm, e, fe, fn, k, nullptr, [](CUtmForMapDlg& sheet) {
        sheet.show();
        EXPECT_EQ(sheet.windowTitle(), "UTM parameters for plan file");
        Type(sheet.m_page->m_cmEdit, "9");
        sheet.m_page->m_ellipsoidCombo->setCurrentIndex(12);
        sheet.m_page->OnEllipsoidChanged();
        EXPECT_TRUE(sheet.m_page->m_aEdit->isEnabled());
        sheet.accept();
        return sheet.result();
    });
    EXPECT_EQ(ok, 1);
    EXPECT_DOUBLE_EQ(cm, 9);
    EXPECT_EQ(e, 12);
    // The central meridian went from 3 to 9 and the ellipsoid from 0 to 12 without a question
    // being asked.
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(RunUtmForMapSheet(cm, e, fe, fn, k, nullptr, [](CUtmForMapDlg& s) {
                  s.reject();
                  return s.result();
              }),
              0);
}

} // namespace
