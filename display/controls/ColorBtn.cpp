/*
 * Draws the colour button, its palette pop-up and the colour sample, and keeps the 20 colours and
 * their recency ranks in file-level arrays shared by the whole process. A click runs the pop-up
 * modally; a cell press or the "Other..." strip updates the ranks and leaves an index in m_chosen,
 * which the button turns into its own colour. The arrays are filled on first use, so each access
 * function goes through EnsurePalette first.
 */
#include "ColorBtn.h"

#include <QColorDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStylePainter>
#include <QScreen>
#include <QStyleOptionButton>

namespace {

// Red sits in the low byte and blue in the third: Rgb(255, 0, 0) is 0x0000FF. ToColor unpacks the
// same layout and ignores the top byte.
constexpr COLORREF Rgb(int r, int g, int b) { return static_cast<COLORREF>(r | (g << 8) | (b << 16)); }
QColor ToColor(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

const COLORREF kStandard[20] = {
    Rgb(0, 0, 0),       Rgb(128, 0, 0),     Rgb(0, 128, 0),     Rgb(128, 128, 0),   Rgb(0, 0, 128),
    Rgb(128, 0, 128),   Rgb(0, 128, 128),   Rgb(192, 192, 192), Rgb(192, 220, 192), Rgb(166, 202, 240),
    Rgb(255, 251, 240), Rgb(160, 160, 164), Rgb(128, 128, 128), Rgb(255, 0, 0),     Rgb(0, 255, 0),
    Rgb(255, 255, 0),   Rgb(0, 0, 255),     Rgb(255, 0, 255),   Rgb(0, 255, 255),   Rgb(255, 255, 255)};
// Rank 1 marks the most recent entry and 20 the next to be replaced; each rank occurs exactly
// once. Entry 10 starts with rank 20, so a first custom colour lands there.
const BYTE kStandardRanks[20] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2};

COLORREF g_palette[20];
BYTE g_ranks[20];
bool g_paletteReady = false;

void EnsurePalette()
{
    if (g_paletteReady)
        return;
    ResetPalette();
}

constexpr int kCell = 18;
constexpr int kColumns = 5;
constexpr int kOtherHeight = 24;

} // namespace

void ResetPalette()
{
    std::copy(std::begin(kStandard), std::end(kStandard), g_palette);
    std::copy(std::begin(kStandardRanks), std::end(kStandardRanks), g_ranks);
    g_paletteReady = true;
}

// An index out of range gives 0, which is also the value of black.
COLORREF GetPaletteColor(int index)
{
    EnsurePalette();
    return index >= 0 && index < 20 ? g_palette[index] : 0;
}

// An index out of range gives 0, which no entry has as its rank.
int GetPaletteRank(int index)
{
    EnsurePalette();
    return index >= 0 && index < 20 ? g_ranks[index] : 0;
}

void ChoosePaletteEntry(int index)
{
    EnsurePalette();
    if (index < 0 || index >= 20)
        return;
    const BYTE rank = g_ranks[index];
    // Only the more recent entries move back, so the ranks stay a permutation of 1 to 20. Choosing
    // the entry of rank 5 turns ranks 1 to 4 into 2 to 5, leaves 6 to 20 alone and gives the
    // chosen one rank 1.
    for (BYTE& r : g_ranks)
        if (r < rank)
            ++r;
    g_ranks[index] = 1;
}

int ChooseCustomColor(COLORREF colour)
{
    EnsurePalette();
    int index = -1;
    for (int i = 0; i < 20 && index < 0; ++i)
        if (g_palette[i] == colour)
            index = i;
    // A colour already in the palette is only ranked anew; just an unknown one overwrites an
    // entry.
    if (index < 0) {
        for (int i = 0; i < 20 && index < 0; ++i)
            if (g_ranks[i] == 20)
                index = i;
        if (index < 0)
            index = 0;
        g_palette[index] = colour;
    }
    ChoosePaletteEntry(index);
    return index;
}

QPoint PlacePalettePopup(const QRect& button, const QSize& popup, const QRect& screen)
{
    QPoint p(button.left(), button.bottom() + 1);
    // QRect's bottom() and right() are the last pixel inside, hence the + 1. On a 1920 x 1080
    // screen a pop-up 102 high under a button at top 1000, height 24, would end at 1126, so it
    // opens at 1000 - 102 = 898.
    if (p.y() + popup.height() > screen.bottom() + 1)
        p.setY(button.top() - popup.height());
    if (p.x() + popup.width() > screen.right() + 1)
        p.setX(screen.right() + 1 - popup.width());
    return p;
}

// --- pop-up

