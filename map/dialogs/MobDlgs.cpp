#include "MobDlgs.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/GpsFix.h"
#include "devices/SurveyContext.h"
#include "instruments/timing/TimeSource.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "interpolator/geodesy/Geodesy.h"
#include "map/MapContext.h"
#include "map/MapMeasure.h"
#include "platform/TimeStamp.h"
#include "platform/ui/BoxOrder.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdio>

namespace {

constexpr int NO_HEADING = 9999;
constexpr char kBoatUnknown[] = "UNKNOWN - GPS HAS NO FIX";

QColor FromColorRef(unsigned c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The clock that stamps the samples, whose times the window compares.
double NowMs()
{
    TimeStamp now;
    GetTimeStamp(now);
    return TimeStampToMs(now);
}

long long Seconds(double ms) { return static_cast<long long>(ms / 1000.0); }

std::string DegreeText(double value, char suffix)
{
    char buf[32];
    // a 0 suffix ends the text at the degree sign
    std::snprintf(buf, sizeof buf, "%.0lf%c%c", value, static_cast<char>(GetDegreeCharacter()), suffix);
    return buf;
}

} // namespace

// ---------------------------------------------------------------- pictures

QImage MakeMobPicture(int id)
{
    const int side = id == 396 ? 128 : 96;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // White is the button face: the pictures sit on the dialog's own colour.
    image.fill(id == 396 ? QColor(Qt::transparent) : QApplication::palette().color(QPalette::Button));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double s = side;
    QFont font = p.font();
    font.setBold(true);
    switch (id) {
    case 395: { // a swimmer's head and arm among the waves
        p.setPen(QPen(QColor(0, 64, 160), s / 24));
        for (int i = 0; i < 3; ++i) {
            QPainterPath wave;
            const double y = s * (0.62 + 0.12 * i);
            wave.moveTo(0, y);
            for (int k = 0; k < 4; ++k)
                wave.quadTo(s * (k + 0.25) / 4, y - s / 16, s * (k + 0.5) / 4, y),
                    wave.quadTo(s * (k + 0.75) / 4, y + s / 16, s * (k + 1) / 4, y);
            p.drawPath(wave);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 170, 120));
        p.drawEllipse(QPointF(s * 0.45, s * 0.45), s * 0.1, s * 0.1);
        p.setPen(QPen(QColor(230, 170, 120), s / 16, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.55, s * 0.52), QPointF(s * 0.72, s * 0.2));
        break;
    }
    case 397: // "MOB" on red
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 0, 0));
        p.drawRoundedRect(QRectF(s * 0.05, s * 0.25, s * 0.9, s * 0.5), s * 0.08, s * 0.08);
        font.setPixelSize(static_cast<int>(s * 0.3));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, "MOB");
        break;
    case 398: { // a throwing line towards the water
        p.setPen(QPen(QColor(160, 100, 20), s / 20));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(s * 0.1, s * 0.15, s * 0.8, s * 0.9), 30 * 16, 120 * 16);
        p.setPen(QPen(QColor(0, 64, 160), s / 24));
        p.drawLine(QPointF(0, s * 0.85), QPointF(s, s * 0.85));
        break;
    }
    case 396: // a life ring
    default: {
        const QPointF c(s / 2, s / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 60, 20));
        p.drawEllipse(c, s * 0.46, s * 0.46);
        p.setBrush(Qt::white);
        for (int k = 0; k < 4; ++k)
            p.drawPie(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), (k * 90 + 30) * 16, 30 * 16);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.drawEllipse(c, s * 0.24, s * 0.24);
        break;
    }
    }
    return image;
}

// ---------------------------------------------------------------- warning

CMobWarningDlg::CMobWarningDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Man Over Board!");
    auto* layout = new QVBoxLayout(this);
    auto* pictures = new QHBoxLayout;
    for (int id : {1802, 1803, 1804}) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::number(id));
        label->setPixmap(QPixmap::fromImage(MakeMobPicture(id == 1802 ? 395 : id == 1803 ? 397 : 398)));
        pictures->addWidget(label);
    }
    layout->addLayout(pictures);
    m_ok = new QPushButton("OK", this);
    m_ok->setObjectName("1");
    m_ok->setIcon(QIcon(QPixmap::fromImage(MakeMobPicture(396))));
    m_ok->setIconSize(QSize(128, 128));
    m_ok->setDefault(true);
    m_abort = new QPushButton("Abort MOB procedure (press if called by mistake)", this);
    m_abort->setObjectName("2");
    m_note = new QLabel(this);
    QFont bold = m_note->font();
    bold.setBold(true);
    m_note->setFont(bold);
    QPalette red = m_note->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_note->setPalette(red);
    m_note->setAlignment(Qt::AlignCenter);
    m_note->hide();
    layout->addWidget(m_note);
    layout->addWidget(m_ok);
    layout->addWidget(m_abort);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_abort, &QPushButton::clicked, this, &QDialog::reject);
}

