/*
 * Projects latitude and longitude to transverse Mercator metres and back with truncated power
 * series. SetUtmParameters publishes a parameter set through an atomic pointer and then bumps a
 * generation counter; conversions read both without locking. Both forward conversions go through
 * ForwardForCaller, which leaves the convergence in a thread-local slot stamped with the
 * generation, and GetGridConvergence trusts that slot only while the stamp is current. The inverse
 * runs its own series, then calls Forward once to correct the result.
 */
#include "interpolator/geodesy/Utm.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>

namespace {

// One parameter set with the quantities derived from it.
struct TmParams
{
    double lat0 = 0.0, lon0 = 0.0, a = 6378137.0, invf = 298.254;
    double e2 = 0.0, e4 = 0.0, e6 = 0.0, ep2 = 0.0;
    double m1 = 0.0, m2 = 0.0, m3 = 0.0, m4 = 0.0;   // meridian arc series
    double e1 = 0.0;                                 // footpoint series

    TmParams() = default;
    // Derives everything the series need once, so conversions only read. With invf 298.254, f is
    // about 0.0033529 and e2 about 0.0066945. A default-constructed set has m1 = 0, by which the
    // inverse would divide, so the store is filled through this constructor.
    TmParams(double lat0_, double lon0_, double a_, double invf_)
        : lat0(lat0_), lon0(lon0_), a(a_), invf(invf_)
    {
        const double f = 1.0 / invf;
        e2 = 2.0 * f - f * f;
        e4 = e2 * e2;
        e6 = e4 * e2;
        ep2 = e2 / (1.0 - e2);
        m1 = 1.0 - e2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0;
        m2 = 3.0 * e2 / 8.0 + 3.0 * e4 / 32.0 + 45.0 * e6 / 1024.0;
        m3 = 15.0 * e4 / 256.0 + 45.0 * e6 / 1024.0;
        m4 = 35.0 * e6 / 3072.0;
        const double r = std::sqrt(1.0 - e2);
        e1 = (1.0 - r) / (1.0 + r);
    }
    // Meridian arc in metres from the equator to phi (radians); negative for southern latitudes.
    double M(double phi) const
    {
        return a * (m1 * phi - m2 * std::sin(2.0 * phi) + m3 * std::sin(4.0 * phi) - m4 * std::sin(6.0 * phi));
    }
    // Exact comparison without lat0, which is 0 in every stored set.
    bool Same(double lon0_, double a_, double invf_) const
    {
        return lon0 == lon0_ && a == a_ && invf == invf_;
    }
};

// Sets are never freed: readers hold bare pointers without reference counting, and
// equal sets are shared, so the store grows only with distinct parameter sets.
std::mutex g_storeLock;
// A deque because emplace_back leaves existing elements where they are, so pointers already handed
// out stay valid. The function-local static is built on first use, in time for the initializer of
// g_current.
std::deque<TmParams>& Store()
{
    static std::deque<TmParams> store{TmParams(0.0, 0.0, 6378137.0, 298.254)};
    return store;
}
std::atomic<const TmParams*> g_current{&Store().front()};
std::atomic<std::uint64_t> g_generation{1};

// Generation 0 matches no real one, since the counter starts at 1; a thread that has converted
// nothing therefore reads 0.
struct LastGamma
{
    double gamma = 0.0;
    std::uint64_t generation = 0;
};
thread_local LastGamma t_lastGamma;

const double PI = 4.0 * std::atan(1.0);
const double RAD = PI / 180.0;

// The origin comes as arguments and only the ellipsoid quantities from p, so one stored set serves
// any origin. Writes no shared state.
void Forward(const TmParams& p, double lat0, double lon0, double latDeg, double lonDeg,
             double& x, double& y, double& k, double& gamma)
{
    const double phi = latDeg * RAD;
    // Not wrapped: lon must be on the same turn as lon0, as 179 against -177 counts as 356
    // degrees, not -4.
    const double dl = (lonDeg - lon0) * RAD;
    const double sp = std::sin(phi), cp = std::cos(phi);
    const double tp = std::tan(phi);
    const double N = p.a / std::sqrt(1.0 - p.e2 * sp * sp);
    const double T = tp * tp;
    const double C = p.ep2 * cp * cp;
    // The series run in powers of A, so they suit points near the central meridian. On it A is 0,
    // which gives x = 0, y = M - M0, k = 1 and gamma = 0.
    const double A = dl * cp;
    const double A2 = A * A, A3 = A2 * A, A4 = A2 * A2, A5 = A4 * A, A6 = A4 * A2;
    const double M0 = lat0 == 0.0 ? 0.0 : p.M(lat0 * RAD);
    const double M = p.M(phi);

    x = N * (A + (1.0 - T + C) * A3 / 6.0 + (5.0 - 18.0 * T + T * T + 72.0 * C - 58.0 * p.ep2) * A5 / 120.0);
    y = M - M0 + N * tp * (A2 / 2.0 + (5.0 - T + 9.0 * C + 4.0 * C * C) * A4 / 24.0
                           + (61.0 - 58.0 * T + T * T + 600.0 * C - 330.0 * p.ep2) * A6 / 720.0);
    k = 1.0 + (1.0 + C) * A2 / 2.0 + (5.0 - 4.0 * T + 42.0 * C + 13.0 * C * C - 28.0 * p.ep2) * A4 / 24.0
        + (61.0 - 148.0 * T + 16.0 * T * T) * A6 / 720.0;

    const double t2 = T, t4 = T * T;
    const double V = 1.0 + C, V2 = V * V, V3 = V2 * V, V4 = V2 * V2;
    // Leading term of the convergence: 3 degrees east of the meridian at latitude 30 it is 3 x 0.5
    // = 1.5 degrees. West of the meridian, or south of the equator, the sign flips.
    const double L = dl * sp;
    const double g = L + (2.0 * V2 - V) * A2 * L / 3.0
                     + ((11.0 - 24.0 * t2) * V4 - (11.0 - 36.0 * t2) * V3 + 2.0 * (1.0 - 7.0 * t2) * V2 + t2 * V)
                           * A4 * L / 15.0
                     + (17.0 - 26.0 * t2 + 2.0 * t4) * A6 * L / 315.0;
    gamma = g / RAD;
}

void ForwardForCaller(const TmParams& p, std::uint64_t generation, double lat0, double lon0, double lat,
                      double lon, double& x, double& y, double& k, double* gammaOut)
{
    double gamma;
    Forward(p, lat0, lon0, lat, lon, x, y, k, gamma);
    t_lastGamma.gamma = gamma;
    t_lastGamma.generation = generation;
    if (gammaOut)
        *gammaOut = gamma;
}

} // namespace

