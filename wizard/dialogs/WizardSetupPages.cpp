/*
 * Builds the wizard pages for real-time layback, interpolator columns, slot display and printing.
 * A page keeps its answers in members: DoDataExchange, OnSetActive and the page's own helpers move
 * them between members and controls, and OnWizardNext takes what was entered before the page is
 * left. There -1 keeps the page open after a refused entry, while a dialog ID names the page to go
 * to. Earlier answers arrive through Route() and m_pSheet, so the hardware type and the layback
 * choice decide which rows, columns and list entries appear; code that reaches for m_pSheet copes
 * with a null sheet by using defaults. The three geometry and layback pages are thin shells around
 * widgets shared with the interpolator.
 */
#include "WizardSetupPages.h"
#include "WizardPages.h"

#include "devices/PrintLibrary.h"
#include "display/controls/ColorBtn.h"
#include "platform/ui/DialogExchange.h"
#include "display/dialogs/SlotWndPropertiesDlg.h"
#include "interpolator/dialogs/WizardLaybackPages.h"
#include "output/dialogs/PrintrexCfgDlg.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"
#include "printlib/PrinterBlob.h"
#include "wizard/WizardAnswers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace {

QLineEdit* GridEdit(QGridLayout* grid, int row, int column, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setMaximumWidth(90);
    grid->addWidget(e, row, column);
    return e;
}

QComboBox* WrapList(QWidget* parent)
{
    auto* c = new QComboBox(parent);
    // The order is part of the stored answer: index 0 is a wrapped slot and index 1 a fixed one,
    // and the slot pages compare currentIndex() with 1.
    c->addItems({"Wrap", "Fixed"});
    return c;
}

// The printer's two blocks as the print dialog hands them over.
void PrinterBlocks(const QPrinter& printer, std::vector<std::uint8_t>& devMode, std::vector<std::uint8_t>& devNames)
{
    devMode = MakeDevMode(printer);
    PrinterNames names;
    names.driver = "winspool";
    names.device = printer.printerName().toStdString();
    // PDF output has no queue behind it, so its port becomes "FILE:". OnConfigurePrinter looks for
    // that text to decide whether a print file name must be asked for. For other formats the
    // device name doubles as the port.
    names.port = printer.outputFormat() == QPrinter::PdfFormat ? "FILE:" : names.device;
    devNames = MakeDevNames(names);
}

} // namespace

// --- real-time layback

CWizardIntYesPage::CWizardIntYesPage()
    : CWizardPage(IDD_WIZARD_INT_YES, "Real time lay back",
                  "The interpolator computes the position of the magnetometer sensor(s) in real time from the GPS "
                  "position and the geometry of the boat, tow cable and array, so the logged data are ready for "
                  "common mapping programs.\r\n"
                  "You need the geometry of your array (boat size, GPS antenna, tow winch, cable length) and the "
                  "central UTM meridian. If the GPS was detected in the GPS step, the central meridian was chosen "
                  "automatically.")
{
    auto* l = new QVBoxLayout(Body());
    m_yes = new QRadioButton("Yes, I want real time layback calculations", Body());
    m_no = new QRadioButton("No, I don't want real time layback calculation.", Body());
    m_t64Depth = new QCheckBox("Use T64 depth for layback", Body());
    l->addWidget(m_yes);
    l->addWidget(m_no);
    l->addWidget(m_t64Depth);
    l->addStretch();
    // clicked fires for the user's action but not for setChecked(), so OnSetActive can show the
    // stored answer without this handler writing it back.
    for (QRadioButton* r : {m_yes, m_no})
        connect(r, &QRadioButton::clicked, this, [this] {
            m_bRealTime = m_yes->isChecked() ? 1 : 0;
            EnableDepthBox();
        });
}

// Carries the depth box alone. The yes/no answer travels through the click handler, OnSetActive
// and OnWizardNext instead.
void CWizardIntYesPage::DoDataExchange(bool toControls)
{
    if (toControls)
        m_t64Depth->setChecked(m_bUseT64Depth != 0);
    else
        m_bUseT64Depth = m_t64Depth->isChecked() ? 1 : 0;
}

void CWizardIntYesPage::EnableDepthBox() { m_t64Depth->setEnabled(m_bRealTime != 0); }

int CWizardIntYesPage::OnSetActive()
{
    CWizardPage::OnSetActive();
    // Both calls are needed: Qt ignores setChecked(false) on the checked button of an exclusive
    // pair, so the call that passes true does the switching. With m_bRealTime = 0 and "Yes" still
    // checked, the first call has no effect and the second one moves the mark to "No".
    m_yes->setChecked(m_bRealTime != 0);
    m_no->setChecked(m_bRealTime == 0);
    // The depth choice is offered for hardware type 6, the proton magnetometer. Hiding the box
    // does not clear it, so DoDataExchange still reads its check mark for other types.
    m_t64Depth->setVisible(Route().hardwareType == 6);
    EnableDepthBox();
    return 1;
}

int CWizardIntYesPage::OnWizardNext()
{
    // Stored before the base class is asked for the next page, so that the answer is already
    // current when the route is worked out.
    m_bRealTime = m_yes->isChecked() ? 1 : 0;
    return CWizardPage::OnWizardNext();
}

// --- array geometry

CSurveyIntPage::CSurveyIntPage() : CWizardPage(IDD_WIZARD_INT, "Interpolator Setup")
{
    auto* l = new QVBoxLayout(Body());
    l->setContentsMargins(0, 0, 0, 0);
    m_page = new CWizardIntPage(Body());
    l->addWidget(m_page);
}

int CSurveyIntPage::OnSetActive()
{
    // The embedded page can also be the opening page of a wizard; m_bFirstPage then leaves out
    // Back, as there is nothing to return to.
    if (m_pSheet)
        m_pSheet->SetWizardButtons(m_page->m_bFirstPage ? PSWIZB_NEXT : PSWIZB_BACK | PSWIZB_NEXT);
    m_page->OnSetActive();
    return 1;
}

