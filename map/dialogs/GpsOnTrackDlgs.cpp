/*
 * Lets the user edit a map's on-track plots, their display formulas and the drawing parameters
 * they share. RunTrackPlots copies the map's values into CGpsOnTrackPlotsDlg, runs it with no lock
 * held and, after OK, writes everything back under the draw, map and plot locks. The plots dialog
 * opens CGpsOnTrackFormulaDlg for one plot at a time and takes over its text only when that dialog
 * ends with OK. Both dialogs keep their data in members apart from the controls: ToControls must
 * run after the members are set and before exec, and accept brings the controls back into the
 * members.
 */
#include "GpsOnTrackDlgs.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/ChartContext.h"
#include "platform/ui/DialogExchange.h"
#include "map/Formula.h"
#include "map/MapViewLink.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

namespace {

// Used as a multiplier on the way into the dialog and as a divisor on the way out, so the map
// itself keeps metres: 10 m is shown as about 32.808 f and stored again as 10.
constexpr double kFeetPerMetre = 3.280839895013123;

// A COLORREF holds red in the lowest byte, then green, then blue: 0x00FF8000 gives red 0, green
// 128, blue 255. FromQColor packs the bytes in the same order.
QColor ToQColor(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

COLORREF FromQColor(const QColor& c)
{
    return static_cast<COLORREF>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

void Paint(QLabel* swatch, COLORREF c)
{
    // A label does not fill its own background by default, so the palette colour would stay
    // invisible without this.
    swatch->setAutoFillBackground(true);
    QPalette p = swatch->palette();
    p.setColor(QPalette::Window, ToQColor(c));
    swatch->setPalette(p);
}

QString FromCore(const std::string& s) { return DecodeCoreText(s); }

} // namespace

// Works on a preset built from desc and writes to desc only after the chooser returns with OK. The
// size is kept in tenths of a point, and the height is derived from it in pixels.
bool ChooseMapFont(MapFontDesc& desc, QWidget* parent)
{
    QFont preset(FromCore(desc.face));
    // A size of 0 or less means none is set, and the font then keeps its default size.
    if (desc.size > 0)
        preset.setPointSizeF(desc.size / 10.0);
    // Qt accepts weights from 1 to 1000; a value outside that range, such as 0, leaves the default
    // weight in place.
    if (desc.weight >= 1 && desc.weight <= 1000)
        preset.setWeight(static_cast<QFont::Weight>(desc.weight));
    preset.setItalic(desc.italic != 0);
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, preset, parent);
    if (!ok)
        return false;
    // The resolution comes from the parent widget, else from the primary screen, and stays at 96
    // if there is neither.
    double dpi = 96.0;
    if (parent)
        dpi = parent->logicalDpiY();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchY();
    // pointSizeF is -1 for a font whose size was set in pixels; the previous size is then kept.
    const double points = chosen.pointSizeF() > 0 ? chosen.pointSizeF() : desc.size / 10.0;
    // A negative height asks Windows for a character height instead of a cell height. 12 points at
    // 96 dpi gives 12 * 96 / 72 = 16, stored as -16, with a size of 120.
    desc.height = -static_cast<int>(std::lround(points * dpi / 72.0));
    desc.italic = chosen.italic() ? 1 : 0;
    desc.weight = static_cast<int>(chosen.weight());
    desc.size = static_cast<int>(std::lround(points * 10.0));
    // The face name is cut to FACE_MAX after encoding, so the limit counts encoded characters and
    // not those of the QString.
    desc.face = EncodeCoreText(chosen.family()).substr(0, CMapWnd::FACE_MAX);
    return true;
}

// ---------------------------------------------------------------- formula

CGpsOnTrackFormulaDlg::CGpsOnTrackFormulaDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Modify display formula"));
    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Formula format:  scale*[device alias channel#]  ...+ bias"), this),
                    row++, 0, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("Formula:"), this), row, 0);
    m_formulaEdit = new QLineEdit(this);
    m_formulaEdit->setMinimumWidth(320);
    grid->addWidget(m_formulaEdit, row++, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Scale:"), this), row, 0);
    m_scaleEdit = new QLineEdit(this);
    grid->addWidget(m_scaleEdit, row, 1);
    m_addTerm = new QPushButton(QStringLiteral("Add new term"), this);
    grid->addWidget(m_addTerm, row++, 3);
    grid->addWidget(new QLabel(QStringLiteral("Device:"), this), row, 0);
    m_deviceCombo = new QComboBox(this);
    grid->addWidget(m_deviceCombo, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Channel:"), this), row, 2);
    m_channelCombo = new QComboBox(this);
    grid->addWidget(m_channelCombo, row++, 3);
    m_gpsRadio = new QRadioButton(QStringLiteral("Plot at GPS position"), this);
    m_fishRadio = new QRadioButton(QStringLiteral("Plot at fish psotion"), this);
    grid->addWidget(m_gpsRadio, row, 0, 1, 2);
    grid->addWidget(m_fishRadio, row++, 2, 1, 2);
    auto* buttons = new QVBoxLayout;
    grid->addLayout(buttons, row, 0, 1, 4);
    AddOkCancelButtons(this, buttons);

    // Choosing another device rebuilds the channel list, because the number of channels belongs to
    // the device.
    connect(m_deviceCombo, &QComboBox::currentIndexChanged, this, [this] { FillChannels(); });
    connect(m_addTerm, &QPushButton::clicked, this, [this] { OnAddTerm(); });
}

// Loads the members into the controls and rebuilds the device list from the open survey. With no
// survey open both combo boxes stay empty and OnAddTerm does nothing.
void CGpsOnTrackFormulaDlg::ToControls()
{
    m_formulaEdit->setText(FromCore(m_formulaText));
    m_fishRadio->setChecked(m_plotAtFish != 0);
    m_gpsRadio->setChecked(m_plotAtFish == 0);
    // Without a running interpolator the GPS choice is forced and locked. accept reads the radio
    // button, so OK then stores 0 in m_plotAtFish, whatever was there before.
    if (!m_interpolatorRunning) {
        m_gpsRadio->setChecked(true);
        m_gpsRadio->setEnabled(false);
        m_fishRadio->setEnabled(false);
    }
    // Clearing and refilling the combo box would emit currentIndexChanged and run FillChannels in
    // the middle of the rebuild. The blocker lasts until the end of the method, hence the explicit
    // FillChannels call below.
    const QSignalBlocker block(m_deviceCombo);
    m_deviceCombo->clear();
    // Null devices are skipped, so a position in the combo box need not equal the device's index
    // in the survey. That is why the device pointer is stored with the item. The dialog does not
    // own it, and FillChannels follows it later, so the devices must outlive the dialog.
    if (CDeviceArray* survey = GetOpenSurvey())
        for (int i = 0; i < survey->GetDeviceCount(); ++i)
            if (CDevice* d = survey->GetDevice(i))
                m_deviceCombo->addItem(FromCore(d->GetAlias()), QVariant::fromValue(static_cast<void*>(d)));
    m_deviceCombo->setCurrentIndex(m_deviceCombo->count() > 0 ? 0 : -1);
    FillChannels();
}

// Refills the channel list for the selected device. Without a selection (index -1) or a device
// pointer the list is left empty.
void CGpsOnTrackFormulaDlg::FillChannels()
{
    m_channelCombo->clear();
    const int i = m_deviceCombo->currentIndex();
    auto* device = i >= 0 ? static_cast<CDevice*>(m_deviceCombo->itemData(i).value<void*>()) : nullptr;
    if (!device)
        return;
    // Channels are numbered from 1 and listed without gaps, so OnAddTerm gets the channel number
    // back as the combo index plus 1.
    for (int c = 1; c <= device->GetChannelCount(); ++c)
        m_channelCombo->addItem(QString::number(c));
    m_channelCombo->setCurrentIndex(m_channelCombo->count() > 0 ? 0 : -1);
}

// Builds one term and appends it as text; nothing is parsed until accept. With an empty formula,
// scale "2", device MAG and channel 1 the result is "+2*[MAG#1]". Adding channel 2 with an empty
// scale then gives "+2*[MAG#1]+[MAG#2]".
void CGpsOnTrackFormulaDlg::OnAddTerm()
{
    const int i = m_deviceCombo->currentIndex();
    if (i < 0)
        return;
    const QString scale = m_scaleEdit->text();
    const QString formula = m_formulaEdit->text();
    QString piece;
    if (!scale.isEmpty()) {
        // A scale that brings its own sign keeps it: "-0.5" becomes "-0.5*[...]" without a plus in
        // front.
        if (!scale.startsWith('+') && !scale.startsWith('-'))
            piece += '+';
        piece += scale + '*';
    } else if (!formula.isEmpty()) {
        piece += '+';
    }
    piece += '[' + m_deviceCombo->itemText(i) + '#' + QString::number(m_channelCombo->currentIndex() + 1) + ']';
    m_formulaEdit->setText(formula + piece);
}

void CGpsOnTrackFormulaDlg::accept()
{
    m_plotAtFish = m_gpsRadio->isChecked() ? 0 : 1;
    m_formulaText = EncodeCoreText(m_formulaEdit->text());
    // The text is kept either way: a formula that does not parse only
    // switches its plot off.
    const CFormula check(m_formulaText, 0);
    // A temporary formula is built just to get the parser's message; an empty message means there
    // is nothing to report. The dialog closes in both cases.
    const std::string warning = check.ErrorMessage();
    if (!warning.empty())
        AfxMessageBox(warning, MB_ICONEXCLAMATION);
    QDialog::accept();
}

// ---------------------------------------------------------------- plots

CGpsOnTrackPlotsDlg::CGpsOnTrackPlotsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("GPS on track plots"));
    auto* outer = new QVBoxLayout(this);
    auto* plots = new QGridLayout;
    outer->addLayout(plots);
    // The position in this list is the plot index used for all the per-plot arrays, so the order
    // has to match the PLOT_ constants that OnPlotClicked and UpdateEnabling use.
    const char* names[CMapWnd::PLOT_COUNT] = {"Stack plot", "L. grad", "Amplitude", "Value"};
    for (int p = 0; p < CMapWnd::PLOT_COUNT; ++p) {
        m_plotBoxes[p] = new QCheckBox(QString::fromLatin1(names[p]), this);
        m_formulaLabels[p] = new QLabel(this);
        m_formulaLabels[p]->setMinimumWidth(260);
        m_formulaLabels[p]->setFrameShape(QFrame::StyledPanel);
        m_modify[p] = new QPushButton(QStringLiteral("Modify..."), this);
        plots->addWidget(m_plotBoxes[p], p, 0);
        plots->addWidget(m_formulaLabels[p], p, 1);
        plots->addWidget(m_modify[p], p, 2);
        // The plot number is captured by value because the loop variable is gone by the time the
        // signal arrives.
        connect(m_plotBoxes[p], &QCheckBox::clicked, this, [this, p] { OnPlotClicked(p); });
        connect(m_modify[p], &QPushButton::clicked, this, [this, p] { OnModify(p); });
    }

    auto* grid = new QGridLayout;
    outer->addLayout(grid);
    int row = 0;
    // Adds a caption and an edit field side by side at the current row, which it reads by
    // reference; the code below moves on to the next row itself. If unit is given, it receives an
    // extra label whose text ToControls sets to feet or metres.
    auto edit = [&](const char* label, QLabel** unit, int column) {
        auto* e = new QLineEdit(this);
        auto* caption = new QHBoxLayout;
        caption->addWidget(new QLabel(QString::fromLatin1(label), this));
        if (unit) {
            *unit = new QLabel(this);
            caption->addWidget(*unit);
        }
        caption->addStretch();
        grid->addLayout(caption, row, column);
        grid->addWidget(e, row, column + 1);
        return e;
    };
    m_averageEdit = edit("Average window,", &m_averageUnit, 0);
    m_stackScaleEdit = edit("Stack scale,", &m_stackScaleUnit, 2);
    ++row;
    m_azimuthEdit = edit("Stack gravity azimuth:", nullptr, 0);
    m_gradientEdit = edit("L. Gradient limit:", nullptr, 2);
    ++row;
    m_amplitudeEdit = edit("Max. Amlitude:", nullptr, 0);
    m_stepEdit = edit("Data step to plot value:", nullptr, 2);
    ++row;
    m_distanceEdit = edit("Distance to plot value,", &m_distanceUnit, 0);
    grid->addWidget(new QLabel(QStringLiteral("Value digits after dot:"), this), row, 2);
    m_digitsSpin = new QSpinBox(this);
    m_digitsSpin->setRange(0, 10);
    grid->addWidget(m_digitsSpin, row++, 3);
    m_useRangeBox = new QCheckBox(QStringLiteral("Use range for amplitude plot:"), this);
    grid->addWidget(m_useRangeBox, row++, 0, 1, 2);
    m_rangeMinEdit = edit("Min:", nullptr, 0);
    m_rangeMaxEdit = edit("Min:", nullptr, 2);
    ++row;
    m_positiveButton = new QPushButton(QStringLiteral("Positive color:"), this);
    m_negativeButton = new QPushButton(QStringLiteral("Negative color:"), this);
    m_positiveSwatch = new QLabel(this);
    m_negativeSwatch = new QLabel(this);
    m_positiveSwatch->setMinimumSize(40, 16);
    m_negativeSwatch->setMinimumSize(40, 16);
    grid->addWidget(m_positiveButton, row, 0);
    grid->addWidget(m_positiveSwatch, row, 1);
    grid->addWidget(m_negativeButton, row, 2);
    grid->addWidget(m_negativeSwatch, row++, 3);
    m_fontButton = new QPushButton(QStringLiteral("Font..."), this);
    grid->addWidget(m_fontButton, row++, 0);
    AddOkCancelButtons(this, outer);

    connect(m_useRangeBox, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
    // Writes the chosen colour to the dialog's member and its swatch at once, but the map sees it
    // only after OK. An invalid colour is how QColorDialog reports Cancel.
    auto pickColour = [this](COLORREF& colour, QLabel* swatch) {
        const QColor c = QColorDialog::getColor(Qt::black, this);
        if (!c.isValid())
            return;
        colour = FromQColor(c);
        Paint(swatch, colour);
    };
    // The lambda pickColour is local to the constructor, so the handlers keep their own copies of
    // it. The colour and swatch they pass are members and live as long as the dialog.
    connect(m_positiveButton, &QPushButton::clicked, this,
            [this, pickColour] { pickColour(m_positiveColour, m_positiveSwatch); });
    connect(m_negativeButton, &QPushButton::clicked, this,
            [this, pickColour] { pickColour(m_negativeColour, m_negativeSwatch); });
    connect(m_fontButton, &QPushButton::clicked, this, [this] { ChooseMapFont(m_font, this); });
}

