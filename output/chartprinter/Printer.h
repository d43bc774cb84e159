#pragma once
// A device's slots and traces on the direct chart printer.
//
// Threads: the UI thread builds, edits, stores and attaches a layout. While the
// chart printer runs, device processing threads read its traces through
// ReadTrace. Every change to the slot list or to a slot's traces is made under
// the layout's lock (Lock()), so a reader never sees a list being reshaped; the
// UI thread itself reads without it. Slots and traces are held by value: a
// pointer returned by AddSlot/AddTrace lasts until the next change of that list.
#include "platform/Object.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CArchive;
class CDevice;

class CPrinterTrace : public CObject
{
    DECLARE_SERIAL(CPrinterTrace)

public:
    CPrinterTrace();
    // A single-channel trace (the formula is kept for when the type changes).
    CPrinterTrace(int channelIndex, std::string traceFormula, double ratio);
    CPrinterTrace(const CPrinterTrace&) = default;
    CPrinterTrace& operator=(const CPrinterTrace&) = default;
    // Version 2; version 1 is a single-channel trace.
    void Serialize(CArchive& ar) override;
    // "Channel %d , Hrz Ratio: ..." or "Combination %s , Hrz Ratio: ...".
    std::string GetText() const;

    int version = 2;
    int channel = 0; // 0-based
    int index = 0;
    double factor = 1.0; // horizontal ratio
    std::string name;
    int type = 1; // 1 single channel, 0 linear combination
    std::string formula;
    // Identifies the trace to the chart printer's trace sets across list changes
    // (not stored; copies keep it).
    std::uint64_t id;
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

    // Within 1e-10..1e10 x is taken; otherwise the scaling stays when valid, else 1.0.
    void SetScaling(double x);
    // "Hrz Scaling: ..., Origin: %d, Width:%d, %d Trace(s)".
    std::string GetText() const;
    int GetItemCount() const { return static_cast<int>(traces.size()); }
    CPrinterTrace* GetTrace(int position)
    {
        return position >= 0 && position < GetItemCount() ? &traces[static_cast<std::size_t>(position)] : nullptr;
    }
    // Callers that edit a slot of a layout hold the layout's lock.
    CPrinterTrace* AddTrace(const CPrinterTrace& trace);
    // Removes by place in the list and renumbers the rest; 0 past the end.
    int RemoveTrace(int position);
    // Removes this very trace (found by address); 0 when it is not in the list.
    int DeleteTrace(const CPrinterTrace* trace);

    int version = 2;
    int firstColumn = 0; // origin
    int width = 1;
    double scale = 10.0; // horizontal scaling
    int index = 0;
    double low = 0.0;    // left end
    double high = 100.0; // right end
    int centre = 0;      // fixed range
    int attached = 0;
    std::vector<CPrinterTrace> traces;
};

using PrinterTrace = CPrinterTrace;
using PrinterSlot = CPrinterSlot;

// What a chart trace set needs of a layout trace, read under the layout's lock.
struct PrinterTraceView
{
    int channel = 0;
    int type = 1;
    std::string formula;
};

class CPrinter
{
public:
    CPrinter() = default;
    CPrinter(const CPrinter&) = delete;
    CPrinter& operator=(const CPrinter&) = delete;

    int GetSlotCount() const { return static_cast<int>(m_slots.size()); }
    int GetItemCount() const { return GetSlotCount(); }
    PrinterSlot* GetSlot(int position)
    {
        return position >= 0 && position < GetSlotCount() ? &m_slots[static_cast<std::size_t>(position)] : nullptr;
    }
    // Owner device; 0 when given none.
    int AttachToDevice(CDevice* device);
    int SetDevice(CDevice* device) { return AttachToDevice(device); }
    CDevice* GetAttachedDevice() const { return m_device; }
    // Runs the layout dialog: 1 when confirmed. Without an installed dialog, 0.
    int Configure();
    // The embedded record inside the device record (version 1).
    void Serialize(CArchive& ar);

    std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(m_lock); }
    // Appends a slot; its index is its place. The returned slot lives in the list.
    CPrinterSlot* AddSlot(const CPrinterSlot& slot = {});
    // Removes by place and renumbers the rest; 0 past the end.
    int RemoveSlot(int position);
    // Removes this very slot (found by address); 0 when it is not in the list.
    int DeleteSlot(const CPrinterSlot* slot);
    int RemoveAllSlots();
    int GetTraceCount() const;
    // Over all devices of the owner device's survey; 0 without one.
    int GetSlotCountAllDevices() const;
    int GetTraceCountAllDevices() const;
    // 1 when two slots of any devices of the survey share a printable column.
    int HasOverlappingSlots() const;

    CPrinterSlot* AddSlotWithTrace(int channel, int origin, int width, double scaling, const char* name,
                                   int useFixedRange, double leftEnd, double rightEnd, const char* formula,
                                   int baseline);
    // The defaults of a new survey's device by hardware type and printer model.
    void CreateDefaultSlots(CDevice* device, int layoutType, int printerModel);
    void CreateDefaultSlotsGeneric(CDevice* device, int layoutType, int printerModel);

    // The trace with this id under the lock: false when it was removed.
    bool ReadTrace(std::uint64_t id, PrinterTraceView& out) const;

    double m_rememberedScaling = 1.0;
    std::vector<PrinterSlot> m_slots;

private:
    void Renumber();
    CDevice* m_device = nullptr;
    mutable std::mutex m_lock;
};

// Whether every "[n]" of a formula names a channel the device has (1..count).
bool FormulaChannelsExist(const std::string& formula, int count);

// The layout dialog, installed by the application (tests install their own).
using PrinterLayoutDialogRunner = std::function<int(CPrinter& layout, int& plotSlotSeparators)>;
void SetPrinterLayoutDialogRunner(PrinterLayoutDialogRunner runner);
