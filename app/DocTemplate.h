#pragma once
// A document template: the document class, the child frame and the view that a
// window of one kind is made of (chart: 129, map: 130).
#include "platform/WinTypes.h"

#include <functional>

class CChildFrame;
class CMainFrame;
class CVarnokDoc;
class QWidget;

class CMultiDocTemplate
{
public:
    using ViewFactory = std::function<QWidget*(CVarnokDoc*)>;
    CMultiDocTemplate(UINT resourceId, ViewFactory viewFactory = {});

    UINT GetResourceId() const { return m_nIDResource; }
    void SetViewFactory(ViewFactory f) { m_viewFactory = std::move(f); }
    // A new document in a new child frame of the main frame; nullptr without a frame.
    CChildFrame* OpenNewWindow(CMainFrame* frame);

private:
    UINT m_nIDResource;
    ViewFactory m_viewFactory;
};
