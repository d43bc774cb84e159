/*
 * Lets the user build a list of map elements and a survey area, then writes them as a map file, a
 * saved table or a GPX export. Each list row holds its element as text, so editing parses the row
 * and writes it back. Clip limits and file options exist both as members and in controls:
 * creating, saving, exporting and the flag buttons first call ControlsToData and stop when a
 * number does not parse. Members set before the first show reach the controls then. The flags
 * tableModified and mapFileCreated decide what closing the dialog asks.
 */
#include "map/dialogs/MapImportDlg.h"

#include "platform/ui/DialogExchange.h"
#include "interpolator/geodesy/Geodesy.h"
#include "map/MapContext.h"
#include "map/RouteDialogContext.h"
#include "map/dialogs/GPXExportDlg.h"
#include "map/dialogs/RouteEntryDlgs.h"
#include "map/dialogs/UserMarkDlgs.h"
#include "map/gis/GisLibrary.h"
#include "map/plan/PlanElements.h"
#include "platform/TextFile.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <fstream>

namespace {

// Gives the edit's text in the encoding the members and element strings use; DecodeCoreText is the
// way back to the controls.
std::string Text(const QLineEdit* edit) { return EncodeCoreText(edit->text()); }

// The first four bytes as a big-endian integer; false when the file is shorter.
bool ReadFileCode(std::ifstream& in, long& code)
{
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4))
        return false;
    // The first byte weighs most: 00 00 27 0A gives 39 * 256 + 10 = 9994, the code
    // ImportElementFor expects.
    code = static_cast<long>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    return true;
}

QStringList QtFilters(const std::string& filter)
{
    // "Name|pattern|Name|pattern|" becomes Qt's "Name (patterns)" list.
    QStringList out;
    const QString f = QString::fromStdString(filter);
    // Skipping empty parts drops the one after the closing bar, so names and patterns stay in
    // pairs.
    const QStringList parts = f.split('|', Qt::SkipEmptyParts);
    // "Geosoft polygon file (PLY)|*.ply|" gives "Geosoft polygon file (PLY) (*.ply)", and
    // "*.dxf;*.shp" becomes "*.dxf *.shp". The order is kept, because the chooser's filter index
    // counts positions in this list. A name without a pattern is left out.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        // Qt reads the patterns from the last parentheses, so they always go there.
        out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    }
    return out;
}

// The names typed in a file chooser's name box: each one in quotes when
// there are several, else the whole text.
QStringList TypedFileNames(const QString& text)
{
    QStringList names;
    if (!text.contains('"')) {
        if (!text.trimmed().isEmpty())
            names << text.trimmed();
        return names;
    }
    // Splitting at the quotes puts the quoted names at odd positions: "a.shp" "b.shp" gives an
    // empty part, a.shp, a space, b.shp and an empty part, so the loop takes parts 1 and 3.
    const QStringList parts = text.split('"');
    for (int i = 1; i < parts.size(); i += 2)
        if (!parts[i].isEmpty())
            names << parts[i];
    return names;
}

} // namespace

// Turns a chosen file into the text of its list row, or returns an empty string after telling the
// user why not. filterIndex counts from 1 in the filter list of OnImportFile, whose entries depend
// on gisLoaded, so the two must change together.
std::string ImportElementFor(const std::string& path, int filterIndex, int gisLoaded)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        AfxMessageBox("Can not open file:\n" + path, MB_OK | MB_ICONEXCLAMATION);
        return {};
    }
    // With the GIS library, entries 2 and 4 are the OGR ones and entry 3 is PLY. The prefix
    // records which reader the path is meant for, and the file's content is not checked here.
    // Entry 1, and both entries without the library, go on to the shape file checks.
    if (gisLoaded && (filterIndex == 2 || filterIndex == 4))
        return "OGR: " + path;
    if (gisLoaded && filterIndex == 3)
        return "PLY: " + path;
    long code = 0;
    if (!ReadFileCode(in, code) || code != 9994) {
        AfxMessageBox("This is not a shape file. Please try another one.\n" + path, MB_OK | MB_ICONEXCLAMATION);
        return {};
    }
    // The index file is looked for beside the shape file: roads.shp needs roads.shx, and a plain
    // "roads" also gives roads.shx.
    std::string index = path;
    const size_t dot = index.find(".shp");
    if (dot != std::string::npos)
        index.replace(dot, 4, ".shx");
    else
        index += ".shx";
    std::ifstream shx(index, std::ios::binary);
    if (!shx) {
        AfxMessageBox("Can not open index (shx) file.\n" + index, MB_OK | MB_ICONEXCLAMATION);
        return {};
    }
    // The index must start with the same code as the shape file, so a file that merely has the
    // right name is refused.
    if (!ReadFileCode(shx, code) || code != 9994) {
        AfxMessageBox("Wrong index file. Please try another one.\n" + index, MB_OK | MB_ICONEXCLAMATION);
        return {};
    }
    return path;
}

