/*
 * Loads GDAL at run time and reads vector files through it into flat lists of points, lines and
 * polygon rings, in WGS-84 degrees where a layer states its coordinate system. InitGdal must
 * succeed before a file can be read; it fills the global function tables and the flags that tell
 * whether they may be used, and ShutdownGdal clears those flags. On top of the reader, two-point
 * lines are turned into route segments, with a question for UTM parameters when the numbers look
 * like metres. A plain text polygon format is read as well, without GDAL.
 */
#include "map/gis/GisLibrary.h"

#include "map/ImportProgress.h"
#include "map/plan/PlanFile.h"
#include "platform/DynLib.h"
#include "platform/Format.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The OGR C interface by name; handles stay opaque.
using H = void*;
// These repeat values from the library's C headers, which are not included here. They are part of
// its binary interface and must agree with it.
constexpr int WKB_POINT = 1, WKB_LINESTRING = 2, WKB_POLYGON = 3, WKB_MULTILINESTRING = 5;
constexpr int OFT_STRING = 4;
constexpr int STC_PEN = 1, ST_PEN_COLOR = 0;
constexpr int CE_FAILURE = 3; // and CE_Fatal above it
using ErrorHandler = void (*)(int, int, const char*);

// Each signature must match the library's C declaration: the functions are looked up by name, so
// the compiler can't notice a difference.
struct OgrApi
{
    void (*RegisterAll)();
    void (*CleanupAll)();
    H (*Open)(const char*, int, H*);
    void (*DS_Destroy)(H);
    int (*DS_GetLayerCount)(H);
    H (*DS_GetLayer)(H, int);
    void (*L_ResetReading)(H);
    H (*L_GetNextFeature)(H);
    H (*L_GetLayerDefn)(H);
    int (*FD_GetFieldCount)(H);
    H (*FD_GetFieldDefn)(H, int);
    int (*Fld_GetType)(H);
    const char* (*F_GetFieldAsString)(H, int);
    H (*F_GetGeometryRef)(H);
    void (*F_Destroy)(H);
    int (*G_GetGeometryType)(H);
    int (*GT_Flatten)(int);
    int (*G_GetPointCount)(H);
    double (*G_GetX)(H, int);
    double (*G_GetY)(H, int);
    int (*G_GetGeometryCount)(H);
    H (*G_GetGeometryRef)(H, int);
    H (*SM_Create)(H);
    const char* (*SM_InitFromFeature)(H, H);
    int (*SM_GetPartCount)(H, const char*);
    H (*SM_GetPart)(H, int, const char*);
    void (*SM_Destroy)(H);
    int (*ST_GetType)(H);
    const char* (*ST_GetParamStr)(H, int, int*);
    int (*ST_GetRGBFromString)(H, const char*, int*, int*, int*, int*);
    void (*ST_Destroy)(H);
    const char* (*GeometryTypeToName)(int);
    void (*PushErrorHandler)(ErrorHandler);
    void (*PopErrorHandler)();
    void (*DefaultErrorHandler)(int, int, const char*);
    int (*G_IsEmpty)(H); // optional
};

// The spatial-reference part, bound apart: without it files are read as stored.
struct OsrApi
{
    H (*L_GetSpatialRef)(H);
    H (*NewSpatialReference)(const char*);
    void (*DestroySpatialReference)(H);
    H (*Clone)(H);
    int (*ImportFromEPSG)(H, int);
    int (*IsSame)(H, H);
    void (*SetAxisMappingStrategy)(H, int); // GDAL 3 and later
    // May be null. Besides the progress, the report's total and the check that a layer was read to
    // its end rest on it.
    long long (*L_GetFeatureCount)(H, int);  // for the progress only
    H (*NewTransformation)(H, H);
    void (*DestroyTransformation)(H);
    int (*TransformEx)(H, int, double*, double*, double*, int*);
};
constexpr int OAMS_TRADITIONAL_GIS_ORDER = 0; // x longitude or easting, y latitude or northing

