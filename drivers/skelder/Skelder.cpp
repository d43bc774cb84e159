// Stand-in for the maker's cross-track indicator library. It follows the route
// segment on WGS-84: the distance off the line (positive to starboard), how far
// along it the vessel is, which hundredths of the line were run on the line,
// and the end of the line once the vessel passes it after having been on it.
// It draws a deviation bar into the indicator area and keeps its layout (full
// scale and corridor) in layout files and in its part of the survey file.
//
// Threads: AddPositionToCrossIndicator runs on the program's data thread, the
// rest on the UI thread; each indicator has its own lock.
#include "SkelderApi.h"

#include "interpolator/geodesy/Geodesy.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/ui/QueuedCall.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Calls that work on an indicator look it up by handle through Find, then do their work under that
// indicator's own lock. A line has to be set before positions count: AddPositionToCrossIndicator
// resolves each fix against it and stores the result, and DrawCrossTrack shows the stored state at
// the next paint. Changes on either thread request that paint through Repaint, which queues the
// update. The layout is separate from the line, so it survives a change of line and is what the
// file functions save and load.
#define SKELDER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr double METRES_PER_FOOT = 0.3048;
// With one hundred bins, each covered bin is one percent of the line.
constexpr int BINS = 100;

// Shared between the map and running calls through shared_ptr.
struct Indicator
{
    std::mutex lock;
    // Not owned. QPointer turns null when the widget is destroyed, after which Repaint does
    // nothing.
    QPointer<QWidget> area;
    // Zero or less makes DrawCrossTrack use the size of the paint device.
    int width = 0, height = 0;
    // 1 shows feet, any other value metres. Stored distances stay in metres.
    int units = 0;
    // layout
    double fullScale = 50.0; // metres off the line at the bar's end
    // Applies to each side, so 25 m allows a band 50 m wide.
    double corridor = 25.0;  // metres off the line still "on the line"
    // line
    bool hasLine = false;
    double sLon = 0, sLat = 0, eLon = 0, eLat = 0;
    // Bearing at the start point in degrees, and the length in metres.
    double azimuth = 0, length = 0;
    std::string name;
    std::array<bool, BINS> covered{};
    // Stays set until a new line is set up, so that passing the end without having run the line is
    // not reported as its end.
    bool wasOnLine = false;
    // last position
    bool hasFix = false;
    // Metres. along is negative before the start and exceeds length past the end.
    double offLine = 0, along = 0;
    bool onLine = false;
};

// Guards the map and the handle counter. It is released before an indicator's own lock is taken,
// so the two are not nested.
std::mutex g_lock;
std::map<int, std::shared_ptr<Indicator>> g_indicators;
int g_next = 1;

// The returned pointer keeps the indicator alive for the rest of the call, even if another thread
// deletes the handle meanwhile.
std::shared_ptr<Indicator> Find(int handle)
{
    std::lock_guard g(g_lock);
    auto it = g_indicators.find(handle);
    return it == g_indicators.end() ? nullptr : it->second;
}

// The caller holds the indicator's lock.
double Coverage(const Indicator& ind)
{
    return 100.0 * static_cast<double>(std::count(ind.covered.begin(), ind.covered.end(), true)) / BINS;
}

// Positions arrive on the data thread, while Qt widgets may be updated only on the UI thread, so
// the update is queued and not called here.
void Repaint(Indicator& ind)
{
    if (QWidget* w = ind.area.data())
        PostQueuedCall(w, [w] { w->update(); });
}

// With units 1, 30.48 m reads "100.0 ft".
std::string LengthText(double metres, int units)
{
    char buf[64];
    if (units == 1)
        std::snprintf(buf, sizeof buf, "%.1f ft", metres / METRES_PER_FOOT);
    else
        std::snprintf(buf, sizeof buf, "%.1f m", metres);
    return buf;
}

// Payload of the survey-file part and of layout files after their first line.
void PutInt(std::vector<char>& out, int32_t v)
{
    // Bytes are appended in the machine's own order, and SerializeCrossIndicator copies them back
    // the same way.
    char b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}