void CSurveyIntPage::DoDataExchange(bool toControls)
{
    // Works in the reading direction alone; a call with toControls set changes nothing here.
    if (!toControls)
        m_page->ExchangeFromControls();
}

int CSurveyIntPage::OnWizardNext()
{
    // There is no -1 on this page: what was typed is taken over and the wizard moves on to the
    // offsets page.
    m_page->ExchangeFromControls();
    return IDD_WIZARD_OFFSETS;
}

int CSurveyIntPage::OnWizardBack() { return IDD_WIZARD_INT_YES; }

// --- full layback

CSurveyOffsetsPage::CSurveyOffsetsPage() : CWizardPage(IDD_WIZARD_OFFSETS, "Layback parameters")
{
    auto* l = new QVBoxLayout(Body());
    l->setContentsMargins(0, 0, 0, 0);
    m_page = new CWizardOffsetsPage(Body());
    l->addWidget(m_page);
}

void CSurveyOffsetsPage::SetFeet(int feet) { m_page->m_bUnits = feet; }
void CSurveyOffsetsPage::SetCentralMeridian(double degrees) { m_page->m_dCentralMeridian = degrees; }

int CSurveyOffsetsPage::OnSetActive()
{
    // When m_bLastPage is set, Finish takes the place of Next.
    if (m_pSheet)
        m_pSheet->SetWizardButtons(m_page->m_bLastPage ? PSWIZB_BACK | PSWIZB_FINISH : PSWIZB_BACK | PSWIZB_NEXT);
    // The offsets depend on the array geometry entered on the page before, so it is fetched again
    // at each activation and a change made after going back is seen. Without a sheet the array
    // counts as longitudinal and not reversed.
    const CWizardIntPage* geometry = m_pSheet ? m_pSheet->m_intPage->m_page : nullptr;
    m_page->OnSetActive(geometry ? geometry->m_bLongitudinal : 1, geometry ? geometry->m_bReverse : 0);
    return 1;
}

// A failed read returns -1, so the user stays with the entries on screen; otherwise the wizard
// goes on to the column list.
int CSurveyOffsetsPage::OnWizardNext() { return m_page->ExchangeFromControls() ? IDD_WIZARD_COLUMNS : -1; }

int CSurveyOffsetsPage::OnWizardBack()
{
    // Going back keeps what was typed, where it reads.
    m_page->ExchangeFromControls();
    return IDD_WIZARD_INT;
}

// --- simple layback

CSurveySimpleOffsetPage::CSurveySimpleOffsetPage() : CWizardPage(IDD_WIZARD_SIMPLE_OFFSET, "Layback parameters")
{
    auto* l = new QVBoxLayout(Body());
    l->setContentsMargins(0, 0, 0, 0);
    m_page = new CWizardSimpleOffsetPage(Body());
    l->addWidget(m_page);
}

void CSurveySimpleOffsetPage::SetFeet(int feet) { m_page->m_bUnits = feet; }
void CSurveySimpleOffsetPage::SetCentralMeridian(double degrees) { m_page->m_dCentralMeridian = degrees; }

int CSurveySimpleOffsetPage::OnSetActive()
{
    CWizardPage::OnSetActive();
    m_page->OnSetActive();
    return 1;
}

int CSurveySimpleOffsetPage::OnWizardNext()
{
    return m_page->ExchangeFromControls() ? IDD_WIZARD_COLUMNS : -1;
}

int CSurveySimpleOffsetPage::OnWizardBack()
{
    // The result is dropped on purpose of the direction: a field that does not read must not hold
    // the user here on Back, while on Next the same failure gives -1.
    m_page->ExchangeFromControls();
    return IDD_WIZARD_INT_YES;
}

// --- interpolator columns

CWizardColumnsPage::CWizardColumnsPage()
    : CWizardPage(IDD_WIZARD_COLUMNS, "Interpolator file description",
                  "This is how the interpolator file is configured. The column headers are written into the file "
                  "so that other programs recognise the variables; the information can also be saved into a "
                  "file.\r\nSHIFT_LON and SHIFT_LAT are the midpoint of a transverse gradiometer array.")
{
    auto* l = new QVBoxLayout(Body());
    l->addWidget(new QLabel("Interpolator file columns:", Body()));
    m_list = new QTableWidget(0, 2, Body());
    m_list->verticalHeader()->hide();
    // The cells are read back as answers by OnWizardNext and WriteColumnFile, so the user must not
    // be able to edit them.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    l->addWidget(m_list, 1);
    m_saveButton = new QPushButton("Save this information into file", Body());
    l->addWidget(m_saveButton, 0, Qt::AlignLeft);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { WriteColumnFile(); });
}

int CWizardColumnsPage::OnSetActive()
{
    CWizardPage::OnSetActive();
    m_list->setRowCount(0);
    // m_nListedType is -1 until a list has been shown. Headings and widths are therefore set at
    // the first visit, and column widths the user drags afterwards survive later visits with a
    // hardware type chosen.
    if (m_nListedType == -1) {
        m_list->setHorizontalHeaderLabels({"Col #", "Description"});
        m_list->setColumnWidth(0, 50);
        m_list->setColumnWidth(1, 200);
    }
    const int t = Route().hardwareType;
    m_nListedType = t;
    // The columns follow from the hardware type and from the channel names the magnetometer page
    // holds. The list is rebuilt at each activation because both can change when the user goes
    // back; without a sheet there are no channel names.
    const std::vector<std::string> names =
        InterpolatorColumns(t, m_pSheet ? m_pSheet->m_magPage->m_channelNames : std::vector<std::string>{});
    m_list->setRowCount(static_cast<int>(names.size()));
    for (int k = 0; k < static_cast<int>(names.size()); ++k) {
        m_list->setItem(k, 0, new QTableWidgetItem(QString::number(k + 1)));
        m_list->setItem(k, 1, new QTableWidgetItem(DecodeCoreText(names[static_cast<std::size_t>(k)])));
    }
    return 1;
}

