/*
 * Builds the pages of the GPS survey wizard and moves their values to and from the answers held by
 * the sheet. A page's DoDataExchange copies between controls and answers; its OnWizardNext then
 * checks the answers, not the controls, and returns the next page's number or -1 to stay. The base
 * route pages fill the sheet's m_geometry, from which the parallel page takes the base length and
 * the last page its summary. The last page's finish builds the routes and writes the chosen files.
 */
#include "GpsSurveyWizard.h"

#include "platform/NumberText.h"
#include "platform/TextFile.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"
#include "wizard/SurveyFileName.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// The start point tips are shared by the two-point page and the start-point page; the end point
// tips are written out where they are used.
const char* const LON_TIP_START =
    "Specify Longitude of start point of the base route\nUse decimal degrees, space separated degrees and minutes,\n "
    "or space separated degrees minutes and seconds\nYou can also use E and W for hemisphere";
const char* const LAT_TIP_START =
    "Specify Latitude of start point of the base route\nUse decimal degrees, space separated degrees and minutes,\n "
    "or space separated degrees minutes and seconds\nYou can also use N and S for hemisphere";
const char* const COORDINATE_NOTE = "Note:\nUse decimal degrees or space separated \ndegress and minutes, or degress,\n"
                                    "minutes and seconds.\nUse +/- or S,N, W, E at the end";

// The new edits are handed back through lon and lat. The box is their Qt parent and deletes them,
// so the page's pointers are good only as long as the box lives.
QGroupBox* PointGroup(QWidget* parent, const char* title, QLineEdit*& lon, QLineEdit*& lat)
{
    auto* box = new QGroupBox(title, parent);
    auto* form = new QFormLayout(box);
    lon = new QLineEdit(box);
    lat = new QLineEdit(box);
    form->addRow("Longitude:", lon);
    form->addRow("Latitude:", lat);
    return box;
}

QString Number(double v) { return QString::fromStdString(FormatGeneral(v)); }

// False when the box holds no number; the answer is then left alone.
bool TakeNumber(QLineEdit* edit, double& value)
{
    const std::string text = edit->text().trimmed().toStdString();
    const ScannedDouble scanned = ScanDouble(text);
    // The scan has to use the whole text: an empty box is refused, and so is "12 m", where
    // something follows the number.
    if (scanned.used == 0 || scanned.used != text.size())
        return false;
    value = scanned.value;
    return true;
}

// On entry path is the name proposed; it changes only when the dialog is accepted with a file. The
// default suffix is for a name typed without one.
bool RunSaveDialog(QWidget* parent, const char* extension, const char* filter, std::string& path)
{
    QFileDialog dialog(parent, "Save As", DecodeCoreText(path), QString::fromUtf8(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QString::fromUtf8(extension));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = dialog.selectedFiles().front().toStdString();
    return true;
}

// Shortens the wait before a tip appears to 200 ms and passes the other hints on to the base
// style.
class TipStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 200;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// Draws into the widget's current rectangle at each paint, so the picture follows a change of
// size.
class Illustration : public QWidget
{
public:
    Illustration(int idd, QWidget* parent) : QWidget(parent), m_idd(idd) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        DrawGpsWizardIllustration(painter, rect(), m_idd);
    }

private:
    int m_idd;
};

void Arrow(QPainter& p, QPointF from, QPointF to)
{
    p.drawLine(from, to);
    // The line runs from the tip backwards, so each wing starts at the tip. The wings are 9 units
    // long and turned 25 degrees to either side of the shaft.
    const QLineF back(to, from);
    QLineF wing = back;
    wing.setLength(9);
    for (double turn : {25.0, -25.0}) {
        wing.setAngle(back.angle() + turn);
        p.drawLine(wing);
    }
}

void Mark(QPainter& p, QPointF at, const QColor& colour)
{
    // The caller goes on drawing with its own pen and brush after a mark, so they are put back at
    // the end.
    p.save();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(colour);
    p.drawRect(QRectF(at.x() - 5, at.y() - 5, 10, 10));
    p.restore();
}

} // namespace

