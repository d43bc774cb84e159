#pragma once
// The plug-in mini windows that a display feeds with its newest samples, and
// the list a display keeps them in. Only the part the display relies on is
// here; the windows themselves derive from CPluginDataWindow.
#include "display/WndPlacement.h"
#include "platform/Object.h"

#include <QRect>
#include <string>

#include <mutex>
#include <vector>

class CPluginDataWindow;
class CPluginWnd;
class QMenu;
class QPainter;

// Threads: Add, Remove and the readers run on the UI thread; ForEach also on
// the drawing threads (the data pump). One re-entrant lock, held while ForEach
// runs, so a window never leaves the list in the middle of a delivery. Do not
// call Remove while holding a window's own mutex: a delivery takes the list
// lock first and then that mutex.
class CPluginList
{
public:
    void Add(CPluginDataWindow* window);
    // 1 when the window was listed.
    int Remove(CPluginDataWindow* window);
    // Empties the list without deleting its members.
    void Clear();
    std::vector<CPluginDataWindow*> GetWindows() const;
    int GetCount() const;
    template <class F>
    void ForEach(F&& f) const
    {
        std::lock_guard lock(m_lock);
        for (CPluginDataWindow* w : m_windows)
            f(w);
    }

private:
    mutable std::recursive_mutex m_lock;
    std::vector<CPluginDataWindow*> m_windows;
};

// The object a display feeds and stores; its window is a CPluginWnd made by
// CreateInView. Destroying the window deletes this object.
// Threads: OnData on the pump thread under the list lock; everything else on
// the UI thread unless a subclass says otherwise.
class CPluginDataWindow : public CObject
{
    DECLARE_SERIAL(CPluginDataWindow)

public:
    // Leaves its owner list. Too late for a delivery into a derived part: a
    // window class leaves with AttachToList(nullptr) first thing in its own
    // destructor, which waits for a delivery in progress.
    ~CPluginDataWindow() override;

    // The newest sample of the display (drawing thread, under the list lock).
    virtual void OnData(const double* values, int count);
    virtual int Start();
    virtual int Stop();
    // Makes the mini window inside the view at its stored placement; 1 when it
    // exists afterwards.
    virtual int CreateInView(void* view);
    virtual int HasWindow() const { return m_wnd ? 1 : 0; }
    // Destroys the window, which deletes this object.
    virtual void DestroyWindow();
    // Stops, then destroys the window, or deletes this object when it has none.
    void Discard();

    // Version 1: floating flag, title, placement length and bytes.
    void Serialize(CArchive& ar) override;

    // Joins the list (leaving the former one) and remembers it as its owner;
    // null only leaves.
    void AttachToList(CPluginList* list);
    CPluginList* GetOwnerList() const { return m_ownerList; }

    // --- what the window asks of its object (UI thread)
    // rect in owner client coordinates: the docked rectangle.
    virtual void SetNormalRect(const QRect& rect);
    // mode -1 while dragged, 1 just docked, 0 just floated.
    virtual void AdjustMovingRect(QRect& /*rect*/, int /*mode*/) {}
    virtual void Paint(QPainter& /*p*/, const QRect& /*client*/) {}
    // The menu bar while floating and the context menu; false: none.
    virtual bool FillMenu(QMenu& /*menu*/) { return false; }
    virtual void OnDoubleClick() {}
    virtual void OnResized() {}
    // Called by the window as it goes; the object is deleted right after.
    void WindowGone() { m_wnd = nullptr; }

    CPluginWnd* GetWnd() const { return m_wnd; }
    const std::string& GetTitle() const { return m_title; }
    void SetTitle(const std::string& title);
    int m_floating = 0;
    WindowPlacementRecord m_placement;
    int m_schemaRead = 0;

protected:
    CPluginDataWindow();
    // Creates the window in `view` at `rect` (see CPluginWnd::Create).
    int CreateWnd(QWidget* view, const QRect& rect);
    // Moves a restored rectangle on a single screen back into sight.
    void KeepPlacementOnScreen();

    std::string m_title;
    CPluginWnd* m_wnd = nullptr;

private:
    CPluginList* m_ownerList = nullptr;
};