void PutDouble(std::vector<char>& out, double v)
{
    char b[8];
    std::memcpy(b, &v, 8);
    out.insert(out.end(), b, b + 8);
}

// Checked before loaded values are used. NaN and infinity are refused, and the scale's lower bound
// matters because DrawCrossTrack divides by it.
bool Sane(double scale, double corridor)
{
    return std::isfinite(scale) && std::isfinite(corridor) && scale >= 1.0 && scale <= 100000.0 &&
           corridor > 0.0 && corridor <= 100000.0;
}

} // namespace

SKELDER_EXPORT int NewCrossIndicator()
{
    std::lock_guard g(g_lock);
    // Handles start at 1 and are not reused after a deletion.
    const int handle = g_next++;
    g_indicators[handle] = std::make_shared<Indicator>();
    return handle;
}

SKELDER_EXPORT int InitCrossIndicator(int handle, void* area)
{
    auto ind = Find(handle);
    if (!ind || !area)
        return 0;
    std::lock_guard g(ind->lock);
    ind->area = static_cast<QWidget*>(area);
    return 1;
}

SKELDER_EXPORT int DeleteCrossIndicator(int handle)
{
    std::lock_guard g(g_lock);
    // Removes only the map's reference; a call still running on the indicator finishes with its
    // own.
    return g_indicators.erase(handle) ? 1 : 0;
}

// A fix without a line, or with unusable coordinates, returns 1 and leaves the record as it was.
// For a used fix, onLine and endOfLine are written only when they apply; otherwise the caller's
// values stay.
SKELDER_EXPORT int AddPositionToCrossIndicator(int handle, double lon, double lat, double /*timeMs*/,
                                               CrossTrackPosition* record)
{
    auto ind = Find(handle);
    if (!ind || !record)
        return 0;
    std::lock_guard g(ind->lock);
    if (!ind->hasLine || !std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lat) > 90.0)
        return 1;
    double faz = 0, baz = 0, distance = 0;
    Wgs84Inverse(ind->sLon, ind->sLat, lon, lat, faz, baz, distance);
    // Distance and bearing from the start are split into parts along and across the line. On a
    // line of 90 degrees, a fix 1000 m away at 100 degrees is about 985 m along and 174 m to
    // starboard. A difference that crosses north needs no correction, since sine and cosine repeat
    // every 360 degrees.
    const double angle = (faz - ind->azimuth) * M_PI / 180.0;
    ind->along = distance * std::cos(angle);
    ind->offLine = distance * std::sin(angle);
    ind->hasFix = true;
    ind->onLine = ind->along >= 0.0 && ind->along <= ind->length && std::fabs(ind->offLine) <= ind->corridor;
    if (ind->onLine) {
        // On a 2000 m line, 985 m falls in bin 49. A fix exactly at the end would give 100 and is
        // limited to 99. Only the bin of the fix itself is marked, not those passed since the
        // previous fix.
        const int bin = ind->length > 0 ? std::clamp(static_cast<int>(ind->along / ind->length * BINS), 0, BINS - 1)
                                        : 0;
        ind->covered[static_cast<size_t>(bin)] = true;
        ind->wasOnLine = true;
        record->onLine = 1.0;
    }
    record->coverage = Coverage(*ind);
    // This holds for every later fix beyond the end too, until another line is set.
    if (ind->wasOnLine && ind->along > ind->length)
        record->endOfLine = 1;
    std::snprintf(record->routeName, sizeof record->routeName, "%s", ind->name.c_str());
    // The units of the latest fix replace those given to SetUnits.
    ind->units = record->units;
    Repaint(*ind);
    return 1;
}

