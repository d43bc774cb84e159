#pragma once
// Settings of a GPX route export: point separation (in the program's units), file,
// and direction alternation. The caller fills the members from the settings, runs
// the dialog and, after OK, stores them back and exports. UI thread only.
#include <QDialog>

#include <functional>
#include <string>

struct RouteDialogSettings;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CGPXExportDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CGPXExportDlg(QWidget* parent = nullptr);

    double pointSeparation = 100.0;
    std::string gpxFilePath;
    std::string unitLabel = "m";
    int alternateDirection = 1;
    int routesPerDirection = 1;

    // Asks for the file to write, starting at the given path; empty when cancelled.
    // Tests replace it.
    std::function<std::string(const std::string& current)> chooseFile;

    // The members from the route settings' "GPX export" values (the unit label
    // from their length unit), and back after OK.
    void SetFrom(const RouteDialogSettings& settings);
    void StoreInto(RouteDialogSettings& settings) const;

    // Members to controls, and controls to members (false, with a message, when a
    // value is out of range).
    void DataToControls();
    bool ControlsToData();

    QLineEdit* SeparationEdit() const { return m_separation; }
    QLineEdit* FileEdit() const { return m_file; }
    QLabel* UnitLabel() const { return m_unit; }
    QCheckBox* AlternateCheck() const { return m_alternate; }
    QSpinBox* CountSpin() const { return m_count; }
    QPushButton* BrowseButton() const { return m_browse; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateCountControls();
    void OnBrowse();

    QLineEdit* m_separation = nullptr;
    QLineEdit* m_file = nullptr;
    QLabel* m_unit = nullptr;
    QCheckBox* m_alternate = nullptr;
    QSpinBox* m_count = nullptr;
    QPushButton* m_browse = nullptr;
};
