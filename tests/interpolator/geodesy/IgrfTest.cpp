/*
 * Checks the geomagnetic field code against three references: the published coefficient text,
 * fixed field values, and an external GeographicLib tool fed with the same table. The layout tests
 * come first because both WriteIgrfModelFiles and the synthesis read g_IgrfCoeffs by position, so
 * a shifted entry would disturb everything after it. IgrfField is called with longitude before
 * latitude, while IgrfSynthesis takes colatitude. The table comparison and the tool comparison
 * skip themselves when their data file or program is absent.
 */
#include "interpolator/geodesy/Igrf.h"
#include "IgrfModelFile.h"
#include "OracleTool.h"

#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

TEST(Igrf, CoefficientTableLayout)
{
    // The offsets follow from the block sizes: degree 10 gives 10 * 12 = 120 coefficients per
    // model and degree 13 gives 13 * 15 = 195. The 19 models of 1900 to 1990 thus end at 19 * 120
    // = 2280, and 2000 starts at 2280 + 195 = 2475.
    EXPECT_EQ(g_IgrfCoeffs[0], -31543.0);           // g(1,0) of 1900
    EXPECT_EQ(g_IgrfCoeffs[1], -2298.0);            // g(1,1)
    EXPECT_EQ(g_IgrfCoeffs[2], 5922.0);             // h(1,1)
    EXPECT_EQ(g_IgrfCoeffs[120], -31464.0);         // g(1,0) of 1905
    EXPECT_EQ(g_IgrfCoeffs[2280], -29692.0);        // g(1,0) of 1995
    EXPECT_EQ(g_IgrfCoeffs[2475], -29619.4);        // g(1,0) of 2000
    EXPECT_EQ(g_IgrfCoeffs[IGRF_2010_MODEL], -29496.5);
    EXPECT_EQ(g_IgrfCoeffs[IGRF_SECULAR_2010], 11.4);
    EXPECT_EQ(g_IgrfCoeffs[IGRF_COEFF_COUNT - 1], 0.0);   // h(13,13) rate
}

// The checked-in table against the published text table, where the data folder is present.
TEST(Igrf, GeneratedTableMatchesThePublishedTable)
{
    // The shared folder lies beside the checkout, or beside the folder of work trees.
    const std::string path = std::string(VARNOK_SHARED_DATA) + "/igrf11coeffs.txt";
    std::ifstream f(path);
    // A successful open also clears the fail state left by the first attempt, so the same stream
    // can be tested again below.
    if (!f)
        f.open(std::string(VARNOK_SOURCE_DIR) + "/../../shared/data/igrf11coeffs.txt");
    if (!f)
        GTEST_SKIP() << path << " not present";
    std::vector<std::pair<int, std::vector<double>>> rows;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        ls.imbue(std::locale::classic());
        std::string gh;
        int n, m;
        // Heading lines drop out here because they do not read as a g or h followed by two
        // integers.
        if (!(ls >> gh >> n >> m) || (gh != "g" && gh != "h"))
            continue;
        std::vector<double> v;
        double x;
        while (ls >> x)
            v.push_back(x);
        ASSERT_EQ(v.size(), 24u);
        // The order m is not kept: the table must list its coefficients in the row order of the
        // text, so the degree alone decides whether a row belongs to a model.
        rows.emplace_back(n, v);
    }
    int pos = 0;
    // The text has one column per model, the table one block per model, hence columns outside and
    // rows inside. A row of degree 11 is passed over for columns 0 to 18 and takes a place from
    // column 19 on. The total is 19 * 120 + 5 * 195 = 3255.
    for (int col = 0; col < 24; ++col)
        for (const auto& [n, v] : rows) {
            if (n <= (col < 19 ? 10 : 13)) {
                ASSERT_EQ(g_IgrfCoeffs[pos], v[col]) << "position " << pos;
                ++pos;
            }
        }
    EXPECT_EQ(pos, IGRF_COEFF_COUNT);
}