// The flags go with the handle: g_bound means that the library is loaded and the required part of
// g_ogr is filled. After an unload the tables still hold their old addresses, so test the flags
// and not the pointers before a call.
HMODULE g_hGdal = nullptr;
OgrApi g_ogr{};
bool g_bound = false;
OsrApi g_osr{};
bool g_osrBound = false;

template <class Fn>
bool Bind(Fn& fn, const char* name)
{
    fn = GetProc<Fn>(g_hGdal, name);
    return fn != nullptr;
}

// The chain stops at the first name not found and leaves the rest of the table unset, so after
// false the table must not be used. The optional function is bound before the chain and its result
// does not count.
bool BindOgr()
{
    OgrApi& o = g_ogr;
    Bind(o.G_IsEmpty, "OGR_G_IsEmpty");
    return Bind(o.RegisterAll, "OGRRegisterAll") && Bind(o.CleanupAll, "OGRCleanupAll") && Bind(o.Open, "OGROpen") &&
           Bind(o.DS_Destroy, "OGR_DS_Destroy") && Bind(o.DS_GetLayerCount, "OGR_DS_GetLayerCount") &&
           Bind(o.DS_GetLayer, "OGR_DS_GetLayer") && Bind(o.L_ResetReading, "OGR_L_ResetReading") &&
           Bind(o.L_GetNextFeature, "OGR_L_GetNextFeature") && Bind(o.L_GetLayerDefn, "OGR_L_GetLayerDefn") &&
           Bind(o.FD_GetFieldCount, "OGR_FD_GetFieldCount") && Bind(o.FD_GetFieldDefn, "OGR_FD_GetFieldDefn") &&
           Bind(o.Fld_GetType, "OGR_Fld_GetType") && Bind(o.F_GetFieldAsString, "OGR_F_GetFieldAsString") &&
           Bind(o.F_GetGeometryRef, "OGR_F_GetGeometryRef") && Bind(o.F_Destroy, "OGR_F_Destroy") &&
           Bind(o.G_GetGeometryType, "OGR_G_GetGeometryType") && Bind(o.GT_Flatten, "OGR_GT_Flatten") &&
           Bind(o.G_GetPointCount, "OGR_G_GetPointCount") && Bind(o.G_GetX, "OGR_G_GetX") &&
           Bind(o.G_GetY, "OGR_G_GetY") && Bind(o.G_GetGeometryCount, "OGR_G_GetGeometryCount") &&
           Bind(o.G_GetGeometryRef, "OGR_G_GetGeometryRef") && Bind(o.SM_Create, "OGR_SM_Create") &&
           Bind(o.SM_InitFromFeature, "OGR_SM_InitFromFeature") && Bind(o.SM_GetPartCount, "OGR_SM_GetPartCount") &&
           Bind(o.SM_GetPart, "OGR_SM_GetPart") && Bind(o.SM_Destroy, "OGR_SM_Destroy") &&
           Bind(o.ST_GetType, "OGR_ST_GetType") && Bind(o.ST_GetParamStr, "OGR_ST_GetParamStr") &&
           Bind(o.ST_GetRGBFromString, "OGR_ST_GetRGBFromString") && Bind(o.ST_Destroy, "OGR_ST_Destroy") &&
           Bind(o.GeometryTypeToName, "OGRGeometryTypeToName") && Bind(o.PushErrorHandler, "CPLPushErrorHandler") &&
           Bind(o.PopErrorHandler, "CPLPopErrorHandler") && Bind(o.DefaultErrorHandler, "CPLDefaultErrorHandler");
}

