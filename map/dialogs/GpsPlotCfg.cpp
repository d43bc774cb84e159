/*
 * Edits the look and behaviour of a map, from its font and colours to orientation, GPS mark, user
 * map file and COG predictor line. RunMapSettings fills CGpsPlotCfg from the map and the process
 * defaults, calls ToControls, runs the dialog and, on OK, writes the members back under the view's
 * draw lock and mapLock. Button handlers and the nested CCogPredictorDlg change only the dialog's
 * own members, so Cancel leaves the map as it was. The user map file comes last, after those locks
 * are released, and is left alone if it was already on with the same path.
 */
#include "GpsPlotCfg.h"
#include "GpsOnTrackDlgs.h"

#include "map/plan/PlanFile.h"

#include "devices/SurveyContext.h"
#include "display/ChartContext.h"
#include "platform/ui/DialogExchange.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "map/MapViewLink.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// Red sits in the lowest byte of a COLORREF and blue in the third, so 0x000000FF is pure red.
// FromQColor is the exact reverse for the three colour bytes.
QColor ToQColor(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

COLORREF FromQColor(const QColor& c)
{
    return static_cast<COLORREF>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

void Paint(QLabel* swatch, COLORREF c)
{
    // Needed for the palette's Window colour to show, as a label leaves its background unfilled by
    // default.
    swatch->setAutoFillBackground(true);
    QPalette p = swatch->palette();
    p.setColor(QPalette::Window, ToQColor(c));
    swatch->setPalette(p);
}

// The position in this list is the mode number stored in the map, for both position mode combo
// boxes. Reordering it would change the meaning of stored values, and a new entry also needs the
// clamp to 3 in ToControls raised.
const char* const kModes[] = {"Automatic", "Small", "Large", "None"};

} // namespace

// ---------------------------------------------------------------- COG predictor

CCogPredictorDlg::CCogPredictorDlg(bool feet, QWidget* parent) : QDialog(parent), m_factor(feet ? 0.3048 : 1.0)
{
    setWindowTitle(QStringLiteral("COG Predictor"));
    auto* grid = new QGridLayout(this);
    m_enabledBox = new QCheckBox(QStringLiteral("Enable COG predictor line"), this);
    grid->addWidget(m_enabledBox, 0, 0, 1, 2);
    m_typeCombo = new QComboBox(this);
    m_typeCombo->addItems({QStringLiteral("By distance"), QStringLiteral("By time")});
    grid->addWidget(new QLabel(QStringLiteral("Predictor type:"), this), 1, 0);
    grid->addWidget(m_typeCombo, 1, 1);
    m_unit = new QLabel(QString::fromLatin1(feet ? "f:" : "m:"), this);
    auto* lengthRow = new QHBoxLayout;
    lengthRow->addWidget(new QLabel(QStringLiteral("Predictor length, "), this));
    lengthRow->addWidget(m_unit);
    grid->addLayout(lengthRow, 2, 0);
    m_lengthEdit = new QLineEdit(this);
    grid->addWidget(m_lengthEdit, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Predictor time, min:"), this), 3, 0);
    m_timeEdit = new QLineEdit(this);
    grid->addWidget(m_timeEdit, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("How to display: "), this), 4, 0);
    m_displayCombo = new QComboBox(this);
    m_displayCombo->addItems({QStringLiteral("COG & Compass (VTG & HTD)"), QStringLiteral("COG only (GPS VTG)"),
                              QStringLiteral("Compass only (GYRO HDT)")});
    grid->addWidget(m_displayCombo, 4, 1);
    auto* buttons = new QVBoxLayout;
    grid->addLayout(buttons, 5, 0, 1, 2);
    AddOkCancelButtons(this, buttons);
    connect(m_enabledBox, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
    // Connected after the items were added, so filling the combo box does not call UpdateEnabling
    // before the edit fields it uses are in place.
    connect(m_typeCombo, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabling(); });
}

void CCogPredictorDlg::ToControls()
{
    m_enabledBox->setChecked(m_enabled != 0);
    // A stored value outside the list is pulled to the nearest entry, so type 5 shows as "By
    // time"; OK then stores the clamped index.
    m_typeCombo->setCurrentIndex(std::clamp(m_type, 0, 1));
    ShowDouble(m_lengthEdit, m_length / m_factor);
    ShowDouble(m_timeEdit, m_time);
    m_displayCombo->setCurrentIndex(std::clamp(m_display, 0, 2));
    // Called directly because setChecked emits no clicked signal, and setCurrentIndex emits
    // nothing when the index stays the same.
    UpdateEnabling();
}

// Both numbers are read before any member changes, so a failed read leaves the members as they
// were. The length and the time are both read even though only one of their fields can be enabled
// at a time.
bool CCogPredictorDlg::FromControls()
{
    double length = 0;
    double time = m_time;
    if (!ReadDouble(m_lengthEdit, length) || !ReadDouble(m_timeEdit, time))
        return false;
    m_enabled = m_enabledBox->isChecked() ? 1 : 0;
    m_type = m_typeCombo->currentIndex();
    m_display = m_displayCombo->currentIndex();
    m_length = length * m_factor;
    m_time = time;
    return true;
}

void CCogPredictorDlg::accept()
{
    if (FromControls())
        QDialog::accept();
}

// The type selects which of the two values can be edited: index 0 opens the length and index 1 the
// time. With the predictor switched off all the controls here except the enabling box are closed.
void CCogPredictorDlg::UpdateEnabling()
{
    const bool on = m_enabledBox->isChecked();
    const bool byTime = m_typeCombo->currentIndex() == 1;
    m_typeCombo->setEnabled(on);
    m_displayCombo->setEnabled(on);
    m_lengthEdit->setEnabled(on && !byTime);
    m_timeEdit->setEnabled(on && byTime);
}

// ---------------------------------------------------------------- map settings

CGpsPlotCfg::CGpsPlotCfg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("GPS PLOT CONFIGURATION"));
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);
    int row = 0;
    m_fontButton = new QPushButton(QStringLiteral("Annotation font..."), this);
    grid->addWidget(m_fontButton, row++, 0);
    // The order must match the dialog's colour constants: the index picks the button, the swatch
    // and the entry in m_colours, and RunMapSettings fills its array in the same order.
    const char* colourNames[COLOUR_COUNT] = {"Background:", "Border:",   "Logged pos.:", "Position:",
                                             "User map:",   "Gradient:", "Survey area:", "Mark color"};
    for (int i = 0; i < COLOUR_COUNT; ++i) {
        m_colourButtons[i] = new QPushButton(QString::fromLatin1(colourNames[i]), this);
        m_swatches[i] = new QLabel(this);
        m_swatches[i]->setMinimumSize(40, 16);
        // Two colours share a row, with buttons in columns 0 and 2 and swatches in 1 and 3. Colour
        // 5, for example, goes to columns 2 and 3 and then ends its row.
        grid->addWidget(m_colourButtons[i], row, (i % 2) * 2);
        grid->addWidget(m_swatches[i], row, (i % 2) * 2 + 1);
        if (i % 2)
            ++row;
        // The colour goes into the dialog's own array and swatch; RunMapSettings copies it to the
        // map after OK. Cancel in the chooser gives an invalid colour and changes nothing.
        connect(m_colourButtons[i], &QPushButton::clicked, this, [this, i] {
            const QColor c = QColorDialog::getColor(Qt::black, this);
            if (!c.isValid())
                return;
            m_colours[i] = FromQColor(c);
            Paint(m_swatches[i], m_colours[i]);
        });
    }
    m_loadBox = new QCheckBox(QStringLiteral("Load user map from file:"), this);
    m_fileEdit = new QLineEdit(this);
    m_browse = new QPushButton(QStringLiteral("Browse..."), this);
    grid->addWidget(m_loadBox, row, 0);
    grid->addWidget(m_fileEdit, row, 1, 1, 2);
    grid->addWidget(m_browse, row++, 3);
    m_fishBox = new QCheckBox(QStringLiteral("Plot real time fish position"), this);
    m_aspectBox = new QCheckBox(QStringLiteral("Keep aspect ratio"), this);
    m_gridBox = new QCheckBox(QStringLiteral("Plot coordinate grid"), this);
    m_gradientBox = new QCheckBox(QStringLiteral("Plot gradient"), this);
    grid->addWidget(m_fishBox, row, 0, 1, 2);
    grid->addWidget(m_aspectBox, row++, 2, 1, 2);
    grid->addWidget(m_gridBox, row, 0, 1, 2);
    grid->addWidget(m_gradientBox, row++, 2, 1, 2);
    m_gradientEdit = new QLineEdit(this);
    grid->addWidget(new QLabel(QStringLiteral("Gradient plot scale, m / (nT/m):"), this), row, 0, 1, 2);
    grid->addWidget(m_gradientEdit, row++, 2);
    m_markCombo = new QComboBox(this);
    m_markCombo->addItems({QStringLiteral("Default"), QStringLiteral("Boat"), QStringLiteral("Plane"),
                           QStringLiteral("Truck")});
    grid->addWidget(new QLabel(QStringLiteral("GPS mark:"), this), row, 0);
    grid->addWidget(m_markCombo, row++, 1);
    m_orientationCombo = new QComboBox(this);
    m_orientationCombo->addItems({QStringLiteral("North UP"), QStringLiteral("Heading UP"), QStringLiteral("Route UP"),
                                  QStringLiteral("Azimuth"), QStringLiteral("Azimuth with mouse control")});
    grid->addWidget(new QLabel(QStringLiteral("Map orientation:"), this), row, 0);
    grid->addWidget(m_orientationCombo, row++, 1);
    m_azimuthEdit = new QLineEdit(this);
    m_reverse = new QPushButton(QStringLiteral("Reverse Azimuth"), this);
    grid->addWidget(new QLabel(QStringLiteral("True Azimuth:"), this), row, 0);
    grid->addWidget(m_azimuthEdit, row, 1);
    grid->addWidget(m_reverse, row++, 2);
    m_positionCombo = new QComboBox(this);
    m_loggedCombo = new QComboBox(this);
    for (const char* m : kModes) {
        m_positionCombo->addItem(QString::fromLatin1(m));
        m_loggedCombo->addItem(QString::fromLatin1(m));
    }
    grid->addWidget(new QLabel(QStringLiteral("GPS position mode:"), this), row, 0);
    grid->addWidget(m_positionCombo, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("GPS logged position mode:"), this), row, 0);
    grid->addWidget(m_loggedCombo, row++, 1);
    m_marginEdit = new QLineEdit(this);
    grid->addWidget(new QLabel(QStringLiteral("Auto scroll margin, pixels:"), this), row, 0);
    grid->addWidget(m_marginEdit, row++, 1);
    m_routeUpBox = new QCheckBox(QStringLiteral("Route UP only"), this);
    m_antiAliasBox = new QCheckBox(QStringLiteral("Anti-alias GPS screen mark"), this);
    m_cogButton = new QPushButton(QStringLiteral("COG Predictor..."), this);
    grid->addWidget(m_routeUpBox, row, 0);
    grid->addWidget(m_antiAliasBox, row, 1);
    grid->addWidget(m_cogButton, row++, 2);
    AddOkCancelButtons(this, outer);

    connect(m_loadBox, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
    connect(m_gradientBox, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
    // Follows the combo box at once, also when ToControls sets it, because the azimuth controls
    // depend on the chosen orientation.
    connect(m_orientationCombo, &QComboBox::currentIndexChanged, this, [this] {
        m_orientation = m_orientationCombo->currentIndex();
        UpdateEnabling();
    });
    // Selecting nothing gives index -1, which also ends up in m_markSymbol; RunMapSettings turns
    // it into 0 on the way to the map.
    connect(m_markCombo, &QComboBox::currentIndexChanged, this, [this] {
        m_markSymbol = m_markCombo->currentIndex();
        UpdateEnabling();
    });
    connect(m_reverse, &QPushButton::clicked, this, [this] {
        // Starts from the member so that there is a value to reverse even if the field cannot be
        // read. The result goes to both the member and the field, so a second click turns back
        // from the new direction.
        double a = m_trueAzimuth;
        ReadDouble(m_azimuthEdit, a);
        m_trueAzimuth = ReverseAzimuth(a);
        ShowDouble(m_azimuthEdit, m_trueAzimuth);
    });
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(m_cogButton, &QPushButton::clicked, this, [this] { OnCog(); });
    connect(m_fontButton, &QPushButton::clicked, this, [this] { ChooseMapFont(m_annotationFont, this); });
}

// Adds half a turn and brings the sum back by one full turn if it goes over 360: 270 gives 450 and
// then 90, while 30 gives 210. Exactly 360 is left as it is, so 180 gives 360 and not 0.
double CGpsPlotCfg::ReverseAzimuth(double azimuth)
{
    double a = azimuth + 180.0;
    if (a > 360.0)
        a -= 360.0;
    return a;
}

// Loads the members into the controls. The mode and orientation indices are clamped to their
// lists, so an out-of-range number shows the nearest entry instead of an empty box.
void CGpsPlotCfg::ToControls()
{
    for (int i = 0; i < COLOUR_COUNT; ++i)
        Paint(m_swatches[i], m_colours[i]);
    m_loadBox->setChecked(m_loadUserMap != 0);
    m_fileEdit->setText(QString::fromStdString(m_userMapFile));
    m_fishBox->setChecked(m_plotFish != 0);
    m_aspectBox->setChecked(m_keepAspect != 0);
    m_gridBox->setChecked(m_plotGrid != 0);
    m_gradientBox->setChecked(m_plotGradient != 0);
    ShowDouble(m_gradientEdit, m_gradientScale);
    // An unknown symbol is shown as no selection, not as the nearest symbol. UpdateEnabling treats
    // that like the default mark and closes the options that depend on it.
    m_markCombo->setCurrentIndex(m_markSymbol >= 0 && m_markSymbol <= 3 ? m_markSymbol : -1);
    m_orientationCombo->setCurrentIndex(std::clamp(m_orientation, 0, 4));
    ShowDouble(m_azimuthEdit, m_trueAzimuth);
    m_positionCombo->setCurrentIndex(std::clamp(m_positionMode, 0, 3));
    m_loggedCombo->setCurrentIndex(std::clamp(m_loggedPositionMode, 0, 3));
    m_marginEdit->setText(QString::number(m_scrollMargin));
    m_routeUpBox->setChecked(m_routeUpOnly != 0);
    m_antiAliasBox->setChecked(m_antiAlias != 0);
    UpdateEnabling();
}

// The three typed numbers are read into locals first, and the members are touched only when all of
// them are valid. On failure accept keeps the dialog open with the members not yet updated from
// the controls.
bool CGpsPlotCfg::FromControls()
{
    double scale = m_gradientScale;
    double azimuth = m_trueAzimuth;
    unsigned margin = m_scrollMargin;
    if (!ReadDouble(m_gradientEdit, scale) || !ReadDouble(m_azimuthEdit, azimuth) ||
        !ReadUnsigned(m_marginEdit, 0, 0xFFFFFFFFu, margin))
        return false;
    m_gradientScale = scale;
    m_trueAzimuth = azimuth;
    m_scrollMargin = margin;
    m_loadUserMap = m_loadBox->isChecked() ? 1 : 0;
    m_userMapFile = m_fileEdit->text().toStdString();
    m_plotFish = m_fishBox->isChecked() ? 1 : 0;
    m_keepAspect = m_aspectBox->isChecked() ? 1 : 0;
    m_plotGrid = m_gridBox->isChecked() ? 1 : 0;
    m_plotGradient = m_gradientBox->isChecked() ? 1 : 0;
    // The combo indices are stored directly as the map's numbers, so the item order set up in the
    // constructor is part of the stored meaning.
    m_markSymbol = m_markCombo->currentIndex();
    m_orientation = m_orientationCombo->currentIndex();
    m_positionMode = m_positionCombo->currentIndex();
    m_loggedPositionMode = m_loggedCombo->currentIndex();
    m_routeUpOnly = m_routeUpBox->isChecked() ? 1 : 0;
    m_antiAlias = m_antiAliasBox->isChecked() ? 1 : 0;
    return true;
}

void CGpsPlotCfg::accept()
{
    if (FromControls())
        QDialog::accept();
}

// Derives the enabled states from the boxes, the combo boxes and the flags that RunMapSettings
// sets before ToControls. It has to run again whenever one of these changes.
void CGpsPlotCfg::UpdateEnabling()
{
    m_browse->setEnabled(m_loadBox->isChecked());
    m_fishBox->setEnabled(m_interpolatorRunning);
    // The gradient box needs both a running interpolator and an available gradient; its scale and
    // colour need the box ticked as well.
    const bool gradient = m_interpolatorRunning && m_gradientAvailable;
    m_gradientBox->setEnabled(gradient);
    m_gradientEdit->setEnabled(gradient && m_gradientBox->isChecked());
    m_colourButtons[GRADIENT]->setEnabled(gradient && m_gradientBox->isChecked());
    // Indices 3 and 4 are the two azimuth orientations. A locked orientation closes the azimuth
    // and the combo box alike, as RunMapSettings will not apply either of them.
    const bool azimuth = m_orientationCombo->currentIndex() > 2 && !m_orientationLocked;
    m_azimuthEdit->setEnabled(azimuth);
    m_reverse->setEnabled(azimuth);
    m_orientationCombo->setEnabled(!m_orientationLocked);
    // Index 0 is the default mark and -1 is no selection; anti-aliasing and the COG predictor can
    // be set only for the other marks.
    const bool mark = m_markCombo->currentIndex() > 0;
    m_antiAliasBox->setEnabled(mark);
    m_cogButton->setEnabled(mark);
}

// Passes the COG values through a nested dialog and copies them back only on its OK. They stay in
// this dialog until it is accepted too, so cancelling here also drops a confirmed COG change.
void CGpsPlotCfg::OnCog()
{
    CCogPredictorDlg dlg(m_feet, this);
    dlg.m_enabled = m_cogEnabled;
    dlg.m_length = m_cogLength;
    dlg.m_time = m_cogTime;
    dlg.m_type = m_cogType;
    dlg.m_display = m_cogDisplay;
    dlg.ToControls();
    if (dlg.exec() != QDialog::Accepted)
        return;
    m_cogEnabled = dlg.m_enabled;
    m_cogLength = dlg.m_length;
    m_cogTime = dlg.m_time;
    m_cogType = dlg.m_type;
    m_cogDisplay = dlg.m_display;
}

// Takes a chosen file only if CheckPlanFile returns 1, meaning that numbers were found in it and
// the user confirmed them. Otherwise the member and the field keep the old path.
void CGpsPlotCfg::OnBrowse()
{
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString::fromStdString(m_userMapFile),
                                                      QStringLiteral("All files (*.*)"));
    if (path.isEmpty())
        return;
    if (CheckPlanFile(path.toStdString())) {
        m_userMapFile = path.toStdString();
        m_fileEdit->setText(path);
    }
}

