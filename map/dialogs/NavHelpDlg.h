#pragma once
// "QUICK MOUSE NAVIGATION HELP": a modeless window with a picture of the map's
// mouse controls and a Close button. Its owner view keeps one at most and is
// told when it closes. UI thread only.
#include <QDialog>

class CMapView;

class CNavHelpDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CNavHelpDlg(QWidget* parent = nullptr);
    ~CNavHelpDlg() override;

    // The view that opened it; cleared by the view when it goes first.
    CMapView* m_owner = nullptr;

    // The 600 x 400 picture of the mouse controls.
    static QImage HelpPicture();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Forget();
};
