// The chart view's mini windows and clone windows.
#include "VarnokView.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "display/CloneWnd.h"
#include "display/PluginDigitWindow.h"
#include "display/PluginHorizonWindow.h"
#include "display/dialogs/HorizonDlg.h"
#include "display/SlotWnd.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QSpinBox>
#include <algorithm>

// The actions use this view as their context object, so they go with it. Removing all mini-windows
// reads the display when the entry is chosen, not when the menu is built, so nothing happens if
// the view has been unbound meanwhile.
void CVarnokView::AddPluginCommands(QMenu& menu)
{
    menu.addSeparator();
    menu.addAction(QStringLiteral("&Mini-window"), this, [this] { OnMiniWindow(); });
    menu.addAction(QStringLiteral("&Remove all mini-windows"), this, [this] {
        if (CSlotWnd* d = m_display.load())
            d->DestroyPluginWindows();
    });
    menu.addAction(QStringLiteral("Pitch / Roll Horizon"), this, [this] { OnHorizon(); });
    menu.addAction(QStringLiteral("Clone Window"), this, [this] { OnCloneWindow(); });
    menu.addSeparator();
}

CPluginDigitWindow* CVarnokView::OnMiniWindow()
{
    CSlotWnd* d = m_display.load();
    if (!d)
        return nullptr;
    // QRect takes inclusive corners, so 10 to 159 makes the window 150 by 150 pixels. It joins the
    // display's plug-in list before it is created, and is deleted here if docking fails.
    auto* w = new CPluginDigitWindow;
    w->SetTitle("Digital Data");
    w->AttachToList(&d->GetPluginList());
    if (!w->CreateDocked(this, QRect(QPoint(10, 10), QPoint(159, 159)))) {
        delete w;
        return nullptr;
    }
    return w;
}

CPluginHorizonWindow* CVarnokView::OnHorizon(const std::function<int(CHorizonDlg&)>& run)
{
    CSlotWnd* d = m_display.load();
    return d ? OpenHorizonWindow(this, d->GetPluginList(), run) : nullptr;
}

void CVarnokView::DetachCloneSource()
{
    if (m_cloneSource)
        m_cloneSource->Detach();
}

CCloneWnd* CVarnokView::OnCloneWindow()
{
    // One source, made on first use, is shared by all clones of this view. Its callback captures
    // the view, which is why DetachCloneSource must cut it off before the view goes.
    if (!m_cloneSource)
        m_cloneSource = std::make_shared<CCloneSource>([this] { return GrabSurface(); });
    QWidget* frame = window();
    std::string title = "DATA WINDOW CLONE";
    if (HasDocument() && !parentWidget()->windowTitle().isEmpty())
        title = "CLONE: " + parentWidget()->windowTitle().toStdString();
    auto* clone = new CCloneWnd(m_cloneSource, this);
    clone->m_onClosed = [this](CCloneWnd* c) { RemoveCloneWindow(c); };
    // An embedded view's parent gives its frame in its own parent's coordinates, so the top-level
    // window's origin is added. The clone opens 10 pixels right of and below that.
    const QRect source = HasDocument() ? parentWidget()->frameGeometry().translated(frame->geometry().topLeft())
                                       : frame->frameGeometry();
    clone->Create(QRect(source.topLeft() + QPoint(10, 10), source.size()), title);
    m_clones.emplace_back(clone);
    return clone;
}

void CVarnokView::RemoveCloneWindow(CCloneWnd* clone)
{
    if (clone) {
        // Entries whose window has already been destroyed are swept out along with the one that
        // closed.
        std::erase_if(m_clones, [clone](const QPointer<CCloneWnd>& c) { return c.isNull() || c == clone; });
        return;
    }
    CSlotWnd* d = m_display.load();
    if (d)
        d->ClearCloneRects();
    // The list is emptied before any window closes and each callback is cleared first, so close()
    // cannot re-enter this method and change the list during the loop.
    auto clones = std::move(m_clones);
    m_clones.clear();
    for (const QPointer<CCloneWnd>& c : clones) {
        if (!c)
            continue;
        if (d) {
            const QRect r = c->geometry();
            // QRect's right and bottom are inclusive, the saved ones exclusive: left 100 and width
            // 300 give right() 399, stored as 400. OpenSavedClones takes the 1 off again.
            d->GetCloneRects().push_back({r.left(), r.top(), r.right() + 1, r.bottom() + 1});
        }
        c->m_onClosed = nullptr;
        c->close();
    }
}

void CVarnokView::CloseClones()
{
    auto clones = std::move(m_clones);
    m_clones.clear();
    for (const QPointer<CCloneWnd>& c : clones) {
        if (!c)
            continue;
        c->m_onClosed = nullptr;
        c->close();
    }
}

void CVarnokView::OpenSavedClones()
{
    CSlotWnd* d = m_display.load();
    if (!d || d->GetCloneRects().empty())
        return;
    std::string description;
    if (CDevice* device = d->GetDevice())
        device->GetShortDescription(description);
    // The loop needs its own copy, since the saved list is cleared here and is filled again only
    // when RemoveCloneWindow gets null.
    const auto rects = d->GetCloneRects();
    d->ClearCloneRects();
    for (const WndRect& r : rects) {
        // OnCloneWindow gives its default title and place, so both are overwritten afterwards.
        // Without a device the title is just the prefix.
        CCloneWnd* c = OnCloneWindow();
        c->setWindowTitle(QString::fromStdString("CLONE: " + description));
        c->setGeometry(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)));
    }
}

void CVarnokView::StopPluginWindows()
{
    if (CSlotWnd* d = m_display.load())
        d->GetPluginList().ForEach([](CPluginDataWindow* w) { w->Stop(); });
}
