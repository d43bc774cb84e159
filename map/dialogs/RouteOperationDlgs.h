/*
 * Declares dialogs that share one pattern: public members carry the values in and out, and the m_
 * pointers are the Qt controls, created in the constructor and owned through their Qt parents.
 * showEvent moves the members into the controls and accept moves them back, so a member changed
 * while the dialog is open does not show and is overwritten on OK.
 */
#pragma once
// The dialogs of the bulk route operations: the chooser, shifts along and
// across, fixed shifts east and north, length changes, trimming at two points,
// sorting and race-track renumbering. They only collect values; the routes
// dialog converts and applies them. UI thread only.
#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

class CRouteTransformsDlg : public QDialog
{
    Q_OBJECT
public:
    // Equal to the index in m_ops; the two must be changed together.
    enum { OP_STATUS = 0, OP_RELATIVE = 1, OP_ABSOLUTE = 2, OP_LENGTH = 3, OP_TRIM = 4 };
    explicit CRouteTransformsDlg(QWidget* parent = nullptr);
    int operation = 0;
    int saveBefore = 1;
    void accept() override;
    QRadioButton* m_ops[5];
    QCheckBox* m_save;

protected:
    void showEvent(QShowEvent* event) override;
};

class CRouteRelTranslateDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CRouteRelTranslateDlg(QWidget* parent = nullptr);
    // Nonzero shows "f:" and zero "m:"; along and across are in that unit.
    int feet = 0;
    int direction = 0;
    double along = 0.0;
    double across = 0.0;
    void accept() override;
    QComboBox* m_direction;
    QLineEdit *m_along, *m_across;
    QLabel *m_unit1, *m_unit2;

protected:
    void showEvent(QShowEvent* event) override;
};

class CRouteAbsTranslateDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CRouteAbsTranslateDlg(QWidget* parent = nullptr);
    int feet = 0;
    double east = 0.0;
    double north = 0.0;
    void accept() override;
    QLineEdit *m_east, *m_north;
    QLabel *m_unit1, *m_unit2;

protected:
    void showEvent(QShowEvent* event) override;
};

class CRouteLengthDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CRouteLengthDlg(QWidget* parent = nullptr);
    int feet = 0;
    // 0 to 3 name one end in the order north, east, south, west; 4 means both.
    int endChoice = 0;
    double amount = 0.0;
    void accept() override;
    QComboBox* m_end;
    QLineEdit* m_amount;
    QLabel* m_unit;

protected:
    void showEvent(QShowEvent* event) override;
};

class CRouteTrimDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CRouteTrimDlg(QWidget* parent = nullptr);
    // Results only: accept fills them by parsing the texts below, and showEvent does not read
    // them.
    double firstLat = 0.0, secondLat = 0.0, firstLon = 0.0, secondLon = 0.0;
    std::string firstLonText, firstLatText, secondLonText, secondLatText;
    // 0 trims on the left, 1 on the right; other values show as left.
    int side = 0;
    void accept() override;
    // "Add from flags..." of the first (0) or second (1) point.
    void OnFromFlag(int point);
    QLineEdit *m_firstLon, *m_firstLat, *m_secondLon, *m_secondLat;
    QComboBox* m_side;

protected:
    void showEvent(QShowEvent* event) override;
};

class CSortSurveyRoutes : public QDialog
{
    Q_OBJECT
public:
    explicit CSortSurveyRoutes(QWidget* parent = nullptr);
    int inversePerpendicular = 0;
    int inverseParallel = 0;
    std::string prefix;
    // Index into routeNames, which must be filled before showing; -1 after OK if the list was
    // empty.
    int baseIndex = 0;
    std::vector<std::string> routeNames;
    // Set by accept from the chosen entry; a value passed in is not used.
    std::string baseName;
    int addTo = 0;
    void accept() override;
    QCheckBox *m_inversePerpendicular, *m_inverseParallel;
    QLineEdit *m_prefix, *m_addTo;
    QComboBox* m_base;

protected:
    void showEvent(QShowEvent* event) override;
};

class CRaceTrackDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CRaceTrackDlg(QWidget* parent = nullptr);
    // OK accepts 2 to 100000, so the starting 0 has to be replaced.
    int skip = 0;
    std::string prefix;
    void accept() override;
    QLineEdit *m_skip, *m_prefix;
    QSpinBox* m_spin;

protected:
    void showEvent(QShowEvent* event) override;
};
