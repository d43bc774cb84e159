#include "DataBar.h"

#include "display/ChartContext.h"
#include "display/DataBarSource.h"
#include "display/DisplayArray.h"
#include "devices/Sample.h"
#include "platform/ui/FontTable.h"

#include <QFontMetrics>
#include <QMainWindow>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace {
QColor Colour(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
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
    p.setClipRect(rect());
    p.drawText(rect().adjusted(2, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, m_text);
}

CDataBar::CDataBar() = default;

BOOL CDataBar::Create(QMainWindow* parent, UINT /*templateId*/, UINT /*style*/, UINT barId, int /*option*/)
{
    if (!parent)
        return FALSE;
    m_nBarId = barId;
    setObjectName(QStringLiteral("DataBar"));
    setParent(parent);
    // a fixed bar: no title, no close box, no floating
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setTitleBarWidget(new QWidget(this));
    m_body = new QWidget(this);
    setWidget(m_body);
    CreateCells();
    parent->addDockWidget(Qt::TopDockWidgetArea, this);
    return TRUE;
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
    for (int i = 0; i < CELLS; ++i) {
        auto* cell = new CDataBarStatic(m_body);
        cell->m_textColour = text;
        cell->setFont(font);
        cell->setObjectName(QString("DataBarCell%1").arg(1040 + i));
        cell->resize(m_cellWidth, m_cellHeight);
        m_cells.push_back(cell);
    }
    // two rows show; in a narrower frame the rows below them are cut off
    m_body->setFixedHeight(m_barHeight);
    LayoutCells(parentWidget() ? parentWidget()->width() : 10000);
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
    LayoutCells(event->size().width());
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