// The lock only serializes setters, covering search, insertion and publication; readers never take
// it.
void SetUtmParameters(double centralMeridian, double a, double invf)
{
    const TmParams* chosen = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_storeLock);
        for (const TmParams& p : Store())
            if (p.Same(centralMeridian, a, invf)) {
                chosen = &p;
                break;
            }
        if (!chosen)
            chosen = &Store().emplace_back(0.0, centralMeridian, a, invf);
        // The pointer goes out before the generation, so a reader that sees the new generation
        // also sees the new set. In the other order a convergence from the old set could pass as
        // current.
        g_current.store(chosen, std::memory_order_release);
        // Bumped even when the same set is chosen again, which voids the stored convergence of
        // every thread.
        g_generation.fetch_add(1, std::memory_order_acq_rel);
    }
}

void GeoToUtm(double lat, double lon, double& x, double& y, double& k, double* gamma)
{
    // The generation is read first: a set that slips in between makes the stored
    // convergence read as 0 rather than be credited to parameters it was not made with.
    const std::uint64_t gen = g_generation.load(std::memory_order_acquire);
    const TmParams& p = *g_current.load(std::memory_order_acquire);
    ForwardForCaller(p, gen, p.lat0, p.lon0, lat, lon, x, y, k, gamma);
}

// Takes only the ellipsoid from the current set. Its convergence replaces the thread's stored one
// just as GeoToUtm's does.
void GeographicToTmWithOrigin(double lat0, double lon0, double lat, double lon,
                              double& x, double& y, double& k, double* gamma)
{
    const std::uint64_t gen = g_generation.load(std::memory_order_acquire);
    const TmParams& p = *g_current.load(std::memory_order_acquire);
    ForwardForCaller(p, gen, lat0, lon0, lat, lon, x, y, k, gamma);
}

