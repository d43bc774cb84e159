#pragma once
// "Configure printer page": the page-wide settings of the edited page (time
// window end and length, time grid, survey line, page number, colours, line
// widths, logo, margins, minimum slot width); and "Page layout name".
// UI thread only.
#include "platform/ui/LineStyleCombo.h"
#include "printlib/controls/ColorBtn.h"

#include <QDialog>
#include <ctime>
#include <string>
#include <vector>

class CMagPage;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QTimeEdit;

class CPageLayoutNameDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CPageLayoutNameDlg(QWidget* parent = nullptr);
    static constexpr int MAX_CHARS = 79;
    std::string m_name;
    int exec() override;
    void accept() override;
    QLineEdit* m_edit = nullptr;
};

class CConfigurePageDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CConfigurePageDlg(QWidget* parent = nullptr);

    // The members the dialog exchanges with its controls.
    std::vector<std::string> m_lines;
    std::string m_layoutName;
    double m_bottomMargin = 0; // cm
    int m_drawLogo = 0;
    double m_leftMargin = 0;
    double m_rightMargin = 0;
    double m_timeGrid = 0; // s
    double m_duration = 0; // min
    double m_topMargin = 0;
    int m_gridLineStyle = -1;
    double m_minSlotWidth = 0; // cm
    std::time_t m_endDate = 0;
    std::time_t m_endTime = 0;
    int m_selectedLine = 0;
    unsigned m_pageNumber = 0;
    double m_lineWidth = 0; // mm
    int m_uniformPens = 0;
    double m_uniformWidth = 0;
    ostrix::Rgb m_outlineColour = 0, m_textColour = 0, m_gridColour = 0;

    // Members from the page (and its interface array's lines), and back.
    void FillFromPage(const CMagPage& page);
    void WriteToPage(CMagPage& page) const;

    // Dialog data exchange: false (after the message, with the field focused)
    // when a value is refused.
    bool ReadFields();
    void ShowFields();
    // Fills the controls from the members; exec() does it on its own.
    void Start();
    int exec() override;
    void accept() override;

    void OnUniformPens();
    void OnGridColour();
    void OnLayoutName();
    void OnAtStart();
    void OnAtEnd();

    QLineEdit *m_bottomEdit = nullptr, *m_leftEdit = nullptr, *m_rightEdit = nullptr, *m_topEdit = nullptr;
    QLineEdit *m_gridEdit = nullptr, *m_durationEdit = nullptr, *m_minSlotEdit = nullptr;
    QLineEdit *m_pageNumberEdit = nullptr, *m_lineWidthEdit = nullptr, *m_uniformWidthEdit = nullptr;
    QCheckBox *m_logoCheck = nullptr, *m_uniformCheck = nullptr;
    QComboBox* m_linesList = nullptr;
    CLineStyleCombo* m_gridStyleList = nullptr;
    ostrix::CColorBtn *m_outlineBtn = nullptr, *m_textBtn = nullptr, *m_gridBtn = nullptr;
    QDateEdit* m_datePicker = nullptr;
    QTimeEdit* m_timePicker = nullptr;
    class QPushButton *m_layoutNameBtn = nullptr, *m_atStartBtn = nullptr, *m_atEndBtn = nullptr;

private:
    // Reads "START:"/"STOP:" of the selected entry; false when it does not parse.
    bool EntryTime(const char* marker, std::time_t* value) const;
    // "At the start" (the page ends a page length into the line) or "At the end".
    void MoveEndToSelectedLine(bool atStart);
    bool m_started = false;
};

// The view's "Configure Page...": 1 when OK wrote the dialog into the page
// (the caller re-captions and redraws), 0 on Cancel.
int ConfigurePageCommand(QWidget* parent, CMagPage& page);
