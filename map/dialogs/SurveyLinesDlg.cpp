/*
 * Shows the routes as an editable table with their drawing settings and carries out commands on
 * them. The table is a text view of the routes member: LoadData writes the set into the cells, and
 * SaveData empties the set and rebuilds it from the cells. Sorting, renumbering, import and
 * geometry changes work on the set, so they call SaveData before and LoadData after. Cell edits,
 * row removal and status changes work on the table and end with SaveData. Mixing up the two
 * directions overwrites the newer side with the older. The set therefore changes while the user
 * works, not only on OK.
 */
#include "map/dialogs/SurveyLinesDlg.h"

#include "display/controls/ColorBtn.h"
#include "platform/ui/DialogExchange.h"
#include "platform/ui/LineStyleCombo.h"
#include "display/controls/MyListCtrl.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "map/GpxExport.h"
#include "map/dialogs/GPXExportDlg.h"
#include "map/dialogs/RouteEntryDlgs.h"
#include "map/dialogs/RouteOperationDlgs.h"
#include "map/gis/GisLibrary.h"
#include "platform/NumberText.h"
#include "platform/TextFile.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

constexpr const char* ROUTE_TABLE_FILTER = "Varnok route table files (*.txt);;All files (*)";
// Offered in place of the plain table filter when the GIS library is loaded; ";;" separates the
// file types.
constexpr const char* ROUTE_GIS_FILTER = "Varnok route table files (*.txt);;"
                                         "OGR GIS Formats (DXF,SHP,GPX, KML, GMT) (*.dxf *.shp *.gpx *.kml);;"
                                         "All files (OGR) (*)";
constexpr const char* ROUTE_SAVE_FILTER = "Text files (*.txt);;All files (*)";
// Index 0, 1, 2 is also the order of m_colours, m_styles and m_widths: active, planned, done.
const char* const STATE_TITLES[3] = {"Active route", "Planned routes", "Completed routes"};

QString Q(const std::string& s) { return DecodeCoreText(s); }
std::string S(const QString& s) { return EncodeCoreText(s); }

// Returns the first run of characters without blanks or tabs, or an empty string when there is
// none. For " L12 north" b is 1 and e is 4, so three characters, "L12", are taken; with no blank
// after the word, substr runs to the end.
std::string FirstWord(const std::string& text)
{
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const std::size_t e = text.find_first_of(" \t", b);
    return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Returns the chosen path, or an empty string on Cancel, which the callers take as the signal to
// stop. The default suffix completes a name typed without one.
std::string ChooseFile(QWidget* parent, bool save, const std::string& start, const std::string& filter)
{
    QFileDialog dialog(parent, QString(), Q(start), QString::fromLatin1(filter.c_str()));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return S(dialog.selectedFiles().front());
}

} // namespace

