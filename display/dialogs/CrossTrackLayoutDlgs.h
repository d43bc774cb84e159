#pragma once
// The cross-track window's layout dialogs: a description for a layout to save,
// and the choice among the layouts installed with the program.
#include <QDialog>

#include <string>
#include <vector>

class QDialogButtonBox;
class QLineEdit;
class QListWidget;

class CCrossTrackLayoutNameDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CCrossTrackLayoutNameDlg(QWidget* parent = nullptr);
    void accept() override;

    std::string m_description;
    QLineEdit* m_edit;
    QDialogButtonBox* m_buttons;
};

// One installed layout: its file and its description (the file's first line).
struct CrossTrackLayoutEntry
{
    std::string path;
    std::string description;
};

// The "*.crosstracklayout" files of a folder in name order; files that cannot
// be opened are left out.
std::vector<CrossTrackLayoutEntry> ListCrossTrackLayouts(const std::string& folder);

class CCrossTrackLayoutsDlg : public QDialog
{
    Q_OBJECT
public:
    // Lists the layouts of `folder` (the program's "crosstrack" folder when empty).
    explicit CCrossTrackLayoutsDlg(QWidget* parent = nullptr, const std::string& folder = {});
    void accept() override;

    std::string m_selectedPath;
    std::vector<CrossTrackLayoutEntry> m_entries;
    QListWidget* m_list;
    QDialogButtonBox* m_buttons;
};