void DrawGpsWizardIllustration(QPainter& p, const QRect& area, int idd)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(area, QColor(0xdd, 0xec, 0xf6));
    p.setPen(QPen(QColor(0x70, 0x80, 0x90), 1));
    // Qt draws a one-pixel outline one pixel past the right and bottom edge of the rectangle; the
    // adjustment keeps it inside the area.
    p.drawRect(area.adjusted(0, 0, -1, -1));
    // Takes fractions of the area, with y growing downwards: in an area of 200 x 100 at the
    // origin, at(0.5, 0.2) is the point (100, 20).
    const auto at = [&](double x, double y) {
        return QPointF(area.left() + x * area.width(), area.top() + y * area.height());
    };
    const QPen route(QColor(0x1f, 0x4e, 0x9a), 2);
    const QPen thin(QColor(0x1f, 0x4e, 0x9a), 1, Qt::DashLine);
    // Each page's dialog number picks its picture; a number without a case of its own gets the
    // finished grid.
    switch (idd) {
    case IDD_GPS_WIZARD_TYPE: {
        // A survey boat heading up its route.
        p.setPen(QPen(QColor(0x1f, 0x4e, 0x9a), 2, Qt::DashLine));
        p.drawLine(at(0.5, 0.62), at(0.5, 0.12));
        Mark(p, at(0.5, 0.12), Qt::red);
        QPainterPath hull;
        hull.moveTo(at(0.5, 0.6));
        hull.lineTo(at(0.62, 0.72));
        hull.lineTo(at(0.6, 0.9));
        hull.lineTo(at(0.4, 0.9));
        hull.lineTo(at(0.38, 0.72));
        hull.closeSubpath();
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(0xf0, 0xa0, 0x30));
        p.drawPath(hull);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(at(0.45, 0.74), at(0.55, 0.84)));
        break;
    }
    case IDD_GPS_WIZARD_2POINTS:
        p.setPen(route);
        p.drawLine(at(0.25, 0.8), at(0.75, 0.2));
        Mark(p, at(0.25, 0.8), Qt::green);
        Mark(p, at(0.75, 0.2), Qt::red);
        break;
    case IDD_GPS_WIZARD_START_POINT: {
        // North, the azimuth arc from it, the route and its length beside it.
        const QPointF start = at(0.22, 0.8);
        const QPointF end = at(0.8, 0.4);
        p.setPen(thin);
        p.drawLine(start, at(0.22, 0.1));
        const double angle = QLineF(start, end).angle();
        // Qt measures arcs in sixteenths of a degree, anticlockwise from three o'clock, so 90 * 16
        // is north. A route at 30 degrees gives a span of (30 - 90) * 16 = -960, which is 60
        // degrees clockwise from north to the route.
        p.drawArc(QRectF(start.x() - 40, start.y() - 40, 80, 80), 90 * 16, int((angle - 90) * 16));
        p.setPen(route);
        Arrow(p, start, end);
        p.setPen(QPen(Qt::black, 1));
        // Moves the length line off the route. Its two arrows start in the middle, which gives it
        // a head at both ends.
        const QPointF shift(10, 8);
        Arrow(p, (start + end) / 2 + shift, start + shift);
        Arrow(p, (start + end) / 2 + shift, end + shift);
        Mark(p, start, Qt::green);
        break;
    }
    case IDD_GPS_WIZARD_PARALLEL:
        p.setPen(thin);
        // The place at 0.5 is left free for the base route, drawn thicker below.
        for (double x : {0.14, 0.32, 0.68, 0.86})
            p.drawLine(at(x, 0.15), at(x, 0.85));
        p.setPen(QPen(QColor(0x1f, 0x4e, 0x9a), 3));
        p.drawLine(at(0.5, 0.15), at(0.5, 0.85));
        Mark(p, at(0.5, 0.85), Qt::green);
        Mark(p, at(0.5, 0.15), Qt::red);
        break;
    default:
        // The finished grid: routes taken in turn, each against the last.
        p.setPen(route);
        for (int i = 0; i < 6; ++i) {
            // The six routes stand from 0.15 to 0.15 + 0.14 * 5 = 0.85. Odd ones point down and
            // even ones up, as y grows downwards.
            const double x = 0.15 + 0.14 * i;
            if (i % 2)
                Arrow(p, at(x, 0.2), at(x, 0.8));
            else
                Arrow(p, at(x, 0.8), at(x, 0.2));
        }
        break;
    }
    p.restore();
}

QString GpsWizardTipText(const char* text)
{
    // Kept plain, so the lines stay as written; only a line too wide is broken
    // at its blanks.
    const QFontMetrics metrics(QToolTip::font());
    QStringList out;
    for (const QString& line : QString::fromUtf8(text).split('\n')) {
        // A null text means that no word of this line has been taken yet. The first word therefore
        // goes in without a blank before it, and without a test of its width.
        QString current;
        for (const QString& word : line.split(' ')) {
            const QString longer = current.isNull() ? word : current + ' ' + word;
            // The word that would pass the limit starts the next line, and the break takes the
            // place of the blank. A single word wider than the limit stays whole on its own line.
            if (!current.isNull() && metrics.horizontalAdvance(longer) > GPS_WIZARD_TIP_WIDTH) {
                out << current;
                current = word;
            } else {
                current = longer;
            }
        }
        // The rest of the line is still in current here; an empty line also comes through as an
        // empty line.
        out << current;
    }
    return out.join('\n');
}

