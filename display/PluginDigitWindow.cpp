/*
 * Turns a weighted sum of named channels into a line of text and paints it as large as the window
 * allows. Start arms a timer; its Refresh lets RefreshFrom compute the sum, text and alarm state,
 * then posts a repaint to the UI thread, where Paint copies the results out. m_drawLock covers
 * just the text and the alarm flag. The settings are read by the timer thread without a lock, so
 * Stop has to come before a change and Start after it, as EditOptions does.
 */
#include "PluginDigitWindow.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/PluginWnd.h"
#include "display/dialogs/DigitPluginDlg.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "platform/Trace.h"
#include "platform/Archive.h"
#include "platform/ui/FontTable.h"
#include "platform/ui/QueuedCall.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

IMPLEMENT_SERIAL(CPluginDigitWindow, CPluginDataWindow, 2)

namespace Readout {

namespace {
std::string DegreeText(int c)
{
    return QString(QChar(c)).toUtf8().toStdString();
}

std::string Fixed(double v, int width, int digits)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%*.*f", width, digits, v);
    return buf;
}
} // namespace

std::string BuildFormula(const std::vector<std::string>& names, const std::vector<double>& coefficients,
                         const std::string& biasText)
{
    std::string out;
    char buf[64];
    for (size_t i = 0; i < names.size() && i < coefficients.size(); ++i) {
        // %g writes the minus itself, so a plus is added just for positive coefficients. Names A
        // and B with 2 and -0.5 and the bias text "3" give " +2*A -0.5*B+3". A name or coefficient
        // without a partner is left out.
        std::snprintf(buf, sizeof buf, coefficients[i] > 0 ? " +%g*" : " %g*", coefficients[i]);
        out += buf + names[i];
    }
    if (!biasText.empty()) {
        if (std::atof(biasText.c_str()) > 0)
            out += "+";
        out += biasText;
    }
    return out;
}

int HemisphereKind(const std::string& formula, int previous)
{
    int kind = previous;
    if (formula.find("[Lat]") != std::string::npos)
        kind = 1;
    if (formula.find("[Lon]") != std::string::npos)
        kind = 2;
    return kind;
}

std::string FormatValue(double value, int format, int width, int digits, const std::string& units,
                        const std::string& letter, int degreeChar)
{
    // The limit of 10 digits keeps the integer arithmetic below in range: one degree is at most
    // 3600 * 10^10 units, far under what a long long holds.
    digits = std::clamp(digits, 0, 10);
    width = std::clamp(width, 0, 40);
    if (format == 0)
        return Fixed(value, width, digits) + " " + units;
    const double scale = std::pow(10.0, digits);
    const bool negative = value < 0;
    const double magnitude = std::fabs(value);
    const std::string sign = negative ? "-" : "";
    if (format == 1) {
        // Counts in units of the last shown digit, so rounding carries into the degrees. With 2
        // digits, 12.99999 gives 77999.94, rounded to 78000; divided by 6000 that is 13 degrees
        // and 0.00 minutes.
        const long long unitsPerDegree = 60LL * static_cast<long long>(scale);
        const long long n = std::llround(magnitude * 60.0 * scale);
        const long long deg = n / unitsPerDegree;
        const double minutes = static_cast<double>(n % unitsPerDegree) / scale;
        // The sign is a separate text because the whole degrees may be 0: -0.5 has to show as
        // minus 0 degrees 30 minutes, and an integer 0 carries no minus.
        return sign + std::to_string(deg) + DegreeText(degreeChar) + Fixed(minutes, width, digits) + "'" + letter +
               " " + units;
    }
    const long long unitsPerMinute = 60LL * static_cast<long long>(scale);
    // The same counting with seconds: 10.5125 at 1 digit gives 378450 tenths of a second. Dividing
    // by 36000 leaves 10 degrees, by 600 gives 630 minutes, of which 30 remain, and the rest of
    // 450 is 45.0 seconds.
    const long long n = std::llround(magnitude * 3600.0 * scale);
    const long long deg = n / (60 * unitsPerMinute);
    const long long min = (n / unitsPerMinute) % 60;
    const double seconds = static_cast<double>(n % unitsPerMinute) / scale;
    return sign + std::to_string(deg) + DegreeText(degreeChar) + std::to_string(min) + "'" +
           Fixed(seconds, width, digits) + "\"" + letter + " " + units;
}

std::string SamplePattern(int format, int width, int digits, const std::string& units, int degreeChar)
{
    const std::string after = digits > 0 ? "." + std::string(static_cast<size_t>(digits), 'd') : "";
    if (format == 0) {
        // Width 5, 2 digits and units "m" give "ddddd.dd m". A negative width counts as 0, since
        // it could not be a string length.
        const std::string before(static_cast<size_t>(std::max(width, 0)), 'd');
        return digits > 0 ? before + after + " " + units : before + "  " + units;
    }
    if (format == 1)
        return "dd" + DegreeText(degreeChar) + "dd" + after + "' " + units;
    return "dd" + DegreeText(degreeChar) + "dd'dd" + after + "\" " + units;
}

} // namespace Readout

