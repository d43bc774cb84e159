/*
 * Shows a block of text in a small frameless window whose lower left corner sits on a point given
 * in the owner's coordinates. Create() comes first, as it sets the owner and the font used both to
 * measure and to paint. SetText() comes before Show(), which sizes and places the window once from
 * the stored text.
 */
#include "printlib/controls/ToolTip2.h"

#include "platform/ui/FontTable.h"

#include <QFontMetrics>
#include <QPainter>

CToolTip2::CToolTip2() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void CToolTip2::Create(QWidget* owner)
{
    m_owner = owner;
    m_font = MakeMappedFont("MS Sans Serif", 8);
    m_font.setPixelSize(15);
    m_font.setWeight(QFont::Normal);
}

void CToolTip2::SetText(const std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                       text[end - 1] == '\r' || text[end - 1] == '\v' || text[end - 1] == '\f'))
        --end;
    m_text = text.substr(0, end);
}

QRect CToolTip2::TipRect() const
{
    const QFontMetrics metrics(m_font);
    const QString text = QString::fromUtf8(m_text.c_str());
    const QSize line = metrics.size(0, text.section('\n', 0, 0));
    QRect rect(m_position, QSize(line.width() + 7, line.height() + 2));
    // Grown to the whole (multi-line) text, then a margin all round.
    const QRect whole = metrics.boundingRect(QRect(m_position, QSize(10000, 10000)), Qt::AlignLeft | Qt::AlignTop, text);
    rect = rect.united(QRect(m_position, whole.size()));
    return rect.adjusted(-2, -2, 2, 2);
}

void CToolTip2::Place()
{
    const QRect rect = TipRect();
    const QPoint topLeft = m_owner ? m_owner->mapToGlobal(rect.topLeft()) : rect.topLeft();
    // TipRect() reaches 2 pixels beyond the point on the left and top, so the +2 terms bring the
    // tip's left and bottom edges back onto it. With the point at (100, 200) and a height of 30,
    // the tip starts at x 100 and spans y 170 to 200.
    setGeometry(topLeft.x() + 2, topLeft.y() - rect.height() + 2, rect.width(), rect.height());
}

int CToolTip2::Show(QPoint point)
{
    if (m_text.empty() || m_shown)
        return 0;
    m_position = point;
    m_shown = 1;
    Place();
    show();
    raise();
    update();
    return 1;
}

void CToolTip2::Hide()
{
    hide();
    m_shown = 0;
}

void CToolTip2::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::ToolTipBase));
    painter.setFont(m_font);
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.drawText(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(m_text.c_str()));
}