CGpsWizardPage::CGpsWizardPage(int idd, const char* caption, const char* text, bool pictureAbove)
    : CWizardPage(idd, caption, text)
{
    // QWidget::setStyle does not take ownership of a style, so the page is made its parent and
    // deletes it. It is created first because the derived constructors call Tip.
    m_tipStyle = new TipStyle;
    m_tipStyle->setParent(this);
    auto* layout = new QBoxLayout(pictureAbove ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, Body());
    layout->setContentsMargins(0, 0, 0, 0);
    m_picture = new Illustration(idd, Body());
    // The picture is fixed in one direction only: in height above the content, in width beside it.
    // The content's stretch of 1 takes the space that is left.
    if (pictureAbove)
        m_picture->setFixedHeight(90);
    else
        m_picture->setFixedWidth(140);
    m_content = new QWidget(Body());
    layout->addWidget(m_picture);
    layout->addWidget(m_content, 1);
}

void CGpsWizardPage::Tip(QWidget* control, const char* text)
{
    // The text is broken once, here, with the tip font of this moment.
    control->setToolTip(GpsWizardTipText(text));
    control->setToolTipDuration(10000);
    // The controls with a tip share the page's one style object.
    control->setStyle(m_tipStyle);
}

// Goes through m_pWizard, which the sheet sets only after the page has been constructed, so a
// page's constructor must not call it.
GpsWizardAnswers& CGpsWizardPage::Answers() { return m_pWizard->m_answers; }

// Back checks nothing here, so a page with unfinished input can be left backwards. The page it
// leads to depends on the answers at that moment.
int CGpsWizardPage::OnWizardBack() { return GpsWizardBack(IDD(), Answers()); }

// --- route type

CGpsSurveyWizardType::CGpsSurveyWizardType()
    : CGpsWizardPage(IDD_GPS_WIZARD_TYPE, "Select how to create survey routes",
                     "Name the survey file and its units, and choose what the wizard sets up: the GPS receiver "
                     "and the survey routes, made from one base route and the routes parallel to it.")
{
    auto* layout = new QVBoxLayout(Content());
    m_setupGps = new QCheckBox("Set up GPS receiver as part of the wizard", Content());
    m_createRoutes = new QCheckBox("Create survey routes:", Content());
    // The two buttons exclude each other because they have the same parent widget.
    m_byTwoPoints = new QRadioButton("By two Lat/Lon coordinate pairs", Content());
    m_byStartPoint = new QRadioButton("By Lat/Lon, distance and azimuth", Content());
    layout->addWidget(m_setupGps);
    layout->addWidget(m_createRoutes);
    layout->addWidget(m_byTwoPoints);
    layout->addWidget(m_byStartPoint);
    auto* form = new QFormLayout;
    auto* row = new QHBoxLayout;
    m_fileEdit = new QLineEdit(Content());
    m_browseButton = new QPushButton("Browse...", Content());
    row->addWidget(m_fileEdit, 1);
    row->addWidget(m_browseButton);
    form->addRow("Survey file name:", row);
    m_unitsList = new QComboBox(Content());
    m_unitsList->addItems({"meters", "feet"});
    form->addRow("Survey units:", m_unitsList);
    layout->addLayout(form);
    layout->addStretch(1);
    Tip(m_byTwoPoints, "Create survey grid by start / stop coordinates\nLatitude Logitude coordinates of both points\n"
                       "are required");
    Tip(m_byStartPoint, "Create grid by start point in Latitude/Longitude\nazimuth of the route and distance");
    Tip(m_unitsList, "Select distance units for the survey (meters or feet)");
    Tip(m_setupGps, "Setup GPS device as part of the wizard");
    Tip(m_createRoutes, "Create routes (grid) as part of this wizard. Start/Stop positions or\nposition, azimuth and "
                        "distance are required");
    Tip(m_fileEdit, "Unique file name to store survey settings, such as\nGPS parameters and routes");
    Tip(m_browseButton, "Press to select new survey file name");
    // The dialog behind Browse: path is the proposal on entry and is set only when a name is
    // chosen. The dialog does not ask about overwriting, because OnBrowse has the name checked by
    // ValidateSurveyFileName, which refuses an existing file.
    m_fileDialog = [this](std::string& path) {
        const QString chosen = QFileDialog::getSaveFileName(
            this, "Save As", QDir::current().filePath(DecodeCoreText(path)),
            "Survey files (*.Survey);;All files (*.*)", nullptr, QFileDialog::DontConfirmOverwrite);
        if (chosen.isEmpty())
            return false;
        path = chosen.toStdString();
        return true;
    };
    // Qt sends clicked for the operator's click but not for setChecked, so filling the boxes in
    // DoDataExchange does not come back here. The answers are read first, since UpdateControls
    // looks at them and not at the boxes.
    for (QCheckBox* box : {m_setupGps, m_createRoutes})
        connect(box, &QCheckBox::clicked, this, [this] {
            DoDataExchange(false);
            UpdateControls();
        });
    connect(m_browseButton, &QPushButton::clicked, this, [this] { OnBrowse(); });
}

