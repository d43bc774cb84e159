/*
 * Shows the interpolator's settings on six tabbed pages and carries them both ways, and also holds
 * the small yes/no dialog that asks which layback a re-interpolation uses. LoadFrom copies the
 * settings into the pages' members before the sheet is shown, the first show passes them to the
 * controls, accept reads the controls back into the members, and StoreTo writes the members to the
 * interpolator. Cancelling therefore leaves the interpolator untouched as long as the caller runs
 * StoreTo only after an accepted sheet. Lengths are multiplied by the unit factor on the way in
 * and divided by it on the way out.
 */
#include "interpolator/dialogs/InterpolatorCfg.h"

#include "platform/ui/DialogExchange.h"
#include "interpolator/Interpolator.h"
#include "platform/Trace.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

// The pages are members, yet adding them to the tab widget also makes them its children in Qt.
// That is sound because members are destroyed before the QDialog base deletes its children, and a
// destroyed widget takes itself off its parent.
CInterpolatorCfg::CInterpolatorCfg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Interpolator params");
    auto* top = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    // The casts give the braced list one element type; the pages have different classes, so the
    // loop could not deduce it otherwise. The list order is the tab order.
    for (QWidget* page : {static_cast<QWidget*>(&m_mags), static_cast<QWidget*>(&m_trk),
                          static_cast<QWidget*>(&m_utm), static_cast<QWidget*>(&m_grad),
                          static_cast<QWidget*>(&m_positions), static_cast<QWidget*>(&m_net)})
        m_tabs->addTab(page, page->windowTitle());
    top->addWidget(m_tabs);
    AddOkCancelButtons(this, top);
}

// Must run before the first show, because showEvent fills the controls once and later calls would
// change only the members. The factor u turns stored lengths into shown ones and also picks the
// label: 1.0 gives "m", any other value "f".
void CInterpolatorCfg::LoadFrom(const CInterpolator& ip, double u, int hasGradient)
{
    m_hasGradient = hasGradient;
    const std::string unit = u != 1.0 ? "f" : "m";
    m_mags.SetUnitLabel(unit);
    m_trk.SetUnitLabel(unit);
    m_grad.SetUnitLabel(unit);
    m_positions.SetUnitLabel(unit);

    m_mags.m_bEnabled = ip.m_bEnabled;
    // The interpolator stores the whole layback, while the page shows the cable without the tow
    // distance. With a layback of 30, a tow distance of 5 and u = 1, the page gets 25 and 5.
    m_mags.m_dCableOut = (ip.m_dCableLayback - ip.m_dGpsTowDistance) * u;
    m_mags.m_dGpsWinch = ip.m_dGpsTowDistance * u;
    m_mags.m_dTowPointX = ip.m_dTowPointX * u;
    m_mags.m_dTowPointY = ip.m_dTowPointY * u;
    m_mags.m_bUseTowPoint = ip.m_bUseTowPoint;
    m_mags.m_iSpareFlag = ip.m_iSpareFlag;

    m_trk.m_bEnabled = ip.m_bTrkEnabled;
    m_trk.m_iTargets = ip.m_iTrkTargets;
    m_trk.m_bMedian = ip.m_bTrkMedian;
    m_trk.m_iFilterSize = ip.m_iTrkFilterSize;
    m_trk.m_fHydrophoneX = static_cast<float>(ip.m_fHydrophoneX * u);
    m_trk.m_fHydrophoneY = static_cast<float>(ip.m_fHydrophoneY * u);
    m_trk.m_bGyro = ip.m_bTrkGyro;
    m_trk.m_sTargetList = ip.m_sTrkTargetList;

    // The record is kept as a member because StoreTo starts from it again.
    m_utmRecord.centralMeridian = ip.m_dCentralMeridian;
    m_utmRecord.ellipsoid = ip.m_iEllipsoid;
    m_utmRecord.falseEasting = ip.m_dFalseEasting;
    m_utmRecord.falseNorthing = ip.m_dFalseNorthing;
    m_utmRecord.scaleFactor = ip.m_dScaleFactor;
    m_utmRecord.suggestedCm = ip.m_dSuggestedCm;
    m_utm.LoadParams(m_utmRecord);
    m_utm.m_bInternalUtm = ip.m_bInternalUtm;
    m_utm.m_bGeographic = ip.m_bGeographic;

    m_grad.m_bGradient = ip.m_bGradient;
    m_grad.m_iSensor1 = ip.m_iGradSensor1;
    m_grad.m_iSensor2 = ip.m_iGradSensor2;
    m_grad.m_dSeparation = ip.m_dGradSeparation * u;
    m_grad.m_dLag = ip.m_dGradLag * u;

    const int capacity = CInterpolator::POS_CAPACITY;
    m_positions.m_iCapacity = capacity;
    m_positions.m_afAzimuth.assign(capacity, 0.0f);
    m_positions.m_afDistance.assign(capacity, 0.0f);
    m_positions.m_aiType.assign(capacity, 0);
    // The three arrays have the full capacity, zero filled, and only the first m_iCount entries
    // carry points. A longer list is cut to the capacity, so the loop cannot write past the
    // arrays.
    m_positions.m_iCount = std::min<int>(static_cast<int>(ip.m_posPoints.size()), capacity);
    for (int i = 0; i < m_positions.m_iCount; ++i) {
        m_positions.m_afAzimuth[i] = ip.m_posPoints[i].azimuth;
        m_positions.m_afDistance[i] = static_cast<float>(ip.m_posPoints[i].distance * u);
        m_positions.m_aiType[i] = ip.m_posPoints[i].type;
    }
    // The page holds the time unsigned; a negative setting becomes 0 here instead of wrapping to a
    // huge number.
    m_positions.m_uAutoResetSec = static_cast<unsigned>(std::max(0, ip.m_iAutoResetSec));
    m_positions.m_bNoResetWhileLogging = ip.m_bNoResetWhileLogging;

    m_net.m_sHost = ip.m_sNetHost;
    m_net.m_iPort = ip.m_iNetPort;
    m_net.m_bNetEnabled = ip.m_bNetEnabled;
    m_net.m_iMode = ip.m_iNetMode;
    m_net.m_iSerialPort = ip.m_iSerialPort;
    m_net.m_iBaudIndex = ip.m_iSerialBaudIndex;
    m_net.m_iBaud = ip.m_iSerialBaud;
    m_net.m_bSerialOut = ip.m_bSerialOut;
    // Taken once at load time, so the text does not follow a connection that changes while the
    // sheet is open. Modes other than 0 and 1 show "Disconnected" whatever the client's state.
    m_net.m_sStatus = (ip.m_iNetMode == 0 || ip.m_iNetMode == 1) && ip.HasNetworkClient() ? "Connected"
                                                                                          : "Disconnected";
}