// k0 must not be 0.
void UtmToGeographic(double x, double y, double k0, double& lat, double& lon)
{
    const TmParams& p = *g_current.load(std::memory_order_acquire);
    const double M0 = p.lat0 == 0.0 ? 0.0 : p.M(p.lat0 * RAD);
    const double mu = (M0 + y / k0) / (p.a * p.m1);
    const double e1 = p.e1, e1_2 = e1 * e1, e1_3 = e1_2 * e1, e1_4 = e1_2 * e1_2;
    // Footpoint latitude: the one whose meridian arc equals M0 + y / k0. With x = 0 it is already
    // the series' answer, as D is then 0.
    const double phi1 = mu + (3.0 * e1 / 2.0 - 27.0 * e1_3 / 32.0) * std::sin(2.0 * mu)
                        + (21.0 * e1_2 / 16.0 - 55.0 * e1_4 / 32.0) * std::sin(4.0 * mu)
                        + (151.0 * e1_3 / 96.0) * std::sin(6.0 * mu);
    const double s1 = std::sin(phi1), c1 = std::cos(phi1), t1 = std::tan(phi1);
    const double C1 = p.ep2 * c1 * c1;
    const double T1 = t1 * t1;
    const double w = 1.0 - p.e2 * s1 * s1;
    const double N1 = p.a / std::sqrt(w);
    const double R1 = p.a * (1.0 - p.e2) / (w * std::sqrt(w));
    const double D = x / (N1 * k0);
    const double D2 = D * D, D3 = D2 * D, D4 = D2 * D2, D5 = D4 * D, D6 = D4 * D2;
    const double phi = phi1 - (N1 * t1 / R1)
                                  * (D2 / 2.0
                                     - (5.0 + 3.0 * T1 + 10.0 * C1 - 4.0 * C1 * C1 - 9.0 * p.ep2) * D4 / 24.0
                                     + (61.0 + 90.0 * T1 + 298.0 * C1 + 45.0 * T1 * T1 - 252.0 * p.ep2
                                        - 3.0 * C1 * C1) * D6 / 720.0);
    const double lam = (D - (1.0 + 2.0 * T1 + C1) * D3 / 6.0
                        + (5.0 - 2.0 * C1 + 28.0 * T1 - 3.0 * C1 * C1 + 8.0 * p.ep2 + 24.0 * T1 * T1) * D5 / 120.0)
                       / c1;
    lat = phi / RAD;
    lon = p.lon0 + lam / RAD;

    // The inverse series are truncated differently from the forward ones and would
    // leave up to about 1e-8 degrees between a point and its round trip. One step of
    // the conformal correction makes the result the inverse of the forward series.
    double fx, fy, fk, fg;
    // Forward is called directly, not through ForwardForCaller, so an inverse conversion leaves
    // the thread's stored convergence alone.
    Forward(p, p.lat0, p.lon0, lat, lon, fx, fy, fk, fg);
    const double dx = x / k0 - fx, dy = y / k0 - fy;
    const double cg = std::cos(fg * RAD), sg = std::sin(fg * RAD);
    // Turns the grid misfit by the convergence into true east and north, and divides by the point
    // scale to get metres on the ellipsoid.
    const double east = (cg * dx + sg * dy) / fk;
    const double north = (-sg * dx + cg * dy) / fk;
    const double sl = std::sin(lat * RAD), cl = std::cos(lat * RAD);
    const double w2 = 1.0 - p.e2 * sl * sl;
    const double n = p.a / std::sqrt(w2);
    // Radius of curvature along the meridian, which turns metres north into radians of latitude; n
    // x cl does the same for longitude.
    const double rho = p.a * (1.0 - p.e2) / (w2 * std::sqrt(w2));
    lat += north / rho / RAD;
    // At a pole the parallel shrinks to nothing and the division would blow up, so the longitude
    // stays as the series gave it.
    if (cl > 1e-12)
        lon += east / (n * cl) / RAD;
}

double GetGridConvergence()
{
    if (t_lastGamma.generation != g_generation.load(std::memory_order_acquire))
        return 0.0;
    return t_lastGamma.gamma;
}
