#pragma once
// "Survey Routes": the table of a route set in which the operator adds,
// renames, re-states, moves, deletes, sorts, renumbers, loads, saves and
// exports routes, and edits the pens and route-following settings. It works on
// its own copy (routes); the caller copies it in before and takes it back after
// OK. The caller also fills settings (the application's route settings) and
// stores them back after the dialog, whatever the button. UI thread only.
#include "map/RouteDialogContext.h"
#include "map/SurveyLines.h"

#include <QDialog>

#include <functional>
#include <string>

class CColorBtn;
class CLineStyleCombo;
class CMyListCtrl;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CSurveyLinesDlg : public QDialog
{
    Q_OBJECT
public:
    enum { COL_NAME, COL_STATUS, COL_COVERAGE, COL_LON1, COL_LAT1, COL_LON2, COL_LAT2, COLUMNS };

    explicit CSurveyLinesDlg(QWidget* parent = nullptr);

    CSurveyLines routes;
    std::string routeFilePath;
    std::string editedOldName;
    int useMouseButtons45 = 1;
    int hasCrossTrack = 0;
    int initialised = 0;
    int coordinateFormat = 0;
    int scaleAnnotations = 1;
    double annotationSizeM = 10.0;
    int annotationMinPx = 1;
    int annotationMaxPx = 50;
    RouteDialogSettings settings;

    // Runs a dialog this one opens (tests answer it); exec by default.
    std::function<int(QDialog& dialog)> runDialog;
    // File choosers; empty for Cancel. Tests replace them.
    std::function<std::string(const std::string& start, const std::string& filter)> chooseOpenFile;
    std::function<std::string(const std::string& start, const std::string& filter)> chooseSaveFile;

    // The dialog's data exchange: the list and the pen controls to routes
    // (false after a message for a bad value), and back.
    bool SaveData();
    void LoadData();
    void FillRouteList();
    void ReadRouteList();
    void UpdateStyleControls();

    void OnAddRoutes();
    void OnRemoveRoutes();
    void OnRemoveAllRoutes();
    // false when the file could not be written (or the chooser was cancelled).
    bool OnSaveRoutes();
    void ImportRoutes();
    void OnSortRoutes();
    void OnChangeStatus();
    void OnAdvancedSettings();
    void OnExportGpx();
    void OnRaceTrack();
    void OnFormatChange(int format);
    void accept() override;

    // A coordinate as the table shows it in the current format, and back.
    std::string CoordinateText(double value) const;
    double CoordinateValue(const std::string& text) const;

    CMyListCtrl* m_list = nullptr;
    CColorBtn* m_colours[3] = {};
    CLineStyleCombo* m_styles[3] = {};
    QSpinBox* m_widths[3] = {};
    QComboBox* m_format = nullptr;
    QCheckBox* m_scale = nullptr;
    QLineEdit* m_sizeM = nullptr;
    QSpinBox* m_minPx = nullptr;
    QSpinBox* m_maxPx = nullptr;
    QPushButton* m_buttons[10] = {};

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void OnBeginEdit(int row, int column, const QString& text);
    void OnEndEdit(int row, int column, const QString& text, bool cancelled);
    void ClearOtherActiveRows(int row);
    std::vector<int> SelectedRows() const;
    int Run(QDialog& dialog);
    double Factor() const { return settings.feet ? 0.3048 : 1.0; }
    bool m_loading = false;
};