// False turns off the conversion to WGS-84 and nothing else. The two optional functions are bound
// ahead of the chain, so the feature count works even when a later name is not found.
bool BindOsr()
{
    OsrApi& o = g_osr;
    Bind(o.SetAxisMappingStrategy, "OSRSetAxisMappingStrategy");
    Bind(o.L_GetFeatureCount, "OGR_L_GetFeatureCount");
    return Bind(o.L_GetSpatialRef, "OGR_L_GetSpatialRef") && Bind(o.NewSpatialReference, "OSRNewSpatialReference") &&
           Bind(o.DestroySpatialReference, "OSRDestroySpatialReference") && Bind(o.Clone, "OSRClone") &&
           Bind(o.ImportFromEPSG, "OSRImportFromEPSG") && Bind(o.IsSame, "OSRIsSame") &&
           Bind(o.NewTransformation, "OCTNewCoordinateTransformation") &&
           Bind(o.DestroyTransformation, "OCTDestroyCoordinateTransformation") &&
           Bind(o.TransformEx, "OCTTransformEx");
}

// Point i lands at 2i and 2i + 1, so three points give six numbers. A polygon has no points of its
// own in OGR: pass its rings one by one.
GisCoords GeometryPoints(H geometry)
{
    GisCoords out;
    const int n = g_ogr.G_GetPointCount(geometry);
    for (int i = 0; i < n; ++i) {
        out.push_back(g_ogr.G_GetX(geometry, i));
        out.push_back(g_ogr.G_GetY(geometry, i));
    }
    return out;
}

// If several pen parts have a readable colour, the last one wins; with none the default pen is
// returned. The manager and each part taken from it are owned here and must be destroyed, the
// parts first.
GisPen FeaturePen(H feature)
{
    GisPen pen;
    H manager = g_ogr.SM_Create(nullptr);
    if (!manager)
        return pen;
    if (g_ogr.SM_InitFromFeature(manager, feature)) {
        const int parts = g_ogr.SM_GetPartCount(manager, nullptr);
        for (int i = 0; i < parts; ++i) {
            H tool = g_ogr.SM_GetPart(manager, i, nullptr);
            if (!tool)
                continue;
            if (g_ogr.ST_GetType(tool) == STC_PEN) {
                int isNull = 1;
                const char* colour = g_ogr.ST_GetParamStr(tool, ST_PEN_COLOR, &isNull);
                int r = 0, g = 0, b = 0, a = 0;
                if (colour && !isNull && g_ogr.ST_GetRGBFromString(tool, colour, &r, &g, &b, &a))
                    pen = GisPen{r, g, b};
            }
            g_ogr.ST_Destroy(tool);
        }
    }
    g_ogr.SM_Destroy(manager);
    return pen;
}

// Takes the first string field, in the layer's field order, that is not empty; fields of other
// types are passed over. The text belongs to the library and is copied by the return, so it
// outlives the feature.
std::string FirstStringField(H layer, H feature)
{
    H defn = g_ogr.L_GetLayerDefn(layer);
    if (!defn)
        return {};
    const int fields = g_ogr.FD_GetFieldCount(defn);
    for (int i = 0; i < fields; ++i) {
        H field = g_ogr.FD_GetFieldDefn(defn, i);
        if (!field || g_ogr.Fld_GetType(field) != OFT_STRING)
            continue;
        const char* value = g_ogr.F_GetFieldAsString(feature, i);
        if (value && *value)
            return value;
    }
    return {};
}

// The library's failures while one file is read on this thread: they tell a
// layer that ended from one whose read failed.
struct LibraryFailures
{
    long long count = 0;
    std::string last;
};
thread_local LibraryFailures* t_failures = nullptr;

// Warnings are passed on but not counted. With no watch on this thread t_failures is null and the
// error is passed on alone.
void NoteLibraryError(int errorClass, int number, const char* message)
{
    g_ogr.DefaultErrorHandler(errorClass, number, message); // standard error keeps them as before
    if (errorClass >= CE_FAILURE && t_failures) {
        ++t_failures->count;
        t_failures->last = message ? message : "";
    }
}

