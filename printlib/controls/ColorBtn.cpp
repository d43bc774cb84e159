#include "printlib/controls/ColorBtn.h"

#include "printlib/MagPageWithDC.h"

#include <QColorDialog>
#include <QIcon>
#include <QPixmap>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <algorithm>

namespace ostrix {

QColor ToQColor(Rgb c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

std::function<bool(Rgb&)> CColorBtn::s_chooser;

CColorBtn::CColorBtn(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    connect(this, &QPushButton::clicked, this, &CColorBtn::OnClicked);
}

void CColorBtn::OnClicked()
{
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
        setIcon(QIcon(swatch));
        m_swatchColor = m_color;
        m_swatchValid = true;
    }
    QPushButton::paintEvent(event);
}

namespace {

class CStyleDelegate : public QStyledItemDelegate
{
public:
    explicit CStyleDelegate(CLineStyleCombo* combo) : QStyledItemDelegate(combo), m_combo(combo) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_combo->DrawItem(*painter, option.rect, index.row(), option.state & QStyle::State_Selected);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {60, 18}; }

private:
    CLineStyleCombo* m_combo;
};

} // namespace

CLineStyleCombo::CLineStyleCombo(QWidget* parent, int mode) : QComboBox(parent), m_mode(mode)
{
    const int items = mode == MODE_MARKERS ? 12 : 6;
    for (int i = 0; i < items; ++i)
        addItem(QString());
    setCurrentIndex(0);
    setItemDelegate(new CStyleDelegate(this));
    setMinimumWidth(70);
}

void CLineStyleCombo::SetDrawColor(Rgb color)
{
    m_color = color;
    update();
}

Qt::PenStyle CLineStyleCombo::PenStyleOf(int style)
{
    static const Qt::PenStyle styles[] = {Qt::SolidLine,   Qt::DashLine,       Qt::DotLine,
                                          Qt::DashDotLine, Qt::DashDotDotLine, Qt::NoPen};
    return style >= 0 && style < 6 ? styles[style] : Qt::SolidLine;
}

void CLineStyleCombo::DrawItem(QPainter& painter, const QRect& rect, int index, bool selected) const
{
    painter.save();
    const QColor ink = ToQColor(m_color);
    const QRect r = rect.adjusted(2, 2, -2, -2);
    painter.fillRect(r, isEnabled() ? QColor(Qt::white) : palette().color(QPalette::Button));
    if (m_mode == MODE_MARKERS) {
        painter.setPen(QPen(ink, 0));
        painter.setBrush(ink);
        DrawPageMarkerSymbol(&painter, r.center().x(), r.center().y(), index, std::min(r.width(), r.height()) / 2 - 1);
    } else {
        painter.setPen(QPen(ink, 0, PenStyleOf(index)));
        const int y = r.top() + r.height() / 2;
        painter.drawLine(r.left() + 2, y, r.right() - 2, y);
    }
    if (selected) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, 0, Qt::DotLine));
        painter.drawRect(r.adjusted(0, 0, -1, -1));
    }
    painter.restore();
}

void CLineStyleCombo::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    if (currentIndex() >= 0)
        DrawItem(painter, field, currentIndex(), false);
}

} // namespace ostrix
