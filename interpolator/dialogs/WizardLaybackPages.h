#pragma once
// The layback pages of the survey wizard and the "Interpolator Wizard" sheet
// that shows them on their own: the array geometry page followed by the full
// layback page, or the simple layback page alone. Lengths are in the survey's
// unit. UI thread only.
#include <QDialog>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

// "Interpolator Setup": longitudinal (1) or transverse (0) array, sensor order.
class CWizardIntPage : public QWidget
{
public:
    explicit CWizardIntPage(QWidget* parent = nullptr);
    void OnSetActive();
    void ExchangeFromControls();
    void ShowPictures();

    int m_bLongitudinal = 1;
    int m_bFirstPage = 0;
    int m_bReverse = 0;

    QRadioButton* m_longitudinalRadio = nullptr;
    QRadioButton* m_transverseRadio = nullptr;
    QCheckBox* m_reverseCheck = nullptr;
    QLabel* m_longitudinalPicture = nullptr;
    QLabel* m_transversePicture = nullptr;
};

// "Layback parameters" for an array of two sensors.
class CWizardOffsetsPage : public QWidget
{
public:
    explicit CWizardOffsetsPage(QWidget* parent = nullptr);
    // geometry from the array page of the same sheet.
    void OnSetActive(int longitudinal, int reverse);
    // false after telling the user about a bad value.
    bool ExchangeFromControls();

    int m_bLastPage = 0;
    int m_bUnits = 0;
    double m_dA = 0, m_dB = 0, m_dC = 0, m_dC1 = 0, m_dC2 = 0, m_dD = 0, m_dCentralMeridian = 0;
    int m_bDrawFish = 0;

    QLineEdit* m_aEdit = nullptr;
    QLineEdit* m_bEdit = nullptr;
    QLineEdit* m_cEdit = nullptr;
    QLineEdit* m_c1Edit = nullptr;
    QLineEdit* m_c2Edit = nullptr;
    QLineEdit* m_dEdit = nullptr;
    QLineEdit* m_cmEdit = nullptr;
    QCheckBox* m_drawFishCheck = nullptr;
    QLabel* m_drawFishLabel = nullptr;
    QLabel* m_picture = nullptr;
    // beside A, B, D, C, C1, C2
    QLabel* m_units[6] = {};
    QLabel* m_cLabel = nullptr;
    QLabel* m_c1Label = nullptr;
    QLabel* m_c2Label = nullptr;
};

// "Layback parameters" for a single sensor.
class CWizardSimpleOffsetPage : public QWidget
{
public:
    explicit CWizardSimpleOffsetPage(QWidget* parent = nullptr);
    void OnSetActive();
    bool ExchangeFromControls();

    int m_bLastPage = 0;
    int m_bUnits = 0;
    double m_dCentralMeridian = 0, m_dA = 0, m_dLayback = 0, m_dD = 0;
    int m_bDrawFish = 0;

    QLineEdit* m_aEdit = nullptr;
    QLineEdit* m_laybackEdit = nullptr;
    QLineEdit* m_dEdit = nullptr;
    QLineEdit* m_cmEdit = nullptr;
    QCheckBox* m_drawFishCheck = nullptr;
    QLabel* m_drawFishLabel = nullptr;
    QLabel* m_units[3] = {};
};

class CInterpolatorWizard : public QDialog
{
public:
    // full: the array page and the full layback page; else the simple page alone.
    CInterpolatorWizard(bool full, int units, QWidget* parent = nullptr);
    void OnNext();
    void OnBack();
    void OnFinish();
    int GetCurrentPage() const;

    bool m_full;
    CWizardIntPage m_intPage;
    CWizardOffsetsPage m_offsetsPage;
    CWizardSimpleOffsetPage m_simplePage;
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_backButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    QPushButton* m_finishButton = nullptr;
    QPushButton* m_cancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Activate(int page);
    bool m_started = false;
};