CmapImport::CmapImport(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Create or import map data"));
    // The mark, line and GPX handlers run their dialogs through this member, and the file handlers
    // use the three choosers below. The handlers rely only on the returned value: anything but
    // Accepted, or an empty path or list, means cancelled.
    runDialog = [](QDialog& d) { return d.exec(); };
    // index is both input and output: it selects the filter shown first and comes back as the one
    // the user left selected. On cancel it keeps its value and the list is empty.
    chooseOpenFiles = [this](const std::string& start, const std::string& filter, int& index) {
        const QStringList filters = QtFilters(filter);
        QFileDialog chooser(this, QString(), QString::fromStdString(start));
        chooser.setFileMode(QFileDialog::ExistingFiles);
        chooser.setNameFilters(filters);
        // The index counts from 1 and the list from 0. value() gives an empty string for a
        // position outside the list, where operator[] would not be allowed.
        chooser.selectNameFilter(filters.value(index - 1));
        chooser.setObjectName(QStringLiteral("importFileChooser"));
        std::vector<std::string> out;
        if (chooser.exec() != QDialog::Accepted)
            return out;
        index = static_cast<int>(filters.indexOf(chooser.selectedNameFilter())) + 1;
        const QStringList files = chooser.selectedFiles();
        for (const QString& f : files)
            out.push_back(f.toStdString());
        // The chooser keeps, of the names typed beside each other, only those
        // its filter shows: the others are named, never dropped unsaid.
        if (const auto* typed = chooser.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            std::string left;
            for (const QString& name : TypedFileNames(typed->text())) {
                // A typed name may be relative or contain "..", so both sides are made absolute
                // and cleaned before they are compared. Otherwise a file that was taken could be
                // reported as left out.
                const QString path = QDir::cleanPath(chooser.directory().absoluteFilePath(name));
                bool taken = false;
                for (const QString& f : files)
                    taken = taken || QDir::cleanPath(f) == path;
                if (!taken)
                    left += "\n" + EncodeCoreText(path);
            }
            if (!left.empty())
                AfxMessageBox("These files were not added: they are not of the chosen type \"" +
                                  EncodeCoreText(chooser.selectedNameFilter()) + "\"." + left +
                                  "\nChoose their type, or \"All files\", to add them.",
                              MB_OK | MB_ICONEXCLAMATION);
        }
        return out;
    };
    // Without confirm the chooser accepts an existing file silently, which suits appending, where
    // the old content is meant to stay.
    chooseSaveFile = [this](const std::string& start, bool confirm) {
        return QFileDialog::getSaveFileName(this, QString(), QString::fromStdString(start), QString(), nullptr,
                                            confirm ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite)
            .toStdString();
    };
    chooseOpenFile = [this] { return QFileDialog::getOpenFileName(this).toStdString(); };

    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Survey map elements"), this));
    m_list = new QListWidget(this);
    m_list->setMinimumWidth(420);
    left->addWidget(m_list);
    auto* buttons = new QGridLayout;
    const char* captions[] = {"Add user mark...", "Add user line(s)...", "Add survey area...", "Remove element...",
                              "Add ArcInfo(TM) shape or Google Earth KML file...", "Edit element...", "Remove all",
                              "Save table...", "Load table..."};
    // Runs parallel to captions: entry i handles button i, so an insertion or a move must be made
    // in both arrays, and the loop's count of 9 must follow.
    void (CmapImport::*handlers[])() = {&CmapImport::OnAddUserMark,       &CmapImport::OnAddUserLines,
                                        &CmapImport::OnAddSurveyArea,     &CmapImport::OnRemoveElement,
                                        &CmapImport::OnImportFile,        &CmapImport::OnEditElement,
                                        &CmapImport::OnRemoveAllElements, &CmapImport::SaveElementTable,
                                        &CmapImport::LoadElementTable};
    for (int i = 0; i < 9; ++i) {
        auto* b = new QPushButton(QString::fromLatin1(captions[i]), this);
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then
        // press one of these. With it off, Enter goes to the default button, "Create Varnok map
        // file...".
        b->setAutoDefault(false);
        // Two buttons to a row: number 4 (the file import) lands in row 2, column 0, and number 8
        // stands alone in row 4.
        buttons->addWidget(b, i / 2, i % 2);
        // The handler pointer is captured by value because the array is gone once the constructor
        // returns.
        connect(b, &QPushButton::clicked, this, [this, h = handlers[i]] { (this->*h)(); });
    }
    left->addLayout(buttons);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    auto* clipGroup = new QGroupBox(QStringLiteral("* Use buttons to get clip region using Varnok Flags"), this);
    auto* clip = new QGridLayout(clipGroup);
    m_dontClip = new QCheckBox(QStringLiteral("Don't clip map"), clipGroup);
    clip->addWidget(m_dontClip, 0, 0, 1, 2);
    m_north = new QLineEdit(clipGroup);
    m_south = new QLineEdit(clipGroup);
    m_west = new QLineEdit(clipGroup);
    m_east = new QLineEdit(clipGroup);
    QLineEdit* edits[] = {m_north, m_south, m_west, m_east};
    const char* names[] = {"North:", "South:", "West:", "East:"};
    for (int i = 0; i < 4; ++i) {
        clip->addWidget(new QLabel(QString::fromLatin1(names[i]), clipGroup), i + 1, 0);
        clip->addWidget(edits[i], i + 1, 1);
    }
    m_neFlag = new QPushButton(QStringLiteral("* North - East - flags"), clipGroup);
    m_swFlag = new QPushButton(QStringLiteral("* South West  - flags"), clipGroup);
    clip->addWidget(m_neFlag, 5, 0);
    clip->addWidget(m_swFlag, 5, 1);
    right->addWidget(clipGroup);

    auto* fileGroup = new QGroupBox(QStringLiteral("Varnok map file options:"), this);
    auto* file = new QGridLayout(fileGroup);
    file->addWidget(new QLabel(QStringLiteral("Output file to be used by Varnok:"), fileGroup), 0, 0, 1, 2);
    m_file = new QLineEdit(fileGroup);
    file->addWidget(m_file, 1, 0);
    auto* change = new QPushButton(QStringLiteral("Change..."), fileGroup);
    change->setAutoDefault(false);
    file->addWidget(change, 1, 1);
    m_append = new QCheckBox(QStringLiteral("Append data to the file"), fileGroup);
    m_toLines = new QCheckBox(QStringLiteral("Convert all GIS/KML/PLY polygons to lines"), fileGroup);
    file->addWidget(m_append, 2, 0, 1, 2);
    file->addWidget(m_toLines, 3, 0, 1, 2);
    right->addWidget(fileGroup);

    m_create = new QPushButton(QStringLiteral("Create Varnok map file..."), this);
    m_create->setDefault(true);
    auto* gpx = new QPushButton(QStringLiteral("Export lines as GPX..."), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    gpx->setAutoDefault(false);
    close->setAutoDefault(false);
    right->addWidget(m_create);
    right->addWidget(gpx);
    right->addWidget(close);
    right->addStretch();
    layout->addLayout(right);

    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnEditElement(); });
    // clicked comes only from the user, not from setChecked, so DataToControls does not trigger
    // this handler. Code that sets the box itself has to call ApplyClipEnabling, as OnInitDialog
    // does.
    connect(m_dontClip, &QCheckBox::clicked, this, [this] { OnDontClip(); });
    connect(m_neFlag, &QPushButton::clicked, this, [this] { OnClipNorthEastFromFlag(); });
    connect(m_swFlag, &QPushButton::clicked, this, [this] { OnClipSouthWestFromFlag(); });
    connect(change, &QPushButton::clicked, this, [this] { OnChangeOutputFile(); });
    connect(m_create, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(gpx, &QPushButton::clicked, this, [this] { OnExportLinesGpx(); });
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
}