void CGpsSurveyWizardType::DoDataExchange(bool toControls)
{
    GpsWizardAnswers& a = Answers();
    if (toControls) {
        m_setupGps->setChecked(a.bSetupGps);
        m_createRoutes->setChecked(a.bCreateRoutes);
        m_byTwoPoints->setChecked(a.nMethod == 0);
        m_byStartPoint->setChecked(a.nMethod == 1);
        m_fileEdit->setText(DecodeCoreText(a.strSurveyFile));
        // A unit outside the list is shown as no selection. The reading branch then finds index -1
        // and keeps the stored unit.
        m_unitsList->setCurrentIndex(a.nUnits >= 0 && a.nUnits < 2 ? a.nUnits : -1);
    } else {
        a.bSetupGps = m_setupGps->isChecked();
        a.bCreateRoutes = m_createRoutes->isChecked();
        // With neither button set, the stored method stays as it was.
        if (m_byTwoPoints->isChecked())
            a.nMethod = 0;
        else if (m_byStartPoint->isChecked())
            a.nMethod = 1;
        a.strSurveyFile = m_fileEdit->text().toStdString();
        if (m_unitsList->currentIndex() >= 0)
            a.nUnits = m_unitsList->currentIndex();
    }
}

// Works from the answers alone, so they have to be up to date before the call. The last button
// turns from Next to Finish when GpsWizardTypeHasNext finds no page to follow; without a sheet
// there are no buttons to set.
void CGpsSurveyWizardType::UpdateControls()
{
    const GpsWizardAnswers& a = Answers();
    m_byTwoPoints->setEnabled(a.bCreateRoutes);
    m_byStartPoint->setEnabled(a.bCreateRoutes);
    if (m_pSheet)
        m_pSheet->SetWizardButtons(GpsWizardTypeHasNext(a) ? PSWIZB_NEXT : PSWIZB_FINISH);
}

int CGpsSurveyWizardType::OnSetActive()
{
    UpdateControls();
    return 1;
}

int CGpsSurveyWizardType::OnWizardNext()
{
    const int ok = ValidateSurveyFileName(Answers().strSurveyFile);
    // The check may have added ".Survey" to the name, even when it then refuses it, so the box is
    // refilled before the result is tested: "Lake" comes back as "Lake.Survey".
    m_fileEdit->setText(DecodeCoreText(Answers().strSurveyFile));
    if (!ok)
        return -1;
    return GpsWizardNext(IDD(), Answers());
}

// The same check as for Next, for the case where this page ends the wizard; here the answer is a
// plain yes or no instead of a page number.
bool CGpsSurveyWizardType::OnWizardFinish()
{
    const int ok = ValidateSurveyFileName(Answers().strSurveyFile);
    m_fileEdit->setText(DecodeCoreText(Answers().strSurveyFile));
    return ok != 0;
}

void CGpsSurveyWizardType::OnBrowse()
{
    // Picks up a name typed but not yet stored, so that the dialog proposes it and a refusal can
    // go back to it.
    DoDataExchange(false);
    const std::string previous = Answers().strSurveyFile;
    std::string path = previous;
    if (!m_fileDialog(path))
        return;
    // A refused choice brings back the previous name, not the refused one. The check has already
    // told the operator why. A cancelled dialog does not get this far and leaves the box alone.
    Answers().strSurveyFile = ValidateSurveyFileName(path) ? path : previous;
    m_fileEdit->setText(DecodeCoreText(Answers().strSurveyFile));
}

// --- base route by two points