CPluginDigitWindow::CPluginDigitWindow()
{
    m_title = m_annotation;
    BuildFormat();
}

CPluginDigitWindow::~CPluginDigitWindow()
{
    // Both steps must run while this class's members still exist: the timer callback writes m_text
    // under m_drawLock.
    m_timer.Stop();
    AttachToList(nullptr);
}

void CPluginDigitWindow::BuildFormat()
{
    m_hemisphere = Readout::HemisphereKind(m_formula, m_hemisphere);
    std::lock_guard lock(m_drawLock);
    // The old text may have been made with other settings, so nothing is shown until the next
    // successful refresh.
    m_text.clear();
}

int CPluginDigitWindow::CreateDocked(QWidget* view, const QRect& rect)
{
    m_floating = 0;
    return CreateWnd(view, rect);
}

int CPluginDigitWindow::Start()
{
    // The formula text merely decides whether to start; the sum itself runs over m_names and
    // m_coefficients.
    if (m_formula.empty() || !GetOpenSurvey())
        return 0;
    // BuildFormat writes m_hemisphere, which a refresh reads without a lock, so the timer must be
    // idle first.
    Stop();
    BuildFormat();
    // The floor is applied before the cast: a stored interval of -1 would otherwise turn into a
    // DWORD of 4294967295 milliseconds.
    const DWORD period = static_cast<DWORD>(std::max(m_refreshMs, 10));
    return m_timer.Start(period, period, [this] { Refresh(); }) ? 1 : 0;
}

int CPluginDigitWindow::Stop()
{
    m_timer.Stop();
    return 1;
}

void CPluginDigitWindow::Refresh()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    if (!RefreshFrom(survey->m_currentValues))
        return;
    if (CPluginWnd* w = m_wnd) {
        // Read under the lock because the flag is shared with Paint and RefreshFrom. The beep
        // sounds again at each refresh for as long as the alarm lasts.
        bool beep = false;
        {
            std::lock_guard lock(m_drawLock);
            beep = m_alarm && m_beep;
        }
        PostQueuedCall(w, [w, beep] {
            if (beep)
                QApplication::beep();
            w->update();
        });
    }
}

int CPluginDigitWindow::RefreshFrom(CCurrentDataValues& values)
{
    double sum = 0.0;
    for (size_t i = 0; i < m_names.size() && i < m_coefficients.size(); ++i) {
        double v = 0.0;
        // A non-zero result means the value was not obtained. Leaving here, before the lock, keeps
        // the former text and alarm state.
        if (values.GetValue(m_names[i], v) != 0)
            return 0;
        sum = m_coefficients[i] * v + sum;
    }
    double value = sum + m_bias;
    std::lock_guard lock(m_drawLock);
    // The filter looks at the signed value. A value outside it leaves the former text standing,
    // while the alarm below is still worked out anew.
    if (!m_rangeFilter || (m_displayMin <= value && value <= m_displayMax)) {
        std::string letter;
        if (m_hemisphere == 1)
            letter = value >= 0 ? "N" : "S";
        else if (m_hemisphere == 2)
            letter = value >= 0 ? "E" : "W";
        // The letter takes the place of the minus: -33.5 with kind 1 becomes 33.5 and "S". Zero
        // counts as north or east.
        if (m_hemisphere)
            value = std::fabs(value);
        m_text = Readout::FormatValue(value, m_format, m_width, m_digits, m_units, letter, GetDegreeCharacter());
    }
    // The lower limit belongs to the good range and the upper one does not: with limits 0 and 10,
    // a value of 0 is quiet and 10 raises the alarm.
    m_alarm = m_alarmOn && (value < m_alarmLow || value >= m_alarmHigh);
    return 1;
}

std::string CPluginDigitWindow::GetText() const
{
    std::lock_guard lock(m_drawLock);
    return m_text;
}

bool CPluginDigitWindow::IsAlarm() const
{
    std::lock_guard lock(m_drawLock);
    return m_alarm;
}