// Finds a button by its exact caption, dots and leading "* " included, and returns null when none
// matches. Changing a caption therefore also changes what callers must pass.
QPushButton* CmapImport::Button(const char* caption) const
{
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == QString::fromLatin1(caption))
            return b;
    return nullptr;
}

// The rows are the only store of the elements, so this list is built anew on each call and later
// edits to the rows do not show in it.
std::vector<std::string> CmapImport::Elements() const
{
    std::vector<std::string> out;
    for (int i = 0; i < m_list->count(); ++i)
        out.push_back(EncodeCoreText(m_list->item(i)->text()));
    return out;
}

// Replaces all rows. It leaves the Create button and tableModified alone, so the caller has to
// update what it needs.
void CmapImport::SetElements(const std::vector<std::string>& elements)
{
    m_list->clear();
    for (const std::string& e : elements)
        m_list->addItem(DecodeCoreText(e));
}

void CmapImport::showEvent(QShowEvent* event)
{
    // Initialises on the first show only. Hiding and showing the dialog again keeps the survey
    // area and whatever is in the controls.
    if (!m_initialised)
        OnInitDialog();
    QDialog::showEvent(event);
}

void CmapImport::OnInitDialog()
{
    m_initialised = true;
    areaPoints.clear();
    areaNames.clear();
    // The controls must be filled first, because UpdateCreateButton reads the list and
    // ApplyClipEnabling reads the "Don't clip map" box, not the member.
    DataToControls();
    UpdateCreateButton();
    ApplyClipEnabling();
}