CSurvey2PointsDlg::CSurvey2PointsDlg()
    : CGpsWizardPage(IDD_GPS_WIZARD_2POINTS, "Create survey routes by start / stop points", "")
{
    auto* layout = new QVBoxLayout(Content());
    layout->addWidget(PointGroup(Content(), "Base route start point coordinates", m_startLon, m_startLat));
    layout->addWidget(PointGroup(Content(), "Base route end point coordinates", m_endLon, m_endLat));
    layout->addWidget(new QLabel(COORDINATE_NOTE, Content()));
    layout->addStretch(1);
    Tip(m_startLon, LON_TIP_START);
    Tip(m_startLat, LAT_TIP_START);
    Tip(m_endLon, "Specify Longitude of end point of the base route\nUse decimal degrees, space separated degrees and "
                  "minutes,\n or space separated degrees minutes and seconds\nYou can also use E and W for hemisphere");
    Tip(m_endLat, "Specify Latitude of end point of the base route\nUse decimal degrees, space separated degrees and "
                  "minutes,\n or space separated degrees minutes and seconds\nYou can also use N and S for hemisphere");
}

void CSurvey2PointsDlg::DoDataExchange(bool toControls)
{
    GpsWizardAnswers& a = Answers();
    // The two arrays are paired by index, so their order has to agree: entry 2 is the end
    // longitude in both. The coordinates are stored as typed; nothing is converted or refused at
    // this point.
    std::string* texts[4] = {&a.strStartLon, &a.strStartLat, &a.strEndLon, &a.strEndLat};
    QLineEdit* edits[4] = {m_startLon, m_startLat, m_endLon, m_endLat};
    for (int i = 0; i < 4; ++i) {
        if (toControls)
            edits[i]->setText(DecodeCoreText(*texts[i]));
        else
            *texts[i] = edits[i]->text().toStdString();
    }
}

int CSurvey2PointsDlg::OnWizardNext()
{
    std::string message = CheckTwoPointsPage(Answers());
    // The route is computed only from texts that passed the first check, and the distance check
    // needs the computed route. A refused distance therefore leaves the new m_geometry in place
    // until the next attempt computes it again.
    if (message.empty()) {
        BaseRouteFromTwoPoints(Answers(), m_pWizard->m_geometry);
        message = CheckBaseDistance(m_pWizard->m_geometry);
    }
    if (!message.empty()) {
        AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
        return -1;
    }
    return GpsWizardNext(IDD(), Answers());
}

// --- base route by start point, azimuth and length

CSurveyByStartPoint::CSurveyByStartPoint()
    : CGpsWizardPage(IDD_GPS_WIZARD_START_POINT, "Create survey routes by start, distance and azimuth", "")
{
    auto* layout = new QVBoxLayout(Content());
    layout->addWidget(PointGroup(Content(), "Base route start point coordinates", m_startLon, m_startLat));
    auto* box = new QGroupBox("Route parameters:", Content());
    auto* form = new QFormLayout(box);
    m_azimuth = new QLineEdit(box);
    m_length = new QLineEdit(box);
    form->addRow("Azimuth, degrees:", m_azimuth);
    form->addRow("Length:", m_length);
    layout->addWidget(box);
    layout->addWidget(new QLabel(COORDINATE_NOTE, Content()));
    layout->addStretch(1);
    Tip(m_startLon, LON_TIP_START);
    Tip(m_startLat, LAT_TIP_START);
    Tip(m_azimuth, "Specify geographical azimuth, in degrees, for base route of the survey");
    Tip(m_length, "Specify length of the base route in the surbey units");
}

void CSurveyByStartPoint::DoDataExchange(bool toControls)
{
    GpsWizardAnswers& a = Answers();
    if (toControls) {
        m_startLon->setText(DecodeCoreText(a.strStartLon));
        m_startLat->setText(DecodeCoreText(a.strStartLat));
        m_azimuth->setText(Number(a.dAzimuth));
        m_length->setText(Number(a.dLength));
        // The boxes now show stored numbers, so a bad entry from before is gone.
        m_badNumber = false;
    } else {
        a.strStartLon = m_startLon->text().toStdString();
        a.strStartLat = m_startLat->text().toStdString();
        // A failed read leaves the answer at its older value; m_badNumber is the only trace of it
        // and is looked at in OnWizardNext.
        m_badNumber = !TakeNumber(m_azimuth, a.dAzimuth);
        // TakeNumber stands to the left of the "or" so that the length is read even when the
        // azimuth was bad.
        m_badNumber = !TakeNumber(m_length, a.dLength) || m_badNumber;
    }
}