// The lock is held for the whole drawing, so a fix arriving meanwhile waits and the picture shows
// one consistent state.
SKELDER_EXPORT int DrawCrossTrack(int handle, void* painter)
{
    auto ind = Find(handle);
    auto* p = static_cast<QPainter*>(painter);
    if (!ind || !p)
        return 0;
    std::lock_guard g(ind->lock);
    const int w = ind->width > 0 ? ind->width : p->device()->width();
    const int h = ind->height > 0 ? ind->height : p->device()->height();
    // Both ways out below restore the painter, so the caller gets its font and pen back.
    p->save();
    p->fillRect(0, 0, w, h, QColor(16, 24, 40));
    QFont font = p->font();
    // The text grows with the area: a height of 84 gives 12 pixels, within 8 to 16.
    font.setPixelSize(std::clamp(h / 7, 8, 16));
    p->setFont(font);
    p->setPen(Qt::white);
    const int line = font.pixelSize() + 3;
    if (!ind->hasLine) {
        p->drawText(QRect(0, 0, w, h), Qt::AlignCenter, QStringLiteral("No line"));
        p->restore();
        return 1;
    }
    p->drawText(QRect(4, 2, w - 8, line), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(ind->name));
    char cov[32];
    std::snprintf(cov, sizeof cov, "%.0f%%", Coverage(*ind));
    p->drawText(QRect(4, 2, w - 8, line), Qt::AlignRight | Qt::AlignVCenter, QString::fromLatin1(cov));

    // The bar: centre is the line, each end the full scale to that side.
    const int barTop = 2 + line + 4, barHeight = std::max(8, h - barTop - 2 * line - 8);
    const int left = 8, right = w - 8, mid = (left + right) / 2;
    p->fillRect(QRect(left, barTop, right - left, barHeight), QColor(40, 52, 72));
    // An area 216 pixels wide leaves 200 for the bar. At a full scale of 50 m that is 2 pixels per
    // metre, and a 25 m corridor reaches 50 pixels to each side.
    const double pxPerMetre = (right - left) / 2.0 / ind->fullScale;
    const int corridorPx = static_cast<int>(ind->corridor * pxPerMetre);
    p->fillRect(QRect(mid - corridorPx, barTop, 2 * corridorPx, barHeight), QColor(30, 90, 50));
    p->setPen(QPen(Qt::white, 1));
    p->drawLine(mid, barTop - 2, mid, barTop + barHeight + 2);
    if (ind->hasFix) {
        // Beyond full scale the mark stays at the end of the bar, while the text below still gives
        // the true distance.
        const double off = std::clamp(ind->offLine, -ind->fullScale, ind->fullScale);
        const int x = mid + static_cast<int>(std::lround(off * pxPerMetre));
        const QColor mark = ind->onLine ? QColor(80, 230, 90) : QColor(240, 60, 50);
        p->fillRect(QRect(x - 3, barTop, 7, barHeight), mark);
        const std::string side = ind->offLine >= 0 ? " R" : " L";
        const std::string xte = "XTE " + LengthText(std::fabs(ind->offLine), ind->units) + side;
        // Reads zero once the end is passed. Before the start, along is negative and the way to
        // the start is added.
        const std::string togo = "To go " + LengthText(std::max(0.0, ind->length - ind->along), ind->units);
        p->setPen(Qt::white);
        p->drawText(QRect(4, barTop + barHeight + 4, w - 8, line), Qt::AlignLeft | Qt::AlignVCenter,
                    QString::fromStdString(xte));
        p->drawText(QRect(4, barTop + barHeight + 4, w - 8, line), Qt::AlignRight | Qt::AlignVCenter,
                    QString::fromStdString(togo));
    }
    p->restore();
    return 1;
}

