#pragma once
// "Display refresh rate" (the most often graphical displays and the
// interpolator redraw) and "Varnok warning", a warning that the operator may
// ask never to see again. UI thread only.
#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;

class CRefreshDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CRefreshDlg(QWidget* parent = nullptr);
    void ToControls();
    void FromControls();
    void done(int result) override;

    // Indexes into "Not limited", "200Hz" .. "1Hz".
    int m_displayRate = 0;
    int m_interpolatorRate = 0;

    QComboBox* DisplayList() const { return m_display; }
    QComboBox* InterpolatorList() const { return m_interpolator; }

private:
    QComboBox* m_display = nullptr;
    QComboBox* m_interpolator = nullptr;
};

class CWarningOnceDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CWarningOnceDlg(QWidget* parent = nullptr);
    void ToControls();
    void done(int result) override;

    int m_doNotShow = 0;
    std::string m_message;

    QCheckBox* DoNotShowBox() const { return m_box; }
    QLabel* MessageLabel() const { return m_text; }

private:
    QCheckBox* m_box = nullptr;
    QLabel* m_text = nullptr;
};
