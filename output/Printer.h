#pragma once
// A device's slots and traces on the direct chart printer.
#include <string>
#include <vector>

class CArchive;
class CDevice;

struct PrinterTrace
{
    int channel = 0;
    std::string formula;
    double factor = 1.0;
};

struct PrinterSlot
{
    int firstColumn = 0;
    int width = 1;
    double scale = 1.0;
    double low = 0.0;
    double high = 1.0;
    int centre = 0;
    std::vector<PrinterTrace> traces;
};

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
    // The embedded record inside the device record. Empty until the layout
    // keeps a record of its own.
    void Serialize(CArchive& /*ar*/) {}

    std::vector<PrinterSlot> m_slots;

private:
    CDevice* m_device = nullptr;
};