int CWizardColumnsPage::OnWizardNext()
{
    // Cleared first so that passing this page a second time replaces the names instead of
    // appending them again. The names come from the table rows, so OnSetActive must have filled
    // the table before.
    m_columns.clear();
    for (int k = 0; k < m_list->rowCount(); ++k)
        if (QTableWidgetItem* item = m_list->item(k, 1))
            m_columns.push_back(ColumnAnswerName(item->text().toStdString()));
    return CWizardPage::OnWizardNext();
}

void CWizardColumnsPage::WriteColumnFile()
{
    const std::string survey = m_pSheet ? m_pSheet->m_filePage->m_strFile : std::string();
    // The suggestion is the survey file answer with a suffix: "line5" gives "line5.intinfo". With
    // no answer yet, or no sheet, it is just ".intinfo".
    const std::string suggested = survey + ".intinfo";
    std::string path;
    // A set m_fileChooser answers in place of the file dialog and gets the same suggestion.
    if (m_fileChooser)
        path = m_fileChooser(suggested);
    else
        path = QFileDialog::getSaveFileName(this, "Save As", DecodeCoreText(suggested), "All files (*.*)")
                   .toStdString();
    // An empty path is how the file dialog reports Cancel, so nothing is written and no message
    // appears.
    if (path.empty())
        return;
    Trace("%s\n", path.c_str());
    // The file gets the descriptions as they are listed, not passed through ColumnAnswerName as
    // the answers in OnWizardNext are.
    std::vector<std::string> listed;
    for (int k = 0; k < m_list->rowCount(); ++k)
        if (QTableWidgetItem* item = m_list->item(k, 1))
            listed.push_back(item->text().toStdString());
    if (!WriteColumnDescription(path, survey, listed))
        AfxMessageBox("Can not open output file!", MB_OK);
}

// --- slot orientation and colours

CWizardSlotsPage::CWizardSlotsPage()
    : CWizardPage(IDD_WIZARD_SLOTS, "Display slot orientation & properties",
                  "Choose the orientation of the display, horizontal or vertical. Background colour, annotation "
                  "font and trace colours can be set here too.\r\n"
                  "\"Use pre-defined layout\" selects the pre-defined layout with mini-windows.")
{
    auto* grid = new QGridLayout(Body());
    m_horizontal = new QRadioButton("Horizonatl (landscape)", Body());
    m_vertical = new QRadioButton("Vertical (portrait)", Body());
    grid->addWidget(m_horizontal, 0, 0);
    grid->addWidget(m_vertical, 0, 1);
    // The index order trace 1, trace 2, grid is shared by the buttons, the swatches, OnColour and
    // DoDataExchange; a change here must be made in those arrays too.
    const char* labels[3] = {"Trace 1 color:", "Trace 2 color", "Grid color..."};
    for (int i = 0; i < 3; ++i) {
        m_colourButtons[i] = new QPushButton(labels[i], Body());
        m_swatches[i] = new CColorStatic(Body());
        m_swatches[i]->setMinimumSize(40, 18);
        grid->addWidget(m_colourButtons[i], i + 1, 0);
        grid->addWidget(m_swatches[i], i + 1, 1);
        // i is captured by value, so each button keeps its own index after the loop has ended.
        connect(m_colourButtons[i], &QPushButton::clicked, this, [this, i] { OnColour(i); });
    }
    m_propertiesButton = new QPushButton("Background  color, font and other...", Body());
    grid->addWidget(m_propertiesButton, 4, 0, 1, 2);
    m_predefined = new QCheckBox("Use pre-defined layout", Body());
    grid->addWidget(m_predefined, 5, 0, 1, 2);
    grid->setRowStretch(6, 1);
    connect(m_propertiesButton, &QPushButton::clicked, this, [this] { OnProperties(); });
}

void CWizardSlotsPage::DoDataExchange(bool toControls)
{
    // Colours go one way here, from members to swatches, since OnColour stores a new colour as
    // soon as it is picked. The reading direction takes the layout box, which OnSetActive shows.
    const COLORREF colours[3] = {m_crTrace1, m_crTrace2, m_crGrid};
    if (toControls) {
        for (int i = 0; i < 3; ++i) {
            m_swatches[i]->m_color = colours[i];
            m_swatches[i]->update();
        }
    } else {
        m_bPredefined = m_predefined->isChecked() ? 1 : 0;
    }
}

void CWizardSlotsPage::ShowOrientation()
{
    m_horizontal->setChecked(m_bHorizontal != 0);
    m_vertical->setChecked(m_bHorizontal == 0);
}

// No click handler follows the two orientation buttons, so m_bHorizontal can lag behind them.
// OnProperties and OnWizardNext call this before they use or hand on the answer.
void CWizardSlotsPage::ReadOrientation() { m_bHorizontal = m_horizontal->isChecked() ? 1 : 0; }

int CWizardSlotsPage::OnSetActive()
{
    ShowOrientation();
    m_predefined->setChecked(m_bPredefined != 0);
    CWizardPage::OnSetActive();
    return 1;
}

void CWizardSlotsPage::OnColour(int which)
{
    COLORREF* target[3] = {&m_crTrace1, &m_crTrace2, &m_crGrid};
    // The chooser works on a copy, so a cancelled choice leaves both the stored colour and the
    // swatch as they were.
    COLORREF c = *target[which];
    if (!ChooseColour(c, this, m_colourChooser))
        return;
    *target[which] = c;
    m_swatches[which]->m_color = c;
    m_swatches[which]->update();
}

