#include "map/gis/GisLibrary.h"

#include "map/plan/PlanFile.h"
#include "platform/DynLib.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"
#include "platform/Trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The OGR C interface by name; handles stay opaque.
using H = void*;
constexpr int WKB_POINT = 1, WKB_LINESTRING = 2, WKB_POLYGON = 3, WKB_MULTILINESTRING = 5;
constexpr int OFT_STRING = 4;
constexpr int STC_PEN = 1, ST_PEN_COLOR = 0;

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
};

HMODULE g_hGdal = nullptr;
OgrApi g_ogr{};
bool g_bound = false;

template <class Fn>
bool Bind(Fn& fn, const char* name)
{
    fn = GetProc<Fn>(g_hGdal, name);
    return fn != nullptr;
}

bool BindOgr()
{
    OgrApi& o = g_ogr;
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
           Bind(o.ST_GetRGBFromString, "OGR_ST_GetRGBFromString") && Bind(o.ST_Destroy, "OGR_ST_Destroy");
}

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

} // namespace

int IsGdalLoaded() { return g_hGdal != nullptr; }

int LoadGdalLibrary(const std::string& fileName, std::string& message)
{
    if (g_hGdal) {
        message = "GDAL libdary already loaded.";
        return -1;
    }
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
    return 0;
}

int InitGdal(const std::string& fileName)
{
    std::string message;
    if (LoadGdalLibrary(fileName, message) != 0) {
        Trace("GDAL Error #1 %s\n", message.c_str());
        return -1;
    }
    if (!BindOgr()) {
        Trace("GDAL Error #2 %s\n", "");
        std::string ignored;
        UnloadGdalLibrary(ignored);
        return -1;
    }
    g_bound = true;
    g_ogr.RegisterAll();
    return 0;
}

int ShutdownGdal()
{
    if (g_bound)
        g_ogr.CleanupAll();
    std::string message;
    return UnloadGdalLibrary(message) == 0 ? 0 : -1;
}

int ReadOgrVectorFile(const std::string& path, GisCoords& points, std::vector<std::string>& labels,
                      std::vector<GisCoords>& lines, std::vector<GisCoords>& polygons, std::vector<GisPen>& linePens,
                      std::vector<GisPen>& polygonPens)
{
    points.clear();
    labels.clear();
    lines.clear();
    polygons.clear();
    linePens.clear();
    polygonPens.clear();
    if (!g_hGdal || !g_bound)
        return -1;
    H source = g_ogr.Open(path.c_str(), 0, nullptr);
    if (!source)
        return -1;
    const int layers = g_ogr.DS_GetLayerCount(source);
    for (int l = 0; l < layers; ++l) {
        H layer = g_ogr.DS_GetLayer(source, l);
        if (!layer)
            continue;
        g_ogr.L_ResetReading(layer);
        while (H feature = g_ogr.L_GetNextFeature(layer)) {
            const GisPen pen = FeaturePen(feature);
            if (H geometry = g_ogr.F_GetGeometryRef(feature)) {
                // Flattening drops Z and M alike (2.5D, ISO Z, M and ZM codes).
                switch (g_ogr.GT_Flatten(g_ogr.G_GetGeometryType(geometry))) {
                case WKB_POINT:
                    points.push_back(g_ogr.G_GetX(geometry, 0));
                    points.push_back(g_ogr.G_GetY(geometry, 0));
                    labels.push_back(FirstStringField(layer, feature));
                    break;
                case WKB_LINESTRING:
                    lines.push_back(GeometryPoints(geometry));
                    linePens.push_back(pen);
                    break;
                case WKB_POLYGON:
                    for (int r = 0, n = g_ogr.G_GetGeometryCount(geometry); r < n; ++r)
                        if (H ring = g_ogr.G_GetGeometryRef(geometry, r)) {
                            polygons.push_back(GeometryPoints(ring));
                            polygonPens.push_back(pen);
                        }
                    break;
                case WKB_MULTILINESTRING:
                    for (int r = 0, n = g_ogr.G_GetGeometryCount(geometry); r < n; ++r)
                        if (H part = g_ogr.G_GetGeometryRef(geometry, r)) {
                            lines.push_back(GeometryPoints(part));
                            linePens.push_back(pen);
                        }
                    break;
                default: break;
                }
            }
            g_ogr.F_Destroy(feature);
        }
    }
    g_ogr.DS_Destroy(source);
    return 0;
}

int ImportGisRoutes(const std::string& path, std::vector<double>& segments)
{
    if (!IsGdalLoaded())
        return -1;
    segments.clear();
    GisCoords points;
    std::vector<std::string> labels;
    std::vector<GisCoords> lines, polygons;
    std::vector<GisPen> linePens, polygonPens;
    if (ReadOgrVectorFile(path, points, labels, lines, polygons, linePens, polygonPens) != 0)
        return -1;
    bool utm = false;
    PlanUtmRecord record;
    for (const GisCoords& line : lines) {
        if (line.size() != 4)
            continue;
        if (segments.empty() && (line[0] > 360.0 || line[1] > 360.0)) {
            utm = true;
            record = GetSurveyUtmRecord();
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
        double seg[4] = {line[0], line[1], line[2], line[3]};
        if (utm)
            for (int k = 0; k < 4; k += 2) {
                double lat = 0, lon = 0;
                PlanUtmToGeographic(record, seg[k], seg[k + 1], lat, lon);
                seg[k] = lon;
                seg[k + 1] = lat;
            }
        segments.insert(segments.end(), seg, seg + 4);
    }
    return 0;
}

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
    auto close = [&] {
        if (current.empty())
            return;
        current.push_back(current[0]);
        current.push_back(current[1]);
        polygons.push_back(std::move(current));
        pens.push_back(GisPen{});
        current.clear();
    };
    std::string text;
    while (file.ReadLine(text)) {
        // Lines of up to 2046 characters: a longer one is read in pieces.
        for (size_t start = 0; start < text.size() || start == 0; start += 2046) {
            const std::string line = text.substr(start, 2046);
            char first[2047] = "", second[2047] = "";
            if (std::sscanf(line.c_str(), "%2046s %2046s", first, second) < 1 || first[0] == '/')
                continue;
            if (!std::strcmp(first, "poly") || !std::strcmp(first, "POLY")) {
                close();
                labels.push_back(second);
                continue;
            }
            double v[2] = {0, 0};
            if (ScanPlanNumbers(line.c_str(), v, 2) == 2) {
                current.push_back(v[0]);
                current.push_back(v[1]);
            }
        }
    }
    close();
    return 0;
}