CColorBtnDlg::CColorBtnDlg(QWidget* button) : QDialog(button, Qt::Popup)
{
    // Five columns and four rows of cells plus the strip make 94 x 102 pixels. The size has to be
    // fixed before the move below, which places the pop-up by size().
    setFixedSize(kColumns * kCell + 4, (20 / kColumns) * kCell + kOtherHeight + 6);
    if (button) {
        const QRect b(button->mapToGlobal(QPoint(0, 0)), button->size());
        QScreen* s = button->screen() ? button->screen() : QGuiApplication::primaryScreen();
        const QRect screen = s ? s->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
        move(PlacePalettePopup(b, size(), screen));
    }
}

QRect CColorBtnDlg::CellRect(int i) const
{
    // Cells run row by row: cell 7 is column 2 of row 1, at (38, 20), 16 x 16 pixels. The 2 pixels
    // left between cells belong to none.
    return {2 + (i % kColumns) * kCell, 2 + (i / kColumns) * kCell, kCell - 2, kCell - 2};
}

void CColorBtnDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 20; ++i)
        p.fillRect(CellRect(i).adjusted(0, 0, 1, 1), ToColor(GetPaletteColor(i)));
    p.setPen(palette().windowText().color());
    const QRect other(2, height() - kOtherHeight - 2, width() - 4, kOtherHeight);
    p.drawRect(other.adjusted(0, 0, -1, -1));
    p.drawText(other, Qt::AlignCenter, tr("Other..."));
}

void CColorBtnDlg::mousePressEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint();
    // A pop-up window also receives presses made outside it, with coordinates beyond its own
    // rectangle.
    if (!rect().contains(pt)) {
        reject(); // a press outside closes with Cancel
        return;
    }
    for (int i = 0; i < 20; ++i)
        if (CellRect(i).contains(pt)) {
            ChoosePaletteEntry(i);
            m_chosen = i;
            accept();
            return;
        }
    // The strip starts at 102 - 24 - 2 = 76; a press in a gap between the cells does nothing and
    // leaves the pop-up open.
    if (pt.y() >= height() - kOtherHeight - 2)
        OnOther();
}

void CColorBtnDlg::OnOther()
{
    COLORREF c = 0;
    bool ok = false;
    if (m_customChooser) {
        ok = m_customChooser(c);
    } else {
        const QColor q = QColorDialog::getColor(Qt::white, this);
        ok = q.isValid();
        c = Rgb(q.red(), q.green(), q.blue());
    }
    if (!ok)
        return; // stays open
    m_chosen = ChooseCustomColor(c);
    accept();
}

// --- button

CColorBtn::CColorBtn(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    connect(this, &QPushButton::clicked, this, [this] { RunPalette(); });
}

bool CColorBtn::RunPalette()
{
    CColorBtnDlg dlg(this);
    if (dlg.exec() != QDialog::Accepted || dlg.m_chosen < 0)
        return false;
    // The colour is copied, not the index, because a later custom choice from another button may
    // overwrite that palette entry.
    m_color = GetPaletteColor(dlg.m_chosen);
    update();
    return true;
}

QSize CColorBtn::sizeHint() const
{
    QSize s = QPushButton::sizeHint();
    // Room for SwatchWidth(), so the text is not squeezed by the swatch and arrow.
    s.rwidth() += s.height() + 8;
    return s;
}

void CColorBtn::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // the frame, then the text left of the swatch
    const QString text = opt.text;
    opt.text.clear();
    p.drawControl(QStyle::CE_PushButton, opt);
    opt.text = text;
    // The label ends exactly where the swatch begins, SwatchWidth() from the right edge; at height
    // 24 that is 32 pixels, of which the swatch fills 17. A disabled button shows no swatch.
    opt.rect = rect().adjusted(0, 0, -SwatchWidth(), 0);
    p.drawControl(QStyle::CE_PushButtonLabel, opt);
    const QRect r = rect();
    const int right = r.right();
    // separator and arrow at the right, the swatch just left of them
    p.setPen(Qt::white);
    p.drawLine(right - 11, r.top() + 4, right - 11, r.bottom() - 4);
    p.setPen(QColor(128, 128, 128));
    p.drawLine(right - 10, r.top() + 4, right - 10, r.bottom() - 4);
    const int cy = r.center().y();
    p.setPen(isEnabled() ? Qt::black : QColor(128, 128, 128));
    p.drawLine(right - 9, cy - 1, right - 4, cy - 1);
    p.drawLine(right - 8, cy, right - 5, cy);
    p.drawPoint(right - 6, cy + 1);
    if (isEnabled())
        p.fillRect(QRect(QPoint(right - r.height() - 7, r.top() + 4), QPoint(right - 15, r.bottom() - 4)),
                   ToColor(m_color));
}

CColorStatic::CColorStatic(QWidget* parent) : QWidget(parent) { setMinimumSize(24, 16); }

// Reads m_color at each paint; assigning the field does not itself trigger a repaint.
void CColorStatic::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ToColor(m_color));
}
