#pragma once
// A device's slots and traces on the direct chart printer.
#include "platform/Object.h"

#include <string>
#include <vector>

class CArchive;
class CDevice;

class CPrinterTrace : public CObject
{
    DECLARE_SERIAL(CPrinterTrace)

public:
    CPrinterTrace() = default;
    CPrinterTrace(int channelIndex, std::string traceFormula, double ratio)
        : channel(channelIndex), factor(ratio), formula(std::move(traceFormula))
    {
    }
    CPrinterTrace(const CPrinterTrace&) = default;
    CPrinterTrace& operator=(const CPrinterTrace&) = default;
    // Version 2; version 1 is a single-channel trace.
    void Serialize(CArchive& ar) override;

    int channel = 0;
    int index = 0;
    double factor = 1.0; // horizontal ratio
    std::string name;
    int type = 0; // 0 one channel, else the formula
    std::string formula;
};

class CPrinterSlot : public CObject
{
    DECLARE_SERIAL(CPrinterSlot)

public:
    CPrinterSlot() = default;
    CPrinterSlot(const CPrinterSlot&) = default;
    CPrinterSlot& operator=(const CPrinterSlot&) = default;
    // Version 2; version 1 keeps the default ends and no fixed range.
    void Serialize(CArchive& ar) override;

    int firstColumn = 0; // origin
    int width = 1;
    double scale = 1.0; // horizontal scaling
    int index = 0;
    double low = 0.0;  // left end
    double high = 1.0; // right end
    int centre = 0;    // fixed range
    std::vector<CPrinterTrace> traces;
};

using PrinterTrace = CPrinterTrace;
using PrinterSlot = CPrinterSlot;

class CPrinter
{
public:
    int GetSlotCount() const { return static_cast<int>(m_slots.size()); }
    PrinterSlot* GetSlot(int index)
    {
        return index >= 0 && index < GetSlotCount() ? &m_slots[index] : nullptr;
    }
    void AttachToDevice(CDevice* device) { m_device = device; }
    CDevice* GetAttachedDevice() const { return m_device; }
    int Configure() { return 0; }
    // The embedded record inside the device record (version 1).
    void Serialize(CArchive& ar);

    double m_rememberedScaling = 1.0;
    std::vector<PrinterSlot> m_slots;

private:
    CDevice* m_device = nullptr;
};