// Catches the library's errors on this thread while it lives; the readers run
// one file at a time on one thread, and the library keeps a handler per thread.
class CFailureWatch
{
public:
    // The target is set before the handler is pushed, and the handler is popped before the target
    // is put back, so the handler can't write into a watch that is gone. Keeping the previous
    // target lets watches nest. The library must be bound before one is made.
    CFailureWatch() : m_previous(t_failures)
    {
        t_failures = &failures;
        g_ogr.PushErrorHandler(&NoteLibraryError);
    }
    ~CFailureWatch()
    {
        g_ogr.PopErrorHandler();
        t_failures = m_previous;
    }
    CFailureWatch(const CFailureWatch&) = delete;
    CFailureWatch& operator=(const CFailureWatch&) = delete;
    LibraryFailures failures;

private:
    LibraryFailures* m_previous;
};

} // namespace

// One entry for each type name, in order of first appearance: adding 1 twice under the same name
// gives one entry with 2.
void GisReadReport::LeaveOut(const std::string& typeName, long long count)
{
    for (auto& [name, n] : leftOutTypes)
        if (name == typeName) {
            n += count;
            return;
        }
    leftOutTypes.emplace_back(typeName, count);
}

// Empty when the file was read whole. A negative total means the library could not tell it, and
// the text then gives the number read alone. The library's last noted message follows on its own
// line if there is one.
std::string GisReadReport::ShortText(const char* unit) const
{
    if (whole)
        return {};
    std::string text =
        counted >= 0 ? Format("The file could not be read to its end: %lld of the %lld %s it counts were read.", read,
                              counted, unit)
                     : Format("The file could not be read to its end: %lld %s were read.", read, unit);
    if (!failure.empty())
        text += "\n(" + failure + ")";
    return text;
}

// With the unit "objects" and the types A 3 and B 1 this gives "Objects left out for their type: A
// 3, B 1."
std::string GisReadReport::LeftOutText(const char* unit) const
{
    if (leftOutTypes.empty())
        return {};
    std::string text = std::string(unit) + " left out for their type:";
    // toupper is undefined for negative values, which a plain char can have; hence the cast.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    for (size_t i = 0; i < leftOutTypes.size(); ++i)
        text += Format("%s %s %lld", i ? "," : "", leftOutTypes[i].first.c_str(), leftOutTypes[i].second);
    return text + ".";
}

// For degrees x is the longitude, and 360 lets files counting 0 to 360 pass as well as those with
// -180 to 180: 200, 45 is usable while 45, 200 is not. Points that CGisToWgs84 could not convert
// arrive as NaN and are refused here.
bool GisPositionUsable(double x, double y, bool grid)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    if (grid)
        return std::fabs(x) <= GIS_GRID_LIMIT_M && std::fabs(y) <= GIS_GRID_LIMIT_M;
    return std::fabs(y) <= 90.0 && std::fabs(x) <= 360.0;
}

CGisToWgs84::~CGisToWgs84() { Reset(); }

// Once the library is unloaded, the function that would free the transformation is gone too, so
// the pointer is just forgotten.
void CGisToWgs84::Reset()
{
    if (m_transform && g_osrBound)
        g_osr.DestroyTransformation(m_transform);
    m_transform = nullptr;
}

// Returns 1 if values will be converted. 0 covers both a reference that is already WGS-84 and one
// that can't be used; Transform then leaves the values as stored. The reference stays the
// caller's: it is cloned, because the axis order is about to be changed on it.
int CGisToWgs84::SetFromReference(void* reference)
{
    Reset();
    if (!reference || !g_bound || !g_osrBound)
        return 0;
    H source = g_osr.Clone(reference);
    H target = g_osr.NewSpatialReference(nullptr);
    if (source && target && g_osr.ImportFromEPSG(target, 4326) == 0) {
        // GDAL 3 takes EPSG:4326 as latitude first unless told otherwise, which would swap x and
        // y. Both sides must be set before they are compared and before the transformation is made
        // from them.
        if (g_osr.SetAxisMappingStrategy) {
            g_osr.SetAxisMappingStrategy(source, OAMS_TRADITIONAL_GIS_ORDER);
            g_osr.SetAxisMappingStrategy(target, OAMS_TRADITIONAL_GIS_ORDER);
        }
        // Already WGS-84 degrees: the values stay exactly as stored.
        if (!g_osr.IsSame(source, target))
            m_transform = g_osr.NewTransformation(source, target);
    }
    // The transformation keeps copies of its own, so both references can go whether or not it was
    // made.
    if (source)
        g_osr.DestroySpatialReference(source);
    if (target)
        g_osr.DestroySpatialReference(target);
    return IsActive();
}