void CWizardSlotsPage::OnProperties()
{
    // Takes over an orientation clicked just before, so that the dialog opens with what the page
    // shows and not with the older stored value.
    ReadOrientation();
    CSlotWndPropertiesDlg dlg(this);
    // The dialog holds the opposite sense: m_bHorizontal = 1 becomes m_vertical = 0, and the same
    // inversion is applied when the result comes back.
    dlg.m_vertical = m_bHorizontal ? 0 : 1;
    dlg.m_background = m_crBackground;
    dlg.m_border = m_crBorder;
    dlg.m_autoCenter = m_nAutoCenter;
    dlg.m_faceName = m_faceName;
    dlg.m_fontSize = m_nFontSize;
    // The height passes through the dialog's m_reservedFont field and is taken back from it below,
    // so the two assignments belong together.
    dlg.m_reservedFont = m_nFontHeight;
    dlg.m_fontWeight = m_nFontWeight;
    dlg.m_italic = m_nItalic;
    dlg.m_textColour = m_crText;
    dlg.ToControls();
    if (dlg.exec() != QDialog::Accepted)
        return;
    // Reached after OK alone. The fields copied in above are copied back here one for one; a
    // property added to the dialog needs a line in both blocks.
    m_bHorizontal = dlg.m_vertical ? 0 : 1;
    m_crBackground = dlg.m_background;
    m_crBorder = dlg.m_border;
    m_nAutoCenter = dlg.m_autoCenter;
    m_faceName = dlg.m_faceName;
    m_nFontSize = dlg.m_fontSize;
    m_nFontHeight = dlg.m_reservedFont;
    m_nFontWeight = dlg.m_fontWeight;
    m_nItalic = dlg.m_italic;
    m_crText = dlg.m_textColour;
    // The dialog may have turned the orientation. Without this the buttons would still show the
    // old one, and ReadOrientation on Next would undo the dialog's choice.
    ShowOrientation();
}

int CWizardSlotsPage::OnWizardNext()
{
    DoDataExchange(false);
    ReadOrientation();
    return CWizardPage::OnWizardNext();
}

// --- magnetometer slot parameters

namespace {

const char kSlotText[] =
    "This page sets the total duration in seconds and the grid interval along the time axis for all slots.\r\n"
    "Slots are of two types, with wrapped and with fixed scale. A wrapped slot always shows the data: a curve "
    "that reaches one border reappears from the other side, which suits data whose range cannot be told "
    "beforehand, such as the magnetic field. Fixed limits suit values of known range such as depth or "
    "altitude. Wrap is recommended for the magnetic field, fixed for signal and depth; the normal signal range "
    "is 500 to 1500 for the T70 family, 0 to 4000 for the T76 and 0 to 100 for the T64.";

// Duration and time grid with their ranges; false after a refusal.
bool ReadTimeAxis(QLineEdit* duration, QLineEdit* grid, double& d, double& g)
{
    // The && stops at the first refusal, so the grid is not read when the duration was refused.
    // The ranges are 0 to 100000 for the duration and 0 to 10000000 for the grid.
    return ReadDouble(duration, 0, 100000, d) && ReadDouble(grid, 0, 10000000, g);
}

// Used by both slot pages. The two edit fields are handed back through the reference parameters,
// so the caller's members are valid once this returns.
QWidget* AddTimeAxis(QWidget* body, QVBoxLayout* l, QLineEdit*& duration, QLineEdit*& grid)
{
    auto* w = new QWidget(body);
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->addWidget(new QLabel("Slots  duration in seconds:", w), 0, 0);
    duration = GridEdit(g, 0, 1, w);
    g->addWidget(new QLabel("Time grid interval, s:", w), 1, 0);
    grid = GridEdit(g, 1, 1, w);
    l->addWidget(w);
    return w;
}

// A row of type list, Scale, Min, Max and Grid; "N/A" or fixed texts where a
// cell has no control.
QWidget* AddRow(QWidget* body, QVBoxLayout* l, const char* name, SlotRowControls& row, const char* fixedType,
                bool scale, const char* fixedMin, bool max)
{
    auto* w = new QWidget(body);
    auto* g = new QHBoxLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    row.label = new QLabel(name, w);
    row.label->setMinimumWidth(110);
    g->addWidget(row.label);
    // With a fixed text the row gets a plain label and row.type is not assigned, so signals may be
    // connected just for rows built with a null fixedType.
    if (fixedType) {
        auto* t = new QLabel(fixedType, w);
        t->setMinimumWidth(70);
        g->addWidget(t);
    } else {
        row.type = WrapList(w);
        g->addWidget(row.type);
    }
    // Returns the edit field, or null where a label stands in its place. ShowCell, ReadCell and
    // EnableCell accept that null, which lets the callers treat incomplete rows like full ones.
    auto cell = [&](bool edit, const char* text) -> QLineEdit* {
        if (edit) {
            auto* e = new QLineEdit(w);
            e->setMaximumWidth(80);
            g->addWidget(e);
            return e;
        }
        auto* t = new QLabel(text, w);
        t->setMinimumWidth(80);
        g->addWidget(t);
        return nullptr;
    };
    row.scale = cell(scale, "N/A");
    // This argument works the other way round from scale and max: null asks for an edit field, a
    // text for a label. The "Depth" row passes "0", so it shows a fixed 0 and row.min is null,
    // while "Signal" passes null and gets a field.
    row.min = cell(fixedMin == nullptr, fixedMin ? fixedMin : "");
    row.max = cell(max, "N/A");
    row.grid = cell(true, "");
    l->addWidget(w);
    return w;
}

QWidget* AddHeader(QWidget* body, QVBoxLayout* l)
{
    auto* w = new QWidget(body);
    auto* g = new QHBoxLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    // The widths repeat the minimum widths AddRow gives its labels (110, 70, 80), so that headings
    // and cells line up roughly; change them together.
    const std::pair<const char*, int> heads[] = {{"", 110}, {"Slot type", 70}, {"Scale", 80},
                                                 {"Min", 80},  {"Max", 80},       {"Grid", 80}};
    for (auto [text, width] : heads) {
        auto* t = new QLabel(text, w);
        t->setMinimumWidth(width);
        g->addWidget(t);
    }
    l->addWidget(w);
    return w;
}

// A missing cell counts as read and leaves v alone, so that it does not break the && chain in
// TakeControls.
bool ReadCell(QLineEdit* e, double& v) { return !e || ReadDouble(e, v); }
void ShowCell(QLineEdit* e, double v)
{
    if (e)
        ShowDouble(e, v);
}
void EnableCell(QWidget* w, bool on)
{
    if (w)
        w->setEnabled(on);
}

} // namespace

