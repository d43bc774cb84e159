#pragma once
// The survey area's points (dialog 308) and the automatic-logging switch
// (dialog 311), both run by the map. UI thread only.
#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QTreeWidget;

class CSurveyAreaDlg : public QDialog
{
public:
    static constexpr int IDD = 308;
    explicit CSurveyAreaDlg(QWidget* parent = nullptr);
    int DoModal();
    void FillList();
    // The coordinate text by m_format: 0 decimal, 1 degrees and minutes, 2 with seconds.
    std::string FormatByMode(double value) const;
    void OnAdd();
    void OnRemove();
    void OnEdit();

    // The point dialog of the map; IDOK with the edited values.
    virtual int RunPointDialog(double& lon, double& lat, std::string& name);

    int m_format = 0;
    std::vector<double> m_points; // longitude, latitude per point
    std::vector<std::string> m_names;

    QTreeWidget* m_list = nullptr;
    QComboBox* m_formatBox = nullptr;

private:
    int SelectedRow() const;
};

class CStartAutoLoggingDlg : public QDialog
{
public:
    static constexpr int IDD = 311;
    explicit CStartAutoLoggingDlg(QWidget* parent = nullptr);
    int DoModal();
    void DoDataExchange(bool save);
    void accept() override;
    void OnEnabledClicked();
    void OnSourceChanged();

    int m_interpolatorRunning = 0;
    int m_source = 0; // 0 GPS, 1 fish position
    int m_enabled = 0;
    int m_resetInterpolator = 0;

    QCheckBox* m_enabledBox = nullptr;
    QComboBox* m_positions = nullptr;
    QCheckBox* m_resetBox = nullptr;
};
