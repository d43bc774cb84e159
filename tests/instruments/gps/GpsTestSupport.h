#pragma once
// What the GPS family's tests share: a settings context, an open survey and
// sample rings.
#include "devices/DeviceArray.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"

#include <string>

struct GpsTestContext : CSurveyContext
{
    SurveySettings settings;
    GpsTestContext() { SetSurveyContext(this); }
    ~GpsTestContext() override { SetSurveyContext(nullptr); }
    SurveySettings GetSettings() const override { return settings; }
    void SetCheckGpsChecksum(int on) override { settings.checkGpsChecksum = on; }
};

struct OpenSurvey
{
    CDeviceArray* survey = new CDeviceArray;
    OpenSurvey() { SetOpenSurvey(survey); }
    ~OpenSurvey()
    {
        SetOpenSurvey(nullptr);
        delete survey;
    }
};

struct Ring
{
    CSampleRing ring;
    explicit Ring(int values, int capacity = 8) { ring.Allocate(capacity, values); }
    const SampleRecord* Last()
    {
        int index = -1;
        return ring.GetLatest(index);
    }
};

// "$" + body + "*" + its checksum; with spoil set, a wrong one.
inline std::string Nmea(const std::string& body, bool spoil = false)
{
    unsigned char x = spoil ? 0x11 : 0;
    for (char c : body)
        x ^= static_cast<unsigned char>(c);
    static constexpr char hex[] = "0123456789ABCDEF";
    return "$" + body + "*" + hex[x >> 4] + hex[x & 15];
}
