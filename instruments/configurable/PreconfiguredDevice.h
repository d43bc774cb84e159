#pragma once
// A pattern device whose whole description comes from a file of the
// program's "preconf" folder; the operator only picks the instrument and
// names it. Afterwards it lives from its survey record like a pattern device.
//
// Threads: as the pattern device; the dialog and LoadDescription belong to
// the UI thread and run while the device is stopped.
#include "instruments/configurable/SerialBinaryDevice.h"

#include <string>
#include <vector>

class CSerialPreconfiguredRegExpDevice : public CSerialBinaryDevice
{
    DECLARE_SERIAL(CSerialPreconfiguredRegExpDevice)

public:
    CSerialPreconfiguredRegExpDevice();
    ~CSerialPreconfiguredRegExpDevice() override;

    void Serialize(CArchive& ar) override;
    int Configure() override;

    // 1 when read; 0 when the file does not open or ends inside the expression.
    int LoadDescription(const std::string& path);

protected:
    const char* PortKind() const override { return "PreConf"; }
};
