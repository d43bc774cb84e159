/*
 * Lets the operator view, rename, move, load, save and export the user flags, and offers one
 * selected flag to a caller. The dialog carries a flag list of its own: RunFlagsDialog() copies
 * the program's flags and settings into it, runs it, and copies both back on OK, so Cancel leaves
 * the program's list as it was. Most commands first take over the controls with FromControls(),
 * then change the list and rebuild the table with FillList(), in which row i is flag i. File,
 * colour, font and edit prompts sit in small Choose, Ask and Edit methods that report whether the
 * operator confirmed.
 */
#include "app/dialogs/UserFlagsDlg.h"

#include "app/survey/SurveyAccessors.h"
#include "app/VarnokApp.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/DisplayArray.h"
#include "display/SlotWnd.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "platform/NumberText.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace {

// The number is a Windows COLORREF, with red in the lowest byte: 255 is pure red, 65280 pure green
// and 16711680 pure blue. ToColorRef() is the inverse.
QColor FromColorRef(int c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
int ToColorRef(const QColor& c) { return c.red() + 256 * c.green() + 65536 * c.blue(); }

void TellNotSaved(const std::string& path)
{
    AfxMessageBox("Can not save flags into file " + path +
                      ". Please check path, permissions to write into file and free disk space",
                  MB_ICONERROR);
}

} // namespace

// ---------------------------------------------------------------- CAppendInputFlagsDlg

CAppendInputFlagsDlg::CAppendInputFlagsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Append Flags");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Existing Flag set is not empty.", this));
    layout->addWidget(new QLabel("What do you want to do?", this));
    m_appendButton = new QRadioButton("Append new flags to exsiting set.", this);
    m_replaceButton = new QRadioButton("Delete all flags and load new from the file.", this);
    layout->addWidget(m_appendButton);
    layout->addWidget(m_replaceButton);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // clicked() comes from the operator and not from setChecked(), so ToControls() can set the
    // buttons without changing m_append.
    connect(m_appendButton, &QRadioButton::clicked, this, [this] { m_append = 1; });
    connect(m_replaceButton, &QRadioButton::clicked, this, [this] { m_append = 0; });
}

// Call after setting m_append and before exec(), otherwise neither button shows the current
// choice.
void CAppendInputFlagsDlg::ToControls()
{
    m_appendButton->setChecked(m_append != 0);
    m_replaceButton->setChecked(m_append == 0);
}

// ---------------------------------------------------------------- CEditOneFlag

