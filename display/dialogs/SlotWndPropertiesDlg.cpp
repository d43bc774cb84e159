/*
 * Fills the slot window properties dialog from a chart window, lets the user edit the copies and
 * writes them back on OK. EditSlotWndProperties drives it all: it reads the window into the
 * dialog's members, calls ToControls, runs the dialog, then calls FromControls and applies the
 * result under the window's slot mutex. Colours skip FromControls, because the colour buttons
 * store into the members as soon as a colour is picked. Cancel leaves the window as it was, since
 * until then just the copies have changed.
 */
#include "SlotWndPropertiesDlg.h"

#include "display/ChartContext.h"
#include "display/Slot.h"
#include "display/SlotWnd.h"
#include "display/controls/ColorBtn.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <mutex>

// Ends with ToControls, so the dialog opens with the member defaults. Whoever changes the members
// afterwards must call ToControls again to show them.
CSlotWndPropertiesDlg::CSlotWndPropertiesDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Slot window properties"));
    auto* grid = new QGridLayout;
    m_backgroundButton = new QPushButton(tr("Background color:"));
    m_backgroundSwatch = new CColorStatic;
    m_borderButton = new QPushButton(tr("Slot border color:"));
    m_borderSwatch = new CColorStatic;
    grid->addWidget(m_backgroundButton, 0, 0);
    grid->addWidget(m_backgroundSwatch, 0, 1);
    grid->addWidget(m_borderButton, 1, 0);
    grid->addWidget(m_borderSwatch, 1, 1);
    grid->addWidget(new QLabel(tr("Auto center time, min (0 to disable):")), 2, 0);
    // A new QSpinBox stops at 99, so the range has to be set before ToControls puts a stored time
    // of, say, 240 minutes into it.
    m_autoCenterEdit = new QSpinBox;
    // The field takes 0..100000; the arrows step within the same range.
    m_autoCenterEdit->setRange(0, 100000);
    grid->addWidget(m_autoCenterEdit, 2, 1);
    m_fontButton = new QPushButton(tr("Annotation font..."));
    grid->addWidget(m_fontButton, 3, 0);
    grid->addWidget(new QLabel(tr("Orientation:")), 4, 0);
    m_orientation = new QComboBox;
    // The order matters: index 0 is vertical and 1 horizontal in both ToControls and FromControls.
    m_orientation->addItems({tr("Vertical"), tr("Horizontal")});
    grid->addWidget(m_orientation, 4, 1);
    m_sameScale = new QCheckBox(tr("Use same time scale for all slots."));
    grid->addWidget(m_sameScale, 5, 0);
    grid->addWidget(new QLabel(tr("(changing one changes all)")), 5, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    connect(m_backgroundButton, &QPushButton::clicked, this, [this] {
        if (ChooseColour(m_background)) {
            m_backgroundSwatch->m_color = m_background;
            m_backgroundSwatch->update();
        }
    });
    connect(m_borderButton, &QPushButton::clicked, this, [this] {
        if (ChooseColour(m_border)) {
            m_borderSwatch->m_color = m_border;
            m_borderSwatch->update();
        }
    });
    ToControls();
}

// Returns false on Cancel and leaves the colour alone, so the button handlers repaint the swatch
// for a real choice only.
bool CSlotWndPropertiesDlg::ChooseColour(COLORREF& colour)
{
    if (m_colourChooser)
        return m_colourChooser(colour);
    // A COLORREF keeps red in its lowest byte: 0xFF8040 gives red 0x40, green 0x80 and blue 0xFF.
    // The way back below must use the same order.
    const QColor start(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    const QColor c = QColorDialog::getColor(start, this);
    if (!c.isValid())
        return false;
    colour = static_cast<COLORREF>(c.red() | (c.green() << 8) | (c.blue() << 16));
    return true;
}

void CSlotWndPropertiesDlg::ToControls()
{
    m_backgroundSwatch->m_color = m_background;
    m_borderSwatch->m_color = m_border;
    // The spin box clamps to its range, so a time above 100000 would show, and come back on OK, as
    // 100000.
    m_autoCenterEdit->setValue(m_autoCenter);
    m_orientation->setCurrentIndex(m_vertical ? 0 : 1);
    m_sameScale->setChecked(m_sameTimeScale != 0);
    m_fontButton->setEnabled(!m_fontButtonDisabled);
}

void CSlotWndPropertiesDlg::FromControls()
{
    m_autoCenter = m_autoCenterEdit->value();
    m_vertical = m_orientation->currentIndex() == 0 ? 1 : 0;
    m_sameTimeScale = m_sameScale->isChecked() ? 1 : 0;
}

int EditSlotWndProperties(CSlotWnd& wnd, QWidget* parent, const std::function<int(CSlotWndPropertiesDlg&)>& run)
{
    CSlotWndPropertiesDlg dlg(parent);
    wnd.GetFontRecord(dlg.m_faceName, dlg.m_fontSize, dlg.m_reservedFont, dlg.m_fontWeight, dlg.m_italic,
                      dlg.m_textColour);
    dlg.m_vertical = wnd.IsVerticalLayout();
    dlg.m_background = wnd.GetBackgroundColor();
    dlg.m_autoCenter = wnd.GetAutoCentreMinutes();
    dlg.m_sameTimeScale = wnd.GetSameTimeScale();
    // The border colour is taken from the first slot; a window without slots starts from mid grey.
    dlg.m_border = wnd.GetSlot(0) ? wnd.GetSlot(0)->GetFrameColor() : 0x7F7F7F;
    dlg.m_fontButtonDisabled = GetChartContext().IsWindows98FontProblem();
    dlg.ToControls();
    const int result = run ? run(dlg) : dlg.exec();
    if (result != QDialog::Accepted)
        return 0;
    dlg.FromControls();
    CChartViewBase* view = wnd.GetView();
    {
        // Taken after the dialog has closed, so the window's mutex is not held while the user
        // thinks.
        std::lock_guard lock(wnd.GetSlotMutex());
        wnd.SetLayout(dlg.m_vertical);
        // Acts when the choice goes from off to on, so it must come before SetSameTimeScale
        // overwrites the old state. Slot 0 gives its span to the others, hence the loop from 1.
        if (dlg.m_sameTimeScale && !wnd.GetSameTimeScale() && wnd.GetSlot(0)) {
            const double span = wnd.GetSlot(0)->GetTimeSpan();
            wnd.SetDefaultTimeSpan(span);
            for (int i = 1; i < wnd.GetSlotCount(); ++i)
                wnd.GetSlot(i)->SetTimeSpan(span);
        }
        wnd.SetSlotBorderColor(dlg.m_border);
        wnd.SetSameTimeScale(dlg.m_sameTimeScale);
        for (int i = 0; i < wnd.GetSlotCount(); ++i) {
            wnd.GetSlot(i)->SetFrameColor(dlg.m_border);
            wnd.GetSlot(i)->CreateFramePen();
        }
        if (!GetChartContext().IsWindows98FontProblem())
            wnd.SetFontRecord(dlg.m_faceName, dlg.m_fontSize, dlg.m_reservedFont, dlg.m_fontWeight, dlg.m_italic,
                              dlg.m_textColour);
        wnd.SetBackgroundColor(dlg.m_background);
        wnd.SetAutoCentreMinutes(dlg.m_autoCenter);
    }
    // The timer is started after the mutex has been released, and a window may have no view.
    if (view)
        view->StartAutoCenterTimer(dlg.m_autoCenter);
    return 1;
}
