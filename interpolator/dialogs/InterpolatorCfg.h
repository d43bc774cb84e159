#pragma once
// The interpolator's property sheet "Interpolator params" and the
// re-interpolation choice. UI thread only.
#include "interpolator/dialogs/InterpolatorPages.h"
#include "map/dialogs/UTMSetupDlg.h"

#include <QDialog>

class CInterpolator;
class QRadioButton;
class QTabWidget;

class CInterpolatorCfg : public QDialog
{
public:
    explicit CInterpolatorCfg(QWidget* parent = nullptr);
    // Takes every page's values; stays open on a refused value.
    void accept() override;

    // The settings into the pages (lengths times the unit factor) and back.
    void LoadFrom(const CInterpolator& ip, double unitFactor, int hasGradient);
    void StoreTo(CInterpolator& ip, double unitFactor) const;

    CMagCalibDlg m_mags;
    CTrackpointCfg m_trk;
    CUTMSetupDlg m_utm;
    CTGCalcPropPage m_grad;
    CAuxPosCfg m_positions;
    CNetCfg m_net;
    UtmParamRecord m_utmRecord;
    QTabWidget* m_tabs = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    int m_hasGradient = 0;
    bool m_initialised = false;
};

// "Varnok re-interpolation": m_bAsRecorded 1 for "Use layback values as recorded".
class CReinterpolationSelectionDlg : public QDialog
{
public:
    explicit CReinterpolationSelectionDlg(QWidget* parent = nullptr);
    void accept() override;

    int m_bAsRecorded = 1;
    QRadioButton* m_constantRadio = nullptr;
    QRadioButton* m_recordedRadio = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};
