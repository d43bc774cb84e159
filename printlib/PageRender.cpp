// Drawing a whole page through its canvas: emblem, time grid and labels, the
// graphs over the fetched window, slot borders and labels, frame and header.
#include "BaseGraph.h"
#include "InterfaceArray.h"
#include "MagPage.h"
#include "MagSlot.h"
#include "PageTime.h"
#include "platform/DataFileIndex.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Stands in the x place of an EMBLEM pair to close the polygon before it; the y beside it is a
// filler that is not read.
constexpr double POLYGON_END = 9999999;
constexpr int MAX_POLYGON_POINTS = 800;
constexpr int MAX_GRID_LINES = 1001;
constexpr std::size_t HEADER_TEXT_SIZE = 2048;

// The emblem in its 1000 x 433 frame (y upward from -433 to 0): a survey
// line's anomaly peak over a ground bar.
const double EMBLEM[] = {
    0,    -380, 180, -380, 330, -260, 430, -60, 500, 0, 570, -60, 670, -260, 820, -380, 1000, -380, 1000, -400,
    0,    -400, POLYGON_END, 0,
    0,    -415, 1000, -415, 1000, -433, 0, -433, POLYGON_END, 0,
};

// Gives the array's interval in the seconds of ParseTimeDate, while the grid and the header's line
// lookup take theirs from DateTimeToSeconds. A text that does not parse gives 0.
double SecondsOf(const char* date, const char* time)
{
    std::string text = std::string(date) + " " + time;
    double seconds = 0;
    if (!ParseTimeDate(text.c_str(), &seconds))
        return 0;
    return seconds;
}

} // namespace

// Draws from back to front: the emblem first, so that grid and graphs go over it, then slot
// borders, frame and header. Without an interfaceArray the page still gets its grid, frame and
// header, but no graphs.
void CMagPage::RenderPageForPrint()
{
    if (keepAutoconfiguring) {
        // The layout follows the screen, the time window stays the one this
        // page was given: each page of a multi-page job has its own.
        char window[4][sizeof startTime];
        GetStartTexts(window[0], window[1]);
        GetStopTexts(window[2], window[3]);
        CallAutoconfigure();
        SetStartTime(window[0], window[1]);
        SetStopTime(window[2], window[3]);
    }
    BeginDrawing();
    DrawLogo();
    DrawTimeGrid();
    DrawTimeLabels();
    if (interfaceArray) {
        // The whole fetch cycle under the array's lock: the graphs hold its
        // buffers until they have drawn.
        CInterfaceArrayLock lock(interfaceArray);
        medianCache.clear();
        RegisterChannels();
        interfaceArray->SetInterval(SecondsOf(startDate, startTime), SecondsOf(stopDate, stopTime));
        FetchChannelData();
        interfaceArray->Commit(1);
        FetchFormulaData();
        DrawGraphs();
    }
    DrawSlots();
    DrawFrame();
    DrawHeader();
    EndDrawing();
}

void CMagPage::DrawLogo()
{
    if (!drawLogo)
        return;
    SelectPen(5, 0, logoColour[0], logoColour[1], logoColour[2]);
    SelectBrush(logoColour[0], logoColour[1], logoColour[2]);
    const double W = paperWidth, H = paperHeight;
    const double pw = W - leftMargin - rightMargin;
    // Paper length of one emblem unit: with 500 between the margins u is 0.4, so the emblem is 400
    // wide and starts 50 right of the left margin.
    const double u = 0.8 * pw / 1000;
    const double x0 = leftMargin + 0.1 * pw;
    // Top edge of the emblem, centred between slotAreaTop and the bottom margin. The table's y
    // runs from 0 down to -433, so y0 - u * y puts the lowest point at y0 + 433 * u.
    const double y0 = slotAreaTop + (H - bottomMargin - slotAreaTop - 433 * u) / 2;
    std::vector<double> polygon;
    const std::size_t n = sizeof EMBLEM / sizeof EMBLEM[0];
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        // Exact comparison works because the table holds this very constant. A polygon is drawn
        // only here, so each one in EMBLEM needs its end pair.
        if (EMBLEM[i] == POLYGON_END) {
            Polygon(polygon.data(), static_cast<int>(polygon.size()), 0);
            polygon.clear();
            continue;
        }
        if (polygon.size() / 2 < MAX_POLYGON_POINTS) {
            polygon.push_back(x0 + u * EMBLEM[i]);
            polygon.push_back(y0 - u * EMBLEM[i + 1]);
        }
    }
}

