/*
 * Lets the user edit the interpolator's output settings. The field dialog and the GGA dialog carry
 * their values as public members next to pointers to their controls, so a caller can pass values
 * in and out without touching a widget. CInterpolatorOutputDlg holds the settings as a whole and
 * has a virtual Run function for each of the other two.
 */
#pragma once
// The interpolator's external output: "Configure interpolator output", the
// field dialog and the GGA dialog it opens. UI thread only.
#include "interpolator/InterpolatorProtocol.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

// There is no Q_OBJECT here, so the string form SLOT() cannot find these methods. Connect them by
// function pointer or lambda.
class CInterpolatorFieldDlg : public QDialog
{
public:
    explicit CInterpolatorFieldDlg(QWidget* parent = nullptr);
    void accept() override;
    void ApplyEnabling();

    std::string m_sInternalName;
    std::string m_sOutputName;
    int m_iFormat = 0;
    int m_iDecimals = 7;

    QLabel* m_internalText = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QComboBox* m_formatCombo = nullptr;
    QSpinBox* m_digitsSpin = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_filled = false;
};

class CInterpolatorGGADlg : public QDialog
{
public:
    // The field names are needed at construction; the other values are public members with
    // defaults that can be set afterwards.
    CInterpolatorGGADlg(const std::vector<std::string>& fieldNames, QWidget* parent = nullptr);
    void accept() override;
    void ApplyEnabling();

    int m_bEnabled = 0;
    int m_iLatField = -1;
    int m_iLonField = -1;
    std::string m_sTalker;

    QCheckBox* m_enableCheck = nullptr;
    QComboBox* m_latCombo = nullptr;
    QComboBox* m_lonCombo = nullptr;
    QLineEdit* m_talkerEdit = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_filled = false;
};

class CInterpolatorOutputDlg : public QDialog
{
public:
    explicit CInterpolatorOutputDlg(QWidget* parent = nullptr);
    void accept() override;

    void OnAdd();
    void OnEdit();
    void OnRemove();
    void OnConfigureGga();
    void OnSaveProtocol();
    void UpdateButtons();
    // The nested dialogs; tests replace them. true on OK.
    virtual bool RunFieldDialog(CInterpolatorFieldDlg& dlg);
    // The dialog comes by reference, so an override can set its members and return true without
    // opening a window.
    virtual bool RunGgaDialog(CInterpolatorGGADlg& dlg);

    // Held by value, so the dialog edits its own instance.
    InterpolatorOutputSettings m_settings;

    QListWidget* m_availableList = nullptr;
    QListWidget* m_selectedList = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QCheckBox* m_namesCheck = nullptr;
    QCheckBox* m_checksumCheck = nullptr;
    QComboBox* m_modeCombo = nullptr;
    QComboBox* m_separatorCombo = nullptr;
    QLineEdit* m_prefixEdit = nullptr;
    QLineEdit* m_postfixEdit = nullptr;
    QLineEdit* m_decimationEdit = nullptr;
    QSpinBox* m_decimationSpin = nullptr;
    QPushButton* m_ggaButton = nullptr;
    QPushButton* m_protocolButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillSelectedList();
    // The controls into m_settings; false after telling the user about a bad value.
    bool ExchangeFromControls();
    bool m_filled = false;
};
