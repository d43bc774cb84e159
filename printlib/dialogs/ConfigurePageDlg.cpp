/*
 * Edits the page-wide print settings through a set of members that stand between the page and the
 * controls. FillFromPage() loads the members, Start() and ShowFields() put them into the controls,
 * ReadFields() brings the input back, and WriteToPage() stores it after OK. The page itself stays
 * untouched while the dialog is open. The end of the time window is held as two time values, one
 * supplying the date and the other the time of day, and the start is derived from the end and the
 * duration. A small second dialog edits the layout name.
 */
#include "printlib/dialogs/ConfigurePageDlg.h"

#include "platform/Trace.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPage.h"
#include "platform/ui/DialogExchange.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace ostrix;

namespace {

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime() decide whether daylight saving applies on that date, so the
    // clock time passed in is the one that comes back from Local().
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Returns the broken-down time by value, so two results can be held side by side, as WriteToPage()
// does with the end date and the end time.
std::tm Local(std::time_t value)
{
    std::tm t{};
    localtime_r(&value, &t);
    return t;
}

QLineEdit* Edit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaximumWidth(100);
    return edit;
}

} // namespace

// ---------------------------------------------------------- CPageLayoutNameDlg

CPageLayoutNameDlg::CPageLayoutNameDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Page layout name");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Enter page layout name (not more than 80 characters):"));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName("layoutName");
    m_edit->setMaxLength(MAX_CHARS);
    m_edit->setMinimumWidth(360);
    layout->addWidget(m_edit);
    AddOkCancelButtons(this, layout);
}

// The caller sets m_name beforehand. It is copied into the edit field here rather than in the
// constructor, which runs before the caller has had a chance to set it.
int CPageLayoutNameDlg::exec()
{
    ShowText(m_edit, m_name);
    return QDialog::exec();
}

void CPageLayoutNameDlg::accept()
{
    // A refused text returns without closing the dialog, so the user can correct it.
    if (!ReadText(m_edit, MAX_CHARS, m_name))
        return;
    QDialog::accept();
}

// ----------------------------------------------------------- CConfigurePageDlg

CConfigurePageDlg::CConfigurePageDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Configure printer page");
    auto* main = new QGroupBox("Main:", this);
    auto* mainForm = new QFormLayout(main);
    m_timePicker = new QTimeEdit(main);
    m_timePicker->setObjectName("endTime");
    m_timePicker->setDisplayFormat("HH:mm:ss");
    m_timePicker->setAlignment(Qt::AlignRight);
    m_datePicker = new QDateEdit(main);
    m_datePicker->setObjectName("endDate");
    m_datePicker->setDisplayFormat("MM/dd/yyyy");
    m_layoutNameBtn = new QPushButton("Layout name...", main);
    m_durationEdit = Edit(main, "duration");
    m_gridEdit = Edit(main, "timeGrid");
    m_linesList = new QComboBox(main);
    m_linesList->setObjectName("lines");
    m_linesList->setMinimumWidth(380);
    m_pageNumberEdit = Edit(main, "pageNumber");
    m_atStartBtn = new QPushButton("At the start", main);
    m_atStartBtn->setObjectName("atStart");
    m_atEndBtn = new QPushButton("At the end", main);
    m_atEndBtn->setObjectName("atEnd");
    mainForm->addRow("End print time:", m_timePicker);
    mainForm->addRow("Date:", m_datePicker);
    mainForm->addRow(QString(), m_layoutNameBtn);
    mainForm->addRow("Total page duration, min:", m_durationEdit);
    mainForm->addRow("Time grid interval, sec:", m_gridEdit);
    mainForm->addRow("Lines:", m_linesList);
    auto* lineButtons = new QHBoxLayout;
    lineButtons->addWidget(m_atStartBtn);
    lineButtons->addWidget(m_atEndBtn);
    mainForm->addRow(QString(), lineButtons);
    mainForm->addRow("Set page number:", m_pageNumberEdit);

    auto* look = new QGroupBox("Colors and styles:", this);
    auto* lookForm = new QFormLayout(look);
    m_outlineBtn = new CColorBtn("Outline color", look);
    m_outlineBtn->setObjectName("outline");
    m_textBtn = new CColorBtn("Text color", look);
    m_textBtn->setObjectName("text");
    m_gridBtn = new CColorBtn("Grid color", look);
    m_gridBtn->setObjectName("grid");
    m_gridStyleList = new CLineStyleCombo(look);
    m_gridStyleList->setObjectName("gridStyle");
    m_logoCheck = new QCheckBox("Draw Tervanik Logo", look);
    m_logoCheck->setObjectName("logo");
    m_lineWidthEdit = Edit(look, "lineWidth");
    m_uniformCheck = new QCheckBox("Use uniform pen widths.", look);
    m_uniformCheck->setObjectName("uniform");
    m_uniformWidthEdit = Edit(look, "uniformWidth");
    lookForm->addRow(QString(), m_outlineBtn);
    lookForm->addRow(QString(), m_textBtn);
    lookForm->addRow(QString(), m_gridBtn);
    lookForm->addRow("Grid line style:", m_gridStyleList);
    lookForm->addRow(QString(), m_logoCheck);
    lookForm->addRow("Line width, mm:", m_lineWidthEdit);
    lookForm->addRow(QString(), m_uniformCheck);
    lookForm->addRow("Uniform line width, mm:", m_uniformWidthEdit);

    auto* margins = new QGroupBox("Margins:", this);
    auto* marginForm = new QFormLayout(margins);
    m_leftEdit = Edit(margins, "left");
    m_rightEdit = Edit(margins, "right");
    m_topEdit = Edit(margins, "top");
    m_bottomEdit = Edit(margins, "bottom");
    m_minSlotEdit = Edit(margins, "minSlot");
    marginForm->addRow("Left margin, cm:", m_leftEdit);
    marginForm->addRow("Right margin, cm:", m_rightEdit);
    marginForm->addRow("Top margin, cm:", m_topEdit);
    marginForm->addRow("Bottom margin, cm:", m_bottomEdit);
    marginForm->addRow("Min. slot width (cm):", m_minSlotEdit);

    auto* layout = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    columns->addWidget(main);
    auto* right = new QVBoxLayout;
    right->addWidget(look);
    right->addWidget(margins);
    columns->addLayout(right);
    layout->addLayout(columns);
    AddOkCancelButtons(this, layout);

    // clicked() is raised by the user but not by setChecked(), so ShowFields() can set the box
    // without starting another read of the fields.
    connect(m_uniformCheck, &QCheckBox::clicked, this, [this] { OnUniformPens(); });
    connect(m_gridBtn, &CColorBtn::colorChanged, this, [this] { OnGridColour(); });
    connect(m_layoutNameBtn, &QPushButton::clicked, this, [this] { OnLayoutName(); });
    connect(m_atStartBtn, &QPushButton::clicked, this, [this] { OnAtStart(); });
    connect(m_atEndBtn, &QPushButton::clicked, this, [this] { OnAtEnd(); });
}

