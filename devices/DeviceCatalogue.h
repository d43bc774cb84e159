/*
 * Pairs the name shown for each kind of device with a class name in one compile-time table, and
 * gives numeric names to some positions in it. Nothing ties those numbers to the table, so an
 * entry inserted, removed or moved ahead of a named one shifts it without a compile error; a new
 * kind fits at the end.
 */
#pragma once
// The kinds of device the user can add to a survey, in catalogue order.
#include <cstddef>

struct DeviceCatalogueEntry
{
    const char* name;
    const char* className;
};

inline constexpr DeviceCatalogueEntry kDeviceCatalogue[] = {
    {"Mag K-T41", "CT41Mag"},
    {"Mag T7x/T28", "CT70Mag"},
    {"Mag T27X", "CT27XMag"},
    {"Generic Serial Device", "CSerialDevice"},
    {"GPS", "CGps"},
    {"GR800", "CGR800"},
    {"GR820", "CGR820"},
    {"DAS-1700", "CAnalogDevice"},
    {"EM 31", "CEm31"},
    {"EM 61", "CEm61"},
    {"GPS PPS pulse", "CPpsDevice"},
    {"Speedometer", "CSpeedDevice"},
    {"Gyro", "CGyro"},
    {"ORE TRACKPOINT", "COre"},
    {"Cable length", "CCableDevice"},
    {"Trigger", "CTriggerDevice"},
    {"QRDM magnetometer", "CQRDMMag"},
    {"T64 Magnetometer", "CT76Mag"},
    {"TTL Event Mark", "CEventMarkDevice"},
    {"Helvo 12 EM", "CHelvo12Device"},
    {"Serial Event Mark", "CSerialEventMark"},
    {"Tilt Meter", "CTiltMeter"},
    {"Generic Triggered Device", "CSerialTrigDevice"},
    {"Em61 MarkII", "CEm61MII"},
    {"AVR GPS", "CAVRDevice"},
    {"Master Clock GPSPCI", "CMasterClockDevice"},
    {"Echo Sounder (NMEA)", "CEchoSounder"},
    {"Generic Serial Magnetometr", "CMag"},
    {"Generic Preconf device", "CSerialPreconfiguredRegExpDevice"},
    {"Generic Pattern Device", "CSerialBinaryDevice"},
    {"EM 61 Free Run", "CEm61FreeRun"},
    {"K-T52 Airborne Magnetometer", "CT52Mag"},
};
// Taken from the array itself, so it follows added entries; with the present 32, valid positions
// run from 0 to 31.
inline constexpr std::size_t kDeviceCatalogueSize = sizeof kDeviceCatalogue / sizeof kDeviceCatalogue[0];

// Catalogue positions with an add rule.
enum
{
    // Positions count from 0, so 4 is the fifth entry.
    CATALOGUE_GPS = 4,
    CATALOGUE_ANALOG = 7,
    CATALOGUE_EM61 = 9,
    CATALOGUE_PPS = 10,
    CATALOGUE_SPEEDOMETER = 11,
    CATALOGUE_GYRO = 12,
    CATALOGUE_CABLE = 14,
    CATALOGUE_MAG = 27,
};