namespace {

// Calls f(y, t) for each grid time of the window, at most MAX_GRID_LINES.
template <class F>
void ForEachGridTime(const CMagPage& page, F f)
{
    if (!(page.timeGrid > 0))
        return;
    const double start = DateTimeToSeconds(page.startDate, page.startTime);
    const double stop = DateTimeToSeconds(page.stopDate, page.stopTime);
    // Height that the window's time span fills. The footer strip is left out, so a grid line at
    // the stop time falls on DrawFrame's footer line.
    const double band = page.paperHeight - page.bottomMargin - page.slotAreaTop - page.footerHeight;
    if (!(stop > start))
        return;
    for (int i = 0; i < MAX_GRID_LINES; ++i) {
        // Multiplying from the start keeps rounding errors from adding up. For a 600 s window, a
        // 60 s grid and a band of 1000, i runs from 0 to 10 and the lines lie 100 apart.
        const double t = start + i * page.timeGrid;
        if (t > stop + 1e-9)
            break;
        f(page.slotAreaTop + (t - start) * band / (stop - start), t, page.timeGrid * band / (stop - start));
    }
}

} // namespace

void CMagPage::DrawTimeGrid()
{
    if (!(timeGrid > 0))
        return;
    SelectPen(gridLineStyle, lineWidth, gridColour[0], gridColour[1], gridColour[2]);
    ForEachGridTime(*this, [this](double y, double, double) { Line(leftMargin, y, paperWidth - rightMargin, y); });
}

// Each label gets a box one grid step high, centred on its line, in the right margin and at most
// 20 wide.
void CMagPage::DrawTimeLabels()
{
    if (!(timeGrid > 0))
        return;
    SelectPen(0, lineWidth, textColour[0], textColour[1], textColour[2]);
    const double x1 = paperWidth - rightMargin;
    const double x2 = x1 + std::min(rightMargin, 20.0);
    ForEachGridTime(*this, [&](double y, double t, double g) {
        char date[40], time[40];
        SecondsToDateTime(t, date, time);
        if (char* dot = std::strchr(time, '.'))
            *dot = 0;
        DrawStrokeText(time, x1, y - g / 2, x2, y + g / 2, 1, -1, 0.8, 0);
    });
}

void CMagPage::DrawGraphs()
{
    for (int i = 0; i < slotCount; ++i)
        for (int j = 0; slots[i] && j < slots[i]->graphCount; ++j)
            if (CBaseGraph* g = slots[i]->graphs[j])
                g->Draw();
}

void CMagPage::DrawSlots()
{
    legendCounter = 0;
    for (int i = 0; i < slotCount; ++i)
        if (slots[i]) {
            slots[i]->DrawBorder();
            slots[i]->DrawLabels();
        }
}

void CMagPage::DrawFrame()
{
    SelectPen(0, lineWidth, outlineColour[0], outlineColour[1], outlineColour[2]);
    const double W = paperWidth, H = paperHeight;
    const double l = leftMargin, r = W - rightMargin, b = H - bottomMargin;
    Line(l, slotAreaTop, r, slotAreaTop);
    Line(r, slotAreaTop, r, b);
    Line(r, b, l, b);
    Line(l, b, l, slotAreaTop);
    // Both insets are measured from the right paper edge, so the left one is the larger: on paper
    // 800 wide, insets of 300 and 20 give a box from 500 to 780.
    const double hl = W - headerBoxLeftInset, hr = W - headerBoxRightInset;
    Line(hl, topMargin, hr, topMargin);
    Line(hr, topMargin, hr, headerBoxBottom);
    Line(hr, headerBoxBottom, hl, headerBoxBottom);
    Line(hl, headerBoxBottom, hl, topMargin);
    Line(l, b - footerHeight, r, b - footerHeight);
}