CSurveyLinesDlg::CSurveyLinesDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Survey Routes"));
    // Sub-dialogs run through runDialog and route file paths come from the two choosers, so
    // replacing these members redirects that interaction without touching the commands.
    runDialog = [](QDialog& dialog) { return dialog.exec(); };
    chooseOpenFile = [this](const std::string& start, const std::string& filter) {
        return ChooseFile(this, false, start, filter);
    };
    chooseSaveFile = [this](const std::string& start, const std::string& filter) {
        return ChooseFile(this, true, start, filter);
    };

    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    m_list = new CMyListCtrl(this);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setMinimumSize(720, 280);
    left->addWidget(m_list);
    left->addWidget(new QLabel(QStringLiteral("Hint: Double-Click on the table to edit values"), this));
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(new QLabel(QStringLiteral("Lat/Lon Format:"), this));
    m_format = new QComboBox(this);
    m_format->addItems({QStringLiteral("Decimal degrees"), QStringLiteral("Deg minutes"),
                        QStringLiteral("Deg min seconds")});
    formatRow->addWidget(m_format);
    formatRow->addStretch();
    left->addLayout(formatRow);

    auto* looks = new QGroupBox(QStringLiteral("Appearance:"), this);
    auto* lg = new QGridLayout(looks);
    lg->addWidget(new QLabel(QStringLiteral("Style:"), looks), 0, 1);
    lg->addWidget(new QLabel(QStringLiteral("Line width:"), looks), 0, 2);
    for (int i = 0; i < 3; ++i) {
        m_colours[i] = new CColorBtn(QString::fromLatin1(" ") + QString::fromLatin1(STATE_TITLES[i]), looks);
        m_styles[i] = new CLineStyleCombo(looks);
        m_colours[i]->setMinimumWidth(170);
        m_widths[i] = new QSpinBox(looks);
        m_widths[i]->setRange(0, 100);
        lg->addWidget(m_colours[i], i + 1, 0);
        lg->addWidget(m_styles[i], i + 1, 1);
        lg->addWidget(m_widths[i], i + 1, 2);
        // A new width is stored at once and may change whether a style can be chosen. The guard is
        // needed because setValue in LoadData also emits valueChanged: SaveData would then rebuild
        // routes from table rows that have not been refreshed yet.
        connect(m_widths[i], &QSpinBox::valueChanged, this, [this] {
            if (initialised && !m_loading) {
                SaveData();
                UpdateStyleControls();
            }
        });
    }
    m_scale = new QCheckBox(QStringLiteral("Scale annotations"), looks);
    m_sizeM = new QLineEdit(looks);
    m_minPx = new QSpinBox(looks);
    m_maxPx = new QSpinBox(looks);
    m_minPx->setRange(1, 100);
    m_maxPx->setRange(1, 100);
    lg->addWidget(m_scale, 0, 4, 1, 2);
    lg->addWidget(new QLabel(QStringLiteral("Size, m"), looks), 1, 4);
    lg->addWidget(m_sizeM, 1, 5);
    lg->addWidget(new QLabel(QStringLiteral("Min size, pix:"), looks), 2, 4);
    lg->addWidget(m_minPx, 2, 5);
    lg->addWidget(new QLabel(QStringLiteral("Max size, pix:"), looks), 3, 4);
    lg->addWidget(m_maxPx, 3, 5);
    left->addWidget(looks);
    // clicked comes only from the user, so the setChecked in LoadData does not trigger it.
    connect(m_scale, &QCheckBox::clicked, this, &CSurveyLinesDlg::UpdateStyleControls);

    auto* right = new QVBoxLayout;
    const char* captions[10] = {"Add routes...",   "Remove...",      "Remove all",       "Save...",
                                "Load...",         "Sort routes...", "Change status...", "Advanced...",
                                "Export as GPX...", "Renumber for race track...."};
    // Entry i serves caption i. The place of "Save..." is null because OnSaveRoutes returns bool
    // and does not fit this pointer type; it is connected through a lambda after the loop.
    void (CSurveyLinesDlg::*handlers[10])() = {
        &CSurveyLinesDlg::OnAddRoutes,      &CSurveyLinesDlg::OnRemoveRoutes, &CSurveyLinesDlg::OnRemoveAllRoutes,
        nullptr,                            &CSurveyLinesDlg::ImportRoutes,   &CSurveyLinesDlg::OnSortRoutes,
        &CSurveyLinesDlg::OnChangeStatus,   &CSurveyLinesDlg::OnAdvancedSettings,
        &CSurveyLinesDlg::OnExportGpx,      &CSurveyLinesDlg::OnRaceTrack};
    for (int i = 0; i < 10; ++i) {
        m_buttons[i] = new QPushButton(QString::fromLatin1(captions[i]), this);
        // Keeps Enter in an edit field from pressing one of the command buttons.
        m_buttons[i]->setAutoDefault(false);
        right->addWidget(m_buttons[i]);
        if (handlers[i])
            connect(m_buttons[i], &QPushButton::clicked, this, handlers[i]);
    }
    connect(m_buttons[3], &QPushButton::clicked, this, [this] { OnSaveRoutes(); });
    right->addStretch();
    AddOkCancelButtons(this, right);

    top->addLayout(left, 1);
    top->addLayout(right);
    setLayout(top);

    connect(m_list, &CMyListCtrl::beginLabelEdit, this, &CSurveyLinesDlg::OnBeginEdit);
    connect(m_list, &CMyListCtrl::endLabelEdit, this, &CSurveyLinesDlg::OnEndEdit);
    // activated is emitted only for a choice by the user, so setting the index in OnInitDialog or
    // after a refused change does not call OnFormatChange again.
    connect(m_format, &QComboBox::activated, this, &CSurveyLinesDlg::OnFormatChange);
}

