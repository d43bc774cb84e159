#include "ChildFrame.h"

#include "MainFrame.h"
#include "app/survey/VarnokDoc.h"

#include <QCloseEvent>
#include <QMenu>

CChildFrame::CChildFrame(QWidget* parent) : QMdiSubWindow(parent)
{
    // caption, system menu, sizing border, minimise and maximise boxes
    setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    ForwardMenuNotifications();
}

CChildFrame::~CChildFrame() = default;

void CChildFrame::SetDocument(std::unique_ptr<CVarnokDoc> doc) { m_pDocument = std::move(doc); }

void CChildFrame::closeEvent(QCloseEvent* event)
{
    if (!m_bClosingAllowed) {
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}

void CChildFrame::ForwardMenuNotifications()
{
    // The main frame's prompt pane follows every menu, this window's own included.
    QMenu* menu = systemMenu();
    if (!menu)
        return;
    connect(menu, &QMenu::aboutToShow, this, [] {
        if (CMainFrame* f = CMainFrame::Instance())
            f->OnInitMenuPopup();
    });
    connect(menu, &QMenu::hovered, this, [] {
        if (CMainFrame* f = CMainFrame::Instance())
            f->OnMenuSelect(0, true);
    });
    connect(menu, &QMenu::aboutToHide, this, [] {
        if (CMainFrame* f = CMainFrame::Instance())
            f->OnMenuClosedLater();
    });
}