CEditOneFlag::CEditOneFlag(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Edit flag");
    auto* form = new QFormLayout(this);
    m_nameEdit = new QLineEdit(this);
    // Counts characters, while the stored name is counted in bytes; OnEdit() therefore cuts the
    // encoded name again.
    m_nameEdit->setMaxLength(99);
    m_lonEdit = new QLineEdit(this);
    m_latEdit = new QLineEdit(this);
    form->addRow("Flag:", m_nameEdit);
    form->addRow("Longitude:", m_lonEdit);
    form->addRow("Latitude:", m_latEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CEditOneFlag::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CEditOneFlag::ToControls()
{
    m_nameEdit->setText(DecodeCoreText(m_name));
    m_lonEdit->setText(DecodeCoreText(m_longitude));
    m_latEdit->setText(DecodeCoreText(m_latitude));
}

// Runs from accept() alone, so after Cancel the members still hold the texts the dialog was opened
// with.
void CEditOneFlag::FromControls()
{
    m_name = EncodeCoreText(m_nameEdit->text());
    m_longitude = EncodeCoreText(m_lonEdit->text());
    m_latitude = EncodeCoreText(m_latEdit->text());
}

void CEditOneFlag::accept()
{
    FromControls();
    QDialog::accept();
}

// ---------------------------------------------------------------- CUserFlagsDlg

CUserFlagsDlg::CUserFlagsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("User Flags");
    auto* grid = new QGridLayout(this);
    m_list = new QTableWidget(this);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked);
    grid->addWidget(m_list, 0, 0, 1, 6);
    grid->addWidget(new QLabel("** Left click on the flag name to edit", this), 1, 0, 1, 6);

    // Makes a button whose object name is its text and ties it to a member function. "Save..." and
    // the "..." beside the file name both run OnSave().
    auto button = [this](const char* text, void (CUserFlagsDlg::*slot)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(text);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    grid->addWidget(button("Save...", &CUserFlagsDlg::OnSave), 2, 0);
    grid->addWidget(button("Load...", &CUserFlagsDlg::OnLoad), 2, 1);
    grid->addWidget(button("Remove", &CUserFlagsDlg::OnRemove), 2, 2);
    grid->addWidget(button("Remove all", &CUserFlagsDlg::OnRemoveAll), 2, 3);
    grid->addWidget(button("Edit...", &CUserFlagsDlg::OnEdit), 2, 4);
    grid->addWidget(button("Export flags...", &CUserFlagsDlg::OnExport), 2, 5);
    grid->addWidget(button("Color:", &CUserFlagsDlg::OnColour), 3, 0);
    m_colourBox = new QLabel(this);
    m_colourBox->setAutoFillBackground(true);
    m_colourBox->setMinimumWidth(40);
    grid->addWidget(m_colourBox, 3, 1);
    grid->addWidget(new QLabel("Format:", this), 3, 2);
    m_formatBox = new QComboBox(this);
    m_formatBox->addItems({"Decimal degrees", "Decimal degrees & minutes", "Decimal degrees, minutes & seconds"});
    grid->addWidget(m_formatBox, 3, 3);
    m_plotBox = new QCheckBox("Plot flag ID", this);
    grid->addWidget(m_plotBox, 3, 4);
    grid->addWidget(button("Flag ID font...", &CUserFlagsDlg::OnFlagFont), 3, 5);
    grid->addWidget(new QLabel("File name:", this), 4, 0);
    m_fileEdit = new QLineEdit(this);
    grid->addWidget(m_fileEdit, 4, 1, 1, 4);
    grid->addWidget(button("...", &CUserFlagsDlg::OnSave), 4, 5);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, 5, 0, 1, 6);
    connect(buttons, &QDialogButtonBox::accepted, this, &CUserFlagsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after addItems(), which already makes the first entry current, so building the box
    // does not trigger a refill.
    connect(m_formatBox, &QComboBox::currentIndexChanged, this, [this] { OnFormatChanged(); });
    connect(m_list, &QTableWidget::cellChanged, this, &CUserFlagsDlg::OnNameEdited);
}

// 1 is FISH and 2 is MAP; 0 and any other value read as GPS.
void CUserFlagsDlg::GetKindText(std::string& text, int kind) const
{
    text = kind == 1 ? "FISH" : kind == 2 ? "MAP" : "GPS";
}

// Modes 1 and 2 go to FormatCoordinate(); any other mode gives decimal degrees with six places, so
// 12.5 becomes "12.500000". ParseByMode() takes the same m_format, so text must be read back in
// the mode it was written in.
std::string CUserFlagsDlg::FormatByMode(double value) const
{
    return m_format == 1 || m_format == 2 ? FormatCoordinate(value, m_format) : FormatFixed(value, 6);
}

double CUserFlagsDlg::ParseByMode(const std::string& text) const { return ParseCoordinateByMode(text, m_format); }

// Must run after the settings and flags have been copied in and before exec(), since the
// constructor builds empty controls.
void CUserFlagsDlg::InitDialog()
{
    static const char* const columns[] = {"Flag", "Type", "Longitude", "Latitude", "Date", "Time",
                                          "Line", "CH1",  "CH2",       "CH3",      "CH4"};
    m_list->setColumnCount(11);
    for (int c = 0; c < 11; ++c) {
        auto* header = new QTableWidgetItem(columns[c]);
        header->setTextAlignment(c < 4 ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
        m_list->setHorizontalHeaderItem(c, header);
        m_list->setColumnWidth(c, c == 2 || c == 3 ? 120 : 100);
    }
    ShowColour();
    // Without the block, setting the index would run OnFormatChanged() and fill the table once
    // more than needed. The clamp guards against a stored format outside the list: 7 selects entry
    // 2.
    m_formatBox->blockSignals(true);
    m_formatBox->setCurrentIndex(std::clamp(m_format, 0, 2));
    m_formatBox->blockSignals(false);
    m_plotBox->setChecked(m_plotFlagId != 0);
    m_fileEdit->setText(DecodeCoreText(m_fileName));
    FillList();
}

// Rebuilds the whole table from the flag list, so call it after each change to the list. The
// selection is lost and row 0 is selected again.
void CUserFlagsDlg::FillList()
{
    // Putting items into the table raises cellChanged; the mark makes OnNameEdited() ignore those,
    // so only edits by the operator rename a flag.
    m_filling = true;
    m_list->clearContents();
    m_list->setRowCount(GetCount());
    for (int i = 0; i < GetCount(); ++i) {
        const UserFlag& f = *GetAt(i);
        std::string kind;
        GetKindText(kind, f.kind);
        // Seven fixed cells, then one per channel value. The header set in InitDialog() has eleven
        // columns, leaving four for the channels. A line of -1 is shown as "No line".
        std::vector<std::string> cells = {f.name,
                                          kind,
                                          FormatByMode(f.longitude),
                                          FormatByMode(f.latitude),
                                          f.dateText,
                                          f.timeText,
                                          f.line == -1 ? std::string("No line") : std::to_string(f.line)};
        for (int k = 0; k < GetValuesPerFlag(); ++k)
            cells.push_back(FormatFixed(f.values[k], 2));
        for (std::size_t c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(DecodeCoreText(cells[c]));
            // Only the name can be edited in place; the other cells lose the editable flag.
            // Positions are changed through OnEdit().
            if (c != 0)
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            if (c < 4)
                item->setTextAlignment(Qt::AlignCenter);
            m_list->setItem(i, static_cast<int>(c), item);
        }
    }
    // With flags present one row is thus selected from the start, so OK without a click chooses
    // the first flag in accept().
    if (GetCount() > 0)
        m_list->selectRow(0);
    m_filling = false;
}

void CUserFlagsDlg::OnNameEdited(int row, int column)
{
    if (m_filling || column != 0)
        return;
    std::string name = EncodeCoreText(m_list->item(row, 0)->text());
    // Counted in encoded bytes: a name of 99 stays whole, one of 100 is cut to 90.
    if (name.size() >= 100)
        name.resize(90);
    SetName(row, name);
    m_filling = true;
    // Shows the name as the list now holds it, which may be shorter than what was typed. m_filling
    // stops this setText() from calling the method again.
    m_list->item(row, 0)->setText(DecodeCoreText(GetAt(row)->name));
    m_filling = false;
}

// Colour and append mode are not read here, as their commands set the members at once.
void CUserFlagsDlg::FromControls()
{
    m_format = m_formatBox->currentIndex();
    m_plotFlagId = m_plotBox->isChecked() ? 1 : 0;
    m_fileName = EncodeCoreText(m_fileEdit->text());
}

void CUserFlagsDlg::ShowColour()
{
    QPalette p = m_colourBox->palette();
    p.setColor(QPalette::Window, FromColorRef(m_flagColour));
    m_colourBox->setPalette(p);
}

void CUserFlagsDlg::OnSave()
{
    FromControls();
    std::string path = m_fileName;
    // ChooseSavePath() needs the variable, but a plain save has no use for the filter index.
    int filter = 0;
    if (!ChooseSavePath(path, false, filter))
        return;
    m_fileName = path;
    if (SaveText(path.c_str(), 0, m_rememberPaths) == -1)
        TellNotSaved(path);
    // The edit shows the path the flag list reports after the attempt, not simply the one picked.
    m_fileName = GetPath();
    m_fileEdit->setText(DecodeCoreText(m_fileName));
}

void CUserFlagsDlg::OnLoad()
{
    FromControls();
    std::string path = m_fileName;
    if (!ChooseOpenPath(path))
        return;
    // The question is asked only when there are flags to keep or drop. Cancel there ends the load
    // before anything changes, and the answer is remembered in m_appendMode for the next time.
    if (GetCount() > 0) {
        int append = m_appendMode;
        if (AskAppend(append) != IDOK)
            return;
        m_appendMode = append;
    }
    LoadText(path, m_appendMode, m_rememberPaths);
    m_fileName = path;
    m_fileEdit->setText(DecodeCoreText(m_fileName));
    FillList();
}

void CUserFlagsDlg::OnRemove()
{
    // The set puts the selected rows in ascending order without repeats, whatever order the
    // selection was made in. Row numbers serve directly as flag indices.
    std::set<int> rows;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
        rows.insert(index.row());
    if (rows.empty())
        return;
    const std::vector<int> indices(rows.begin(), rows.end());
    RemoveIndices(static_cast<int>(indices.size()), indices.data());
    FillList();
}

void CUserFlagsDlg::OnRemoveAll()
{
    Clear();
    FillList();
}

void CUserFlagsDlg::OnEdit()
{
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const int row = rows.first().row();
    const UserFlag* f = GetAt(row);
    if (!f)
        return;
    // Takes over the current format before the texts are made. m_format must then stay the same
    // until ParseByMode() reads them back, or the numbers would be taken in the wrong notation.
    FromControls();
    std::string name = f->name, lon = FormatByMode(f->longitude), lat = FormatByMode(f->latitude);
    if (EditFlagTexts(name, lon, lat) != IDOK)
        return;
    SetPosition(row, ParseByMode(lon), ParseByMode(lat));
    // At most 99 bytes are kept, the same longest name that OnNameEdited() leaves whole.
    SetName(row, name.substr(0, 99));
    FillList();
}

void CUserFlagsDlg::OnColour()
{
    int colour = 0;
    if (!ChooseColour(colour))
        return;
    m_flagColour = colour;
    ShowColour();
}

void CUserFlagsDlg::OnFlagFont()
{
    // Works on a copy, so a cancelled font dialog leaves the label font as it was.
    FlagLabelFont font = LabelFont();
    if (ChooseFont(font))
        LabelFont() = font;
}

void CUserFlagsDlg::OnFormatChanged()
{
    // m_format has to change first, because FillList() writes the coordinates by it.
    m_format = m_formatBox->currentIndex();
    FillList();
}

void CUserFlagsDlg::OnExport()
{
    FromControls();
    std::string path;
    int filter = 0;
    if (!ChooseSavePath(path, true, filter))
        return;
    // The index comes from the filter list in ChooseSavePath(): 0 is the text table, written in
    // the current coordinate format, and 1 the points file.
    if (filter == 0) {
        if (ExportTable(path, m_format) == -1) {
            AfxMessageBox("Can not export flags into file. Please check path and permissions to write into file",
                          MB_ICONERROR);
        } else if (AfxMessageBox("Show exported file in notepad?", MB_YESNO | MB_ICONQUESTION) == IDYES) {
            // The desktop's editor, given the file itself: no command line is built.
            ShowFileWithDesktop(path, "text editor");
        }
    } else if (filter == 1) {
        if (ExportPoints(path) == -1)
            AfxMessageBox("Can not export stelvic points into file. Please check path and permissions to write "
                          "into file",
                          MB_ICONERROR);
    }
}

void CUserFlagsDlg::accept()
{
    FromControls();
    // Cleared on each OK, since an earlier one may have been refused below and left a flag chosen
    // that is no longer selected.
    m_chosen = 0;
    m_chosenLongitude = 0.0;
    m_chosenLatitude = 0.0;
    m_chosenName.clear();
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (!rows.isEmpty()) {
        if (const UserFlag* f = GetAt(rows.first().row())) {
            m_chosen = 1;
            m_chosenLongitude = f->longitude;
            m_chosenLatitude = f->latitude;
            m_chosenName = f->name;
        }
    }
    // Applies when the dialog was opened because the survey closes: with unsaved flags OK is
    // refused until they are saved or removed. Cancel still works.
    if (m_surveyClosing && GetCount() > 0 && !IsSaved()) {
        AfxMessageBox("Survey is being closed and flags are not saved.\nPlease save flags first using \"Save\" "
                      "button.",
                      MB_ICONINFORMATION);
        return;
    }
    // A list that could not be written stays open with its flags, for
    // another file or once there is room.
    if (!GetPath().empty() && SaveText(nullptr, 0, 0) == -1) {
        TellNotSaved(GetPath());
        return;
    }
    QDialog::accept();
}

bool CUserFlagsDlg::ChooseSavePath(std::string& path, bool exporting, int& filterIndex)
{
    const QString filters = exporting ? "Text files (*.txt);;Stelvic points (*.pt);;All files (*.*)" : QString();
    QString selected;
    QFileDialog dialog(this, QString(), DecodeCoreText(path), filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (exporting)
        dialog.setDefaultSuffix("txt");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = EncodeCoreText(dialog.selectedFiles().first());
    // The chosen filter's place in the list, so "Stelvic points (*.pt)" gives 1. A filter that is
    // not found gives -1, which max() turns into 0. A plain save has no filters and reports 0.
    filterIndex = exporting ? std::max(0, static_cast<int>(filters.split(";;").indexOf(dialog.selectedNameFilter())))
                            : 0;
    return true;
}

bool CUserFlagsDlg::ChooseOpenPath(std::string& path)
{
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), DecodeCoreText(path));
    if (chosen.isEmpty())
        return false;
    path = EncodeCoreText(chosen);
    return true;
}

bool CUserFlagsDlg::ChooseColour(int& colour)
{
    const QColor c = QColorDialog::getColor(Qt::black, this);
    // Qt returns an invalid colour on Cancel; colour is then left as it came in.
    if (!c.isValid())
        return false;
    colour = ToColorRef(c);
    return true;
}

bool CUserFlagsDlg::ChooseFont(FlagLabelFont& font)
{
    QFont initial(QString::fromStdString(font.strFace));
    // nPointSize is in tenths of a point: 120 is 12 points.
    initial.setPointSizeF(font.nPointSize / 10.0);
    // Keeps a stored weight inside the range Qt accepts for fonts, 100 to 900.
    initial.setWeight(static_cast<QFont::Weight>(std::clamp(font.nWeight, 100, 900)));
    initial.setItalic(font.bItalic != 0);
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, initial, this);
    if (!ok)
        return false;
    // 31 bytes, as a Windows LOGFONT face name has 32 places including the closing zero.
    font.strFace = chosen.family().toStdString().substr(0, 31);
    font.nPointSize = static_cast<int>(chosen.pointSizeF() * 10.0 + 0.5);
    // Height in pixels, negative as Windows uses it for the character height. At 96 dpi, 12 points
    // give 12 * 96 / 72 = 16, so -16; the 0.5 rounds to the nearest pixel.
    font.nHeight = -static_cast<int>(chosen.pointSizeF() * logicalDpiY() / 72.0 + 0.5);
    font.nWeight = chosen.weight();
    font.bItalic = chosen.italic() ? 1 : 0;
    return true;
}

