/*
 * Puts an embedded font chooser, two colour buttons and the dialog buttons into one dialog. OK
 * copies the choices into the result fields, while Cancel leaves those as constructed; "Restore
 * defaults" also ends as accepted and is told apart by m_restoreDefaults.
 */
#include "DlgChooseFont.h"

#include "display/controls/ColorBtn.h"

#include <QDialogButtonBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

CDlgChooseFont::CDlgChooseFont(const QFont& font, COLORREF text, COLORREF background, QWidget* parent)
    : QDialog(parent), m_font(font), m_textColor(text), m_backColor(background)
{
    setWindowTitle(QStringLiteral("Font"));
    auto* v = new QVBoxLayout(this);
    m_fonts = new QFontDialog(font, this);
    // Embedded: its own buttons would close only itself.
    m_fonts->setWindowFlags(Qt::Widget);
    m_fonts->setOptions(QFontDialog::NoButtons);
    v->addWidget(m_fonts);
    auto* colours = new QHBoxLayout;
    colours->addWidget(new QLabel(QStringLiteral("Text color"), this));
    m_text = new CColorBtn(QString(), this);
    m_text->m_color = text;
    colours->addWidget(m_text);
    colours->addWidget(new QLabel(QStringLiteral("Background color"), this));
    m_background = new CColorBtn(QString(), this);
    m_background->m_color = background;
    colours->addWidget(m_background);
    colours->addStretch();
    v->addLayout(colours);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_restore = buttons->addButton(QStringLiteral("Restore defaults"), QDialogButtonBox::ResetRole);
    v->addWidget(buttons);
    // The slot is virtual, so OK runs the accept() below and collects the choices.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Calls the base accept() directly, so the result fields keep the values passed to the
    // constructor.
    connect(m_restore, &QPushButton::clicked, this, [this] {
        m_restoreDefaults = 1;
        QDialog::accept();
    });
}

void CDlgChooseFont::accept()
{
    m_font = m_fonts->currentFont();
    // The tool-tips stay readable and inside the screen.
    const int points = m_font.pointSize() > 0 ? m_font.pointSize() : 0;
    // A font sized in pixels reports -1 points and keeps its size. Otherwise 40 points become 32,
    // and 2 become 4.
    if (points > 0)
        m_font.setPointSize(std::clamp(points, MIN_POINTS, MAX_POINTS));
    m_textColor = m_text->m_color;
    m_backColor = m_background->m_color;
    QDialog::accept();
}