// Reverses LoadFrom and needs the same u, otherwise every length would be rescaled. It reads the
// pages' members, not the controls, so accept has to have run first.
void CInterpolatorCfg::StoreTo(CInterpolator& ip, double u) const
{
    ip.m_bEnabled = m_mags.m_bEnabled;
    ip.m_dGpsTowDistance = m_mags.m_dGpsWinch / u;
    // Adds the tow distance back to the cable: 25 and 5 on the page give a stored layback of 30
    // when u = 1.
    ip.m_dCableLayback = (m_mags.m_dCableOut + m_mags.m_dGpsWinch) / u;
    ip.m_dTowPointX = m_mags.m_dTowPointX / u;
    ip.m_dTowPointY = m_mags.m_dTowPointY / u;
    ip.m_bUseTowPoint = m_mags.m_bUseTowPoint;
    ip.m_iSpareFlag = m_mags.m_iSpareFlag;

    ip.m_bTrkEnabled = m_trk.m_bEnabled;
    ip.m_iTrkTargets = m_trk.m_iTargets;
    ip.m_bTrkMedian = m_trk.m_bMedian;
    ip.m_iTrkFilterSize = m_trk.m_iFilterSize;
    ip.m_fHydrophoneX = static_cast<float>(m_trk.m_fHydrophoneX / u);
    ip.m_fHydrophoneY = static_cast<float>(m_trk.m_fHydrophoneY / u);
    ip.m_bTrkGyro = m_trk.m_bGyro;
    ip.m_sTrkTargetList = m_trk.m_sTargetList;
    Trace("Target list %s\n", ip.m_sTrkTargetList.c_str());

    // Works on a copy, since this method is const. A field that the page does not write keeps the
    // value it was loaded with.
    UtmParamRecord record = m_utmRecord;
    m_utm.StoreParams(record);
    ip.m_dCentralMeridian = record.centralMeridian;
    ip.m_iEllipsoid = record.ellipsoid;
    ip.m_dFalseEasting = record.falseEasting;
    ip.m_dFalseNorthing = record.falseNorthing;
    ip.m_dScaleFactor = record.scaleFactor;
    ip.m_dSuggestedCm = record.suggestedCm;
    ip.m_bInternalUtm = m_utm.m_bInternalUtm;
    ip.m_bGeographic = m_utm.m_bGeographic;

    ip.m_bGradient = m_grad.m_bGradient;
    ip.m_iGradSensor1 = m_grad.m_iSensor1;
    ip.m_iGradSensor2 = m_grad.m_iSensor2;
    ip.m_dGradSeparation = m_grad.m_dSeparation / u;
    ip.m_dGradLag = m_grad.m_dLag / u;

    // The list is rebuilt from the page, so its points replace the old ones and are not merged
    // with them.
    ip.m_posPoints.clear();
    for (int i = 0; i < m_positions.m_iCount; ++i) {
        CInterpolator::PosPoint p;
        p.type = m_positions.m_aiType[i];
        p.azimuth = m_positions.m_afAzimuth[i];
        p.distance = static_cast<float>(m_positions.m_afDistance[i] / u);
        ip.m_posPoints.push_back(p);
    }
    // Limits the unsigned value to the largest int before the cast, which could otherwise turn it
    // negative.
    ip.m_iAutoResetSec = static_cast<int>(std::min<unsigned>(m_positions.m_uAutoResetSec, 0x7FFFFFFF));
    ip.m_bNoResetWhileLogging = m_positions.m_bNoResetWhileLogging;

    ip.m_sNetHost = m_net.m_sHost;
    ip.m_iNetPort = m_net.m_iPort;
    ip.m_bNetEnabled = m_net.m_bNetEnabled;
    ip.m_iNetMode = m_net.m_iMode;
    ip.m_iSerialPort = m_net.m_iSerialPort;
    ip.m_iSerialBaudIndex = m_net.m_iBaudIndex;
    ip.m_iSerialBaud = m_net.m_iBaud;
    ip.m_bSerialOut = m_net.m_bSerialOut;
}