CWizardSlotDispPage::CWizardSlotDispPage()
    : CWizardPage(IDD_WIZARD_SLOT_DISP, "Slot display parameters", kSlotText)
{
    auto* l = new QVBoxLayout(Body());
    AddTimeAxis(Body(), l, m_duration, m_timeGrid);
    AddHeader(Body(), l);
    // The magnetic field is fixed to wrapping, so it has a scale and a grid but no limits.
    // "Depth+altimeter" below is the reverse: fixed, with a maximum and a grid but no scale.
    AddRow(Body(), l, "Magnetic field", m_mag, "Wrap", true, "N/A", false);
    AddRow(Body(), l, "Signal", m_signal, nullptr, true, nullptr, true);
    m_depthRow = AddRow(Body(), l, "Depth", m_depth, nullptr, true, "0", true);
    m_depthAltRow = AddRow(Body(), l, "Depth+altimeter", m_depthAlt, "Fixed", false, "0", true);
    l->addStretch();
    // These are the two rows with a type list; the other two have a fixed type and nothing to
    // switch.
    for (QComboBox* c : {m_signal.type, m_depth.type})
        connect(c, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { UpdateControls(); });
}

void CWizardSlotDispPage::DoDataExchange(bool toControls)
{
    // Values are taken, and refused, when the page is left with Next.
    if (!toControls)
        return;
    // Setting an index would otherwise run UpdateControls, which writes both type members from the
    // lists. With m_nDepthType = 1 and the depth list still at 0, filling the signal list would
    // reset m_nDepthType to 0 before it was ever shown.
    const QSignalBlocker b1(m_signal.type), b2(m_depth.type);
    ShowDouble(m_duration, m_dDuration);
    ShowDouble(m_timeGrid, m_dTimeGrid);
    ShowCell(m_mag.scale, m_dMagScale);
    ShowCell(m_mag.grid, m_dMagGrid);
    m_signal.type->setCurrentIndex(m_nSignalType ? 1 : 0);
    ShowCell(m_signal.scale, m_dSignalScale);
    ShowCell(m_signal.min, m_dSignalMin);
    ShowCell(m_signal.max, m_dSignalMax);
    ShowCell(m_signal.grid, m_dSignalGrid);
    m_depth.type->setCurrentIndex(m_nDepthType ? 1 : 0);
    ShowCell(m_depth.scale, m_dDepthScale);
    ShowCell(m_depth.max, m_dDepthMax);
    ShowCell(m_depth.grid, m_dDepthGrid);
    ShowCell(m_depthAlt.max, m_dDepthAltMax);
    ShowCell(m_depthAlt.grid, m_dDepthAltGrid);
}

bool CWizardSlotDispPage::TakeControls()
{
    // The types are stored before any number is checked, and the chain then stops at the first
    // refused cell. After a false result the cells before it have already been taken over, so the
    // members are a mix of new and old values until the next successful call.
    m_nSignalType = m_signal.type->currentIndex() == 1 ? 1 : 0;
    m_nDepthType = m_depth.type->currentIndex() == 1 ? 1 : 0;
    return ReadTimeAxis(m_duration, m_timeGrid, m_dDuration, m_dTimeGrid) && ReadCell(m_mag.scale, m_dMagScale) &&
           ReadCell(m_mag.grid, m_dMagGrid) && ReadCell(m_signal.scale, m_dSignalScale) &&
           ReadCell(m_signal.min, m_dSignalMin) && ReadCell(m_signal.max, m_dSignalMax) &&
           ReadCell(m_signal.grid, m_dSignalGrid) && ReadCell(m_depth.scale, m_dDepthScale) &&
           ReadCell(m_depth.max, m_dDepthMax) && ReadCell(m_depth.grid, m_dDepthGrid) &&
           ReadCell(m_depthAlt.max, m_dDepthAltMax) && ReadCell(m_depthAlt.grid, m_dDepthAltGrid);
}

void CWizardSlotDispPage::UpdateControls()
{
    // Whatever is not index 1 counts as wrapped, an empty selection (-1) included. A wrapped slot
    // uses its scale and a fixed one its limits, so just the fields that matter stay enabled; the
    // grid applies to both and is left alone.
    const bool signalWrap = m_signal.type->currentIndex() != 1;
    const bool depthWrap = m_depth.type->currentIndex() != 1;
    m_nSignalType = signalWrap ? 0 : 1;
    m_nDepthType = depthWrap ? 0 : 1;
    EnableCell(m_signal.scale, signalWrap);
    EnableCell(m_signal.min, !signalWrap);
    EnableCell(m_signal.max, !signalWrap);
    EnableCell(m_depth.scale, depthWrap);
    EnableCell(m_depth.max, !depthWrap);
}

int CWizardSlotDispPage::OnSetActive()
{
    // The list signals are blocked while DoDataExchange fills them, so the enabled state has to be
    // brought up to date by this call.
    UpdateControls();
    CWizardPage::OnSetActive();
    const int t = Route().hardwareType;
    // Types 1, 2, 4 and 5 get the depth row by their number; of these, 2 and 5 get the combined
    // depth and altimeter row as well.
    bool depth = t == 1 || t == 4 || t == 2 || t == 5;
    // Type 6 has no fixed set of channels, so the names decide. The search is for a part of the
    // name in two spellings: "Depth m" shows the row, "DEPTH" does not.
    if (t == 6 && m_pSheet)
        for (const std::string& n : m_pSheet->m_magPage->m_channelNames)
            if (n.find("depth") != std::string::npos || n.find("Depth") != std::string::npos)
                depth = true;
    m_depthRow->setVisible(depth);
    m_depthAltRow->setVisible(t == 2 || t == 5);
    return 1;
}

