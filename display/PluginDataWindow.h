#pragma once
// The plug-in mini windows that a display feeds with its newest samples, and
// the list a display keeps them in. Only the part the display relies on is
// here; the windows themselves derive from CPluginDataWindow.
#include "platform/Object.h"

#include <mutex>
#include <vector>

class CPluginDataWindow;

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

class CPluginDataWindow : public CObject
{
    DECLARE_DYNAMIC(CPluginDataWindow)

public:
    // Leaves its owner list. Too late for a delivery into a derived part: a
    // window class leaves with AttachToList(nullptr) first thing in its own
    // destructor, which waits for a delivery in progress.
    ~CPluginDataWindow() override;

    // The newest sample of the display (drawing thread, under the list lock).
    virtual void OnData(const double* values, int count);
    virtual int Start();
    virtual int Stop();
    // Makes the mini window inside the view; 1 when it exists afterwards.
    virtual int CreateInView(void* view);
    virtual int HasWindow() const { return 0; }
    // Destroys the window, which deletes this object.
    virtual void DestroyWindow() {}

    // Joins the list (leaving the former one) and remembers it as its owner;
    // null only leaves.
    void AttachToList(CPluginList* list);
    CPluginList* GetOwnerList() const { return m_ownerList; }

protected:
    CPluginDataWindow() = default;

private:
    CPluginList* m_ownerList = nullptr;
};