// Reference values from GeographicLib's MagneticField on the same coefficients.
TEST(Igrf, MatchesReferenceValues)
{
    struct Case
    {
        double date, lon, lat, alt, D, I, H, X, Y, Z, F;
    };
    // The dates include both ends of the range, 1994.9 and 1995.0 on either side of the change of
    // degree, and 2012.5 and 2020.0, which rely on the secular variation. Altitudes are in
    // kilometres.
    const Case cases[] = {
        {1900.0, -5, 40, 0, -16.212874, 58.660851, 23017.74164, 22102.34848, -6426.71160, 37799.32832, 44256.13688},
        {1932.3, 0, 0, 0, -14.502180, -18.309514, 28861.03506, 27941.46803, -7227.28919, -9550.19157, 30400.09052},
        {1967.8, -60, -45, 2, 4.583891, -41.390862, 21432.95285, 21364.39714, 1712.89314, -18889.61564, 28569.02251},
        {1994.9, 120, 30, 0, -4.276073, 44.239903, 34425.35152, 34329.52367, -2566.83302, 33523.87103, 48051.58433},
        {1995.0, -70, -30, 0, 2.743012, -28.286665, 21615.62242, 21590.85590, 1034.44396, -11632.32512, 24546.81487},
        {1997.5, -70, -30, 0, 2.407883, -28.505796, 21455.03370, 21436.09017, 901.39297, -11651.94327, 24414.87770},
        {2000.0, 10, 54, 0, 0.351394, 68.709739, 17887.30459, 17886.96819, 109.70191, 45901.61526, 49263.71838},
        {2007.1, -100, 80, 5, -59.586609, 88.977740, 1016.42425, 514.54987, -876.55958, 56962.64945, 56971.71711},
        {2010.0, 140, -70, 100, -177.972555, -86.384247, 3939.49915, -3937.03300, -139.37243, -62343.01934, 62467.36520},
        {2012.5, 140, -70, 100, -179.196662, -86.342461, 3981.80743, -3981.41606, -55.82667, -62290.72884, 62417.86354},
        {2020.0, 25, -89.9, 0, -55.340898, -72.101976, 16767.48421, 9535.54299, -13792.09726, -51919.25082, 54559.66580},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.date << " " << c.lon << " " << c.lat << " " << c.alt);
        double F, I, D, H, X, Y, Z;
        ASSERT_EQ(IgrfField(c.date, c.lon, c.lat, c.alt, F, I, D, &H, &X, &Y, &Z), 0);
        EXPECT_NEAR(F, c.F, 0.05);
        EXPECT_NEAR(H, c.H, 0.05);
        EXPECT_NEAR(X, c.X, 0.05);
        EXPECT_NEAR(Y, c.Y, 0.05);
        EXPECT_NEAR(Z, c.Z, 0.05);
        // The angles are held more tightly than the components where the horizontal field is weak:
        // in the 2007.1 case H is about 1016 nT, so 1e-4 degree corresponds to only some 0.002 nT
        // sideways.
        EXPECT_NEAR(D, c.D, 1e-4);
        EXPECT_NEAR(I, c.I, 1e-4);
    }
}