int CWizardSlotDispPage::OnWizardNext() { return TakeControls() ? IDD_WIZARD_PRINTER : -1; }

// --- Helvo 12 slot parameters

CWizardSlotDispH12Page::CWizardSlotDispH12Page()
    : CWizardPage(IDD_WIZARD_SLOT_DISP_H12, "Helvo 12 display parameters", kSlotText)
{
    auto* l = new QVBoxLayout(Body());
    AddTimeAxis(Body(), l, m_duration, m_timeGrid);
    AddHeader(Body(), l);
    const char* names[3] = {"Fish 1", "Fish 2", "Fish 3"};
    for (int i = 0; i < 3; ++i) {
        // Fish rows are built with all their fields, so their pointers are not null and the code
        // below uses ShowDouble and ReadDouble directly, without the null-tolerant cell helpers.
        m_rowWidgets[i] = AddRow(Body(), l, names[i], m_rows[i], nullptr, true, nullptr, true);
        connect(m_rows[i].type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this] { UpdateControls(); });
    }
    l->addStretch();
}

void CWizardSlotDispH12Page::DoDataExchange(bool toControls)
{
    // Values are taken, and refused, when the page is left with Next.
    if (!toControls)
        return;
    ShowDouble(m_duration, m_dDuration);
    ShowDouble(m_timeGrid, m_dTimeGrid);
    for (int i = 0; i < 3; ++i) {
        // Without the block the first changed list would run UpdateControls, which copies the
        // types of all three rows from the lists and so overwrites the stored types of rows not
        // filled yet.
        const QSignalBlocker block(m_rows[i].type);
        m_rows[i].type->setCurrentIndex(m_nType[i] ? 1 : 0);
        ShowDouble(m_rows[i].scale, m_dScale[i]);
        ShowDouble(m_rows[i].min, m_dMin[i]);
        ShowDouble(m_rows[i].max, m_dMax[i]);
        ShowDouble(m_rows[i].grid, m_dGrid[i]);
    }
}

bool CWizardSlotDispH12Page::TakeControls()
{
    if (!ReadTimeAxis(m_duration, m_timeGrid, m_dDuration, m_dTimeGrid))
        return false;
    // Rows are taken in order: if fish 2 is refused, fish 1 is already stored and fish 3 is
    // untouched. Rows that OnSetActive has hidden are read as well.
    for (int i = 0; i < 3; ++i) {
        m_nType[i] = m_rows[i].type->currentIndex() == 1 ? 1 : 0;
        if (!ReadDouble(m_rows[i].scale, m_dScale[i]) || !ReadDouble(m_rows[i].min, m_dMin[i]) ||
            !ReadDouble(m_rows[i].max, m_dMax[i]) || !ReadDouble(m_rows[i].grid, m_dGrid[i]))
            return false;
    }
    return true;
}

void CWizardSlotDispH12Page::UpdateControls()
{
    for (int i = 0; i < 3; ++i) {
        const bool wrap = m_rows[i].type->currentIndex() != 1;
        m_nType[i] = wrap ? 0 : 1;
        m_rows[i].scale->setEnabled(wrap);
        m_rows[i].min->setEnabled(!wrap);
        m_rows[i].max->setEnabled(!wrap);
    }
}

int CWizardSlotDispH12Page::OnSetActive()
{
    UpdateControls();
    CWizardPage::OnSetActive();
    const int t = Route().hardwareType;
    // The number of fish follows from the type: 8 gives two rows, 9 gives three and any other type
    // one. For type 8 the rows 0 and 1 are visible and row 2 is hidden.
    const int shown = t == 8 ? 2 : t == 9 ? 3 : 1;
    for (int i = 0; i < 3; ++i)
        m_rowWidgets[i]->setVisible(i < shown);
    return 1;
}

int CWizardSlotDispH12Page::OnWizardNext() { return TakeControls() ? 0 : -1; }

// --- direct printing

CWizardPrinterPage::CWizardPrinterPage()
    : CWizardPage(IDD_WIZARD_PRINTER, "Direct Printing setup",
                  "Two kinds of printers are supported: dot matrix (ESC/P Epson or Printrex thermal) and "
                  "system printers (PDF files included). For a dot-matrix or Printrex printer check \"Use parallel "
                  "printer\" and select the printer type; for system printers go to the next page.\r\n"
                  "The printer should be connected to port LPT1 now; an incompatible printer gives inconsistent "
                  "output. The interval for printing the GPS/MAG position can be set.")
{
    auto* g = new QGridLayout(Body());
    m_usePrinter = new QCheckBox("Use parallel printer", Body());
    g->addWidget(m_usePrinter, 0, 0, 1, 2);
    g->addWidget(new QLabel("Chart Speed (0.001-2 mm/s):", Body()), 1, 0);
    m_speed = GridEdit(g, 1, 1, Body());
    g->addWidget(new QLabel("Printer:", Body()), 2, 0);
    m_printerType = new QComboBox(Body());
    m_printerType->addItems({"Printerx 8.5\" ", "Printerx 11.65\"", "Epson generic 8 dot", "Epson generic 24 dot",
                             "Epson generic 8 dot wide", "Epson generic 24 dot wide"});
    g->addWidget(m_printerType, 2, 1);
    m_print = new QCheckBox("Print:", Body());
    g->addWidget(m_print, 3, 0);
    m_positionKind = new QComboBox(Body());
    g->addWidget(m_positionKind, 3, 1);
    g->addWidget(new QLabel("At column (0-14):", Body()), 4, 0);
    m_column = GridEdit(g, 4, 1, Body());
    g->addWidget(new QLabel("At least every (cm):", Body()), 5, 0);
    m_every = GridEdit(g, 5, 1, Body());
    g->setRowStretch(6, 1);
    // The two calls must keep this order: the first switches the whole group with the main box,
    // the second then disables the position fields again if "Print:" is not checked.
    connect(m_usePrinter, &QCheckBox::clicked, this, [this] {
        m_bUsePrinter = m_usePrinter->isChecked() ? 1 : 0;
        EnablePrinterControls();
        EnablePositionControls();
    });
    connect(m_print, &QCheckBox::clicked, this, [this] { EnablePositionControls(); });
}

