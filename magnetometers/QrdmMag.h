#pragma once
// The QRDM magnetometer system: a label word, three leading values and two
// groups of one value per sensor (1 to 4 sensors) on each ASCII line.
#include "magnetometers/Mag.h"

class CQRDMMag : public CMag
{
    DECLARE_SERIAL(CQRDMMag)

public:
    CQRDMMag();
    void Serialize(CArchive& ar) override;
    void CheckQuality(double time, int count, const double* values) override;
    int Configure() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;

    int GetSensorCount() const { return (m_channelCount - 3) / 2; }
};
