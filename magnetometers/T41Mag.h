#pragma once
// Two small magnetometer models: the T41 gradiometer (status word and two
// total fields per ASCII line; the device adds their difference) and the
// T27X (fixed-width numeric fields, as text or binary-terminated records).
#include "magnetometers/Mag.h"

class CT41Mag : public CMag
{
    DECLARE_SERIAL(CT41Mag)

public:
    CT41Mag();
    void Serialize(CArchive& ar) override;
    int Configure() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;

private:
    int m_loadedVersion41 = 0;
};

class CT27XMag : public CMag
{
    DECLARE_SERIAL(CT27XMag)

public:
    CT27XMag();
    void Serialize(CArchive& ar) override;
    void CheckQuality(double time, int count, const double* values) override;
    int Configure() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;

private:
    int m_loadedVersion27 = 0;
};