int CSurveyByStartPoint::OnWizardNext()
{
    // This has to come before the check of the answers: after a bad entry they still hold the
    // older number, which the check could accept in place of what the box shows.
    if (m_badNumber) {
        AfxMessageBox("Enter a number.", MB_OK | MB_ICONEXCLAMATION);
        return -1;
    }
    if (const std::string message = CheckStartPointPage(Answers()); !message.empty()) {
        AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
        return -1;
    }
    // Reached only with accepted answers, so a refusal on this page leaves m_geometry as it was.
    BaseRouteFromStartPoint(Answers(), m_pWizard->m_geometry);
    return GpsWizardNext(IDD(), Answers());
}

// --- parallel routes

CCreateParallelRoutesDlg::CCreateParallelRoutesDlg()
    : CGpsWizardPage(IDD_GPS_WIZARD_PARALLEL, "Create parallel routes", "")
{
    auto* form = new QFormLayout(Content());
    m_create = new QCheckBox("Create parallel routes", Content());
    m_side = new QComboBox(Content());
    m_side->addItems({"Left side", "Right side", "Both sides"});
    m_separation = new QLineEdit(Content());
    m_count = new QSpinBox(Content());
    // The spin box brings a stored count outside this range to the nearest limit when it is shown.
    m_count->setRange(0, 10000);
    m_useMax = new QCheckBox("Use maximum distance from the base:", Content());
    m_maxDistance = new QLineEdit(Content());
    m_alternate = new QCheckBox("Alternate route direction each ", Content());
    m_alternateCount = new QSpinBox(Content());
    m_alternateCount->setRange(0, 10000);
    form->addRow(m_create);
    form->addRow("Where to create routes:", m_side);
    form->addRow("Route separation, survey units:", m_separation);
    form->addRow("Number of routes to create:", m_count);
    form->addRow(m_useMax, m_maxDistance);
    auto* row = new QHBoxLayout;
    row->addWidget(m_alternateCount);
    row->addWidget(new QLabel("route", Content()));
    // The check box is the label of the row, so the row reads as one sentence, with the number
    // between "each" and "route".
    form->addRow(m_alternate, row);
    Tip(m_create, "Create routes parallel to the base route\nNote that only one route is created if this box\nis NOT "
                  "checked");
    Tip(m_side, "Looking fro the start point of the base route to the end point, you can create\nparallel lines on the "
                "left, right or on the both sides.");
    Tip(m_separation, "Enter separation between parallel routes in units selected at the start of the wizard.\nMust "
                      "be positive ");
    Tip(m_count, "Number of additional routes to be created on the right, left or both sides.\nFor left or right "
                 "selection total number is N+1,\nfor both sides 2*N+1\nMust be positive");
    Tip(m_useMax, "Create routes not further than this distance from base route.\nThis computes number of routes  "
                  "using separation and maximum distance.");
    Tip(m_maxDistance, "Maximum distance from the base route to the furthest parallel route.\nMust be positive.");
    Tip(m_alternate, "Switch route direction is systematic order.");
    Tip(m_alternateCount, "Number of routes to switch direction. If this is one adjacent routes are going into "
                          "opposite directions");
    // These are the three boxes UpdateControls depends on. As on the type page, the answers are
    // read before the controls are enabled from them.
    for (QCheckBox* box : {m_create, m_useMax, m_alternate})
        connect(box, &QCheckBox::clicked, this, [this] {
            DoDataExchange(false);
            UpdateControls();
        });
}

void CCreateParallelRoutesDlg::DoDataExchange(bool toControls)
{
    GpsWizardAnswers& a = Answers();
    if (toControls) {
        m_create->setChecked(a.bCreateParallel);
        // A side outside the list is shown as no selection, and reading the page back then keeps
        // the stored side.
        m_side->setCurrentIndex(a.nSide >= 0 && a.nSide < 3 ? a.nSide : -1);
        m_separation->setText(Number(a.dSeparation));
        m_count->setValue(a.nParallelRoutes);
        m_useMax->setChecked(a.bUseMaxDistance);
        m_maxDistance->setText(Number(a.dMaxDistance));
        m_alternate->setChecked(a.bAlternate);
        m_alternateCount->setValue(a.nAlternateCount);
        m_badNumber = false;
    } else {
        a.bCreateParallel = m_create->isChecked();
        if (m_side->currentIndex() >= 0)
            a.nSide = m_side->currentIndex();
        // This first assignment clears the flag of an earlier read; the one for the maximum
        // distance below adds to it, so one bad box is enough to set it.
        m_badNumber = !TakeNumber(m_separation, a.dSeparation);
        a.nParallelRoutes = m_count->value();
        a.bUseMaxDistance = m_useMax->isChecked();
        m_badNumber = !TakeNumber(m_maxDistance, a.dMaxDistance) || m_badNumber;
        a.bAlternate = m_alternate->isChecked();
        a.nAlternateCount = m_alternateCount->value();
    }
}

