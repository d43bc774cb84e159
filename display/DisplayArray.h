#pragma once
// A display presents one device in one window (chart or map): it owns its own
// client of the device and its own sample ring, pumps the device's lines into
// that ring for the view's drawing threads, feeds its plug-in windows and
// gates the view's two drawing threads. Every device keeps its displays in a
// CDisplayArray.
//
// Threads: PumpData runs on the view's drawing threads under the display
// mutex; the destructor takes the same mutex, so a display never goes away in
// the middle of a pump. The display's client never waits inside a pump (the
// views wait for its lines themselves, outside their locks). Everything else runs on the UI thread. The events are
// thread-safe.
#include "display/MutexLock.h"
#include "display/PluginDataWindow.h"
#include "display/WndPlacement.h"
#include "platform/Object.h"
#include "platform/Sync.h"

#include <memory>
#include <vector>

class CArchive;
class CDevice;
class CDeviceClient;
class CDisplayArray;
class CSampleRing;
class QPainter;
struct PrintSlotDesc;

class CDisplay : public CObject
{
    DECLARE_SERIAL(CDisplay)

public:
    static constexpr int VERSION = 4;

    CDisplay();
    ~CDisplay() override;
    CDisplay(const CDisplay&) = delete;
    CDisplay& operator=(const CDisplay&) = delete;

    void Serialize(CArchive& ar) override;
    virtual CDevice* GetDevice() const { return m_device; }
    virtual int AttachAndOpen(CDevice* device);
    virtual int Attach(CDevice* device);
    virtual int OpenView();
    virtual int Close() { return 0; }
    virtual int Configure() { return 0; }
    virtual int StoreWindowPos() { return 0; }
    virtual int DrawNewData(QPainter* /*dc*/, void* /*window*/) { return 0; }
    virtual int Redraw(QPainter* /*dc*/, void* /*window*/) { return 0; }
    virtual int Repaint(QPainter* /*dc*/, void* /*window*/) { return 0; }
    virtual int EditProperties() { return 0; }
    virtual void ResetDrawEvents();
    virtual void SetDrawEvents();
    virtual int GetSlotCount() { return 0; }
    virtual int FillPrintSlots(PrintSlotDesc** /*records*/) { return 0; }
    // True while the display's view window exists.
    virtual bool HasFrameWindow() { return false; }
    virtual void RefreshView() {}

    // The data pump: >0 a sample went into the ring, 0 none, <0 an error
    // (-1 without client or device).
    int PumpData();
    void CreatePluginWindows(void* view);
    void DestroyPluginWindows();
    int RemoveFromArray();
    void ClearCloneRects() { m_cloneRects.clear(); }

    int GetIndex() const { return m_index; }
    int GetSchemaRead() const { return m_schemaRead; }
    CDisplayArray* GetOwner() const { return m_owner; }
    CDeviceClient* GetClient() const { return m_client; }
    CSampleRing* GetRing() const { return m_ring; }
    CPluginList& GetPluginList() { return m_plugins; }
    std::vector<WndRect>& GetCloneRects() { return m_cloneRects; }
    WndRect& GetWindowRect() { return m_windowRect; }
    CEvent& GetNewDataEvent() { return m_newDataEvent; }
    CEvent& GetRedrawEvent() { return m_redrawEvent; }
    CTimedMutex* GetDisplayMutex() { return &m_mutex; }

protected:
    friend class CDisplayArray;

    CEvent m_newDataEvent{true, true};
    CEvent m_redrawEvent{true, true};
    CPluginList m_plugins;
    std::vector<WndRect> m_cloneRects;
    WndRect m_windowRect{-1, -1, -1, -1};
    int m_schemaRead = 0;
    int m_index = -1;
    // Made with the display rather than at first attach: a pump that finds
    // the client then always finds the mutex too.
    CTimedMutex m_mutex;
    CSampleRing* m_ring = nullptr; // made and freed by the subclass
    CDisplayArray* m_owner = nullptr;
    CDevice* m_device = nullptr;
    CDeviceClient* m_client = nullptr;
};

class CDisplayArray : public CObject
{
    DECLARE_SERIAL(CDisplayArray)

public:
    static constexpr int VERSION = 1;

    CDisplayArray() = default;
    ~CDisplayArray() override;
    CDisplayArray(const CDisplayArray&) = delete;
    CDisplayArray& operator=(const CDisplayArray&) = delete;

    void Serialize(CArchive& ar) override;
    virtual CDisplay* GetCurrentDisplay() const { return GetDisplay(m_current); }
    virtual CDisplay* GetActiveDisplay() const { return GetDisplay(m_active); }

    // Appends, sets index and owner, makes it the current display; null ignored.
    CDisplay* Add(CDisplay* display);
    // Writes a trace line on every call.
    int GetTotalDisplay() const;
    CDisplay* GetDisplay(int index) const;
    // Takes the element out without deleting it; 0 when there is none.
    int RemoveAt(int index);
    int GetCurrentIndex() const { return m_current; }
    int GetActiveIndex() const { return m_active; }
    void SetActiveIndex(int index) { m_active = index; }

private:
    int m_schemaRead = 0;
    std::vector<CDisplay*> m_displays;
    int m_active = -1;
    int m_current = -1;
};
