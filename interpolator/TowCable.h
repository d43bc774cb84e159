#pragma once

// Steady-state shape of a towed magnetometer cable. Pure computation, any thread.
// Internal units: feet, pounds force, seconds, knots (1 knot = 6080 ft per hour).

enum TowCableType { TOW_CABLE_STEEL_HALF = 0, TOW_CABLE_STEEL_3_8 = 1, TOW_CABLE_KEVLAR = 2 };
enum TowSensorModel { TOW_MODEL_T70 = 0, TOW_MODEL_T71_NOSE = 1, TOW_MODEL_T71_CG = 2, TOW_MODEL_T64 = 3 };

inline constexpr int kTowCableTypeCount = 3;
inline constexpr int kTowSensorModelCount = 4;

const char* TowCableTypeText(int cableType);    // "" when out of range
const char* TowSensorModelText(int model);

// Integrates n + 3 steps of L / (n + 2) from the towed body up to the boat.
// Out-of-range cable type or model fall back to index 0. Returns 1.
int TowCableModel(int cableType, int model, int n, double lengthFt, double speedKnots, double addedWeightLb,
                  double& depthFt, double& laybackFt, double& tensionLb);