void CCreateParallelRoutesDlg::UpdateControls()
{
    const GpsWizardAnswers& a = Answers();
    const bool C = a.bCreateParallel, M = a.bUseMaxDistance, A = a.bAlternate;
    for (QWidget* w : std::initializer_list<QWidget*>{m_side, m_separation, m_useMax, m_alternate})
        w->setEnabled(C);
    // The number of routes is given either directly or by the maximum distance, so the two boxes
    // are never enabled together. With parallel routes switched off, both are disabled.
    m_count->setEnabled(C && !M);
    m_maxDistance->setEnabled(C && M);
    m_alternateCount->setEnabled(C && A);
}

int CCreateParallelRoutesDlg::OnSetActive()
{
    // The controls are read first so that the enabling matches what the boxes show at this moment.
    DoDataExchange(false);
    UpdateControls();
    return CGpsWizardPage::OnSetActive();
}

int CCreateParallelRoutesDlg::OnWizardNext()
{
    // Comes first for the same reason as on the start-point page: the answers do not show that a
    // box held no number.
    if (m_badNumber) {
        AfxMessageBox("Enter a number.", MB_OK | MB_ICONEXCLAMATION);
        return -1;
    }
    // The length comes from the geometry that the base route page computed, so one of the two base
    // route pages has to be passed before this one.
    if (const std::string message = CheckParallelRoutesPage(Answers(), m_pWizard->m_geometry.baseLength);
        !message.empty()) {
        AfxMessageBox(message, MB_OK | MB_ICONINFORMATION);
        return -1;
    }
    // Runs only once the answers are accepted, and before the page is left, because the last page
    // formats its summary as soon as it becomes active.
    m_pWizard->GenerateParallelRoutes();
    return GpsWizardNext(IDD(), Answers());
}

// --- summary and export

CUploadRoutesDlg::CUploadRoutesDlg() : CGpsWizardPage(IDD_GPS_WIZARD_UPLOAD, "Create routes and start survey", "", true)
{
    auto* layout = new QVBoxLayout(Content());
    auto* info = new QGroupBox("Route information:", Content());
    auto* form = new QFormLayout(info);
    // Each pair holds the address of a member pointer, so the loop creates the edit and stores it
    // in the page at once. The boxes are read-only, as they show results and not answers.
    for (auto [edit, label] : {std::pair{&m_routes, "Total routes:"}, std::pair{&m_distance, "Total route distance:"},
                               std::pair{&m_area, "Survey area:"}, std::pair{&m_azimuth, "Survey azimuth:"}}) {
        *edit = new QLineEdit(info);
        (*edit)->setReadOnly(true);
        form->addRow(label, *edit);
    }
    layout->addWidget(info);
    auto* save = new QGroupBox("Create and Save Routes", Content());
    auto* saveForm = new QFormLayout(save);
    m_prefix = new QLineEdit(save);
    saveForm->addRow("Route prefix:", m_prefix);
    saveForm->addRow(new QLabel("How to save created routes:", save));
    m_saveTxt = new QCheckBox("Save as Varnok TXT files", save);
    m_saveGpx = new QCheckBox("Save in GPX format", save);
    saveForm->addRow(m_saveTxt);
    saveForm->addRow(m_saveGpx);
    layout->addWidget(save);
    layout->addStretch(1);
    Tip(m_prefix, "Enter route prefix here. Leave blank for simple route numbers (1, 2, 3, etc)");
    Tip(m_saveTxt, "Check here to save route table into Varnok TXT format\nto exhange with other Varnok surveys");
    Tip(m_saveGpx, "Check here to save route table sa GPX file, to be loaded into GPS receivers,\nGoogle Earth or "
                   "navigation and GIS software");
    // path is the proposal on entry and the chosen file on success, as in RunSaveDialog; false
    // means that the operator gave no file.
    m_saveDialog = [this](const char* extension, const char* filter, std::string& path) {
        return RunSaveDialog(this, extension, filter, path);
    };
}

