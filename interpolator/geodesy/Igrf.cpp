// Synthesis after the published IGRF-11 routine, with its single-precision constants.
#include "interpolator/geodesy/Igrf.h"

#include <cmath>

namespace {
// Rounded to float first and then widened; plain double literals would shift the results slightly.
const double DEG = static_cast<double>(0.017453292f);
const double A2 = static_cast<double>(40680631.6f);   // 40680632 km^2
const double B2 = static_cast<double>(40408296.0f);
const double REF_RADIUS = static_cast<double>(6371.2f);
}

// date is a decimal year and colat and elong are degrees. x, y and z come out as north, east and
// down. With isv 1 they are the change per year instead of the field. With itype 2, alt is the
// distance from the Earth's centre in km, otherwise the height above the ellipsoid. A date out of
// range is reported only through f = 1.0e8.
void IgrfSynthesis(int isv, double date, int itype, double alt, double colat, double elong,
                   double& x, double& y, double& z, double& f)
{
    // One-based arrays as in the routine's recurrences.
    double p[106], q[106], cl[14], sl[14];
    x = 0.0;
    y = 0.0;
    z = 0.0;
    if (date < 1900.0 || date > 2020.0) {
        f = 1.0e8;
        return;
    }

    double t, tc;
    int ll, nc, kmx;
    if (date >= 2010.0) {
        // From 2010 on the second coefficient set is a yearly rate: the field is the 2010 model
        // plus t years of it, and the rate alone for isv 1.
        t = date - 2010.0;
        tc = 1.0;
        if (isv == 1) {
            t = 1.0;
            tc = 0.0;
        }
        ll = IGRF_2010_MODEL;
        const int nmx = 13;
        nc = nmx * (nmx + 2);
        kmx = (nmx + 1) * (nmx + 2) / 2;
    } else {
        // Models are five years apart. For 1987.5, t is 17.5: ll becomes 17 and t 0.5, so both
        // neighbours weigh half and reading starts at offset 17 * 120 = 2040.
        t = 0.2 * (date - 1900.0);
        ll = static_cast<int>(t);
        t -= ll;
        if (date < 1995.0) {
            const int nmx = 10;
            nc = nmx * (nmx + 2);
            // In the last interval before 1995 the following model has degree 13, but only its
            // first 120 coefficients are read.
            ll = nc * ll;
            kmx = (nmx + 1) * (nmx + 2) / 2;
        } else {
            const int nmx = 13;
            nc = nmx * (nmx + 2);
            ll = static_cast<int>(0.2 * (date - 1995.0));
            ll = 120 * 19 + nc * ll;   // 19 models of degree 10 come first
            kmx = (nmx + 1) * (nmx + 2) / 2;
        }
        tc = 1.0 - t;
        if (isv == 1) {
            // Weights of -1/5 and 1/5 turn the difference of the two models into a change per
            // year.
            tc = -0.2;
            t = 0.2;
        }
    }

    double r = alt;
    double one = colat * DEG;
    double ct = std::cos(one);
    double st = std::sin(one);
    one = elong * DEG;
    cl[1] = std::cos(one);
    sl[1] = std::sin(one);
    double cd = 1.0, sd = 0.0;
    int l = 1, m = 1, n = 0;
    if (itype != 2) {
        // Geodetic to geocentric on the WGS-84 ellipsoid.
        one = A2 * st * st;
        double two = B2 * ct * ct;
        const double three = one + two;
        const double rho = std::sqrt(three);
        r = std::sqrt(alt * (alt + 2.0 * rho) + (A2 * one + B2 * two) / three);
        cd = (alt + rho) / r;
        sd = (A2 - B2) / rho * ct * st / r;
        // cd and sd, the cosine and sine of the angle between the two verticals, are needed again
        // at the end.
        one = ct;
        ct = ct * cd - st * sd;
        st = st * cd + one * sd;
    }

    const double ratio = REF_RADIUS / r;
    double rr = ratio * ratio;
    p[1] = 1.0;
    p[3] = st;
    q[1] = 0.0;
    q[3] = ct;
    double fn = 0.0, gn = 0.0;
    auto gh = [](int i) { return g_IgrfCoeffs[i - 1]; };   // one-based
    // k numbers the pairs of degree n and order m, starting at n = 1, m = 0. rr gains one factor
    // of ratio per degree, so it is ratio to the power n + 2.
    for (int k = 2; k <= kmx; ++k) {
        if (n < m) {
            m = 0;
            n = n + 1;
            rr = rr * ratio;
            fn = n;
            gn = n - 1;
        }
        const double fm = m;
        if (m == n) {
            // Entry 3 was seeded above. Later diagonal entries come from the previous diagonal,
            // and the cosines and sines of m times the longitude from the addition formulas.
            if (k != 3) {
                one = std::sqrt(1.0 - 0.5 / fm);
                const int j = k - n - 1;
                p[k] = one * st * p[j];
                q[k] = one * (st * q[j] + ct * p[j]);
                cl[m] = cl[m - 1] * cl[1] - sl[m - 1] * sl[1];
                sl[m] = sl[m - 1] * cl[1] + cl[m - 1] * sl[1];
            }
        } else {
            const double gmm = static_cast<double>(m) * m;
            one = std::sqrt(fn * fn - gmm);
            // For m = n - 1 this is 0, which cancels p[j] and q[j]: no entry of degree n - 2 has
            // that order.
            const double two = std::sqrt(gn * gn - gmm) / one;
            const double three = (fn + gn) / one;
            const int i = k - n;
            const int j = i - n + 1;
            p[k] = three * ct * p[i] - two * p[j];
            q[k] = three * (ct * q[i] - st * p[i]) - two * q[j];
        }

        const int lm = ll + l;
        one = (tc * gh(lm) + t * gh(lm + nc)) * rr;
        if (m == 0) {
            x = x + one * q[k];
            z = z - (fn + 1.0) * one * p[k];
            // Order 0 has one coefficient, every other order a pair, hence the step of 1 here and
            // 2 below.
            l = l + 1;
        } else {
            const double two = (tc * gh(lm + 1) + t * gh(lm + nc + 1)) * rr;
            const double three = one * cl[m] + two * sl[m];
            x = x + three * q[k];
            z = z - (fn + 1.0) * three * p[k];
            // At a pole p[k] / st would be 0 / 0; the derivative q[k] supplies its limit.
            if (st == 0.0)
                y = y + (one * sl[m] - two * cl[m]) * q[k] * ct;
            else
                y = y + (one * sl[m] - two * cl[m]) * fm * p[k] / st;
            l = l + 2;
        }
        m = m + 1;
    }

    // Turns the geocentric components back to the geodetic vertical. one keeps the old x, which
    // the z line still needs.
    one = x;
    x = x * cd + z * sd;
    z = z * cd - one * sd;
    f = std::sqrt(x * x + y * y + z * z);
}

int IgrfField(double date, double lon, double lat, double alt, double& F, double& I, double& D,
              double* H, double* X, double* Y, double* Z)
{
    double x, y, z, f;
    IgrfSynthesis(0, date, 1, alt, 90.0 - lat, lon, x, y, z, f);
    if (f >= 1.0e8) {
        F = 1.0e8;
        return -1;
    }
    const double h = std::sqrt(x * x + y * y);
    F = f;
    D = std::atan2(y, x) * 57.29577950560105;
    I = std::atan2(z, h) * 57.29577950560105;
    if (H)
        *H = h;
    if (X)
        *X = x;
    if (Y)
        *Y = y;
    if (Z)
        *Z = z;
    return 0;
}