void CWizardPrinterPage::DoDataExchange(bool toControls)
{
    // Values are taken, and refused, when the page is left with Next.
    if (!toControls)
        return;
    m_usePrinter->setChecked(m_bUsePrinter != 0);
    ShowDouble(m_speed, m_dSpeed);
    // The list has six entries, so 0 to 5 are valid; any other stored value shows no selection.
    m_printerType->setCurrentIndex(m_nPrinterType >= 0 && m_nPrinterType < 6 ? m_nPrinterType : -1);
    m_print->setChecked(m_bPrintPosition != 0);
    m_column->setText(QString::number(m_nColumn));
    ShowDouble(m_every, m_dEvery);
}

bool CWizardPrinterPage::TakeControls()
{
    // The choices are stored before the numbers are checked and stay stored even when a number is
    // refused.
    m_bUsePrinter = m_usePrinter->isChecked() ? 1 : 0;
    m_nPrinterType = m_printerType->currentIndex();
    m_bPrintPosition = m_print->isChecked() ? 1 : 0;
    m_nPositionKind = m_positionKind->currentIndex();
    return ReadDouble(m_speed, 0.001, 2000, m_dSpeed) && ReadInt(m_column, 0, 14, m_nColumn) &&
           ReadDouble(m_every, 0, 10000, m_dEvery);
}

void CWizardPrinterPage::EnablePrinterControls()
{
    const bool on = m_usePrinter->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_speed, m_printerType, m_positionKind, m_print, m_column,
                                                      m_every})
        w->setEnabled(on);
}

void CWizardPrinterPage::EnablePositionControls()
{
    // With the parallel printer off, EnablePrinterControls has already disabled these fields, and
    // they must stay so whatever the "Print:" box says. m_bPrintPosition is not touched then.
    if (!m_usePrinter->isChecked())
        return;
    m_bPrintPosition = m_print->isChecked() ? 1 : 0;
    for (QWidget* w : std::initializer_list<QWidget*>{m_column, m_every, m_positionKind})
        w->setEnabled(m_bPrintPosition != 0);
}

int CWizardPrinterPage::OnSetActive()
{
    CWizardPage::OnSetActive();
    const int interpolator = Route().realTimeLayback;
    // Rebuilt at each activation because the layback answer can change when the user goes back.
    // The index is the stored kind: 0 for GPS, 1 for layback geographical and 2 for layback UTM,
    // so the GPS entry must stay first.
    m_positionKind->clear();
    m_positionKind->addItem("GPS latitude & longitude");
    if (interpolator)
        m_positionKind->addItems({"Layback geographical", "Layback UTM"});
    // A remembered layback kind that is not offered shows no selection.
    m_positionKind->setCurrentIndex(m_nPositionKind < m_positionKind->count() ? m_nPositionKind : -1);
    EnablePrinterControls();
    EnablePositionControls();
    return 1;
}

int CWizardPrinterPage::OnWizardNext() { return TakeControls() ? 0 : -1; }

int CWizardPrinterPage::OnWizardBack()
{
    // Back takes over the check boxes and the printer type but no typed numbers, so a number that
    // would be refused cannot keep the user from leaving.
    m_bUsePrinter = m_usePrinter->isChecked() ? 1 : 0;
    m_nPrinterType = m_printerType->currentIndex();
    m_bPrintPosition = m_print->isChecked() ? 1 : 0;
    return CWizardPage::OnWizardBack();
}

// --- Windows printer

namespace {
// Kept as a constant because OnSetActive has to put it back after an earlier visit replaced it
// with the message about the missing component.
const char kGdiText[] =
    "To use any system-wide printer, network printers included, check \"Use system printer\", then select the "
    "layout from the list (it is pre-selected from the magnetometer and position choices), and press "
    "\"Configure printer\" to select the printer.";
} // namespace

CWizardPrintGDIPage::CWizardPrintGDIPage()
    : CWizardPage(IDD_WIZARD_PRINT_GDI, "System / network printer setup", kGdiText),
      m_layoutFolder(GetProgramFolder())
{
    auto* l = new QVBoxLayout(Body());
    m_useWinPrinter = new QCheckBox("Use system printer", Body());
    l->addWidget(m_useWinPrinter);
    l->addWidget(new QLabel("Available layouts:", Body()));
    m_layouts = new QListWidget(Body());
    l->addWidget(m_layouts, 1);
    m_configureButton = new QPushButton("Configure printer....", Body());
    l->addWidget(m_configureButton, 0, Qt::AlignLeft);
    connect(m_useWinPrinter, &QCheckBox::clicked, this, [this] { EnableControls(); });
    connect(m_configureButton, &QPushButton::clicked, this, [this] { OnConfigurePrinter(); });
    // The system's default printer fills the two blocks at the start, so there is a printer to
    // work with even if "Configure printer" is never pressed. With no default printer this step is
    // left out.
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (!info.isNull()) {
        QPrinter printer(info);
        PrinterBlocks(printer, m_devMode, m_devNames);
    }
}

void CWizardPrintGDIPage::DoDataExchange(bool toControls)
{
    if (toControls)
        m_useWinPrinter->setChecked(m_bUseWinPrinter != 0);
    else if (m_useWinPrinter->isEnabled())
        m_bUseWinPrinter = m_useWinPrinter->isChecked() ? 1 : 0;
}

void CWizardPrintGDIPage::EnableControls()
{
    // Besides enabling, this stores the box's state, so it must run after the box shows the
    // intended state.
    m_bUseWinPrinter = m_useWinPrinter->isChecked() ? 1 : 0;
    m_configureButton->setEnabled(m_bUseWinPrinter != 0);
    m_layouts->setEnabled(m_bUseWinPrinter != 0);
}