void CUploadRoutesDlg::DoDataExchange(bool toControls)
{
    GpsWizardAnswers& a = Answers();
    if (toControls) {
        // The four summary texts go only to the controls. Reading the page back takes just the
        // prefix and the two save choices.
        m_routes->setText(QString::fromStdString(m_texts.routes));
        m_distance->setText(QString::fromStdString(m_texts.distance));
        m_area->setText(QString::fromStdString(m_texts.area));
        m_azimuth->setText(QString::fromStdString(m_texts.azimuth));
        m_prefix->setText(QString::fromStdString(a.strPrefix));
        m_saveTxt->setChecked(a.bSaveTxt);
        m_saveGpx->setChecked(a.bSaveGpx);
    } else {
        a.strPrefix = m_prefix->text().toStdString();
        a.bSaveTxt = m_saveTxt->isChecked();
        a.bSaveGpx = m_saveGpx->isChecked();
    }
}

int CUploadRoutesDlg::OnSetActive()
{
    if (m_pSheet)
        m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    // Formatted at each visit, because the operator can go back and change the route or the units.
    // It has to run before DoDataExchange, which copies m_texts into the boxes.
    FormatRouteSummary(Answers().nUnits, m_pWizard->m_geometry, m_texts);
    DoDataExchange(true);
    return 1;
}

bool CUploadRoutesDlg::OnWizardFinish()
{
    GpsWizardAnswers& a = Answers();
    // A route name with a blank would be refused by the survey's route set.
    if (const std::string message = CheckRoutePrefix(a.strPrefix); !message.empty()) {
        AfxMessageBox(message, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    // Runs again at each attempt to finish, so a prefix changed after a refused or cancelled
    // attempt is taken up. The table written below comes from m_routes.
    m_pWizard->BuildRoutes();
    if (a.bSaveTxt) {
        std::string path = a.strTxtFile;
        if (!m_saveDialog("TXT", "TXT Varnok route files (*.txt);;All Files (*.*)", path))
            return false;
        // Stored only after the dialog was accepted, so a cancelled one keeps the earlier
        // proposal. From here on a failed write proposes the new name at the next attempt.
        a.strTxtFile = path;
        CTextFile file;
        if (!file.Open(path, CTextFile::modeReplace)) {
            AfxMessageBox("Cannot open output TXT file. Please check file name", MB_OK | MB_ICONINFORMATION);
            return false;
        }
        const bool written = m_pWizard->m_routes.WriteTable(file) == 0;
        // Close stands first so that the file is closed even when writing the table failed. An
        // error on closing counts as a failed write too, since buffered data may reach the disk
        // only then.
        if (!file.Close() || !written) {
            AfxMessageBox("Cannot write output TXT file " + path + ". Please check the disk",
                          MB_OK | MB_ICONINFORMATION);
            return false;
        }
    }
    if (!a.bSaveGpx)
        return true;
    // A TXT file asked for is complete by now. Cancelling this dialog leaves it in place and still
    // returns false.
    std::string path = a.strGpxFile;
    if (!m_saveDialog("gpx", "GPX route files (*.gpx);;All Files (*.*)", path))
        return false;
    a.strGpxFile = path;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const int done = m_pWizard->WriteGpxRouteFile(path);
    // Qt keeps override cursors on a stack, so the one set above has to be taken off before the
    // function returns.
    QGuiApplication::restoreOverrideCursor();
    // WriteGpxRouteFile reports success as 0, which is turned into true here.
    return done == 0;
}

// --- the sheet

CSurveyGPSWizard::CSurveyGPSWizard(const char* caption, QWidget* parent) : CSurveyWizard(caption, parent, 0)
{
    m_typePage = new CGpsSurveyWizardType;
    m_gpsRoutePage = new CGpsWizardGpsPage;
    m_twoPointsPage = new CSurvey2PointsDlg;
    m_startPointPage = new CSurveyByStartPoint;
    m_parallelPage = new CCreateParallelRoutesDlg;
    m_uploadPage = new CUploadRoutesDlg;
    // Answers and the geometry are reached through m_pWizard, so it is set before the pages go to
    // ShowPages. A new page derived from CGpsWizardPage has to be added to this list as well as to
    // the call below.
    for (CGpsWizardPage* p : std::initializer_list<CGpsWizardPage*>{m_typePage, m_twoPointsPage, m_startPointPage,
                                                                   m_parallelPage, m_uploadPage})
        p->m_pWizard = this;
    // Both base route pages are in the sheet. Which one the operator sees is decided by
    // GpsWizardNext from the answers, not by the order here.
    ShowPages({m_typePage, m_gpsRoutePage, m_twoPointsPage, m_startPointPage, m_parallelPage, m_uploadPage});
}
