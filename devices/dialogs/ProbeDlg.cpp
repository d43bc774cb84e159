/*
 * Shows the progress of a port probe in a modeless window and collects the user's wish to stop.
 * Create disables the owner and shows the window, the probing loop then calls ShowPort for each
 * try, and DestroyWindow gives the owner back. Cancelling only sets a flag, which ShowPort
 * returns.
 */
#include "ProbeDlg.h"

#include "devices/links/Serial.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/TextRoom.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

CProbeDlg::CProbeDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Probing serial ports");
    m_portLabel = new QLabel(this);
    m_baudLabel = new QLabel(this);
    m_statusLabel = new QLabel(this);
    auto* cancel = new QPushButton("Cancel", this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Serial port:", this), 0, 0);
    grid->addWidget(m_portLabel, 0, 1);
    grid->addWidget(new QLabel("at", this), 0, 2);
    grid->addWidget(m_baudLabel, 0, 3);
    grid->addWidget(m_statusLabel, 1, 0, 1, 4);
    grid->addWidget(cancel, 2, 3);
    connect(cancel, &QPushButton::clicked, this, &CProbeDlg::OnCancel);
    ReserveTitleRoom(this);
}

CProbeDlg::~CProbeDlg()
{
    if (m_created)
        DestroyWindow();
}

int CProbeDlg::Create(QWidget* parent)
{
    m_owner = parent ? parent->window() : nullptr;
    // An owner that was already disabled is left out, so that DestroyWindow won't enable a window
    // somebody else had blocked.
    if (m_owner && m_owner->isEnabled()) {
        m_owner->setEnabled(false);
        m_ownerDisabled = 1;
    }
    // The probe window itself stays usable while its owner is disabled. As
    // the owner's transient it stays above it and takes input while a modal
    // owner (the wizard) blocks every other window.
    setParent(nullptr, Qt::Dialog);
    setEnabled(true);
    if (m_owner && m_owner->windowHandle()) {
        // winId forces the native window into being; before that windowHandle may be null.
        winId();
        windowHandle()->setTransientParent(m_owner->windowHandle());
    }
    m_statusLabel->setText(DecodeCoreText(m_statusText));
    show();
    raise();
    activateWindow();
    m_created = true;
    return 1;
}

int CProbeDlg::ShowPort(int portIndex, int baudIndex)
{
    m_portText = "COM" + std::to_string(portIndex + 1);
    m_baudText = baudIndex >= 0 && baudIndex < 16 ? std::to_string(g_baudTable[baudIndex]) : std::string();
    m_portLabel->setText(DecodeCoreText(m_portText));
    m_baudLabel->setText(DecodeCoreText(m_baudText));
    m_statusLabel->setText(DecodeCoreText(m_statusText));
    // The caller's loop keeps the UI thread busy, so repainting and a click on Cancel are handled
    // here, before the flag is returned.
    QApplication::processEvents();
    return m_cancelled;
}

void CProbeDlg::OnCancel() { m_cancelled = 1; }

// Esc and the title bar's close button arrive here; the window stays up until the caller stops and
// destroys it.
void CProbeDlg::reject() { OnCancel(); }

void CProbeDlg::DestroyWindow()
{
    if (m_ownerDisabled && m_owner)
        m_owner->setEnabled(true);
    m_ownerDisabled = 0;
    hide();
    m_created = false;
}