// Shows the members in the controls. The lengths must already be in the unit chosen by m_feet:
// only the labels are switched here and no value is converted.
void CGpsOnTrackPlotsDlg::ToControls()
{
    for (int p = 0; p < CMapWnd::PLOT_COUNT; ++p) {
        m_plotBoxes[p]->setChecked(m_enabled[p] != 0);
        m_formulaLabels[p]->setText(FromCore(m_formulas[p]));
    }
    m_averageUnit->setText(m_feet ? QStringLiteral("f") : QStringLiteral("m"));
    m_distanceUnit->setText(m_feet ? QStringLiteral("f") : QStringLiteral("m"));
    m_stackScaleUnit->setText(m_feet ? QStringLiteral("feet/units") : QStringLiteral("meter/units"));
    ShowDouble(m_averageEdit, m_averageWindow);
    ShowDouble(m_stackScaleEdit, m_stackScale);
    ShowDouble(m_azimuthEdit, m_stackAzimuth);
    ShowDouble(m_gradientEdit, m_gradientLimit);
    ShowDouble(m_amplitudeEdit, m_maxAmplitude);
    ShowDouble(m_stepEdit, m_valueStep);
    ShowDouble(m_distanceEdit, m_valueDistance);
    m_digitsSpin->setValue(m_valueDigits);
    m_useRangeBox->setChecked(m_useRange != 0);
    ShowDouble(m_rangeMinEdit, m_rangeMin);
    ShowDouble(m_rangeMaxEdit, m_rangeMax);
    Paint(m_positiveSwatch, m_positiveColour);
    Paint(m_negativeSwatch, m_negativeColour);
    // setChecked does not emit clicked, so the enabled states have to be worked out here once the
    // boxes are set.
    UpdateEnabling();
}