void CMobWarningDlg::SetNote(const std::string& text)
{
    m_note->setText(DecodeCoreText(text));
    m_note->setVisible(!text.empty());
}

namespace {
// " OF hh:mm:ss", a fix's local clock time; in playback the recording's, as its
// age is. Empty when the playback cannot tell it (a re-interpolation): the
// wall clock's moment the fix was fed would name a moment the recording never had.
std::string FixClockText(double fixTimeMs)
{
    const double recorded = GpsFixRecordedMs(fixTimeMs);
    return std::isnan(recorded) ? std::string() : " OF " + FormatLocalClock(Seconds(recorded));
}
} // namespace

std::string LastFixText(double fixTimeMs, double ageMs)
{
    std::string age = FixAgeText(ageMs);
    for (char& c : age)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "LAST FIX" + FixClockText(fixTimeMs) + " (" + age + ")";
}

// ---------------------------------------------------------------- rescue window

CMobInProgressDlg::CMobInProgressDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Man Over Board - IN PROGRESS");
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    KeepUncovered(this);
    auto* grid = new QGridLayout(this);
    struct Row
    {
        const char* caption;
        int id;
    };
    static constexpr Row rows[] = {
        {"MOB latitude:", 1424},       {"MOB longitude:", 1423},     {"Time dropped:", 1805},
        {"MOB position:", 1813},       {"Time elapsed:", 1806},      {"Boat latitude:", 1425},
        {"Boat longitude:", 1426},     {"Time now:", 1811},          {"Distance to MOB:", 1807},
        {"Azimuth (true):", 1808},     {"Azimuth (magnetic):", 1809}, {"Relative bearing:", 1810},
        {"", 1812},
    };
    QFont big = font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    int r = 0;
    for (const Row& row : rows) {
        auto* caption = new QLabel(row.caption, this);
        caption->setObjectName("caption" + QString::number(row.id));
        grid->addWidget(caption, r, 0);
        auto* value = new QLabel(this);
        value->setObjectName(QString::number(row.id));
        value->setMinimumWidth(180);
        if (row.id >= 1807 && row.id <= 1812)
            value->setFont(big);
        grid->addWidget(value, r, 1);
        ++r;
    }
    SetText(1812, "OFF THE STARBOARD QUARTER");
    // only for a position from a fix that was not current
    Control(1813)->hide();
    findChild<QLabel*>("caption1813")->hide();
    auto* terminate = new QPushButton("TERMINATE MOB", this);
    terminate->setObjectName("1");
    terminate->setAutoDefault(false);
    grid->addWidget(terminate, r, 0, 1, 2);
    connect(terminate, &QPushButton::clicked, this, [this] { OnOK(); });
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, [this] { UpdateDisplay(); });
}

CMobInProgressDlg::~CMobInProgressDlg()
{
    // The window's end is the emergency's end, however it came.
    EndEmergency();
}

void CMobInProgressDlg::EndEmergency()
{
    if (m_ended)
        return;
    m_ended = true;
    GetMapContext().EndManOverBoard(stopLoggingAtEnd);
}

void CMobInProgressDlg::EndDemonstration()
{
    m_timer->stop();
    hide();
    EndEmergency();
    deleteLater();
}

QLabel* CMobInProgressDlg::Control(int id) const { return findChild<QLabel*>(QString::number(id)); }

void CMobInProgressDlg::SetText(int id, const std::string& text, unsigned colour)
{
    QLabel* label = Control(id);
    if (!label)
        return;
    label->setText(DecodeCoreText(text));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, FromColorRef(colour));
    label->setPalette(pal);
    label->setProperty("colorref", colour);
    label->setProperty("coretext", QByteArray::fromStdString(text));
}

std::string CMobInProgressDlg::ControlText(int id) const
{
    QLabel* label = Control(id);
    return label ? label->property("coretext").toByteArray().toStdString() : std::string();
}

unsigned CMobInProgressDlg::ControlColour(int id) const
{
    QLabel* label = Control(id);
    return label ? label->property("colorref").toUInt() : 0;
}

IGpsFixSource* CMobInProgressDlg::LiveGps() const
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey || (survey->m_playback && !m_demonstration))
        return nullptr;
    for (int i = 0; i < survey->GetDeviceCount(); ++i)
        if (auto* fixes = dynamic_cast<IGpsFixSource*>(survey->GetDevice(i)))
            return fixes;
    return nullptr;
}

double CMobInProgressDlg::CurrentHeading() const { return GetCurrentHeading(); }

double CMobInProgressDlg::SteadyMs() const { return static_cast<double>(GetTickCountMs()); }

