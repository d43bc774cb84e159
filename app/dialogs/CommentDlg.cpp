/*
 * Builds a comment entry from a time, up to three coordinate pairs and free text, and appends it
 * to a file. Prepare comes first: it picks the time and position from the interpolator or from the
 * last GPS fix, and decides whether the dialog may go on. ToControls and FromControls move the
 * file name and the comment between fields and widgets. On OK, accept reads the widgets, formats
 * the entry and writes it.
 */
#include "CommentDlg.h"

#include "devices/Alarm.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/GpsFix.h"
#include "devices/GpsTrackStore.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "display/MutexLock.h"
#include "platform/TextFile.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <ctime>

// With geographic set, one pair 10.5, 54.25 and the comment "a\nb", the result is the time, " GEO
// 10.50000000 54.25000000" and four spaces, then "\ta", "\tb" and an empty line. An empty comment
// leaves just the first line.
std::string FormatComment(const std::string& timeText, int geographic, const double* positions,
                          const std::string& comment)
{
    std::string out = timeText + " " + (geographic ? "GEO " : "UTM ");
    // The first pair whose leading value is MISSING_VALUE ends the list, so the array needs six
    // values unless such a mark comes earlier.
    for (int i = 0; i < 3 && positions[2 * i] != MISSING_VALUE; ++i) {
        char buf[128];
        std::snprintf(buf, sizeof buf, geographic ? "%.8lf %.8lf    " : "%.3lf %.3lf    ", positions[2 * i],
                      positions[2 * i + 1]);
        out += buf;
    }
    out += "\n";
    if (!comment.empty()) {
        out += "\t";
        for (std::size_t i = 0; i < comment.size(); ++i) {
            const char c = comment[i];
            // A CR before LF is dropped: the file adds its own to every line end.
            if (c == '\r' && i + 1 < comment.size() && comment[i + 1] == '\n')
                continue;
            out += c;
            if (c == '\n')
                out += "\t";
        }
        out += "\n\n";
    }
    return out;
}

namespace {
const char kNoTimeAndCoordinates[] = "Can not get time and coordinates.\nPlease make sure GPS is running and try again.";
} // namespace

bool AppendCommentFile(const std::string& fileName, const std::string& text)
{
    // Binary append, because TextModeBytes has already set the line ends.
    std::FILE* f = std::fopen(fileName.c_str(), "ab");
    if (!f)
        return false;
    const std::string bytes = TextModeBytes(text);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the test so that the file is closed after a short write too; it also
    // reports buffered bytes that could not be flushed.
    return std::fclose(f) == 0 && ok;
}

CCommentDlg::CCommentDlg(QWidget* parent)
    : QDialog(parent), m_commentEdit(new QPlainTextEdit(this)), m_fileEdit(new QLineEdit(this))
{
    setWindowTitle(QStringLiteral("Write comment"));
    for (double& p : m_positions)
        p = MISSING_VALUE;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Write your comment to the current position here:"), this));
    layout->addWidget(m_commentEdit);
    layout->addWidget(new QLabel(QStringLiteral("Hint: Enter starts a new line; OK writes the comment."), this));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("Write to file:"), this));
    // room for a survey's whole path, which the file is named after
    m_fileEdit->setMinimumWidth(m_fileEdit->fontMetrics().horizontalAdvance(QString(60, QLatin1Char('x'))));
    fileRow->addWidget(m_fileEdit, 1);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    fileRow->addWidget(browse);
    layout->addLayout(fileRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so this connection reaches CCommentDlg::accept, which writes the file.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QString(), m_fileEdit->text());
        if (!path.isEmpty())
            m_fileEdit->setText(path);
    });
}