SKELDER_EXPORT int EditCrossTrack(int handle, void* mainWindow)
{
    auto ind = Find(handle);
    if (!ind)
        return 0;
    double scale, corridor;
    {
        // The values are copied so that the lock is free while the dialog is open. Its event loop
        // can still paint the indicator, and DrawCrossTrack on this same thread would block on a
        // held lock.
        std::lock_guard g(ind->lock);
        scale = ind->fullScale;
        corridor = ind->corridor;
    }
    QDialog dlg(static_cast<QWidget*>(mainWindow));
    dlg.setWindowTitle(QStringLiteral("Cross track layout"));
    // The form and its fields are children of the dialog and are destroyed with it.
    auto* form = new QFormLayout(&dlg);
    auto* scaleBox = new QDoubleSpinBox(&dlg);
    // Both ranges lie within what Sane accepts, so a layout entered here can be saved and loaded
    // again.
    scaleBox->setRange(1.0, 100000.0);
    scaleBox->setValue(scale);
    auto* corridorBox = new QDoubleSpinBox(&dlg);
    corridorBox->setRange(0.1, 100000.0);
    corridorBox->setValue(corridor);
    form->addRow(QStringLiteral("Full scale, m:"), scaleBox);
    form->addRow(QStringLiteral("On-line corridor, m:"), corridorBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    form->addRow(buttons);
    // Cancel leaves the layout untouched and returns 0.
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    std::lock_guard g(ind->lock);
    ind->fullScale = scaleBox->value();
    ind->corridor = corridorBox->value();
    Repaint(*ind);
    return 1;
}

// Returns 1 only for a key it used. From 50 m, '+' gives 25 and then 12.5, and the scale stays
// between 1 and 100000 m.
SKELDER_EXPORT int CrossTrackKeyDown(int handle, unsigned key, unsigned /*repeat*/, unsigned /*flags*/)
{
    auto ind = Find(handle);
    if (!ind)
        return 0;
    std::lock_guard g(ind->lock);
    // '+' narrows the bar's scale, '-' widens it.
    if (key == Qt::Key_Plus || key == Qt::Key_Equal)
        ind->fullScale = std::max(1.0, ind->fullScale / 2.0);
    else if (key == Qt::Key_Minus)
        ind->fullScale = std::min(100000.0, ind->fullScale * 2.0);
    else
        return 0;
    Repaint(*ind);
    return 1;
}

// Starts a fresh run: coverage, the on-line history and the last fix are cleared, since they
// belong to the previous line.
SKELDER_EXPORT int SetupCrossIndicatorLine(int handle, double startLon, double startLat, double endLon,
                                           double endLat, const char* name)
{
    auto ind = Find(handle);
    if (!ind)
        return 0;
    std::lock_guard g(ind->lock);
    double baz = 0;
    ind->sLon = startLon;
    ind->sLat = startLat;
    ind->eLon = endLon;
    ind->eLat = endLat;
    Wgs84Inverse(startLon, startLat, endLon, endLat, ind->azimuth, baz, ind->length);
    // A null name becomes empty, and longer names are cut to 99 characters.
    ind->name = name ? std::string(name).substr(0, 99) : std::string();
    ind->covered.fill(false);
    ind->wasOnLine = false;
    ind->hasFix = false;
    ind->hasLine = true;
    Repaint(*ind);
    return 1;
}

// Only stores the size; the next paint uses it.
SKELDER_EXPORT int SizeCrossIndicator(int handle, int width, int height)
{
    auto ind = Find(handle);
    if (!ind)
        return 0;
    std::lock_guard g(ind->lock);
    ind->width = width;
    ind->height = height;
    return 1;
}

#ifndef SKELDER_WITHOUT_AZIMUTH_LINE
// Computes the end point and hands over to SetupCrossIndicatorLine, which also deals with an
// unknown handle.
SKELDER_EXPORT int SetupLineWithAzimuth(int handle, double lon, double lat, double azimuth, double length,
                                        const char* name)
{
    double eLon = 0, eLat = 0;
    Wgs84Direct(lon, lat, azimuth, length, eLon, eLat);
    return SetupCrossIndicatorLine(handle, lon, lat, eLon, eLat, name);
}
#endif

SKELDER_EXPORT int SaveCrossTrackParams(int handle, const char* path, const char* description)
{
    auto ind = Find(handle);
    if (!ind || !path)
        return 0;
    std::string text = description ? description : "";
    // The description must stay on one line, because LoadCrossTrackParams skips exactly the first
    // line.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
    {
        std::lock_guard g(ind->lock);
        char buf[128];
        // Seventeen significant digits bring back the same double when read.
        std::snprintf(buf, sizeof buf, "FullScale=%.17g\r\nCorridor=%.17g\r\n", ind->fullScale, ind->corridor);
        text += "\r\n" + std::string(buf);
    }
    // The file is written after the lock is released, so disk access does not hold up the data
    // thread.
    return ReplaceFileWith(path, text) ? 1 : 0;
}

SKELDER_EXPORT int LoadCrossTrackParams(int handle, const char* path)
{
    auto ind = Find(handle);
    if (!ind || !path)
        return 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    std::string line;
    std::getline(in, line); // the description
    // A key missing from the file keeps its current value. The layout is changed only on the UI
    // thread, so it can be read here without the lock.
    double scale = ind->fullScale, corridor = ind->corridor;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("FullScale=", 0) == 0)
            scale = std::strtod(line.c_str() + 10, nullptr);
        else if (line.rfind("Corridor=", 0) == 0)
            corridor = std::strtod(line.c_str() + 9, nullptr);
    }
    // Both values are checked before either is stored, so a bad file changes nothing. Text that is
    // not a number reads as 0 and fails here.
    if (!Sane(scale, corridor))
        return 0;
    std::lock_guard g(ind->lock);
    ind->fullScale = scale;
    ind->corridor = corridor;
    Repaint(*ind);
    return 1;
}

