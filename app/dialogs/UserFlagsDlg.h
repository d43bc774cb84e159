#pragma once
// The user-flags dialogs: the flag list "User Flags" (on its own copy of the
// flags), the "Append Flags" question and the "Edit flag" editor. UI thread only.
#include "app/survey/UserFlags.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTableWidget;

class CAppendInputFlagsDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CAppendInputFlagsDlg(QWidget* parent = nullptr);
    void ToControls();

    int m_append = 1;
    QRadioButton* AppendButton() const { return m_appendButton; }
    QRadioButton* ReplaceButton() const { return m_replaceButton; }

private:
    QRadioButton* m_appendButton = nullptr;
    QRadioButton* m_replaceButton = nullptr;
};

class CEditOneFlag : public QDialog
{
    Q_OBJECT

public:
    explicit CEditOneFlag(QWidget* parent = nullptr);
    void ToControls();
    void FromControls();
    void accept() override;

    std::string m_name;
    std::string m_longitude;
    std::string m_latitude;
    QLineEdit* NameEdit() const { return m_nameEdit; }
    QLineEdit* LongitudeEdit() const { return m_lonEdit; }
    QLineEdit* LatitudeEdit() const { return m_latEdit; }

private:
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_lonEdit = nullptr;
    QLineEdit* m_latEdit = nullptr;
};

class CUserFlagsDlg : public QDialog, public CUserFlags
{
    Q_OBJECT

public:
    explicit CUserFlagsDlg(QWidget* parent = nullptr);

    // "FISH" for 1, "MAP" for 2, "GPS" otherwise.
    void GetKindText(std::string& text, int kind) const override;
    std::string FormatByMode(double value) const;
    double ParseByMode(const std::string& text) const;

    // Shows the members and fills the list; call before showing the dialog.
    void InitDialog();
    void FillList();

    // The buttons.
    void OnSave();
    void OnLoad();
    void OnRemove();
    void OnRemoveAll();
    void OnEdit();
    void OnColour();
    void OnExport();
    void OnFlagFont();
    void OnFormatChanged();
    void accept() override;

    int m_flagColour = 0;
    double m_chosenLongitude = 0.0;
    double m_chosenLatitude = 0.0;
    std::string m_chosenName;
    int m_chosen = 0; // a row was selected when OK was pressed
    int m_surveyClosing = 0;
    int m_appendMode = 0;
    int m_autosaveMode = 0;
    int m_rememberPaths = 0;
    std::string m_fileName;
    int m_format = 0;
    int m_plotFlagId = 0;

    QTableWidget* List() const { return m_list; }
    QComboBox* FormatBox() const { return m_formatBox; }
    QLineEdit* FileNameEdit() const { return m_fileEdit; }

protected:
    // The system's choosers and the sub-dialogs; tests answer them.
    // filterIndex: 0 text table, 1 point file, 2 all files.
    virtual bool ChooseSavePath(std::string& path, bool exporting, int& filterIndex);
    virtual bool ChooseOpenPath(std::string& path);
    virtual bool ChooseColour(int& colour);
    virtual bool ChooseFont(FlagLabelFont& font);
    // IDOK with the choice in append, or IDCANCEL.
    virtual int AskAppend(int& append);
    // IDOK with the edited texts, or IDCANCEL.
    virtual int EditFlagTexts(std::string& name, std::string& longitude, std::string& latitude);

private:
    void FromControls();
    void ShowColour();
    void OnNameEdited(int row, int column);

    QTableWidget* m_list = nullptr;
    QLabel* m_colourBox = nullptr;
    QLineEdit* m_fileEdit = nullptr;
    QComboBox* m_formatBox = nullptr;
    QCheckBox* m_plotBox = nullptr;
    bool m_filling = false;
};

// The "&User flags..." command: the dialog on a copy of the application's flags
// and flag settings, taken back on OK (then the flags' print interface is
// refreshed). closing: the survey is being closed. IDOK or IDCANCEL.
int RunUserFlagsCommand(int closing);
// The flag list for another dialog picking a position: 1 with the chosen flag's
// coordinates and name and the coordinate format, else 0.
int EditUserFlag(double* longitude, double* latitude, std::string* name, int* format);
// Runs the "&User flags..." command when the library hands back a flag list.
void ListFlagsCallback(void* flags);