int CSurveyLinesDlg::Run(QDialog& dialog) { return runDialog(dialog); }

// The controls are loaded on the first showing only. Later showings keep the table as it is, so
// routes changed from outside in between would need a LoadData to appear.
void CSurveyLinesDlg::showEvent(QShowEvent* event)
{
    if (!initialised)
        OnInitDialog();
    QDialog::showEvent(event);
}

void CSurveyLinesDlg::OnInitDialog()
{
    const COLORREF colours[3] = {routes.activeColour, routes.plannedColour, routes.doneColour};
    for (int i = 0; i < 3; ++i) {
        m_colours[i]->m_color = colours[i];
        m_colours[i]->update();
    }
    m_format->setCurrentIndex(coordinateFormat >= 0 && coordinateFormat < 3 ? coordinateFormat : 0);
    // The columns must exist before widths and header labels can be given to them.
    m_list->setColumnCount(COLUMNS);
    const char* titles[COLUMNS] = {"Route", "Status", "%", "Lon1", "Lat1", "Lon2", "Lat2"};
    const int widths[COLUMNS] = {80, 80, 40, 120, 120, 120, 120};
    QStringList labels;
    for (int c = 0; c < COLUMNS; ++c) {
        labels << QString::fromLatin1(titles[c]);
        m_list->setColumnWidth(c, widths[c]);
    }
    m_list->setHorizontalHeaderLabels(labels);
    m_list->SetListColumns({COL_STATUS});
    m_list->SetListChoices({COL_STATUS, 0, 2}, {QString::fromLatin1(ROUTE_STATE_NAMES[0]),
                                                QString::fromLatin1(ROUTE_STATE_NAMES[1]),
                                                QString::fromLatin1(ROUTE_STATE_NAMES[2])});
    // Coverage cannot be typed in; within this dialog it is reset through OnChangeStatus.
    m_list->SetReadOnlyColumns({COL_COVERAGE});
    LoadData();
    // Set after LoadData, so signals raised while the first values go in are ignored.
    initialised = 1;
    UpdateStyleControls();
}

// --- data exchange

bool CSurveyLinesDlg::SaveData()
{
    // The annotation size is the one read here that can fail, so it comes first: on failure no
    // member has changed yet, and the false result tells the calling command to stop.
    double size = annotationSizeM;
    if (!ReadDouble(m_sizeM, 0.0, 100000.0, size))
        return false;
    annotationSizeM = size;
    routes.activeWidth = m_widths[0]->value();
    routes.plannedWidth = m_widths[1]->value();
    routes.doneWidth = m_widths[2]->value();
    routes.activeStyle = m_styles[0]->currentIndex();
    routes.plannedStyle = m_styles[1]->currentIndex();
    routes.doneStyle = m_styles[2]->currentIndex();
    scaleAnnotations = m_scale->isChecked() ? 1 : 0;
    annotationMinPx = m_minPx->value();
    annotationMaxPx = m_maxPx->value();
    // Replaces the whole route set with the rows of the table.
    ReadRouteList();
    return true;
}

// Copies the members into the controls and builds the table anew, dropping cell changes that
// SaveData has not stored. m_loading silences the width handlers meanwhile.
void CSurveyLinesDlg::LoadData()
{
    m_loading = true;
    m_widths[0]->setValue(routes.activeWidth);
    m_widths[1]->setValue(routes.plannedWidth);
    m_widths[2]->setValue(routes.doneWidth);
    // An index outside the range is pulled to the nearest end: 9 selects 5 and -1 selects 0. The
    // next SaveData stores that corrected index.
    m_styles[0]->setCurrentIndex(std::clamp(routes.activeStyle, 0, 5));
    m_styles[1]->setCurrentIndex(std::clamp(routes.plannedStyle, 0, 5));
    m_styles[2]->setCurrentIndex(std::clamp(routes.doneStyle, 0, 5));
    m_scale->setChecked(scaleAnnotations != 0);
    ShowDouble(m_sizeM, annotationSizeM);
    m_minPx->setValue(annotationMinPx);
    m_maxPx->setValue(annotationMaxPx);
    FillRouteList();
    m_loading = false;
}