void CInterpolatorCfg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Filled on the first show only; a hidden and reshown sheet keeps what the user has typed.
    if (m_initialised)
        return;
    m_initialised = true;
    m_mags.ExchangeToControls();
    m_trk.ExchangeToControls();
    m_utm.OnInitDialog();
    // Uses the flag that LoadFrom stored.
    m_grad.OnInitDialog(m_hasGradient);
    m_positions.ExchangeToControls();
    m_net.ExchangeToControls();
}

// Reads one page after another and stops at the first refusal, leaving the sheet open on that
// page. Pages read before it already hold their new members, which does no harm because the caller
// stores nothing until the sheet is accepted.
void CInterpolatorCfg::accept()
{
    // The pages are read in tab order; a refused value shows its page.
    const auto refuse = [this](QWidget* page) {
        m_tabs->setCurrentWidget(page);
        return;
    };
    if (!m_mags.ExchangeFromControls())
        return refuse(&m_mags);
    if (!m_trk.ExchangeFromControls())
        return refuse(&m_trk);
    if (!m_utm.ExchangeFromControls())
        return refuse(&m_utm);
    if (!m_grad.ExchangeFromControls())
        return refuse(&m_grad);
    if (!m_positions.ExchangeFromControls())
        return refuse(&m_positions);
    if (!m_net.ExchangeFromControls())
        return refuse(&m_net);
    // These run only once all six pages have been read, so a refusal on a later page never comes
    // after them.
    m_grad.OnOK();
    m_net.OnOK();
    QDialog::accept();
}

// --- the re-interpolation choice

CReinterpolationSelectionDlg::CReinterpolationSelectionDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Varnok re-interpolation");
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel("Interpolator log file will be re-created now!", this));
    m_constantRadio = new QRadioButton("Use constant layback distance", this);
    top->addWidget(m_constantRadio);
    m_recordedRadio = new QRadioButton("Use layback values as recorded", this);
    top->addWidget(m_recordedRadio);
    top->addWidget(new QLabel("in Line Number File", this));
    top->addWidget(new QLabel("(or cable counter if available)", this));
    top->addWidget(new QLabel("Would you like to proceed?", this));
    auto* box = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
}

// Sets the buttons on every show from m_bAsRecorded, so the caller sets that member before exec.
void CReinterpolationSelectionDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_recordedRadio->setChecked(m_bAsRecorded != 0);
    m_constantRadio->setChecked(m_bAsRecorded == 0);
}

// Reached through Yes. No goes to reject and leaves m_bAsRecorded as the caller set it.
void CReinterpolationSelectionDlg::accept()
{
    m_bAsRecorded = m_recordedRadio->isChecked() ? 1 : 0;
    QDialog::accept();
}