int CMobInProgressDlg::IsFeet() const { return GetSurveyContext().GetSettings().surveyUnits == 1 ? 1 : 0; }

void CMobInProgressDlg::OnInitDialog()
{
    const std::string lat = MobLatitudeText(mobLat), lon = MobLongitudeText(mobLon);
    SetText(1424, lat);
    SetText(1423, lon);
    // A demonstration in playback is no emergency of the recorded survey.
    m_demonstration = IsPlaybackMode() != 0;
    if (!m_demonstration) {
        AppendSurveyInfoLine("MAN OVER BOARD - EMERGENCY", 0);
        AppendSurveyInfoLine("MOB Latitude:," + lat, 0);
        AppendSurveyInfoLine("MOB Longitude:," + lon, 0);
        AppendSurveyInfoLine("", 0);
    }
    SetText(1805, FormatLocalClock(Seconds(mobTime)));
    if (!IsFixCurrent(mobFixAge)) {
        SetText(1813, LastFixText(mobFixTime, mobFixAge), MOB_RED);
        Control(1813)->show();
        findChild<QLabel*>("caption1813")->show();
    }
    haveDeclination = DeclinationForThisYear(mobLon, mobLat, declination);
    m_openedMs = NowMs();
    m_openedSteadyMs = SteadyMs();
    m_timer->start();
    show();
}

void CMobInProgressDlg::UpdateDisplay()
{
    IGpsFixSource* source = LiveGps();
    gps = source;
    // A GPS gone with its survey leaves no boat position, only an old one.
    if (!source)
        m_boatKnown = false;
    // The device waits up to a second for its fix lock on each try: the
    // budget, not the count of tries, decides how long this tick may take.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fixBudgetMs);
    for (int i = 0; source && i < 100; ++i) {
        double x = 0, y = 0, t = 0;
        if (source->GetLastFix(&x, &y, &t, nullptr)) {
            boatLon = x;
            boatLat = y;
            boatTime = t;
            m_boatKnown = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    SetText(1811, FormatLocalClock(Seconds(NowMs())));
    // The clock set during the rescue moves the time now, not the time the
    // person has been in the water.
    SetText(1806, FormatElapsed(Seconds(m_openedMs + (SteadyMs() - m_openedSteadyMs)) - Seconds(mobTime)));
    // Without a fix the boat is nowhere, and a fix the receiver no longer
    // confirms is where the boat was: a distance and bearing from either would
    // send the rescue the wrong way.
    const bool current = m_boatKnown && IsFixCurrent(GpsFixAgeMs(boatTime));
    if (!current) {
        if (m_boatKnown) {
            SetText(1425, MobLatitudeText(boatLat) + "  NOT CURRENT", MOB_RED);
            const std::string when = FixClockText(boatTime);
            SetText(1426, MobLongitudeText(boatLon) + (when.empty() ? "" : "  FIX" + when), MOB_RED);
        } else {
            SetText(1425, kBoatUnknown);
            SetText(1426, kBoatUnknown);
        }
        for (int id : {1807, 1808, 1809, 1810, 1812})
            SetText(id, "N/A");
        return;
    }
    SetText(1425, MobLatitudeText(boatLat));
    SetText(1426, MobLongitudeText(boatLon));

    double faz = 0, baz = 0, s = 0;
    Wgs84Inverse(mobLon, mobLat, boatLon, boatLat, faz, baz, s);
    distance = s;
    SetText(1807, FormatMobDistance(distance, IsFeet()), MobDistanceColour(distance));
    const double trueAz = WrapAzimuth(baz);
    SetText(1808, DegreeText(trueAz, 'T'));
    SetText(1809, haveDeclination ? DegreeText(WrapAzimuth(trueAz - declination), 'M') : "N/A");

    const double heading = CurrentHeading();
    if (heading == NO_HEADING) {
        SetText(1810, "N/A");
        SetText(1812, "N/A");
        return;
    }
    relativeBearing = RelativeBearing(trueAz, heading);
    const unsigned colour = MobBearingColour(relativeBearing);
    SetText(1810, DegreeText(relativeBearing, 0), colour);
    SetText(1812, BearingWords(relativeBearing), colour);
}

void CMobInProgressDlg::OnOK()
{
    if (m_closing)
        return;
    // The played survey may close while the question waits, and with it a
    // demonstration and its window.
    const QPointer<CMobInProgressDlg> self(this);
    const int answer = AfxMessageBox(kTerminateMobQuestion, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    if (!self || answer != IDYES)
        return;
    m_timer->stop();
    m_closing = true;
    hide();
    deleteLater();
}

// Escape and the title bar's close button ask as "TERMINATE MOB" does: the
// rescue window must not vanish by a slip.
void CMobInProgressDlg::reject() { OnOK(); }

void CMobInProgressDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    OnOK();
}