bool CCommentDlg::Prepare()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return false;
    // Clears what an earlier call left, since several paths below return true without setting a
    // position or a time.
    for (double& p : m_positions)
        p = MISSING_VALUE;
    m_timeText.clear();
    m_geographic = 0;

    bool gpsProblem = false;
    IGpsFixSource* gps = nullptr;
    // Alarm lines of every GPS device count towards the warning, but the fix comes from the first
    // one that offers IGpsFixSource.
    for (CDevice* d : survey->m_devices) {
        if (!d || !d->IsGpsDevice())
            continue;
        gpsProblem |= d->GetAlarmWindow() && d->GetAlarmWindow()->CountLines() > 0;
        if (!gps)
            gps = dynamic_cast<IGpsFixSource*>(d);
    }
    double lon = 0, lat = 0, fixTime = 0;
    const bool hadFix = gps && gps->GetLastFix(&lon, &lat, &fixTime, nullptr);
    // The receiver's newest word: quality 0 after the last fix means it has
    // none now, and what the interpolator made since stands on no fix. So does
    // a fix no longer current: a receiver without a fix mostly sends empty
    // position fields, which add nothing to the track, or falls silent.
    bool noFixNow = hadFix && !IsFixCurrent(GpsFixAgeMs(fixTime));
    {
        // The lock covers just this look at the track and is released before a message box can
        // hold the dialog up.
        CMutexLock lock(GetGpsTrackLock());
        noFixNow |= GpsTrackEndsWithoutFix(GetGpsTrackStore());
    }
    if (gps && !hadFix) {
        // No fix yet: whatever the interpolator made of the receiver's
        // sentences has no position a comment could carry.
        if (IsInterpolatorRunning()) {
            AfxMessageBox(kNoTimeAndCoordinates, MB_ICONWARNING);
            return false;
        }
        m_geographic = 1;
        AfxMessageBox("GPS has no fix yet. The comment is written without a position.", MB_ICONWARNING);
        return true;
    }
    // An alarm alone only warns. noFixNow also turns the code below away from the interpolator to
    // the receiver's last fix.
    if (gpsProblem || noFixNow)
        AfxMessageBox("GPS problem. Cannot get latest position for comment!\nLast known good position is reported.",
                      MB_ICONWARNING);

    if (IsInterpolatorRunning() && !noFixNow) {
        if (!survey->m_interpolator.GetLastOutputPositions(m_positions, m_timeText, m_geographic) ||
            m_positions[0] == MISSING_VALUE) {
            AfxMessageBox(kNoTimeAndCoordinates, MB_ICONWARNING);
            return false;
        }
        return true;
    }
    // With neither interpolator nor fix source the comment goes out with "UTM" and no time or
    // position.
    if (!gps)
        return true;
    m_geographic = 1;
    m_positions[0] = lon;
    m_positions[1] = lat;
    // A played fix is dated in the recording, as the interpolator's rows are.
    const double fixMs = GpsFixRecordedMs(fixTime);
    // Without a usable date the position is kept and the time stays empty.
    if (std::isnan(fixMs))
        return true;
    // floor keeps the milliseconds at 0..999 before 1970 too: -500 ms gives second -1 and 500 ms,
    // where truncation would give second 0 and -500 ms.
    const std::time_t secs = static_cast<std::time_t>(std::floor(fixMs / 1000.0));
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%m/%d/%y %H:%M:%S", &local);
    char text[96];
    std::snprintf(text, sizeof text, "%s.%03d", buf, static_cast<int>(fixMs - secs * 1000.0));
    m_timeText = text;
    return true;
}

void CCommentDlg::ToControls()
{
    m_fileEdit->setText(DecodeCoreText(m_fileName));
    m_commentEdit->setPlainText(DecodeCoreText(m_comment));
}

void CCommentDlg::FromControls()
{
    m_fileName = m_fileEdit->text().toStdString();
    // Line breaks stay LF here: the comment file writes each as CR LF.
    m_comment = m_commentEdit->toPlainText().toStdString();
}

void CCommentDlg::accept()
{
    FromControls();
    // The time and position are those Prepare found, not those of the moment OK is pressed.
    if (!AppendCommentFile(m_fileName, FormatComment(m_timeText, m_geographic, m_positions, m_comment)))
        AfxMessageBox("Error opening comment file", MB_ICONWARNING);
    QDialog::accept();
}
