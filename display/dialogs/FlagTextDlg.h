#pragma once
// "Please enter flag label": the label of a flag set from a chart or a map.
#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CFlagTextDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CFlagTextDlg(QWidget* parent = nullptr);

    // Dialog data exchange: the members to the controls and back.
    void ToControls();
    void FromControls();

    std::string m_prompt;  // e.g. "GPS flag name:"
    std::string m_label;   // at most 80 characters
    int m_nameOnly = 0;    // "Do not add flag attributes (name only)"

    QLineEdit* LabelEdit() const { return m_edit; }
    QCheckBox* NameOnlyBox() const { return m_box; }
    QPushButton* OkButton() const { return m_ok; }

    void accept() override;

private:
    // OK needs a label unless the flag is to carry its attributes.
    void UpdateOk();

    QLabel* m_promptLabel = nullptr;
    QLineEdit* m_edit = nullptr;
    QCheckBox* m_box = nullptr;
    QPushButton* m_ok = nullptr;
};