TEST(Igrf, DateBoundsAndModelSelection)
{
    double F, I, D, H;
    EXPECT_EQ(IgrfField(1900.0, 0, 0, 0, F, I, D), 0);
    EXPECT_EQ(IgrfField(2020.0, 0, 0, 0, F, I, D), 0);
    for (double date : {1899.99, 2020.01}) {
        // The value 7 is a marker: after a refused date only F may change, to 1e8, and the other
        // outputs must still hold what the caller put there.
        F = I = D = H = 7.0;
        EXPECT_EQ(IgrfField(date, 0, 0, 0, F, I, D, &H), -1) << date;
        EXPECT_EQ(F, 1e8);
        EXPECT_EQ(I, 7.0);
        EXPECT_EQ(D, 7.0);
        EXPECT_EQ(H, 7.0);
    }
    double x, y, z, f;
    // Here x, y and z have no initial value, so the synthesis itself must write them even when it
    // rejects the date.
    IgrfSynthesis(0, 2020.01, 1, 0, 90, 0, x, y, z, f);
    EXPECT_EQ(f, 1e8);
    EXPECT_EQ(x + y + z, 0.0);

    // 1995.0 starts the degree-13 models: the field runs on continuously from the
    // degree-10 interpolation before it, and half-way to 2000 it is the mean of the
    // two models including 2000's terms above degree 10.
    auto field = [](double date, double out[3]) {
        double f;
        IgrfSynthesis(0, date, 1, 0, 90.0 - 52.0, 4.0, out[0], out[1], out[2], f);
    };
    double a[3], b[3], c[3], m[3];
    field(1995.0 - 1e-9, a);
    field(1995.0, b);
    field(2000.0, c);
    field(1997.5, m);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-4);
        // The mean holds for X, Y and Z because they are linear in the coefficients. The total
        // field is not, so it is left out.
        EXPECT_NEAR(m[i], (b[i] + c[i]) / 2.0, 1e-6);
    }

    // 2012.5 is the 2010 model plus 2.5 years of secular variation.
    double f10[3], f12[3], sv[3];
    field(2010.0, f10);
    field(2012.5, f12);
    // A first argument of 1 asks for the yearly change instead of the field.
    IgrfSynthesis(1, 2012.5, 1, 0, 90.0 - 52.0, 4.0, sv[0], sv[1], sv[2], f);
    for (int i = 0; i < 3; ++i) {
        // Without this check, a rate of zero together with an unchanged field would satisfy the
        // next line.
        EXPECT_NE(sv[i], 0.0);
        EXPECT_NEAR(f12[i], f10[i] + 2.5 * sv[i], 1e-6);
    }
}

TEST(IgrfOracle, AgreesWithGeographicLibMagneticField)
{
    if (!ToolOnPath("MagneticField"))
        GTEST_SKIP() << "MagneticField not on PATH";
    // The process id keeps test runs going on at the same time out of each other's model files.
    const auto dir = std::filesystem::temp_directory_path() / ("varnok-igrf-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    WriteIgrfModelFiles(dir.string(), "igrf11v");
    for (double date : {1903.7, 1950.0, 1989.2, 1995.0, 2003.3, 2011.0, 2019.9}) {
        std::vector<std::string> lines;
        std::vector<std::array<double, 3>> pts;
        // The steps give 9 latitudes from -89 to 89 and 8 longitudes, 72 points in all, and stay
        // off the poles, where north and east depend on the longitude chosen.
        for (double lat = -89.0; lat <= 89.0; lat += 22.25)
            for (double lon = -180.0; lon < 180.0; lon += 45.0) {
                // The height varies from point to point without random numbers: latitude -89 and
                // longitude -180 give 16020, whose remainder by 7 is 4 km, written for the tool as
                // 4000.000 m.
                const double alt = std::fmod(std::fabs(lat * lon), 7.0);   // a few km up
                pts.push_back({lat, lon, alt});
                char l[96];
                std::snprintf(l, sizeof l, "%.6f %.6f %.3f", lat, lon, alt * 1000.0);
                lines.emplace_back(l);
            }
        char args[256];
        std::snprintf(args, sizeof args, "-n igrf11v -d %s -t %.4f -p 5", dir.c_str(), date);
        const auto ref = RunTool("MagneticField", args, lines);
        // Lines are matched to points by index alone, so a missing or extra output line has to end
        // the test before the comparison.
        ASSERT_EQ(ref.size(), pts.size()) << date;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            ASSERT_GE(ref[i].size(), 7u);
            double F, I, D, H, X, Y, Z;
            // The points are stored latitude first, as the tool reads them, so the indices are
            // swapped for IgrfField. Columns 3 to 6 of the tool's line hold the north, east, down
            // and total field.
            ASSERT_EQ(IgrfField(date, pts[i][1], pts[i][0], pts[i][2], F, I, D, &H, &X, &Y, &Z), 0);
            EXPECT_NEAR(X, ref[i][3], 0.05) << date << " " << lines[i];
            EXPECT_NEAR(Y, ref[i][4], 0.05) << date << " " << lines[i];
            EXPECT_NEAR(Z, ref[i][5], 0.05) << date << " " << lines[i];
            EXPECT_NEAR(F, ref[i][6], 0.05) << date << " " << lines[i];
        }
    }
    std::filesystem::remove_all(dir);
}