// Reads the numbers into locals first and copies them to the members only when all the reads
// succeeded, so a refused value leaves the members as they were. Reading stops at the first field
// that fails.
bool CGpsOnTrackPlotsDlg::FromControls()
{
    double average = 0, stackScale = 0, azimuth = 0, gradient = 0, amplitude = 0, step = 0, distance = 0;
    double rangeMin = 0, rangeMax = 0;
    // Fields that are disabled at the moment are read as well, so the parameters of a plot that is
    // switched off keep their values. The two range limits are the only numbers read here without
    // bounds.
    if (!ReadDouble(m_averageEdit, 0, 100000000, average) || !ReadDouble(m_stackScaleEdit, 0, 10000000, stackScale) ||
        !ReadDouble(m_azimuthEdit, 0, 360, azimuth) || !ReadDouble(m_gradientEdit, 0, 10000000, gradient) ||
        !ReadDouble(m_amplitudeEdit, 0, 10000000, amplitude) || !ReadDouble(m_stepEdit, 0, 10000000, step) ||
        !ReadDouble(m_distanceEdit, 0, 10000000, distance) || !ReadDouble(m_rangeMinEdit, rangeMin) ||
        !ReadDouble(m_rangeMaxEdit, rangeMax))
        return false;
    for (int p = 0; p < CMapWnd::PLOT_COUNT; ++p)
        m_enabled[p] = m_plotBoxes[p]->isChecked() ? 1 : 0;
    m_averageWindow = average;
    m_stackScale = stackScale;
    m_stackAzimuth = azimuth;
    m_gradientLimit = gradient;
    m_maxAmplitude = amplitude;
    m_valueStep = step;
    m_valueDistance = distance;
    m_valueDigits = m_digitsSpin->value();
    m_useRange = m_useRangeBox->isChecked() ? 1 : 0;
    m_rangeMin = rangeMin;
    m_rangeMax = rangeMax;
    return true;
}

