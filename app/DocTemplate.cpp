#include "DocTemplate.h"

#include "ChildFrame.h"
#include "MainFrame.h"
#include "app/survey/VarnokDoc.h"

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
    child->show();
    return child;
}
