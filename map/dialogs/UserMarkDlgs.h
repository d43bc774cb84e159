#pragma once
// "Add mark" (a cross-shaped plan mark) and "Add point to the survey area".
// The caller sets the members, runs the dialog and reads them after OK.
// UI thread only.
#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CAddUserMarkDlg : public QDialog
{
public:
    explicit CAddUserMarkDlg(QWidget* parent = nullptr);

    double startLat = 0.0;
    double startLon = 0.0;
    double markSize = 10.0;
    std::string annotation;
    std::string unitLabel;
    std::string latitudeText;
    std::string longitudeText;

    void OnInitDialog();
    void OnMarkFromFlag();
    void accept() override;

    QLineEdit *m_lat, *m_lon, *m_size, *m_annotation;
    QLabel* m_unit;
    QPushButton* m_fromFlag;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_initialised = false;
};

class CCreateAreaPointDlg : public QDialog
{
public:
    explicit CCreateAreaPointDlg(QWidget* parent = nullptr);

    double point[2] = {0.0, 0.0}; // latitude, longitude
    int coordinateFormat = -1;
    std::string latitudeText;
    std::string longitudeText;
    std::string pointName;

    void OnInitDialog();
    void OnAreaFormatChange();
    void OnAreaPointFromFlag();
    void accept() override;

    // Text of a value in a format (0 decimal, 1 degrees and minutes, 2 with seconds), and back.
    static std::string FormatPoint(double value, int format);
    static double ParsePoint(const std::string& text, int format);

    QLineEdit *m_lat, *m_lon, *m_name;
    QComboBox* m_format;
    QPushButton* m_fromFlag;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void WriteTexts();
    bool m_initialised = false;
    int m_shownFormat = 0;
};
