#pragma once
// The interactive layout view inside the print preview: owns the edited copy of
// the page, draws it as it prints, and turns mouse, keys and the "Page menu"
// into edits of the page (slots, graphs, page settings, window steps, zoom,
// flags). It never prints.
//
// Threads: UI thread only. It reads device data only while rendering, through
// the page's interface array.
#include "printlib/DeviceCatalogue.h"
#include "printlib/MagPageWithDC.h"
#include "printlib/dialogs/PrintFlagDlg.h"

#include <QAbstractScrollArea>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

class CMagSlot;
class CToolTip2;


// Command identifiers of the "Page menu" and the preview's menu bar.
enum PageCommand
{
    ID_PAGE_ADDSLOT = 32772,
    ID_PAGE_DELETESLOT = 32773,
    ID_PAGE_TRACES = 32774,
    ID_PAGE_CONFIGURE = 32775,
    ID_PAGE_NEXTPAGE = 32776,
    ID_PAGE_PREVPAGE = 32777,
    ID_PAGE_CENTER = 32778,
    ID_PAGE_REDRAW = 32779,
    ID_PAGE_ZOOMTWICE = 32780,
    ID_PAGE_RESETZOOM = 32781,
    ID_PAGE_SETFLAG = 32782,
    ID_PAGE_LISTFLAGS = 32783,
    ID_PAGE_AUTOCONFIGURE = 32784,
    ID_PAGE_KEEPAUTO = 32785,
};

class CMagPageLayoutControl : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit CMagPageLayoutControl(QWidget* parent = nullptr);
    ~CMagPageLayoutControl() override;

    // Fits the page into cx x cy (-1: the client size) and resets the zoom.
    void FitPage(int cx, int cy);
    // 0 the next page, 1 the previous one.
    void PageStep(int direction);
    // Fills the device catalogue: 1, or -1 without an array or devices.
    int CollectDevices();
    // Runs a "Page menu" command at the last click point.
    void OnCommand(int id);
    // A fresh paint of the whole client area on the next background erase.
    void RequestErase() { m_eraseRequest = 1; }

    // Client pixels <-> page millimetres.
    void ClientToPage(int px, int py, double* x, double* y) const;
    int PageToClientX(double x) const;
    int PageToClientY(double y) const;

    CMagPageWithDC page{nullptr, 100, 100};
    double scale = 1.0;
    int bitmapWidth = 100, bitmapHeight = 100;
    int originX = 0, originY = 0;
    int clickX = -1, clickY = -1;
    CMagSlot* dragSlot = nullptr;
    int dragSide = 0;
    int dragX1 = 0, dragY1 = 0, dragX2 = 0, dragY2 = 0;
    // Device names, value kinds, channel names and ranges of the array.
    DeviceCatalogue catalogue;
    int zoomSteps = 0;
    // The devices, channels and flag type of the last "Set flag...".
    FlagChoice lastFlag;
    PrintAddFlagCallback addFlagCallback = nullptr;
    PrintListFlagsCallback listFlagsCallback = nullptr;
    void* callbackContext = nullptr;

    // Paints done since creation, and whether the last one rendered the page
    // (a drag only moves its line over the last picture).
    int paintCount = 0;
    bool lastPaintRendered = false;
    // The position read-out of the last left press.
    std::string tooltipText;

Q_SIGNALS:
    // The layout name changed ("Configure Page...").
    void layoutNameChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void ZoomTwice();
    void SetScrollInfo();
    void Redraw();
    void ShowContextMenu(const QPoint& global);
    void AddSlotAtClick();
    void DeleteSlotAtClick();
    void EditTracesAtClick();
    void ConfigurePage();
    void SetFlagAtClick();
    void ListFlags();
    bool NearBorder(const CMagSlot* slot, double pageX, int side) const;

    int m_eraseRequest = 0;
    CToolTip2* m_tooltip = nullptr;
    QImage m_frame;
    QPoint m_frameAt;
    bool m_reuseFrame = false;
};