std::string CSurveyLinesDlg::CoordinateText(double value) const { return FormatCoordinate(value, coordinateFormat); }

// Reads text by the current format, so the cells must have been written in that same format;
// OnFormatChange orders its steps to keep this true.
double CSurveyLinesDlg::CoordinateValue(const std::string& text) const
{
    return ParseCoordinateByMode(text, coordinateFormat);
}

void CSurveyLinesDlg::FillRouteList()
{
    // Going through zero rows discards the old items and the selection with them.
    m_list->setRowCount(0);
    m_list->setRowCount(routes.GetCount());
    int row = 0;
    // Rows follow the order of routesByName. A renamed route keeps its row until the next fill and
    // may then move, so row numbers must not be kept across a LoadData.
    for (const auto& [name, line] : routes.routesByName) {
        char coverage[64];
        // Rounded to a whole number: 79.6 appears as 80, and since ReadRouteList reads the cell,
        // 80 is also what goes back into the set.
        std::snprintf(coverage, sizeof coverage, "%.0lf", line.coverage);
        // A state outside 0 to 2 is shown with the first name, which keeps the index inside
        // ROUTE_STATE_NAMES.
        const int state = line.state >= 0 && line.state < 3 ? line.state : 0;
        const std::string cells[COLUMNS] = {name,
                                            ROUTE_STATE_NAMES[state],
                                            coverage,
                                            CoordinateText(line.startLon),
                                            CoordinateText(line.startLat),
                                            CoordinateText(line.endLon),
                                            CoordinateText(line.endLat)};
        for (int c = 0; c < COLUMNS; ++c) {
            auto* item = new QTableWidgetItem(Q(cells[c]));
            item->setTextAlignment(c >= COL_LON2 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
            // The table takes ownership of the item, so it is not deleted here.
            m_list->setItem(row, c, item);
        }
        ++row;
    }
}

void CSurveyLinesDlg::ReadRouteList()
{
    // The set is emptied and each route made from its cells alone. A new route field therefore
    // needs a column here, or it would be lost at each SaveData.
    routes.RemoveAll();
    for (int row = 0; row < m_list->rowCount(); ++row) {
        auto cell = [&](int c) {
            const QTableWidgetItem* item = m_list->item(row, c);
            return item ? S(item->text()) : std::string();
        };
        CSurveyLine line;
        // Stays planned if the status cell matches none of the three names.
        line.state = CSurveyLine::STATE_PLANNED;
        const std::string status = cell(COL_STATUS);
        for (int s = 0; s < 3; ++s)
            if (status == ROUTE_STATE_NAMES[s])
                line.state = s;
        line.startLon = CoordinateValue(cell(COL_LON1));
        line.startLat = CoordinateValue(cell(COL_LAT1));
        line.endLon = CoordinateValue(cell(COL_LON2));
        line.endLat = CoordinateValue(cell(COL_LAT2));
        line.coverage = AtofC(cell(COL_COVERAGE));
        routes.AddRouteLine(cell(COL_NAME), line);
    }
}

void CSurveyLinesDlg::UpdateStyleControls()
{
    // The size limits matter only with scaling on. The styles depend on the widths: a width of 1
    // leaves the list enabled, 2 turns it off.
    const bool scale = m_scale->isChecked();
    m_sizeM->setEnabled(scale);
    m_minPx->setEnabled(scale);
    m_maxPx->setEnabled(scale);
    for (int i = 0; i < 3; ++i)
        m_styles[i]->setEnabled(m_widths[i]->value() < 2); // wider pens are drawn solid
}

void CSurveyLinesDlg::OnFormatChange(int format)
{
    // SaveData has to run while coordinateFormat still names the old format, because the cells are
    // still written in it. Only then is the new format set and the table rewritten. If the save is
    // refused, the combo goes back to the old entry so that it agrees with the cells.
    if (format == coordinateFormat)
        return;
    if (!SaveData()) {
        m_format->setCurrentIndex(coordinateFormat);
        return;
    }
    coordinateFormat = format;
    LoadData();
}

// --- in-place editing

void CSurveyLinesDlg::OnBeginEdit(int, int column, const QString& text)
{
    // Remembers up to 99 characters of the name before the edit, so OnEndEdit can put it back and
    // tell a rename from an unchanged name.
    if (column == COL_NAME)
        editedOldName = S(text.left(99));
}

// Checks and tidies a finished cell edit, then stores the table. Until that SaveData, routes holds
// the state from before the edit, which is why RouteExists can be asked about a clash with another
// route.
void CSurveyLinesDlg::OnEndEdit(int row, int column, const QString& text, bool cancelled)
{
    if (cancelled)
        return;
    QTableWidgetItem* item = m_list->item(row, column);
    if (!item)
        return;
    if (column == COL_NAME) {
        const std::string name = FirstWord(S(text));
        if (name.empty()) {
            AfxMessageBox("Route cannot have empty name. Please use different name!", MB_ICONINFORMATION);
            item->setText(Q(editedOldName));
        } else if (name != editedOldName && routes.RouteExists(name)) {
            AfxMessageBox("Route \"" + name + "\" already exists. Please use different name!", MB_ICONINFORMATION);
            item->setText(Q(editedOldName));
        } else {
            item->setText(Q(name));
        }
    } else if (column == COL_STATUS) {
        // One route at most may be active, so making this row active turns the others back to
        // planned.
        if (S(text) == ROUTE_STATE_NAMES[CSurveyLine::STATE_ACTIVE])
            ClearOtherActiveRows(row);
    } else if (column >= COL_LON1 && column <= COL_LAT2) {
        // Parsed and written again in the current format, so the cell shows how the entry was
        // understood.
        item->setText(Q(CoordinateText(CoordinateValue(S(text)))));
    }
    SaveData();
    m_list->viewport()->update();
}

void CSurveyLinesDlg::ClearOtherActiveRows(int row)
{
    const QString active = QString::fromLatin1(ROUTE_STATE_NAMES[CSurveyLine::STATE_ACTIVE]);
    for (int r = 0; r < m_list->rowCount(); ++r) {
        QTableWidgetItem* item = m_list->item(r, COL_STATUS);
        // Compares cell text, since the new status is in the table and routes has not been rebuilt
        // yet.
        if (r != row && item && item->text() == active)
            item->setText(QString::fromLatin1(ROUTE_STATE_NAMES[CSurveyLine::STATE_PLANNED]));
    }
}

std::vector<int> CSurveyLinesDlg::SelectedRows() const
{
    // The set drops repeats and sorts, so callers get ascending row numbers; OnRemoveRoutes
    // depends on that order.
    std::set<int> rows;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
        rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

// --- commands

void CSurveyLinesDlg::OnAddRoutes()
{
    CUserLineDlg dlg(this);
    const RouteEntryValues& v = settings.newRoute;
    dlg.SetEntry(v);
    dlg.coordinateFormat = coordinateFormat;
    dlg.routeSet = &routes;
    dlg.unitLabel = settings.feet ? "f:" : "m:";
    RouteEntryValues entered;
    for (;;) {
        if (Run(dlg) != QDialog::Accepted)
            return;
        entered = dlg.GetEntry();
        // Stored before the check, so a refused entry is remembered as well and is offered the
        // next time.
        settings.newRoute = entered;
        const int result = AddEnteredRoutes(routes, entered, Factor());
        // The loop ends only when the routes were added. A bad latitude or a name clash brings a
        // message and another try; Cancel leaves the command above.
        if (result == ROUTE_ENTRY_ADDED)
            break;
        if (result == ROUTE_ENTRY_BAD_LATITUDE)
            AfxMessageBox("Latitudes must lie between -90 and 90 degrees.", MB_ICONINFORMATION);
        else
            AfxMessageBox("Duplicate route names. Please use different prefix or start number", MB_ICONINFORMATION);
        // the dialog runs again; its controls still hold what was typed
    }
    LoadData();
}

void CSurveyLinesDlg::OnRemoveRoutes()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    // Rows go from the bottom up, since removing one shifts those below it: with rows 2 and 5
    // selected, removing 2 first would turn row 5 into row 4.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        m_list->removeRow(*it);
    SaveData();
}

void CSurveyLinesDlg::OnRemoveAllRoutes()
{
    // The set is cleared directly and the table follows. A SaveData between the two calls would
    // bring the old rows back.
    routes.RemoveAll();
    LoadData();
}

bool CSurveyLinesDlg::OnSaveRoutes()
{
    // The result is true only once the file has been written and closed; OnChangeStatus uses it to
    // stop before any geometry is changed.
    if (!SaveData())
        return false;
    const std::string path = chooseSaveFile(routeFilePath, ROUTE_SAVE_FILTER);
    if (path.empty())
        return false;
    // Kept even if writing then fails, so the next chooser starts from this path.
    routeFilePath = path;
    CTextFile file;
    if (!file.Open(path, CTextFile::modeReplace)) {
        AfxMessageBox("Cannot output open route file", MB_ICONINFORMATION);
        return false;
    }
    const bool written = routes.WriteTable(file) == 0;
    // Close comes first in the condition so that it runs whether or not the write succeeded, and
    // its own failure counts too.
    if (!file.Close() || !written) {
        AfxMessageBox("Cannot write route file " + path + ". Please check the disk", MB_ICONINFORMATION);
        return false;
    }
    return true;
}

void CSurveyLinesDlg::ImportRoutes()
{
    // Stores the table before the import adds to routes, because the closing LoadData fills the
    // table from routes.
    if (!SaveData())
        return;
    const bool gis = IsGdalLoaded() != 0;
    const std::string path = chooseOpenFile(routeFilePath, gis ? ROUTE_GIS_FILTER : ROUTE_TABLE_FILTER);
    if (path.empty())
        return;
    routeFilePath = path;
    // The chooser does not say which filter was picked: with GIS on, only a
    // .txt file is taken for a route table.
    const bool table = !gis || QString::fromStdString(path).endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive);
    if (table) {
        CTextFile file;
        if (!file.Open(path, CTextFile::modeRead)) {
            AfxMessageBox("Cannot open route file", MB_ICONINFORMATION);
            return;
        }
        std::vector<std::string> taken;
        if (routes.ReadTableFile(file, taken) > 0)
            AfxMessageBox("Duplicate route names were detected!", MB_ICONINFORMATION);
        file.Close();
    }
    std::vector<double> segments;
    int dropped = 0;
    GisReadReport read;
    if (gis && ImportGisRoutes(path, segments, &dropped, &read) == 0) {
        // An incomplete read is reported, but the lines that did arrive are still added.
        if (!read.whole)
            AfxMessageBox(path + "\n" + read.ShortText("features"), MB_ICONEXCLAMATION);
        std::vector<std::vector<double>> lines;
        // Each line takes four consecutive numbers, and a shorter remainder is ignored. With 10
        // numbers, i = 0 and i = 4 give two lines, and i = 8 stops because 12 exceeds 10.
        for (std::size_t i = 0; i + 4 <= segments.size(); i += 4)
            lines.emplace_back(segments.begin() + i, segments.begin() + i + 4);
        std::vector<std::string> taken;
        if (routes.AddRoutesFromVectors(lines, taken) > 0)
            AfxMessageBox("Duplicate route names were detected!", MB_ICONINFORMATION);
        if (dropped > 0)
            AfxMessageBox("Lines with a point off the globe, left out of the routes: " + std::to_string(dropped),
                          MB_ICONINFORMATION);
    }
    LoadData();
}