void CMagPage::DrawHeader()
{
    // A preview names the page by the number it will be printed as, as the
    // print file does: printing counts the page before it draws the number.
    const int pageNumber = printedPages + 1;
    // Counted after the number is taken. A print job first sets printedPages to one less than its
    // page number, so page 7 finds 6 here and shows 7; the new count reaches the real page only
    // once the page has printed.
    printedPages += GetPageStep();
    char text[HEADER_TEXT_SIZE];
    std::snprintf(text, sizeof text, "page %d", pageNumber);
    double rx = 0, top = 0, height = 0;
    GetPageNumberBox(&rx, &top, &height);
    DrawStrokeText(text, rx - 10, top, rx, top + height, 2, 5, 0.6, 0);
    DrawStrokeText(versionText, paperWidth - headerBoxLeftInset, top, rx - 10, top + height, 1, 1, 0.6, 0);

    int line = 1;
    // The row moves on only after a text was drawn. When GetHeaderLine refuses, the text is
    // dropped and the next one asks for the same row.
    auto headerLine = [&](const char* t) {
        double x = 0, y = 0, w = 0, h = 0;
        if (!GetHeaderLine(line, &x, &y, &w, &h))
            return;
        DrawStrokeText(t, x, y, x + w - 2, y + h, 1, 1, 0.9, 0);
        ++line;
    };
    std::snprintf(text, sizeof text, "Start page: %s %s", startTime, startDate);
    headerLine(text);
    std::snprintf(text, sizeof text, "Stop page: %s %s", stopTime, stopDate);
    headerLine(text);
    if (interfaceArray && interfaceArray->GetType() == 1)
        headerLine("Playback plot");
    else
        headerLine(loggingOn ? "Logging ON" : "Logging: OFF");
    // The page's own line text stands unless the array names lines in the window; a count of 0 or
    // less leaves it.
    std::snprintf(text, sizeof text, "Line: %s", lineText);
    if (interfaceArray) {
        std::string names;
        const int lines = interfaceArray->GetLineName(DateTimeToSeconds(startDate, startTime),
                                                      DateTimeToSeconds(stopDate, stopTime), names);
        if (lines == 1)
            std::snprintf(text, sizeof text, "Line: %s", names.c_str());
        else if (lines > 1)
            std::snprintf(text, sizeof text, "Lines: %s", names.c_str());
    }
    headerLine(text);
    // The precision makes the longest text fit exactly: 7 characters of label, 2040 of survey text
    // and the closing zero are 2048 bytes.
    std::snprintf(text, sizeof text, "Survey:%.2040s", surveyText);
    DrawStrokeText(text, leftMargin, headerBoxBottom + 2, paperWidth - rightMargin, slotAreaTop - 2, 1, 1, 0.9, 0);
}

void CMagSlot::DrawBorder()
{
    if (!page || !borderOn)
        return;
    page->SelectPen(0, borderWidth, borderColour[0], borderColour[1], borderColour[2]);
    page->Line(left, top, right, top);
    page->Line(right, top, right, bottom);
    page->Line(right, bottom, left, bottom);
    page->Line(left, bottom, left, top);
}

// Fills the strip between the slot's bottom and the bottom margin with one column per labelled
// graph, the slot label in the upper half and the scale label in the lower. The graphs are counted
// first because the column width depends on the count.
void CMagSlot::DrawLabels()
{
    if (!page)
        return;
    int n = 0;
    for (int i = 0; i < graphCount; ++i)
        if (graphs[i] && graphs[i]->HasSlotLabel())
            ++n;
    if (n == 0)
        return;
    const double stripTop = bottom;
    const double stripBottom = page->paperHeight - page->bottomMargin;
    const double mid = (stripTop + stripBottom) / 2;
    const double w = (right - left) / n;
    int column = 0;
    for (int i = 0; i < graphCount; ++i) {
        CBaseGraph* g = graphs[i];
        if (!g || !g->HasSlotLabel())
            continue;
        int r = 0, gr = 0, b = 0, style = 0, symbol = -1;
        g->GetColors(&r, &gr, &b, &style, &symbol);
        page->SelectPen(0, page->lineWidth, r, gr, b);
        // column counts labelled graphs only, unlike i, so skipped graphs leave no gap. A slot
        // from 100 to 400 with three labels has columns at 100, 200 and 300.
        const double x = left + w * column++;
        std::string text;
        g->GetSlotLabel(text);
        page->DrawStrokeText(text.c_str(), x, stripTop, x + w, mid, 1, -1, 0.9, 0);
        g->GetScaleLabel(text);
        page->DrawStrokeText(text.c_str(), x, mid, x + w, stripBottom, 1, -1, 0.9, 0);
    }
}
