#include "DataBar.h"

#include "display/ChartContext.h"
#include "display/DataBarSource.h"
#include "display/DisplayArray.h"
#include "devices/Sample.h"
#include "platform/ui/FontTable.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>

namespace {
QColor Colour(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// A frame sizes a side dock dropped by a drag from its content's size hint,
// after the drop and after any resize asked for it
class CDataBarBody : public QWidget
{
public:
    CDataBarBody(QWidget* parent, std::function<QSize()> hint) : QWidget(parent), m_hint(std::move(hint)) {}
    QSize sizeHint() const override { return m_hint(); }

private:
    std::function<QSize()> m_hint;
};
} // namespace

CDataBarStatic::CDataBarStatic(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void CDataBarStatic::SetText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void CDataBarStatic::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Colour(m_background));
    p.setPen(Colour(m_textColour));
    p.setFont(font());
    // A value longer than its cell loses whole characters and ends a blank's
    // width short of the edge, so that it never runs into its neighbour's.
    const QFontMetrics fm(font());
    const int gap = std::max(2, fm.horizontalAdvance(QLatin1Char(' ')));
    const QRect text = rect().adjusted(2, 1, -gap, 0);
    QString shown = m_text;
    while (!shown.isEmpty() && fm.horizontalAdvance(shown) > text.width())
        shown.chop(1);
    p.setClipRect(text);
    p.drawText(text, Qt::AlignLeft | Qt::AlignTop, shown);
}

CDataBar::CDataBar() = default;

BOOL CDataBar::Create(QMainWindow* parent, UINT /*templateId*/, UINT /*style*/, UINT barId, int option)
{
    if (!parent)
        return FALSE;
    m_nBarId = barId;
    m_floatFollows = option != 0;
    setObjectName(QStringLiteral("DataBar"));
    setWindowTitle(QStringLiteral("Data Bar"));
    setParent(parent);
    // docks at any side or floats; the "Data Bar" command shows and hides it
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    setAllowedAreas(Qt::AllDockWidgetAreas);
    m_body = new CDataBarBody(this, [this] { return QSize(SideWidth(), m_barHeight); });
    setWidget(m_body);
    CreateCells();
    parent->addDockWidget(Qt::TopDockWidgetArea, this);
    connect(this, &QDockWidget::topLevelChanged, this, [this] { FitToPlace(); });
    connect(this, &QDockWidget::dockLocationChanged, this, [this] { FitToPlace(); });
    FitToPlace();
    return TRUE;
}

QSize CDataBar::CalcDynamicLayout(int length, DWORD mode)
{
    QSize size;
    if (mode & (LM_HORZDOCK | LM_VERTDOCK)) {
        if (mode & LM_STRETCH)
            size = (mode & LM_HORZDOCK) ? QSize(0x7FFF, m_floatSize.height()) : QSize(m_floatSize.width(), 0x7FFF);
        else
            size = m_floatSize;
    } else if (mode & LM_MRUWIDTH) {
        size = m_dockSize;
    } else if (mode & LM_LENGTHY) {
        m_dockSize.setHeight(length);
        if (m_floatFollows)
            m_floatSize.setHeight(length);
        size = m_dockSize;
    } else {
        m_dockSize.setWidth(length);
        if (m_floatFollows)
            m_floatSize.setWidth(length);
        size = m_dockSize;
    }
    const QWidget* frame = parentWidget();
    LayoutCells(frame ? frame->width() : size.width());
    return size;
}

void CDataBar::FitToPlace()
{
    if (!m_body || m_fitting)
        return;
    m_fitting = true;
    auto* frame = qobject_cast<QMainWindow*>(parentWidget());
    // the default width is "as wide as can be": a window never grows past the frame
    const int frameWidth = frame ? std::max(frame->width(), m_cellWidth) : DEFAULT_WIDTH;
    m_body->setMinimumSize(0, 0);
    m_body->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (isFloating()) {
        const QSize s = CalcDynamicLayout(-1, LM_MRUWIDTH);
        const int title = std::max(0, height() - m_body->height());
        resize(std::min(s.width(), frameWidth), std::max(s.height(), m_cellHeight) + title);
    } else if (IsSideDocked()) {
        CalcDynamicLayout(-1, LM_STRETCH | LM_VERTDOCK);
        m_body->setMinimumWidth(m_cellWidth);
        m_body->updateGeometry();
        frame->resizeDocks({this}, {SideWidth()}, Qt::Horizontal);
    } else {
        const QSize s = CalcDynamicLayout(-1, LM_STRETCH | LM_HORZ | LM_HORZDOCK);
        m_body->setFixedHeight(StripeHeight(s.height(), frame ? frame->width() : m_body->width()));
    }
    LayoutCells(m_body->width());
    m_fitting = false;
}

