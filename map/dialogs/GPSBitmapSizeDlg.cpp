/*
 * Edits the three bitmap size settings through members that the caller fills and reads back. The
 * constructor only builds the controls, so ToControls must run once the members are set. OK goes
 * through FromControls, which stores the settings only if both sizes pass.
 */
#include "GPSBitmapSizeDlg.h"

#include "platform/ui/DialogExchange.h"
#include "platform/ui/TextRoom.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

CGPSBitmapSizeDlg::CGPSBitmapSizeDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("GPS window virtual bitmap"));
    auto* layout = new QVBoxLayout(this);
    m_auto = new QCheckBox(QStringLiteral("Use virtial desktop size"), this);
    layout->addWidget(m_auto);
    auto* form = new QFormLayout;
    m_width = new QLineEdit(this);
    m_height = new QLineEdit(this);
    form->addRow(QStringLiteral("Width, pixels: "), m_width);
    form->addRow(QStringLiteral("Height, pixes:"), m_height);
    layout->addLayout(form);
    // The virtual desktop as it is when the dialog is made.
    QRect desktop;
    // Without a primary screen the rectangle stays empty and both labels show 0.
    if (QScreen* s = QGuiApplication::primaryScreen())
        desktop = s->virtualGeometry();
    layout->addWidget(new QLabel(QStringLiteral("Information: Desktop virtual size (defaults):"), this));
    m_desktopWidth = new QLabel(QString::number(desktop.width()), this);
    m_desktopHeight = new QLabel(QString::number(desktop.height()), this);
    layout->addWidget(m_desktopWidth);
    layout->addWidget(m_desktopHeight);
    AddOkCancelButtons(this, layout);
    // The clicked signal comes from the user, not from setChecked, so ToControls has to call
    // UpdateEnabling itself.
    connect(m_auto, &QCheckBox::clicked, this, [this] {
        m_bAutoSize = m_auto->isChecked() ? 1 : 0;
        UpdateEnabling();
    });
    ReserveTitleRoom(this);
}

void CGPSBitmapSizeDlg::ToControls()
{
    m_auto->setChecked(m_bAutoSize != 0);
    m_width->setText(QString::number(m_nWidth));
    m_height->setText(QString::number(m_nHeight));
    UpdateEnabling();
}

bool CGPSBitmapSizeDlg::FromControls()
{
    // Locals keep the members unchanged on failure: width 800 with height 50 stores neither.
    int w = m_nWidth;
    int h = m_nHeight;
    // Both edits are checked even when the box is ticked and they are disabled.
    if (!ReadInt(m_width, 100, 1000000, w) || !ReadInt(m_height, 100, 1000000, h))
        return false;
    m_bAutoSize = m_auto->isChecked() ? 1 : 0;
    m_nWidth = w;
    m_nHeight = h;
    return true;
}

void CGPSBitmapSizeDlg::accept()
{
    if (FromControls())
        QDialog::accept();
}

void CGPSBitmapSizeDlg::UpdateEnabling()
{
    // Disabling leaves the typed sizes in place, so they return when the box is cleared.
    const bool manual = !m_auto->isChecked();
    m_width->setEnabled(manual);
    m_height->setEnabled(manual);
}