static QColor FromColorRef(COLORREF c)
{
    // A COLORREF has red in its lowest byte, so the default alarm colour 0x0000FF is red.
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

void CPluginDigitWindow::Paint(QPainter& p, const QRect& client)
{
    std::string text;
    bool alarm = false;
    {
        std::lock_guard lock(m_drawLock);
        text = m_text;
        alarm = m_alarm;
    }
    p.fillRect(client, FromColorRef(alarm ? m_alarmColor : m_backColor));
    const bool docked = m_wnd && !m_wnd->IsFloating();
    // Worked out afresh at each paint, so a height read from an archive lasts only until the first
    // one.
    m_captionHeight = 0;
    QFont small = QApplication::font();
    if (docked && !m_annotation.empty())
        m_captionHeight = QFontMetrics(small).height() / 2;
    const int hc = client.height(), wc = client.width();
    const int fontHeight = hc - static_cast<int>(hc * 0.2) - m_captionHeight;
    const int units = static_cast<int>(m_units.size());
    // An estimate of the characters the text needs. Format 0 with width 5, 2 digits and one unit
    // character gives 10; in a window 200 wide, 80 percent of the width leaves 16 pixels for each.
    const int divisor = m_format == 0 ? m_width + m_digits + units + 2
                        : m_format == 1 ? m_digits + units + 9
                                        : m_digits + units + 12;
    const int fontWidth = static_cast<int>(wc - wc * 0.2) / std::max(divisor, 1);
    QFont f = MakeMappedFont("Arial", 10);
    f.setPixelSize(std::max(fontHeight, 1));
    f.setWeight(QFont::DemiBold);
    // The cell width the height gives, stretched to the width the text needs.
    const int natural = std::max(QFontMetrics(f).averageCharWidth(), 1);
    // The stretch is a percentage: a 16 pixel cell for a font 32 pixels wide gives 50. In a very
    // narrow window fontWidth may be 0, which the lower bound lifts to 1.
    f.setStretch(std::clamp(fontWidth * 100 / natural, 1, 4000));
    p.setFont(f);
    p.setPen(FromColorRef(m_textColor));
    p.drawText(client.translated(0, m_captionHeight), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip,
               QString::fromStdString(text));
    if (docked && !m_annotation.empty()) {
        p.setFont(small);
        p.drawText(client.topLeft() + QPoint(2, QFontMetrics(small).ascent()), QString::fromStdString(m_annotation));
    }
}

bool CPluginDigitWindow::FillMenu(QMenu& menu)
{
    menu.addAction(QStringLiteral("Edit (Dbl Click)"), [this] { OnDoubleClick(); });
    menu.addSeparator();
    // The window is the receiver of the queued call, so Qt drops the call if the window is
    // destroyed before it runs.
    menu.addAction(QStringLiteral("Close"), [this] {
        // The window goes after the menu has returned.
        if (CPluginWnd* w = m_wnd)
            QMetaObject::invokeMethod(w, [this] { DestroyWindow(); }, Qt::QueuedConnection);
    });
    return true;
}

void CPluginDigitWindow::OnDoubleClick()
{
    Trace("CPluginDigitWindow::OnLButtonDblClk\n");
    EditOptions();
}

int CPluginDigitWindow::EditOptions(const std::function<int(CDigitPluginDlg&)>& run)
{
    CDigitPluginDlg dlg(m_wnd);
    dlg.LoadFrom(*this);
    const int result = run ? run(dlg) : dlg.exec();
    if (result != QDialog::Accepted)
        return 0;
    // Cancelling has returned above with the timer untouched. From here on it must be idle, since
    // StoreTo changes settings that a refresh reads without a lock.
    Stop();
    dlg.StoreTo(*this);
    SetTitle(m_annotation);
    m_bias = std::atof(m_biasText.c_str());
    // Start does this too, but not when it refuses for want of a formula or an open survey; the
    // old text has to go in that case as well.
    BuildFormat();
    Start();
    if (m_wnd)
        m_wnd->update();
    return 1;
}

void CPluginDigitWindow::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 2 << m_formula << m_biasText << m_bias << static_cast<int>(m_textColor)
           << static_cast<int>(m_backColor) << static_cast<int>(m_alarmColor) << m_annotation << m_units
           << m_refreshMs << m_alarmLow << m_alarmHigh << m_alarmOn << m_digits << m_width << m_beep
           << m_captionHeight << m_format;
        ar << static_cast<int>(m_names.size());
        // A name without a coefficient is written with 0.0, because the reader expects a pair for
        // each name.
        for (size_t i = 0; i < m_names.size(); ++i)
            ar << m_names[i] << (i < m_coefficients.size() ? m_coefficients[i] : 0.0);
        CPluginDataWindow::Serialize(ar);
        // These follow the base part and are read for version 2 alone, so the order here and in
        // the reading branch must stay the same.
        ar << m_rangeFilter << m_displayMin << m_displayMax;
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1 && version != 2)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    m_digitSchemaRead = version;
    int text = 0, back = 0, alarm = 0;
    ar >> m_formula >> m_biasText >> m_bias >> text >> back >> alarm >> m_annotation >> m_units >> m_refreshMs >>
        m_alarmLow >> m_alarmHigh >> m_alarmOn >> m_digits >> m_width >> m_beep >> m_captionHeight >> m_format;
    m_textColor = static_cast<COLORREF>(text);
    m_backColor = static_cast<COLORREF>(back);
    m_alarmColor = static_cast<COLORREF>(alarm);
    int n = 0;
    ar >> n;
    // Every term takes at least a length byte and a double.
    if (n < 0 || n > 100000)
        AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
    m_names.clear();
    m_coefficients.clear();
    for (int i = 0; i < n; ++i) {
        std::string name;
        double c = 0.0;
        ar >> name >> c;
        m_names.push_back(name);
        m_coefficients.push_back(c);
    }
    CPluginDataWindow::Serialize(ar);
    if (version >= 2) {
        ar >> m_rangeFilter >> m_displayMin >> m_displayMax;
    } else {
        // Set explicitly, so an object that held other settings before does not keep its old
        // filter.
        m_rangeFilter = 0;
        m_displayMin = -10000.0;
        m_displayMax = 10000.0;
    }
    // m_hemisphere is not stored; it is derived here from the formula just read.
    BuildFormat();
}