void CGpsOnTrackPlotsDlg::accept()
{
    if (FromControls())
        QDialog::accept();
}

// Runs after the box has changed state, so isChecked is the new state. setChecked(false) on the
// other box emits no clicked signal and therefore does not lead back here.
void CGpsOnTrackPlotsDlg::OnPlotClicked(int plot)
{
    // A lateral gradient and an amplitude plot would cover each other.
    if (m_plotBoxes[plot]->isChecked()) {
        if (plot == CMapWnd::PLOT_AMPLITUDE)
            m_plotBoxes[CMapWnd::PLOT_GRADIENT]->setChecked(false);
        else if (plot == CMapWnd::PLOT_GRADIENT)
            m_plotBoxes[CMapWnd::PLOT_AMPLITUDE]->setChecked(false);
    }
    UpdateEnabling();
}

// Switches all the parameters off first and then turns on what the ticked plots need, since
// several plots share some of them. The order of the blocks matters for the average window, which
// both the stack and the amplitude block set.
void CGpsOnTrackPlotsDlg::UpdateEnabling()
{
    QWidget* params[] = {m_averageEdit,   m_stackScaleEdit, m_azimuthEdit,    m_gradientEdit,
                         m_amplitudeEdit, m_stepEdit,       m_distanceEdit,   m_digitsSpin,
                         m_useRangeBox,   m_rangeMinEdit,   m_rangeMaxEdit,   m_positiveButton,
                         m_negativeButton, m_fontButton};
    for (QWidget* w : params)
        w->setEnabled(false);
    for (int p = 0; p < CMapWnd::PLOT_COUNT; ++p)
        m_modify[p]->setEnabled(m_plotBoxes[p]->isChecked());
    const bool stack = m_plotBoxes[CMapWnd::PLOT_STACK]->isChecked();
    auto colours = [this] {
        m_positiveButton->setEnabled(true);
        m_negativeButton->setEnabled(true);
    };
    if (stack) {
        m_averageEdit->setEnabled(true);
        m_stackScaleEdit->setEnabled(true);
        m_azimuthEdit->setEnabled(true);
        colours();
    }
    if (m_plotBoxes[CMapWnd::PLOT_AMPLITUDE]->isChecked()) {
        // A fixed range replaces the maximum amplitude: with the range box ticked Min and Max are
        // open and the amplitude is closed, otherwise the reverse.
        const bool range = m_useRangeBox->isChecked();
        colours();
        m_useRangeBox->setEnabled(true);
        m_amplitudeEdit->setEnabled(!range);
        m_rangeMinEdit->setEnabled(range);
        m_rangeMaxEdit->setEnabled(range);
        // The stack plot needs the average window whatever the range box says. With amplitude
        // alone it is open only while no range is used; testing only the range here would undo
        // what the stack block enabled.
        m_averageEdit->setEnabled(stack || !range);
    }
    if (m_plotBoxes[CMapWnd::PLOT_GRADIENT]->isChecked()) {
        m_gradientEdit->setEnabled(true);
        colours();
    }
    if (m_plotBoxes[CMapWnd::PLOT_VALUE]->isChecked()) {
        m_stepEdit->setEnabled(true);
        m_distanceEdit->setEnabled(true);
        m_digitsSpin->setEnabled(true);
        m_fontButton->setEnabled(true);
        colours();
    }
}