// Overwrites every option control from the members. Text typed since the last ControlsToData is
// lost, so handlers that call this read the controls first.
void CmapImport::DataToControls()
{
    ShowDouble(m_north, clipNorth);
    ShowDouble(m_south, clipSouth);
    ShowDouble(m_west, clipWest);
    ShowDouble(m_east, clipEast);
    m_file->setText(DecodeCoreText(mapFilePath));
    m_append->setChecked(appendToFile != 0);
    m_dontClip->setChecked(dontClip != 0);
    m_toLines->setChecked(polygonsToLines != 0);
}

bool CmapImport::ControlsToData()
{
    // The numbers go into locals first, so when one of the four does not parse, false is returned
    // and no member has changed, not even the file name or the check boxes.
    double n = clipNorth, s = clipSouth, w = clipWest, e = clipEast;
    if (!ReadDouble(m_north, n) || !ReadDouble(m_south, s) || !ReadDouble(m_west, w) || !ReadDouble(m_east, e))
        return false;
    clipNorth = n;
    clipSouth = s;
    clipWest = w;
    clipEast = e;
    mapFilePath = Text(m_file);
    appendToFile = m_append->isChecked() ? 1 : 0;
    dontClip = m_dontClip->isChecked() ? 1 : 0;
    polygonsToLines = m_toLines->isChecked() ? 1 : 0;
    return true;
}

void CmapImport::UpdateCreateButton() { m_create->setEnabled(m_list->count() > 0 || areaPoints.size() > 4); }

void CmapImport::ApplyClipEnabling()
{
    // The flag buttons need clipping to be on and at least one user flag to pick from; the four
    // edits need only the former.
    const bool on = !m_dontClip->isChecked();
    for (QLineEdit* e : {m_north, m_south, m_west, m_east})
        e->setEnabled(on);
    const bool flags = GetRouteDialogContext().HasUserFlags() != 0;
    m_neFlag->setEnabled(on && flags);
    m_swFlag->setEnabled(on && flags);
}

void CmapImport::OnDontClip()
{
    ControlsToData();
    ApplyClipEnabling();
}

