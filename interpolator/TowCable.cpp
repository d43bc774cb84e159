/*
 * Estimates depth, layback and tension for a towed sensor by balancing forces along its cable. The
 * forces on the body give the starting pull; the cable is then followed upwards in equal steps,
 * its slope set by the ratio of vertical to horizontal force, while weight and drag change both.
 * The text lookups and the model index the same constant tables, so row order must match the enums
 * in the header.
 */
#include "interpolator/TowCable.h"

#include <cmath>
#include <numbers>

namespace {

struct CableRow {
    const char* text;
    double diameterIn;
    double weightLbPerFt;
};

constexpr CableRow kCables[kTowCableTypeCount] = {
    {"1/2 inch steel", 0.5, 0.247},
    {"3/8 inch steel", 0.374, 0.167},
    {"Kevlar", 0.5, 0.047},
};

constexpr const char* kModels[kTowSensorModelCount] = {"K-T70", "K-T71 Nose tow", "K-T71 CG tow", "K-T64"};

// Turbulent flat-plate friction coefficient.
double FrictionCoefficient(double r) { return 0.455 / std::pow(std::log10(r), 2.58) - 1610.0 / r; }

}  // namespace

const char* TowCableTypeText(int cableType) {
    return cableType >= 0 && cableType < kTowCableTypeCount ? kCables[cableType].text : "";
}

const char* TowSensorModelText(int model) {
    return model >= 0 && model < kTowSensorModelCount ? kModels[model] : "";
}

int TowCableModel(int cableType, int model, int n, double lengthFt, double speedKnots, double addedWeightLb,
                  double& depthFt, double& laybackFt, double& tensionLb) {
    if (cableType < 0 || cableType >= kTowCableTypeCount) cableType = 0;
    if (model < 0 || model >= kTowSensorModelCount) model = 0;
    // Keeps the divisor n + 2 at 2 or more.
    if (n < 0) n = 0;
    const double d = kCables[cableType].diameterIn;
    const double w = kCables[cableType].weightLbPerFt;

    // Knots to feet per second: 10 knots give about 16.9.
    const double v = speedKnots * 6080.0 / 3600.0;
    const double q = 0.9937888198757763 * v * v;

    double a = 0.0, b = 0.0, d0 = 0.0;
    // Below 1 ft/s the cable and body drag stay zero, which also keeps zero out of the logarithm
    // and the division in FrictionCoefficient.
    if (v >= 1.0) {
        const double re = v / 1.5e-5;
        a = 1.8 * q * d / 12.0;
        b = FrictionCoefficient(re) * q * std::numbers::pi * d / 12.0;
        d0 = 11.3 * FrictionCoefficient(4.0 * re) * q + (std::numbers::pi / 16.0) * 1.8 * q;
    }

    double h = d0, vert = 0.0;
    if (model == TOW_MODEL_T70 || model == TOW_MODEL_T71_NOSE) {
        const double lift = model == TOW_MODEL_T70 ? 40.0 : 30.0;
        const double weight = model == TOW_MODEL_T70 ? 20.0 : 15.0;
        const double e = 3.0 * 1.8 * q;
        // With no flow the fin force vanishes: atan(+inf) = pi/2 keeps F = 0.
        const double theta = std::atan(e > 0.0 ? lift / (2.0 * e) : HUGE_VAL);
        const double s = std::sin(theta);
        const double f = e * s * s;
        h = d0 + f * s;
        vert = weight - f * std::cos(theta);
    } else {
        vert = model == TOW_MODEL_T71_CG ? 15.0 : 10.0;
    }
    vert += addedWeightLb;

    const double step = lengthFt / (n + 2);
    double x = 0.0, z = 0.0, t = 0.0;
    for (int i = 0; i < n + 3; ++i) {
        t = std::sqrt(h * h + vert * vert);
        // Without any force the direction would be 0/0, so the cable is taken to hang straight
        // down.
        const double sn = t == 0.0 ? 1.0 : vert / t;
        const double cs = t == 0.0 ? 0.0 : h / t;
        // Both updates use the slope from before the step. With no flow, 100 ft of 1/2 inch steel
        // and n = 8, each 10 ft step adds 2.47 lb to vert.
        vert += ((cs * b - sn * a) * cs * sn + w) * step;
        h += (a * sn * sn * sn + b * cs * cs * cs) * step;
        x += cs * step;
        z += sn * step;
    }
    depthFt = z;
    laybackFt = x;
    tensionLb = t;
    return 1;
}

