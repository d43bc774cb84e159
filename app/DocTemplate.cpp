#include "DocTemplate.h"

#include <algorithm>

#include "ChildFrame.h"
#include "MainFrame.h"
#include "app/survey/VarnokDoc.h"
#include "display/WndPlacement.h"

#include <QMdiArea>

#include <memory>

CMultiDocTemplate::CMultiDocTemplate(UINT resourceId, ViewFactory viewFactory)
    : m_nIDResource(resourceId), m_viewFactory(std::move(viewFactory))
{
}

CChildFrame* CMultiDocTemplate::OpenNewWindow(CMainFrame* frame)
{
    if (!frame)
        return nullptr;
    std::unique_ptr<CVarnokDoc> doc(static_cast<CVarnokDoc*>(RUNTIME_CLASS(CVarnokDoc)->CreateObject()));
    QWidget* view = m_viewFactory ? m_viewFactory(doc.get()) : new QWidget;
    auto* child = new CChildFrame;
    child->SetDocument(std::move(doc));
    child->setWidget(view);
    frame->MdiArea()->addSubWindow(child);
    // A view without a size of its own opens the way new MDI children do:
    // three quarters of the client area, not the frame's title alone.
    if (!view->sizeHint().isValid()) {
        const QSize area = frame->MdiArea()->viewport()->size();
        child->resize(std::max(area.width() * 3 / 4, 200), std::max(area.height() * 3 / 4, 150));
    }
    child->show();
    // The area places a new child beside the others even where it sticks out.
    KeepInsideMdiArea(child);
    return child;
}
