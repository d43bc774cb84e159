#pragma once
// "Create or import map data": the operator collects plan elements (marks,
// lines, GIS, PLY and shape files), a survey area and a clip region, writes
// them as the plan file, saves and loads them as element tables and exports
// the lines as GPX routes. UI thread only.
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class CmapImport : public QDialog
{
public:
    explicit CmapImport(QWidget* parent = nullptr);

    int mapFileCreated = 0;
    int tableModified = 0;
    std::vector<double> areaPoints; // longitude, latitude per point
    std::vector<std::string> areaNames;
    double unitFactor = 1.0;
    double clipNorth = 0, clipSouth = 0, clipWest = 0, clipEast = 0;
    std::string mapFilePath = "C:\\varnok.map";
    int appendToFile = 0;
    int dontClip = 0;
    int polygonsToLines = 0;

    // Seams the tests answer: a sub-dialog run modally, the file choosers
    // (empty when cancelled; filterIndex in and out, from 1).
    std::function<int(QDialog& dialog)> runDialog;
    std::function<std::vector<std::string>(const std::string& start, const std::string& filter, int& filterIndex)>
        chooseOpenFiles;
    std::function<std::string(const std::string& start, bool confirmOverwrite)> chooseSaveFile;
    std::function<std::string()> chooseOpenFile;

    std::vector<std::string> Elements() const;
    void SetElements(const std::vector<std::string>& elements);
    void OnInitDialog();
    void UpdateCreateButton();
    void ApplyClipEnabling();
    void DataToControls();
    bool ControlsToData();

    void OnAddUserMark();
    void OnAddUserLines();
    void OnAddSurveyArea();
    void OnRemoveElement();
    void OnImportFile();
    void OnEditElement();
    void OnRemoveAllElements();
    void SaveElementTable();
    void LoadElementTable();
    void OnDontClip();
    void OnClipNorthEastFromFlag();
    void OnClipSouthWestFromFlag();
    void OnChangeOutputFile();
    void OnOK();
    void OnExportLinesGpx();
    void OnCancel();
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

    QListWidget* m_list = nullptr;
    QLineEdit *m_north = nullptr, *m_south = nullptr, *m_west = nullptr, *m_east = nullptr, *m_file = nullptr;
    QCheckBox *m_dontClip = nullptr, *m_append = nullptr, *m_toLines = nullptr;
    QPushButton *m_create = nullptr, *m_neFlag = nullptr, *m_swFlag = nullptr;
    QPushButton* Button(const char* caption) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::string UnitLabel() const { return unitFactor != 1.0 ? "f:" : "m:"; }
    bool m_initialised = false;
};

// Keeps the importer's kinds: filter entries 2 and 3 of the import list.
std::string ImportElementFor(const std::string& path, int filterIndex, int gisLoaded);