void CSurveyLinesDlg::OnSortRoutes()
{
    if (!SaveData())
        return;
    CSortSurveyRoutes dlg(this);
    // The base route comes back as a name, which identifies it for SortRoutes without relying on a
    // position in this list.
    for (const auto& [name, line] : routes.routesByName)
        dlg.routeNames.push_back(name);
    if (Run(dlg) != QDialog::Accepted)
        return;
    routes.SortRoutes(dlg.baseName, dlg.inversePerpendicular, dlg.inverseParallel, dlg.prefix, dlg.addTo);
    LoadData();
}

void CSurveyLinesDlg::OnRaceTrack()
{
    AfxMessageBox("ATTENTION!\n\nRoutes should be sorted BEFORE re-numbering for race track!.", MB_ICONINFORMATION);
    if (!SaveData())
        return;
    CRaceTrackDlg dlg(this);
    // The last skip and prefix are offered again and replaced only after OK.
    dlg.skip = settings.raceTrackSkip;
    dlg.prefix = settings.raceTrackPrefix;
    if (Run(dlg) != QDialog::Accepted)
        return;
    settings.raceTrackSkip = dlg.skip;
    settings.raceTrackPrefix = dlg.prefix;
    routes.RenumberForRaceTrack(dlg.skip, dlg.prefix);
    LoadData();
}

