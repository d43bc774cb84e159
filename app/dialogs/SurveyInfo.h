#pragma once
// "Survey information": who surveys what, written once to the survey's ".lbl" file.
#include <QDialog>

#include <string>

class QCheckBox;
class QLineEdit;

class CSurveyInfo : public QDialog
{
    Q_OBJECT
public:
    explicit CSurveyInfo(QWidget* parent = nullptr);

    void ToControls();
    void FromControls();
    // Enables the fields of the checked kinds.
    void UpdateControls();
    // OK only with every needed field filled in (otherwise the message) and
    // the label file of m_surveyPath written: one that cannot be written is
    // told and the form stays open with its fields.
    void accept() override;
    // Survey path + ".lbl", replaced only by a whole file (the operator is
    // told when it cannot be, and the result is false); nothing without a path.
    bool WriteLabelFile(const std::string& surveyPath) const;
    // The file's text (line feeds become CR LF on disk).
    std::string FormatLabelText() const;

    std::string m_antennaConfiguration;
    double m_arrayHeight = 0;
    int m_em61 = 0;
    int m_magnetometer = 1;
    std::string m_arrayConfiguration;
    std::string m_filterSetting;
    double m_magSamplingRate = 0;
    double m_em61SamplingRate = 0;
    std::string m_missionName;
    std::string m_operator;
    std::string m_siteName;
    std::string m_surveyName;
    // The new survey whose label file OK writes; none without it.
    std::string m_surveyPath;

    QLineEdit* Field(const char* name) const;
    QCheckBox* GetMagnetometerCheck() const { return m_magCheck; }
    QCheckBox* GetEm61Check() const { return m_em61Check; }

private:
    QCheckBox* m_magCheck;
    QCheckBox* m_em61Check;
};
