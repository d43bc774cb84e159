#pragma once
// A device's displays: each attaches to its device with its own client and ring.
#include <vector>

class CArchive;
class CDevice;
class CDisplayArray;

class CDisplay
{
public:
    CDisplay() = default;
    // Leaves its array.
    virtual ~CDisplay();
    CDisplay(const CDisplay&) = delete;
    CDisplay& operator=(const CDisplay&) = delete;

    virtual int AttachAndOpen(CDevice* device);
    virtual int Attach(CDevice* device);
    virtual int OpenView() { return 0; }
    virtual int Configure() { return 0; }
    virtual void StoreWindowPos() {}
    virtual int GetSlotCount() { return 0; }
    // True while the display's frame window (its open view) exists.
    virtual bool HasFrameWindow() { return false; }
    virtual void RefreshView() {}

    CDevice* GetDevice() const { return m_device; }
    int GetIndex() const { return m_index; }

protected:
    friend class CDisplayArray;
    CDevice* m_device = nullptr;
    CDisplayArray* m_owner = nullptr;
    int m_index = -1;
};

class CDisplayArray
{
public:
    CDisplayArray() = default;
    ~CDisplayArray();
    CDisplayArray(const CDisplayArray&) = delete;
    CDisplayArray& operator=(const CDisplayArray&) = delete;

    // Appends, sets index and owner, makes it the current display.
    void Add(CDisplay* display);
    int GetTotalDisplay() const { return static_cast<int>(m_displays.size()); }
    CDisplay* GetDisplay(int index) const;
    CDisplay* GetActiveDisplay() const { return GetDisplay(m_active); }
    // The embedded record inside the device record: version 1, the current
    // index and the displays as an object array. No display class is archived
    // yet, so the array is written empty and a stored display is a badClass error.
    void Serialize(CArchive& ar);
    int GetCurrentIndex() const { return m_current; }

private:
    friend class CDisplay;
    void Detach(CDisplay* display);

    std::vector<CDisplay*> m_displays;
    int m_active = -1;
    int m_current = -1;
};