int CDataBar::StripeHeight(int floatingHeight, int width)
{
    // the floating height, but no taller than the rows need across the frame
    // (by default two rows show and a narrow frame cuts the rest off)
    return std::max(std::min(floatingHeight, LayoutCells(width)), m_cellHeight);
}

int CDataBar::SideWidth() const
{
    const QWidget* frame = parentWidget();
    const int half = frame ? frame->width() / 2 : DEFAULT_WIDTH;
    return std::clamp(m_floatSize.width(), m_cellWidth, std::max(m_cellWidth, half));
}

bool CDataBar::IsSideDocked() const
{
    const auto* frame = qobject_cast<const QMainWindow*>(parentWidget());
    if (!frame || isFloating())
        return false;
    const Qt::DockWidgetArea area = frame->dockWidgetArea(const_cast<CDataBar*>(this));
    return area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
}

void CDataBar::CreateCells()
{
    int tenths = 100;
    COLORREF text = 0x00FF00;
    GetChartContext().GetDataBarLook(tenths, text);
    const QFont font = MakeMappedFont("Courier New", tenths / 10.0);
    const QFontMetrics fm(font);
    m_cellWidth = fm.horizontalAdvance(QStringLiteral(".0123456789999")) + 10;
    m_cellHeight = fm.height() + 10;
    m_barHeight = 2 * m_cellHeight + 5;
    m_floatSize = m_dockSize = QSize(DEFAULT_WIDTH, m_barHeight);
    for (int i = 0; i < CELLS; ++i) {
        auto* cell = new CDataBarStatic(m_body);
        cell->m_textColour = text;
        cell->setFont(font);
        cell->setObjectName(QString("DataBarCell%1").arg(1040 + i));
        cell->resize(m_cellWidth, m_cellHeight);
        m_cells.push_back(cell);
    }
    LayoutCells(parentWidget() ? parentWidget()->width() : DEFAULT_WIDTH);
}

CDataBarStatic* CDataBar::GetCell(int index) const
{
    return index >= 0 && index < static_cast<int>(m_cells.size()) ? m_cells[index] : nullptr;
}

int CDataBar::LayoutCells(int width)
{
    int x = 0, y = 0;
    for (CDataBarStatic* cell : m_cells) {
        // a cell that would cross the right edge starts a new row
        if (x > 0 && x + m_cellWidth > width) {
            x = 0;
            y += m_cellHeight + 1;
        }
        cell->setGeometry(x, y, m_cellWidth, m_cellHeight);
        x += m_cellWidth + 1;
    }
    return m_cells.empty() ? 0 : y + m_cellHeight;
}

void CDataBar::resizeEvent(QResizeEvent* event)
{
    QDockWidget::resizeEvent(event);
    if (!m_body)
        return;
    // a floating bar the user resizes keeps that size, also for docking again;
    // while its title is dragged over a dock side the frame shapes it instead
    if (isFloating() && !m_fitting && event->oldSize().isValid() &&
        QGuiApplication::mouseButtons() == Qt::NoButton) {
        if (event->size().width() != event->oldSize().width())
            CalcDynamicLayout(m_body->width(), LM_COMMIT);
        if (event->size().height() != event->oldSize().height())
            CalcDynamicLayout(m_body->height(), LM_LENGTHY | LM_COMMIT);
    }
    if (!isFloating() && !IsSideDocked() && !m_fitting) {
        // a wider or narrower frame needs fewer or more rows
        const int height = StripeHeight(m_floatSize.height(), m_body->width());
        if (height != m_body->height())
            m_body->setFixedHeight(height);
    }
    LayoutCells(m_body->width());
}

void CDataBar::UpdateValues()
{
    std::vector<double> values;
    bool busy = false;
    if (CDisplay* display = GetDataBarSource()) {
        // the pump writes the ring under this mutex: copy the newest sample,
        // or leave the cells as they are when it stays busy
        CTimedMutex* mutex = display->GetDisplayMutex();
        std::unique_lock<CTimedMutex> lock(*mutex, std::defer_lock);
        if (!lock.try_lock_for(std::chrono::milliseconds(20))) {
            busy = true;
        } else if (CSampleRing* ring = display->GetRing()) {
            int index = -1;
            if (SampleRecord* s = ring->GetLatest(index)) {
                const int n = std::min({ring->GetValuesPerSample(), s->count, static_cast<int>(CELLS)});
                values.assign(s->values, s->values + std::max(n, 0));
            }
        }
    }
    if (busy)
        return;
    int n = static_cast<int>(values.size());
    const int limit = GetDataBarCellLimit();
    if (limit > 0 && n >= limit)
        n = limit;
    for (int i = 0; i < static_cast<int>(m_cells.size()); ++i) {
        QString text;
        if (i < n) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%10.9lf ", values[i]);
            text = QString::fromLatin1(buf);
        }
        m_cells[i]->SetText(text);
    }
}