// Looks for the first line that yields two numbers and asks the user whether they make sense as
// coordinates. Returns 1 only if the user presses OK; a file that cannot be opened, has no such
// line early enough or is turned down gives 0.
int CGpsPlotCfg::CheckPlanFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        AfxMessageBox("File Could Not Be Openned.", MB_OK);
        return 0;
    }
    bool quoted = false;
    bool utm = false;
    double meridian = 0;
    int counted = 0;
    std::string line;
    char buffer[1998];
    // Only lines with a quote and lines without two numbers count towards the limit of ten. PEN
    // and UTM lines are passed over without being counted.
    while (counted < 10 && in.good()) {
        // At most 1997 characters at a time: a longer line comes in pieces.
        in.getline(buffer, sizeof buffer);
        // A full buffer sets failbit, which would end the loop through good(), so it is cleared to
        // read on. A line of 5000 characters arrives as 1997, 1997 and 1006, and each piece is
        // examined as a line of its own.
        if (in.fail() && !in.eof()) {
            in.clear();
        } else if (in.gcount() == 0 && in.eof())
            break;
        line = buffer;
        // The file is opened in binary mode, so Windows line ends leave a carriage return behind.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A quote marks the kind of file whose number pairs come in the other order. The flag
        // stays set for the lines that follow, and the quoted line itself is never parsed for
        // numbers.
        if (line.find('"') != std::string::npos) {
            quoted = true;
            ++counted;
            continue;
        }
        if (line.rfind("PEN", 0) == 0)
            continue;
        if (line.rfind("UTM", 0) == 0) {
            utm = true;
            // Skips the first word and reads the number after it: "UTM -75" gives -75, which the
            // message shows as 75.000W. If no number follows, the meridian keeps its earlier
            // value.
            std::sscanf(line.c_str(), "%*s%lf", &meridian);
            continue;
        }
        double v[2] = {0, 0};
        const char* pos = line.c_str();
        if (ParseNumbersAdvance(pos, v, 2) == 2) {
            // After a quoted line the pair "12.5 55.1" is swapped, so 55.1 is shown first as the
            // latitude and 12.5 as the longitude.
            if (quoted)
                std::swap(v[0], v[1]);
            char text[512];
            if (utm)
                std::snprintf(text, sizeof text,
                              "Your file is in UTM, Central Meridian %.3lf%c\nFirst Easting / Northing is your file "
                              "%.2lf %.2lf\nPress OK if it is correct",
                              std::fabs(meridian), meridian > 0 ? 'E' : 'W', v[0], v[1]);
            else
                std::snprintf(text, sizeof text,
                              "First Latitude / Longtidude pair in your file %lf %lf\nPress OK if it is correct", v[0],
                              v[1]);
            // The first pair decides: whatever the user answers, the rest of the file is not
            // looked at.
            return AfxMessageBox(text, MB_OKCANCEL) == IDOK ? 1 : 0;
        }
        ++counted;
    }
    AfxMessageBox("Cannnot use this file. Please check format", MB_OK);
    return 0;
}