void CConfigurePageDlg::FillFromPage(const CMagPage& page)
{
    // The summary over all lines goes in first, which makes index 0 mean "all lines" and puts the
    // array's first line at index 1. WriteToPage() takes that offset off again with m_selectedLine
    // - 1.
    m_lines.clear();
    CInterfaceArray* array = page.interfaceArray;
    if (array) {
        char t0[40] = {}, d0[40] = {}, t1[40] = {}, d1[40] = {};
        array->GetStartStopTimes(t0, d0, t1, d1, nullptr, nullptr);
        char text[200];
        // EntryTime() parses this text again for the "At the start" and "At the end" buttons. It
        // looks for the markers START: and STOP: and expects a time and then a date after each, so
        // the format and the parser have to change together.
        std::snprintf(text, sizeof text, "All lines: START: %s %s  STOP: %s %s", t0, d0, t1, d1);
        m_lines.emplace_back(text);
    }
    int hour = 0, minute = 0, second = 0, month = 0, day = 0, year = 0;
    // Both the time and the date must parse in full. If either does not, the window ends at the
    // current time instead.
    if (std::sscanf(page.stopTime, "%d:%d:%d", &hour, &minute, &second) == 3 &&
        std::sscanf(page.stopDate, "%d/%d/%d", &month, &day, &year) == 3) {
        // The page keeps two-digit years: 24 becomes 2024 and 95 becomes 1995.
        year += year < 90 ? 2000 : 1900;
        m_endDate = m_endTime = LocalTime(year, month, day, hour, minute, second);
    } else {
        m_endDate = m_endTime = std::time(nullptr);
    }
    // The dialog works in minutes and centimetres, while the page keeps seconds and tenths of a
    // centimetre. A page margin of 15 shows as 1.5 and WriteToPage() multiplies it back to 15.
    m_duration = page.GetDuration() / 60;
    m_leftMargin = page.leftMargin / 10;
    m_rightMargin = page.rightMargin / 10;
    m_bottomMargin = page.bottomMargin / 10;
    m_topMargin = page.topMargin / 10;
    m_minSlotWidth = page.minSlotWidth / 10;
    m_lineWidth = page.lineWidth;
    m_uniformWidth = page.uniformPenWidth;
    m_uniformPens = page.uniformPens;
    Trace("PenWidth %lf\n", m_lineWidth);
    m_timeGrid = page.timeGrid;
    m_outlineColour = PackRgb(page.outlineColour[0], page.outlineColour[1], page.outlineColour[2]);
    m_gridColour = PackRgb(page.gridColour[0], page.gridColour[1], page.gridColour[2]);
    m_textColour = PackRgb(page.textColour[0], page.textColour[1], page.textColour[2]);
    m_gridLineStyle = page.gridLineStyle;
    m_drawLogo = page.drawLogo;
    m_layoutName = page.layoutName;
    m_pageNumber = static_cast<unsigned>(page.printedPages);
    if (array) {
        const int count = array->GetLineCount();
        for (int i = 0; i < count; ++i) {
            InterfaceArrayLine line{};
            if (array->GetLine(i, &line))
                m_lines.push_back(LineListEntry(line));
        }
    }
}