void CmapImport::OnClipNorthEastFromFlag()
{
    double lon = 0, lat = 0;
    std::string name;
    int format = 0;
    // Reading the controls first keeps the user's other typed values, since DataToControls below
    // rewrites them all. A bad number or a cancelled flag choice leaves everything as it was.
    if (!ControlsToData() || !GetRouteDialogContext().EditUserFlag(&lon, &lat, &name, &format))
        return;
    // One flag sets one corner: its latitude is the north limit and its longitude the east limit.
    // The other corner comes from OnClipSouthWestFromFlag.
    clipNorth = lat;
    clipEast = lon;
    DataToControls();
}

void CmapImport::OnClipSouthWestFromFlag()
{
    double lon = 0, lat = 0;
    std::string name;
    int format = 0;
    if (!ControlsToData() || !GetRouteDialogContext().EditUserFlag(&lon, &lat, &name, &format))
        return;
    clipSouth = lat;
    clipWest = lon;
    DataToControls();
}

void CmapImport::OnAddUserMark()
{
    CAddUserMarkDlg dlg(this);
    dlg.unitLabel = UnitLabel();
    if (runDialog(dlg) != QDialog::Accepted)
        return;
    m_list->addItem(DecodeCoreText(
        FormatMarkElement(dlg.startLon, dlg.startLat, dlg.markSize * unitFactor, dlg.annotation)));
    tableModified = 1;
    UpdateCreateButton();
}

void CmapImport::OnAddUserLines()
{
    CRouteDialogContext& ctx = GetRouteDialogContext();
    // This is a copy of the shared settings, and v refers into it. Nothing is kept until
    // StoreRouteSettings after OK, so Cancel leaves the last route entry unchanged.
    RouteDialogSettings settings = ctx.GetRouteSettings();
    const RouteEntryValues& v = settings.newRoute;
    CUserLineDlg dlg(this);
    dlg.SetEntry(v);
    dlg.coordinateFormat = 0;
    dlg.unitLabel = UnitLabel();
    if (runDialog(dlg) != QDialog::Accepted)
        return;
    settings.newRoute = dlg.GetEntry();
    ctx.StoreRouteSettings(settings);
    // One entry can yield several rows, since the dialog may describe a set of lines.
    for (const std::string& e : MakeUserLineElements(settings.newRoute, unitFactor))
        m_list->addItem(DecodeCoreText(e));
    tableModified = 1;
    UpdateCreateButton();
}

void CmapImport::OnAddSurveyArea()
{
    // The area dialog works on copies, so a cancelled edit leaves the points and their names as
    // they were. Both are replaced together to keep them matching.
    std::vector<double> points = areaPoints;
    std::vector<std::string> names = areaNames;
    if (!GetMapContext().RunSurveyAreaDialog(points, names))
        return;
    areaPoints = points;
    areaNames = names;
    UpdateCreateButton();
}

void CmapImport::OnRemoveElement()
{
    const int row = m_list->currentRow();
    // A list can have a current row that is not selected, for instance after the selection was
    // cleared. Only a row the user sees as selected is removed.
    if (row < 0 || !m_list->item(row)->isSelected()) {
        AfxMessageBox("Nothing selected for removal", MB_OK);
        return;
    }
    // takeItem takes the item out of the list and hands over its ownership, so it has to be
    // deleted here.
    delete m_list->takeItem(row);
    tableModified = 1;
    UpdateCreateButton();
}