// append supplies the button checked at first and is written only on OK.
int CUserFlagsDlg::AskAppend(int& append)
{
    CAppendInputFlagsDlg dialog(this);
    dialog.m_append = append;
    dialog.ToControls();
    if (dialog.exec() != QDialog::Accepted)
        return IDCANCEL;
    append = dialog.m_append;
    return IDOK;
}

// The three texts go in and out as they are; the caller formats and parses them. They change only
// on OK.
int CUserFlagsDlg::EditFlagTexts(std::string& name, std::string& longitude, std::string& latitude)
{
    CEditOneFlag dialog(this);
    dialog.m_name = name;
    dialog.m_longitude = longitude;
    dialog.m_latitude = latitude;
    dialog.ToControls();
    if (dialog.exec() != QDialog::Accepted)
        return IDCANCEL;
    name = dialog.m_name;
    longitude = dialog.m_longitude;
    latitude = dialog.m_latitude;
    return IDOK;
}

// ---------------------------------------------------------------- commands

namespace {

// The dialog on copies of the flags and settings; on OK both are taken back.
int RunFlagsDialog(int closing, CUserFlagsDlg& dlg)
{
    CVarnokApp* app = GetVarnokApp();
    CUserFlags& flags = GetUserFlags();
    // From here the dialog edits its own list. After Cancel the shared flags are unchanged, though
    // a file saved from the dialog stays written.
    dlg.Copy(flags);
    // Without an application object the dialog runs on its own default settings, and they are not
    // kept afterwards.
    if (app) {
        dlg.m_fileName = app->m_strUserFlagFile;
        dlg.m_flagColour = app->m_crUserFlagColor;
        dlg.m_appendMode = app->m_bUserFlagAppendMode;
        dlg.m_autosaveMode = app->m_bUserFlagAutosaveMode;
        dlg.m_format = app->m_nUserFlagFormat;
        dlg.m_plotFlagId = app->m_bPlotFlagId;
    }
    const CDeviceArray* survey = GetOpenSurvey();
    // 1 only while a survey with at least one device is open. It is handed on to SaveText() and
    // LoadText() by OnSave() and OnLoad().
    dlg.m_rememberPaths = survey && survey->GetDeviceCount() > 0 ? 1 : 0;
    dlg.m_surveyClosing = closing;
    dlg.InitDialog();
    if (dlg.exec() != QDialog::Accepted)
        return IDCANCEL;
    // Copied back before RefreshInterface(), so what is refreshed already has the new flags.
    flags.Copy(dlg);
    flags.RefreshInterface();
    if (app) {
        app->m_strUserFlagFile = dlg.m_fileName;
        app->m_crUserFlagColor = dlg.m_flagColour;
        app->m_bUserFlagAppendMode = dlg.m_appendMode;
        app->m_bUserFlagAutosaveMode = dlg.m_autosaveMode;
        app->m_nUserFlagFormat = dlg.m_format;
        app->m_bPlotFlagId = dlg.m_plotFlagId;
    }
    return IDOK;
}

} // namespace

