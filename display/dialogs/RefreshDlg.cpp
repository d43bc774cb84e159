/*
 * Holds two small dialogs that pass their values through public members. The first picks upper
 * limits for two refresh rates as indexes into a shared list, and takes them from the controls
 * only when accepted. The second shows a warning with a box to silence it, and takes the box's
 * state however it is closed. After setting members, the caller must call ToControls for them to
 * show.
 */
#include "RefreshDlg.h"

#include "platform/ui/DialogExchange.h"
#include "platform/ui/StringDecode.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
const QStringList kRates = {"Not limited", "200Hz", "100Hz", "50Hz", "25Hz", "10Hz", "1Hz"};
// Turns an index outside kRates into 0, "Not limited", so a bad stored value still selects an
// entry.
int ClampRate(int index) { return index >= 0 && index < kRates.size() ? index : 0; }
} // namespace

CRefreshDlg::CRefreshDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Display refresh rate"));
    auto* display = new QGroupBox(tr("Maximum display refresh reate"));
    auto* dg = new QGridLayout(display);
    dg->addWidget(new QLabel(tr("limits all graphical device displays")), 0, 0, 1, 2);
    dg->addWidget(new QLabel(tr("Maximum display rate:")), 1, 0);
    m_display = new QComboBox;
    m_display->addItems(kRates);
    dg->addWidget(m_display, 1, 1);
    auto* interpolator = new QGroupBox(tr("Maximum INTERPOLATOR refresh rate:"));
    auto* ig = new QGridLayout(interpolator);
    ig->addWidget(new QLabel(tr("(set to low value if INTERPOLATOR not used)")), 0, 0, 1, 2);
    ig->addWidget(new QLabel(tr("Interpolator max. rate:")), 1, 0);
    m_interpolator = new QComboBox;
    m_interpolator->addItems(kRates);
    ig->addWidget(m_interpolator, 1, 1);
    auto* defaults = new QPushButton(tr("Set defaults"));
    defaults->setAutoDefault(false);
    connect(defaults, &QPushButton::clicked, this, [this] {
        // Index 2 is "100Hz" and index 0 is "Not limited". Only the lists change here; the members
        // follow on OK.
        m_display->setCurrentIndex(2);
        m_interpolator->setCurrentIndex(0);
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(display);
    layout->addWidget(interpolator);
    layout->addWidget(defaults, 0, Qt::AlignLeft);
    AddOkCancelButtons(this, layout);
    ToControls();
}

void CRefreshDlg::ToControls()
{
    m_display->setCurrentIndex(ClampRate(m_displayRate));
    m_interpolator->setCurrentIndex(ClampRate(m_interpolatorRate));
}

void CRefreshDlg::FromControls()
{
    m_displayRate = m_display->currentIndex();
    m_interpolatorRate = m_interpolator->currentIndex();
}

// Accept and reject both end in done, so the result has to be tested to let Cancel keep the old
// rates.
void CRefreshDlg::done(int result)
{
    if (result == Accepted)
        FromControls();
    QDialog::done(result);
}

CWarningOnceDlg::CWarningOnceDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Varnok warning"));
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    m_text = new QLabel;
    m_box = new QCheckBox(tr("Do not show this message again"));
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(m_text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_box);
    AddOkCancelButtons(this, layout);
}

void CWarningOnceDlg::ToControls()
{
    m_text->setText(DecodeCoreText(m_message));
    m_box->setChecked(m_doNotShow != 0);
}

// The tick is stored for Cancel as well as OK, so the user can refuse the action and still silence
// the message.
void CWarningOnceDlg::done(int result)
{
    m_doNotShow = m_box->isChecked() ? 1 : 0;
    QDialog::done(result);
}