int CWizardPrintGDIPage::OnSetActive()
{
    CWizardPage::OnSetActive();
    const WizardRoute r = Route();
    // These three values select the layouts in ListPageLayouts and are refreshed before it runs.
    // Without a sheet the units count as metres.
    m_nType = r.hardwareType;
    m_bInterpolator = r.realTimeLayback;
    m_bFeet = m_pSheet ? m_pSheet->m_filePage->m_nUnits == 1 : 0;
    m_layouts->clear();
    // An earlier visit may have disabled the box because the print library was not loaded; it is
    // switched on again before the library is checked anew.
    m_useWinPrinter->setEnabled(true);
    EnableControls();
    if (IsPrintLibraryLoaded()) {
        SetText(kGdiText);
        ListPageLayouts();
    } else {
        SetText("Ostrix.dll component not loaded\r\nFeature is not available");
        // EnableControls has just stored the state of the box, so the answer is forced back to 0
        // here. A check mark from earlier would otherwise ask for system printing with no library
        // to do it.
        m_bUseWinPrinter = 0;
        m_useWinPrinter->setChecked(false);
        m_useWinPrinter->setEnabled(false);
        m_configureButton->setEnabled(false);
        m_layouts->setEnabled(false);
    }
    return 1;
}

void CWizardPrintGDIPage::ListPageLayouts()
{
    // The leading :: picks the free function; inside the class the plain name would find this
    // method, which takes no arguments.
    for (const PageLayoutItem& item : ::ListPageLayouts(m_layoutFolder, m_nType, m_bInterpolator, m_bFeet)) {
        auto* row = new QListWidgetItem(DecodeCoreText(item.text), m_layouts);
        // The path travels with the row as user data, since the visible text is just a
        // description. OnWizardNext reads it from there.
        row->setData(Qt::UserRole, QString::fromStdString(item.path));
        if (item.path == m_strLayout)
            m_layouts->setCurrentItem(row);
    }
    // If the remembered layout is no longer offered, for instance after a change of hardware type,
    // the first one is selected. An empty list leaves no selection, and OnWizardNext then stores
    // an empty path.
    if (!m_layouts->currentItem() && m_layouts->count() > 0)
        m_layouts->setCurrentRow(0);
}

int CWizardPrintGDIPage::OnWizardNext()
{
    QListWidgetItem* item = m_layouts->currentItem();
    m_strLayout = item ? item->data(Qt::UserRole).toString().toStdString() : std::string();
    return 0;
}

int CWizardPrintGDIPage::OnWizardBack() { return 0; }

void CWizardPrintGDIPage::OnConfigurePrinter()
{
    // The setup works on copies, so Cancel leaves the stored printer unchanged.
    std::vector<std::uint8_t> devMode = m_devMode, devNames = m_devNames;
    // Pages print beside the survey unless a print file is chosen; the print
    // dialog shows that file where it offers the PDF writer first.
    std::string survey;
    if (m_pSheet && m_pSheet->m_filePage && !m_pSheet->m_filePage->m_strFile.empty()) {
        // With an error code, current_path gives an empty path on failure instead of throwing out
        // of the button handler.
        std::error_code ec;
        std::string name;
        SplitSurveyFileAnswer(m_pSheet->m_filePage->m_strFile, std::filesystem::current_path(ec).string(), name,
                              survey);
    }
    // A file name confirmed earlier goes before the one derived from the survey.
    const std::string proposed = m_printFileName.empty() ? PrintFileBesideSurvey(survey) : m_printFileName;
    std::string chosenFile; // the print dialog's own output file, when it shows one
    bool ok;
    // A set m_printSetup supplies the blocks in place of the dialog. chosenFile stays empty in
    // that case, so the proposal is used further down.
    if (m_printSetup) {
        ok = m_printSetup(devMode, devNames);
    } else {
        QPrinter printer;
        // Puts the previously stored printer into the fresh QPrinter, so the dialog opens on it;
        // with both blocks empty Qt's own default stands.
        if (!devMode.empty() || !devNames.empty()) {
            const Bytes blob = JoinPrinterBlob(devMode, devNames);
            ApplyPrinterBlob(blob.data(), static_cast<int>(blob.size()), printer);
        }
        // The name is preset just for PDF output or where no printer queue exists. Giving a real
        // printer a file name ending in .pdf would make Qt switch it to PDF, and the user's
        // printer would be lost.
        const bool shown = !proposed.empty() && (printer.outputFormat() == QPrinter::PdfFormat || NoPrinterQueue());
        if (shown)
            printer.setOutputFileName(QString::fromStdString(proposed));
        QPrintDialog dlg(&printer, this);
        ok = dlg.exec() == QDialog::Accepted;
        if (ok) {
            PrinterBlocks(printer, devMode, devNames);
            // If a proposal existed but was held back, the dialog's file name did not start from
            // it. chosenFile then stays empty, and a user who switched to PDF in the dialog is
            // offered the proposal below.
            if (shown || proposed.empty())
                chosenFile = printer.outputFileName().toStdString();
        }
    }
    if (!ok)
        return;
    m_devMode = devMode;
    m_devNames = devNames;
    PrinterNames names;
    // Decides whether a file must be named. PDF output got the port "FILE:" from PrinterBlocks and
    // goes on to the question; a queue called "Office" has "Office" as its port and is finished
    // here.
    if (ReadDevNames(m_devNames, &names) && names.port.find("FILE") != std::string::npos) {
        std::string name = chosenFile.empty() ? proposed : chosenFile;
        bool fileOk;
        if (m_printFileDialog) {
            fileOk = m_printFileDialog(name);
        } else {
            CPrintFileDlg dlg(this);
            dlg.m_fileName = name;
            dlg.ToControls();
            fileOk = dlg.exec() == QDialog::Accepted;
            name = dlg.m_fileName;
        }
        // Cancelling the file question keeps the previous print file name, but the printer chosen
        // before it is already stored and stays.
        if (fileOk)
            m_printFileName = name;
    }
}