int RunUserFlagsCommand(int closing)
{
    CUserFlagsDlg dlg(GetMainWindow());
    if (RunFlagsDialog(closing, dlg) != IDOK)
        return IDCANCEL;
    // Charts lay their flag marks out again; maps draw the flags anew.
    if (CDeviceArray* survey = GetOpenSurvey()) {
        for (int d = 0; d < survey->GetDeviceCount(); ++d) {
            CDisplayArray& displays = survey->GetDevice(d)->GetDisplays();
            // The cast picks the chart windows out of each device's displays; other kinds give
            // null and are passed over.
            for (int i = 0; i < displays.GetTotalDisplay(); ++i)
                if (auto* chart = dynamic_cast<CSlotWnd*>(displays.GetDisplay(i)))
                    chart->RefreshSlots();
        }
        survey->RefreshGpsDisplays();
    }
    return IDOK;
}

// Returns 1 when OK was pressed with a flag selected, otherwise 0. Each pointer may be null if the
// caller does not need that value.
int EditUserFlag(double* longitude, double* latitude, std::string* name, int* format)
{
    CUserFlagsDlg dlg(GetMainWindow());
    if (RunFlagsDialog(0, dlg) != IDOK)
        return 0;
    // Written before the test for a chosen flag, so after OK the caller gets the format even when
    // the result is 0. The position and name are untouched in that case.
    if (format)
        *format = dlg.m_format;
    if (!dlg.m_chosen)
        return 0;
    if (longitude)
        *longitude = dlg.m_chosenLongitude;
    if (latitude)
        *latitude = dlg.m_chosenLatitude;
    if (name)
        *name = dlg.m_chosenName;
    return 1;
}

// The pointer serves only as a yes or no: null does nothing, and otherwise the dialog works on
// GetUserFlags(), not on the object passed. The 0 means that no survey is being closed.
void ListFlagsCallback(void* flags)
{
    if (flags)
        RunUserFlagsCommand(0);
}