SKELDER_EXPORT int SerializeCrossIndicator(int handle, void* archive)
{
    auto ind = Find(handle);
    auto* ar = static_cast<CArchive*>(archive);
    if (!ind || !ar)
        return 0;
    // No exception crosses into the program: a damaged part is a 0 result.
    try {
        if (ar->IsStoring()) {
            // The payload is built first because its size is written ahead of it: version 4 bytes,
            // scale 8 and corridor 8, 20 in all.
            std::vector<char> payload;
            {
                std::lock_guard g(ind->lock);
                PutInt(payload, 1);
                PutDouble(payload, ind->fullScale);
                PutDouble(payload, ind->corridor);
            }
            *ar << static_cast<int>(CROSS_TRACK_PART_MARKER) << static_cast<int>(payload.size());
            ar->Write(payload.data(), static_cast<UINT>(payload.size()));
            return 1;
        }
        int marker = 0, length = 0;
        *ar >> marker;
        if (marker != CROSS_TRACK_PART_MARKER)
            return 0;
        *ar >> length;
        // The length comes from the file, so it is bounded before memory is allocated for it.
        if (length < 0 || length > CROSS_TRACK_PART_MAX)
            return 0;
        std::vector<char> payload(static_cast<size_t>(length));
        if (length > 0 && ar->Read(payload.data(), static_cast<UINT>(length)) != static_cast<UINT>(length))
            return 0;
        // An empty part (written without the library) keeps the defaults.
        if (length >= 20) {
            int32_t version = 0;
            double scale = 0, corridor = 0;
            std::memcpy(&version, payload.data(), 4);
            std::memcpy(&scale, payload.data() + 4, 8);
            std::memcpy(&corridor, payload.data() + 12, 8);
            // Another version or unusable values leave the layout as it is. The part has been read
            // in full by then, so the archive stands at its end and the result is still 1.
            if (version == 1 && Sane(scale, corridor)) {
                std::lock_guard g(ind->lock);
                ind->fullScale = scale;
                ind->corridor = corridor;
            }
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

// Later fixes are ignored until a line is set up again.
SKELDER_EXPORT int SetNoLine(int handle)
{
    auto ind = Find(handle);
    if (!ind)
        return 0;
    std::lock_guard g(ind->lock);
    ind->hasLine = false;
    ind->hasFix = false;
    Repaint(*ind);
    return 1;
}

SKELDER_EXPORT int SetUnits(int handle, int units, int /*flag*/)
{
    auto ind = Find(handle);
    if (!ind)
        return 0;
    std::lock_guard g(ind->lock);
    // Any value other than 1 is stored as 0, metres.
    ind->units = units == 1 ? 1 : 0;
    Repaint(*ind);
    return 1;
}