// Takes the reference of the file's first layer alone. That reference belongs to the open source,
// so it has to be used before the source is destroyed.
int CGisToWgs84::OpenFileReference(const std::string& path)
{
    Reset();
    if (!g_hGdal || !g_bound || !g_osrBound)
        return 0;
    H source = g_ogr.Open(path.c_str(), 0, nullptr);
    if (!source)
        return 0;
    if (g_ogr.DS_GetLayerCount(source) > 0)
        if (H layer = g_ogr.DS_GetLayer(source, 0))
            SetFromReference(g_osr.L_GetSpatialRef(layer));
    g_ogr.DS_Destroy(source);
    return IsActive();
}

void CGisToWgs84::Transform(double* x, double* y, int* ok, int count) const
{
    if (count <= 0)
        return;
    if (!m_transform) {
        std::fill(ok, ok + count, 1);
        return;
    }
    // Flags start as failed, so a point the library does not report on counts as failed. The
    // call's own result is not needed, since the flags tell it point by point.
    std::fill(ok, ok + count, 0);
    g_osr.TransformEx(m_transform, count, x, y, nullptr, ok);
}

// A point that fails becomes a NaN pair and keeps its place, so the number of vertices is
// unchanged: with the second of three failing, the result is x1, y1, NaN, NaN, x3, y3.
void CGisToWgs84::Transform(GisCoords& xy) const
{
    if (xy.size() < 2)
        return;
    const int n = static_cast<int>(xy.size() / 2);
    std::vector<double> x(n), y(n);
    std::vector<int> ok(n);
    for (int i = 0; i < n; ++i) {
        x[i] = xy[2 * i];
        y[i] = xy[2 * i + 1];
    }
    Transform(x.data(), y.data(), ok.data(), n);
    for (int i = 0; i < n; ++i) {
        xy[2 * i] = ok[i] ? x[i] : NAN;
        xy[2 * i + 1] = ok[i] ? y[i] : NAN;
    }
}

int IsGdalLoaded() { return g_hGdal != nullptr; }

// Loads without binding, so reads still refuse until InitGdal has set the flags. A library already
// loaded is kept, and the call fails.
int LoadGdalLibrary(const std::string& fileName, std::string& message)
{
    if (g_hGdal) {
        message = "GDAL libdary already loaded.";
        return -1;
    }
    // Cleared so that the number in the message can't be left over from an earlier call.
    errno = 0;
    g_hGdal = LoadLibrary(fileName);
    if (!g_hGdal) {
        char text[600];
        std::snprintf(text, sizeof text, "Can not load library %s %d", fileName.c_str(), errno);
        message = text;
        return -1;
    }
    return 0;
}

int UnloadGdalLibrary(std::string& message)
{
    if (!g_hGdal) {
        message = "GDAL libdary not loaded.";
        return -1;
    }
    FreeLibrary(g_hGdal);
    g_hGdal = nullptr;
    g_bound = false;
    g_osrBound = false;
    return 0;
}

int InitGdal(const std::string& fileName)
{
    std::string message;
    if (LoadGdalLibrary(fileName, message) != 0) {
        Trace("GDAL Error #1 %s\n", message.c_str());
        return -1;
    }
    // The half-bound library is unloaded again; otherwise LoadGdalLibrary would refuse the next
    // attempt, perhaps with another file name, as already loaded.
    if (!BindOgr()) {
        Trace("GDAL Error #2 %s\n", "");
        std::string ignored;
        UnloadGdalLibrary(ignored);
        return -1;
    }
    g_bound = true;
    g_osrBound = BindOsr();
    // Without registered drivers OGR can't open any file, so this has to come before the first
    // read.
    g_ogr.RegisterAll();
    return 0;
}

