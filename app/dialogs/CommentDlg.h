#pragma once
// "Write comment": a free comment stamped with the time and the current
// position, appended to the survey's comment file.
#include <QDialog>

#include <string>

class QLineEdit;
class QPlainTextEdit;

// The comment's bytes as the text file receives them (line feeds become CR LF
// on the way to disk; a comment's own CR LF counts as one line feed).
std::string FormatComment(const std::string& timeText, int geographic, const double* positions,
                          const std::string& comment);
// Appends in text mode; false when the file cannot be opened.
bool AppendCommentFile(const std::string& fileName, const std::string& text);

class CCommentDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CCommentDlg(QWidget* parent = nullptr);

    // The start steps: time and positions from the interpolator, else from
    // the GPS device. False when the dialog must end at once.
    bool Prepare();
    void ToControls();
    void FromControls();
    void accept() override;
    QPlainTextEdit* GetCommentEdit() const { return m_commentEdit; }
    QLineEdit* GetFileEdit() const { return m_fileEdit; }

    double m_positions[10];
    std::string m_timeText;
    int m_geographic = 0;
    std::string m_fileName;
    std::string m_comment;

private:
    QPlainTextEdit* m_commentEdit;
    QLineEdit* m_fileEdit;
};