// Edits one plot's formula on a copy. Cancel drops the copy, and after OK the text still stays
// inside this dialog until the plots dialog itself is accepted.
void CGpsOnTrackPlotsDlg::OnModify(int plot)
{
    CGpsOnTrackFormulaDlg dlg(this);
    dlg.m_formulaText = m_formulas[plot];
    dlg.m_plotAtFish = m_plotAtFish[plot];
    dlg.m_interpolatorRunning = IsInterpolatorRunning() != 0;
    dlg.ToControls();
    if (dlg.exec() != QDialog::Accepted)
        return;
    m_formulas[plot] = dlg.m_formulaText;
    m_plotAtFish[plot] = dlg.m_plotAtFish;
    m_formulaLabels[plot]->setText(FromCore(m_formulas[plot]));
}

int RunTrackPlots(CMapWnd& map, QWidget* parent)
{
    const bool feet = GetChartContext().IsFeetUnit() != 0;
    // Applied to the average window, the stack scale and the value distance, whose labels name a
    // length unit. The other parameters pass through unchanged.
    const double f = feet ? kFeetPerMetre : 1.0;
    CGpsOnTrackPlotsDlg dlg(parent);
    dlg.m_feet = feet;
    {
        // The drawing thread re-parses the formula texts under plotLock.
        std::lock_guard plots(map.plotLock);
        dlg.m_averageWindow = map.averageWindow * f;
        dlg.m_gradientLimit = map.gradientLimit;
        dlg.m_maxAmplitude = map.maxAmplitude;
        dlg.m_stackScale = map.stackScale * f;
        dlg.m_valueDigits = map.valueDigits;
        dlg.m_valueDistance = map.valueDistance * f;
        dlg.m_valueStep = map.valueStep;
        dlg.m_rangeMax = map.rangeMax;
        dlg.m_rangeMin = map.rangeMin;
        dlg.m_useRange = map.useRange;
        dlg.m_stackAzimuth = map.stackAzimuth;
        for (int p = 0; p < CMapWnd::PLOT_COUNT; ++p) {
            CFormula& formula = map.plotFormulas[p];
            // The formula's own lock is taken inside plotLock, here and in the write below; any
            // new code that needs both should keep this order to avoid a deadlock.
            std::lock_guard fl(formula.lock);
            dlg.m_formulas[p] = formula.text;
            dlg.m_enabled[p] = formula.enabled;
            dlg.m_plotAtFish[p] = map.plotAtFish[p];
        }
        dlg.m_positiveColour = map.positiveColour;
        dlg.m_negativeColour = map.negativeColour;
        dlg.m_font = map.plotFontDesc;
    }
    // The locks are released by now, so the drawing threads keep running while the dialog is open.
    // What they or others change in the meantime is overwritten on OK.
    dlg.ToControls();
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    {
        // The drawing threads see the new plots whole or not at all.
        std::unique_lock<std::recursive_mutex> draw;
        if (CMapViewLink* v = map.GetView())
            draw = std::unique_lock(v->GetDrawLock());
        std::lock_guard geometry(map.mapLock);
        std::lock_guard plots(map.plotLock);
        // Dividing by the factor that was used for filling turns the three lengths back into
        // metres.
        map.averageWindow = dlg.m_averageWindow / f;
        map.gradientLimit = dlg.m_gradientLimit;
        map.maxAmplitude = dlg.m_maxAmplitude;
        map.stackScale = dlg.m_stackScale / f;
        map.valueDigits = dlg.m_valueDigits;
        map.valueDistance = dlg.m_valueDistance / f;
        map.valueStep = dlg.m_valueStep;
        map.rangeMax = dlg.m_rangeMax;
        map.rangeMin = dlg.m_rangeMin;
        map.useRange = dlg.m_useRange;
        map.stackAzimuth = dlg.m_stackAzimuth;
        for (int p = 0; p < CMapWnd::PLOT_COUNT; ++p) {
            CFormula& formula = map.plotFormulas[p];
            {
                std::lock_guard fl(formula.lock);
                formula.text = dlg.m_formulas[p];
            }
            formula.SetEnabled(dlg.m_enabled[p]);
            map.plotAtFish[p] = dlg.m_plotAtFish[p];
        }
        map.positiveColour = dlg.m_positiveColour;
        map.negativeColour = dlg.m_negativeColour;
        map.plotFontDesc = dlg.m_font;
        // Comes after the new colours and font are in the map and while the locks are still held,
        // so no drawing runs between the two steps.
        map.RecreateGdiObjects();
        // Counts up instead of setting a flag, so a change made before the last one was handled is
        // still a new value.
        map.plotsDirty.fetch_add(1);
    }
    // The redraw is requested after the block has ended and its locks are free again.
    map.InvalidateLayers();
    map.RedrawView();
    return 1;
}