void CSurveyLinesDlg::OnAdvancedSettings()
{
    // Only a notice: the dialog opens anyway, and crossTrackFeatures tells it whether the
    // indicator is there.
    if (!hasCrossTrack)
        AfxMessageBox("Some of the advanced features are only awailable if cross track indicator is added to the "
                      "survey.\nPlease add cross track via map window menu and try again",
                      MB_ICONINFORMATION);
    if (!SaveData())
        return;
    const double factor = Factor();
    CAdvancedLinesDlg dlg(this);
    dlg.crossTrackFeatures = hasCrossTrack ? 1 : 0;
    dlg.unitLabel = settings.feet ? "f:" : "m";
    dlg.startLoggingOnActivation = routes.startLoggingOnActivation;
    dlg.markDoneByCrossTrack = routes.markDoneByCrossTrack;
    dlg.acceptanceLimit = routes.acceptanceLimit;
    dlg.noDoneReactivation = routes.noDoneReactivation;
    // The division here and the multiplication after OK must use the same factor. With a factor of
    // 0.5, a stored radius of 10 is shown as 20, and an unchanged 20 comes back as 10.
    dlg.activationRadius = routes.activationRadius / factor;
    dlg.manualDeactivationOnly = routes.manualDeactivationOnly;
    dlg.useMouseButtons45 = useMouseButtons45;
    if (Run(dlg) != QDialog::Accepted)
        return;
    routes.startLoggingOnActivation = dlg.startLoggingOnActivation;
    routes.markDoneByCrossTrack = dlg.markDoneByCrossTrack;
    routes.acceptanceLimit = dlg.acceptanceLimit;
    routes.noDoneReactivation = dlg.noDoneReactivation;
    routes.activationRadius = dlg.activationRadius * factor;
    routes.manualDeactivationOnly = dlg.manualDeactivationOnly;
    useMouseButtons45 = dlg.useMouseButtons45;
}