void CmapImport::OnRemoveAllElements()
{
    if (m_list->count() == 0)
        return;
    // "No" is the default button, so a stray Enter does not empty the list.
    if (AfxMessageBox("Are you sure to remove all elements from the list?",
                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    m_list->clear();
    tableModified = 1;
    UpdateCreateButton();
}

void CmapImport::OnImportFile()
{
    const int gis = IsGdalLoaded();
    const std::string filter =
        gis ? "Arcinfo shape files (*.shp)|*.shp|OGR GIS Formats (DXF,SHP,GPX, KML, GMT)|*.dxf;*.shp;*.gpx;*.kml|"
              "Geosoft polygon file (PLY)|*.ply|All files (OGR) (*.*)|*.*|"
            : "Arcinfo shape files (*.shp)|*.shp|All files (*.*)|*.*|";
    // Starts on the OGR entry with the GIS library and on shape files without it. The chooser then
    // changes index to the user's choice, and the loop body passes that value to ImportElementFor
    // for each file.
    int index = gis ? 2 : 1;
    for (const std::string& path : chooseOpenFiles("arcinfo.shp", filter, index)) {
        const std::string element = ImportElementFor(path, index, gis);
        // An empty element means the user has already been told about this file; the remaining
        // files are still tried.
        if (!element.empty())
            m_list->addItem(DecodeCoreText(element));
    }
    UpdateCreateButton();
}

void CmapImport::OnEditElement()
{
    const int row = m_list->currentRow();
    const std::string element = row >= 0 ? EncodeCoreText(m_list->item(row)->text()) : std::string();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Rows for imported files match neither prefix and cannot be edited.
    const bool isLine = element.rfind("Line:", 0) == 0, isMark = element.rfind("Mark:", 0) == 0;
    if (row < 0 || (!isLine && !isMark)) {
        AfxMessageBox("There is no element selected in the list, or selected element is not Mark or Line\n"
                      "Please select appropriate element to edit.",
                      MB_OK);
        return;
    }
    if (isLine) {
        LineElement l;
        int values = 0;
        ParseLineElement(element, l, &values);
        CUserLineDlg dlg(this);
        dlg.singleRouteOnly = 1;
        dlg.unitLabel = UnitLabel();
        // The row's values are used only when all four coordinates were read; otherwise the dialog
        // opens with its own defaults instead of a half-filled line.
        if (values >= 4) {
            dlg.startLon = l.lon1;
            dlg.startLat = l.lat1;
            dlg.endLon = l.lon2;
            dlg.endLat = l.lat2;
            dlg.annotation = l.name;
        }
        if (runDialog(dlg) != QDialog::Accepted)
            return;
        m_list->item(row)->setText(
            DecodeCoreText(FormatLineElement(dlg.startLon, dlg.startLat, dlg.endLon, dlg.endLat, dlg.annotation)));
    } else {
        MarkElement m;
        int values = 0;
        ParseMarkElement(element, m, &values);
        CAddUserMarkDlg dlg(this);
        dlg.unitLabel = UnitLabel();
        if (values >= 2) {
            dlg.startLon = m.lon;
            dlg.startLat = m.lat;
            // A mark with only its two coordinates is still editable and gets size 0; the third
            // value is the size.
            dlg.markSize = values >= 3 ? m.size : 0.0;
            dlg.annotation = m.annotation;
        }
        if (runDialog(dlg) != QDialog::Accepted)
            return;
        m_list->item(row)->setText(
            DecodeCoreText(FormatMarkElement(dlg.startLon, dlg.startLat, dlg.markSize, dlg.annotation)));
    }
    tableModified = 1;
}

void CmapImport::SaveElementTable()
{
    if (m_list->count() == 0 && areaPoints.empty()) {
        AfxMessageBox("There are no elements in the list.\nPlease add survey map elements or survey area before saving",
                      MB_OK);
        return;
    }
    // The clip limits are saved with the table, so they must parse before a file is chosen and
    // replaced.
    if (!ControlsToData())
        return;
    const std::string path = chooseSaveFile(std::string(), true);
    if (path.empty())
        return;
    CTextFile file;
    // The steps run in order and stop at the first failure. A failed Close counts as well, and
    // tableModified then stays set, so closing the dialog still warns about the unsaved table.
    if (!file.Open(path, CTextFile::modeReplace) ||
        !WriteElementTable(file, PlanClip{clipWest, clipSouth, clipEast, clipNorth}, Elements(), areaPoints,
                           areaNames) ||
        !file.Close()) {
        AfxMessageBox("Can not open output file. Please check file name and permissions.", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    tableModified = 0;
}

void CmapImport::LoadElementTable()
{
    const std::string path = chooseOpenFile();
    if (path.empty())
        return;
    CTextFile file;
    if (!file.Open(path, CTextFile::modeRead)) {
        AfxMessageBox("Can not open input file. Please check file name and permissions.", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // The reader starts from the present clip limits and rows and changes them in place. The area
    // points and names are passed as the members themselves, so there is no copy to go back to.
    PlanClip clip{clipWest, clipSouth, clipEast, clipNorth};
    std::vector<std::string> elements = Elements();
    ReadElementTable(file, clip, elements, areaPoints, areaNames);
    SetElements(elements);
    clipWest = clip.west;
    clipSouth = clip.south;
    clipEast = clip.east;
    clipNorth = clip.north;
    UpdateCreateButton();
    // Only the clip edits are refreshed. A full DataToControls would also reset the file name and
    // the check boxes to the members, losing what was typed there since the last ControlsToData.
    ShowDouble(m_north, clipNorth);
    ShowDouble(m_south, clipSouth);
    ShowDouble(m_west, clipWest);
    ShowDouble(m_east, clipEast);
}

void CmapImport::OnChangeOutputFile()
{
    if (!ControlsToData())
        return;
    // The overwrite question is asked only when the file would be replaced. appendToFile is
    // current, because ControlsToData has just read its box.
    const std::string path = chooseSaveFile(mapFilePath, !appendToFile);
    if (path.empty())
        return;
    mapFilePath = path;
    m_file->setText(DecodeCoreText(mapFilePath));
}

void CmapImport::OnOK()
{
    if (m_list->count() == 0 && areaPoints.empty())
        return;
    if (!ControlsToData())
        return;
    PlanCreateOptions options;
    options.clip = PlanClip{clipWest, clipSouth, clipEast, clipNorth};
    options.path = mapFilePath;
    options.append = appendToFile;
    options.dontClip = dontClip;
    options.polygonsToLines = polygonsToLines;
    // A long conversion runs behind its own progress window.
    const int written = CreatePlanFile(Elements(), areaPoints, areaNames, options);
    // Only a return of exactly 1 counts as a created file. The dialog stays open either way, so
    // the user can create more files; the flag only spares the question on closing.
    if (written == 1)
        mapFileCreated = 1;
}

void CmapImport::OnExportLinesGpx()
{
    const std::vector<std::string> elements = Elements();
    int lines = 0;
    // Counts the rows that start with "Line:". Marks and imported files do not count, so a list
    // with only those is turned away before the export dialog opens.
    for (const std::string& e : elements)
        lines += e.rfind("Line:", 0) == 0 ? 1 : 0;
    if (lines == 0) {
        AfxMessageBox("No survey lines are currently defined.\nPlease use \"Add line\" button or load\n"
                      "previously saved table",
                      MB_OK | MB_ICONINFORMATION);
        return;
    }
    CRouteDialogContext& ctx = GetRouteDialogContext();
    RouteDialogSettings settings = ctx.GetRouteSettings();
    CGPXExportDlg dlg(this);
    dlg.SetFrom(settings);
    if (runDialog(dlg) != QDialog::Accepted)
        return;
    // The export choices are stored as soon as the dialog is accepted, so they are remembered even
    // if a clip limit then fails to parse and nothing is exported.
    dlg.StoreInto(settings);
    ctx.StoreRouteSettings(settings);
    if (elements.empty() && areaPoints.empty())
        return;
    if (!ControlsToData())
        return;
    PlanCreateOptions options;
    // Only the clip settings matter for this export. The output path, append and polygon options
    // keep their defaults, since the GPX file name comes from the settings.
    options.clip = PlanClip{clipWest, clipSouth, clipEast, clipNorth};
    options.dontClip = dontClip;
    // The interval is converted to metres when the settings are in feet: 100 feet become 30.48
    // metres, while 100 metres stay 100.
    const double separation = settings.gpxInterval * (settings.feet ? 0.3048 : 1.0);
    ExportPlanLinesGpx(elements, options, settings.gpxFile, separation, settings.gpxAlternate, settings.gpxCounter);
}

void CmapImport::OnCancel()
{
    // Once a map file has been created the dialog closes without a question, even if the table has
    // changed since.
    if (!mapFileCreated) {
        const char* question = tableModified
                                   ? "You did not create any map file and did not save your table. Close anyway?"
                                   : "You did not create any map file. Close anyway?";
        if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
    }
    // The members take over the controls on closing too, so the caller can read the last limits
    // and options although the dialog ends as rejected. If a number does not parse, the members
    // keep their earlier values and the dialog still closes.
    ControlsToData();
    QDialog::reject();
}