int ShutdownGdal()
{
    // The cleanup is code inside the library and must run before it is unloaded.
    if (g_bound)
        g_ogr.CleanupAll();
    std::string message;
    return UnloadGdalLibrary(message) == 0 ? 0 : -1;
}

// Returns 0 when the file was opened and gone through, -1 when there is no library or the file
// can't be opened, and -2 when the user cancelled, with the lists filled so far. A 0 does not
// promise a complete read: the report tells that. Labels go with points, pens with lines, and both
// pens and hole marks with polygons, index by index.
int ReadOgrVectorFile(const std::string& path, GisCoords& points, std::vector<std::string>& labels,
                      std::vector<GisCoords>& lines, std::vector<GisCoords>& polygons, std::vector<GisPen>& linePens,
                      std::vector<GisPen>& polygonPens, CImportProgress* progress, GisReadReport* report,
                      std::vector<int>* holes)
{
    points.clear();
    labels.clear();
    lines.clear();
    polygons.clear();
    linePens.clear();
    polygonPens.clear();
    GisReadReport ignored;
    GisReadReport& r = report ? *report : ignored;
    r = GisReadReport{};
    std::vector<int> ringsIgnored;
    std::vector<int>& ringHoles = holes ? *holes : ringsIgnored;
    ringHoles.clear();
    if (!g_hGdal || !g_bound)
        return -1;
    CFailureWatch watch;
    H source = g_ogr.Open(path.c_str(), 0, nullptr);
    if (!source)
        return -1;
    const int layers = g_ogr.DS_GetLayerCount(source);
    for (int l = 0; l < layers; ++l) {
        H layer = g_ogr.DS_GetLayer(source, l);
        if (!layer)
            continue;
        // A layer that states its coordinate system comes as WGS-84 degrees.
        CGisToWgs84 toWgs84;
        if (g_osrBound)
            toWgs84.SetFromReference(g_osr.L_GetSpatialRef(layer));
        auto take = [&](H geometry) {
            GisCoords xy = GeometryPoints(geometry);
            toWgs84.Transform(xy);
            return xy;
        };
        // The driver's count where it knows it cheaply: fewer features than
        // that means the layer did not end where the file says it does.
        const long long count = g_osr.L_GetFeatureCount ? g_osr.L_GetFeatureCount(layer, 0) : -1;
        // One layer without a count makes the total unknown for good: counts of 10, -1 and 5 give
        // 10, -1 and -1.
        r.counted = count >= 0 && r.counted >= 0 ? r.counted + count : -1;
        long long fetched = 0;
        g_ogr.L_ResetReading(layer);
        for (;;) {
            // No feature after a failure is a read that broke off, not the layer's end.
            const long long failuresBefore = watch.failures.count;
            H feature = g_ogr.L_GetNextFeature(layer);
            const bool failed = watch.failures.count > failuresBefore;
            // The first failure is the one kept, as later ones may merely follow from it. A
            // feature that comes along with a failure is still used, but not counted as read.
            if (failed && r.whole) {
                r.whole = 0;
                r.failure = watch.failures.last;
            }
            if (!feature)
                break;
            ++fetched;
            if (!failed)
                ++r.read;
            if (progress) {
                if (progress->Cancelled()) {
                    // The handles are plain pointers, so this early return has to release them
                    // itself, the feature before the source it came from.
                    g_ogr.F_Destroy(feature);
                    g_ogr.DS_Destroy(source);
                    return -2;
                }
                // Every layer has an equal share of the bar: 512 of 1024 features in the second of
                // two layers give (1 + 0.5) / 2 = 0.75.
                if (count > 0 && fetched % 256 == 0)
                    progress->Report((l + static_cast<double>(fetched) / static_cast<double>(count)) / layers);
            }
            const GisPen pen = FeaturePen(feature);
            // The geometry belongs to the feature and is not destroyed by itself; its numbers are
            // copied out before the feature goes.
            if (H geometry = g_ogr.F_GetGeometryRef(feature)) {
                // Flattening drops Z and M alike (2.5D, ISO Z, M and ZM codes).
                switch (g_ogr.GT_Flatten(g_ogr.G_GetGeometryType(geometry))) {
                case WKB_POINT: {
                    // An empty point reads as 0, 0: it is no position at all.
                    if (g_ogr.G_IsEmpty && g_ogr.G_IsEmpty(geometry))
                        break;
                    GisCoords xy{g_ogr.G_GetX(geometry, 0), g_ogr.G_GetY(geometry, 0)};
                    toWgs84.Transform(xy);
                    points.insert(points.end(), xy.begin(), xy.end());
                    // Added even when empty, so that label i stays with point i.
                    labels.push_back(FirstStringField(layer, feature));
                    break;
                }
                case WKB_LINESTRING:
                    lines.push_back(take(geometry));
                    linePens.push_back(pen);
                    break;
                case WKB_POLYGON: {
                    // The first ring is the outer one; any after it are holes.
                    bool outer = true;
                    // Rings are stored as separate polygons: one with two holes adds three entries
                    // with the same pen and the hole marks 0, 1, 1.
                    for (int k = 0, n = g_ogr.G_GetGeometryCount(geometry); k < n; ++k)
                        if (H ring = g_ogr.G_GetGeometryRef(geometry, k)) {
                            polygons.push_back(take(ring));
                            polygonPens.push_back(pen);
                            ringHoles.push_back(outer ? 0 : 1);
                            outer = false;
                        }
                    break;
                }
                case WKB_MULTILINESTRING:
                    for (int k = 0, n = g_ogr.G_GetGeometryCount(geometry); k < n; ++k)
                        if (H part = g_ogr.G_GetGeometryRef(geometry, k)) {
                            lines.push_back(take(part));
                            linePens.push_back(pen);
                        }
                    break;
                default: {
                    // Multipoints, multipolygons and collections end up here: they are not taken
                    // apart, but counted by type name for the report.
                    r.LeaveOut(g_ogr.GeometryTypeToName(g_ogr.GT_Flatten(g_ogr.G_GetGeometryType(geometry))));
                    break;
                }
                }
            }
            g_ogr.F_Destroy(feature);
        }
        // Catches a layer that ended early without an error: 97 features fetched where 100 were
        // counted.
        if (count >= 0 && fetched < count)
            r.whole = 0;
    }
    g_ogr.DS_Destroy(source);
    return 0;
}