void CSurveyLinesDlg::OnChangeStatus()
{
    std::vector<int> rows = SelectedRows();
    const bool all = rows.empty();
    // With nothing selected the user is asked whether to take all rows. "No" is the default
    // button, and any answer but Yes ends the command.
    if (all) {
        if (AfxMessageBox("No routes selected for operationPress\"Yes\" to apply to all routes or \"No\" to cancel",
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        for (int r = 0; r < m_list->rowCount(); ++r)
            rows.push_back(r);
    }
    CRouteTransformsDlg chooser(this);
    if (Run(chooser) != QDialog::Accepted)
        return;
    const int operation = chooser.operation;

    // Status, completion and direction are changed in the cells themselves, so this branch works
    // by row number, ends with SaveData and does not offer to save a file first.
    if (operation == CRouteTransformsDlg::OP_STATUS) {
        CChangeLines dlg(this);
        if (Run(dlg) != QDialog::Accepted)
            return;
        if (!dlg.reverse && !dlg.newStatus && !dlg.resetCompletion)
            return;
        for (int r : rows) {
            auto cell = [&](int c) {
                // A missing cell is created so that the text calls below have an item to work on.
                if (!m_list->item(r, c))
                    m_list->setItem(r, c, new QTableWidgetItem);
                return m_list->item(r, c);
            };
            // 1 sets planned and 2 sets done; 0 leaves the status as it is.
            if (dlg.newStatus == 1)
                cell(COL_STATUS)->setText(QString::fromLatin1(ROUTE_STATE_NAMES[CSurveyLine::STATE_PLANNED]));
            else if (dlg.newStatus == 2)
                cell(COL_STATUS)->setText(QString::fromLatin1(ROUTE_STATE_NAMES[CSurveyLine::STATE_DONE]));
            if (dlg.resetCompletion)
                cell(COL_COVERAGE)->setText(QStringLiteral("0"));
            if (dlg.reverse) {
                // Swaps start and end. Column c + 2 holds the matching end coordinate, because
                // Lon1, Lat1, Lon2 and Lat2 stand side by side; this breaks if the columns are
                // reordered.
                for (int c : {COL_LON1, COL_LAT1}) {
                    const QString a = cell(c)->text();
                    cell(c)->setText(cell(c + 2)->text());
                    cell(c + 2)->setText(a);
                }
            }
        }
        SaveData();
        return;
    }

    // With saving asked for, a cancelled file chooser or a failed write abandons the operation, so
    // the geometry is not changed without the copy.
    if (chooser.saveBefore && !OnSaveRoutes())
        return;
    // Names are gathered, not rows, because they still identify the routes after SaveData has
    // rebuilt the set. When the user agreed to all routes, the selection stays empty.
    CSurveyLines::Selection selection;
    if (!all)
        for (int r : rows)
            if (const QTableWidgetItem* item = m_list->item(r, COL_NAME))
                selection.push_back(S(item->text()));
    const double factor = Factor();
    switch (operation) {
    case CRouteTransformsDlg::OP_RELATIVE: {
        CRouteRelTranslateDlg dlg(this);
        dlg.feet = settings.feet;
        // SaveData runs only after OK and must come before the change, which works on routes; the
        // LoadData after the switch then shows the result. The other three cases keep the same
        // order.
        if (Run(dlg) != QDialog::Accepted || !SaveData())
            return;
        // Entered lengths are scaled by the factor, while the direction is passed on as the combo
        // index.
        routes.TranslateRoutes(dlg.along * factor, dlg.across * factor, dlg.direction, selection);
        break;
    }
    case CRouteTransformsDlg::OP_ABSOLUTE: {
        CRouteAbsTranslateDlg dlg(this);
        dlg.feet = settings.feet;
        if (Run(dlg) != QDialog::Accepted || !SaveData())
            return;
        routes.MoveRoutes(dlg.east * factor, dlg.north * factor, selection);
        break;
    }
    case CRouteTransformsDlg::OP_LENGTH: {
        CRouteLengthDlg dlg(this);
        dlg.feet = settings.feet;
        if (Run(dlg) != QDialog::Accepted || !SaveData())
            return;
        routes.ChangeRouteLength(dlg.amount * factor, dlg.endChoice, selection);
        break;
    }
    case CRouteTransformsDlg::OP_TRIM: {
        CRouteTrimDlg dlg(this);
        if (Run(dlg) != QDialog::Accepted || !SaveData())
            return;
        // The trim points are coordinates, not lengths, so no factor is applied.
        routes.TrimRoutes(dlg.firstLon, dlg.firstLat, dlg.secondLon, dlg.secondLat, dlg.side, selection);
        break;
    }
    default: return;
    }
    LoadData();
}

void CSurveyLinesDlg::OnExportGpx()
{
    if (m_list->rowCount() == 0) {
        AfxMessageBox("There are no routes to export. Stop.", MB_ICONINFORMATION);
        return;
    }
    CGPXExportDlg dlg(this);
    dlg.SetFrom(settings);
    if (Run(dlg) != QDialog::Accepted)
        return;
    // Stored before SaveData can refuse, so the export choices are kept even if the export does
    // not take place.
    dlg.StoreInto(settings);
    if (!SaveData())
        return;
    // The wait cursor needs a running QGuiApplication. Qt stacks override cursors, so the same
    // flag guards setting and restoring to keep the two paired.
    const bool cursor = qGuiApp != nullptr;
    if (cursor)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ExportRoutesToGpx(routes, dlg.gpxFilePath, dlg.pointSeparation * Factor(), dlg.alternateDirection,
                      dlg.routesPerDirection);
    if (cursor)
        QGuiApplication::restoreOverrideCursor();
}

void CSurveyLinesDlg::accept()
{
    // If a value is refused the dialog stays open. SaveData does not cover the colours: they live
    // in the buttons and reach routes only here, unlike widths and styles.
    if (!SaveData())
        return;
    routes.activeColour = m_colours[0]->m_color;
    routes.plannedColour = m_colours[1]->m_color;
    routes.doneColour = m_colours[2]->m_color;
    coordinateFormat = m_format->currentIndex();
    QDialog::accept();
}
