/*
 * Keeps the degree sign's character code in one process-wide atomic, so threads can set and read
 * it without a lock.
 */
#include "CoordinateText.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<int> g_degreeCharacter{176};
}

int GetUserFlagCoordinateFormat() { return 0; }

std::string DegreesToDmText(double degrees)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lf", degrees);
    return buf;
}

std::string DegreesToDmsText(double degrees) { return DegreesToDmText(degrees); }

void SetDegreeCharacter(int character) { g_degreeCharacter = character; }
int GetDegreeCharacter() { return g_degreeCharacter; }