// Appends four numbers for each segment: longitude and latitude of one end, then of the other.
// Lines that do not have exactly two points are passed over and not counted in droppedLines.
// Cancelling the UTM sheet returns -1 with no segments, since the question comes before the first
// usable line is stored.
int ImportGisRoutes(const std::string& path, std::vector<double>& segments, int* droppedLines, GisReadReport* report)
{
    if (droppedLines)
        *droppedLines = 0;
    if (!IsGdalLoaded())
        return -1;
    segments.clear();
    GisCoords points;
    std::vector<std::string> labels;
    std::vector<GisCoords> lines, polygons;
    std::vector<GisPen> linePens, polygonPens;
    if (ReadOgrVectorFile(path, points, labels, lines, polygons, linePens, polygonPens, nullptr, report) != 0)
        return -1;
    bool decided = false, utm = false;
    PlanUtmRecord record;
    for (const GisCoords& line : lines) {
        if (line.size() != 4)
            continue;
        const bool finite = std::all_of(line.begin(), line.end(), [](double v) { return std::isfinite(v); });
        // The first line with numbers decides whether the file is in grid metres.
        if (!decided && finite) {
            decided = true;
            // Degrees do not go above 360, so a first point of 500000, 6200000 means metres and
            // one of 10.5, 59.9 means degrees. The answer then holds for the whole file.
            utm = line[0] > 360.0 || line[1] > 360.0;
            if (utm) {
                record = GetSurveyUtmRecord();
                // The survey's record serves as the starting value. If the survey already works in
                // UTM the record is applied without asking; otherwise the user confirms it in the
                // sheet, and it is stored for the survey too.
                if (!SurveyWorksInUtm()) {
                    AfxMessageBox("It appeared your GIS file is in UTM projection.\nPlease enter UTM parameters.",
                                  MB_OK | MB_ICONINFORMATION);
                    if (RunPlanUtmSheet(record) != 1)
                        return -1;
                    StoreSurveyUtmRecord(record);
                } else {
                    ApplyUtmRecord(record);
                }
            }
        }
        double seg[4] = {line[0], line[1], line[2], line[3]};
        if (utm)
            for (int k = 0; k < 4; k += 2) {
                double lat = 0, lon = 0;
                PlanUtmToGeographic(record, seg[k], seg[k + 1], lat, lon);
                // The conversion hands back latitude first, while a segment keeps longitude in the
                // x place.
                seg[k] = lon;
                seg[k + 1] = lat;
            }
        // Both ends are in degrees by now, whichever form the file had. Lines with NaN, from the
        // file or from a failed conversion, are dropped and counted here.
        if (!GisPositionUsable(seg[0], seg[1], false) || !GisPositionUsable(seg[2], seg[3], false)) {
            if (droppedLines)
                ++*droppedLines;
            continue;
        }
        segments.insert(segments.end(), seg, seg + 4);
    }
    return 0;
}