void CConfigurePageDlg::WriteToPage(CMagPage& page) const
{
    page.uniformPens = m_uniformPens;
    page.leftMargin = m_leftMargin * 10;
    page.rightMargin = m_rightMargin * 10;
    page.bottomMargin = m_bottomMargin * 10;
    page.topMargin = m_topMargin * 10;
    page.minSlotWidth = m_minSlotWidth * 10;
    page.lineWidth = m_lineWidth;
    page.uniformPenWidth = m_uniformWidth;
    const Rgb colours[3] = {m_outlineColour, m_gridColour, m_textColour};
    // The targets stand in the same order as the colours above, since the loop pairs them by
    // index.
    int* targets[3] = {page.outlineColour, page.gridColour, page.textColour};
    for (int i = 0; i < 3; ++i) {
        targets[i][0] = RedOf(colours[i]);
        targets[i][1] = GreenOf(colours[i]);
        targets[i][2] = BlueOf(colours[i]);
    }
    page.gridLineStyle = m_gridLineStyle;
    page.timeGrid = m_timeGrid;
    page.drawLogo = m_drawLogo;
    // Called after the margins and the minimum slot width have been stored, so that it works on
    // the new values.
    page.FitSlotsToMargins();

    // The duration is split into whole minutes and rounded seconds, so a fraction that is inexact
    // in binary still gives a whole second. For 90.5 this is 90 minutes and 30 seconds, 5430
    // seconds in all.
    const double wholeMinutes = std::trunc(m_duration);
    const double seconds = std::round((m_duration - wholeMinutes) * 60);
    const std::tm date = Local(m_endDate), time = Local(m_endTime);
    // Only the calendar day of m_endDate and only the clock time of m_endTime count. If m_endDate
    // is 5 March 10:00 and m_endTime is 4 March 18:30, the window ends on 5 March at 18:30.
    const std::time_t end = LocalTime(date.tm_year + 1900, date.tm_mon + 1, date.tm_mday, time.tm_hour, time.tm_min,
                                      time.tm_sec);
    // Subtracting plain seconds carries over midnight and month ends without extra code. An end at
    // 00:30:00 with a duration of 90.5 minutes gives a start at 22:59:30 on the day before.
    const std::time_t start = end - static_cast<std::time_t>(60 * wholeMinutes + seconds);
    auto write = [&page](std::time_t value, bool isStart) {
        const std::tm t = Local(value);
        char timeText[40], dateText[40];
        std::snprintf(timeText, sizeof timeText, "%2.2d:%2.2d:%2.2d", t.tm_hour, t.tm_min, t.tm_sec);
        // tm_year counts from 1900, so 2024 is held as 124 and the remainder writes 24, the
        // two-digit form that FillFromPage() expands again.
        std::snprintf(dateText, sizeof dateText, "%2.2d/%2.2d/%2.2d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
        if (isStart)
            page.SetStartTime(timeText, dateText);
        else
            page.SetStopTime(timeText, dateText);
    };
    write(start, true);
    write(end, false);

    // The page's line text changes only for an array of type 1 and a single chosen line. With "All
    // lines" at index 0, or with no entry at all (-1), the text stays as it was.
    if (page.interfaceArray && page.interfaceArray->GetType() == 1 && m_selectedLine > 0) {
        InterfaceArrayLine line{};
        if (page.interfaceArray->GetLine(m_selectedLine - 1, &line)) {
            // The name sits in a fixed-size field, so its last byte is set to zero before it is
            // passed on as a C string.
            line.name[sizeof line.name - 1] = 0;
            page.SetLineText(line.name);
        }
    }
    page.printedPages = static_cast<int>(m_pageNumber);
    page.SetLayoutName(m_layoutName.c_str());
}

void CConfigurePageDlg::ShowFields()
{
    ShowDouble(m_bottomEdit, m_bottomMargin);
    m_logoCheck->setChecked(m_drawLogo != 0);
    ShowDouble(m_leftEdit, m_leftMargin);
    ShowDouble(m_rightEdit, m_rightMargin);
    ShowDouble(m_gridEdit, m_timeGrid);
    ShowDouble(m_durationEdit, m_duration);
    ShowDouble(m_topEdit, m_topMargin);
    m_gridStyleList->setCurrentIndex(m_gridLineStyle);
    ShowDouble(m_minSlotEdit, m_minSlotWidth);
    const std::tm date = Local(m_endDate), time = Local(m_endTime);
    m_datePicker->setDate(QDate(date.tm_year + 1900, date.tm_mon + 1, date.tm_mday));
    m_timePicker->setTime(QTime(time.tm_hour, time.tm_min, time.tm_sec));
    // An empty list has no row 0 to select, so -1 clears the selection. ReadFields() then brings
    // that -1 back into m_selectedLine, and the users of that member check for it.
    m_linesList->setCurrentIndex(m_linesList->count() > 0 ? m_selectedLine : -1);
    m_pageNumberEdit->setText(QString::number(m_pageNumber));
    ShowDouble(m_lineWidthEdit, m_lineWidth);
    m_uniformCheck->setChecked(m_uniformPens != 0);
    ShowDouble(m_uniformWidthEdit, m_uniformWidth);
    // The colours are assigned straight to the buttons' fields, which raises no colorChanged
    // signal. OnGridColour() can therefore call this method without being triggered again.
    m_outlineBtn->m_color = m_outlineColour;
    m_textBtn->m_color = m_textColour;
    m_gridBtn->m_color = m_gridColour;
    m_gridStyleList->SetDrawColor(m_gridColour);
    update();
}

// Reads each field into a local first and stores into the members only after the last check has
// passed. One refused value thus leaves all members as they were, never a mix of old and new. The
// order of the reads decides which bad field is reported first.
bool CConfigurePageDlg::ReadFields()
{
    double bottom = 0, left = 0, right = 0, grid = 0, duration = 0, top = 0, minSlot = 0, width = 0, uniform = 0;
    unsigned number = 0;
    if (!ReadDouble(m_bottomEdit, 0, 10, bottom))
        return false;
    const int logo = m_logoCheck->isChecked() ? 1 : 0;
    if (!ReadDouble(m_leftEdit, 0, 10, left) || !ReadDouble(m_rightEdit, 0, 10, right) ||
        !ReadDouble(m_gridEdit, 0, 100000, grid) || !ReadDouble(m_durationEdit, duration) ||
        !ReadDouble(m_topEdit, top))
        return false;
    const int style = m_gridStyleList->currentIndex();
    if (!ReadDouble(m_minSlotEdit, 0.1, 1000000, minSlot))
        return false;
    const QDate date = m_datePicker->date();
    const QTime time = m_timePicker->time();
    const int line = m_linesList->currentIndex();
    if (!ReadUnsigned(m_pageNumberEdit, number) || !ReadDouble(m_lineWidthEdit, 0, 10, width))
        return false;
    const int uniformPens = m_uniformCheck->isChecked() ? 1 : 0;
    if (!ReadDouble(m_uniformWidthEdit, uniform))
        return false;
    m_bottomMargin = bottom;
    m_drawLogo = logo;
    m_leftMargin = left;
    m_rightMargin = right;
    m_timeGrid = grid;
    m_duration = duration;
    m_topMargin = top;
    m_gridLineStyle = style;
    m_minSlotWidth = minSlot;
    // Each picker keeps the other half of its calendar value.
    const std::tm oldDate = Local(m_endDate), oldTime = Local(m_endTime);
    m_endDate = LocalTime(date.year(), date.month(), date.day(), oldDate.tm_hour, oldDate.tm_min, oldDate.tm_sec);
    m_endTime = LocalTime(oldTime.tm_year + 1900, oldTime.tm_mon + 1, oldTime.tm_mday, time.hour(), time.minute(),
                          time.second());
    m_selectedLine = line;
    m_pageNumber = number;
    m_lineWidth = width;
    m_uniformPens = uniformPens;
    m_uniformWidth = uniform;
    m_outlineColour = m_outlineBtn->m_color;
    m_textColour = m_textBtn->m_color;
    m_gridColour = m_gridBtn->m_color;
    return true;
}

void CConfigurePageDlg::Start()
{
    // The controls are filled once. A caller that runs Start() and then exec() keeps what has been
    // put into the controls in between, and members changed after the first call need ShowFields()
    // to become visible.
    if (m_started)
        return;
    m_started = true;
    m_gridStyleList->SetDrawColor(m_gridColour);
    m_linesList->clear();
    m_linesList->setEnabled(!m_lines.empty());
    // The entries have to be in the list before ShowFields() selects one of them by index.
    for (const std::string& line : m_lines)
        m_linesList->addItem(ToQString(line));
    // The dialog opens on the first entry, whatever the caller put into this member.
    m_selectedLine = 0;
    // Just one of the two width fields is open for input: the general width with uniform pens off,
    // the uniform width with them on. OnUniformPens() keeps this up when the box is clicked.
    m_lineWidthEdit->setEnabled(!m_uniformPens);
    m_uniformWidthEdit->setEnabled(m_uniformPens != 0);
    ShowFields();
}

int CConfigurePageDlg::exec()
{
    Start();
    return QDialog::exec();
}

void CConfigurePageDlg::accept()
{
    if (!ReadFields())
        return;
    QDialog::accept();
}

void CConfigurePageDlg::OnUniformPens()
{
    // The result is not used, because the two width fields must follow the check box even while
    // some other field holds a value that is refused.
    ReadFields();
    const bool uniform = m_uniformCheck->isChecked();
    m_lineWidthEdit->setEnabled(!uniform);
    m_uniformWidthEdit->setEnabled(uniform);
}

void CConfigurePageDlg::OnGridColour()
{
    // After a refused value the members still hold the old settings, and showing them would
    // overwrite what the user has typed. The style list below takes the new colour in either case.
    if (ReadFields())
        ShowFields();
    m_gridStyleList->SetDrawColor(m_gridBtn->m_color);
}

void CConfigurePageDlg::OnLayoutName()
{
    CPageLayoutNameDlg dlg(this);
    dlg.m_name = m_layoutName;
    // The new name goes no further than this dialog's member. It reaches the page through
    // WriteToPage() if the outer dialog is closed with OK.
    if (dlg.exec() == QDialog::Accepted)
        m_layoutName = dlg.m_name;
}

bool CConfigurePageDlg::EntryTime(const char* marker, std::time_t* value) const
{
    // The index is -1 when the list is empty, so both ends of the range are checked before the
    // entry is used.
    if (m_selectedLine < 0 || m_selectedLine >= static_cast<int>(m_lines.size()))
        return false;
    const std::string& entry = m_lines[m_selectedLine];
    const std::size_t at = entry.find(marker);
    if (at == std::string::npos)
        return false;
    int hour = 0, minute = 0, second = 0, month = 0, day = 0, year = 0;
    // %d skips leading blanks, so the format needs none between the seconds and the month. From
    // "START: 10:20:30 03/05/24" the six numbers give 5 March 2024, 10:20:30. The caller's value
    // is written only when all six are found.
    if (std::sscanf(entry.c_str() + at + std::strlen(marker), "%d:%d:%d%d/%d/%d", &hour, &minute, &second, &month,
                    &day, &year) != 6)
        return false;
    year += year <= 90 ? 2000 : 1900;
    *value = LocalTime(year, month, day, hour, minute, second);
    return true;
}

void CConfigurePageDlg::OnAtStart() { MoveEndToSelectedLine(true); }

void CConfigurePageDlg::OnAtEnd() { MoveEndToSelectedLine(false); }

void CConfigurePageDlg::MoveEndToSelectedLine(bool atStart)
{
    // Reading first brings in the entry now selected and the duration as typed, which the
    // calculation below depends on.
    if (!ReadFields())
        return;
    std::time_t start = 0, stop = 0;
    // Both times have to parse although only one is used, so an entry with an incomplete time
    // range leaves the end unchanged.
    if (!EntryTime("START:", &start) || !EntryTime("STOP:", &stop))
        return;
    // For "At the start" the end is placed one duration after the line's start: a start at
    // 10:00:00 and 90 minutes give 11:30:00, and WriteToPage() then gets back to 10:00:00 as the
    // page's start. Only whole minutes are added. Both members get the same value, so the date and
    // time halves agree.
    m_endDate = m_endTime = atStart ? start + static_cast<std::time_t>(std::trunc(m_duration)) * 60 : stop;
    ShowFields();
}

int ConfigurePageCommand(QWidget* parent, CMagPage& page)
{
    CConfigurePageDlg dlg(parent);
    dlg.FillFromPage(page);
    // The dialog holds its own copies of the settings, so leaving here on Cancel needs no undo.
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    dlg.WriteToPage(page);
    return 1;
}
