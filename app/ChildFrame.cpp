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
    // has the keys, so the frame's commands keep theirs. The other windows' menus
    // are not the frame's commands: Close keeps Ctrl+F4 in every window, and gets
    // it where the platform does not give it. Its close request is the close
    // box's, so only a window whose closing is allowed goes.
    const QKeySequence closeKey(Qt::CTRL | Qt::Key_F4);
    const QList<QKeySequence> platformCloseKeys = QKeySequence::keyBindings(QKeySequence::Close);
    QList<QAction*> commands;
    if (const CMainFrame* f = CMainFrame::Instance())
        for (QAction* c : f->findChildren<QAction*>()) {
            const QObject* owner = c->parent();
            while (owner && owner != f && !qobject_cast<const QMdiSubWindow*>(owner))
                owner = owner->parent();
            if (owner == f)
                commands.push_back(c);
        }
    for (QAction* own : menu->actions()) {
        QList<QKeySequence> keys = own->shortcuts();
        const bool isClose = !keys.isEmpty() && keys == platformCloseKeys;
        const auto taken = [&](const QKeySequence& key) {
            return std::any_of(commands.begin(), commands.end(),
                               [&](const QAction* c) { return c->shortcuts().contains(key); });
        };
        bool changed = keys.removeIf(taken) > 0;
        if (isClose && !keys.contains(closeKey) && !taken(closeKey)) {
            keys.prepend(closeKey);
            changed = true;
        }
        if (changed)
            own->setShortcuts(keys);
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