// A line starting with "poly" or "POLY" opens a polygon and may name it, a line with two numbers
// adds a vertex, and a line whose first word starts with a slash is a comment. Vertices ahead of
// the first such heading form a polygon with an empty name.
int ReadPolygonFile(const std::string& path, std::vector<GisCoords>& polygons, std::vector<GisPen>& pens,
                    std::vector<std::string>& labels)
{
    polygons.clear();
    pens.clear();
    labels.clear();
    CTextFile file;
    if (!file.Open(path, CTextFile::modeRead))
        return -1;
    GisCoords current;
    std::string name; // of the polygon being collected: labels[i] is always polygons[i]'s
    bool named = false;
    // Closes the ring by repeating its first vertex, so three vertices are stored as four points.
    // Does nothing without vertices, so two headings in a row leave no empty polygon.
    auto close = [&] {
        if (current.empty())
            return;
        current.push_back(current[0]);
        current.push_back(current[1]);
        polygons.push_back(std::move(current));
        pens.push_back(GisPen{});
        labels.push_back(name);
        // A vector that was moved from has no guaranteed content; this makes it empty for the next
        // polygon.
        current.clear();
    };
    std::string text;
    bool vertex = false;
    while (file.ReadLine(text)) {
        // A zero byte is no text: the file is not a polygon file, whatever
        // numbers its bytes may happen to spell.
        if (text.find('\0') != std::string::npos) {
            polygons.clear();
            pens.clear();
            labels.clear();
            return -1;
        }
        // Lines of up to 2046 characters: a longer one is read in pieces.
        for (size_t start = 0; start < text.size() || start == 0; start += 2046) {
            const std::string line = text.substr(start, 2046);
            char first[2047] = "", second[2047] = "";
            if (std::sscanf(line.c_str(), "%2046s %2046s", first, second) < 1 || first[0] == '/')
                continue;
            if (!std::strcmp(first, "poly") || !std::strcmp(first, "POLY")) {
                // The polygon collected so far must be stored before the name changes, or it would
                // get the name of the next one.
                close();
                name = second;
                named = true;
                continue;
            }
            double v[2] = {0, 0};
            if (ScanPlanNumbers(line.c_str(), v, 2) == 2) {
                current.push_back(v[0]);
                current.push_back(v[1]);
                vertex = true;
            }
        }
    }
    // A file without a single vertex holds no polygon to read.
    if (!vertex)
        return -1;
    // No heading follows the last polygon, so it has to be stored here.
    close();
    // The caller therefore gets labels either empty or as many as there are polygons.
    if (!named)
        labels.clear(); // a file without names gives none
    return 0;
}
