/*
 * Shows a colour as an icon on a push button and lets a click change it. The click handler stores
 * the choice and emits the signal; painting compares m_color with the colour last drawn and
 * rebuilds the icon when they differ, so a direct assignment shows at the next repaint.
 */
#include "printlib/controls/ColorBtn.h"

#include <QColorDialog>
#include <QIcon>
#include <QPixmap>
#include <QPainter>

namespace ostrix {

QColor ToQColor(Rgb c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

std::function<bool(Rgb&)> CColorBtn::s_chooser;

CColorBtn::CColorBtn(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    connect(this, &QPushButton::clicked, this, &CColorBtn::OnClicked);
}

void CColorBtn::OnClicked()
{
    // Works on a copy, so a cancelled choice leaves m_color untouched and emits nothing. Accepting
    // the same colour still emits.
    Rgb chosen = m_color;
    if (s_chooser) {
        if (!s_chooser(chosen))
            return;
    } else {
        const QColor c = QColorDialog::getColor(ToQColor(m_color), this, text());
        if (!c.isValid())
            return;
        chosen = PackRgb(c.red(), c.green(), c.blue());
    }
    m_color = chosen;
    update();
    Q_EMIT colorChanged();
}

void CColorBtn::paintEvent(QPaintEvent* event)
{
    // The owner sets m_color directly: the swatch follows it here.
    if (!m_swatchValid || m_swatchColor != m_color) {
        QPixmap swatch(14, 14);
        swatch.fill(ToQColor(m_color));
        QPainter painter(&swatch);
        painter.setPen(Qt::black);
        painter.drawRect(0, 0, 13, 13);
        painter.end();
        // Setting the icon schedules another paint; remembering the colour stops that from
        // repeating without end.
        setIcon(QIcon(swatch));
        m_swatchColor = m_color;
        m_swatchValid = true;
    }
    QPushButton::paintEvent(event);
}

} // namespace ostrix
