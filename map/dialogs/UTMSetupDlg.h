#pragma once
// The "UTM" page: ellipsoid and Transverse Mercator parameters, shown in the
// interpolator's sheet. Works on a parameter record of its own that the owner
// loads before showing it and stores after OK. UI thread only.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

struct UtmParamRecord
{
    double centralMeridian = 0;
    int ellipsoid = 0;
    double falseEasting = 0;
    double falseNorthing = 0;
    double scaleFactor = 0.9996;
    double suggestedCm = 999999.0; // none above 180
};

class CUTMSetupDlg : public QWidget
{
public:
    explicit CUTMSetupDlg(QWidget* parent = nullptr);

    void LoadParams(const UtmParamRecord& record);
    // Also writes the user-defined axis pair into the program's ellipsoid table.
    void StoreParams(UtmParamRecord& record) const;

    // The page's initialisation: offers the suggested meridian, then fills the controls.
    void OnInitDialog();
    // false after telling the user about a bad value.
    bool ExchangeFromControls();
    void ExchangeToControls();
    void OnEllipsoidChanged();
    void ApplyEnabling();

    int m_iEllipsoid = 0;
    double m_dA = 0;
    double m_dInvF = 0;
    double m_dCentralMeridian = 0;
    double m_dScale = 0.9996;
    double m_dNorthing = 0;
    double m_dEasting = 0;
    int m_bInternalUtm = 1;
    int m_bGeographic = 0;
    double m_dUserA = 0;
    double m_dUserInvF = 0;
    double m_dSuggestedCm = 999999.0;

    QComboBox* m_ellipsoidCombo = nullptr;
    QLineEdit* m_aEdit = nullptr;
    QLineEdit* m_invfEdit = nullptr;
    QLineEdit* m_cmEdit = nullptr;
    QLineEdit* m_scaleEdit = nullptr;
    QLineEdit* m_northingEdit = nullptr;
    QLineEdit* m_eastingEdit = nullptr;
    QCheckBox* m_internalCheck = nullptr;
    QCheckBox* m_geographicCheck = nullptr;
    QLabel* m_southNote = nullptr;

private:
    void ShowEllipsoid();
};