// Returns 1 on OK and 0 on Cancel. Some of the values belong to the whole process and not to this
// map, so both the map and the process defaults are read here and written on OK.
int RunMapSettings(CMapWnd& map, QWidget* parent)
{
    CMapWnd::ProcessDefaults& defaults = CMapWnd::GetProcessDefaults();
    CGpsPlotCfg dlg(parent);
    dlg.m_annotationFont = map.annotationFontDesc;
    // Listed in the order of the dialog's colour constants, because the whole array is copied by
    // position; the way back uses the constants by name.
    const COLORREF colours[CGpsPlotCfg::COLOUR_COUNT] = {
        map.backgroundColour, map.borderColour,      map.loggedPositionColour, map.positionColour,
        map.userMapColour,    map.gradientColour,    map.surveyAreaColour,     map.gpsMarkColour};
    std::copy(std::begin(colours), std::end(colours), dlg.m_colours);
    dlg.m_loadUserMap = map.userMapEnabled;
    dlg.m_userMapFile = map.userMapFile;
    dlg.m_plotFish = map.plotFishPosition;
    dlg.m_keepAspect = map.keepAspect;
    dlg.m_plotGrid = map.plotGrid;
    dlg.m_plotGradient = map.plotGradient;
    dlg.m_gradientScale = map.gradientScale;
    dlg.m_markSymbol = map.gpsMarkSymbol;
    dlg.m_orientation = map.orientation;
    // Over 100 km the orthographic picture is too curved to turn.
    dlg.m_orientationLocked = std::min(map.viewWidthM, map.viewHeightM) > 100000.0 ? 1 : 0;
    dlg.m_trueAzimuth = map.trueAzimuth;
    dlg.m_positionMode = map.positionMode;
    dlg.m_loggedPositionMode = map.loggedPositionMode;
    // The stored margin may be negative, while the field takes unsigned numbers only. -20 is shown
    // as 20 and goes back as 20 on OK.
    dlg.m_scrollMargin = static_cast<unsigned>(std::abs(defaults.autoScrollMargin));
    dlg.m_routeUpOnly = defaults.routeUp;
    dlg.m_antiAlias = map.antiAliasMark;
    dlg.m_cogEnabled = map.cogEnabled;
    dlg.m_cogLength = map.cogLength;
    dlg.m_cogTime = map.cogTime;
    dlg.m_cogType = map.cogType;
    dlg.m_cogDisplay = map.cogDisplay;
    dlg.m_feet = GetChartContext().IsFeetUnit() != 0;
    dlg.m_interpolatorRunning = IsInterpolatorRunning() != 0;
    // The gradient option is tied to the same condition as the fish position, so here the two
    // flags are always equal.
    dlg.m_gradientAvailable = dlg.m_interpolatorRunning;
    dlg.ToControls();
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    // Worked out before the map is changed, since it compares the dialog with the old state. The
    // loaded plan is kept only if the box is ticked, the user map was already on and the path is
    // the same.
    const bool keepPlan = dlg.m_loadUserMap && map.userMapEnabled && dlg.m_userMapFile == map.userMapFile;
    {
        // The drawing threads see the new look whole or not at all.
        std::unique_lock<std::recursive_mutex> draw;
        if (CMapViewLink* v = map.GetView())
            draw = std::unique_lock(v->GetDrawLock());
        std::lock_guard guard(map.mapLock);
        map.annotationFontDesc = dlg.m_annotationFont;
        map.backgroundColour = dlg.m_colours[CGpsPlotCfg::BACKGROUND];
        map.borderColour = dlg.m_colours[CGpsPlotCfg::BORDER];
        map.loggedPositionColour = dlg.m_colours[CGpsPlotCfg::LOGGED];
        map.positionColour = dlg.m_colours[CGpsPlotCfg::POSITION];
        map.userMapColour = dlg.m_colours[CGpsPlotCfg::USER_MAP];
        map.gradientColour = dlg.m_colours[CGpsPlotCfg::GRADIENT];
        map.surveyAreaColour = dlg.m_colours[CGpsPlotCfg::SURVEY_AREA];
        map.gpsMarkColour = dlg.m_colours[CGpsPlotCfg::MARK];
        map.plotFishPosition = dlg.m_plotFish;
        map.keepAspect = dlg.m_keepAspect;
        map.plotGrid = dlg.m_plotGrid;
        map.plotGradient = dlg.m_plotGradient;
        map.gradientScale = dlg.m_gradientScale;
        // The dialog can return -1 when no mark is selected; the map gets 0, the default mark,
        // instead.
        map.gpsMarkSymbol = std::max(0, dlg.m_markSymbol);
        map.positionMode = dlg.m_positionMode;
        map.loggedPositionMode = dlg.m_loggedPositionMode;
        // The anti-alias and COG values go to the map and to the process defaults in one step, so
        // the two hold the same values after OK.
        map.antiAliasMark = defaults.antiAliasMark = dlg.m_antiAlias;
        map.cogEnabled = defaults.cogEnabled = dlg.m_cogEnabled;
        map.cogLength = defaults.cogLength = dlg.m_cogLength;
        map.cogTime = defaults.cogTime = dlg.m_cogTime;
        map.cogType = defaults.cogType = dlg.m_cogType;
        map.cogDisplay = defaults.cogDisplay = dlg.m_cogDisplay;
        defaults.autoScrollMargin = static_cast<int>(dlg.m_scrollMargin);
        defaults.routeUp = dlg.m_routeUpOnly;
        // With the orientation locked the map keeps its own orientation and azimuth, even though
        // the dialog's members hold values for them.
        if (!dlg.m_orientationLocked)
            map.SetOrientation(dlg.m_orientation, dlg.m_trueAzimuth);
    }
    if (!keepPlan) {
        // The old plan layers go first, so a new file does not add to them and an unticked box
        // leaves no plan behind.
        map.RemoveLayers(CPolygone::KIND_PLAN);
        {
            std::lock_guard guard(map.mapLock);
            // The user map is marked as off and the new path is stored, even with the box
            // unticked, so the path appears again the next time the dialog opens.
            map.userMapEnabled = 0;
            map.userMapFile = dlg.m_userMapFile;
        }
        // Runs with mapLock released, and only for a ticked box with a path; otherwise the map
        // simply stays without a plan.
        if (dlg.m_loadUserMap && !dlg.m_userMapFile.empty())
            ReloadPlanFile(map, dlg.m_userMapFile);
    }
    // Follows all the changes, including the plan reload, so one redraw shows the whole result.
    map.InvalidateLayers();
    map.RedrawView();
    return 1;
}
