#pragma once
// Lengths are stored in metres; these convert to and from the survey's feet.
constexpr double FEET_PER_METRE = 3.280839895013123;
constexpr double METRES_PER_FOOT = 0.3048;
