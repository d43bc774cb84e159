#include "ChildFrame.h"

#include "MainFrame.h"
#include "app/survey/VarnokDoc.h"

#include <QCloseEvent>
#include <QMenu>

#include <algorithm>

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
    // The window menu's Close also answers to Ctrl+W, the key of "Start Page
    // Printing...": two owners of one key cancel out while a chart or map window
    // has the keys, so the frame's commands keep theirs (Close keeps Ctrl+F4).
    if (const CMainFrame* f = CMainFrame::Instance()) {
        const QList<QAction*> commands = f->findChildren<QAction*>();
        for (QAction* own : menu->actions()) {
            QList<QKeySequence> keys = own->shortcuts();
            const auto taken = [&](const QKeySequence& key) {
                return std::any_of(commands.begin(), commands.end(),
                                   [&](const QAction* c) { return c != own && c->shortcuts().contains(key); });
            };
            if (keys.removeIf(taken) > 0)
                own->setShortcuts(keys);
        }
    }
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
